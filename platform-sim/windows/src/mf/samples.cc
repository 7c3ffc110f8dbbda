// Media samples, memory buffers and DXGI surface buffers.
#include <mfapi.h>

#include <mutex>

#include "../dxgi/formats.h"
#include "../gpu/surfaces.h"
#include "media_objects.h"

namespace {
// Named fault points, one for each simulated call. Every method below checks its own point with
// SIM_FAULT before it looks at any argument, so a forced failure is returned even when the
// arguments would also have been rejected.
const sim::FaultPointOf<HRESULT> kIMFMediaBufferLock{"IMFMediaBuffer::Lock",
                                                     sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFMediaBufferUnlock{"IMFMediaBuffer::Unlock",
                                                       sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFMediaBufferGetCurrentLength{"IMFMediaBuffer::GetCurrentLength",
                                                                 sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFMediaBufferSetCurrentLength{"IMFMediaBuffer::SetCurrentLength",
                                                                 sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFMediaBufferGetMaxLength{"IMFMediaBuffer::GetMaxLength",
                                                             sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFDXGIBufferGetResource{"IMFDXGIBuffer::GetResource",
                                                           sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFDXGIBufferGetSubresourceIndex{
    "IMFDXGIBuffer::GetSubresourceIndex", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFDXGIBufferGetUnknown{"IMFDXGIBuffer::GetUnknown",
                                                          sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFDXGIBufferSetUnknown{"IMFDXGIBuffer::SetUnknown",
                                                          sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFSampleGetSampleFlags{"IMFSample::GetSampleFlags",
                                                          sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFSampleSetSampleFlags{"IMFSample::SetSampleFlags",
                                                          sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFSampleGetSampleTime{"IMFSample::GetSampleTime",
                                                         sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFSampleSetSampleTime{"IMFSample::SetSampleTime",
                                                         sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFSampleGetSampleDuration{"IMFSample::GetSampleDuration",
                                                             sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFSampleSetSampleDuration{"IMFSample::SetSampleDuration",
                                                             sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFSampleGetBufferCount{"IMFSample::GetBufferCount",
                                                          sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFSampleGetBufferByIndex{"IMFSample::GetBufferByIndex",
                                                            sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFSampleConvertToContiguousBuffer{
    "IMFSample::ConvertToContiguousBuffer", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFSampleAddBuffer{"IMFSample::AddBuffer",
                                                     sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFSampleRemoveBufferByIndex{"IMFSample::RemoveBufferByIndex",
                                                               sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFSampleRemoveAllBuffers{"IMFSample::RemoveAllBuffers",
                                                            sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFSampleGetTotalLength{"IMFSample::GetTotalLength",
                                                          sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFSampleCopyToBuffer{"IMFSample::CopyToBuffer",
                                                        sim::FailsWith::HResult};
// The three creation functions at the end of the file have fault points of their own, separate
// from those of the objects they create.
const sim::FaultPointOf<HRESULT> kMFCreateSample{"MFCreateSample", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kMFCreateMemoryBuffer{"MFCreateMemoryBuffer",
                                                       sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kMFCreateDXGISurfaceBuffer{"MFCreateDXGISurfaceBuffer",
                                                            sim::FailsWith::HResult};
}  // namespace

namespace sim::mf {
namespace {

// A heap buffer: a byte vector sized to the maximum length, plus a current length, both read and
// written under one mutex.
class MemoryBuffer : public sim::com::Object<IMFMediaBuffer> {
  public:
    // current is stored as given and not checked against bytes.size(). The callers in this file
    // pass either the vector's own size (makeSample, ConvertToContiguousBuffer) or 0
    // (MFCreateMemoryBuffer).
    explicit MemoryBuffer(std::vector<UINT8> bytes, DWORD current)
        : bytes_(std::move(bytes)), current_(current) {}

    // Lock hands out a pointer into bytes_ itself, not a copy, so writes through it change the
    // buffer directly. No method here resizes bytes_, so the pointer stays valid while the object
    // lives.
    HRESULT STDMETHODCALLTYPE Lock(BYTE** data, DWORD* max, DWORD* current) override {
        SIM_FAULT(kIMFMediaBufferLock);
        if (!data) return E_POINTER;
        std::lock_guard<std::mutex> guard(mutex_);
        // Locks nest: each Lock adds one and each Unlock takes one away. The count affects nothing
        // here but Unlock's error.
        locks_++;
        *data = bytes_.data();
        if (max) *max = DWORD(bytes_.size());
        if (current) *current = current_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unlock() override {
        SIM_FAULT(kIMFMediaBufferUnlock);
        std::lock_guard<std::mutex> guard(mutex_);
        // An Unlock with no outstanding Lock fails with E_INVALIDARG instead of letting the count
        // go below zero.
        if (locks_ == 0) return E_INVALIDARG;
        locks_--;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* current) override {
        SIM_FAULT(kIMFMediaBufferGetCurrentLength);
        if (!current) return E_POINTER;
        std::lock_guard<std::mutex> guard(mutex_);
        *current = current_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD current) override {
        SIM_FAULT(kIMFMediaBufferSetCurrentLength);
        std::lock_guard<std::mutex> guard(mutex_);
        // The current length may equal the allocation but not exceed it. For a 100-byte buffer,
        // 100 is accepted and 101 returns E_INVALIDARG.
        if (current > bytes_.size()) return E_INVALIDARG;
        current_ = current;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* max) override {
        SIM_FAULT(kIMFMediaBufferGetMaxLength);
        if (!max) return E_POINTER;
        *max = DWORD(bytes_.size());
        return S_OK;
    }

    // Lends the bytes and the current length to use while the mutex is held, without going through
    // Lock and Unlock, so neither the lock count nor those methods' fault points are touched.
    // Because std::mutex is not recursive, use must not call back into this same buffer.
    HRESULT withBytes(const std::function<HRESULT(const UINT8*, DWORD)>& use) {
        std::lock_guard<std::mutex> guard(mutex_);
        return use(bytes_.data(), current_);
    }

  private:
    std::mutex mutex_;
    std::vector<UINT8> bytes_;  // the maximum length, allocated once
    DWORD current_ = 0;
    int locks_ = 0;
};

// Bytes of one row of a surface in contiguous form (no pitch padding); 0 when not known, in which
// case rows are handed over with their pitch.
uint32_t rowBytes(const sim::model::Surface& s) {
    // A result of 0 from the format table makes contiguousLength and transfer fall back to the
    // surface's rowPitch.
    return sim::dxgi::rowBytes(s.format, s.width);
}

uint32_t surfaceRows(const sim::model::Surface& s) {
    return sim::dxgi::surfaceRows(s.format, s.height);
}

// The length of the surface once its rows are packed end to end. For 1920 bytes of pixels per row
// over 1080 rows this is 2,073,600, whatever the pitch. The product is formed in 64 bits and then
// cut to a DWORD.
DWORD contiguousLength(const sim::model::Surface& s) {
    uint32_t row = rowBytes(s);
    // When rowBytes is 0, each row keeps its full pitch: a 2048-byte pitch over 1080 rows gives
    // 2,211,840.
    return DWORD(uint64_t(row ? row : s.rowPitch) * surfaceRows(s));
}

// Reads a texture's pixels through the GPU surface registry. Locking copies them into contiguous
// memory; the last Unlock writes them back.
class DxgiBuffer : public sim::com::Object<IMFMediaBuffer, IMFDXGIBuffer> {
  public:
    // texture_ keeps the texture referenced for the buffer's lifetime. The surface itself is
    // looked up by that pointer in the registry on each first Lock and each length query, not
    // captured here.
    DxgiBuffer(com::Ref<IUnknown> texture, UINT subresource, BOOL bottomUp)
        : texture_(std::move(texture)), subresource_(subresource), bottomUp_(bottomUp) {}

    // Only the first of nested Locks copies from the surface. Later Locks return the same staging
    // bytes, so writes through any of the pointers are seen by all holders until the last Unlock.
    HRESULT STDMETHODCALLTYPE Lock(BYTE** data, DWORD* max, DWORD* current) override {
        SIM_FAULT(kIMFMediaBufferLock);
        if (!data) return E_POINTER;
        std::lock_guard<std::mutex> guard(mutex_);
        if (locks_ == 0) {
            auto surface = sim::gpu::findSurface(texture_.get());
            // A texture no longer in the registry, or one with no memory behind it, makes Lock
            // fail with E_UNEXPECTED and leaves locks_ unchanged.
            if (!surface || !surface->memory) return E_UNEXPECTED;
            // The surface description is kept as a copy, so the write-back on the last Unlock uses
            // the same format, pitch and row count as the copy in.
            surface_ = *surface;
            transfer(false);
        }
        locks_++;
        *data = staging_.data();
        if (max) *max = DWORD(staging_.size());
        // The current length is always the whole staging size, so a locked DXGI buffer reports
        // itself as full.
        if (current) *current = DWORD(staging_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unlock() override {
        SIM_FAULT(kIMFMediaBufferUnlock);
        std::lock_guard<std::mutex> guard(mutex_);
        if (locks_ == 0) return E_INVALIDARG;
        // Pixels are written back only when the count reaches zero. The staging memory is then
        // released, so an unlocked buffer holds no copy of the pixels.
        if (--locks_ == 0) {
            transfer(true);
            staging_.clear();
            staging_.shrink_to_fit();
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* current) override {
        SIM_FAULT(kIMFMediaBufferGetCurrentLength);
        // The current and maximum lengths are both the packed size of the surface as it is found
        // in the registry at the time of the call.
        return length(current);
    }
    HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD current) override {
        SIM_FAULT(kIMFMediaBufferSetCurrentLength);
        DWORD max = 0;
        // Nothing is stored: the value is only checked against the packed size, so a later
        // GetCurrentLength still returns the full size.
        if (HRESULT hr = length(&max); FAILED(hr)) return hr;
        return current > max ? E_INVALIDARG : S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* max) override {
        SIM_FAULT(kIMFMediaBufferGetMaxLength);
        return length(max);
    }

    HRESULT STDMETHODCALLTYPE GetResource(REFIID iid, LPVOID* out) override {
        SIM_FAULT(kIMFDXGIBufferGetResource);
        if (!out) return E_POINTER;
        // The held texture answers the query itself, so an iid that the texture does not support
        // fails with that texture's own error.
        return texture_->QueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE GetSubresourceIndex(UINT* index) override {
        SIM_FAULT(kIMFDXGIBufferGetSubresourceIndex);
        if (!index) return E_POINTER;
        *index = subresource_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetUnknown(REFIID key, REFIID iid, LPVOID* out) override {
        SIM_FAULT(kIMFDXGIBufferGetUnknown);
        // Returns an object attached by key through SetUnknown; a key that was never set gives
        // MF_E_NOT_FOUND.
        return data_.queryObject(key, iid, out, MF_E_NOT_FOUND);
    }
    HRESULT STDMETHODCALLTYPE SetUnknown(REFIID key, IUnknown* object) override {
        SIM_FAULT(kIMFDXGIBufferSetUnknown);
        // A null object removes the key instead of storing null.
        if (object) {
            data_.setObject(key, object);
        } else {
            data_.erase(key);
        }
        return S_OK;
    }

    IUnknown* texture() const { return texture_.get(); }

  private:
    // Shared by the three length methods. It returns E_UNEXPECTED once the texture has left the
    // registry.
    HRESULT length(DWORD* out) {
        if (!out) return E_POINTER;
        auto surface = sim::gpu::findSurface(texture_.get());
        if (!surface) return E_UNEXPECTED;
        *out = contiguousLength(*surface);
        return S_OK;
    }

    // Copies between the surface and the staging bytes, row by row; linear RGB surfaces are
    // presented bottom-up when asked to be.
    void transfer(bool toSurface) {
        const auto& s = surface_;
        // Each row is copied at its packed width, or at the full pitch when the format table gives
        // 0, while surface memory is stepped through at s.rowPitch.
        uint32_t row = rowBytes(s) ? rowBytes(s) : s.rowPitch;
        uint32_t rows = surfaceRows(s);
        // The surface memory's own mutex is taken while this buffer's mutex_ is already held, in
        // that order, for the whole copy.
        std::lock_guard<std::mutex> guard(s.memory->mutex);
        // Only the copy in allocates: staging is zero-filled to rows times row. On the copy out,
        // staging still has that size from the first Lock.
        if (!toSurface) staging_.assign(size_t(row) * rows, 0);
        // Bottom-up order is applied to every format except NV12, which is always copied top-down.
        bool flip = bottomUp_ && s.format != DXGI_FORMAT_NV12;
        for (uint32_t r = 0; r < rows; r++) {
            size_t from = size_t(r) * s.rowPitch;
            // The copy stops at the first row that would run past the surface memory. On the copy
            // in, the later staging rows then stay zero; on the copy out, they are not written
            // back.
            if (from + row > s.memory->bytes.size()) break;
            // With flip, surface row r goes to staging row rows-1-r. For 4 rows, row 0 lands at
            // offset 3*row and row 3 at offset 0.
            size_t to = size_t(flip ? rows - 1 - r : r) * row;
            if (toSurface) {
                std::memcpy(s.memory->bytes.data() + from, staging_.data() + to, row);
            } else {
                std::memcpy(staging_.data() + to, s.memory->bytes.data() + from, row);
            }
        }
    }

    com::Ref<IUnknown> texture_;
    UINT subresource_;
    BOOL bottomUp_;
    std::mutex mutex_;
    // The number of outstanding Locks. staging_ and surface_ hold live data only while it is above
    // zero.
    int locks_ = 0;
    sim::model::Surface surface_;
    std::vector<UINT8> staging_;
    Store data_;  // IMFDXGIBuffer::SetUnknown
};

// A sample with attributes, flags, an optional time and duration, and a list of buffer references,
// all kept under one mutex.
class Sample : public sim::com::Object<AttributesOf<IMFSample>> {
  public:
    HRESULT STDMETHODCALLTYPE GetSampleFlags(DWORD* flags) override {
        SIM_FAULT(kIMFSampleGetSampleFlags);
        if (!flags) return E_POINTER;
        std::lock_guard<std::mutex> guard(mutex_);
        *flags = flags_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSampleFlags(DWORD flags) override {
        SIM_FAULT(kIMFSampleSetSampleFlags);
        std::lock_guard<std::mutex> guard(mutex_);
        flags_ = flags;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSampleTime(LONGLONG* time) override {
        SIM_FAULT(kIMFSampleGetSampleTime);
        if (!time) return E_POINTER;
        std::lock_guard<std::mutex> guard(mutex_);
        // A time that was never set returns MF_E_NO_SAMPLE_TIMESTAMP. A time set to 0 is returned
        // normally, because the optional tells it apart from an unset time.
        if (!time_) return MF_E_NO_SAMPLE_TIMESTAMP;
        *time = *time_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSampleTime(LONGLONG time) override {
        SIM_FAULT(kIMFSampleSetSampleTime);
        std::lock_guard<std::mutex> guard(mutex_);
        time_ = time;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSampleDuration(LONGLONG* duration) override {
        SIM_FAULT(kIMFSampleGetSampleDuration);
        if (!duration) return E_POINTER;
        std::lock_guard<std::mutex> guard(mutex_);
        // Likewise, a duration that was never set returns MF_E_NO_SAMPLE_DURATION.
        if (!duration_) return MF_E_NO_SAMPLE_DURATION;
        *duration = *duration_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSampleDuration(LONGLONG duration) override {
        SIM_FAULT(kIMFSampleSetSampleDuration);
        std::lock_guard<std::mutex> guard(mutex_);
        duration_ = duration;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBufferCount(DWORD* count) override {
        SIM_FAULT(kIMFSampleGetBufferCount);
        if (!count) return E_POINTER;
        std::lock_guard<std::mutex> guard(mutex_);
        *count = DWORD(buffers_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) override {
        SIM_FAULT(kIMFSampleGetBufferByIndex);
        if (!buffer) return E_POINTER;
        std::lock_guard<std::mutex> guard(mutex_);
        if (index >= buffers_.size()) return E_INVALIDARG;
        *buffer = com::Ref<IMFMediaBuffer>(buffers_[index]).detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ConvertToContiguousBuffer(IMFMediaBuffer** buffer) override {
        SIM_FAULT(kIMFSampleConvertToContiguousBuffer);
        if (!buffer) return E_POINTER;
        std::lock_guard<std::mutex> guard(mutex_);
        // A sample with no buffers cannot be made contiguous and fails with E_UNEXPECTED.
        if (buffers_.empty()) return E_UNEXPECTED;
        // A single buffer is handed back as it is, with no copy.
        if (buffers_.size() > 1) {
            // Several buffers become one new buffer that replaces them.
            std::vector<UINT8> joined;
            for (auto& b : buffers_) {
                // Each buffer contributes its current length, not its maximum, in list order. The
                // first failure returns at once and leaves buffers_ untouched. This runs while the
                // sample's mutex is held.
                HRESULT hr = withBufferBytes(b.get(), [&](const UINT8* data, DWORD n) {
                    joined.insert(joined.end(), data, data + n);
                    return S_OK;
                });
                if (FAILED(hr)) return hr;
            }
            DWORD n = DWORD(joined.size());
            // Only after every buffer has been read are the old ones replaced, by one MemoryBuffer
            // whose current length is the joined size. Buffers of 10 and 20 bytes, for example,
            // become one full 30-byte buffer.
            buffers_.clear();
            buffers_.push_back(com::Ref<IMFMediaBuffer>::adopt(
                sim::com::make<MemoryBuffer>(std::move(joined), n)));
        }
        *buffer = com::Ref<IMFMediaBuffer>(buffers_[0]).detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddBuffer(IMFMediaBuffer* buffer) override {
        SIM_FAULT(kIMFSampleAddBuffer);
        // A null buffer gives E_INVALIDARG here, not E_POINTER. The same buffer may be added more
        // than once, since no duplicates check is made.
        if (!buffer) return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(mutex_);
        buffers_.emplace_back(buffer);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveBufferByIndex(DWORD index) override {
        SIM_FAULT(kIMFSampleRemoveBufferByIndex);
        std::lock_guard<std::mutex> guard(mutex_);
        if (index >= buffers_.size()) return E_INVALIDARG;
        // The buffers after the removed one move down one index.
        buffers_.erase(buffers_.begin() + index);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveAllBuffers() override {
        SIM_FAULT(kIMFSampleRemoveAllBuffers);
        std::lock_guard<std::mutex> guard(mutex_);
        buffers_.clear();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTotalLength(DWORD* total) override {
        SIM_FAULT(kIMFSampleGetTotalLength);
        if (!total) return E_POINTER;
        // The platform reading its own objects consumes no fault meant for the system.
        sim::InternalCall internal;
        *total = 0;
        // The loop works on a copy of the list taken under the mutex, so each buffer's
        // GetCurrentLength runs without the sample's mutex held.
        for (auto& b : buffersCopy()) {
            DWORD n = 0;
            // Current lengths are summed. When a buffer fails, the error is returned and *total
            // keeps the sum reached so far.
            if (HRESULT hr = b->GetCurrentLength(&n); FAILED(hr)) return hr;
            *total += n;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CopyToBuffer(IMFMediaBuffer* dest) override {
        SIM_FAULT(kIMFSampleCopyToBuffer);
        if (!dest) return E_POINTER;
        // The platform reading its own objects consumes no fault meant for the system.
        sim::InternalCall internal;
        // All source bytes are gathered first, from a copy of the list, and the destination is
        // then locked only once.
        std::vector<UINT8> joined;
        for (auto& b : buffersCopy()) {
            HRESULT hr = withBufferBytes(b.get(), [&](const UINT8* data, DWORD n) {
                joined.insert(joined.end(), data, data + n);
                return S_OK;
            });
            if (FAILED(hr)) return hr;
        }
        BYTE* out = nullptr;
        DWORD max = 0;
        // Only the destination's capacity is asked for; its current length is not consulted.
        if (HRESULT hr = dest->Lock(&out, &max, nullptr); FAILED(hr)) return hr;
        HRESULT hr = S_OK;
        // If there is too little room, MF_E_BUFFERTOOSMALL is returned and nothing is written, but
        // the destination is still unlocked.
        if (joined.size() > max) {
            hr = MF_E_BUFFERTOOSMALL;
        } else if (!joined.empty()) {
            std::memcpy(out, joined.data(), joined.size());
        }
        dest->Unlock();
        // The current length is set only on success and after Unlock. Copying 30 bytes into a
        // 64-byte buffer leaves its current length at 30.
        return SUCCEEDED(hr) ? dest->SetCurrentLength(DWORD(joined.size())) : hr;
    }

    // A snapshot for the platform's side: the time, duration and buffer references are copied
    // under the mutex, with no fault point involved.
    void contents(SampleContents& out) {
        std::lock_guard<std::mutex> guard(mutex_);
        out.time = time_;
        out.duration = duration_;
        out.buffers = buffers_;
    }
    // Replaces any earlier buffers with exactly one, and sets both the time and the duration.
    void setAll(com::Ref<IMFMediaBuffer> buffer, LONGLONG time, LONGLONG duration) {
        std::lock_guard<std::mutex> guard(mutex_);
        buffers_ = {std::move(buffer)};
        time_ = time;
        duration_ = duration;
    }

  private:
    // A copy of the list is taken under the mutex so that callers can iterate after the lock is
    // released.
    std::vector<com::Ref<IMFMediaBuffer>> buffersCopy() {
        std::lock_guard<std::mutex> guard(mutex_);
        return buffers_;
    }

    std::mutex mutex_;
    DWORD flags_ = 0;
    std::optional<LONGLONG> time_;
    std::optional<LONGLONG> duration_;
    std::vector<com::Ref<IMFMediaBuffer>> buffers_;
};

}  // namespace

// Builds a sample holding a single full MemoryBuffer, whose current length equals the byte count.
// The attributes are copied into the sample before the buffer and timing are set.
com::Ref<IMFSample> makeSample(std::vector<UINT8> bytes, LONGLONG time, LONGLONG duration,
                               const Store& attributes) {
    DWORD n = DWORD(bytes.size());
    auto* sample = sim::com::make<Sample>();
    sample->store = attributes;
    sample->setAll(
        com::Ref<IMFMediaBuffer>::adopt(sim::com::make<MemoryBuffer>(std::move(bytes), n)), time,
        duration);
    return com::Ref<IMFSample>::adopt(sample);
}

// Samples made in this file are read directly, without any fault point. Any other sample is read
// through its interface methods.
HRESULT readSample(IMFSample* sample, SampleContents& out) {
    sim::InternalCall internal;  // the platform reading a sample consumes no fault
    // A sample from another implementation fails the cast and goes through the interface path
    // below.
    if (auto* ours = dynamic_cast<Sample*>(sample)) {
        ours->contents(out);
        return S_OK;
    }
    LONGLONG value = 0;
    // A missing time or duration leaves out's field as it was, instead of failing the read.
    if (SUCCEEDED(sample->GetSampleTime(&value))) out.time = value;
    if (SUCCEEDED(sample->GetSampleDuration(&value))) out.duration = value;
    DWORD count = 0;
    // A failure to count or fetch buffers returns the error, with the buffers already appended
    // left in out.
    if (HRESULT hr = sample->GetBufferCount(&count); FAILED(hr)) return hr;
    for (DWORD i = 0; i < count; i++) {
        com::Ref<IMFMediaBuffer> buffer;
        if (HRESULT hr = sample->GetBufferByIndex(i, buffer.put()); FAILED(hr)) return hr;
        out.buffers.push_back(std::move(buffer));
    }
    return S_OK;
}

// Resolves a buffer to its registry surface: directly for a DxgiBuffer, none for a MemoryBuffer,
// and through IMFDXGIBuffer::GetResource for any other buffer.
std::optional<sim::model::Surface> bufferSurface(IMFMediaBuffer* buffer) {
    sim::InternalCall internal;  // the platform reading a sample consumes no fault
    if (auto* ours = dynamic_cast<DxgiBuffer*>(buffer))
        return sim::gpu::findSurface(ours->texture());
    // A MemoryBuffer never has a surface, so the QueryInterface path is skipped for it.
    if (dynamic_cast<MemoryBuffer*>(buffer)) return std::nullopt;
    com::Ref<IMFDXGIBuffer> dxgi;
    if (FAILED(buffer->QueryInterface(IID_IMFDXGIBuffer, reinterpret_cast<void**>(dxgi.put()))))
        return std::nullopt;
    com::Ref<IUnknown> texture;
    if (FAILED(dxgi->GetResource(kTexture2DIid, reinterpret_cast<void**>(texture.put()))))
        return std::nullopt;
    return sim::gpu::findSurface(texture.get());
}

// Like bufferSurface, but it returns the texture itself and does not check whether that texture is
// still in the registry.
com::Ref<IUnknown> bufferTexture(IMFMediaBuffer* buffer) {
    sim::InternalCall internal;
    if (auto* ours = dynamic_cast<DxgiBuffer*>(buffer)) return com::Ref<IUnknown>(ours->texture());
    com::Ref<IMFDXGIBuffer> dxgi;
    if (FAILED(buffer->QueryInterface(IID_IMFDXGIBuffer, reinterpret_cast<void**>(dxgi.put()))))
        return {};
    com::Ref<IUnknown> texture;
    if (FAILED(dxgi->GetResource(kTexture2DIid, reinterpret_cast<void**>(texture.put()))))
        return {};
    return texture;
}

// Runs use over the buffer's current bytes: a MemoryBuffer under its own mutex, any other buffer
// between Lock and Unlock. The result of use is returned, and Unlock's result is not.
HRESULT withBufferBytes(IMFMediaBuffer* buffer,
                        const std::function<HRESULT(const UINT8*, DWORD)>& use) {
    sim::InternalCall internal;  // the platform reading a sample consumes no fault
    if (auto* ours = dynamic_cast<MemoryBuffer*>(buffer)) return ours->withBytes(use);
    BYTE* data = nullptr;
    DWORD current = 0;
    // If Lock fails, its error is returned before use runs.
    if (HRESULT hr = buffer->Lock(&data, nullptr, &current); FAILED(hr)) return hr;
    HRESULT hr = use(data, current);
    buffer->Unlock();
    return hr;
}

}  // namespace sim::mf

using sim::com::Ref;

HRESULT MFCreateSample(IMFSample** sample) {
    SIM_FAULT(kMFCreateSample);
    if (!sample) return E_POINTER;
    *sample = sim::com::make<sim::mf::Sample>();
    return S_OK;
}

// The buffer gets maxLength zero-filled bytes and a current length of 0; a maxLength of 0 gives an
// empty buffer.
HRESULT MFCreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer) {
    SIM_FAULT(kMFCreateMemoryBuffer);
    if (!buffer) return E_POINTER;
    *buffer = sim::com::make<sim::mf::MemoryBuffer>(std::vector<UINT8>(maxLength), 0);
    return S_OK;
}

HRESULT MFCreateDXGISurfaceBuffer(REFIID iid, IUnknown* surface, UINT subresource, BOOL bottomUp,
                                  IMFMediaBuffer** buffer) {
    SIM_FAULT(kMFCreateDXGISurfaceBuffer);
    // The out pointer is cleared first, so every later failure leaves *buffer null.
    if (!surface || !buffer) return E_POINTER;
    *buffer = nullptr;
    // Only the Texture2D interface id is accepted; any other id gives E_INVALIDARG.
    if (iid != sim::mf::kTexture2DIid) return E_INVALIDARG;
    Ref<IUnknown> texture;
    // The surface must expose that interface, and its QueryInterface error is returned as it is.
    if (HRESULT hr = surface->QueryInterface(iid, reinterpret_cast<void**>(texture.put()));
        FAILED(hr))
        return hr;
    // Surfaces of this platform have one subresource each.
    if (subresource != 0 || !sim::gpu::findSurface(texture.get())) return E_INVALIDARG;
    *buffer = sim::com::make<sim::mf::DxgiBuffer>(std::move(texture), subresource, bottomUp);
    return S_OK;
}
