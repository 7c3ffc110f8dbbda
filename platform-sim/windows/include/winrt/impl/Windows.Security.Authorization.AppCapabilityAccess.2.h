// Windows.Security.Authorization.AppCapabilityAccess' declarations: the answers to a request for a
// capability that needs the user's consent, whole wherever they are declared.
#pragma once
#pragma GCC system_header

#include <cstdint>

#include "../base.h"

namespace winrt::Windows::Security::Authorization::AppCapabilityAccess {
enum class AppCapabilityAccessStatus : int32_t {
    DeniedBySystem = 0,
    NotDeclaredByApp = 1,
    DeniedByUser = 2,
    UserPromptRequired = 3,
    Allowed = 4,
};
}  // namespace winrt::Windows::Security::Authorization::AppCapabilityAccess
