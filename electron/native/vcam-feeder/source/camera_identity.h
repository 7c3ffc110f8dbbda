// The virtual camera's identity: its class identifier and where its class is registered.
#pragma once

#include <windows.h>

// {3E8A41C7-5B20-4F96-8D1E-7C04A9B2F635}
inline constexpr CLSID kCameraSourceClsid = {
    0x3E8A41C7, 0x5B20, 0x4F96, {0x8D, 0x1E, 0x7C, 0x04, 0xA9, 0xB2, 0xF6, 0x35}};
inline constexpr wchar_t kCameraSourceClsidText[] = L"{3E8A41C7-5B20-4F96-8D1E-7C04A9B2F635}";
inline constexpr wchar_t kCameraClassKey[] =
    L"SOFTWARE\\Classes\\CLSID\\{3E8A41C7-5B20-4F96-8D1E-7C04A9B2F635}";
inline constexpr wchar_t kCameraInprocServerKey[] =
    L"SOFTWARE\\Classes\\CLSID\\{3E8A41C7-5B20-4F96-8D1E-7C04A9B2F635}\\InprocServer32";
