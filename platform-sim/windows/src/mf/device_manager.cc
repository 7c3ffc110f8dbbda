// The DXGI device manager: shares one Direct3D device between its owner and the transforms it is
// handed to. The device is held as IUnknown, so any device object of the platform will do.
#include <mfapi.h>

#include <atomic>
#include <map>

#include "attributes.h"
#include "media_objects.h"

namespace {
// The fault points are named after the manager's methods and after MFCreateDXGIDeviceManager; each
// is checked by the SIM_FAULT at the start of the matching function, before that function checks
// any argument or touches any state.
const sim::FaultPointOf<HRESULT> kIMFDXGIDeviceManagerCloseDeviceHandle{
    "IMFDXGIDeviceManager::CloseDeviceHandle", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFDXGIDeviceManagerGetVideoService{
    "IMFDXGIDeviceManager::GetVideoService", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFDXGIDeviceManagerLockDevice{"IMFDXGIDeviceManager::LockDevice",
                                                                 sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFDXGIDeviceManagerOpenDeviceHandle{
    "IMFDXGIDeviceManager::OpenDeviceHandle", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFDXGIDeviceManagerResetDevice{
    "IMFDXGIDeviceManager::ResetDevice", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFDXGIDeviceManagerTestDevice{"IMFDXGIDeviceManager::TestDevice",
                                                                 sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFDXGIDeviceManagerUnlockDevice{
    "IMFDXGIDeviceManager::UnlockDevice", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kMFCreateDXGIDeviceManager{"MFCreateDXGIDeviceManager",
                                                            sim::FailsWith::HResult};
}  // namespace

namespace sim::mf {
namespace {

// All mutable state sits under sim::waitMutex(). That lets sim::waitUntil in LockDevice be woken
// by the sim::notifyWaiters calls in CloseDeviceHandle, ResetDevice and UnlockDevice. Each handle
// records the generation it was opened in, and at most one handle holds the lock, in lockedBy_.
class DeviceManager : public sim::com::Object<IMFDXGIDeviceManager> {
  public:
    explicit DeviceManager(UINT token) : token_(token) {}

    HRESULT STDMETHODCALLTYPE CloseDeviceHandle(HANDLE handle) override {
        SIM_FAULT(kIMFDXGIDeviceManagerCloseDeviceHandle);
        {
            std::lock_guard<std::mutex> lock(sim::waitMutex());
            auto it = handles_.find(handle);
            if (it == handles_.end()) return E_HANDLE;
            handles_.erase(it);
            // Closing the holder releases the lock. The notify after the scope wakes blocked
            // LockDevice callers, and their predicate also ends the wait when their own handle was
            // the one closed.
            if (lockedBy_ == handle) lockedBy_ = nullptr;
        }
        sim::notifyWaiters();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetVideoService(HANDLE handle, REFIID iid, void** out) override {
        SIM_FAULT(kIMFDXGIDeviceManagerGetVideoService);
        if (!out) return E_POINTER;
        *out = nullptr;
        com::Ref<IUnknown> device;
        {
            std::lock_guard<std::mutex> lock(sim::waitMutex());
            // The device is copied under the lock and queried outside it, so QueryInterface never
            // runs with the wait mutex held.
            if (HRESULT hr = check(handle); FAILED(hr)) return hr;
            device = device_;
        }
        return device->QueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE LockDevice(HANDLE handle, REFIID iid, void** out,
                                         BOOL block) override {
        SIM_FAULT(kIMFDXGIDeviceManagerLockDevice);
        if (!out) return E_POINTER;
        *out = nullptr;
        com::Ref<IUnknown> device;
        {
            std::unique_lock<std::mutex> lock(sim::waitMutex());
            if (HRESULT hr = check(handle); FAILED(hr)) return hr;
            // A handle that already holds the lock takes it again at once. There is no count, so a
            // single UnlockDevice frees it.
            if (lockedBy_ && lockedBy_ != handle) {
                if (!block) return MF_E_DXGI_VIDEO_DEVICE_LOCKED;
                // The wait has no deadline. The second check catches a ResetDevice (which clears
                // lockedBy_ and bumps the generation) or a close of this handle during the wait,
                // which returns MF_E_DXGI_NEW_VIDEO_DEVICE or E_HANDLE instead of a lock.
                sim::waitUntil(lock, INT64_MAX,
                               [&] { return !lockedBy_ || handles_.count(handle) == 0; });
                if (HRESULT hr = check(handle); FAILED(hr)) return hr;
            }
            lockedBy_ = handle;
            device = device_;
        }
        HRESULT hr = device->QueryInterface(iid, out);
        // A failed QueryInterface gives the lock back, so the caller gets neither an interface nor
        // a held lock.
        if (FAILED(hr)) UnlockDevice(handle, FALSE);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE OpenDeviceHandle(HANDLE* handle) override {
        SIM_FAULT(kIMFDXGIDeviceManagerOpenDeviceHandle);
        if (!handle) return E_POINTER;
        std::lock_guard<std::mutex> lock(sim::waitMutex());
        // Handles exist only once ResetDevice has given the manager a device.
        if (!device_) return MF_E_DXGI_DEVICE_NOT_INITIALIZED;
        *handle = reinterpret_cast<HANDLE>(nextHandle_);
        nextHandle_ += 4;
        handles_[*handle] = generation_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ResetDevice(IUnknown* device, UINT token) override {
        SIM_FAULT(kIMFDXGIDeviceManagerResetDevice);
        // The token must be the one MFCreateDXGIDeviceManager returned for this manager.
        if (!device || token != token_) return E_INVALIDARG;
        com::Ref<IUnknown> old;
        {
            std::lock_guard<std::mutex> lock(sim::waitMutex());
            // old keeps the previous device until the function returns, after the lock has been
            // released.
            old = std::exchange(device_, com::Ref<IUnknown>(device));
            generation_++;  // every open handle now reports a new device
            // Any lock is dropped. Woken lockers then fail their check with
            // MF_E_DXGI_NEW_VIDEO_DEVICE.
            lockedBy_ = nullptr;
        }
        sim::notifyWaiters();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TestDevice(HANDLE handle) override {
        SIM_FAULT(kIMFDXGIDeviceManagerTestDevice);
        std::lock_guard<std::mutex> lock(sim::waitMutex());
        return check(handle);
    }
    HRESULT STDMETHODCALLTYPE UnlockDevice(HANDLE handle, BOOL) override {
        SIM_FAULT(kIMFDXGIDeviceManagerUnlockDevice);
        {
            std::lock_guard<std::mutex> lock(sim::waitMutex());
            // Only the holding handle may unlock, and a null handle never holds the lock. The BOOL
            // argument is ignored.
            if (lockedBy_ != handle || !handle) return E_INVALIDARG;
            lockedBy_ = nullptr;
        }
        sim::notifyWaiters();
        return S_OK;
    }

    com::Ref<IUnknown> device() const {
        std::lock_guard<std::mutex> lock(sim::waitMutex());
        return device_;
    }

  private:
    // With the wait lock held.
    HRESULT check(HANDLE handle) const {
        // Example: a handle opened at generation 0 returns S_OK until a ResetDevice moves the
        // generation to 1. It then returns MF_E_DXGI_NEW_VIDEO_DEVICE, and only a newly opened
        // handle returns S_OK.
        auto it = handles_.find(handle);
        if (it == handles_.end()) return E_HANDLE;
        if (it->second != generation_) return MF_E_DXGI_NEW_VIDEO_DEVICE;
        return S_OK;
    }

    const UINT token_;
    com::Ref<IUnknown> device_;
    uint64_t generation_ = 0;
    std::map<HANDLE, uint64_t> handles_;  // open handle -> device generation it was opened for
    uintptr_t nextHandle_ = 0x4000;
    HANDLE lockedBy_ = nullptr;
};

}  // namespace

// Returns the device's IUnknown identity, so a pointer comparison with a surface's device, as
// checkSurface makes, is exact. It is null for a manager of another class or one with no device
// yet.
com::Ref<IUnknown> managedDevice(IMFDXGIDeviceManager* manager) {
    auto* ours = dynamic_cast<DeviceManager*>(manager);
    com::Ref<IUnknown> device = ours ? ours->device() : com::Ref<IUnknown>();
    com::Ref<IUnknown> identity;
    if (device) device->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(identity.put()));
    return identity;
}

}  // namespace sim::mf

HRESULT MFCreateDXGIDeviceManager(UINT* token, IMFDXGIDeviceManager** manager) {
    SIM_FAULT(kMFCreateDXGIDeviceManager);
    // Null pointers return before the counter moves. Tokens wrap in UINT: the first is 0x5A17, the
    // second 0x5A17 + 0x9E3779B1 = 0x9E37D3C8.
    if (!token || !manager) return E_POINTER;
    // Distinct, unguessable-looking tokens so that a manager cannot be reset with another's.
    static std::atomic<UINT> counter{0};
    *token = 0x5A17u + counter.fetch_add(1) * 0x9E3779B1u;
    *manager = sim::com::make<sim::mf::DeviceManager>(*token);
    return S_OK;
}
