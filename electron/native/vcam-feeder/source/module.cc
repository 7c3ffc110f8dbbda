// The library's exports, its process-wide records and the class factory.
#include "module.h"

#include <mftransform.h>

#include <new>

#include "activator.h"
#include "camera_identity.h"
#include "protected_path.h"

// A Windows library exports what its module definition file lists (OrvendeliaCameraSource.def),
// nothing else; an ELF library exports the symbols of default visibility, which only these are.
#if defined(__ELF__)
#define ORV_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define ORV_EXPORT extern "C"
#endif

namespace {

std::atomic<HMODULE> moduleHandle{nullptr};

class ClassFactory final : public SingleInterfaceObject<IClassFactory> {
  public:
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        // An out pointer holds null after every failure: COM callers release what it holds.
        if (out) *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        if (!out) return E_POINTER;
        auto* activator = new (std::nothrow) Activator();
        if (!activator) return E_OUTOFMEMORY;
        HRESULT hr = activator->SetGUID(MFT_TRANSFORM_CLSID_Attribute, kCameraSourceClsid);
        if (SUCCEEDED(hr)) hr = activator->QueryInterface(iid, out);
        activator->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock)
            ModuleObjectCount().fetch_add(1);
        else
            ModuleObjectCount().fetch_sub(1);
        return S_OK;
    }

  private:
    ~ClassFactory() override = default;
};

}  // namespace

std::atomic<uint32_t>& ModuleObjectCount() {
    static std::atomic<uint32_t> count{0};
    return count;
}

HMODULE CameraModuleHandle() {
    return moduleHandle.load();
}

ORV_EXPORT BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        moduleHandle.store(reinterpret_cast<HMODULE>(module));
        DisableThreadLibraryCalls(reinterpret_cast<HMODULE>(module));
    }
    return TRUE;
}

ORV_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    return ModuleObjectCount().load() == 0 ? S_OK : S_FALSE;
}

ORV_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
    // An out pointer holds null after every failure: COM callers release what it holds.
    if (out) *out = nullptr;
    if (clsid != kCameraSourceClsid) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) ClassFactory();
    if (!factory) return E_OUTOFMEMORY;
    HRESULT hr = out ? factory->QueryInterface(iid, out) : E_POINTER;
    factory->Release();
    return hr;
}

ORV_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer() {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(CameraModuleHandle(), path, MAX_PATH);
    if (length == 0) return HRESULT_FROM_WIN32(GetLastError());
    // A path that filled the buffer was cut short: registering it would name another file.
    if (length >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    // The Frame Server loads the registered library into a service: a file that an ordinary
    // user may replace would run that user's code there.
    if (!isProtectedPath(path)) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kCameraInprocServerKey, 0, nullptr,
                                     REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(DWORD(status));
    status = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                            DWORD((length + 1) * sizeof(wchar_t)));
    if (status == ERROR_SUCCESS) {
        static constexpr wchar_t kBoth[] = L"Both";
        status = RegSetValueExW(key, L"ThreadingModel", 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(kBoth), DWORD(sizeof kBoth));
    }
    RegCloseKey(key);
    return HRESULT_FROM_WIN32(DWORD(status));
}

ORV_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer() {
    LSTATUS status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, kCameraClassKey);
    if (status == ERROR_FILE_NOT_FOUND) return S_OK;
    return HRESULT_FROM_WIN32(DWORD(status));
}
