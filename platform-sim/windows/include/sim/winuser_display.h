// User32's display configuration (paths and modes of the connected displays) and display
// settings (the modes of one display device). The records are in wingdi.h.
#pragma once
#pragma GCC system_header

#include "../minwindef.h"
#include "../wingdi.h"

WINUSERAPI LONG WINAPI GetDisplayConfigBufferSizes(UINT32 flags, UINT32* numPathArrayElements,
                                                   UINT32* numModeInfoArrayElements);
WINUSERAPI LONG WINAPI QueryDisplayConfig(UINT32 flags, UINT32* numPathArrayElements,
                                          DISPLAYCONFIG_PATH_INFO* pathArray,
                                          UINT32* numModeInfoArrayElements,
                                          DISPLAYCONFIG_MODE_INFO* modeInfoArray,
                                          DISPLAYCONFIG_TOPOLOGY_ID* currentTopologyId);
WINUSERAPI LONG WINAPI SetDisplayConfig(UINT32 numPathArrayElements,
                                        DISPLAYCONFIG_PATH_INFO* pathArray,
                                        UINT32 numModeInfoArrayElements,
                                        DISPLAYCONFIG_MODE_INFO* modeInfoArray, UINT32 flags);
WINUSERAPI LONG WINAPI DisplayConfigGetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER* requestPacket);

#define ENUM_CURRENT_SETTINGS ((DWORD)-1)
#define ENUM_REGISTRY_SETTINGS ((DWORD)-2)
#define EDS_RAWMODE 0x00000002
#define EDS_ROTATEDMODE 0x00000004

#define CDS_UPDATEREGISTRY 0x00000001
#define CDS_TEST 0x00000002
#define CDS_FULLSCREEN 0x00000004
#define CDS_GLOBAL 0x00000008
#define CDS_SET_PRIMARY 0x00000010
#define CDS_NORESET 0x10000000
#define CDS_RESET 0x40000000

#define DISP_CHANGE_SUCCESSFUL 0
#define DISP_CHANGE_RESTART 1
#define DISP_CHANGE_FAILED -1
#define DISP_CHANGE_BADMODE -2
#define DISP_CHANGE_NOTUPDATED -3
#define DISP_CHANGE_BADFLAGS -4
#define DISP_CHANGE_BADPARAM -5
#define DISP_CHANGE_BADDUALVIEW -6

#define EDD_GET_DEVICE_INTERFACE_NAME 0x00000001

WINUSERAPI BOOL WINAPI EnumDisplayDevicesW(LPCWSTR lpDevice, DWORD iDevNum,
                                           DISPLAY_DEVICEW* lpDisplayDevice, DWORD dwFlags);
WINUSERAPI BOOL WINAPI EnumDisplaySettingsExW(LPCWSTR lpszDeviceName, DWORD iModeNum,
                                              DEVMODEW* lpDevMode, DWORD dwFlags);
WINUSERAPI LONG WINAPI ChangeDisplaySettingsExW(LPCWSTR lpszDeviceName, DEVMODEW* lpDevMode,
                                                HWND hwnd, DWORD dwflags, LPVOID lParam);
