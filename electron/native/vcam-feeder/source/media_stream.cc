// The camera's video stream and its sample producer.
#include "media_stream.h"

#include <ksmedia.h>
#include <timeapi.h>
#if __has_include(<sdk_additions/synchapi.h>)
#include <sdk_additions/synchapi.h>
#endif

#include <chrono>
#include <new>
#include <thread>

#include "media_source.h"
#include "module.h"

namespace {

constexpr uint32_t kFrameRates[] = {30, 60, 120, 240};
constexpr uint64_t kFrameBits = uint64_t(kFrameBytes) * 8;  // 24883200
constexpr DWORD kAllocatorSamples = 10;
constexpr int64_t kDefaultFrameDuration = 333333;
constexpr HRESULT kSetNotFound = HRESULT(0x80070492);  // HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND)

HRESULT SetStreamAttributes(IMFAttributes* attributes) {
    HRESULT hr = attributes->SetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, PINNAME_VIDEO_CAPTURE);
    if (SUCCEEDED(hr)) hr = attributes->SetUINT32(MF_DEVICESTREAM_STREAM_ID, 0);
    if (SUCCEEDED(hr)) hr = attributes->SetUINT32(MF_DEVICESTREAM_FRAMESERVER_SHARED, 1);
    if (SUCCEEDED(hr)) hr = attributes->SetUINT32(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, 1);
    return hr;
}

HRESULT CreateMediaType(uint32_t rate, IMFMediaType** out) {
    winrt::com_ptr<IMFMediaType> type;
    HRESULT hr = MFCreateMediaType(type.put());
    if (FAILED(hr)) return hr;
    uint64_t bitrate = uint64_t(rate) * kFrameBits;
    hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    if (SUCCEEDED(hr)) hr = type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
    if (SUCCEEDED(hr))
        hr = MFSetAttributeSize(type.get(), MF_MT_FRAME_SIZE, kFrameWidth, kFrameHeight);
    if (SUCCEEDED(hr)) hr = MFSetAttributeRatio(type.get(), MF_MT_FRAME_RATE, rate, 1);
    if (SUCCEEDED(hr)) hr = MFSetAttributeRatio(type.get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
    if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_DEFAULT_STRIDE, kFrameStride);
    if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, 1);
    if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_SAMPLE_SIZE, kFrameBytes);
    if (SUCCEEDED(hr))
        hr = type->SetUINT32(MF_MT_AVG_BITRATE,
                             bitrate > 0xFFFFFFFFull ? 0xFFFFFFFFu : UINT32(bitrate));
    if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_YUV_MATRIX, MFVideoTransferMatrix_BT709);
    if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_VIDEO_PRIMARIES, MFVideoPrimaries_BT709);
    if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_TRANSFER_FUNCTION, MFVideoTransFunc_709);
    if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, MFNominalRange_16_235);
    if (FAILED(hr)) return hr;
    *out = type.detach();
    return S_OK;
}

HRESULT NotSupported(ULONG* bytesReturned) {
    if (bytesReturned) *bytesReturned = 0;
    return kSetNotFound;
}

}  // namespace

// What the stream registers with its allocator. While a request waits for a sample it holds the
// stream (armed); the next sample that comes back posts one work item that serves the request,
// and lets the stream go again. It never takes the stream's lock: the allocator may tell it
// from any thread, holding its own locks.
class SampleReturnNotify final : public SingleInterfaceObject<IMFVideoSampleAllocatorNotify> {
  public:
    HRESULT STDMETHODCALLTYPE NotifyRelease() override {
        winrt::com_ptr<IMFAsyncCallback> waiting;
        DWORD queue = 0;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            waiting = std::move(waiting_);
            queue = queue_;
        }
        if (waiting) MFPutWorkItem(queue, waiting.get(), this);
        return S_OK;
    }

    void Arm(IMFAsyncCallback* stream, DWORD queue) {
        std::lock_guard<std::mutex> guard(mutex_);
        waiting_.copy_from(stream);
        queue_ = queue;
    }
    void Disarm() {
        winrt::com_ptr<IMFAsyncCallback> gone;
        std::lock_guard<std::mutex> guard(mutex_);
        gone = std::move(waiting_);
    }

  private:
    ~SampleReturnNotify() override = default;
    std::mutex mutex_;
    winrt::com_ptr<IMFAsyncCallback> waiting_;
    DWORD queue_ = 0;
};

int64_t FrameDurationFromMediaType(IMFMediaType* type) {
    UINT32 numerator = 0, denominator = 0;
    if (!type || FAILED(MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &numerator, &denominator)) ||
        numerator == 0 || denominator == 0)
        return kDefaultFrameDuration;
    uint64_t duration = 10000000ull * denominator / numerator;
    return duration < 1 ? 1 : int64_t(duration);
}

bool IsOfferedMediaType(IMFMediaType* type) {
    if (!type) return false;
    GUID major{}, subtype{};
    UINT32 width = 0, height = 0, numerator = 0, denominator = 0;
    if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || major != MFMediaType_Video ||
        FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) || subtype != MFVideoFormat_NV12 ||
        FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height)) ||
        width != kFrameWidth || height != kFrameHeight ||
        FAILED(MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &numerator, &denominator)) ||
        denominator != 1)
        return false;
    for (uint32_t rate : kFrameRates)
        if (numerator == rate) return true;
    return false;
}

MediaStream::MediaStream(MediaSource* source) : source_(source) {
    if (source_) source_->AddRef();
    notify_.attach(new (std::nothrow) SampleReturnNotify());
}

MediaStream::~MediaStream() {
    if (timer_) CloseHandle(timer_);
    if (timerPeriodRaised_) timeEndPeriod(1);
    CloseFrameSection(section_);
    if (workQueue_) MFUnlockWorkQueue(workQueue_);
    if (source_) source_->Release();
    ForgetAllocatorLocked();
}

HRESULT MediaStream::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMFMediaStream || iid == __uuidof(IMFMediaStream2) ||
        iid == IID_IMFMediaEventGenerator) {
        *out = static_cast<IMFMediaStream2*>(this);
    } else if (iid == IID_IMFAttributes) {
        *out = static_cast<IMFAttributes*>(this);
    } else if (iid == __uuidof(IKsControl)) {
        *out = static_cast<IKsControl*>(this);
    } else if (iid == IID_IMFAsyncCallback) {
        *out = static_cast<IMFAsyncCallback*>(this);
    } else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG MediaStream::AddRef() {
    return refs_.fetch_add(1) + 1;
}

ULONG MediaStream::Release() {
    ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
}

HRESULT MediaStream::Initialize() {
    if (!HasAttributeStore()) return E_OUTOFMEMORY;
    HRESULT hr = SetStreamAttributes(this);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    eventQueue_ = nullptr;
    if (FAILED(hr = MFCreateEventQueue(eventQueue_.put()))) return hr;
    if (FAILED(hr = MFAllocateSerialWorkQueue(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, &workQueue_)))
        return hr;
    timer_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                    TIMER_ALL_ACCESS);
    if (!timer_) {
        // Without high-resolution timers an ordinary one is only as fine as the process's
        // timer resolution, so raise that to 1 ms for as long as the stream lives.
        timer_ = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
        timerPeriodRaised_ = timeBeginPeriod(1) == TIMERR_NOERROR;
    }
    winrt::com_ptr<IMFMediaType> types[std::size(kFrameRates)];
    IMFMediaType* raw[std::size(kFrameRates)];
    for (size_t i = 0; i < std::size(kFrameRates); i++) {
        if (FAILED(hr = CreateMediaType(kFrameRates[i], types[i].put()))) return hr;
        raw[i] = types[i].get();
    }
    winrt::com_ptr<IMFStreamDescriptor> descriptor;
    if (FAILED(hr = MFCreateStreamDescriptor(0, DWORD(std::size(raw)), raw, descriptor.put())))
        return hr;
    if (FAILED(hr = SetStreamAttributes(descriptor.get()))) return hr;
    winrt::com_ptr<IMFMediaTypeHandler> handler;
    if (FAILED(hr = descriptor->GetMediaTypeHandler(handler.put()))) return hr;
    if (FAILED(hr = handler->SetCurrentMediaType(raw[0]))) return hr;
    streamDescriptor_ = std::move(descriptor);
    return S_OK;
}

winrt::com_ptr<IMFStreamDescriptor> MediaStream::Descriptor() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return streamDescriptor_;
}

void MediaStream::DropPendingLocked() {
    pendingTokens_.clear();
    unserved_ = 0;
    if (notify_) notify_->Disarm();
}

// The allocator no longer tells this stream of returned samples (it is replaced or the stream
// ends), so that it holds nothing of the library any more.
void MediaStream::ForgetAllocatorLocked() {
    if (notify_) notify_->Disarm();
    if (allocatorCallback_) allocatorCallback_->SetCallback(nullptr);
    allocatorCallback_ = nullptr;
    allocator_ = nullptr;
}

void MediaStream::PostRetryLocked() {
    if (workQueue_ && notify_)
        MFPutWorkItem(workQueue_, static_cast<IMFAsyncCallback*>(this), notify_.get());
}

bool MediaStream::CurrentLocked(uint64_t generation) const {
    return eventQueue_ && state_ == MF_STREAM_STATE_RUNNING && generation_ == generation;
}

HRESULT MediaStream::StartLocked(IMFMediaType* type) {
    // The caller's type decides the allocator's buffers and the pacing: only the four types the
    // stream offers are taken.
    if (!IsOfferedMediaType(type)) return MF_E_INVALIDMEDIATYPE;
    if (state_ != MF_STREAM_STATE_RUNNING) {
        HRESULT hr = allocator_->InitializeSampleAllocator(kAllocatorSamples, type);
        if (FAILED(hr)) return hr;
    }
    generation_++;
    DropPendingLocked();
    state_ = MF_STREAM_STATE_RUNNING;
    frameDuration_ = FrameDurationFromMediaType(type);
    nextSampleTime_ = MFGetSystemTime();
    return S_OK;
}

HRESULT MediaStream::StartFromSource(IMFMediaType* type) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!eventQueue_) return MF_E_SHUTDOWN;
    if (!allocator_) return E_POINTER;
    HRESULT hr = StartLocked(type);
    if (FAILED(hr)) return hr;
    return eventQueue_->QueueEventParamVar(MEStreamStarted, GUID_NULL, S_OK, nullptr);
}

HRESULT MediaStream::StopFromSource() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!eventQueue_) return MF_E_SHUTDOWN;
    generation_++;
    DropPendingLocked();
    state_ = MF_STREAM_STATE_STOPPED;
    return eventQueue_->QueueEventParamVar(MEStreamStopped, GUID_NULL, S_OK, nullptr);
}

void MediaStream::ShutdownFromSource() {
    MediaSource* source = nullptr;
    DWORD queue = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        generation_++;
        DropPendingLocked();
        state_ = MF_STREAM_STATE_STOPPED;
        if (eventQueue_) eventQueue_->Shutdown();
        eventQueue_ = nullptr;
        streamDescriptor_ = nullptr;
        ForgetAllocatorLocked();
        isShutdown_ = true;
        CloseFrameSection(section_);
        queue = std::exchange(workQueue_, 0);
        source = std::exchange(source_, nullptr);
    }
    if (queue) MFUnlockWorkQueue(queue);
    if (source) source->Release();
}

HRESULT MediaStream::SetAllocatorFromSource(IUnknown* allocator) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (isShutdown_ || !eventQueue_) return MF_E_SHUTDOWN;
    if (state_ == MF_STREAM_STATE_RUNNING) return MF_E_INVALIDREQUEST;
    ForgetAllocatorLocked();
    HRESULT hr = allocator->QueryInterface(IID_IMFVideoSampleAllocator, allocator_.put_void());
    if (FAILED(hr)) return hr;
    // An allocator without the notification still serves; a request that finds it empty is
    // then lost, as nothing would say when to try again.
    winrt::com_ptr<IMFVideoSampleAllocatorCallback> callback;
    if (notify_ &&
        SUCCEEDED(
            allocator->QueryInterface(IID_IMFVideoSampleAllocatorCallback, callback.put_void())) &&
        SUCCEEDED(callback->SetCallback(notify_.get())))
        allocatorCallback_ = std::move(callback);
    return hr;
}

HRESULT MediaStream::GetEvent(DWORD flags, IMFMediaEvent** event) {
    if (!event) return E_POINTER;
    *event = nullptr;
    winrt::com_ptr<IMFMediaEventQueue> queue;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (!eventQueue_) return MF_E_SHUTDOWN;
        queue = eventQueue_;
    }
    return queue->GetEvent(flags, event);
}

HRESULT MediaStream::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!eventQueue_) return MF_E_SHUTDOWN;
    return eventQueue_->BeginGetEvent(callback, state);
}

HRESULT MediaStream::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) {
    if (!event) return E_POINTER;
    *event = nullptr;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!eventQueue_) return MF_E_SHUTDOWN;
    return eventQueue_->EndGetEvent(result, event);
}

HRESULT MediaStream::QueueEvent(MediaEventType type, REFGUID extended, HRESULT status,
                                const PROPVARIANT* value) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!eventQueue_) return MF_E_SHUTDOWN;
    return eventQueue_->QueueEventParamVar(type, extended, status, value);
}

HRESULT MediaStream::GetMediaSource(IMFMediaSource** source) {
    if (!source) return E_POINTER;
    *source = nullptr;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!source_) return MF_E_SHUTDOWN;
    return source_->QueryInterface(IID_IMFMediaSource, reinterpret_cast<void**>(source));
}

HRESULT MediaStream::GetStreamDescriptor(IMFStreamDescriptor** descriptor) {
    if (!descriptor) return E_POINTER;
    *descriptor = nullptr;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!streamDescriptor_) return MF_E_SHUTDOWN;
    streamDescriptor_.copy_to(descriptor);
    return S_OK;
}

HRESULT MediaStream::RequestSample(IUnknown* token) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!eventQueue_) return MF_E_SHUTDOWN;
    if (state_ != MF_STREAM_STATE_RUNNING || !allocator_) return MF_E_INVALIDREQUEST;
    if (!workQueue_) return MF_E_SHUTDOWN;
    winrt::com_ptr<IUnknown> held;
    held.copy_from(token);
    pendingTokens_.push_back(std::move(held));
    HRESULT hr = MFPutWorkItem(workQueue_, static_cast<IMFAsyncCallback*>(this), nullptr);
    if (FAILED(hr)) pendingTokens_.pop_back();
    return hr;
}

HRESULT MediaStream::SetStreamState(MF_STREAM_STATE value) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!eventQueue_) return MF_E_SHUTDOWN;
    if (value == state_) return S_OK;
    switch (value) {
        case MF_STREAM_STATE_RUNNING: {
            if (!allocator_ || !streamDescriptor_) return E_POINTER;
            winrt::com_ptr<IMFMediaTypeHandler> handler;
            HRESULT hr = streamDescriptor_->GetMediaTypeHandler(handler.put());
            winrt::com_ptr<IMFMediaType> type;
            if (SUCCEEDED(hr)) hr = handler->GetCurrentMediaType(type.put());
            if (FAILED(hr)) return hr;
            return StartLocked(type.get());
        }
        case MF_STREAM_STATE_PAUSED:
            if (state_ != MF_STREAM_STATE_RUNNING) return MF_E_INVALID_STATE_TRANSITION;
            generation_++;
            DropPendingLocked();
            state_ = MF_STREAM_STATE_PAUSED;
            return S_OK;
        case MF_STREAM_STATE_STOPPED:
            generation_++;
            DropPendingLocked();
            state_ = MF_STREAM_STATE_STOPPED;
            return S_OK;
        default:
            return MF_E_INVALID_STATE_TRANSITION;
    }
}

HRESULT MediaStream::GetStreamState(MF_STREAM_STATE* value) {
    if (!value) return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    *value = state_;
    return S_OK;
}

HRESULT MediaStream::KsProperty(PKSPROPERTY, ULONG, LPVOID, ULONG, ULONG* bytesReturned) noexcept {
    return NotSupported(bytesReturned);
}
HRESULT MediaStream::KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG* bytesReturned) noexcept {
    return NotSupported(bytesReturned);
}
HRESULT MediaStream::KsEvent(PKSEVENT, ULONG, LPVOID, ULONG, ULONG* bytesReturned) noexcept {
    return NotSupported(bytesReturned);
}

HRESULT MediaStream::GetParameters(DWORD*, DWORD*) {
    return E_NOTIMPL;
}

HRESULT MediaStream::Invoke(IMFAsyncResult* result) {
    // A request's own item carries no state; one that serves a waiting request carries the
    // notification object.
    winrt::com_ptr<IUnknown> state;
    bool retry = result && SUCCEEDED(result->GetState(state.put())) && state;
    return ProduceOne(retry);
}

void MediaStream::WaitUntil(int64_t sampleTime) {
    int64_t now = MFGetSystemTime();
    if (sampleTime <= now) return;
    int64_t wait = sampleTime - now;  // 100-ns units
    HANDLE timer = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        timer = timer_;
    }
    if (timer) {
        LARGE_INTEGER due;
        due.QuadPart = -wait;
        if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) &&
            WaitForSingleObject(timer, DWORD(wait / 10000 + 100)) == WAIT_OBJECT_0)
            return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds((wait + 9999) / 10000));
}

HRESULT MediaStream::ProduceOne(bool retry) {
    winrt::com_ptr<IUnknown> token;
    winrt::com_ptr<IMFVideoSampleAllocator> allocator;
    winrt::com_ptr<IMFMediaEventQueue> queue;
    int64_t duration = 0, sampleTime = 0;
    uint64_t generation = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (retry) {
            if (unserved_ == 0) return S_OK;  // served already by another such item
            unserved_--;
        }
        if (pendingTokens_.empty()) return S_OK;
        token = std::move(pendingTokens_.front());
        pendingTokens_.pop_front();
        if (!eventQueue_ || state_ != MF_STREAM_STATE_RUNNING || !allocator_) return S_OK;
        allocator = allocator_;
        queue = eventQueue_;
        duration = frameDuration_;
        generation = generation_;
        int64_t now = MFGetSystemTime();
        // More than a frame behind: the schedule starts again from now.
        sampleTime = nextSampleTime_ < now - duration ? now : nextSampleTime_;
        nextSampleTime_ = sampleTime + duration;
    }
    WaitUntil(sampleTime);
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (!CurrentLocked(generation)) return S_OK;
    }
    winrt::com_ptr<IMFSample> sample;
    HRESULT hr = allocator->AllocateSample(sample.put());
    if (hr == MF_E_SAMPLEALLOCATOR_EMPTY) {
        // The client holds every sample. The request stays the oldest, with its place in the
        // schedule, and is served once a sample comes back.
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (!CurrentLocked(generation)) return S_OK;
        if (allocatorCallback_) {
            pendingTokens_.push_front(std::move(token));
            unserved_++;
            if (nextSampleTime_ == sampleTime + duration) nextSampleTime_ = sampleTime;
            notify_->Arm(static_cast<IMFAsyncCallback*>(this), workQueue_);
            // A sample that came back before the notification was armed told nobody.
            LONG free = 0;
            if (SUCCEEDED(allocatorCallback_->GetFreeSampleCount(&free)) && free > 0)
                PostRetryLocked();
            return S_OK;
        }
    }
    if (FAILED(hr)) return hr;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (!CurrentLocked(generation)) return S_OK;
        if (!sample) return E_POINTER;
        if (isShutdown_) return MF_E_SHUTDOWN;
        winrt::com_ptr<IMFMediaBuffer> buffer;
        if (FAILED(hr = sample->GetBufferByIndex(0, buffer.put()))) return hr;
        winrt::com_ptr<IMF2DBuffer2> buffer2d;
        if (FAILED(hr = buffer->QueryInterface(IID_IMF2DBuffer2, buffer2d.put_void()))) return hr;
        BYTE* firstRow = nullptr;
        BYTE* start = nullptr;
        LONG pitch = 0;
        DWORD length = 0;
        if (FAILED(hr = buffer2d->Lock2DSize(MF2DBuffer_LockFlags_Write, &firstRow, &pitch, &start,
                                             &length)))
            return hr;
        HRESULT sizeResult = S_OK;
        if (pitch < LONG(kFrameStride) || firstRow < start ||
            uint64_t(firstRow - start) + uint64_t(pitch) * kFrameRows > length)
            sizeResult = MF_E_BUFFERTOOSMALL;
        else
            CopyNewestFrame(section_, firstRow, size_t(pitch));
        HRESULT unlockResult = buffer2d->Unlock2D();
        if (FAILED(sizeResult)) return sizeResult;
        if (FAILED(unlockResult)) return unlockResult;
    }
    if (FAILED(hr = sample->SetSampleTime(sampleTime))) return hr;
    if (FAILED(hr = sample->SetSampleDuration(duration))) return hr;
    if (token && FAILED(hr = sample->SetUnknown(MFSampleExtension_Token, token.get()))) return hr;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!CurrentLocked(generation)) return S_OK;
    // Queued under the lock that a stop takes too: no stop can come between the check and the
    // event, so no sample follows MEStreamStopped.
    hr = queue->QueueEventParamUnk(MEMediaSample, GUID_NULL, S_OK, sample.get());
    // Samples may have come back together while one notification was armed: the next waiting
    // request is tried now (if the allocator is empty again, it waits once more).
    if (unserved_ > 0) PostRetryLocked();
    return hr;
}
