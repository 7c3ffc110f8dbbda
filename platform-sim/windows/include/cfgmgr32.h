// The configuration manager: the registry key of a device interface.
#pragma once
#pragma GCC system_header

#include "minwindef.h"
#include "winreg.h"

typedef DWORD CONFIGRET;
typedef ULONG REGDISPOSITION;

#define CMAPI WINBASEAPI

#define CR_SUCCESS 0x00000000
#define CR_INVALID_POINTER 0x00000003
#define CR_INVALID_FLAG 0x00000004
#define CR_REGISTRY_ERROR 0x0000001D
#define CR_INVALID_DATA 0x0000001F
#define CR_NO_SUCH_REGISTRY_KEY 0x0000002E
#define CR_ACCESS_DENIED 0x00000033
#define CR_NO_SUCH_DEVICE_INTERFACE 0x00000037

#define RegDisposition_OpenAlways 0x00000000
#define RegDisposition_OpenExisting 0x00000001

CMAPI CONFIGRET WINAPI CM_Open_Device_Interface_KeyW(LPCWSTR pszDeviceInterface, REGSAM samDesired,
                                                     REGDISPOSITION Disposition,
                                                     PHKEY phkDeviceInterface, ULONG ulFlags);
