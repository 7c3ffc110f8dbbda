// Remote Desktop Services: the user token of a session.
#pragma once
#pragma GCC system_header

#include "minwindef.h"

WINBASEAPI BOOL WINAPI WTSQueryUserToken(ULONG SessionId, PHANDLE phToken);
