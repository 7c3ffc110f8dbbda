#include "arguments.h"

namespace macinput {

napi_value undefinedValue(napi_env env) {
    napi_value u;
    napi_get_undefined(env, &u);
    return u;
}

napi_value booleanValue(napi_env env, bool b) {
    napi_value v;
    napi_get_boolean(env, b, &v);
    return v;
}

}  // namespace macinput
