#include "camera_system.h"

#include <mfapi.h>
#include <mfidl.h>

#include <cwchar>

namespace {
using RtlGetVersionFunction = NTSTATUS(NTAPI*)(PRTL_OSVERSIONINFOW);
}

bool QueryWindowsVersion(RTL_OSVERSIONINFOW& version) {
    version = RTL_OSVERSIONINFOW{};
    version.dwOSVersionInfoSize = sizeof version;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return false;
    auto rtlGetVersion = reinterpret_cast<RtlGetVersionFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlGetVersion")));
    return rtlGetVersion && rtlGetVersion(&version) == STATUS_SUCCESS;
}

HRESULT FindCaptureDeviceNamed(const wchar_t* name, bool& found) {
    found = false;
    IMFAttributes* query = nullptr;
    HRESULT hr = MFCreateAttributes(&query, 1);
    if (FAILED(hr)) return hr;
    hr = query->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                        MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
    IMFActivate** devices = nullptr;
    UINT32 count = 0;
    if (SUCCEEDED(hr)) hr = MFEnumDeviceSources(query, &devices, &count);
    query->Release();
    if (FAILED(hr)) return hr;
    for (UINT32 i = 0; i < count; i++) {
        wchar_t* friendly = nullptr;
        UINT32 length = 0;
        if (SUCCEEDED(devices[i]->GetAllocatedString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME,
                                                     &friendly, &length)) &&
            friendly && std::wcsstr(friendly, name))
            found = true;
        CoTaskMemFree(friendly);
        devices[i]->Release();
    }
    CoTaskMemFree(devices);
    return S_OK;
}

MediaFoundationScope::MediaFoundationScope() {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // Another apartment already on this thread is fine; only a real failure stops here. S_FALSE
    // (already initialised here) is a success and must be balanced like S_OK.
    if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) return;
    comInitialised_ = SUCCEEDED(hr);
    if (FAILED(MFStartup(MF_VERSION, MFSTARTUP_FULL))) return;
    mfStarted_ = true;
    ok_ = true;
}

MediaFoundationScope::~MediaFoundationScope() {
    if (mfStarted_) MFShutdown();
    if (comInitialised_) CoUninitialize();
}
