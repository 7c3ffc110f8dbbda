// A hardware encoder MFT: NV12 in, H.264 or H.265 access units out, synchronous or asynchronous
// as the machine describes it.
//
// A transform is not made to be called from two threads at once: an IMFTransform, ICodecAPI or
// IMFShutdown call that begins while another is still running is journaled as an error
// ("concurrent-call"); the simulation then lets the calls take turns on its own lock, so that
// its state stays sound, but the caller's fault shows. IMFMediaEventGenerator is the exception:
// its queue is made for a waiting thread, so a thread blocked in GetEvent never holds up another
// thread's call, and Shutdown (or the last Release) wakes it with MF_E_SHUTDOWN.
//
// A synchronous transform, and any transform given pictures in memory, encodes each picture
// inside ProcessInput. An asynchronous transform given a Direct3D texture reads it later, on a
// thread of its own, through the device's immediate context (as a GPU encoder does), and asks for
// the next input while it reads (two pictures in flight at most): a texture overwritten before it
// is read shows in the stream, and a client that shares the device without multithread
// protection is seen. The access units wait
// in a queue until the description's latency has passed (the unit of input n is ready once input
// n + latency - 1 was taken) and ProcessOutput hands them out one per call, in order.
#include "encoder_transform.h"

#include <codecapi.h>
#include <icodecapi.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "../d3d11/device.h"
#include "../gpu/surfaces.h"

#include "events.h"
#include "media_objects.h"
#include "video_encoder.h"

namespace {
const sim::FaultPointOf<HRESULT> kIMFMediaEventGeneratorGetEvent{"IMFMediaEventGenerator::GetEvent",
                                                                 sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFMediaEventGeneratorBeginGetEvent{
    "IMFMediaEventGenerator::BeginGetEvent", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFMediaEventGeneratorEndGetEvent{
    "IMFMediaEventGenerator::EndGetEvent", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFMediaEventGeneratorQueueEvent{
    "IMFMediaEventGenerator::QueueEvent", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFShutdownShutdown{"IMFShutdown::Shutdown",
                                                      sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFShutdownGetShutdownStatus{"IMFShutdown::GetShutdownStatus",
                                                               sim::FailsWith::HResult};
}  // namespace

namespace sim::mf {
namespace {

// The stream that an METransformNeedInput or METransformDrainComplete event is about.
constexpr GUID kEventInputStreamId = {
    0xf29c2cca, 0x7ae6, 0x42d2, {0xb2, 0x84, 0xbf, 0x83, 0x7c, 0xc8, 0x74, 0xe2}};

constexpr LONGLONG kSecond = 10000000;  // in 100-ns units

// Settings made through ICodecAPI.
struct CodecSettings {
    UINT32 rateControl = eAVEncCommonRateControlMode_CBR;
    std::optional<UINT32> meanBitrate;
    std::optional<bool> lowLatency;
    UINT32 gop = 0;  // 0: the encoder chooses (two seconds)
    UINT32 qualityVsSpeed = 50;
};

struct PendingUnit {
    AccessUnit unit;
    LONGLONG time = 0;
    LONGLONG duration = 0;
    uint64_t input = 0;  // index of the input it came from
};

// Media types pack two 32-bit numbers into one 64-bit attribute, the high half first: a frame
// size as width and height, a frame rate or pixel aspect ratio as numerator and denominator.
struct Dimensions {
    UINT32 width = 0, height = 0;
};
struct Ratio {
    UINT32 numerator = 0, denominator = 0;
};
std::optional<Dimensions> dimensions(const Store& s, REFGUID key) {
    auto v = s.uint64(key);
    if (!v) return std::nullopt;
    return Dimensions{UINT32(*v >> 32), UINT32(*v)};
}
std::optional<Ratio> ratio(const Store& s, REFGUID key) {
    auto v = s.uint64(key);
    if (!v) return std::nullopt;
    return Ratio{UINT32(*v >> 32), UINT32(*v)};
}

const char* messageName(MFT_MESSAGE_TYPE m) {
    switch (m) {
        case MFT_MESSAGE_COMMAND_FLUSH:
            return "flush";
        case MFT_MESSAGE_COMMAND_DRAIN:
            return "drain";
        case MFT_MESSAGE_SET_D3D_MANAGER:
            return "set-d3d-manager";
        case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING:
            return "begin-streaming";
        case MFT_MESSAGE_NOTIFY_END_STREAMING:
            return "end-streaming";
        case MFT_MESSAGE_NOTIFY_END_OF_STREAM:
            return "end-of-stream";
        case MFT_MESSAGE_NOTIFY_START_OF_STREAM:
            return "start-of-stream";
    }
    return nullptr;
}

bool isSetting(REFGUID api) {
    return api == CODECAPI_AVEncCommonRateControlMode || api == CODECAPI_AVEncCommonMeanBitRate ||
           api == CODECAPI_AVLowLatencyMode || api == CODECAPI_AVEncMPVDefaultBPictureCount ||
           api == CODECAPI_AVEncMPVGOPSize || api == CODECAPI_AVEncCommonQualityVsSpeed ||
           api == CODECAPI_AVEncVideoForceKeyFrame;
}

// One point per method of the transform's interfaces; TRANSFORM_CALL and CODECAPI_CALL find
// theirs by name once.
const sim::FaultPointOf<HRESULT> kTransformPoints[] = {
    {"IMFTransform::GetStreamLimits", sim::FailsWith::HResult},
    {"IMFTransform::GetStreamCount", sim::FailsWith::HResult},
    {"IMFTransform::GetStreamIDs", sim::FailsWith::HResult},
    {"IMFTransform::GetInputStreamInfo", sim::FailsWith::HResult},
    {"IMFTransform::GetOutputStreamInfo", sim::FailsWith::HResult},
    {"IMFTransform::GetAttributes", sim::FailsWith::HResult},
    {"IMFTransform::GetInputStreamAttributes", sim::FailsWith::HResult},
    {"IMFTransform::GetOutputStreamAttributes", sim::FailsWith::HResult},
    {"IMFTransform::DeleteInputStream", sim::FailsWith::HResult},
    {"IMFTransform::AddInputStreams", sim::FailsWith::HResult},
    {"IMFTransform::GetInputAvailableType", sim::FailsWith::HResult},
    {"IMFTransform::GetOutputAvailableType", sim::FailsWith::HResult},
    {"IMFTransform::SetInputType", sim::FailsWith::HResult},
    {"IMFTransform::SetOutputType", sim::FailsWith::HResult},
    {"IMFTransform::GetInputCurrentType", sim::FailsWith::HResult},
    {"IMFTransform::GetOutputCurrentType", sim::FailsWith::HResult},
    {"IMFTransform::GetInputStatus", sim::FailsWith::HResult},
    {"IMFTransform::GetOutputStatus", sim::FailsWith::HResult},
    {"IMFTransform::SetOutputBounds", sim::FailsWith::HResult},
    {"IMFTransform::ProcessEvent", sim::FailsWith::HResult},
    {"IMFTransform::ProcessMessage", sim::FailsWith::HResult},
    {"IMFTransform::ProcessInput", sim::FailsWith::HResult},
    {"IMFTransform::ProcessOutput", sim::FailsWith::HResult},
    {"ICodecAPI::IsSupported", sim::FailsWith::HResult},
    {"ICodecAPI::IsModifiable", sim::FailsWith::HResult},
    {"ICodecAPI::GetParameterRange", sim::FailsWith::HResult},
    {"ICodecAPI::GetParameterValues", sim::FailsWith::HResult},
    {"ICodecAPI::GetDefaultValue", sim::FailsWith::HResult},
    {"ICodecAPI::GetValue", sim::FailsWith::HResult},
    {"ICodecAPI::SetValue", sim::FailsWith::HResult},
    {"ICodecAPI::RegisterForEvent", sim::FailsWith::HResult},
    {"ICodecAPI::UnregisterForEvent", sim::FailsWith::HResult},
    {"ICodecAPI::SetAllDefaults", sim::FailsWith::HResult},
    {"ICodecAPI::SetValueWithNotify", sim::FailsWith::HResult},
    {"ICodecAPI::SetAllDefaultsWithNotify", sim::FailsWith::HResult},
    {"ICodecAPI::GetAllSettings", sim::FailsWith::HResult},
    {"ICodecAPI::SetAllSettings", sim::FailsWith::HResult},
    {"ICodecAPI::SetAllSettingsWithNotify", sim::FailsWith::HResult},
};

using TransformBase =
    sim::com::Object<IMFTransform, IMFMediaEventGenerator, IMFShutdown, ICodecAPI>;

// Opens every IMFTransform method: the injected fault, the shut-down state and, when
// `refusedWhenLocked` (the method is not one that a locked asynchronous transform answers), the
// unlock rule.
#define TRANSFORM_CALL(method, refusedWhenLocked)                                           \
    static const ::sim::FaultPoint& simPoint_ = ::sim::faultPoint("IMFTransform::" method); \
    if (auto simCode_ = simPoint_.take()) return HRESULT(*simCode_);                        \
    CallGuard guard(*this, "IMFTransform::" method);                                        \
    if (shutdown_) return MF_E_SHUTDOWN;                                                    \
    if ((refusedWhenLocked) && locked()) return MF_E_TRANSFORM_ASYNC_LOCKED

#define CODECAPI_CALL(method)                                                            \
    static const ::sim::FaultPoint& simPoint_ = ::sim::faultPoint("ICodecAPI::" method); \
    if (auto simCode_ = simPoint_.take()) return HRESULT(*simCode_);                     \
    CallGuard guard(*this, "ICodecAPI::" method);                                        \
    if (shutdown_) return MF_E_SHUTDOWN

class EncoderTransform final : public TransformBase {
    // One client call: notes a call that overlaps another, then holds the state lock.
    class CallGuard {
      public:
        CallGuard(EncoderTransform& t, const char* method) : t_(t) {
            const char* running = nullptr;
            if (!t_.inside_.compare_exchange_strong(running, method)) {
                t_.journalEvent("concurrent-call",
                                {{"error", "called while another call is running"},
                                 {"method", method},
                                 {"running", running ? running : "?"}});
                overlapped_ = true;
            }
            lock_ = std::unique_lock<std::mutex>(t_.mutex_);
        }
        ~CallGuard() {
            lock_.unlock();
            if (!overlapped_) t_.inside_.store(nullptr);
        }
        CallGuard(const CallGuard&) = delete;
        CallGuard& operator=(const CallGuard&) = delete;
        std::unique_lock<std::mutex>& lock() { return lock_; }

      private:
        EncoderTransform& t_;
        std::unique_lock<std::mutex> lock_;
        bool overlapped_ = false;
    };

  public:
    explicit EncoderTransform(const EncoderDescription& d)
        : desc_(d), attributes_(makeAttributes()) {
        if (desc_.async) storeOf(attributes_.get())->setUint32(MF_TRANSFORM_ASYNC, TRUE);
    }
    ~EncoderTransform() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopReader_ = true;
        }
        readWork_.notify_all();
        if (reader_.joinable()) reader_.join();
        events_.close();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // Synchronous transforms have no event generator and no shutdown; some have no codec API.
        bool hidden =
            (!desc_.async && (iid == IID_IMFMediaEventGenerator || iid == IID_IMFShutdown)) ||
            (!desc_.codecApi && iid == IID_ICodecAPI);
        if (hidden && out) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        return TransformBase::QueryInterface(iid, out);
    }

    // ---- IMFTransform ----------------------------------------------------------------------

    HRESULT STDMETHODCALLTYPE GetStreamLimits(DWORD* inMin, DWORD* inMax, DWORD* outMin,
                                              DWORD* outMax) override {
        TRANSFORM_CALL("GetStreamLimits", true);
        if (!inMin || !inMax || !outMin || !outMax) return E_POINTER;
        *inMin = *inMax = *outMin = *outMax = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* inputs, DWORD* outputs) override {
        TRANSFORM_CALL("GetStreamCount", false);
        if (!inputs || !outputs) return E_POINTER;
        *inputs = *outputs = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override {
        TRANSFORM_CALL("GetStreamIDs", false);
        return E_NOTIMPL;  // one input and one output stream, both numbered 0
    }
    HRESULT STDMETHODCALLTYPE GetInputStreamInfo(DWORD stream,
                                                 MFT_INPUT_STREAM_INFO* info) override {
        TRANSFORM_CALL("GetInputStreamInfo", true);
        if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
        if (!info) return E_POINTER;
        *info = MFT_INPUT_STREAM_INFO{};
        info->dwFlags = MFT_INPUT_STREAM_WHOLE_SAMPLES | MFT_INPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER |
                        MFT_INPUT_STREAM_FIXED_SAMPLE_SIZE;
        if (input_) {
            auto size = dimensions(*input_, MF_MT_FRAME_SIZE);
            info->cbSize = size->width * size->height + size->width * (size->height / 2);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD stream,
                                                  MFT_OUTPUT_STREAM_INFO* info) override {
        TRANSFORM_CALL("GetOutputStreamInfo", true);
        if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
        if (!info) return E_POINTER;
        *info = MFT_OUTPUT_STREAM_INFO{};
        info->dwFlags = MFT_OUTPUT_STREAM_WHOLE_SAMPLES |
                        MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER |
                        MFT_OUTPUT_STREAM_PROVIDES_SAMPLES;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAttributes(IMFAttributes** attributes) override {
        TRANSFORM_CALL("GetAttributes", false);
        if (!attributes) return E_POINTER;
        *attributes = com::Ref<IMFAttributes>(attributes_).detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetInputStreamAttributes(DWORD, IMFAttributes**) override {
        TRANSFORM_CALL("GetInputStreamAttributes", true);
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetOutputStreamAttributes(DWORD, IMFAttributes**) override {
        TRANSFORM_CALL("GetOutputStreamAttributes", true);
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DeleteInputStream(DWORD) override {
        TRANSFORM_CALL("DeleteInputStream", true);
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE AddInputStreams(DWORD, DWORD*) override {
        TRANSFORM_CALL("AddInputStreams", true);
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetInputAvailableType(DWORD stream, DWORD index,
                                                    IMFMediaType** type) override {
        TRANSFORM_CALL("GetInputAvailableType", false);
        if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
        if (!type) return E_POINTER;
        if (!output_) return MF_E_TRANSFORM_TYPE_NOT_SET;
        if (index > 0) return MF_E_NO_MORE_TYPES;
        Store s;
        s.setGuid(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        s.setGuid(MF_MT_SUBTYPE, MFVideoFormat_NV12);
        s.setUint64(MF_MT_FRAME_SIZE, *output_->uint64(MF_MT_FRAME_SIZE));
        s.setUint64(MF_MT_FRAME_RATE, *output_->uint64(MF_MT_FRAME_RATE));
        s.setUint32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
        *type = makeMediaType(s).detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetOutputAvailableType(DWORD stream, DWORD index,
                                                     IMFMediaType** type) override {
        TRANSFORM_CALL("GetOutputAvailableType", true);
        if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
        if (!type) return E_POINTER;
        if (index > 0) return MF_E_NO_MORE_TYPES;
        if (outputTypeStale_) {
            // After a stream change: the new type, as the client is to set it.
            *type = makeMediaType(*output_).detach();
            return S_OK;
        }
        Store s;
        s.setGuid(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        s.setGuid(MF_MT_SUBTYPE, codecSubtype());
        *type = makeMediaType(s).detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetInputType(DWORD stream, IMFMediaType* type, DWORD flags) override {
        TRANSFORM_CALL("SetInputType", true);
        if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
        if (flags & ~DWORD(MFT_SET_TYPE_TEST_ONLY)) return E_INVALIDARG;
        bool test = flags & MFT_SET_TYPE_TEST_ONLY;
        if (!output_) return MF_E_TRANSFORM_TYPE_NOT_SET;
        if (!type) {
            if (!test && !pending_.empty())
                return MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING;
            if (!test) input_.reset();
            return S_OK;
        }
        Store s;
        if (HRESULT hr = readAttributes(type, s); FAILED(hr)) return hr;
        if (HRESULT hr = checkInputType(s); FAILED(hr) || test) return hr;
        if (!pending_.empty()) return MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING;
        input_ = s;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetOutputType(DWORD stream, IMFMediaType* type,
                                            DWORD flags) override {
        TRANSFORM_CALL("SetOutputType", false);
        if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
        if (flags & ~DWORD(MFT_SET_TYPE_TEST_ONLY)) return E_INVALIDARG;
        bool test = flags & MFT_SET_TYPE_TEST_ONLY;
        if (!type) {
            if (test) return S_OK;
            if (!pending_.empty()) return MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING;
            output_.reset();
            input_.reset();
            codec_.reset();
            return S_OK;
        }
        Store s;
        if (HRESULT hr = readAttributes(type, s); FAILED(hr)) return hr;
        if (HRESULT hr = checkOutputType(s); FAILED(hr) || test) return hr;
        if (outputTypeStale_) {
            // Renegotiation after a stream change: the picture stays the same, and the codec
            // already runs with the new parameter sets.
            if (s.uint64(MF_MT_FRAME_SIZE) != output_->uint64(MF_MT_FRAME_SIZE) ||
                s.uint64(MF_MT_FRAME_RATE) != output_->uint64(MF_MT_FRAME_RATE)) {
                return MF_E_INVALIDMEDIATYPE;
            }
            outputTypeStale_ = false;
            return S_OK;
        }
        if (!pending_.empty()) return MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING;
        std::optional<Store> previous = std::move(output_);
        output_ = s;
        if (HRESULT hr = openCodec(); FAILED(hr)) {
            output_ = std::move(previous);
            return hr;
        }
        // An input type that no longer fits the new output has to be set again.
        if (input_ && FAILED(checkInputType(*input_))) input_.reset();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetInputCurrentType(DWORD stream, IMFMediaType** type) override {
        TRANSFORM_CALL("GetInputCurrentType", true);
        if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
        if (!type) return E_POINTER;
        if (!input_) return MF_E_TRANSFORM_TYPE_NOT_SET;
        *type = makeMediaType(*input_).detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD stream, IMFMediaType** type) override {
        TRANSFORM_CALL("GetOutputCurrentType", false);
        if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
        if (!type) return E_POINTER;
        if (!output_ || outputTypeStale_) return MF_E_TRANSFORM_TYPE_NOT_SET;
        *type = makeMediaType(*output_).detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetInputStatus(DWORD stream, DWORD* flags) override {
        TRANSFORM_CALL("GetInputStatus", true);
        if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
        if (!flags) return E_POINTER;
        *flags = acceptsInput() ? MFT_INPUT_STATUS_ACCEPT_DATA : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetOutputStatus(DWORD* flags) override {
        TRANSFORM_CALL("GetOutputStatus", true);
        if (!flags) return E_POINTER;
        *flags = readyCount() > 0 ? MFT_OUTPUT_STATUS_SAMPLE_READY : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetOutputBounds(LONGLONG, LONGLONG) override {
        TRANSFORM_CALL("SetOutputBounds", true);
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ProcessEvent(DWORD, IMFMediaEvent*) override {
        TRANSFORM_CALL("ProcessEvent", true);
        return E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) override {
        TRANSFORM_CALL("ProcessMessage", true);
        const char* name = messageName(message);
        if (!name) return E_NOTIMPL;
        journalEvent("message", {{"message", name}});
        switch (message) {
            case MFT_MESSAGE_SET_D3D_MANAGER: {
                if (!param) {
                    deviceManager_.reset();
                    return S_OK;
                }
                com::Ref<IMFDXGIDeviceManager> manager;
                auto* object = reinterpret_cast<IUnknown*>(param);
                if (FAILED(object->QueryInterface(IID_IMFDXGIDeviceManager,
                                                  reinterpret_cast<void**>(manager.put())))) {
                    return E_NOINTERFACE;
                }
                deviceManager_ = std::move(manager);
                return S_OK;
            }
            case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING:
            case MFT_MESSAGE_NOTIFY_END_STREAMING:
                return S_OK;
            case MFT_MESSAGE_NOTIFY_START_OF_STREAM:
                if (!output_ || !input_) return MF_E_TRANSFORM_TYPE_NOT_SET;
                streaming_ = true;
                draining_ = false;
                requestInput();
                return S_OK;
            case MFT_MESSAGE_NOTIFY_END_OF_STREAM:
                // No more input requests until the next start of stream.
                needInput_ = 0;
                if (desc_.async) streaming_ = false;
                return S_OK;
            case MFT_MESSAGE_COMMAND_DRAIN:
                // Pictures still to be read are part of what the drain gives out.
                readsDone_.wait(guard.lock(), [this] { return reads_ == 0 || shutdown_; });
                if (shutdown_) return MF_E_SHUTDOWN;
                return drain();
            case MFT_MESSAGE_COMMAND_FLUSH:
                flush();
                return S_OK;
        }
        return E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE ProcessInput(DWORD stream, IMFSample* sample, DWORD flags) override {
        TRANSFORM_CALL("ProcessInput", true);
        sim::DeviceWork work;  // the picture is encoded here
        if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
        if (!sample) return E_POINTER;
        if (flags != 0) return E_INVALIDARG;
        if (!output_ || !input_ || outputTypeStale_) return MF_E_TRANSFORM_TYPE_NOT_SET;
        if (!desc_.async && draining_ && pending_.empty()) draining_ = false;
        if (!acceptsInput()) return MF_E_NOTACCEPTING;
        SampleContents contents;
        if (HRESULT hr = readSample(sample, contents); FAILED(hr)) return hr;
        if (!contents.time) return MF_E_NO_SAMPLE_TIMESTAMP;
        if (contents.buffers.empty()) return E_INVALIDARG;
        auto rate = ratio(*input_, MF_MT_FRAME_RATE);
        LONGLONG duration =
            contents.duration.value_or(kSecond * rate->denominator / rate->numerator);
        if (desc_.async && contents.buffers.size() == 1) {
            // A texture of a Direct3D device; a surface whose device is not known is read at once.
            auto surface = bufferSurface(contents.buffers[0].get());
            if (surface && surface->device) {
                if (HRESULT hr = checkSurface(*surface); FAILED(hr)) return hr;
                com::Ref<IUnknown> texture = bufferTexture(contents.buffers[0].get());
                if (!texture) return E_INVALIDARG;
                readLater(std::move(texture), *contents.time, duration);
                needInput_--;
                requestInput();
                return S_OK;
            }
        }
        HRESULT hr = withPicture(contents.buffers, [&](const Nv12Frame& frame) {
            return encode(frame, *contents.time, duration);
        });
        if (FAILED(hr)) return hr;
        if (desc_.async) {
            needInput_--;
            announce();
            requestInput();
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers,
                                            DWORD* status) override {
        TRANSFORM_CALL("ProcessOutput", true);
        sim::DeviceWork work;
        if (count < 1) return E_INVALIDARG;
        if (!buffers || !status) return E_POINTER;
        if (buffers[0].dwStreamID != 0) return MF_E_INVALIDSTREAMNUMBER;
        if (buffers[0].pSample) return E_INVALIDARG;  // this encoder provides its samples
        if (!output_ || !input_) return MF_E_TRANSFORM_TYPE_NOT_SET;
        *status = 0;
        buffers[0].dwStatus = 0;
        buffers[0].pEvents = nullptr;
        if (desc_.async && announced_ == 0) return E_UNEXPECTED;  // not asked for by an event
        size_t ready = readyCount();
        if (outputTypeStale_) return MF_E_TRANSFORM_TYPE_NOT_SET;
        if (ready > 0 && streamChangeDue()) {
            changeStream();
            outputTypeStale_ = true;  // until the client sets the new output type
            buffers[0].dwStatus = MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE;
            if (desc_.async) {
                // The output is still there: announce it again.
                announced_--;
                announce();
            }
            return MF_E_TRANSFORM_STREAM_CHANGE;
        }
        if (ready == 0) {
            if (draining_ && pending_.empty()) draining_ = false;
            return MF_E_TRANSFORM_NEED_MORE_INPUT;
        }
        PendingUnit unit = std::move(pending_.front());
        pending_.pop_front();
        releaseHeld(unit.input);
        Store attributes;
        if (unit.unit.keyframe) attributes.setUint32(MFSampleExtension_CleanPoint, 1);
        buffers[0].pSample =
            makeSample(std::move(unit.unit.data), unit.time, unit.duration, attributes).detach();
        outputsDelivered_++;
        if (desc_.async) {
            announced_--;
            if (draining_ && pending_.empty()) {
                draining_ = false;
                streaming_ = false;
                queueEvent(METransformDrainComplete, true);
            } else {
                requestInput();
            }
        } else if (draining_ && pending_.empty()) {
            draining_ = false;
        }
        return S_OK;
    }

    // ---- IMFMediaEventGenerator ------------------------------------------------------------

    HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) override {
        SIM_FAULT(kIMFMediaEventGeneratorGetEvent);
        return events_.get(flags, event);
    }
    HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback*, IUnknown*) override {
        SIM_FAULT(kIMFMediaEventGeneratorBeginGetEvent);
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult*, IMFMediaEvent**) override {
        SIM_FAULT(kIMFMediaEventGeneratorEndGetEvent);
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType type, REFGUID extended, HRESULT status,
                                         const PROPVARIANT* value) override {
        SIM_FAULT(kIMFMediaEventGeneratorQueueEvent);
        std::optional<Value> v;
        if (value && value->vt != VT_EMPTY) {
            v.emplace();
            if (HRESULT hr = toValue(*value, *v); FAILED(hr)) return hr;
        }
        return events_.queue(makeEvent(type, extended, status, std::move(v), Store()));
    }

    // ---- IMFShutdown -----------------------------------------------------------------------

    HRESULT STDMETHODCALLTYPE Shutdown() override {
        SIM_FAULT(kIMFShutdownShutdown);
        CallGuard guard(*this, "IMFShutdown::Shutdown");
        if (shutdown_) return S_OK;
        shutdown_ = true;
        events_.shutdown();
        reads_ -= readJobs_.size();
        readJobs_.clear();
        readsDone_.notify_all();
        codec_.reset();
        pending_.clear();
        held_.clear();
        deviceManager_.reset();
        journalEvent("shutdown", Json::object());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetShutdownStatus(MFSHUTDOWN_STATUS* status) override {
        SIM_FAULT(kIMFShutdownGetShutdownStatus);
        if (!status) return E_POINTER;
        CallGuard guard(*this, "IMFShutdown::GetShutdownStatus");
        if (!shutdown_) return MF_E_INVALIDREQUEST;
        *status = MFSHUTDOWN_COMPLETED;
        return S_OK;
    }

    // ---- ICodecAPI -------------------------------------------------------------------------

    HRESULT STDMETHODCALLTYPE IsSupported(const GUID* api) override {
        CODECAPI_CALL("IsSupported");
        if (!api) return E_POINTER;
        return isSetting(*api) ? S_OK : E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE IsModifiable(const GUID* api) override {
        CODECAPI_CALL("IsModifiable");
        if (!api) return E_POINTER;
        if (!isSetting(*api)) return E_NOTIMPL;
        return liveSetting(*api) || framesSinceOpen_ == 0 ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE GetParameterRange(const GUID*, VARIANT*, VARIANT*,
                                                VARIANT*) override {
        CODECAPI_CALL("GetParameterRange");
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetParameterValues(const GUID*, VARIANT**, ULONG*) override {
        CODECAPI_CALL("GetParameterValues");
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDefaultValue(const GUID*, VARIANT*) override {
        CODECAPI_CALL("GetDefaultValue");
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetValue(const GUID* api, VARIANT* value) override {
        CODECAPI_CALL("GetValue");
        if (!api || !value) return E_POINTER;
        auto uint = [&](UINT32 v) {
            value->vt = VT_UI4;
            value->ulVal = v;
            return S_OK;
        };
        const GUID& a = *api;
        if (a == CODECAPI_AVEncCommonRateControlMode) return uint(settings_.rateControl);
        if (a == CODECAPI_AVEncCommonMeanBitRate) {
            auto rate = bitrate();
            return rate ? uint(*rate) : E_FAIL;  // no bit rate has been given yet
        }
        if (a == CODECAPI_AVEncMPVDefaultBPictureCount) return uint(0);
        if (a == CODECAPI_AVEncMPVGOPSize) return uint(settings_.gop);
        if (a == CODECAPI_AVEncCommonQualityVsSpeed) return uint(settings_.qualityVsSpeed);
        if (a == CODECAPI_AVEncVideoForceKeyFrame) return uint(forceKeyframe_ ? 1 : 0);
        if (a == CODECAPI_AVLowLatencyMode) {
            value->vt = VT_BOOL;
            value->boolVal = lowLatency() ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        }
        return E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE SetValue(const GUID* api, VARIANT* value) override {
        CODECAPI_CALL("SetValue");
        if (!api || !value) return E_POINTER;
        const GUID& a = *api;
        if (!isSetting(a)) return E_INVALIDARG;
        bool isUint = value->vt == VT_UI4;
        if (a == CODECAPI_AVLowLatencyMode ? value->vt != VT_BOOL : !isUint) return E_INVALIDARG;
        UINT32 v = value->ulVal;
        if (a == CODECAPI_AVEncVideoForceKeyFrame) {
            if (v) forceKeyframe_ = true;
            return S_OK;
        }
        if (a == CODECAPI_AVEncCommonMeanBitRate) return setBitrate(v);
        // The rest shape the stream and can change only before the first picture.
        if (a == CODECAPI_AVEncCommonRateControlMode) {
            if (v != eAVEncCommonRateControlMode_CBR &&
                v != eAVEncCommonRateControlMode_UnconstrainedVBR) {
                return E_INVALIDARG;
            }
        } else if (a == CODECAPI_AVEncMPVDefaultBPictureCount) {
            if (v != 0) return E_INVALIDARG;  // this encoder makes no B-frames
        } else if (a == CODECAPI_AVEncCommonQualityVsSpeed) {
            if (v > 100) return E_INVALIDARG;
        }
        if (framesSinceOpen_ > 0) return S_FALSE;
        CodecSettings before = settings_;
        if (a == CODECAPI_AVEncCommonRateControlMode) settings_.rateControl = v;
        if (a == CODECAPI_AVEncMPVGOPSize) settings_.gop = v;
        if (a == CODECAPI_AVEncCommonQualityVsSpeed) settings_.qualityVsSpeed = v;
        if (a == CODECAPI_AVLowLatencyMode) settings_.lowLatency = value->boolVal != VARIANT_FALSE;
        if (codec_) {
            if (HRESULT hr = openCodec(); FAILED(hr)) {
                settings_ = before;
                openCodec();
                return hr;
            }
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RegisterForEvent(const GUID*, LONG_PTR) override {
        CODECAPI_CALL("RegisterForEvent");
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE UnregisterForEvent(const GUID*) override {
        CODECAPI_CALL("UnregisterForEvent");
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetAllDefaults() override {
        CODECAPI_CALL("SetAllDefaults");
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetValueWithNotify(const GUID*, VARIANT*, GUID**, ULONG*) override {
        CODECAPI_CALL("SetValueWithNotify");
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetAllDefaultsWithNotify(GUID**, ULONG*) override {
        CODECAPI_CALL("SetAllDefaultsWithNotify");
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetAllSettings(IStream*) override {
        CODECAPI_CALL("GetAllSettings");
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetAllSettings(IStream*) override {
        CODECAPI_CALL("SetAllSettings");
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetAllSettingsWithNotify(IStream*, GUID**, ULONG*) override {
        CODECAPI_CALL("SetAllSettingsWithNotify");
        return E_NOTIMPL;
    }

  private:
    // ---- state helpers (all with mutex_ held) ----------------------------------------------

    Store& attributes() const { return *storeOf(attributes_.get()); }
    bool locked() const {
        return desc_.async && attributes().uint32(MF_TRANSFORM_ASYNC_UNLOCK).value_or(0) == 0;
    }
    const GUID& codecSubtype() const {
        return desc_.hevc ? MFVideoFormat_HEVC : MFVideoFormat_H264;
    }
    static bool liveSetting(REFGUID api) {
        return api == CODECAPI_AVEncCommonMeanBitRate || api == CODECAPI_AVEncVideoForceKeyFrame;
    }

    void journalEvent(const char* event, Json extra) {
        Json record = {{"event", event}, {"encoder", desc_.label()}};
        record.update(extra);
        sim::journal("mf", std::move(record));
    }

    std::optional<UINT32> bitrate() const {
        if (settings_.meanBitrate) return settings_.meanBitrate;
        if (output_) return output_->uint32(MF_MT_AVG_BITRATE);
        return std::nullopt;
    }
    // The codec API's setting, else the transform's MF_LOW_LATENCY attribute.
    bool lowLatency() const {
        if (settings_.lowLatency) return *settings_.lowLatency;
        return attributes().uint32(MF_LOW_LATENCY).value_or(0) != 0;
    }

    HRESULT checkOutputType(const Store& s) const {
        if (s.guid(MF_MT_MAJOR_TYPE) != MFMediaType_Video ||
            s.guid(MF_MT_SUBTYPE) != codecSubtype()) {
            return MF_E_INVALIDMEDIATYPE;
        }
        auto size = dimensions(s, MF_MT_FRAME_SIZE);
        auto rate = ratio(s, MF_MT_FRAME_RATE);
        auto bitrate = s.uint32(MF_MT_AVG_BITRATE);
        // NV12 pictures need even sizes.
        if (!size || !size->width || !size->height || size->width % 2 || size->height % 2)
            return MF_E_INVALIDMEDIATYPE;
        if (!rate || !rate->numerator || !rate->denominator || !bitrate || !*bitrate)
            return MF_E_INVALIDMEDIATYPE;
        if (s.find(MF_MT_INTERLACE_MODE) &&
            s.uint32(MF_MT_INTERLACE_MODE) != UINT32(MFVideoInterlace_Progressive)) {
            return MF_E_INVALIDMEDIATYPE;
        }
        if (s.find(MF_MT_PIXEL_ASPECT_RATIO)) {
            auto par = ratio(s, MF_MT_PIXEL_ASPECT_RATIO);
            if (!par || !par->numerator || !par->denominator) return MF_E_INVALIDMEDIATYPE;
        }
        if (s.find(MF_MT_MPEG2_PROFILE)) {
            auto profile = s.uint32(MF_MT_MPEG2_PROFILE).value_or(0);
            bool known = desc_.hevc ? profile == eAVEncH265VProfile_Main_420_8
                                    : (profile == eAVEncH264VProfile_Base ||
                                       profile == eAVEncH264VProfile_Main ||
                                       profile == eAVEncH264VProfile_High ||
                                       profile == eAVEncH264VProfile_ConstrainedBase);
            if (!known) return MF_E_INVALIDMEDIATYPE;
        }
        return S_OK;
    }

    HRESULT checkInputType(const Store& s) const {
        if (s.guid(MF_MT_MAJOR_TYPE) != MFMediaType_Video ||
            s.guid(MF_MT_SUBTYPE) != MFVideoFormat_NV12) {
            return MF_E_INVALIDMEDIATYPE;
        }
        if (s.uint64(MF_MT_FRAME_SIZE) != output_->uint64(MF_MT_FRAME_SIZE))
            return MF_E_INVALIDMEDIATYPE;
        if (s.find(MF_MT_FRAME_RATE) &&
            s.uint64(MF_MT_FRAME_RATE) != output_->uint64(MF_MT_FRAME_RATE)) {
            return MF_E_INVALIDMEDIATYPE;
        }
        if (s.find(MF_MT_INTERLACE_MODE) &&
            s.uint32(MF_MT_INTERLACE_MODE) != UINT32(MFVideoInterlace_Progressive)) {
            return MF_E_INVALIDMEDIATYPE;
        }
        return S_OK;
    }

    CodecConfig codecConfig() const {
        CodecConfig c;
        c.hevc = desc_.hevc;
        auto size = dimensions(*output_, MF_MT_FRAME_SIZE);
        auto rate = ratio(*output_, MF_MT_FRAME_RATE);
        auto par = ratio(*output_, MF_MT_PIXEL_ASPECT_RATIO).value_or(Ratio{1, 1});
        c.width = size->width;
        c.height = size->height;
        c.fpsNum = rate->numerator;
        c.fpsDen = rate->denominator;
        c.sarWidth = par.numerator;
        c.sarHeight = par.denominator;
        c.bitrate = bitrate().value_or(0);
        c.constantRate = settings_.rateControl == eAVEncCommonRateControlMode_CBR;
        c.gop = settings_.gop
                    ? settings_.gop
                    : std::max<UINT32>(1, UINT32(2ull * rate->numerator / rate->denominator));
        c.lowLatency = lowLatency();
        c.profile =
            desc_.hevc ? 1 : output_->uint32(MF_MT_MPEG2_PROFILE).value_or(eAVEncH264VProfile_High);
        c.repeatHeaders = desc_.inBandParameterSets;
        c.signalColour = colourSignalled_;
        if (codec_) {
            c.level = codec_->applied().level;
            c.highTier = codec_->applied().highTier;
        }
        return c;
    }

    // (Re)opens the codec for the current output type and settings; the output type then carries
    // the codec's parameter sets.
    HRESULT openCodec() {
        collectDelayed();
        CodecConfig config = codecConfig();
        auto codec = VideoCodec::open(config);
        if (!codec) return MF_E_INVALIDMEDIATYPE;
        codec_ = std::move(codec);
        codecSpent_ = false;
        framesSinceOpen_ = 0;
        output_->setBlob(MF_MT_MPEG_SEQUENCE_HEADER, codec_->headers());
        static const char* kProfiles[] = {"baseline", "main", "high", "constrained-baseline"};
        const char* profile = config.hevc ? "main"
                                          : kProfiles[config.profile == 77    ? 1
                                                      : config.profile == 100 ? 2
                                                      : config.profile == 256 ? 3
                                                                              : 0];
        journalEvent("configure",
                     {{"codec", config.hevc ? "hevc" : "h264"},
                      {"width", config.width},
                      {"height", config.height},
                      {"fpsNum", config.fpsNum},
                      {"fpsDen", config.fpsDen},
                      {"bitrate", config.bitrate},
                      {"rateControl", config.constantRate ? "cbr" : "vbr"},
                      {"gop", config.gop},
                      {"bFrames", 0},
                      {"lowLatency", config.lowLatency},
                      {"profile", profile},
                      {"qualityVsSpeed", settings_.qualityVsSpeed},
                      {"parameterSets", config.repeatHeaders ? "in-band" : "sequence-header"}});
        return S_OK;
    }

    // Moves the codec's delayed pictures into the output queue; a codec that had any can take no
    // further picture and is opened again before the next one.
    void collectDelayed() {
        if (!codec_ || codecSpent_ || codec_->delayed() == 0) return;
        std::vector<AccessUnit> units;
        codec_->flush(units);
        queueUnits(std::move(units));
        codecSpent_ = true;
    }

    HRESULT setBitrate(UINT32 v) {
        if (v == 0) return E_INVALIDARG;
        if (codec_ && framesSinceOpen_ > 0 && !desc_.liveBitrate) {
            journalEvent("bitrate-ignored", {{"bitrate", v}});
            return S_OK;
        }
        settings_.meanBitrate = v;
        if (!codec_) return S_OK;
        if (framesSinceOpen_ == 0 || codecSpent_) return openCodec();
        if (!codec_->setBitrate(v)) return E_FAIL;
        journalEvent("bitrate", {{"bitrate", v}});
        // A codec that had to start anew may signal other parameter sets.
        auto headers = codec_->headers();
        if (output_->blob(MF_MT_MPEG_SEQUENCE_HEADER) != headers) {
            output_->setBlob(MF_MT_MPEG_SEQUENCE_HEADER, headers);
            headersChanged_ = true;
        }
        return S_OK;
    }

    // A GPU picture is read through the device the client shared with
    // MFT_MESSAGE_SET_D3D_MANAGER, and only an NV12 texture of that device, of the input size,
    // can be.
    HRESULT checkSurface(const sim::model::Surface& surface) {
        auto size = dimensions(*input_, MF_MT_FRAME_SIZE);
        UINT32 w = size->width, h = size->height;
        if (!deviceManager_) return MF_E_UNSUPPORTED_D3D_TYPE;
        if (surface.device && managedDevice(deviceManager_.get()).get() != surface.device)
            return E_INVALIDARG;
        if (surface.format != DXGI_FORMAT_NV12 || surface.width != w || surface.height != h ||
            !surface.memory || surface.rowPitch < w) {
            return E_INVALIDARG;
        }
        return S_OK;
    }

    // ---- the asynchronous transform's reads -----------------------------------------------

    // The engine reads one picture while it holds the next: two inputs may wait to be read.
    static constexpr size_t kPicturesInFlight = 2;

    struct ReadJob {
        com::Ref<IUnknown> texture;
        LONGLONG time = 0;
        LONGLONG duration = 0;
        uint64_t epoch = 0;  // the flushes before it: a later flush drops it
    };

    // With the state lock held: the texture is read on the reader thread.
    void readLater(com::Ref<IUnknown> texture, LONGLONG time, LONGLONG duration) {
        readJobs_.push_back(ReadJob{std::move(texture), time, duration, flushes_});
        reads_++;
        if (!reader_.joinable()) reader_ = std::thread([this] { readLoop(); });
        readWork_.notify_one();
    }

    // The picture as the texture holds it now, read through the device's immediate context.
    bool readTexture(IUnknown* texture, std::vector<UINT8>& bytes, UINT32& pitch) {
        sim::InternalCall internal;
        auto surface = sim::gpu::findSurface(texture);
        com::Ref<ID3D11DeviceChild> child;
        if (!surface || !surface->memory ||
            FAILED(texture->QueryInterface(IID_ID3D11DeviceChild,
                                           reinterpret_cast<void**>(child.put())))) {
            return false;
        }
        com::Ref<ID3D11Device> device;
        child->GetDevice(device.put());
        if (!device) return false;
        sim::d3d11::onImmediateContext(device.get(), [&] {
            if (desc_.inputReadMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(desc_.inputReadMs));
            std::lock_guard<std::mutex> guard(surface->memory->mutex);
            bytes = surface->memory->bytes;
        });
        pitch = surface->rowPitch;
        return bytes.size() >= size_t(pitch) * (surface->height + surface->height / 2);
    }

    // An input sample stays the transform's until the output made from it has been collected,
    // as documented: a lookahead engine may still read its texture until then. A client that
    // writes into such a texture meanwhile is journaled.
    struct HeldInput {
        com::Ref<IUnknown> texture;
        std::vector<UINT8> bytes;  // the picture as the engine read it
    };

    // With the state lock held: gives back the inputs up to `input`, the outputs of which have
    // been collected.
    void releaseHeld(uint64_t input) {
        sim::InternalCall internal;
        for (auto it = held_.begin(); it != held_.end() && it->first <= input;
             it = held_.erase(it)) {
            auto surface = sim::gpu::findSurface(it->second.texture.get());
            if (!surface || !surface->memory) continue;
            std::lock_guard<std::mutex> guard(surface->memory->mutex);
            if (surface->memory->bytes != it->second.bytes)
                journalEvent("input-overwritten", {{"input", it->first}});
        }
    }

    void readLoop() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            readWork_.wait(lock, [this] { return stopReader_ || !readJobs_.empty(); });
            if (stopReader_) return;
            ReadJob job = std::move(readJobs_.front());
            readJobs_.pop_front();
            lock.unlock();
            std::vector<UINT8> bytes;
            UINT32 pitch = 0;
            bool read;
            {
                sim::DeviceWork work;  // the device reading its input picture
                read = readTexture(job.texture.get(), bytes, pitch);
            }
            lock.lock();
            reads_--;
            if (!shutdown_ && job.epoch == flushes_) {
                HRESULT hr = E_INVALIDARG;
                if (read) {
                    sim::DeviceWork work;
                    UINT32 h = dimensions(*input_, MF_MT_FRAME_SIZE)->height;
                    uint64_t index = inputsReceived_;
                    hr = encode(Nv12Frame{bytes.data(), bytes.data() + size_t(pitch) * h, pitch},
                                job.time, job.duration);
                    if (SUCCEEDED(hr))
                        held_[index] = HeldInput{std::move(job.texture), std::move(bytes)};
                }
                // An asynchronous transform reports a failure that no call returns as an event.
                if (FAILED(hr))
                    events_.queue(makeEvent(MEError, GUID{}, hr, std::nullopt, Store()));
                announce();
            }
            if (!shutdown_) requestInput();
            readsDone_.notify_all();
        }
    }

    // Calls `use` with the picture of an input sample's buffers (locked for the call).
    HRESULT withPicture(const std::vector<com::Ref<IMFMediaBuffer>>& buffers,
                        const std::function<HRESULT(const Nv12Frame&)>& use) {
        auto size = dimensions(*input_, MF_MT_FRAME_SIZE);
        UINT32 w = size->width, h = size->height;
        if (buffers.size() == 1) {
            if (auto surface = bufferSurface(buffers[0].get())) {
                if (HRESULT hr = checkSurface(*surface); FAILED(hr)) return hr;
                std::lock_guard<std::mutex> guard(surface->memory->mutex);
                const auto& bytes = surface->memory->bytes;
                if (bytes.size() < size_t(surface->rowPitch) * (h + h / 2)) return E_INVALIDARG;
                return use(Nv12Frame{bytes.data(), bytes.data() + size_t(surface->rowPitch) * h,
                                     surface->rowPitch});
            }
        }
        // Memory: a contiguous NV12 picture with a pitch of the width.
        std::vector<UINT8> joined;
        for (const auto& b : buffers) {
            HRESULT hr = withBufferBytes(b.get(), [&](const UINT8* data, DWORD n) {
                if (buffers.size() == 1) {
                    if (n < size_t(w) * (h + h / 2)) return MF_E_BUFFERTOOSMALL;
                    return use(Nv12Frame{data, data + size_t(w) * h, w});
                }
                joined.insert(joined.end(), data, data + n);
                return S_OK;
            });
            if (FAILED(hr) || buffers.size() == 1) return hr;
        }
        if (joined.size() < size_t(w) * (h + h / 2)) return MF_E_BUFFERTOOSMALL;
        return use(Nv12Frame{joined.data(), joined.data() + size_t(w) * h, w});
    }

    HRESULT encode(const Nv12Frame& frame, LONGLONG time, LONGLONG duration) {
        if (codecSpent_) {
            if (HRESULT hr = openCodec(); FAILED(hr)) return hr;
        }
        uint64_t index = inputsReceived_;
        bool idr = forceKeyframe_ || idrNext_;
        if (forceKeyframe_) journalEvent("keyframe-forced", {{"input", index}});
        inputTimes_[int64_t(index)] = {time, duration};
        std::vector<AccessUnit> units;
        if (!codec_->encode(frame, int64_t(index), idr, units)) {
            inputTimes_.erase(int64_t(index));
            return E_FAIL;
        }
        forceKeyframe_ = idrNext_ = false;
        inputsReceived_++;
        framesSinceOpen_++;
        queueUnits(std::move(units));
        return S_OK;
    }

    void queueUnits(std::vector<AccessUnit> units) {
        for (auto& unit : units) {
            auto it = inputTimes_.find(unit.pts);
            if (it == inputTimes_.end()) continue;  // from before a flush
            PendingUnit p{std::move(unit), it->second.first, it->second.second,
                          uint64_t(it->first)};
            inputTimes_.erase(it);
            pending_.push_back(std::move(p));
        }
    }

    size_t readyCount() const {
        size_t n = 0;
        for (const auto& p : pending_) {
            if (!draining_ && inputsReceived_ < p.input + desc_.latency) break;
            n++;
        }
        return n;
    }

    // A synchronous encoder takes input while no output waits for collection; an asynchronous
    // one only against an outstanding METransformNeedInput.
    bool acceptsInput() const {
        if (desc_.async) return streaming_ && !draining_ && needInput_ > 0;
        return !draining_ && readyCount() == 0;
    }

    void queueEvent(MediaEventType type, bool withStream) {
        Store attributes;
        if (withStream) attributes.setUint32(kEventInputStreamId, 0);
        events_.queue(makeEvent(type, GUID{}, S_OK, std::nullopt, attributes));
    }

    // One METransformHaveOutput per ready output not yet announced.
    void announce() {
        for (size_t ready = readyCount(); announced_ < ready; announced_++) {
            queueEvent(METransformHaveOutput, false);
        }
    }

    // Asks for the next input when the encoder has room: nothing ready for collection and no
    // request outstanding.
    void requestInput() {
        if (!desc_.async || !streaming_ || draining_ || needInput_ > 0 || readyCount() > 0 ||
            reads_ >= kPicturesInFlight)
            return;
        needInput_ = 1;
        queueEvent(METransformNeedInput, true);
    }

    HRESULT drain() {
        collectDelayed();
        draining_ = true;
        if (!desc_.async) {
            if (pending_.empty()) draining_ = false;
            return S_OK;
        }
        needInput_ = 0;
        if (pending_.empty()) {
            draining_ = false;
            streaming_ = false;
            queueEvent(METransformDrainComplete, true);
        } else {
            announce();
        }
        return S_OK;
    }

    // Drops every picture and output held. Later pictures may refer to dropped ones, so the next
    // one is coded as a keyframe.
    void flush() {
        if (codec_ && !codecSpent_ && codec_->delayed() > 0) {
            std::vector<AccessUnit> dropped;
            codec_->flush(dropped);
            codecSpent_ = true;
        }
        pending_.clear();
        inputTimes_.clear();
        held_.clear();
        reads_ -= readJobs_.size();
        readJobs_.clear();
        flushes_++;
        announced_ = 0;
        needInput_ = 0;
        draining_ = false;
        idrNext_ = true;
        if (desc_.async) streaming_ = false;
    }

    bool streamChangeDue() const {
        return headersChanged_ || (desc_.streamChangeAfter > 0 && !streamChanged_ &&
                                   outputsDelivered_ >= desc_.streamChangeAfter);
    }

    // The quirk's change of format: from now on the parameter sets also describe the colours
    // (BT.709), so they differ, and the next picture is a keyframe that uses them.
    void changeStream() {
        headersChanged_ = false;
        if (desc_.streamChangeAfter > 0 && !streamChanged_ &&
            outputsDelivered_ >= desc_.streamChangeAfter) {
            streamChanged_ = true;
            colourSignalled_ = true;
            openCodec();
        }
        journalEvent("stream-change", {{"outputs", outputsDelivered_}});
    }

    const EncoderDescription desc_;
    com::Ref<IMFAttributes> attributes_;
    EventQueue events_;

    std::mutex mutex_;
    std::atomic<const char*> inside_{nullptr};  // the client call now running, if any
    bool shutdown_ = false;
    std::optional<Store> output_;
    std::optional<Store> input_;
    com::Ref<IMFDXGIDeviceManager> deviceManager_;
    CodecSettings settings_;
    std::unique_ptr<VideoCodec> codec_;
    bool codecSpent_ = false;       // flushed: opened again before the next picture
    uint64_t framesSinceOpen_ = 0;  // pictures the current codec took
    bool colourSignalled_ = false;
    bool forceKeyframe_ = false;  // CODECAPI_AVEncVideoForceKeyFrame for the next picture
    bool idrNext_ = false;        // after a flush

    uint64_t inputsReceived_ = 0;
    uint64_t outputsDelivered_ = 0;
    std::map<int64_t, std::pair<LONGLONG, LONGLONG>> inputTimes_;  // input index -> time, duration
    std::deque<PendingUnit> pending_;
    bool draining_ = false;
    bool streaming_ = false;  // asynchronous: between start of stream and its end, drain or flush
    uint32_t needInput_ = 0;  // METransformNeedInput events not yet answered by ProcessInput
    size_t announced_ = 0;    // METransformHaveOutput events not yet answered by ProcessOutput
    bool streamChanged_ = false;
    bool headersChanged_ = false;
    bool outputTypeStale_ = false;  // a stream change was reported; the output type is to be set

    std::deque<ReadJob> readJobs_;        // textures taken and not yet read
    std::map<uint64_t, HeldInput> held_;  // read, by input index, until their output is collected
    size_t reads_ = 0;                    // those and the one being read
    uint64_t flushes_ = 0;
    bool stopReader_ = false;
    std::condition_variable readWork_, readsDone_;
    std::thread reader_;
};

}  // namespace

com::Ref<IMFTransform> makeEncoderTransform(const EncoderDescription& description) {
    return com::Ref<IMFTransform>::adopt(sim::com::make<EncoderTransform>(description));
}

}  // namespace sim::mf
