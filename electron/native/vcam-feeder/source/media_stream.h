// MediaStream: the camera's one NV12 1920 x 1080 video stream. It answers sample requests on a
// serial work queue, paced to the current frame rate, with frames from the frame section.
#pragma once

#include <windows.h>

#include <mfapi.h>
#if __has_include(<sdk_additions/mfapi.h>)
#include <sdk_additions/mfapi.h>
#endif
#include <mfidl.h>
#if __has_include(<sdk_additions/mfidl.h>)
#include <sdk_additions/mfidl.h>
#endif
#include <ks.h>
#include <ksproxy.h>
#if __has_include(<sdk_additions/ksproxy.h>)
#include <sdk_additions/ksproxy.h>
#endif
#include <winrt/base.h>

#include <atomic>
#include <deque>
#include <mutex>

#include "attribute_store.h"
#include "frame_section.h"
#include "module.h"

class MediaSource;
class SampleReturnNotify;

// 10000000 x denominator / numerator of the type's MF_MT_FRAME_RATE, at least 1; 333333 when
// the type is absent or its rate is missing or has a zero part.
int64_t FrameDurationFromMediaType(IMFMediaType* type);
// Whether a type is one of the stream's four: NV12, 1920 x 1080, at 30, 60, 120 or 240/1.
bool IsOfferedMediaType(IMFMediaType* type);

class MediaStream final : private ModuleObjectReference,
                          public AttributeStore<IMFAttributes>,
                          public IMFMediaStream2,
                          public IKsControl,
                          public IMFAsyncCallback {
  public:
    explicit MediaStream(MediaSource* source);

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IMFMediaEventGenerator
    HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) override;
    HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override;
    HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override;
    HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType type, REFGUID extended, HRESULT status,
                                         const PROPVARIANT* value) override;
    // IMFMediaStream
    HRESULT STDMETHODCALLTYPE GetMediaSource(IMFMediaSource** source) override;
    HRESULT STDMETHODCALLTYPE GetStreamDescriptor(IMFStreamDescriptor** descriptor) override;
    HRESULT STDMETHODCALLTYPE RequestSample(IUnknown* token) override;
    // IMFMediaStream2
    HRESULT STDMETHODCALLTYPE SetStreamState(MF_STREAM_STATE value) override;
    HRESULT STDMETHODCALLTYPE GetStreamState(MF_STREAM_STATE* value) override;
    // IKsControl (declared with STDMETHOD, which promises that its methods never throw)
    HRESULT STDMETHODCALLTYPE KsProperty(PKSPROPERTY, ULONG, LPVOID, ULONG,
                                         ULONG*) noexcept override;
    HRESULT STDMETHODCALLTYPE KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG*) noexcept override;
    HRESULT STDMETHODCALLTYPE KsEvent(PKSEVENT, ULONG, LPVOID, ULONG, ULONG*) noexcept override;
    // IMFAsyncCallback
    HRESULT STDMETHODCALLTYPE GetParameters(DWORD* flags, DWORD* queue) override;
    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override;

    // What the source asks of its stream.
    HRESULT Initialize();
    HRESULT StartFromSource(IMFMediaType* type);
    HRESULT StopFromSource();
    void ShutdownFromSource();
    HRESULT SetAllocatorFromSource(IUnknown* allocator);
    winrt::com_ptr<IMFStreamDescriptor> Descriptor();

  private:
    ~MediaStream();
    void DropPendingLocked();
    HRESULT StartLocked(IMFMediaType* type);
    // One sample for the oldest request; `retry` for an item that serves a request that waited
    // for the allocator.
    HRESULT ProduceOne(bool retry);
    void WaitUntil(int64_t sampleTime);
    bool CurrentLocked(uint64_t generation) const;
    void PostRetryLocked();
    void ForgetAllocatorLocked();

    std::atomic<ULONG> refs_{1};
    mutable std::recursive_mutex lock_;
    MediaSource* source_ = nullptr;  // counted; cleared at shutdown
    MF_STREAM_STATE state_ = MF_STREAM_STATE_STOPPED;
    winrt::com_ptr<IMFMediaEventQueue> eventQueue_;
    winrt::com_ptr<IMFStreamDescriptor> streamDescriptor_;
    winrt::com_ptr<IMFVideoSampleAllocator> allocator_;
    // The allocator's notification of returned samples, when it has one: a request that found
    // every sample out waits for it instead of being lost.
    winrt::com_ptr<IMFVideoSampleAllocatorCallback> allocatorCallback_;
    winrt::com_ptr<SampleReturnNotify> notify_;
    std::deque<winrt::com_ptr<IUnknown>> pendingTokens_;
    // Requests in pendingTokens_ that no posted work item will serve: they wait for a sample.
    uint32_t unserved_ = 0;
    bool isShutdown_ = false;
    HANDLE timer_ = nullptr;
    bool timerPeriodRaised_ = false;
    DWORD workQueue_ = 0;
    FrameSectionMapping section_;
    int64_t nextSampleTime_ = 0;
    int64_t frameDuration_ = 333333;
    uint64_t generation_ = 0;
};
