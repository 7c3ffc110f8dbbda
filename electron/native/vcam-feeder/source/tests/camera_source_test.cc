// The camera source's parts one by one: the frame section's security and freshness, the class
// factory and the activator, the source's and the stream's answers, and registration.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <new>
#include <thread>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <ks.h>
#include <ksmedia.h>

#include "activator.h"
#include "camera_identity.h"
#include "camera_test_support.h"
#include "media_stream.h"
#include "module.h"
#include "tests/out_pointer_cases.h"

extern "C" HRESULT DllGetClassObject(REFCLSID, REFIID, LPVOID*);
extern "C" HRESULT DllCanUnloadNow();

using namespace cameratest;
using winrt::com_ptr;

namespace {

class CameraParts : public ::testing::Test {
  protected:
    void SetUp() override {
        RunElevated();
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
    }
    void TearDown() override {
        MFShutdown();
        CoUninitialize();
        // A work item that a stream put before its source shut down holds the stream until it
        // has run (work queues run what was put, also after shutdown): the library may only be
        // unloaded after that, so the count reaches zero then, not at once on a loaded machine.
        for (int i = 0; i < 2000 && ModuleObjectCount().load() != 0; i++) Sleep(10);
        EXPECT_EQ(ModuleObjectCount().load(), 0u);
    }
    com_ptr<IMFActivate> NewActivator() {
        com_ptr<IClassFactory> factory;
        EXPECT_EQ(DllGetClassObject(kCameraSourceClsid, IID_IClassFactory, factory.put_void()),
                  S_OK);
        com_ptr<IMFActivate> activator;
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IMFActivate, activator.put_void()), S_OK);
        return activator;
    }
    com_ptr<IMFMediaSourceEx> NewSource(com_ptr<IMFActivate>& activator) {
        activator = NewActivator();
        com_ptr<IMFMediaSourceEx> source;
        EXPECT_EQ(activator->ActivateObject(IID_IMFMediaSourceEx, source.put_void()), S_OK);
        return source;
    }
    simctl::ScopedMachine machine_;
};

// ---- frame section ------------------------------------------------------------------------
// The protocol itself is in frame_section_test.cc; here what needs the machine: identities and
// the machine clock.

// The section carries its own DACL (interactive users may feed it, others may not open it), and a
// section that someone other than a service or the administrators created first is not used.
TEST_F(CameraParts, SectionSecurityAndOwner) {
    simctl::Json me = simctl::processIdentity(uint32_t(getpid()));
    FrameSectionMapping source;
    ASSERT_EQ(EnsureFrameSection(source), S_OK);
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(GetSecurityInfo(source.handle, SE_KERNEL_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &sd),
              DWORD(ERROR_SUCCESS));
    PSECURITY_DESCRIPTOR expected = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"O:BAD:P(A;;GA;;;SY)(A;;GA;;;LS)(A;;GRGW;;;IU)(A;;GRGW;;;BA)", SDDL_REVISION_1, &expected,
        nullptr));
    auto sddl = [](PSECURITY_DESCRIPTOR d) {
        LPWSTR text = nullptr;
        EXPECT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
            d, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text,
            nullptr));
        std::wstring s = text ? text : L"";
        LocalFree(text);
        return s;
    };
    EXPECT_EQ(sddl(sd), sddl(expected));
    LocalFree(expected);
    LocalFree(sd);
    EXPECT_EQ(CheckFrameSectionOwner(source.handle), S_OK);

    RunAsUser();  // the feeder, in the user's session
    {
        Writer writer;
        EXPECT_TRUE(writer.open());
    }
    // A service account outside the DACL, in session 0 (not interactive).
    simctl::setProcessIdentity(uint32_t(getpid()), {{"userSid", "S-1-5-20"}, {"sessionId", 0}});
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, kFrameSectionName), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    simctl::setProcessIdentity(uint32_t(getpid()), me);
    CloseFrameSection(source);

    // A user's process of session 0 creates the section before any camera source and writes its
    // own picture into it: the source refuses it and delivers the placeholder.
    HANDLE squatter = nullptr;
    uint8_t* view = SquatFrameSection(squatter);
    ASSERT_NE(view, nullptr);
    auto picture = TestPicture(5);
    ASSERT_TRUE(PublishFrame(view, [&](uint8_t* slot) {
        std::memcpy(slot, picture.data(), kFrameBytes);
        return true;
    }));
    EXPECT_EQ(CheckFrameSectionOwner(squatter), E_ACCESSDENIED);
    EXPECT_EQ(EnsureFrameSection(source), E_ACCESSDENIED);
    EXPECT_EQ(source.handle, nullptr);
    std::vector<uint8_t> out(kFrameBytes);
    CopyNewestFrame(source, out.data(), kFrameStride);
    EXPECT_TRUE(out == PlaceholderPicture());
    UnmapViewOfFile(view);
    CloseHandle(squatter);
}

TEST_F(CameraParts, FreshForUnderASecond) {
    simctl::setClockManual(true);
    FrameSectionMapping source;
    ASSERT_EQ(EnsureFrameSection(source), S_OK);
    Writer writer;
    ASSERT_TRUE(writer.open());
    auto picture = TestPicture(5), placeholder = PlaceholderPicture();
    std::vector<uint8_t> out(kFrameBytes);
    writer.publish(picture);
    simctl::advanceClockMs(999);
    CopyNewestFrame(source, out.data(), kFrameStride);
    EXPECT_TRUE(out == picture);
    simctl::advanceClockMs(1);
    CopyNewestFrame(source, out.data(), kFrameStride);
    EXPECT_TRUE(out == placeholder);
    // A time stamp from the future is not trusted either.
    reinterpret_cast<FrameSectionHeader*>(source.view)->timestampMs = GetTickCount64() + 5;
    CopyNewestFrame(source, out.data(), kFrameStride);
    EXPECT_TRUE(out == placeholder);
    CloseFrameSection(source);
}

// ---- class factory and activator -----------------------------------------------------------

TEST_F(CameraParts, ClassFactoryAndActivatorLifeCycle) {
    com_ptr<IClassFactory> factory;
    EXPECT_EQ(DllGetClassObject(IID_IUnknown, IID_IClassFactory, factory.put_void()),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(DllGetClassObject(kCameraSourceClsid, IID_IClassFactory, nullptr), E_POINTER);
    EXPECT_EQ(ModuleObjectCount().load(), 0u);
    EXPECT_EQ(DllGetClassObject(kCameraSourceClsid, IID_IMFActivate, factory.put_void()),
              E_NOINTERFACE);
    ASSERT_EQ(DllGetClassObject(kCameraSourceClsid, IID_IClassFactory, factory.put_void()), S_OK);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);

    com_ptr<IMFActivate> activator;
    EXPECT_EQ(factory->CreateInstance(factory.get(), IID_IMFActivate, activator.put_void()),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IMFMediaSource, activator.put_void()),
              E_NOINTERFACE);
    EXPECT_EQ(ModuleObjectCount().load(), 1u);  // the activator went again
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IMFActivate, activator.put_void()), S_OK);
    GUID clsid{};
    EXPECT_EQ(activator->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid), S_OK);
    EXPECT_EQ(clsid, kCameraSourceClsid);

    com_ptr<IMFMediaSource> one, two;
    ASSERT_EQ(activator->ActivateObject(IID_IMFMediaSource, one.put_void()), S_OK);
    ASSERT_EQ(activator->ActivateObject(IID_IMFMediaSource, two.put_void()), S_OK);
    EXPECT_NE(one.get(), two.get());
    com_ptr<IMFAttributes> attributes;
    one.as<IMFAttributes>().copy_to(attributes.put());
    EXPECT_EQ(attributes->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid), S_OK);

    // The client lets go of its sources without shutting them down and ends the activation:
    // the activator shuts down what it built, so nothing stays alive.
    attributes = nullptr;
    one = nullptr;
    EXPECT_EQ(two->Shutdown(), S_OK);
    two = nullptr;
    EXPECT_EQ(activator->ShutdownObject(), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    activator = nullptr;
    factory = nullptr;
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // the server lock
    com_ptr<IClassFactory> again;
    ASSERT_EQ(DllGetClassObject(kCameraSourceClsid, IID_IUnknown, again.put_void()), S_OK);
    again->LockServer(FALSE);
    again = nullptr;
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

// A source its owner shuts down goes when the owner lets go of it, while the activator lives
// on: the activator keeps only the sources still running (those it would shut down itself).
TEST_F(CameraParts, ASourceShutDownByItsOwnerIsLetGo) {
    com_ptr<IMFActivate> activator = NewActivator();
    const uint32_t alone = ModuleObjectCount().load();
    uint32_t built = 0;  // the activator with a source, its stream and what the stream made
    for (int round = 0; round < 3; round++) {
        com_ptr<IMFMediaSource> source;
        ASSERT_EQ(activator->ActivateObject(IID_IMFMediaSource, source.put_void()), S_OK);
        if (round == 0) built = ModuleObjectCount().load();
        EXPECT_GT(built, alone + 1);
        EXPECT_EQ(ModuleObjectCount().load(), built);
        EXPECT_EQ(source->Shutdown(), S_OK);
        source = nullptr;
        EXPECT_EQ(ModuleObjectCount().load(), alone) << "round " << round;
    }
    // One left running is still the activator's to end.
    com_ptr<IMFMediaSource> running;
    ASSERT_EQ(activator->ActivateObject(IID_IMFMediaSource, running.put_void()), S_OK);
    running = nullptr;
    EXPECT_EQ(ModuleObjectCount().load(), built);
    EXPECT_EQ(activator->ShutdownObject(), S_OK);
    EXPECT_EQ(ModuleObjectCount().load(), alone);
}

// What DllCanUnloadNow answers while an object of the library lets go of what it holds as it
// is destroyed: an attribute a client set on it is released from the object's own code, so the
// library must still count the object then.
class UnloadProbe final : public IUnknown {
  public:
    explicit UnloadProbe(HRESULT* seen) : seen_(seen) {}
    virtual ~UnloadProbe() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown) return E_NOINTERFACE;
        *out = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --refs_;
        if (left == 0) {
            *seen_ = DllCanUnloadNow();
            delete this;
        }
        return left;
    }

  private:
    std::atomic<ULONG> refs_{1};
    HRESULT* seen_;
};

TEST_F(CameraParts, NoObjectCountsAsGoneBeforeItHasLetGoOfWhatItHolds) {
    constexpr GUID kProbeKey = {
        0x5d1c0a7e, 0x2b44, 0x4c1e, {0x9a, 0x61, 0x3f, 0x0e, 0x12, 0x8c, 0x77, 0x40}};
    enum class Holder { Activator, Stream };
    for (Holder holder : {Holder::Activator, Holder::Stream}) {
        SCOPED_TRACE(holder == Holder::Activator ? "activator" : "stream");
        HRESULT seen = E_UNEXPECTED;
        auto* probe = new UnloadProbe(&seen);
        com_ptr<IMFActivate> activator;
        com_ptr<IMFAttributes> attributes;
        if (holder == Holder::Activator) {
            activator = NewActivator();
            attributes = activator.as<IMFAttributes>();
        } else {
            auto source = NewSource(activator);
            ASSERT_EQ(source->GetStreamAttributes(0, attributes.put()), S_OK);
            EXPECT_EQ(source->Shutdown(), S_OK);
            source = nullptr;
            activator = nullptr;
        }
        ASSERT_EQ(attributes->SetUnknown(kProbeKey, probe), S_OK);
        probe->Release();
        EXPECT_EQ(seen, E_UNEXPECTED);  // the object holds it
        activator = nullptr;
        attributes = nullptr;  // the last reference: the object goes, releasing the probe
        EXPECT_EQ(seen, S_FALSE);
        EXPECT_EQ(DllCanUnloadNow(), S_OK);
    }
}

// ---- media source --------------------------------------------------------------------------

TEST_F(CameraParts, StartChecksItsArguments) {
    com_ptr<IMFActivate> activator;
    auto source = NewSource(activator);
    com_ptr<IMFPresentationDescriptor> pd;
    ASSERT_EQ(source->CreatePresentationDescriptor(pd.put()), S_OK);
    PROPVARIANT position;
    PropVariantInit(&position);
    com_ptr<IMFMediaEvent> event;
    GUID otherFormat = MFMediaType_Video;
    EXPECT_EQ(source->Start(pd.get(), &GUID_NULL, nullptr), E_POINTER);
    EXPECT_EQ(source->Start(pd.get(), &otherFormat, &position), MF_E_UNSUPPORTED_TIME_FORMAT);
    EXPECT_EQ(source->Start(pd.get(), nullptr, &position), E_INVALIDARG);  // stream 0 not selected
    ASSERT_EQ(pd->SelectStream(0), S_OK);

    // A type the stream does not offer is refused before anything is announced.
    BOOL selected = FALSE;
    com_ptr<IMFStreamDescriptor> sd;
    com_ptr<IMFMediaTypeHandler> handler;
    pd->GetStreamDescriptorByIndex(0, &selected, sd.put());
    sd->GetMediaTypeHandler(handler.put());
    struct Bad {
        uint32_t width, height, num, den;
    } bad[] = {{640, 480, 30, 1}, {1920, 1080, 1000000, 1}, {1920, 1080, 30000, 1001}};
    for (const auto& b : bad) {
        com_ptr<IMFMediaType> type;
        MFCreateMediaType(type.put());
        type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
        MFSetAttributeSize(type.get(), MF_MT_FRAME_SIZE, b.width, b.height);
        MFSetAttributeRatio(type.get(), MF_MT_FRAME_RATE, b.num, b.den);
        handler->SetCurrentMediaType(type.get());
        EXPECT_EQ(source->Start(pd.get(), nullptr, &position), MF_E_INVALIDMEDIATYPE);
    }
    EXPECT_EQ(source->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put()), MF_E_NO_EVENTS_AVAILABLE);

    // Without the allocator: MENewStream is queued, then the start fails.
    com_ptr<IMFMediaType> offered;
    handler->GetMediaTypeByIndex(2, offered.put());
    handler->SetCurrentMediaType(offered.get());
    EXPECT_EQ(source->Start(pd.get(), nullptr, &position), E_POINTER);
    ASSERT_EQ(source->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put()), S_OK);
    MediaEventType type = 0;
    event->GetType(&type);
    EXPECT_EQ(type, DWORD(MENewStream));

    com_ptr<IMFSampleAllocatorControl> control = source.as<IMFSampleAllocatorControl>();
    DWORD input = 9;
    MFSampleAllocatorUsage usage = MFSampleAllocatorUsage_DoesNotAllocate;
    EXPECT_EQ(control->GetAllocatorUsage(1, &input, &usage), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(control->GetAllocatorUsage(0, &input, &usage), S_OK);
    EXPECT_EQ(input, 0u);
    EXPECT_EQ(usage, MFSampleAllocatorUsage_UsesProvidedAllocator);
    com_ptr<IMFVideoSampleAllocatorEx> allocator;
    MFCreateVideoSampleAllocatorEx(IID_IMFVideoSampleAllocatorEx, allocator.put_void());
    EXPECT_EQ(control->SetDefaultAllocator(1, allocator.get()), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(control->SetDefaultAllocator(0, nullptr), E_POINTER);
    ASSERT_EQ(control->SetDefaultAllocator(0, allocator.get()), S_OK);
    ASSERT_EQ(source->Start(pd.get(), nullptr, &position), S_OK);
    EXPECT_EQ(control->SetDefaultAllocator(0, allocator.get()), MF_E_INVALIDREQUEST);
    ASSERT_EQ(source->Stop(), S_OK);
    EXPECT_EQ(control->SetDefaultAllocator(0, allocator.get()), S_OK);
    EXPECT_EQ(source->Shutdown(), S_OK);
    EXPECT_EQ(control->GetAllocatorUsage(0, &input, &usage), S_OK);  // answers after shutdown
}

// After Shutdown every call that needs the source's state answers MF_E_SHUTDOWN, the
// attribute calls included (the store is gone), also while they race the shutdown.
TEST_F(CameraParts, CallsAfterShutdown) {
    com_ptr<IMFActivate> activator;
    auto source = NewSource(activator);
    com_ptr<IMFAttributes> attributes = source.as<IMFAttributes>();
    com_ptr<IMFMediaStream> stream;
    {
        com_ptr<IMFAttributes> streamAttributes;
        ASSERT_EQ(source->GetStreamAttributes(0, streamAttributes.put()), S_OK);
        streamAttributes.as<IMFMediaStream>().copy_to(stream.put());
    }
    std::atomic<bool> stop{false};
    std::thread racer([&] {
        UINT32 v = 0;
        while (!stop.load()) {
            HRESULT hr = attributes->GetUINT32(MF_DEVICESTREAM_STREAM_ID, &v);
            EXPECT_TRUE(hr == MF_E_ATTRIBUTENOTFOUND || hr == MF_E_SHUTDOWN);
        }
    });
    EXPECT_EQ(source->Pause(), MF_E_INVALID_STATE_TRANSITION);
    ASSERT_EQ(source->Shutdown(), S_OK);
    stop = true;
    racer.join();

    com_ptr<IMFMediaEvent> event;
    com_ptr<IMFPresentationDescriptor> pd;
    com_ptr<IMFAttributes> got;
    DWORD characteristics = 0;
    UINT32 count = 0;
    GUID guid{};
    HRESULT calls[] = {
        source->Shutdown(),
        source->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put()),
        source->QueueEvent(MEUnknown, GUID_NULL, S_OK, nullptr),
        source->GetCharacteristics(&characteristics),
        source->CreatePresentationDescriptor(pd.put()),
        source->Stop(),
        source->GetSourceAttributes(got.put()),
        source->GetStreamAttributes(0, got.put()),
        attributes->GetCount(&count),
        attributes->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &guid),
        attributes->SetUINT32(MF_DEVICESTREAM_STREAM_ID, 1),
        attributes->DeleteAllItems(),
        stream->RequestSample(nullptr),
        stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put()),
    };
    for (size_t i = 0; i < std::size(calls); i++)
        EXPECT_EQ(calls[i], MF_E_SHUTDOWN) << "call " << i;
    EXPECT_EQ(source->Pause(), MF_E_INVALID_STATE_TRANSITION);
    EXPECT_EQ(source->SetD3DManager(nullptr), E_NOTIMPL);
    ULONG bytes = 5;
    EXPECT_EQ(source.as<IKsControl>()->KsProperty(nullptr, 0, nullptr, 0, &bytes),
              HRESULT(0x80070492));
    EXPECT_EQ(bytes, 0u);
    MF_STREAM_STATE state = MF_STREAM_STATE_RUNNING;
    EXPECT_EQ(stream.as<IMFMediaStream2>()->GetStreamState(&state), S_OK);
    EXPECT_EQ(state, MF_STREAM_STATE_STOPPED);
}

// Every call that hands out an interface or memory leaves its out pointer null when it fails,
// whatever the pointer held before (out_pointer_cases.h): the library's entry points, and the
// source's and the stream's calls while the source lives and after its shutdown.
TEST_F(CameraParts, AFailureLeavesTheOutPointerNull) {
    com_ptr<IClassFactory> factory;
    ASSERT_EQ(DllGetClassObject(kCameraSourceClsid, IID_IClassFactory, factory.put_void()), S_OK);
    com_ptr<IMFActivate> activator;
    auto source = NewSource(activator);
    ASSERT_TRUE(source);
    com_ptr<IMFAttributes> sourceAttributes = source.as<IMFAttributes>();
    com_ptr<IMFGetService> service = source.as<IMFGetService>();
    com_ptr<IMFAttributes> streamAttributes;
    ASSERT_EQ(source->GetStreamAttributes(0, streamAttributes.put()), S_OK);
    auto stream = streamAttributes.as<IMFMediaStream>();
    auto cases =
        SourceOutPointerCases(source.get(), stream.get(), sourceAttributes.get(), service.get());
    const OutPointerCase entryPoints[] = {
        {"DllGetClassObject of another class",
         [](void** out) { return DllGetClassObject(IID_IUnknown, IID_IClassFactory, out); },
         CLASS_E_CLASSNOTAVAILABLE, CLASS_E_CLASSNOTAVAILABLE},
        {"DllGetClassObject for another interface",
         [](void** out) { return DllGetClassObject(kCameraSourceClsid, IID_IMFActivate, out); },
         E_NOINTERFACE, E_NOINTERFACE},
        {"CreateInstance aggregated",
         [&](void** out) { return factory->CreateInstance(factory.get(), IID_IMFActivate, out); },
         CLASS_E_NOAGGREGATION, CLASS_E_NOAGGREGATION},
        {"CreateInstance for another interface",
         [&](void** out) { return factory->CreateInstance(nullptr, IID_IMFMediaSource, out); },
         E_NOINTERFACE, E_NOINTERFACE},
    };
    cases.insert(cases.begin(), std::begin(entryPoints), std::end(entryPoints));
    ExpectFailuresClearOutPointers(source.get(), cases);
}

// ---- media stream --------------------------------------------------------------------------

TEST(MediaStreamTypes, FrameDurations) {
    struct Case {
        uint32_t num, den;
        int64_t duration;
    } cases[] = {{30, 1, 333333},       {60, 1, 166666}, {120, 1, 83333}, {240, 1, 41666},
                 {30000, 1001, 333666}, {0, 1, 333333},  {30, 0, 333333}, {20000000, 1, 1}};
    MFStartup(MF_VERSION, MFSTARTUP_FULL);
    for (const auto& c : cases) {
        com_ptr<IMFMediaType> type;
        MFCreateMediaType(type.put());
        MFSetAttributeRatio(type.get(), MF_MT_FRAME_RATE, c.num, c.den);
        EXPECT_EQ(FrameDurationFromMediaType(type.get()), c.duration) << c.num << "/" << c.den;
    }
    com_ptr<IMFMediaType> none;
    MFCreateMediaType(none.put());
    EXPECT_EQ(FrameDurationFromMediaType(none.get()), 333333);
    EXPECT_EQ(FrameDurationFromMediaType(nullptr), 333333);
    MFShutdown();
}

TEST_F(CameraParts, StreamStatesAndTypes) {
    com_ptr<IMFActivate> activator;
    auto source = NewSource(activator);
    com_ptr<IMFAttributes> a;
    ASSERT_EQ(source->GetStreamAttributes(0, a.put()), S_OK);
    auto stream = a.as<IMFMediaStream2>();
    EXPECT_EQ(stream->RequestSample(nullptr), MF_E_INVALIDREQUEST);
    EXPECT_EQ(stream->SetStreamState(MF_STREAM_STATE_PAUSED), MF_E_INVALID_STATE_TRANSITION);
    EXPECT_EQ(stream->SetStreamState(MF_STREAM_STATE(3)), MF_E_INVALID_STATE_TRANSITION);
    EXPECT_EQ(stream->SetStreamState(MF_STREAM_STATE_STOPPED), S_OK);
    EXPECT_EQ(stream->SetStreamState(MF_STREAM_STATE_RUNNING), E_POINTER);  // no allocator
    GUID category{};
    EXPECT_EQ(a->GetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, &category), S_OK);
    EXPECT_EQ(category, PINNAME_VIDEO_CAPTURE);

    com_ptr<IMFStreamDescriptor> sd;
    ASSERT_EQ(stream->GetStreamDescriptor(sd.put()), S_OK);
    com_ptr<IMFMediaTypeHandler> handler;
    sd->GetMediaTypeHandler(handler.put());
    const UINT32 bitrates[] = {746496000, 1492992000, 2985984000u, 4294967295u};
    for (DWORD i = 0; i < 4; i++) {
        com_ptr<IMFMediaType> t;
        ASSERT_EQ(handler->GetMediaTypeByIndex(i, t.put()), S_OK);
        UINT32 v = 0;
        t->GetUINT32(MF_MT_AVG_BITRATE, &v);
        EXPECT_EQ(v, bitrates[i]);
        t->GetUINT32(MF_MT_SAMPLE_SIZE, &v);
        EXPECT_EQ(v, 3110400u);
        t->GetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, &v);
        EXPECT_EQ(v, 2u);
        t->GetUINT32(MF_MT_YUV_MATRIX, &v);
        EXPECT_EQ(v, 1u);
        EXPECT_TRUE(IsOfferedMediaType(t.get()));
    }
    com_ptr<IMFMediaType> current;
    ASSERT_EQ(handler->GetCurrentMediaType(current.put()), S_OK);
    EXPECT_EQ(FrameDurationFromMediaType(current.get()), 333333);
    source->Shutdown();
    EXPECT_EQ(stream->RequestSample(nullptr), MF_E_SHUTDOWN);
}

// ---- sample production against a client ---------------------------------------------------

// A sample of the machine's allocator, seen through a wrapper of the client's: its attributes
// are its own, the rest is the machine's sample. `onFirstAddRef` runs when something other than
// the allocator first takes a reference (the event that carries it).
class WrappedSample final : public AttributeStore<IMFSample> {
  public:
    WrappedSample(com_ptr<IMFSample> inner, std::function<void()> onFirstAddRef)
        : inner_(std::move(inner)), onFirstAddRef_(std::move(onFirstAddRef)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IMFAttributes && iid != IID_IMFSample)
            return E_NOINTERFACE;
        *out = static_cast<IMFSample*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        ULONG n = ++refs_;
        if (!hooked_.exchange(true) && onFirstAddRef_) onFirstAddRef_();
        return n;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetSampleFlags(DWORD* f) override {
        return inner_->GetSampleFlags(f);
    }
    HRESULT STDMETHODCALLTYPE SetSampleFlags(DWORD f) override { return inner_->SetSampleFlags(f); }
    HRESULT STDMETHODCALLTYPE GetSampleTime(LONGLONG* t) override {
        return inner_->GetSampleTime(t);
    }
    HRESULT STDMETHODCALLTYPE SetSampleTime(LONGLONG t) override {
        return inner_->SetSampleTime(t);
    }
    HRESULT STDMETHODCALLTYPE GetSampleDuration(LONGLONG* d) override {
        return inner_->GetSampleDuration(d);
    }
    HRESULT STDMETHODCALLTYPE SetSampleDuration(LONGLONG d) override {
        return inner_->SetSampleDuration(d);
    }
    HRESULT STDMETHODCALLTYPE GetBufferCount(DWORD* n) override {
        return inner_->GetBufferCount(n);
    }
    HRESULT STDMETHODCALLTYPE GetBufferByIndex(DWORD i, IMFMediaBuffer** b) override {
        return inner_->GetBufferByIndex(i, b);
    }
    HRESULT STDMETHODCALLTYPE ConvertToContiguousBuffer(IMFMediaBuffer** b) override {
        return inner_->ConvertToContiguousBuffer(b);
    }
    HRESULT STDMETHODCALLTYPE AddBuffer(IMFMediaBuffer* b) override { return inner_->AddBuffer(b); }
    HRESULT STDMETHODCALLTYPE RemoveBufferByIndex(DWORD i) override {
        return inner_->RemoveBufferByIndex(i);
    }
    HRESULT STDMETHODCALLTYPE RemoveAllBuffers() override { return inner_->RemoveAllBuffers(); }
    HRESULT STDMETHODCALLTYPE GetTotalLength(DWORD* n) override {
        return inner_->GetTotalLength(n);
    }
    HRESULT STDMETHODCALLTYPE CopyToBuffer(IMFMediaBuffer* b) override {
        return inner_->CopyToBuffer(b);
    }

  private:
    std::atomic<ULONG> refs_{1};
    com_ptr<IMFSample> inner_;
    std::function<void()> onFirstAddRef_;
    std::atomic<bool> hooked_{false};
};

// The client's allocator: the machine's, seen through a wrapper that counts the requests it
// could not serve (every sample out) and can wrap the samples it hands out. Its notification
// interface is the machine allocator's.
class ClientAllocator final : public IMFVideoSampleAllocator {
  public:
    ClientAllocator() {
        MFCreateVideoSampleAllocatorEx(IID_IMFVideoSampleAllocatorEx, inner_.put_void());
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == IID_IMFVideoSampleAllocatorCallback) return inner_->QueryInterface(iid, out);
        if (iid != IID_IUnknown && iid != IID_IMFVideoSampleAllocator) return E_NOINTERFACE;
        *out = static_cast<IMFVideoSampleAllocator*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE SetDirectXManager(IUnknown* m) override {
        return inner_->SetDirectXManager(m);
    }
    HRESULT STDMETHODCALLTYPE UninitializeSampleAllocator() override {
        return inner_->UninitializeSampleAllocator();
    }
    HRESULT STDMETHODCALLTYPE InitializeSampleAllocator(DWORD n, IMFMediaType* t) override {
        return inner_->InitializeSampleAllocator(n, t);
    }
    HRESULT STDMETHODCALLTYPE AllocateSample(IMFSample** out) override {
        com_ptr<IMFSample> sample;
        HRESULT hr = inner_->AllocateSample(sample.put());
        if (hr == MF_E_SAMPLEALLOCATOR_EMPTY) {
            std::lock_guard<std::mutex> guard(mutex_);
            empty_++;
            changed_.notify_all();
        }
        if (FAILED(hr)) return hr;
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            hook = std::exchange(wrapNext_, nullptr);
        }
        if (hook) {
            *out = new WrappedSample(std::move(sample), std::move(hook));
            return S_OK;
        }
        *out = sample.detach();
        return S_OK;
    }
    int EmptyCount() {
        std::lock_guard<std::mutex> guard(mutex_);
        return empty_;
    }
    // Waits until `count` requests in all found every sample out.
    bool WaitForEmpty(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return empty_ >= count; });
    }
    // The next sample handed out is wrapped, with this hook.
    void WrapNext(std::function<void()> onFirstAddRef) {
        std::lock_guard<std::mutex> guard(mutex_);
        wrapNext_ = std::move(onFirstAddRef);
    }

  private:
    std::atomic<ULONG> refs_{1};
    com_ptr<IMFVideoSampleAllocatorEx> inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int empty_ = 0;
    std::function<void()> wrapNext_;
};

// The next event of a generator within 20 s, as a client waits for it.
com_ptr<IMFMediaEvent> NextEvent(IMFMediaEventGenerator* generator) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        com_ptr<IMFMediaEvent> event;
        HRESULT hr = generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put());
        if (SUCCEEDED(hr)) return event;
        if (hr != MF_E_NO_EVENTS_AVAILABLE || std::chrono::steady_clock::now() > deadline)
            return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

MediaEventType TypeOf(IMFMediaEvent* event) {
    MediaEventType type = MEUnknown;
    if (event) event->GetType(&type);
    return type;
}

com_ptr<IMFSample> SampleOf(IMFMediaEvent* event) {
    com_ptr<IMFSample> sample;
    PROPVARIANT value;
    PropVariantInit(&value);
    if (event && SUCCEEDED(event->GetValue(&value)) && value.vt == VT_UNKNOWN && value.punkVal)
        value.punkVal->QueryInterface(IID_IMFSample, sample.put_void());
    PropVariantClear(&value);
    return sample;
}

class ProducerAndClient : public CameraParts {
  protected:
    // Starts a new source at 240 frames a second with the client's allocator and returns its
    // stream, past MEStreamStarted.
    com_ptr<IMFMediaStream> Start() {
        source_ = NewSource(activator_);
        allocator_.attach(new ClientAllocator());
        auto control = source_.as<IMFSampleAllocatorControl>();
        EXPECT_EQ(control->SetDefaultAllocator(0, allocator_.get()), S_OK);
        com_ptr<IMFPresentationDescriptor> pd;
        EXPECT_EQ(source_->CreatePresentationDescriptor(pd.put()), S_OK);
        pd->SelectStream(0);
        BOOL selected = FALSE;
        com_ptr<IMFStreamDescriptor> sd;
        com_ptr<IMFMediaTypeHandler> handler;
        com_ptr<IMFMediaType> fastest;
        pd->GetStreamDescriptorByIndex(0, &selected, sd.put());
        sd->GetMediaTypeHandler(handler.put());
        handler->GetMediaTypeByIndex(3, fastest.put());
        handler->SetCurrentMediaType(fastest.get());
        PROPVARIANT position;
        PropVariantInit(&position);
        EXPECT_EQ(source_->Start(pd.get(), nullptr, &position), S_OK);
        com_ptr<IMFMediaStream> stream;
        for (;;) {
            auto event = NextEvent(source_.get());
            if (!event) return nullptr;
            if (TypeOf(event.get()) != MENewStream) continue;
            PROPVARIANT value;
            PropVariantInit(&value);
            event->GetValue(&value);
            if (value.vt == VT_UNKNOWN && value.punkVal)
                value.punkVal->QueryInterface(IID_IMFMediaStream, stream.put_void());
            PropVariantClear(&value);
            break;
        }
        if (stream) {
            EXPECT_EQ(TypeOf(NextEvent(stream.get()).get()), DWORD(MEStreamStarted));
        }
        return stream;
    }
    void TearDown() override {
        if (source_) source_->Shutdown();
        source_ = nullptr;
        activator_ = nullptr;
        allocator_ = nullptr;
        CameraParts::TearDown();
    }
    com_ptr<IMFActivate> activator_;
    com_ptr<IMFMediaSourceEx> source_;
    com_ptr<ClientAllocator> allocator_;
};

// A client that holds all ten samples and asks for another: the request waits, and is answered
// as soon as one sample comes back (with its token), never lost.
TEST_F(ProducerAndClient, ARequestWaitsForASampleToComeBack) {
    auto stream = Start();
    ASSERT_TRUE(stream);
    std::vector<com_ptr<IMFSample>> held;
    for (int i = 0; i < 10; i++) {
        ASSERT_EQ(stream->RequestSample(nullptr), S_OK);
        auto event = NextEvent(stream.get());
        ASSERT_EQ(TypeOf(event.get()), DWORD(MEMediaSample)) << "sample " << i;
        held.push_back(SampleOf(event.get()));
    }
    com_ptr<IMFAttributes> token;
    MFCreateAttributes(token.put(), 1);
    ASSERT_EQ(stream->RequestSample(token.get()), S_OK);
    ASSERT_TRUE(allocator_->WaitForEmpty(1));
    held.pop_back();  // one comes back
    {
        auto event = NextEvent(stream.get());
        ASSERT_EQ(TypeOf(event.get()), DWORD(MEMediaSample));
        auto sample = SampleOf(event.get());
        com_ptr<IUnknown> carried;
        ASSERT_EQ(sample->GetUnknown(MFSampleExtension_Token, IID_IUnknown, carried.put_void()),
                  S_OK);
        EXPECT_EQ(carried.get(), token.as<IUnknown>().get());
        held.push_back(sample);
    }

    // Three requests while every sample is out; three samples come back at once (one
    // notification may serve several): all three are answered, in order.
    com_ptr<IMFAttributes> tokens[3];
    int empty = allocator_->EmptyCount();
    for (auto& t : tokens) {
        MFCreateAttributes(t.put(), 1);
        ASSERT_EQ(stream->RequestSample(t.get()), S_OK);
    }
    ASSERT_TRUE(allocator_->WaitForEmpty(empty + 1));
    held.resize(7);
    for (auto& t : tokens) {
        auto e = NextEvent(stream.get());
        ASSERT_EQ(TypeOf(e.get()), DWORD(MEMediaSample));
        auto s = SampleOf(e.get());
        com_ptr<IUnknown> got;
        s->GetUnknown(MFSampleExtension_Token, IID_IUnknown, got.put_void());
        EXPECT_EQ(got.get(), t.as<IUnknown>().get());
        held.push_back(s);
    }

    // A request still waiting when the source stops is cancelled with the rest.
    empty = allocator_->EmptyCount();
    ASSERT_EQ(stream->RequestSample(nullptr), S_OK);
    ASSERT_TRUE(allocator_->WaitForEmpty(empty + 1));
    ASSERT_EQ(source_->Stop(), S_OK);
    held.clear();
    EXPECT_EQ(TypeOf(NextEvent(stream.get()).get()), DWORD(MEStreamStopped));
    com_ptr<IMFMediaEvent> late;
    EXPECT_EQ(stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, late.put()), MF_E_NO_EVENTS_AVAILABLE);
}

// A stop that comes while the producer queues a sample: the sample is queued before
// MEStreamStopped or not at all, never after it.
TEST_F(ProducerAndClient, NoSampleAfterTheStreamStopped) {
    auto stream = Start();
    ASSERT_TRUE(stream);
    std::thread stopper;
    std::promise<void> hookDone;
    allocator_->WrapNext([&] {
        // The event that carries the sample takes its reference: stop the source now, from
        // another thread, and give the stop a moment to get through if nothing holds it back.
        std::promise<void> stopped;
        auto done = stopped.get_future();
        stopper = std::thread([this, stopped = std::move(stopped)]() mutable {
            EXPECT_EQ(source_->Stop(), S_OK);
            stopped.set_value();
        });
        done.wait_for(std::chrono::seconds(1));
        hookDone.set_value();
    });
    ASSERT_EQ(stream->RequestSample(nullptr), S_OK);
    std::vector<MediaEventType> seen;
    while (seen.empty() || seen.back() != MEStreamStopped) {
        auto event = NextEvent(stream.get());
        ASSERT_TRUE(event);
        seen.push_back(TypeOf(event.get()));
    }
    ASSERT_EQ(hookDone.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    stopper.join();
    EXPECT_EQ(seen, (std::vector<MediaEventType>{MEMediaSample, MEStreamStopped}));
}

// ---- registration --------------------------------------------------------------------------

class Registration : public ::testing::Test {
  protected:
    simctl::ScopedMachine machine_;
};

TEST_F(Registration, NeedsElevationAndAFullPath) {
    RunElevated();
    InstallLibrary();
    RunAsUser();
    EXPECT_EQ(CallExport(kInstallPath, "DllRegisterServer"), E_ACCESSDENIED);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCameraClassKey, 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);

    // A path longer than the 260-character buffer would be registered cut short: refused.
    RunElevated();
    std::wstring deep = L"C:\\Program Files\\Orvendelia\\" + std::wstring(240, L'd') +
                        L"\\OrvendeliaCameraSource.dll";
    InstallLibrary(deep);
    EXPECT_EQ(CallExport(deep, "DllRegisterServer"), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCameraClassKey, 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    // A library that ordinary users may replace would run their code in the Frame Server.
    const std::wstring shared = L"C:\\Users\\Public\\OrvendeliaCameraSource.dll";
    InstallLibrary(shared);
    simctl::setLive("/fileSecurity/C:\\Users\\Public\\OrvendeliaCameraSource.dll",
                    "O:BAD:(A;;FA;;;BA)(A;;FA;;;SY)(A;;FA;;;BU)");
    EXPECT_EQ(CallExport(shared, "DllRegisterServer"), E_ACCESSDENIED);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCameraClassKey, 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CallExport(kInstallPath, "DllRegisterServer"), S_OK);
    RunAsUser();
    EXPECT_EQ(CallExport(kInstallPath, "DllUnregisterServer"), E_ACCESSDENIED);
}

// Unregistering a class that is not registered is no failure, whoever asks; removing one that
// is takes an administrator, and only the administrator's removal takes it away.
TEST_F(Registration, UnregisteringWhatIsNotRegisteredSucceedsForAnyone) {
    RunElevated();
    InstallLibrary();
    struct Step {
        bool registered, elevated;
        HRESULT result;
        bool registeredAfter;
    } steps[] = {
        {false, false, S_OK, false},
        {false, true, S_OK, false},
        {true, false, E_ACCESSDENIED, true},
        {true, true, S_OK, false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.registered ? "registered" : "never registered") +
                     (s.elevated ? ", administrator" : ", user"));
        RunElevated();
        if (s.registered) {
            ASSERT_EQ(CallExport(kInstallPath, "DllRegisterServer"), S_OK);
        }
        if (!s.elevated) RunAsUser();
        EXPECT_EQ(CallExport(kInstallPath, "DllUnregisterServer"), s.result);
        HKEY key = nullptr;
        LSTATUS open = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCameraClassKey, 0, KEY_READ, &key);
        EXPECT_EQ(open == ERROR_SUCCESS, s.registeredAfter);
        if (key) RegCloseKey(key);
        RunElevated();
        CallExport(kInstallPath, "DllUnregisterServer");
    }
}

// Sample buffers the allocator lays out differently: a wider pitch is filled row by row; a
// narrower pitch or too short a buffer gives no sample.
TEST_F(Registration, BufferLayouts) {
    RunElevated();
    InstallLibrary();
    ASSERT_EQ(CallExport(kInstallPath, "DllRegisterServer"), S_OK);
    struct Layout {
        int32_t pitch;
        int64_t adjust;
        bool delivered;
    } layouts[] = {{2048, 0, true}, {1900, 0, false}, {1920, -1, false}, {0, 0, true}};
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.pitch);
        simctl::setSampleBufferLayout(l.pitch, l.adjust);
        simctl::FrameServer server;
        ASSERT_EQ(server.status(), S_OK);
        ASSERT_EQ(server.start(3), S_OK);
        std::vector<simctl::CameraSample> samples;
        HRESULT hr = server.receive(1, samples, 1, nullptr, l.delivered ? 5000 : 300);
        if (l.delivered) {
            ASSERT_EQ(hr, S_OK);
            EXPECT_TRUE(samples[0].picture == PlaceholderPicture());
        } else {
            EXPECT_EQ(hr, HRESULT_FROM_WIN32(WAIT_TIMEOUT));
        }
        server.close();
    }
    simctl::setSampleBufferLayout(0, 0);
}

}  // namespace
