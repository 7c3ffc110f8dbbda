// How the addon's functions read their JavaScript arguments and make their results. Each asks
// for a fixed number of arguments; further ones are ignored and missing ones arrive as
// undefined. Statuses are not checked: a failed read leaves the default the caller names.
#pragma once

#include <ApplicationServices/ApplicationServices.h>
#include <node_api.h>

#include <cstddef>
#include <cstdint>

namespace macinput {

// The arguments of one call: a fixed number asked for, missing ones undefined.
template <size_t N>
struct Args {
    napi_env env;
    size_t count = N;
    napi_value v[N == 0 ? 1 : N];
    Args(napi_env e, napi_callback_info info) : env(e) {
        napi_get_cb_info(env, info, &count, v, nullptr, nullptr);
    }
    napi_valuetype type(size_t i) const {
        napi_valuetype t = napi_undefined;
        if (i < count) napi_typeof(env, v[i], &t);
        return t;
    }
    bool isNumber(size_t i) const { return type(i) == napi_number; }
    // A JavaScript number as a double, else `fallback`.
    double number(size_t i, double fallback = 0) const {
        double d = fallback;
        if (isNumber(i)) napi_get_value_double(env, v[i], &d);
        return d;
    }
    // A JavaScript number as Node-API's 32-bit integer (non-finite values give 0), else
    // `fallback`.
    int32_t int32(size_t i, int32_t fallback = 0) const {
        int32_t n = fallback;
        if (isNumber(i)) napi_get_value_int32(env, v[i], &n);
        return n;
    }
    // A boolean, or a number whose 32-bit value is not 0; anything else is false.
    bool flag(size_t i) const {
        if (type(i) == napi_boolean) {
            bool b = false;
            napi_get_value_bool(env, v[i], &b);
            return b;
        }
        return isNumber(i) && int32(i) != 0;
    }
    bool boolean(size_t i) const {
        bool b = false;
        if (type(i) == napi_boolean) napi_get_value_bool(env, v[i], &b);
        return b;
    }
};

// A position argument pair: (0, 0) with fewer than two arguments, a non-number counting as 0.
inline CGPoint pointArgs(const Args<2>& a) {
    if (a.count < 2) return CGPointMake(0, 0);
    return CGPointMake(a.number(0), a.number(1));
}

napi_value undefinedValue(napi_env env);
napi_value booleanValue(napi_env env, bool b);

}  // namespace macinput
