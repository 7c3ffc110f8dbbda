// The camera's live media source.
#include "media_source.h"

#include <ksmedia.h>
#if __has_include(<sdk_additions/ksmedia.h>)
#include <sdk_additions/ksmedia.h>
#endif

#include "media_stream.h"
#include "module.h"

namespace {

constexpr HRESULT kSetNotFound = HRESULT(0x80070492);  // HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND)
constexpr wchar_t kProfileFilter[] = L"((RES==;FRT<=240,1;SUT==))";

HRESULT NotSupported(ULONG* bytesReturned) {
    if (bytesReturned) *bytesReturned = 0;
    return kSetNotFound;
}

}  // namespace

MediaSource::MediaSource() = default;

MediaSource::~MediaSource() {
    if (stream_) stream_->Release();
}

void MediaSource::WhenShutDown(std::function<void()> hook) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    onShutdown_ = std::move(hook);
}

HRESULT MediaSource::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMFMediaSource || iid == IID_IMFMediaSourceEx ||
        iid == IID_IMFMediaEventGenerator) {
        *out = static_cast<IMFMediaSourceEx*>(this);
    } else if (iid == IID_IMFAttributes) {
        *out = static_cast<IMFAttributes*>(this);
    } else if (iid == IID_IMFGetService) {
        *out = static_cast<IMFGetService*>(this);
    } else if (iid == __uuidof(IKsControl)) {
        *out = static_cast<IKsControl*>(this);
    } else if (iid == __uuidof(IMFSampleAllocatorControl)) {
        *out = static_cast<IMFSampleAllocatorControl*>(this);
    } else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG MediaSource::AddRef() {
    return refs_.fetch_add(1) + 1;
}

ULONG MediaSource::Release() {
    ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
}

winrt::com_ptr<MediaStream> MediaSource::Stream() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    winrt::com_ptr<MediaStream> s;
    s.copy_from(stream_);
    return s;
}

HRESULT MediaSource::CreateStream() {
    auto* stream = new (std::nothrow) MediaStream(this);
    if (!stream) return E_OUTOFMEMORY;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (stream_) stream_->Release();
        stream_ = stream;
    }
    return stream->Initialize();
}

HRESULT MediaSource::CompleteActivation() {
    HRESULT hr = S_OK;
    winrt::com_ptr<IMFMediaEventQueue> queue;
    if (FAILED(hr = MFCreateEventQueue(queue.put()))) return hr;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        eventQueue_ = queue;
    }
    auto stream = Stream();
    winrt::com_ptr<IMFStreamDescriptor> descriptor = stream ? stream->Descriptor() : nullptr;
    if (!descriptor) return MF_E_SHUTDOWN;
    IMFStreamDescriptor* descriptors[] = {descriptor.get()};
    winrt::com_ptr<IMFPresentationDescriptor> presentation;
    if (FAILED(hr = MFCreatePresentationDescriptor(1, descriptors, presentation.put()))) return hr;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        presentationDescriptor_ = presentation;
    }
    winrt::com_ptr<IMFSensorProfileCollection> collection;
    winrt::com_ptr<IMFSensorProfile> profile;
    if (FAILED(hr = MFCreateSensorProfileCollection(collection.put()))) return hr;
    if (FAILED(hr = MFCreateSensorProfile(KSCAMERAPROFILE_Legacy, 0, nullptr, profile.put())))
        return hr;
    if (FAILED(hr = profile->AddProfileFilter(0, kProfileFilter))) return hr;
    if (FAILED(hr = collection->AddProfile(profile.get()))) return hr;
    return SetUnknown(MF_DEVICEMFT_SENSORPROFILE_COLLECTION, collection.get());
}

HRESULT MediaSource::GetEvent(DWORD flags, IMFMediaEvent** event) {
    if (!event) return E_POINTER;
    *event = nullptr;
    winrt::com_ptr<IMFMediaEventQueue> queue;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (isShutdown_) return MF_E_SHUTDOWN;
        queue = eventQueue_;
    }
    if (!queue) return MF_E_SHUTDOWN;
    return queue->GetEvent(flags, event);
}

HRESULT MediaSource::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (isShutdown_ || !eventQueue_) return MF_E_SHUTDOWN;
    return eventQueue_->BeginGetEvent(callback, state);
}

HRESULT MediaSource::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) {
    if (!event) return E_POINTER;
    *event = nullptr;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (isShutdown_ || !eventQueue_) return MF_E_SHUTDOWN;
    return eventQueue_->EndGetEvent(result, event);
}

HRESULT MediaSource::QueueEvent(MediaEventType type, REFGUID extended, HRESULT status,
                                const PROPVARIANT* value) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (isShutdown_ || !eventQueue_) return MF_E_SHUTDOWN;
    return eventQueue_->QueueEventParamVar(type, extended, status, value);
}

HRESULT MediaSource::GetCharacteristics(DWORD* characteristics) {
    if (!characteristics) return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (isShutdown_) return MF_E_SHUTDOWN;
    *characteristics = MFMEDIASOURCE_IS_LIVE;
    return S_OK;
}

HRESULT MediaSource::CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) {
    if (!descriptor) return E_POINTER;
    *descriptor = nullptr;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (isShutdown_ || !presentationDescriptor_) return MF_E_SHUTDOWN;
    return presentationDescriptor_->Clone(descriptor);
}

HRESULT MediaSource::Start(IMFPresentationDescriptor* descriptor, const GUID* timeFormat,
                           const PROPVARIANT* startPosition) {
    if (!descriptor || !startPosition) return E_POINTER;
    if (timeFormat && *timeFormat != GUID_NULL) return MF_E_UNSUPPORTED_TIME_FORMAT;
    BOOL selected = FALSE;
    winrt::com_ptr<IMFStreamDescriptor> streamDescriptor;
    HRESULT hr = descriptor->GetStreamDescriptorByIndex(0, &selected, streamDescriptor.put());
    if (FAILED(hr)) return hr;
    if (!selected) return E_INVALIDARG;
    winrt::com_ptr<IMFMediaTypeHandler> handler;
    if (FAILED(hr = streamDescriptor->GetMediaTypeHandler(handler.put()))) return hr;
    winrt::com_ptr<IMFMediaType> type;
    if (FAILED(hr = handler->GetCurrentMediaType(type.put()))) return hr;
    // The caller's type sizes the sample buffers and paces the stream: refuse anything but the
    // stream's own types before announcing anything.
    if (!IsOfferedMediaType(type.get())) return MF_E_INVALIDMEDIATYPE;

    winrt::com_ptr<IMFMediaEventQueue> queue;
    winrt::com_ptr<MediaStream> stream;
    BOOL wasSelected = FALSE;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (isShutdown_) return MF_E_SHUTDOWN;
        winrt::com_ptr<IMFStreamDescriptor> ours;
        if (FAILED(hr = presentationDescriptor_->GetStreamDescriptorByIndex(0, &wasSelected,
                                                                            ours.put())))
            return hr;
        presentationDescriptor_->SelectStream(0);
        queue = eventQueue_;
        stream.copy_from(stream_);
    }
    if (!queue || !stream) return MF_E_SHUTDOWN;
    hr = queue->QueueEventParamUnk(wasSelected ? MEUpdatedStream : MENewStream, GUID_NULL, S_OK,
                                   static_cast<IMFMediaStream*>(stream.get()));
    if (FAILED(hr)) return hr;
    if (FAILED(hr = stream->StartFromSource(type.get()))) return hr;
    PROPVARIANT now;
    PropVariantInit(&now);
    now.vt = VT_I8;
    now.hVal.QuadPart = MFGetSystemTime();
    return queue->QueueEventParamVar(MESourceStarted, GUID_NULL, S_OK, &now);
}

HRESULT MediaSource::Stop() {
    winrt::com_ptr<IMFMediaEventQueue> queue;
    winrt::com_ptr<MediaStream> stream;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (isShutdown_) return MF_E_SHUTDOWN;
        queue = eventQueue_;
        stream.copy_from(stream_);
        if (presentationDescriptor_) presentationDescriptor_->DeselectStream(0);
    }
    if (!stream) return MF_E_SHUTDOWN;
    HRESULT hr = stream->StopFromSource();
    if (FAILED(hr)) return hr;
    if (!queue) return MF_E_SHUTDOWN;
    return queue->QueueEventParamVar(MESourceStopped, GUID_NULL, S_OK, nullptr);
}

HRESULT MediaSource::Pause() {
    return MF_E_INVALID_STATE_TRANSITION;
}

HRESULT MediaSource::Shutdown() {
    winrt::com_ptr<IMFMediaEventQueue> queue;
    MediaStream* stream = nullptr;
    std::function<void()> hook;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (isShutdown_) return MF_E_SHUTDOWN;
        isShutdown_ = true;
        queue = std::move(eventQueue_);
        stream = std::exchange(stream_, nullptr);
        presentationDescriptor_ = nullptr;
        hook = std::move(onShutdown_);
    }
    ReleaseAttributeStore();
    if (stream) {
        stream->ShutdownFromSource();
        stream->Release();
    }
    if (queue) queue->Shutdown();
    if (hook) hook();
    return S_OK;
}

HRESULT MediaSource::GetSourceAttributes(IMFAttributes** attributes) {
    if (!attributes) return E_POINTER;
    *attributes = nullptr;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (isShutdown_) return MF_E_SHUTDOWN;
    *attributes = static_cast<IMFAttributes*>(this);
    AddRef();
    return S_OK;
}

HRESULT MediaSource::GetStreamAttributes(DWORD streamId, IMFAttributes** attributes) {
    if (!attributes) return E_POINTER;
    *attributes = nullptr;
    if (streamId != 0) return MF_E_INVALIDSTREAMNUMBER;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (isShutdown_ || !stream_) return MF_E_SHUTDOWN;
    *attributes = static_cast<IMFAttributes*>(stream_);
    stream_->AddRef();
    return S_OK;
}

HRESULT MediaSource::SetD3DManager(IUnknown*) {
    return E_NOTIMPL;
}

HRESULT MediaSource::GetService(REFGUID, REFIID, LPVOID* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (isShutdown_) return MF_E_SHUTDOWN;
    return MF_E_UNSUPPORTED_SERVICE;
}

HRESULT MediaSource::KsProperty(PKSPROPERTY, ULONG, LPVOID, ULONG, ULONG* bytesReturned) noexcept {
    return NotSupported(bytesReturned);
}
HRESULT MediaSource::KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG* bytesReturned) noexcept {
    return NotSupported(bytesReturned);
}
HRESULT MediaSource::KsEvent(PKSEVENT, ULONG, LPVOID, ULONG, ULONG* bytesReturned) noexcept {
    return NotSupported(bytesReturned);
}

HRESULT MediaSource::SetDefaultAllocator(DWORD streamId, IUnknown* allocator) {
    if (streamId != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!allocator) return E_POINTER;
    auto stream = Stream();
    if (!stream) return MF_E_SHUTDOWN;
    return stream->SetAllocatorFromSource(allocator);
}

HRESULT MediaSource::GetAllocatorUsage(DWORD streamId, DWORD* inputStream,
                                       MFSampleAllocatorUsage* usage) {
    if (!inputStream || !usage) return E_POINTER;
    if (streamId != 0) return MF_E_INVALIDSTREAMNUMBER;
    *inputStream = 0;
    *usage = MFSampleAllocatorUsage_UsesProvidedAllocator;
    return S_OK;
}
