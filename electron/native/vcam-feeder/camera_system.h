// What the feeder and the registrar both ask the system about the virtual camera: the Windows
// version (RtlGetVersion, looked up by name) and whether the camera is among the capture
// devices, by its name and its source. Compiled into both deliverables.
#pragma once

#include <windows.h>

#include <winternl.h>

inline constexpr wchar_t kCameraFriendlyName[] = L"Orvendelia Camera";

// RtlGetVersion's answer, or false when ntdll lacks it or it fails.
bool QueryWindowsVersion(RTL_OSVERSIONINFOW& version);

// Lists the video capture devices and sets `found` when one is the camera: its readable
// friendly name contains `name` (case-sensitive) and the class that serves it, as its device
// interface's registry key names it (CustomCaptureSourceClsid), is `source`. A device whose
// class cannot be read (no key yet, no value, not a class identifier) is not the camera,
// whatever it is called. The failure of building the query or of the enumeration, else S_OK.
HRESULT FindCamera(const wchar_t* name, REFCLSID source, bool& found);

// COM for the calling thread (multithreaded) and Media Foundation, balanced on destruction:
// COM is uninitialised only when this holder's call initialised it.
class MediaFoundationScope {
  public:
    MediaFoundationScope();
    ~MediaFoundationScope();
    MediaFoundationScope(const MediaFoundationScope&) = delete;
    MediaFoundationScope& operator=(const MediaFoundationScope&) = delete;
    bool ok() const { return ok_; }

  private:
    bool comInitialised_ = false;
    bool mfStarted_ = false;
    bool ok_ = false;
};
