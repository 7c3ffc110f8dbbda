// What the feeder and the registrar both ask the system about the virtual camera: the Windows
// version (RtlGetVersion, looked up by name) and whether a capture device with the camera's
// name is listed. Compiled into both deliverables.
#pragma once

#include <windows.h>

#include <winternl.h>

inline constexpr wchar_t kCameraFriendlyName[] = L"Orvendelia Camera";

// RtlGetVersion's answer, or false when ntdll lacks it or it fails.
bool QueryWindowsVersion(RTL_OSVERSIONINFOW& version);

// Lists the video capture devices and sets `found` when a readable friendly name contains
// `name` (case-sensitive). The failure of building the query or of the enumeration, else S_OK.
HRESULT FindCaptureDeviceNamed(const wchar_t* name, bool& found);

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
