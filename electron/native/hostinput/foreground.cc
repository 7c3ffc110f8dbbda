// The foreground process: which program owns the foreground window, and whether the foreground
// window or the window under the pointer runs at a higher integrity level than the shell.
#include <windows.h>

#include <node_api.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "arguments.h"
#include "functions.h"

namespace hostinput {
namespace {

constexpr DWORD kImagePathUnits = 520;
constexpr ULONGLONG kElevationCacheMs = 250;

int32_t ProcessIntegrityLevel(HANDLE token) {
    DWORD size = 0;
    GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size);
    if (size == 0) return -1;
    std::vector<uint8_t> buffer(size, 0);
    if (!GetTokenInformation(token, TokenIntegrityLevel, buffer.data(), size, &size)) return -1;
    const auto* label = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer.data());
    // A SID: revision, sub-authority count, six bytes of authority, then the sub-authorities.
    const auto* sid = static_cast<const uint8_t*>(label->Label.Sid);
    if (!sid || sid < buffer.data() || sid + 8 > buffer.data() + buffer.size()) return -1;
    uint8_t count = sid[1];
    if (count == 0 || sid + 8 + 4 * size_t(count) > buffer.data() + buffer.size()) return -1;
    uint32_t rid = 0;
    std::memcpy(&rid, sid + 8 + 4 * size_t(count - 1), sizeof rid);
    return int32_t(rid);
}

// -2 until first needed; -1 when the shell's own token could not be read.
std::atomic<int32_t> ownIntegrityLevel{-2};

struct ElevationCache {
    HWND foreground = nullptr;
    HWND underPointer = nullptr;
    ULONGLONG at = 0;
    bool result = false;
    bool valid = false;
};
// One for the process: every JavaScript environment that asks reads and refreshes it.
std::mutex elevationCacheMutex;
ElevationCache elevationCache;

// Access denied counts as elevated: a more trusted process keeps a less trusted one out.
bool IsWindowMoreElevated(HWND window) {
    if (!window) return false;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == 0 || pid == GetCurrentProcessId()) return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) {
        bool denied = GetLastError() == ERROR_ACCESS_DENIED;
        CloseHandle(process);
        return denied;
    }
    int32_t level = ProcessIntegrityLevel(token);
    CloseHandle(token);
    CloseHandle(process);
    return level < 0 || ownIntegrityLevel.load() < level;
}

wchar_t asciiLower(wchar_t c) {
    return c >= L'A' && c <= L'Z' ? wchar_t(c - L'A' + L'a') : c;
}

}  // namespace

napi_value foregroundApp(napi_env env, napi_callback_info) {
    HWND window = GetForegroundWindow();
    if (!window) return nullResult(env);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == 0) return nullResult(env);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return nullResult(env);
    std::vector<wchar_t> buffer(kImagePathUnits, L'\0');
    DWORD length = kImagePathUnits;
    BOOL ok = QueryFullProcessImageNameW(process, 0, buffer.data(), &length);
    CloseHandle(process);
    if (!ok || length == 0 || length >= kImagePathUnits) return nullResult(env);
    std::wstring path(buffer.data(), length);
    size_t slash = path.find_last_of(L"\\/");
    std::wstring exe = slash == std::wstring::npos ? path : path.substr(slash + 1);
    for (auto& c : exe) c = asciiLower(c);
    std::wstring name = exe;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, L".exe") == 0)
        name.resize(name.size() - 4);
    napi_value result = nullptr;
    napi_create_object(env, &result);
    napi_set_named_property(env, result, "exe", stringResult(env, exe));
    napi_set_named_property(env, result, "name", stringResult(env, name));
    napi_set_named_property(env, result, "path", stringResult(env, path));
    return result;
}

napi_value foregroundElevated(napi_env env, napi_callback_info) {
    if (ownIntegrityLevel.load() == -2) {
        HANDLE token = nullptr;
        int32_t level = -1;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            level = ProcessIntegrityLevel(token);
            CloseHandle(token);
        }
        ownIntegrityLevel.store(level);
    }
    if (ownIntegrityLevel.load() < 0) return booleanResult(env, false);
    HWND foreground = GetForegroundWindow();
    HWND under = nullptr;
    POINT cursor{};
    if (GetCursorPos(&cursor)) {
        HWND hit = WindowFromPoint(cursor);
        if (hit) under = GetAncestor(hit, GA_ROOT);
    }
    ULONGLONG now = GetTickCount64();
    std::lock_guard<std::mutex> lock(elevationCacheMutex);
    ElevationCache& cache = elevationCache;
    if (cache.valid && cache.foreground == foreground && cache.underPointer == under &&
        now - cache.at < kElevationCacheMs)
        return booleanResult(env, cache.result);
    bool result = IsWindowMoreElevated(foreground);
    if (!result && under && under != foreground) result = IsWindowMoreElevated(under);
    cache = {foreground, under, now, result, true};
    return booleanResult(env, result);
}

}  // namespace hostinput
