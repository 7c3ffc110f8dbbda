// The camera source's parts one by one: the frame section protocol, the class factory and the
// activator, the source's and the stream's answers, and registration.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <aclapi.h>
#include <ksmedia.h>
#include <sddl.h>

#include "activator.h"
#include "camera_identity.h"
#include "camera_test_support.h"
#include "media_stream.h"
#include "module.h"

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

TEST(FrameSectionHeader, ValidOnlyWithTheSixValues) {
    FrameSectionHeader good{kFrameMagic, 1, 1920, 1080, 1920, 3110400, 7, 99, {}};
    EXPECT_TRUE(IsFrameHeaderValid(&good));
    EXPECT_FALSE(IsFrameHeaderValid(nullptr));
    uint32_t FrameSectionHeader::*fields[] = {
        &FrameSectionHeader::magic,  &FrameSectionHeader::version, &FrameSectionHeader::width,
        &FrameSectionHeader::height, &FrameSectionHeader::stride,  &FrameSectionHeader::frameBytes};
    for (auto field : fields) {
        FrameSectionHeader bad = good;
        bad.*field += 1;
        EXPECT_FALSE(IsFrameHeaderValid(&bad));
    }
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&good);
    EXPECT_EQ(bytes[0], 0x41);
    EXPECT_EQ(bytes[3], 0x4F);
}

TEST_F(CameraParts, SectionProtocol) {
    FrameSectionMapping source;
    ASSERT_EQ(EnsureFrameSection(source), S_OK);
    auto* header = reinterpret_cast<FrameSectionHeader*>(source.view);
    EXPECT_EQ(header->sequence, 0u);
    EXPECT_EQ(header->timestampMs, 0u);
    auto placeholder = PlaceholderPicture();
    EXPECT_EQ(std::memcmp(FrameSlot(source.view, 0), placeholder.data(), kFrameBytes), 0);
    EXPECT_EQ(std::memcmp(FrameSlot(source.view, 1), placeholder.data(), kFrameBytes), 0);
    std::vector<uint8_t> out(kFrameBytes, 7);
    CopyNewestFrame(source, out.data(), kFrameStride);
    EXPECT_TRUE(out == placeholder);

    // Publishes alternate slots, 1 first; the sequence counts them in its upper bits.
    Writer writer;
    ASSERT_TRUE(writer.open());
    const uint64_t sequences[] = {3, 4, 7, 8};
    for (uint32_t n = 0; n < 4; n++) {
        auto picture = TestPicture(n);
        ASSERT_TRUE(writer.publish(picture));
        EXPECT_EQ(header->sequence, sequences[n]);
        EXPECT_EQ(std::memcmp(FrameSlot(source.view, sequences[n]), picture.data(), kFrameBytes),
                  0);
        CopyNewestFrame(source, out.data(), kFrameStride);
        EXPECT_TRUE(out == picture);
    }
    // A failed composition publishes nothing.
    EXPECT_FALSE(PublishFrame(writer.view(), [](uint8_t*) { return false; }));
    EXPECT_EQ(header->sequence, 8u);

    // A pitch of 2048: 1620 rows of 1920 bytes, the rest of each row untouched.
    std::vector<uint8_t> wide(2048 * kFrameRows, 0xEE);
    CopyNewestFrame(source, wide.data(), 2048);
    auto last = TestPicture(3);
    for (uint32_t r = 0; r < kFrameRows; r += 97) {
        EXPECT_EQ(std::memcmp(wide.data() + r * 2048, last.data() + r * 1920, 1920), 0);
        EXPECT_EQ(wide[r * 2048 + 1920], 0xEE);
        EXPECT_EQ(wide[r * 2048 + 2047], 0xEE);
    }

    // A source that opens the section again keeps its frames; a different version is
    // re-initialised.
    FrameSectionMapping second;
    ASSERT_EQ(EnsureFrameSection(second), S_OK);
    EXPECT_EQ(reinterpret_cast<FrameSectionHeader*>(second.view)->sequence, 8u);
    CloseFrameSection(second);
    header->version = 2;
    ASSERT_EQ(EnsureFrameSection(source), S_OK);  // its own view is no longer valid: re-made
    header = reinterpret_cast<FrameSectionHeader*>(source.view);
    EXPECT_TRUE(IsFrameHeaderValid(header));
    EXPECT_EQ(header->sequence, 0u);
    CloseFrameSection(source);
}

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

// Writers publish over and over, from two threads of one process, while the reader
// copies: every copy is one whole published frame (each frame is one byte value) or the
// placeholder, never a mix.
TEST_F(CameraParts, NoTornFrameWhilePublishing) {
    FrameSectionMapping source;
    ASSERT_EQ(EnsureFrameSection(source), S_OK);
    std::atomic<bool> done{false};
    auto write = [&](uint8_t base) {
        Writer writer;
        if (!writer.open()) return;
        for (uint8_t v = base; !done.load(); v = uint8_t(v + 2)) {
            writer.publish(std::vector<uint8_t>(kFrameBytes, uint8_t(v | 1)));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    std::thread a(write, 0), b(write, 1);
    auto* header = reinterpret_cast<FrameSectionHeader*>(source.view);
    while (std::atomic_ref<uint64_t>(header->sequence).load() == 0) std::this_thread::yield();
    std::vector<uint8_t> out(kFrameBytes);
    int whole = 0;
    for (int i = 0; i < 200; i++) {
        CopyNewestFrame(source, out.data(), kFrameStride);
        if (out[0] == kPlaceholderLuma && out[kFrameBytes - 1] == kPlaceholderChroma) continue;
        bool uniform = std::all_of(out.begin(), out.end(), [&](uint8_t x) { return x == out[0]; });
        EXPECT_TRUE(uniform) << "copy " << i;
        whole++;
    }
    done = true;
    a.join();
    b.join();
    EXPECT_GT(whole, 0);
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
