// The Windows API as far as the system uses it, declared from the documentation.
#pragma once
#pragma GCC system_header

#include <stdarg.h>

#include "minwindef.h"
#include "winerror.h"
#include "winnt.h"
#include "guiddef.h"
#include "winbase.h"
#include "winuser.h"
#include "combaseapi.h"
#include "processthreadsapi.h"
#include "minwinbase.h"
#include "fileapi.h"
#include "ioapiset.h"
#include "namedpipeapi.h"
#include "securitybaseapi.h"
#include "stringapiset.h"
#include "memoryapi.h"
#include "libloaderapi.h"
#include "winreg.h"
#include "timeapi.h"
#include "debugapi.h"
#include "jobapi2.h"
