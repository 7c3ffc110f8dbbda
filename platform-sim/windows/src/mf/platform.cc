// Media Foundation start-up and shut-down, the system time, and the message texts of the family's
// error codes.
#include <mfapi.h>

#include <atomic>

#include "platform.h"
#include "../kernel/objects.h"

namespace {
const sim::FaultPointOf<HRESULT> kMFStartup{"MFStartup", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kMFShutdown{"MFShutdown", sim::FailsWith::HResult};
}  // namespace

namespace sim::mf {
namespace {

std::atomic<int>& startups() {
    static auto* count = new std::atomic<int>(0);
    return *count;
}

const sim::kernel::SystemMessages messages({
    {0xC00D36B0, L"Platform not initialized. Please call MFStartup()."},
    {0xC00D36B1, L"The buffer was too small to carry out the requested action."},
    {0xC00D36B2, L"The request is invalid in the current state."},
    {0xC00D36B3, L"The stream number provided was invalid."},
    {0xC00D36B4,
     L"The data specified for the media type is invalid, inconsistent, or not supported by this "
     L"object."},
    {0xC00D36B5, L"The callee is currently not accepting further input."},
    {0xC00D36B9,
     L"An object ran out of media types to suggest therefore the requested chain of streaming "
     L"objects cannot be "
     L"completed."},
    {0xC00D36BD, L"The data is invalid."},
    {0xC00D36C8, L"The sample has no timestamp."},
    {0xC00D36C9, L"The sample has no duration."},
    {0xC00D36D5, L"The requested value was not found."},
    {0xC00D36DA, L"The request cannot be completed because there are multiple subscribers."},
    {0xC00D36E3, L"Media Foundation version mismatch. Please upgrade Media Foundation."},
    {0xC00D36E6, L"The requested attribute was not found."},
    {0xC00D3E80, L"There are no events available in the queue."},
    {0xC00D3E85, L"The object has been shut down."},
    {0xC00D6D60, L"A valid type has not been set for this stream or a stream that it depends on."},
    {0xC00D6D61,
     L"A stream change has occurred. Output cannot be produced until the streams have been "
     L"renegotiated."},
    {0xC00D6D72, L"The transform cannot produce output until it gets more input samples."},
    {0xC00D6D74, L"The media type cannot be changed while the transform is processing data."},
    {0xC00D6D77, L"The called method is not supported by the transform until it is unlocked."},
    {0x80041000, L"The DXGI device manager has not been initialized with a device."},
    {0x80041001,
     L"The device handle is not valid because a new device has been set on the device manager."},
    {0x80041002, L"The device is locked by another handle."},
});

}  // namespace

bool platformStarted() {
    return startups().load(std::memory_order_acquire) > 0;
}

}  // namespace sim::mf

HRESULT MFStartup(ULONG version, DWORD flags) {
    SIM_FAULT(kMFStartup);
    // Programs built with this SDK or an older one (Vista's 0x0001) run; a newer one does not.
    ULONG sdk = version >> 16;
    if ((version & 0xFFFF) != MF_API_VERSION || sdk == 0 || sdk > MF_SDK_VERSION)
        return MF_E_BAD_STARTUP_VERSION;
    if (flags != MFSTARTUP_FULL && flags != MFSTARTUP_NOSOCKET) return E_INVALIDARG;
    sim::mf::startups().fetch_add(1, std::memory_order_acq_rel);
    return S_OK;
}

HRESULT MFShutdown(void) {
    SIM_FAULT(kMFShutdown);
    auto& count = sim::mf::startups();
    int now = count.load(std::memory_order_acquire);
    do {
        if (now <= 0) return MF_E_PLATFORM_NOT_INITIALIZED;
    } while (!count.compare_exchange_weak(now, now - 1, std::memory_order_acq_rel));
    return S_OK;
}

MFTIME MFGetSystemTime(void) {
    return sim::clockNowNs() / 100;
}
