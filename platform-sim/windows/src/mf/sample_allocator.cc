// The video sample allocator (MFCreateVideoSampleAllocatorEx) with its samples of one 2-D
// buffer each. Initialising it for a media type makes a pool of samples of that frame size; a
// sample a client releases goes back to the pool, emptied of its times and attributes, and
// AllocateSample fails with MF_E_SAMPLEALLOCATOR_EMPTY while every sample is out. Its
// IMFVideoSampleAllocatorCallback holds one notification object (counted), told on the
// releasing thread, outside the pool's lock, each time a sample is back in the pool.
#include "sample_allocator.h"

#include <mfapi.h>
#include <mferror.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "media_objects.h"
#include "shared_fault.h"

namespace {
const sim::FaultPointOf<HRESULT> kIMF2DBuffer2Lock2DSize{"IMF2DBuffer2::Lock2DSize",
                                                         sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMF2DBufferContiguousCopyTo{"IMF2DBuffer::ContiguousCopyTo",
                                                              sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMF2DBufferGetScanline0AndPitch{
    "IMF2DBuffer::GetScanline0AndPitch", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMF2DBufferLock2D{"IMF2DBuffer::Lock2D", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMF2DBufferUnlock2D{"IMF2DBuffer::Unlock2D",
                                                      sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFVideoSampleAllocatorAllocateSample{
    "IMFVideoSampleAllocator::AllocateSample", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFVideoSampleAllocatorInitializeSampleAllocator{
    "IMFVideoSampleAllocator::InitializeSampleAllocator", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFVideoSampleAllocatorSetDirectXManager{
    "IMFVideoSampleAllocator::SetDirectXManager", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFVideoSampleAllocatorUninitializeSampleAllocator{
    "IMFVideoSampleAllocator::UninitializeSampleAllocator", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFVideoSampleAllocatorExInitializeSampleAllocatorEx{
    "IMFVideoSampleAllocatorEx::InitializeSampleAllocatorEx", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kMFCreateVideoSampleAllocatorEx{"MFCreateVideoSampleAllocatorEx",
                                                                 sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFVideoSampleAllocatorCallbackSetCallback{
    "IMFVideoSampleAllocatorCallback::SetCallback", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFVideoSampleAllocatorCallbackGetFreeSampleCount{
    "IMFVideoSampleAllocatorCallback::GetFreeSampleCount", sim::FailsWith::HResult};
}  // namespace

namespace sim::mf {
namespace {

std::mutex& layoutMutex() {
    static auto* m = new std::mutex();
    return *m;
}
AllocatorLayout& layoutValue() {
    static auto* l = new AllocatorLayout();
    return *l;
}

class Buffer2D : public sim::com::Object<IMFMediaBuffer, IMF2DBuffer2> {
  public:
    Buffer2D(DWORD width, DWORD rows, const AllocatorLayout& layout)
        : rows_(rows),
          pitch_(layout.pitch > 0 ? layout.pitch : LONG(width)),
          bottomUp_(layout.bottomUp) {
        int64_t length = int64_t(pitch_) * rows_ + layout.lengthAdjust;
        bytes_.resize(size_t(length > 0 ? length : 0));
        width_ = width;
    }

    // IMFMediaBuffer
    HRESULT STDMETHODCALLTYPE Lock(BYTE** data, DWORD* max, DWORD* current) override {
        SIM_SHARED_FAULT("IMFMediaBuffer::Lock");
        if (!data) return E_POINTER;
        std::lock_guard<std::mutex> guard(mutex_);
        if (locks2d_) return MF_E_INVALIDREQUEST;
        locks_++;
        *data = bytes_.data();
        if (max) *max = DWORD(bytes_.size());
        if (current) *current = current_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unlock() override {
        SIM_SHARED_FAULT("IMFMediaBuffer::Unlock");
        std::lock_guard<std::mutex> guard(mutex_);
        if (!locks_) return E_INVALIDARG;
        locks_--;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* current) override {
        SIM_SHARED_FAULT("IMFMediaBuffer::GetCurrentLength");
        if (!current) return E_POINTER;
        std::lock_guard<std::mutex> guard(mutex_);
        *current = current_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD current) override {
        SIM_SHARED_FAULT("IMFMediaBuffer::SetCurrentLength");
        std::lock_guard<std::mutex> guard(mutex_);
        if (current > bytes_.size()) return E_INVALIDARG;
        current_ = current;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* max) override {
        SIM_SHARED_FAULT("IMFMediaBuffer::GetMaxLength");
        if (!max) return E_POINTER;
        *max = DWORD(bytes_.size());
        return S_OK;
    }

    // IMF2DBuffer
    HRESULT STDMETHODCALLTYPE Lock2D(BYTE** scanline0, LONG* pitch) override {
        SIM_FAULT(kIMF2DBufferLock2D);
        if (!scanline0 || !pitch) return E_POINTER;
        std::lock_guard<std::mutex> guard(mutex_);
        if (locks_) return MF_E_INVALIDREQUEST;
        locks2d_++;
        firstRow(scanline0, pitch);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unlock2D() override {
        SIM_FAULT(kIMF2DBufferUnlock2D);
        std::lock_guard<std::mutex> guard(mutex_);
        if (!locks2d_) return MF_E_INVALIDREQUEST;
        if (--locks2d_ == 0) current_ = DWORD(bytes_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetScanline0AndPitch(BYTE** scanline0, LONG* pitch) override {
        SIM_FAULT(kIMF2DBufferGetScanline0AndPitch);
        if (!scanline0 || !pitch) return E_POINTER;
        std::lock_guard<std::mutex> guard(mutex_);
        if (!locks2d_) return ERROR_WRONG_STATE_HRESULT;
        firstRow(scanline0, pitch);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsContiguousFormat(BOOL* contiguous) override {
        if (!contiguous) return E_POINTER;
        *contiguous = pitch_ == LONG(width_) && !bottomUp_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetContiguousLength(DWORD* length) override {
        if (!length) return E_POINTER;
        *length = width_ * rows_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ContiguousCopyTo(BYTE* dest, DWORD size) override {
        SIM_FAULT(kIMF2DBufferContiguousCopyTo);
        if (!dest) return E_POINTER;
        if (size < width_ * rows_) return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(mutex_);
        BYTE* row = nullptr;
        LONG pitch = 0;
        firstRow(&row, &pitch);
        for (DWORD r = 0; r < rows_; r++) {
            BYTE* src = row + ptrdiff_t(pitch) * r;
            if (src < bytes_.data() || src + width_ > bytes_.data() + bytes_.size()) break;
            std::memcpy(dest + size_t(r) * width_, src, width_);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ContiguousCopyFrom(const BYTE*, DWORD) override { return E_NOTIMPL; }

    // IMF2DBuffer2
    HRESULT STDMETHODCALLTYPE Lock2DSize(MF2DBuffer_LockFlags flags, BYTE** scanline0, LONG* pitch,
                                         BYTE** start, DWORD* length) override {
        SIM_FAULT(kIMF2DBuffer2Lock2DSize);
        if (!scanline0 || !pitch || !start || !length) return E_POINTER;
        if (flags < MF2DBuffer_LockFlags_Read || flags > MF2DBuffer_LockFlags_ReadWrite)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(mutex_);
        if (locks_) return MF_E_INVALIDREQUEST;
        // A buffer held for reading cannot be locked for writing and the other way round.
        if (locks2d_ && lockFlags_ != MF2DBuffer_LockFlags_ReadWrite && lockFlags_ != flags)
            return MF_E_INVALIDREQUEST;
        if (!locks2d_) lockFlags_ = flags;
        locks2d_++;
        firstRow(scanline0, pitch);
        *start = bytes_.data();
        *length = DWORD(bytes_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Copy2DTo(IMF2DBuffer2*) override { return E_NOTIMPL; }

  private:
    static constexpr HRESULT ERROR_WRONG_STATE_HRESULT = HRESULT(0x8007139F);
    void firstRow(BYTE** scanline0, LONG* pitch) {
        if (bottomUp_) {
            *scanline0 = bytes_.data() + size_t(pitch_) * (rows_ ? rows_ - 1 : 0);
            *pitch = -pitch_;
        } else {
            *scanline0 = bytes_.data();
            *pitch = pitch_;
        }
    }
    std::mutex mutex_;
    std::vector<BYTE> bytes_;
    DWORD width_ = 0;
    DWORD rows_;
    LONG pitch_;
    bool bottomUp_;
    DWORD current_ = 0;
    int locks_ = 0;
    int locks2d_ = 0;
    MF2DBuffer_LockFlags lockFlags_ = MF2DBuffer_LockFlags_Read;
};

struct Pool;

// A sample of the pool. Its last release gives it back to the pool instead of destroying it.
class PooledSample : public AttributesOf<IMFSample> {
  public:
    explicit PooledSample(com::Ref<IMFMediaBuffer> buffer) : buffer_(std::move(buffer)) {
        sim::com::liveObjects().fetch_add(1, std::memory_order_relaxed);
    }
    ~PooledSample() override { sim::com::liveObjects().fetch_sub(1, std::memory_order_relaxed); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_IMFAttributes || iid == IID_IMFSample) {
            *out = static_cast<IMFSample*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetSampleFlags(DWORD* flags) override {
        if (!flags) return E_POINTER;
        std::lock_guard<std::mutex> guard(mutex_);
        *flags = flags_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSampleFlags(DWORD flags) override {
        std::lock_guard<std::mutex> guard(mutex_);
        flags_ = flags;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSampleTime(LONGLONG* time) override {
        SIM_SHARED_FAULT("IMFSample::GetSampleTime");
        if (!time) return E_POINTER;
        std::lock_guard<std::mutex> guard(mutex_);
        if (!time_) return MF_E_NO_SAMPLE_TIMESTAMP;
        *time = *time_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSampleTime(LONGLONG time) override {
        SIM_SHARED_FAULT("IMFSample::SetSampleTime");
        std::lock_guard<std::mutex> guard(mutex_);
        time_ = time;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSampleDuration(LONGLONG* duration) override {
        SIM_SHARED_FAULT("IMFSample::GetSampleDuration");
        if (!duration) return E_POINTER;
        std::lock_guard<std::mutex> guard(mutex_);
        if (!duration_) return MF_E_NO_SAMPLE_DURATION;
        *duration = *duration_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSampleDuration(LONGLONG duration) override {
        SIM_SHARED_FAULT("IMFSample::SetSampleDuration");
        std::lock_guard<std::mutex> guard(mutex_);
        duration_ = duration;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBufferCount(DWORD* count) override {
        if (!count) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) override {
        SIM_SHARED_FAULT("IMFSample::GetBufferByIndex");
        if (!buffer) return E_POINTER;
        if (index != 0) return E_INVALIDARG;
        *buffer = com::Ref<IMFMediaBuffer>(buffer_).detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ConvertToContiguousBuffer(IMFMediaBuffer** buffer) override {
        return GetBufferByIndex(0, buffer);
    }
    // The allocator's samples keep the one buffer they were made with.
    HRESULT STDMETHODCALLTYPE AddBuffer(IMFMediaBuffer*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveBufferByIndex(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveAllBuffers() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTotalLength(DWORD* length) override {
        if (!length) return E_POINTER;
        return buffer_->GetCurrentLength(length);
    }
    HRESULT STDMETHODCALLTYPE CopyToBuffer(IMFMediaBuffer*) override { return E_NOTIMPL; }

    void reset() {
        std::lock_guard<std::mutex> guard(mutex_);
        time_.reset();
        duration_.reset();
        flags_ = 0;
    }
    std::shared_ptr<Pool> pool;  // set while the sample is out

  private:
    std::atomic<ULONG> refs_{0};
    std::mutex mutex_;
    com::Ref<IMFMediaBuffer> buffer_;
    DWORD flags_ = 0;
    std::optional<LONGLONG> time_;
    std::optional<LONGLONG> duration_;
};

// The allocator's notification object, shared with its pools: a sample of an earlier pool that
// comes back still tells whoever is registered now.
struct Notifier {
    std::mutex mutex;
    com::Ref<IMFVideoSampleAllocatorNotify> notify;
};

struct Pool {
    std::mutex mutex;
    std::vector<PooledSample*> all;
    std::vector<PooledSample*> free;
    std::shared_ptr<Notifier> notifier;
    ~Pool() {
        for (auto* s : all) delete s;
    }
};

ULONG PooledSample::Release() {
    ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left) return left;
    store.clear();  // the token and whatever else the last user attached
    reset();
    std::shared_ptr<Pool> p = std::move(pool);
    {
        std::lock_guard<std::mutex> guard(p->mutex);
        p->free.push_back(this);
    }
    com::Ref<IMFVideoSampleAllocatorNotify> notify;
    {
        std::lock_guard<std::mutex> guard(p->notifier->mutex);
        notify = p->notifier->notify;
    }
    if (notify) notify->NotifyRelease();
    notify.reset();
    p.reset();  // may destroy the pool, and this sample with it
    return 0;
}

class Allocator
    : public sim::com::Object<IMFVideoSampleAllocatorEx, IMFVideoSampleAllocatorCallback> {
  public:
    HRESULT STDMETHODCALLTYPE SetDirectXManager(IUnknown* manager) override {
        SIM_FAULT(kIMFVideoSampleAllocatorSetDirectXManager);
        // Samples on Direct3D surfaces are not modelled; without a manager they are in memory.
        return manager ? E_NOTIMPL : S_OK;
    }
    HRESULT STDMETHODCALLTYPE UninitializeSampleAllocator() override {
        SIM_FAULT(kIMFVideoSampleAllocatorUninitializeSampleAllocator);
        std::lock_guard<std::mutex> guard(mutex_);
        pool_.reset();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE InitializeSampleAllocator(DWORD count, IMFMediaType* type) override {
        SIM_FAULT(kIMFVideoSampleAllocatorInitializeSampleAllocator);
        return initialize(count, type);
    }
    HRESULT STDMETHODCALLTYPE AllocateSample(IMFSample** out) override {
        SIM_FAULT(kIMFVideoSampleAllocatorAllocateSample);
        if (!out) return E_POINTER;
        *out = nullptr;
        std::shared_ptr<Pool> pool;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            pool = pool_;
        }
        if (!pool) return MF_E_NOT_INITIALIZED;
        PooledSample* s = nullptr;
        {
            std::lock_guard<std::mutex> guard(pool->mutex);
            if (pool->free.empty()) return MF_E_SAMPLEALLOCATOR_EMPTY;
            s = pool->free.back();
            pool->free.pop_back();
        }
        s->pool = pool;
        s->AddRef();
        *out = s;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE InitializeSampleAllocatorEx(DWORD initial, DWORD maximum,
                                                          IMFAttributes*,
                                                          IMFMediaType* type) override {
        SIM_FAULT(kIMFVideoSampleAllocatorExInitializeSampleAllocatorEx);
        if (maximum < initial) return E_INVALIDARG;
        return initialize(maximum, type);
    }

    // IMFVideoSampleAllocatorCallback
    HRESULT STDMETHODCALLTYPE SetCallback(IMFVideoSampleAllocatorNotify* notify) override {
        SIM_FAULT(kIMFVideoSampleAllocatorCallbackSetCallback);
        com::Ref<IMFVideoSampleAllocatorNotify> previous;
        std::lock_guard<std::mutex> guard(notifier_->mutex);
        previous = std::move(notifier_->notify);
        notifier_->notify = com::Ref<IMFVideoSampleAllocatorNotify>(notify);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFreeSampleCount(LONG* samples) override {
        SIM_FAULT(kIMFVideoSampleAllocatorCallbackGetFreeSampleCount);
        if (!samples) return E_POINTER;
        std::shared_ptr<Pool> pool;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            pool = pool_;
        }
        *samples = 0;
        if (!pool) return S_OK;
        std::lock_guard<std::mutex> guard(pool->mutex);
        *samples = LONG(pool->free.size());
        return S_OK;
    }

  private:
    HRESULT initialize(DWORD count, IMFMediaType* type) {
        if (!type) return E_POINTER;
        if (count == 0) return E_INVALIDARG;
        Store items;
        if (HRESULT hr = readAttributes(type, items); FAILED(hr)) return hr;
        auto major = items.guid(MF_MT_MAJOR_TYPE);
        auto subtype = items.guid(MF_MT_SUBTYPE);
        auto size = items.uint64(MF_MT_FRAME_SIZE);
        if (!major || *major != MFMediaType_Video || !subtype || *subtype != MFVideoFormat_NV12 ||
            !size)
            return MF_E_INVALIDMEDIATYPE;
        DWORD width = DWORD(*size >> 32), height = DWORD(*size);
        if (width == 0 || height == 0 || (width | height) & 1) return MF_E_INVALIDMEDIATYPE;
        AllocatorLayout layout = allocatorLayout();
        auto pool = std::make_shared<Pool>();
        pool->notifier = notifier_;
        for (DWORD i = 0; i < count; i++) {
            auto buffer = com::Ref<IMFMediaBuffer>::adopt(
                sim::com::make<Buffer2D>(width, height + height / 2, layout));
            auto* s = new PooledSample(std::move(buffer));
            pool->all.push_back(s);
            pool->free.push_back(s);
        }
        std::lock_guard<std::mutex> guard(mutex_);
        pool_ = std::move(pool);
        return S_OK;
    }
    std::mutex mutex_;
    std::shared_ptr<Pool> pool_;
    std::shared_ptr<Notifier> notifier_ = std::make_shared<Notifier>();
};

}  // namespace

void setAllocatorLayout(const AllocatorLayout& layout) {
    std::lock_guard<std::mutex> guard(layoutMutex());
    layoutValue() = layout;
}

AllocatorLayout allocatorLayout() {
    std::lock_guard<std::mutex> guard(layoutMutex());
    return layoutValue();
}

}  // namespace sim::mf

HRESULT MFCreateVideoSampleAllocatorEx(REFIID iid, void** out) {
    SIM_FAULT(kMFCreateVideoSampleAllocatorEx);
    if (!out) return E_POINTER;
    *out = nullptr;
    auto allocator =
        sim::com::Ref<IMFVideoSampleAllocatorEx>::adopt(sim::com::make<sim::mf::Allocator>());
    return allocator->QueryInterface(iid, out);
}
