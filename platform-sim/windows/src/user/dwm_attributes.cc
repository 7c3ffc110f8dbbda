// DwmGetWindowAttribute for the machine's windows: where their frame is drawn.
#include <windows.h>

#include <dwmapi.h>

#include <cstring>

#include "machine_windows.h"

namespace {
const sim::FaultPointOf<HRESULT> kDwmGetWindowAttribute{"DwmGetWindowAttribute",
                                                        sim::FailsWith::HResult};
}  // namespace

HRESULT WINAPI DwmGetWindowAttribute(HWND hwnd, DWORD attribute, PVOID value, DWORD size) {
    SIM_FAULT(kDwmGetWindowAttribute);
    auto w = sim::user::openWindow(hwnd);
    if (!w) return E_HANDLE;
    if (!value) return E_POINTER;
    switch (attribute) {
        case DWMWA_EXTENDED_FRAME_BOUNDS: {
            if (size != sizeof(RECT)) return E_INVALIDARG;
            // A minimised window's frame is its parked icon, as its rectangle is.
            RECT frame = w->minimised ? RECT{-32000, -32000, -31840, -31972} : w->frame;
            std::memcpy(value, &frame, sizeof frame);
            return S_OK;
        }
        default:
            return E_INVALIDARG;
    }
}
