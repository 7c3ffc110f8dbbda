// Stands for the Windows SDK's windows.graphics.capture.interop.h: the factory interface that
// makes a Windows.Graphics.Capture capture item for a window or a monitor. Declarations only.
//
// The SDK's header includes the Windows Runtime ABI headers of Windows.UI.Composition and
// Windows.Graphics.Capture, which need the SDK's ABI headers of Windows.Foundation and its
// collections; mingw-w64 has ABI headers of its own under those names that differ from the
// SDK's, so the SDK's header cannot be compiled here. The interface itself needs none of them.
#ifndef ORV_COMPAT_WINDOWS_GRAPHICS_CAPTURE_INTEROP_H
#define ORV_COMPAT_WINDOWS_GRAPHICS_CAPTURE_INTEROP_H

#include <windows.h>
#include <unknwn.h>

#ifndef __IGraphicsCaptureItemInterop_INTERFACE_DEFINED__
#define __IGraphicsCaptureItemInterop_INTERFACE_DEFINED__
MIDL_INTERFACE("3628E81B-3CAC-4C60-B7F4-23CE0E0C3356")
IGraphicsCaptureItemInterop : public IUnknown {
  public:
    virtual HRESULT STDMETHODCALLTYPE CreateForWindow(HWND window, REFIID riid, void** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateForMonitor(HMONITOR monitor, REFIID riid,
                                                       void** result) = 0;
};
__CRT_UUID_DECL(IGraphicsCaptureItemInterop, 0x3628E81B, 0x3CAC, 0x4C60, 0xB7, 0xF4, 0x23, 0xCE,
                0x0E, 0x0C, 0x33, 0x56)
#endif

#endif
