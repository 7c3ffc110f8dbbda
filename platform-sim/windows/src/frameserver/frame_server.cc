// The simulated Windows Frame Server. It drives a camera source the way the platform does: the
// class found in the registry, the library loaded, the activator asked for the source, the
// provided allocator handed over, the stream started, and samples requested with a token each,
// every step taken only after the event that the one before it announces.
#include <mfapi.h>
#include <mferror.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform_sim/control.h"
#include "platform_sim/machine.h"
#include "../loader/loader.h"
#include "../mf/attributes.h"
#include "../mf/events.h"
#include "../mf/sample_allocator.h"

namespace sim::mf {
// Turns the source's sensor profile collection into the JSON that sensorProfiles returns.
Json describeSensorProfiles(IUnknown* collection);
}

namespace simctl {
namespace {

using sim::com::Ref;

// The picture area that is digested and copied: 1920 bytes of each of 1620 rows, whatever the
// buffer's pitch.
constexpr ptrdiff_t kPictureWidth = 1920, kPictureRows = 1620;
// 1920 × 1620 = 3,110,400 bytes, the size of one kept picture.
constexpr size_t kPictureBytes = size_t(kPictureWidth) * kPictureRows;

// Gives the names stored in the log that events() returns. Any type not listed here is logged as
// MEUnknown.
const char* eventName(MediaEventType type) {
    switch (type) {
        case MESourceStarted:
            return "MESourceStarted";
        case MEStreamStarted:
            return "MEStreamStarted";
        case MENewStream:
            return "MENewStream";
        case MEUpdatedStream:
            return "MEUpdatedStream";
        case MESourceStopped:
            return "MESourceStopped";
        case MEStreamStopped:
            return "MEStreamStopped";
        case MEMediaSample:
            return "MEMediaSample";
        default:
            return "MEUnknown";
    }
}

// Receives a generator's events through BeginGetEvent, as the platform's pipeline does.
class EventWaiter : public sim::com::Object<IMFAsyncCallback> {
  public:
    explicit EventWaiter(IMFMediaEventGenerator* generator) : generator_(generator) {}

    // The next event, or null with the failure (the wait's timeout, or the generator's); with
    // `calledBackNs`, when the callback got it (machine clock).
    Ref<IMFMediaEvent> next(int64_t timeoutMs, HRESULT& hr, int64_t* calledBackNs = nullptr) {
        // At most one BeginGetEvent is outstanding (asked_), and a new one is issued only when the
        // queue is empty. So the queue holds at most the one event that request brings.
        std::unique_lock<std::mutex> lock(mutex_);
        if (events_.empty() && !asked_) {
            asked_ = true;
            // The generator is copied and the lock dropped around BeginGetEvent, because Invoke
            // takes mutex_ and may run before BeginGetEvent returns.
            Ref<IMFMediaEventGenerator> generator = generator_;
            lock.unlock();
            hr = generator ? generator->BeginGetEvent(this, nullptr) : MF_E_SHUTDOWN;
            lock.lock();
            if (FAILED(hr)) {
                // A failed request is not outstanding, so the next call tries again.
                asked_ = false;
                return {};
            }
        }
        // On a timeout, asked_ stays set. A later call then waits for that same request instead of
        // issuing another.
        if (!arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return !events_.empty() || FAILED(failure_); })) {
            hr = HRESULT_FROM_WIN32(WAIT_TIMEOUT);
            return {};
        }
        // Failures stick: once a callback has failed, each later call that finds nothing queued
        // returns that HRESULT.
        if (events_.empty()) {
            hr = failure_;
            return {};
        }
        Ref<IMFMediaEvent> e = std::move(events_.front().event);
        if (calledBackNs) *calledBackNs = events_.front().calledBackNs;
        events_.pop_front();
        hr = S_OK;
        return e;
    }
    // Waits for the first event of `type`, skipping others (noted by `seen`).
    Ref<IMFMediaEvent> waitFor(MediaEventType type, int64_t timeoutMs, HRESULT& hr,
                               const std::function<void(MediaEventType)>& seen,
                               int64_t* calledBackNs = nullptr) {
        for (;;) {
            // Each event gets the full timeout, so a wait that skips events can take longer than
            // timeoutMs in total.
            Ref<IMFMediaEvent> e = next(timeoutMs, hr, calledBackNs);
            if (!e) return {};
            MediaEventType got = MEUnknown;
            e->GetType(&got);
            // Every event, skipped or wanted, is passed to seen before its type is tested.
            seen(got);
            if (got == type) return e;
        }
    }

    // Waits until no BeginGetEvent is outstanding (a shut-down generator answers every one),
    // then lets go of the generator.
    void finish(int64_t timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Invoke clears asked_ and notifies, which ends this wait. Once the timeout passes, the
        // generator is released whether or not a request is still outstanding.
        arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !asked_; });
        generator_.reset();
    }

    // E_NOTIMPL leaves the work queue and flags to the platform's defaults.
    HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override {
        Ref<IMFMediaEvent> event;
        Ref<IMFMediaEventGenerator> generator;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            generator = generator_;
        }
        // EndGetEvent runs outside the lock. If finish has already released the generator, the
        // result is MF_E_SHUTDOWN, which is recorded as the failure.
        HRESULT hr = generator ? generator->EndGetEvent(result, event.put()) : MF_E_SHUTDOWN;
        // The machine-clock time of the callback, later reported as a sample's calledBackNs.
        int64_t calledBackNs = sim::clockNowNs();
        {
            std::lock_guard<std::mutex> guard(mutex_);
            asked_ = false;
            if (SUCCEEDED(hr))
                events_.push_back({std::move(event), calledBackNs});
            else
                failure_ = hr;
        }
        arrived_.notify_all();
        // Always S_OK, because failures reach the waiters through failure_, not the caller of
        // Invoke.
        return S_OK;
    }

  private:
    // Held: a callback still pending when the generator shuts down runs after the frame
    // server let go of it.
    Ref<IMFMediaEventGenerator> generator_;
    // Guards generator_, events_, failure_ and asked_.
    std::mutex mutex_;
    std::condition_variable arrived_;
    struct Arrived {
        Ref<IMFMediaEvent> event;
        int64_t calledBackNs = 0;
    };
    std::deque<Arrived> events_;
    HRESULT failure_ = S_OK;
    // Set from BeginGetEvent until its Invoke has run.
    bool asked_ = false;
};

}  // namespace

struct FrameServer::State {
    // The first failure during construction. start returns it without doing anything while it is
    // set.
    HRESULT status = S_OK;
    // True only when CoInitializeEx succeeded, so close calls CoUninitialize only to balance that
    // call.
    bool comInitialised = false;
    bool mfStarted = false;
    HMODULE library = nullptr;
    Ref<IClassFactory> factory;
    Ref<IMFActivate> activator;
    Ref<IMFMediaSource> source;
    Ref<IMFMediaStream> stream;
    Ref<IMFPresentationDescriptor> presentation;
    Ref<IMFVideoSampleAllocatorEx> allocator;
    Ref<EventWaiter> sourceEvents;
    Ref<EventWaiter> streamEvents;
    // Guards seen, which note appends to and events copies.
    mutable std::mutex eventsMutex;
    std::vector<std::string> seen;
    bool closed = false;
    // When false, receive still computes each digest but copies no picture.
    bool keepPictures = true;

    void note(MediaEventType type) {
        std::lock_guard<std::mutex> guard(eventsMutex);
        seen.emplace_back(eventName(type));
    }
    // Keeps the first failure: a later call returns its own hr but leaves status unchanged.
    HRESULT fail(HRESULT hr) {
        if (SUCCEEDED(status)) status = hr;
        return hr;
    }
};

void FrameServer::keepPictures(bool keep) {
    state_->keepPictures = keep;
}

FrameServer::FrameServer(const std::wstring& clsidText) : state_(std::make_unique<State>()) {
    State& s = *state_;
    // The frame server's own platform calls consume no fault injected for the system's calls;
    // the source's calls (from ActivateObject on) do.
    std::optional<sim::InternalCall> internal(std::in_place);
    // Balanced in close(): S_FALSE (already in this apartment) is a success and counts too.
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // RPC_E_CHANGED_MODE means COM already runs in another mode on this thread. It is tolerated
    // and not balanced later.
    if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) {
        s.fail(hr);
        return;
    }
    s.comInitialised = SUCCEEDED(hr);
    if (FAILED(hr = MFStartup(MF_VERSION, MFSTARTUP_FULL))) {
        s.fail(hr);
        return;
    }
    s.mfStarted = true;
    CLSID clsid{};
    if (FAILED(hr = CLSIDFromString(clsidText.c_str(), &clsid))) {
        s.fail(hr);
        return;
    }
    // The library path is the default value of the class's InprocServer32 key under
    // HKEY_LOCAL_MACHINE.
    std::wstring key = L"SOFTWARE\\Classes\\CLSID\\" + clsidText + L"\\InprocServer32";
    HKEY k = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k);
    // Any failure to open the key is reported as the class not being registered.
    if (status != ERROR_SUCCESS) {
        s.fail(REGDB_E_CLASSNOTREG);
        return;
    }
    wchar_t path[1024] = {};
    // The size leaves out the last wchar_t of the zero-filled buffer, so the path stays terminated
    // even if the stored value is not. 1024 characters are 2048 bytes, of which at most 2046 are
    // filled.
    DWORD size = sizeof path - sizeof(wchar_t), type = 0;
    status = RegQueryValueExW(k, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(path), &size);
    RegCloseKey(k);
    // Only a plain REG_SZ value is accepted.
    if (status != ERROR_SUCCESS || type != REG_SZ) {
        s.fail(REGDB_E_CLASSNOTREG);
        return;
    }
    DWORD error = ERROR_SUCCESS;
    s.library = sim::loader::load(path, error);
    if (!s.library) {
        s.fail(HRESULT_FROM_WIN32(error));
        return;
    }
    // From here on, calls are no longer marked internal, so they consume injected faults.
    internal.reset();
    using GetClassObject = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
    auto getClassObject =
        reinterpret_cast<GetClassObject>(sim::loader::symbol(s.library, "DllGetClassObject"));
    if (!getClassObject) {
        s.fail(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
        return;
    }
    // First the class object, then a factory instance as IMFActivate, then the media source. The
    // chain stops at the first failure, and hr keeps that failure.
    if (FAILED(hr = getClassObject(clsid, IID_IClassFactory,
                                   reinterpret_cast<void**>(s.factory.put()))) ||
        FAILED(hr = s.factory->CreateInstance(nullptr, IID_IMFActivate,
                                              reinterpret_cast<void**>(s.activator.put()))) ||
        FAILED(hr = s.activator->ActivateObject(IID_IMFMediaSource,
                                                reinterpret_cast<void**>(s.source.put())))) {
        s.fail(hr);
        return;
    }
    Ref<IMFSampleAllocatorControl> control;
    DWORD input = 0xFFFFFFFF;
    MFSampleAllocatorUsage usage = MFSampleAllocatorUsage_DoesNotAllocate;
    // The source must expose IMFSampleAllocatorControl. Its answer for output stream 0 decides
    // whether an allocator is provided.
    if (FAILED(hr = s.source->QueryInterface(IID_IMFSampleAllocatorControl,
                                             reinterpret_cast<void**>(control.put()))) ||
        FAILED(hr = control->GetAllocatorUsage(0, &input, &usage))) {
        s.fail(hr);
        return;
    }
    // Only a source that uses a provided allocator gets one; otherwise allocator stays null.
    if (usage == MFSampleAllocatorUsage_UsesProvidedAllocator) {
        {
            // Creating the allocator is the frame server's own call and consumes no injected
            // fault.
            sim::InternalCall own;
            hr = MFCreateVideoSampleAllocatorEx(IID_IMFVideoSampleAllocatorEx,
                                                reinterpret_cast<void**>(s.allocator.put()));
        }
        if (FAILED(hr) || FAILED(hr = control->SetDefaultAllocator(0, s.allocator.get()))) {
            s.fail(hr);
            return;
        }
    }
    if (FAILED(hr = s.source->CreatePresentationDescriptor(s.presentation.put()))) {
        s.fail(hr);
        return;
    }
    // The source's waiter is created only after every earlier step succeeded, so any earlier
    // failure leaves sourceEvents null.
    s.sourceEvents = Ref<EventWaiter>::adopt(sim::com::make<EventWaiter>(s.source.get()));
}

FrameServer::~FrameServer() {
    // close acts only once, so an explicit close before destruction is not repeated here.
    close();
}

int32_t FrameServer::status() const {
    return state_->status;
}

std::vector<CameraMediaType> FrameServer::mediaTypes() {
    std::vector<CameraMediaType> out;
    State& s = *state_;
    // Empty when construction never obtained a presentation descriptor.
    if (!s.presentation) return out;
    BOOL selected = FALSE;
    Ref<IMFStreamDescriptor> sd;
    Ref<IMFMediaTypeHandler> handler;
    DWORD count = 0;
    if (FAILED(s.presentation->GetStreamDescriptorByIndex(0, &selected, sd.put())) ||
        FAILED(sd->GetMediaTypeHandler(handler.put())) ||
        FAILED(handler->GetMediaTypeCount(&count)))
        return out;
    for (DWORD i = 0; i < count; i++) {
        Ref<IMFMediaType> t;
        // A type that cannot be read ends the list with the types read so far.
        if (FAILED(handler->GetMediaTypeByIndex(i, t.put()))) break;
        CameraMediaType m;
        // Failures of these two reads are ignored, which leaves the fields as CameraMediaType
        // initialises them.
        MFGetAttributeSize(t.get(), MF_MT_FRAME_SIZE, &m.width, &m.height);
        MFGetAttributeRatio(t.get(), MF_MT_FRAME_RATE, &m.fpsNumerator, &m.fpsDenominator);
        out.push_back(m);
    }
    return out;
}

Json FrameServer::sensorProfiles() {
    State& s = *state_;
    Ref<IMFMediaSourceEx> ex;
    Ref<IMFAttributes> attributes;
    Ref<IUnknown> collection;
    // Any missing piece yields an empty array rather than an error.
    if (!s.source ||
        FAILED(
            s.source->QueryInterface(IID_IMFMediaSourceEx, reinterpret_cast<void**>(ex.put()))) ||
        FAILED(ex->GetSourceAttributes(attributes.put())) ||
        FAILED(attributes->GetUnknown(MF_DEVICEMFT_SENSORPROFILE_COLLECTION, IID_IUnknown,
                                      reinterpret_cast<void**>(collection.put()))))
        return Json::array();
    return sim::mf::describeSensorProfiles(collection.get());
}

int32_t FrameServer::start(size_t index) {
    State& s = *state_;
    if (FAILED(s.status)) return s.status;
    BOOL selected = FALSE;
    Ref<IMFStreamDescriptor> sd;
    Ref<IMFMediaTypeHandler> handler;
    Ref<IMFMediaType> type;
    HRESULT hr;
    // index picks a media type of stream 0, and stream 0 is then selected in the presentation.
    if (FAILED(hr = s.presentation->GetStreamDescriptorByIndex(0, &selected, sd.put())) ||
        FAILED(hr = sd->GetMediaTypeHandler(handler.put())) ||
        FAILED(hr = handler->GetMediaTypeByIndex(DWORD(index), type.put())) ||
        FAILED(hr = handler->SetCurrentMediaType(type.get())) ||
        FAILED(hr = s.presentation->SelectStream(0)))
        return hr;
    PROPVARIANT position;
    PropVariantInit(&position);
    // An empty PROPVARIANT with GUID_NULL asks the source to start from its current position.
    if (FAILED(hr = s.source->Start(s.presentation.get(), &GUID_NULL, &position))) return hr;
    auto note = [&s](MediaEventType t) { s.note(t); };
    Ref<IMFMediaEvent> e;
    // Source events before MENewStream (or MEUpdatedStream on a restart) are logged and skipped,
    // each waited for up to 5 seconds.
    for (;;) {
        e = s.sourceEvents->next(5000, hr);
        if (!e) return hr;
        MediaEventType t = MEUnknown;
        e->GetType(&t);
        note(t);
        if (t == MENewStream || t == MEUpdatedStream) break;
    }
    PROPVARIANT value;
    PropVariantInit(&value);
    e->GetValue(&value);
    Ref<IMFMediaStream> stream;
    // The event's value carries the stream. A value of any other form gives E_UNEXPECTED.
    if (value.vt == VT_UNKNOWN && value.punkVal)
        hr = value.punkVal->QueryInterface(IID_IMFMediaStream,
                                           reinterpret_cast<void**>(stream.put()));
    else
        hr = E_UNEXPECTED;
    sim::com::clearPropVariant(&value);
    if (FAILED(hr)) return hr;
    // A new stream object gets its own waiter. The same stream on a restart keeps its waiter,
    // along with any request that waiter has outstanding.
    if (stream.get() != s.stream.get()) {
        s.stream = stream;
        s.streamEvents = Ref<EventWaiter>::adopt(sim::com::make<EventWaiter>(s.stream.get()));
    }
    // MEStreamStarted on the stream is awaited before MESourceStarted on the source. Each waiter
    // only asks its own generator, so an event of the other one waits there until asked for.
    if (!s.streamEvents->waitFor(MEStreamStarted, 5000, hr, note)) return hr;
    if (!s.sourceEvents->waitFor(MESourceStarted, 5000, hr, note)) return hr;
    return S_OK;
}

int32_t FrameServer::receive(size_t count, std::vector<CameraSample>& out, size_t inFlight,
                             const std::function<void(size_t)>& afterSample, int64_t timeoutMs) {
    State& s = *state_;
    if (!s.stream) return MF_E_INVALIDREQUEST;
    // Tokens of unanswered requests, oldest first; each sample is checked against the front one.
    std::deque<Ref<IMFAttributes>> tokens;
    size_t requested = 0;
    auto request = [&]() -> HRESULT {
        Ref<IMFAttributes> token;
        {
            sim::InternalCall own;
            // The token is the frame server's own attribute store, so creating it consumes no
            // injected fault.
            MFCreateAttributes(token.put(), 1);
        }
        HRESULT hr = s.stream->RequestSample(token.get());
        if (SUCCEEDED(hr)) {
            tokens.push_back(token);
            requested++;
        }
        return hr;
    };
    HRESULT hr = S_OK;
    // Issues up to inFlight requests before the first wait. Example: with count 10 and inFlight 3,
    // three are issued now. Each of the next seven samples then issues one more, and the last
    // three samples issue none.
    while (requested < count && requested < inFlight)
        if (FAILED(hr = request())) return hr;
    auto note = [&s](MediaEventType t) { s.note(t); };
    for (size_t got = 0; got < count; got++) {
        int64_t calledBackNs = 0;
        Ref<IMFMediaEvent> e =
            s.streamEvents->waitFor(MEMediaSample, timeoutMs, hr, note, &calledBackNs);
        if (!e) return hr;
        {
            sim::InternalCall own;  // reading what the source delivered
            PROPVARIANT value;
            PropVariantInit(&value);
            e->GetValue(&value);
            Ref<IMFSample> sample;
            if (value.vt == VT_UNKNOWN && value.punkVal)
                value.punkVal->QueryInterface(IID_IMFSample,
                                              reinterpret_cast<void**>(sample.put()));
            sim::com::clearPropVariant(&value);
            if (!sample) return E_UNEXPECTED;
            CameraSample cs;
            cs.receivedNs = sim::clockNowNs();
            // Three timestamps: when the event was queued, when the callback got it, and when it
            // was read here.
            cs.queuedNs = sim::mf::eventQueuedNs(e.get());
            cs.calledBackNs = calledBackNs;
            sample->GetSampleTime(&cs.time);
            sample->GetSampleDuration(&cs.duration);
            Ref<IUnknown> token;
            // Token identity is compared through IUnknown, as COM identity requires. A sample
            // without a token leaves tokenMatched as CameraSample initialises it.
            if (SUCCEEDED(sample->GetUnknown(MFSampleExtension_Token, IID_IUnknown,
                                             reinterpret_cast<void**>(token.put())))) {
                Ref<IUnknown> expected;
                if (!tokens.empty())
                    tokens.front()->QueryInterface(IID_IUnknown,
                                                   reinterpret_cast<void**>(expected.put()));
                cs.tokenMatched = token.get() == expected.get();
            }
            // The oldest token is dropped for every sample, whether it matched or not.
            if (!tokens.empty()) tokens.pop_front();
            Ref<IMFMediaBuffer> buffer;
            Ref<IMF2DBuffer> buffer2d;
            BYTE* row = nullptr;
            LONG pitch = 0;
            // A sample whose first buffer is not a lockable 2D buffer is still recorded, without a
            // digest or a picture.
            if (SUCCEEDED(sample->GetBufferByIndex(0, buffer.put())) &&
                SUCCEEDED(buffer->QueryInterface(IID_IMF2DBuffer,
                                                 reinterpret_cast<void**>(buffer2d.put()))) &&
                SUCCEEDED(buffer2d->Lock2D(&row, &pitch))) {
                // A client reads the picture once where it lies; a copy is made only when the
                // caller keeps it, straight from the rows (no cleared buffer first).
                cs.digest = cameraPictureDigest(row, pitch);
                if (state_->keepPictures) {
                    cs.picture.reserve(kPictureBytes);
                    for (ptrdiff_t r = 0; r < kPictureRows; r++) {
                        // Rows lie pitch bytes apart, and pitch may be negative for a bottom-up
                        // buffer, hence the ptrdiff_t arithmetic. Only the first 1920 bytes of
                        // each row are copied.
                        const uint8_t* from = row + ptrdiff_t(pitch) * r;
                        cs.picture.insert(cs.picture.end(), from, from + kPictureWidth);
                    }
                }
                buffer2d->Unlock2D();
            }
            out.push_back(std::move(cs));
        }
        // Called with the zero-based index of the sample just appended, before the next request is
        // issued.
        if (afterSample) afterSample(got);
        // Replaces each answered request until count requests have been issued.
        if (requested < count && FAILED(hr = request())) return hr;
    }
    // When the function returns early on a failure, out keeps the samples already received.
    return S_OK;
}

int32_t FrameServer::stop() {
    State& s = *state_;
    // Once close has run, or when construction failed before a source existed, there is nothing to
    // stop.
    if (!s.source) return MF_E_SHUTDOWN;
    HRESULT hr = s.source->Stop();
    if (FAILED(hr)) return hr;
    auto note = [&s](MediaEventType t) { s.note(t); };
    // The stream is awaited only if start obtained one; the source's MESourceStopped follows.
    if (s.streamEvents && !s.streamEvents->waitFor(MEStreamStopped, 5000, hr, note)) return hr;
    if (!s.sourceEvents->waitFor(MESourceStopped, 5000, hr, note)) return hr;
    return S_OK;
}

int32_t FrameServer::close() {
    State& s = *state_;
    // Second and later calls do nothing and report S_OK.
    if (s.closed) return S_OK;
    s.closed = true;
    // Shutdown comes before the waiters' finish, so they wait on generators that are already
    // shutting down.
    if (s.source) s.source->Shutdown();
    if (s.activator) s.activator->ShutdownObject();
    if (s.streamEvents) s.streamEvents->finish(5000);
    if (s.sourceEvents) s.sourceEvents->finish(5000);
    // Every reference to the source's objects is released before DllCanUnloadNow is asked.
    s.streamEvents.reset();
    s.sourceEvents.reset();
    s.stream.reset();
    s.presentation.reset();
    s.allocator.reset();
    s.source.reset();
    s.activator.reset();
    s.factory.reset();
    HRESULT canUnload = S_OK;
    if (s.library) {
        using CanUnloadNow = HRESULT (*)();
        auto fn = reinterpret_cast<CanUnloadNow>(sim::loader::symbol(s.library, "DllCanUnloadNow"));
        // Like the service, which frees unused libraries now and again: a library whose last
        // object is still being let go by one of its threads is unloaded once it may be.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            // Polled every millisecond for up to 5 seconds. A library without DllCanUnloadNow
            // counts as S_FALSE and is never unloaded.
            canUnload = fn ? fn() : S_FALSE;
            if (canUnload == S_OK || !fn || std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (canUnload == S_OK) sim::loader::unload(s.library);
        // The handle is dropped either way; a library that answered S_FALSE stays loaded.
        s.library = nullptr;
    }
    // MFShutdown and CoUninitialize balance only what the constructor started, and consume no
    // injected fault.
    sim::InternalCall own;
    if (s.mfStarted) MFShutdown();
    if (s.comInitialised) CoUninitialize();
    // S_OK when the library was unloaded or there was none; otherwise DllCanUnloadNow's last
    // answer.
    return canUnload;
}

std::vector<std::string> FrameServer::events() const {
    std::lock_guard<std::mutex> guard(state_->eventsMutex);
    // Returns a copy taken under the lock, so later events do not change it.
    return state_->seen;
}

// Reads kPictureRows rows of 1920 bytes from firstRow at pitch spacing, which may be negative.
// Each row is 60 chunks of 32 bytes.
uint64_t cameraPictureDigest(const uint8_t* firstRow, ptrdiff_t pitch) {
    // Four independent lanes of 64-bit words, so the reading runs at memory speed.
    uint64_t lane[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                        0x27D4EB2F165667C5ull};
    for (ptrdiff_t r = 0; r < kPictureRows; r++) {
        const uint8_t* from = firstRow + pitch * r;
        for (ptrdiff_t c = 0; c < kPictureWidth; c += 32)
            for (int l = 0; l < 4; l++) {
                uint64_t w;
                // memcpy reads the word without needing alignment. Lane l takes bytes 8l to 8l+7
                // of each chunk.
                std::memcpy(&w, from + c + 8 * l, 8);
                // Adding the row index means the same content in a different row changes the
                // result.
                lane[l] = (lane[l] ^ w) * 0x100000001B3ull + uint64_t(r);
            }
    }
    // The lanes are rotated by 0 to 3 bits before being folded together, so swapping two lanes'
    // contents changes the digest.
    return lane[0] ^ (lane[1] << 1 | lane[1] >> 63) ^ (lane[2] << 2 | lane[2] >> 62) ^
           (lane[3] << 3 | lane[3] >> 61);
}

void setSampleBufferLayout(int32_t pitch, int64_t lengthAdjust, bool bottomUp) {
    sim::mf::setAllocatorLayout({pitch, lengthAdjust, bottomUp});
}

}  // namespace simctl
