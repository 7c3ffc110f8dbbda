// What the Windows SDK's mfapi.h has and mingw-w64's lacks: the attribute that tells the Frame
// Server what kind of frames a device stream gives. Include right after <mfapi.h>. A selectany
// definition, which links in every translation unit without an import library.
#ifndef ORV_SDK_ADDITIONS_MFAPI_H
#define ORV_SDK_ADDITIONS_MFAPI_H

#include <mfapi.h>

EXTERN_C const GUID DECLSPEC_SELECTANY MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES = {
    0x17145FD1, 0x1B2B, 0x423C, {0x80, 0x01, 0x2B, 0x68, 0x33, 0xED, 0x35, 0x88}};

#endif  // ORV_SDK_ADDITIONS_MFAPI_H
