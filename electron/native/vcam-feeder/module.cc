// vcam_feeder.node: the seven functions the shell calls to feed the virtual camera. Arguments
// are read loosely (a wrong type takes the default); every failure is a false result, and no
// C++ exception reaches the runtime.
#include <node_api.h>

#include <cstring>

#include "feeder.h"

namespace {

napi_value Boolean(napi_env env, bool value) {
    napi_value result = nullptr;
    napi_get_boolean(env, value, &result);
    return result;
}

napi_valuetype TypeOf(napi_env env, napi_value value) {
    napi_valuetype type = napi_undefined;
    if (!value || napi_typeof(env, value, &type) != napi_ok) return napi_undefined;
    return type;
}

napi_value Property(napi_env env, napi_value object, const char* name) {
    napi_value value = nullptr;
    if (TypeOf(env, object) != napi_object) return nullptr;
    if (napi_get_named_property(env, object, name, &value) != napi_ok) return nullptr;
    return value;
}

// A number property as a 32-bit integer, or `fallback` when it is missing or not a number.
int32_t IntegerProperty(napi_env env, napi_value object, const char* name, int32_t fallback) {
    napi_value value = Property(env, object, name);
    int32_t out = fallback;
    if (TypeOf(env, value) != napi_number || napi_get_value_int32(env, value, &out) != napi_ok)
        return fallback;
    return out;
}

size_t ElementSize(napi_typedarray_type type) {
    switch (type) {
        case napi_int8_array:
        case napi_uint8_array:
        case napi_uint8_clamped_array:
            return 1;
        case napi_int16_array:
        case napi_uint16_array:
            return 2;
        case napi_int32_array:
        case napi_uint32_array:
        case napi_float32_array:
            return 4;
        case napi_float64_array:
        case napi_bigint64_array:
        case napi_biguint64_array:
            return 8;
        default:
            return 0;
    }
}

enum class Outcome { Ready, Dropped, Refused };

// The bytes of a TypedArray (from its own offset) or of an ArrayBuffer.
Outcome ReadBuffer(napi_env env, napi_value buffer, FrameRequest& request) {
    bool is = false;
    if (napi_is_typedarray(env, buffer, &is) == napi_ok && is) {
        napi_typedarray_type type{};
        size_t count = 0, offset = 0;
        void* data = nullptr;
        if (napi_get_typedarray_info(env, buffer, &type, &count, &data, nullptr, &offset) !=
            napi_ok)
            return Outcome::Refused;
        size_t size = ElementSize(type);
        uint64_t length = 0;
        if (!size || __builtin_mul_overflow(uint64_t(count), uint64_t(size), &length))
            return Outcome::Dropped;
        request.bytes = static_cast<const uint8_t*>(data);
        request.length = length;
        return Outcome::Ready;
    }
    if (napi_is_arraybuffer(env, buffer, &is) == napi_ok && is) {
        void* data = nullptr;
        size_t length = 0;
        if (napi_get_arraybuffer_info(env, buffer, &data, &length) != napi_ok)
            return Outcome::Refused;
        request.bytes = static_cast<const uint8_t*>(data);
        request.length = length;
        return Outcome::Ready;
    }
    return Outcome::Refused;
}

Outcome ReadOptions(napi_env env, napi_value options, FrameRequest& request) {
    request.width = IntegerProperty(env, options, "width", 0);
    request.height = IntegerProperty(env, options, "height", 0);
    request.rotation = NormaliseRotation(IntegerProperty(env, options, "rotation", 0));
    napi_value mirror = Property(env, options, "mirror");
    if (TypeOf(env, mirror) == napi_boolean) napi_get_value_bool(env, mirror, &request.mirror);

    napi_value format = Property(env, options, "format");
    if (TypeOf(env, format) == napi_string) {
        char text[8] = {};
        size_t copied = 0;
        if (napi_get_value_string_utf8(env, format, text, sizeof text, &copied) != napi_ok)
            return Outcome::Refused;
        if (std::strcmp(text, "NV12") == 0)
            request.format = PlanarFormat::NV12;
        else if (std::strcmp(text, "I420") == 0)
            request.format = PlanarFormat::I420;
        else
            return Outcome::Refused;
    }

    napi_value layout = Property(env, options, "layout");
    bool isArray = false;
    uint32_t elements = 0;
    if (layout && napi_is_array(env, layout, &isArray) == napi_ok && isArray &&
        napi_get_array_length(env, layout, &elements) == napi_ok && elements > 0) {
        for (uint32_t i = 0; i < elements && i < 4; i++) {
            napi_value element = nullptr;
            if (napi_get_element(env, layout, i, &element) != napi_ok) break;
            int32_t offset = IntegerProperty(env, element, "offset", -1);
            int32_t stride = IntegerProperty(env, element, "stride", -1);
            if (offset < 0 || stride < 0) return Outcome::Refused;
            request.layouts.push_back({uint64_t(offset), uint64_t(stride)});
        }
        if (request.layouts.size() != PlaneCount(request.format)) return Outcome::Dropped;
    }
    return Outcome::Ready;
}

napi_value IsExtensionActiveJs(napi_env env, napi_callback_info) {
    return Boolean(
        env, IsVirtualCameraApiSupported() && IsSourceRegistered() && IsVirtualCameraRegistered());
}

napi_value ConnectJs(napi_env env, napi_callback_info) {
    return Boolean(env, Connect());
}

napi_value DisconnectJs(napi_env env, napi_callback_info) {
    Disconnect();
    return Boolean(env, true);
}

napi_value PushFrameJs(napi_env env, napi_callback_info info) {
    size_t argc = 2;
    napi_value argv[2] = {nullptr, nullptr};
    napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
    if (argc < 2) {
        CountDropped();
        return Boolean(env, false);
    }
    if (!ReadyToPush()) return Boolean(env, false);
    FrameRequest request;
    Outcome outcome = ReadBuffer(env, argv[0], request);
    if (outcome == Outcome::Ready) outcome = ReadOptions(env, argv[1], request);
    if (outcome == Outcome::Dropped) CountDropped();
    if (outcome != Outcome::Ready) return Boolean(env, false);
    return Boolean(env, PushFrame(request));
}

napi_value GetStatsJs(napi_env env, napi_callback_info) {
    FeederStats s = GetStats();
    napi_value result = nullptr, value = nullptr;
    napi_create_object(env, &result);
    napi_create_double(env, double(s.pushed), &value);
    napi_set_named_property(env, result, "pushed", value);
    napi_create_double(env, double(s.dropped), &value);
    napi_set_named_property(env, result, "dropped", value);
    napi_create_double(env, s.avgConvertMs, &value);
    napi_set_named_property(env, result, "avgConvertMs", value);
    return result;
}

napi_value DebugInfoJs(napi_env env, napi_callback_info) {
    std::string text = DebugInfo();
    napi_value result = nullptr;
    napi_create_string_utf8(env, text.data(), text.size(), &result);
    return result;
}

napi_value SelfTestJs(napi_env env, napi_callback_info) {
    return Boolean(env, SelfTest());
}

// Memory running out inside a function gives its failure value rather than an exception in
// the runtime.
template <napi_callback function>
napi_value Guarded(napi_env env, napi_callback_info info) noexcept {
    try {
        return function(env, info);
    } catch (...) {
        return Boolean(env, false);
    }
}

}  // namespace

// Exports node_api_module_get_api_version_v1 (8) and napi_register_module_v1.
NAPI_MODULE_INIT() {
    const napi_property_descriptor functions[] = {
        {"isExtensionActive", nullptr, Guarded<IsExtensionActiveJs>, nullptr, nullptr, nullptr,
         napi_default, nullptr},
        {"connect", nullptr, Guarded<ConnectJs>, nullptr, nullptr, nullptr, napi_default, nullptr},
        {"disconnect", nullptr, Guarded<DisconnectJs>, nullptr, nullptr, nullptr, napi_default,
         nullptr},
        {"pushFrame", nullptr, Guarded<PushFrameJs>, nullptr, nullptr, nullptr, napi_default,
         nullptr},
        {"getStats", nullptr, Guarded<GetStatsJs>, nullptr, nullptr, nullptr, napi_default,
         nullptr},
        {"debugInfo", nullptr, Guarded<DebugInfoJs>, nullptr, nullptr, nullptr, napi_default,
         nullptr},
        {"selfTest", nullptr, Guarded<SelfTestJs>, nullptr, nullptr, nullptr, napi_default,
         nullptr},
    };
    napi_define_properties(env, exports, sizeof functions / sizeof functions[0], functions);
    return exports;
}
