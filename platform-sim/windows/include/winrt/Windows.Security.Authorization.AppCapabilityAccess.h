// Windows.Security.Authorization.AppCapabilityAccess: the answers to a request for a capability
// that needs the user's consent.
#pragma once
#pragma GCC system_header

#include "base.h"
#include "impl/Windows.Foundation.2.h"
#include "impl/Windows.Foundation.Collections.2.h"
#include "impl/Windows.Security.Authorization.AppCapabilityAccess.2.h"
