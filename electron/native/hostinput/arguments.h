// How every function of the addon reads its JavaScript arguments:
// - It asks for the arguments it uses and learns how many the caller passed; extra ones are
//   ignored, too few give the function's failure value.
// - A number must be a JavaScript number (nothing is converted from strings, booleans or
//   objects); positions and amounts must also be finite. They become whole pixels or units by
//   rounding to the nearest integer, halves away from zero; a result outside the signed 32-bit
//   range becomes 0.
// - Key codes, scan codes and buttons are integers: Node-API's 32-bit conversion (NaN and the
//   infinities give 0, others are truncated and wrapped); a value that is not a number gives 0.
// - A flag is a boolean, or else a number whose 32-bit value is not 0; anything else is false.
#pragma once

#include <node_api.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace hostinput {

struct Arguments {
    static constexpr size_t kMost = 5;
    size_t count = 0;  // how many the caller passed, which may be more than were read
    napi_value values[kMost] = {};
};
Arguments readArguments(napi_env env, napi_callback_info info, size_t used);

// A finite JavaScript number into *out; false, with *out untouched, for anything else.
bool finiteNumber(napi_env env, napi_value value, double* out);
int32_t integerArgument(napi_env env, napi_value value);
bool flagArgument(napi_env env, napi_value value);

// Objects and their properties. Reading a property runs the caller's getters, which may throw:
// then the exception is pending, these give false, and the function must return at once (with
// nullptr) and make no further Node-API call, so that the caller gets its own exception and
// nothing has been done on the way.
bool isObjectValue(napi_env env, napi_value value);  // an object, an array or a function
bool readProperty(napi_env env, napi_value object, const char* name, napi_value* out);
// An element of an array; a hole reads as undefined.
bool readElement(napi_env env, napi_value array, uint32_t index, napi_value* out);
// Whether the object has the property (its own or inherited); false in *out when it has not.
bool hasProperty(napi_env env, napi_value object, const char* name, bool* out);
// A string's UTF-16 units, or nothing for a value that is not a string.
std::optional<std::u16string> utf16Argument(napi_env env, napi_value value);

// Rounds to the nearest integer, halves away from zero; false when the result does not fit in a
// signed 32-bit integer.
bool roundToInt32(double value, int32_t* out);
// The same, with 0 for a result that does not fit.
int32_t roundedOrZero(double value);

// Windows text is UTF-16 and so is a JavaScript string: each wide character holds one code unit,
// whatever the width of wchar_t, so a character beyond U+FFFF stays a surrogate pair both ways.
std::wstring WideFromUtf16(const std::u16string& units);
std::u16string Utf16FromWide(const std::wstring& text);

napi_value booleanResult(napi_env env, bool value);
napi_value undefinedResult(napi_env env);
napi_value nullResult(napi_env env);
napi_value stringResult(napi_env env, const std::wstring& text);

}  // namespace hostinput
