// What a mingw-w64 compiler needs beside the Windows SDK's
// windows.graphics.directx.direct3d11.interop.h: the SDK gives IDirect3DDxgiInterfaceAccess its
// identifier with __declspec(uuid), which only MSVC's __uuidof reads; mingw-w64's __uuidof reads
// the declaration below. Include right after the SDK's header, which has no include guard for
// compilers other than MSVC and so is not included again here.
#ifndef ORV_SDK_ADDITIONS_WINDOWS_GRAPHICS_DIRECTX_DIRECT3D11_INTEROP_H
#define ORV_SDK_ADDITIONS_WINDOWS_GRAPHICS_DIRECTX_DIRECT3D11_INTEROP_H

__CRT_UUID_DECL(::Windows::Graphics::DirectX::Direct3D11::IDirect3DDxgiInterfaceAccess, 0xA9B3D012,
                0x3DF2, 0x4EE3, 0xB8, 0xD1, 0x86, 0x95, 0xF4, 0x57, 0xD3, 0xC1)

#endif
