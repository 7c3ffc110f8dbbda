// getWindowBounds: where a window's visible frame lies on the desktop, in physical pixels.
#include <windows.h>

#include <dwmapi.h>
#include <node_api.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "arguments.h"
#include "functions.h"

namespace hostinput {
namespace {

// A window handle given as decimal text: the whole text, read as the C library reads an unsigned
// 64-bit number (leading blanks, a sign, the largest value on overflow).
bool handleFromString(napi_env env, napi_value value, uint64_t* out) {
    char text[32] = {};
    size_t length = 0;
    if (napi_get_value_string_utf8(env, value, text, sizeof text, &length) != napi_ok) return false;
    if (length == 0) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long n = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0') return false;
    *out = n;
    return true;
}

// A positive number, truncated; one too large for 64 bits names no window (converting it would
// be undefined).
bool handleFromNumber(napi_env env, napi_value value, uint64_t* out) {
    double n = 0;
    if (napi_get_value_double(env, value, &n) != napi_ok || !(n > 0)) return false;
    if (!(n < 18446744073709551616.0)) return false;
    *out = uint64_t(n);
    return true;
}

}  // namespace

napi_value getWindowBounds(napi_env env, napi_callback_info info) {
    Arguments args = readArguments(env, info, 1);
    if (args.count < 1) return nullResult(env);
    napi_valuetype type = napi_undefined;
    napi_typeof(env, args.values[0], &type);
    uint64_t handle = 0;
    bool read = type == napi_string   ? handleFromString(env, args.values[0], &handle)
                : type == napi_number ? handleFromNumber(env, args.values[0], &handle)
                                      : false;
    if (!read || handle == 0) return nullResult(env);
    HWND window = reinterpret_cast<HWND>(uintptr_t(handle));
    if (!IsWindow(window) || !IsWindowVisible(window) || IsIconic(window)) return nullResult(env);
    RECT r{};
    if (FAILED(DwmGetWindowAttribute(window, DWMWA_EXTENDED_FRAME_BOUNDS, &r, sizeof r)) &&
        !GetWindowRect(window, &r))
        return nullResult(env);
    int64_t width = int64_t(r.right) - r.left;
    int64_t height = int64_t(r.bottom) - r.top;
    if (width <= 0 || height <= 0) return nullResult(env);
    napi_value result = nullptr;
    napi_create_object(env, &result);
    auto set = [&](const char* name, double v) {
        napi_value n = nullptr;
        napi_create_double(env, v, &n);
        napi_set_named_property(env, result, name, n);
    };
    set("x", r.left);
    set("y", r.top);
    set("width", double(width));
    set("height", double(height));
    napi_value physical = nullptr;
    napi_get_boolean(env, true, &physical);
    napi_set_named_property(env, result, "physical", physical);
    return result;
}

}  // namespace hostinput
