// OrvendeliaCameraSource.dll loaded as COM loads an in-process server, under Wine and through
// Wine's own Media Foundation (its event queues, work queues, media types, samples and video
// sample allocator): the entry points, the class factory and the activator, the source with its
// stream and their events, samples with the placeholder picture and with a frame that the
// feeder's publishing code put into the frame section, and the library's count of live objects.
// The Frame Server's activation needs the sensor-profile functions of mfsensorgroup.dll, which
// Wine lacks: a stand-in of ours lies beside this program (see mfsensorgroup_standin.cc).
//
// The checks are those of Microsoft's documentation; where Wine does otherwise, the test says so
// and skips that check.
//
// camera_source_test [GoogleTest options] SOURCE_DLL   (the library's path, Windows form)
#include <windows.h>

#include <aclapi.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#if __has_include(<sdk_additions/mfidl.h>)
#include <sdk_additions/mfidl.h>
#endif
#include <sddl.h>
#include <unknwn.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "frame_conversion.h"
#include "frame_section.h"
#include "tests/out_pointer_cases.h"

namespace {

std::wstring sourcePath;

// {3E8A41C7-5B20-4F96-8D1E-7C04A9B2F635}, the camera source's class.
constexpr GUID kCameraClass = {
    0x3E8A41C7, 0x5B20, 0x4F96, {0x8D, 0x1E, 0x7C, 0x04, 0xA9, 0xB2, 0xF6, 0x35}};
// MFT_TRANSFORM_CLSID_Attribute, which a new activator holds: the class it activates.
constexpr GUID kTransformClassAttribute = {
    0x6821C42B, 0x65A4, 0x4E82, {0x99, 0xBC, 0x9A, 0x88, 0x20, 0x5E, 0xCD, 0x0C}};
// Some other class.
constexpr GUID kOtherClass = {
    0x3E8A41C7, 0x5B20, 0x4F96, {0x8D, 0x1E, 0x7C, 0x04, 0xA9, 0xB2, 0xF6, 0x36}};
// MF_DEVICEMFT_SENSORPROFILE_COLLECTION, under which the source keeps its sensor profiles.
constexpr GUID kSensorProfileCollection = {
    0x36EBDC44, 0xB12C, 0x441B, {0x89, 0xF4, 0x08, 0xB2, 0xF4, 0x1A, 0x9C, 0xFC}};
// KSCAMERAPROFILE_Legacy, the one profile's type.
constexpr GUID kLegacyProfile = {
    0xB4894D81, 0x62B7, 0x4EEC, {0x87, 0x40, 0x80, 0x65, 0x8C, 0x4A, 0x9D, 0x3E}};
// The stream's four attributes: MF_DEVICESTREAM_STREAM_CATEGORY (PINNAME_VIDEO_CAPTURE),
// MF_DEVICESTREAM_STREAM_ID, MF_DEVICESTREAM_FRAMESERVER_SHARED and
// MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES.
constexpr GUID kStreamCategory = {
    0x2939E7B8, 0xA62E, 0x4579, {0xB6, 0x74, 0xD4, 0x07, 0x3D, 0xFA, 0xBB, 0xBA}};
constexpr GUID kVideoCapturePin = {
    0xFB6C4281, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
constexpr GUID kStreamId = {
    0x11BD5120, 0xD124, 0x446B, {0x88, 0xE6, 0x17, 0x06, 0x02, 0x57, 0xFF, 0xF9}};
constexpr GUID kFrameServerShared = {
    0x1CB378E9, 0xB279, 0x41D4, {0xAF, 0x97, 0x34, 0xA2, 0x43, 0xE6, 0x83, 0x20}};
constexpr GUID kFrameSourceTypes = {
    0x17145FD1, 0x1B2B, 0x423C, {0x80, 0x01, 0x2B, 0x68, 0x33, 0xED, 0x35, 0x88}};

// The events of a source and its stream, by their documented numbers.
constexpr MediaEventType kSourceStarted = 201, kStreamStarted = 202, kNewStream = 205,
                         kUpdatedStream = 206, kSourceStopped = 207, kStreamStopped = 208,
                         kMediaSample = 213;

// What an out pointer holds before a call that must clear it on failure.
IUnknown* const kNotCleared = reinterpret_cast<IUnknown*>(uintptr_t(0x10));

using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadNowFunction = HRESULT(STDAPICALLTYPE*)();
using RegisterFunction = HRESULT(STDAPICALLTYPE*)();
// The stand-in's own exports (mfsensorgroup_standin.cc).
using ProfileFilterFunction = HRESULT(STDAPICALLTYPE*)(IMFSensorProfile*, UINT32, UINT32, LPWSTR,
                                                       UINT32);
using FailCollectionsFunction = HRESULT(STDAPICALLTYPE*)(HRESULT);

// One interface reference, released when it goes.
template <class T>
struct Ref {
    T* p = nullptr;
    Ref() = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { reset(); }
    void reset() {
        if (p) p->Release();
        p = nullptr;
    }
    void** put() {
        reset();
        return reinterpret_cast<void**>(&p);
    }
    T** out() {
        reset();
        return &p;
    }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

template <class T>
void QueryFrom(IUnknown* from, Ref<T>& into) {
    into.reset();
    if (from) from->QueryInterface(__uuidof(T), into.put());
}

// The next event of a generator, as a client waits for it (at most 20 s); null when none came.
void NextEvent(IMFMediaEventGenerator* generator, Ref<IMFMediaEvent>& event) {
    const ULONGLONG deadline = GetTickCount64() + 20000;
    for (;;) {
        HRESULT hr = generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.out());
        if (SUCCEEDED(hr) || hr != MF_E_NO_EVENTS_AVAILABLE || GetTickCount64() > deadline) return;
        Sleep(1);
    }
}

// An event as a client reads it: its type, extended type, status and value.
struct EventSeen {
    MediaEventType type = MEUnknown;
    GUID extended{};
    HRESULT status = E_FAIL;
    PROPVARIANT value{};
    EventSeen() { PropVariantInit(&value); }
    EventSeen(const EventSeen&) = delete;
    EventSeen& operator=(const EventSeen&) = delete;
    ~EventSeen() { PropVariantClear(&value); }
};

// Reads the next event of a generator; false when none came.
bool ReadEvent(IMFMediaEventGenerator* generator, EventSeen& seen) {
    Ref<IMFMediaEvent> event;
    NextEvent(generator, event);
    if (!event) return false;
    PropVariantClear(&seen.value);
    return SUCCEEDED(event->GetType(&seen.type)) &&
           SUCCEEDED(event->GetExtendedType(&seen.extended)) &&
           SUCCEEDED(event->GetStatus(&seen.status)) && SUCCEEDED(event->GetValue(&seen.value));
}

// Checks that the next event of a generator has this type, GUID_NULL as extended type, S_OK as
// status and a value of this variant type.
void ExpectEvent(IMFMediaEventGenerator* generator, MediaEventType type, VARTYPE vt,
                 EventSeen& seen) {
    ASSERT_TRUE(ReadEvent(generator, seen)) << "no event " << type;
    EXPECT_EQ(seen.type, type);
    EXPECT_TRUE(IsEqualGUID(seen.extended, GUID_NULL));
    EXPECT_EQ(seen.status, S_OK);
    EXPECT_EQ(seen.value.vt, vt);
}

void ExpectNoEvent(IMFMediaEventGenerator* generator) {
    Ref<IMFMediaEvent> event;
    EXPECT_EQ(generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.out()), MF_E_NO_EVENTS_AVAILABLE);
}

// The picture the camera shows while no fresh frame is to be had: luma 40, chroma 128.
std::vector<uint8_t> Placeholder() {
    std::vector<uint8_t> p(kFrameBytes, 128);
    std::memset(p.data(), 40, size_t(1920) * 1080);
    return p;
}

// An I420 1920 x 1080 picture whose bytes differ from row to row and column to column, and the
// NV12 picture it gives at its own size: the same luma, U and V interleaved.
struct TestPicture {
    std::vector<uint8_t> i420, nv12;
};
TestPicture MakeTestPicture() {
    TestPicture t;
    const size_t lumaBytes = size_t(1920) * 1080, chromaBytes = size_t(960) * 540;
    t.i420.resize(lumaBytes + 2 * chromaBytes);
    t.nv12.resize(kFrameBytes);
    for (size_t y = 0; y < 1080; y++)
        for (size_t x = 0; x < 1920; x++)
            t.i420[y * 1920 + x] = t.nv12[y * 1920 + x] = uint8_t(x + 3 * y);
    for (size_t y = 0; y < 540; y++)
        for (size_t x = 0; x < 960; x++) {
            const uint8_t u = uint8_t(7 * x + y), v = uint8_t(x + 5 * y + 100);
            t.i420[lumaBytes + y * 960 + x] = u;
            t.i420[lumaBytes + chromaBytes + y * 960 + x] = v;
            t.nv12[lumaBytes + y * 1920 + 2 * x] = u;
            t.nv12[lumaBytes + y * 1920 + 2 * x + 1] = v;
        }
    return t;
}

// The 1620 rows of 1920 bytes in a sample's one buffer, as Lock2D gives them.
std::vector<uint8_t> SampleRows(IMFSample* sample) {
    DWORD count = 0;
    EXPECT_EQ(sample->GetBufferCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    Ref<IMFMediaBuffer> buffer;
    if (FAILED(sample->GetBufferByIndex(0, buffer.out()))) return {};
    Ref<IMF2DBuffer> buffer2d;
    QueryFrom(buffer.p, buffer2d);
    if (!buffer2d) return {};
    BYTE* first = nullptr;
    LONG pitch = 0;
    if (FAILED(buffer2d->Lock2D(&first, &pitch))) return {};
    std::vector<uint8_t> rows(kFrameBytes);
    if (pitch >= 1920) {
        for (size_t r = 0; r < kFrameRows; r++)
            std::memcpy(rows.data() + r * 1920, first + r * size_t(pitch), 1920);
    } else {
        ADD_FAILURE() << "pitch " << pitch;
        rows.clear();
    }
    buffer2d->Unlock2D();
    return rows;
}

// A picture check that prints the first difference rather than six million bytes.
testing::AssertionResult SamePicture(const std::vector<uint8_t>& got,
                                     const std::vector<uint8_t>& expected) {
    if (got.size() != expected.size())
        return testing::AssertionFailure() << got.size() << " bytes, not " << expected.size();
    for (size_t i = 0; i < got.size(); i++)
        if (got[i] != expected[i])
            return testing::AssertionFailure()
                   << "byte " << i << " (row " << i / 1920 << ", column " << i % 1920 << ") is "
                   << int(got[i]) << ", not " << int(expected[i]);
    return testing::AssertionSuccess();
}

// The sample that an MEMediaSample event carries.
void SampleOf(const EventSeen& seen, Ref<IMFSample>& sample) {
    sample.reset();
    if (seen.value.vt == VT_UNKNOWN) QueryFrom(seen.value.punkVal, sample);
}

// The SDDL form of a security descriptor's owner and DACL.
std::wstring OwnerAndDacl(PSECURITY_DESCRIPTOR descriptor) {
    LPWSTR text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
            &text, nullptr))
        return L"?";
    std::wstring s = text;
    LocalFree(text);
    return s;
}

// The default owner of what this process creates (its token's TokenOwner), in SDDL.
std::wstring DefaultOwner() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"?";
    alignas(TOKEN_OWNER) BYTE buffer[256];
    DWORD size = 0;
    std::wstring owner = L"?";
    if (GetTokenInformation(token, TokenOwner, buffer, sizeof buffer, &size)) {
        LPWSTR text = nullptr;
        if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_OWNER*>(buffer)->Owner, &text)) {
            owner = text;
            LocalFree(text);
        }
    }
    CloseHandle(token);
    return owner;
}

// A work item's callback that counts its references and its calls.
class CountingCallback final : public IMFAsyncCallback {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != __uuidof(IUnknown) && iid != __uuidof(IMFAsyncCallback)) return E_NOINTERFACE;
        *out = static_cast<IMFAsyncCallback*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
    HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult*) override {
        ++calls_;
        return S_OK;
    }
    ULONG refs() const { return refs_.load(); }
    int calls() const { return calls_.load(); }

  private:
    std::atomic<ULONG> refs_{1};
    std::atomic<int> calls_{0};
};

// Puts one work item on a serial work queue and waits (at most a few seconds) for the queue to
// run it and let go of it.
bool SerialQueueReleasesCallbacks() {
    DWORD queue = 0;
    if (FAILED(MFAllocateSerialWorkQueue(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, &queue)))
        return false;
    // Never freed: a queue that keeps its work items keeps this too.
    static CountingCallback probe;
    bool released = false;
    if (SUCCEEDED(MFPutWorkItem(queue, &probe, nullptr))) {
        const ULONGLONG deadline = GetTickCount64() + 3000;
        while (!(released = probe.calls() == 1 && probe.refs() == 1) && GetTickCount64() < deadline)
            Sleep(5);
    }
    MFUnlockWorkQueue(queue);
    return released;
}

class CameraSource : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        MFStartup(MF_VERSION, MFSTARTUP_FULL);
        serialQueuesReleaseCallbacks = SerialQueueReleasesCallbacks();
        library = LoadLibraryW(sourcePath.c_str());
        loadError = GetLastError();
        if (!library) return;
        getClassObject = reinterpret_cast<GetClassObjectFunction>(
            reinterpret_cast<void*>(GetProcAddress(library, "DllGetClassObject")));
        canUnloadNow = reinterpret_cast<CanUnloadNowFunction>(
            reinterpret_cast<void*>(GetProcAddress(library, "DllCanUnloadNow")));
        registerServer = reinterpret_cast<RegisterFunction>(
            reinterpret_cast<void*>(GetProcAddress(library, "DllRegisterServer")));
        unregisterServer = reinterpret_cast<RegisterFunction>(
            reinterpret_cast<void*>(GetProcAddress(library, "DllUnregisterServer")));
        // The stand-in is the library the source's import of the sensor-profile functions found.
        HMODULE standin = GetModuleHandleW(L"mfsensorgroup.dll");
        if (!standin) return;
        profileFilter = reinterpret_cast<ProfileFilterFunction>(
            reinterpret_cast<void*>(GetProcAddress(standin, "StandinProfileFilter")));
        failCollections = reinterpret_cast<FailCollectionsFunction>(
            reinterpret_cast<void*>(GetProcAddress(standin, "StandinFailProfileCollections")));
    }
    void SetUp() override {
        ASSERT_TRUE(library) << "LoadLibraryW error " << loadError;
        ASSERT_TRUE(getClassObject && canUnloadNow && registerServer && unregisterServer);
        ASSERT_TRUE(profileFilter && failCollections) << "the stand-in mfsensorgroup.dll";
        // Every test starts, and must end, with nothing of the library alive (see
        // streamsKeptByWorkQueue for where that cannot be).
        if (!streamsKeptByWorkQueue) {
            ASSERT_EQ(canUnloadNow(), S_OK);
        }
    }
    void TearDown() override {
        if (!canUnloadNow) return;
        // Streams that the work queue keeps stay alive for good: then no test can see the
        // library without live objects (TheLibraryMayBeUnloadedAtTheEnd says so).
        if (samplesRequested_ && !serialQueuesReleaseCallbacks) streamsKeptByWorkQueue = true;
        if (streamsKeptByWorkQueue) return;
        // A work item that a stream put holds the stream until it has run, also after its source
        // shut down (a work queue runs what was put): the library's last object goes then.
        const ULONGLONG deadline = GetTickCount64() + 20000;
        while (canUnloadNow() != S_OK && GetTickCount64() < deadline) Sleep(5);
        EXPECT_EQ(canUnloadNow(), S_OK) << "something was left alive";
    }

    static void factory(Ref<IClassFactory>& into) {
        ASSERT_EQ(getClassObject(kCameraClass, __uuidof(IClassFactory), into.put()), S_OK);
        ASSERT_TRUE(into.p);
    }
    static void newActivator(Ref<IMFActivate>& into) {
        Ref<IClassFactory> classFactory;
        factory(classFactory);
        ASSERT_EQ(classFactory->CreateInstance(nullptr, __uuidof(IMFActivate), into.put()), S_OK);
    }
    // A new source of a new activator, with its stream.
    static void activate(Ref<IMFActivate>& activator, Ref<IMFMediaSourceEx>& source,
                         Ref<IMFMediaStream>& stream) {
        newActivator(activator);
        ASSERT_TRUE(activator);
        activateFrom(activator.p, source, stream);
    }
    // A new source of this activator, with its stream.
    static void activateFrom(IMFActivate* activator, Ref<IMFMediaSourceEx>& source,
                             Ref<IMFMediaStream>& stream) {
        ASSERT_EQ(activator->ActivateObject(__uuidof(IMFMediaSourceEx), source.put()), S_OK);
        ASSERT_TRUE(source);
        Ref<IMFAttributes> streamAttributes;
        ASSERT_EQ(source->GetStreamAttributes(0, streamAttributes.out()), S_OK);
        QueryFrom(streamAttributes.p, stream);
        ASSERT_TRUE(stream);
    }
    // Gives the source a sample allocator of Wine's Media Foundation.
    static void giveAllocator(IMFMediaSourceEx* source) {
        Ref<IMFVideoSampleAllocatorEx> allocator;
        ASSERT_EQ(
            MFCreateVideoSampleAllocatorEx(__uuidof(IMFVideoSampleAllocatorEx), allocator.put()),
            S_OK);
        Ref<IMFSampleAllocatorControl> control;
        QueryFrom(source, control);
        ASSERT_TRUE(control);
        ASSERT_EQ(control->SetDefaultAllocator(0, allocator.p), S_OK);
    }
    // Starts the source with stream 0 selected at its current type (30 frames a second).
    static HRESULT start(IMFMediaSourceEx* source) {
        Ref<IMFPresentationDescriptor> pd;
        HRESULT hr = source->CreatePresentationDescriptor(pd.out());
        if (SUCCEEDED(hr)) hr = pd->SelectStream(0);
        PROPVARIANT position;
        PropVariantInit(&position);
        if (SUCCEEDED(hr)) hr = source->Start(pd.p, &GUID_NULL, &position);
        return hr;
    }

    static inline HMODULE library = nullptr;
    static inline DWORD loadError = 0;
    static inline GetClassObjectFunction getClassObject = nullptr;
    static inline CanUnloadNowFunction canUnloadNow = nullptr;
    static inline RegisterFunction registerServer = nullptr;
    static inline RegisterFunction unregisterServer = nullptr;
    static inline ProfileFilterFunction profileFilter = nullptr;
    static inline FailCollectionsFunction failCollections = nullptr;
    // Whether a serial work queue lets go of a work item once it has run it, as Windows' do (a
    // stream's sample requests are work items on such a queue, each holding the stream).
    static inline bool serialQueuesReleaseCallbacks = false;
    // Set once a test's streams could not go because the work queue kept them: from then on no
    // test can see the library without live objects.
    static inline bool streamsKeptByWorkQueue = false;
    // This test asks a stream for samples.
    bool samplesRequested_ = false;
};

// DllGetClassObject: only the camera's class, only IUnknown and IClassFactory, and a null out
// pointer refused; every refusal leaves the out pointer null, and nothing stays alive.
TEST_F(CameraSource, ClassObjectRules) {
    struct Case {
        const GUID* clsid;
        IID iid;
        bool nullOut;
        HRESULT expected;
    };
    const Case cases[] = {
        {&kOtherClass, __uuidof(IClassFactory), false, CLASS_E_CLASSNOTAVAILABLE},
        {&kOtherClass, __uuidof(IClassFactory), true, CLASS_E_CLASSNOTAVAILABLE},
        {&kCameraClass, __uuidof(IClassFactory), true, E_POINTER},
        {&kCameraClass, __uuidof(IMFActivate), false, E_NOINTERFACE},
        {&kCameraClass, __uuidof(IMFMediaSource), false, E_NOINTERFACE},
        {&kCameraClass, __uuidof(IUnknown), false, S_OK},
        {&kCameraClass, __uuidof(IClassFactory), false, S_OK},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        IUnknown* out = kNotCleared;
        EXPECT_EQ(
            getClassObject(*c.clsid, c.iid, c.nullOut ? nullptr : reinterpret_cast<void**>(&out)),
            c.expected);
        if (c.nullOut) continue;
        if (FAILED(c.expected)) {
            EXPECT_EQ(out, nullptr);
        } else {
            ASSERT_NE(out, nullptr);
            ASSERT_NE(out, kNotCleared);
            EXPECT_EQ(canUnloadNow(), S_FALSE);
            out->Release();
        }
        EXPECT_EQ(canUnloadNow(), S_OK);
    }
}

// The factory answers IUnknown and IClassFactory; CreateInstance refuses aggregation and any
// interface but the activator's, leaving the out pointer null, and gives an activator that holds
// the class it activates.
TEST_F(CameraSource, FactoryAndActivator) {
    Ref<IClassFactory> classFactory;
    factory(classFactory);
    Ref<IUnknown> unknown;
    EXPECT_EQ(classFactory->QueryInterface(__uuidof(IUnknown), unknown.put()), S_OK);
    Ref<IMFActivate> wrong;
    EXPECT_EQ(classFactory->QueryInterface(__uuidof(IMFActivate), wrong.put()), E_NOINTERFACE);
    EXPECT_EQ(wrong.p, nullptr);

    Ref<IUnknown> outer;
    ASSERT_EQ(getClassObject(kCameraClass, __uuidof(IUnknown), outer.put()), S_OK);
    IUnknown* aggregated = kNotCleared;
    EXPECT_EQ(classFactory->CreateInstance(outer.p, __uuidof(IMFActivate),
                                           reinterpret_cast<void**>(&aggregated)),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(aggregated, nullptr);
    EXPECT_EQ(classFactory->CreateInstance(nullptr, __uuidof(IMFActivate), nullptr), E_POINTER);
    IUnknown* notAnActivator = kNotCleared;
    EXPECT_EQ(classFactory->CreateInstance(nullptr, __uuidof(IMFMediaSource),
                                           reinterpret_cast<void**>(&notAnActivator)),
              E_NOINTERFACE);
    EXPECT_EQ(notAnActivator, nullptr);

    Ref<IMFActivate> activator;
    ASSERT_EQ(classFactory->CreateInstance(nullptr, __uuidof(IMFActivate), activator.put()), S_OK);
    Ref<IMFAttributes> attributes;
    ASSERT_EQ(activator->QueryInterface(__uuidof(IMFAttributes), attributes.put()), S_OK);
    Ref<IUnknown> activatorUnknown;
    ASSERT_EQ(activator->QueryInterface(__uuidof(IUnknown), activatorUnknown.put()), S_OK);
    // One object behind all three.
    EXPECT_EQ(static_cast<void*>(attributes.p), static_cast<void*>(activator.p));
    EXPECT_EQ(static_cast<void*>(activatorUnknown.p), static_cast<void*>(activator.p));
    UINT32 count = 0;
    EXPECT_EQ(activator->GetCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    GUID activates{};
    EXPECT_EQ(activator->GetGUID(kTransformClassAttribute, &activates), S_OK);
    EXPECT_TRUE(IsEqualGUID(activates, kCameraClass));
    EXPECT_EQ(activator->ShutdownObject(), S_OK);
    EXPECT_EQ(activator->DetachObject(), S_OK);
}

// DllCanUnloadNow is S_FALSE while a factory, an activator or a server lock lives, S_OK after.
TEST_F(CameraSource, UnloadWaitsForEveryObjectAndLock) {
    Ref<IClassFactory> classFactory;
    factory(classFactory);
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    Ref<IMFActivate> activator;
    ASSERT_EQ(classFactory->CreateInstance(nullptr, __uuidof(IMFActivate), activator.put()), S_OK);
    classFactory.reset();
    EXPECT_EQ(canUnloadNow(), S_FALSE) << "the activator lives";
    activator.reset();
    EXPECT_EQ(canUnloadNow(), S_OK);

    factory(classFactory);
    EXPECT_EQ(classFactory->LockServer(TRUE), S_OK);
    EXPECT_EQ(classFactory->LockServer(TRUE), S_OK);
    classFactory.reset();
    EXPECT_EQ(canUnloadNow(), S_FALSE) << "two locks";
    factory(classFactory);
    EXPECT_EQ(classFactory->LockServer(FALSE), S_OK);
    classFactory.reset();
    EXPECT_EQ(canUnloadNow(), S_FALSE) << "one lock";
    factory(classFactory);
    EXPECT_EQ(classFactory->LockServer(FALSE), S_OK);
    classFactory.reset();
    EXPECT_EQ(canUnloadNow(), S_OK);
}

// Activation builds a source with its stream and a sensor-profile collection; when the
// collection cannot be made, the activation fails with that answer and lets the new source and
// stream go (DllCanUnloadNow is S_OK once the activator is released).
TEST_F(CameraSource, AFailedActivationLetsTheSourceGo) {
    Ref<IClassFactory> classFactory;
    factory(classFactory);
    Ref<IMFActivate> activator;
    ASSERT_EQ(classFactory->CreateInstance(nullptr, __uuidof(IMFActivate), activator.put()), S_OK);
    classFactory.reset();
    EXPECT_EQ(activator->ActivateObject(__uuidof(IMFMediaSource), nullptr), E_POINTER);
    failCollections(E_NOTIMPL);
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto* source = reinterpret_cast<IMFMediaSource*>(kNotCleared);
        EXPECT_EQ(
            activator->ActivateObject(__uuidof(IMFMediaSource), reinterpret_cast<void**>(&source)),
            E_NOTIMPL);
        EXPECT_EQ(source, nullptr);
        EXPECT_EQ(canUnloadNow(), S_FALSE) << "the activator lives";
    }
    failCollections(S_OK);
}

// Each activation gives a new live source that carries the activator's attributes and one
// sensor profile: the legacy profile, index 0, whose filter for stream 0 admits every
// resolution and subtype at up to 240 frames a second.
TEST_F(CameraSource, ActivationGivesASourceWithItsSensorProfile) {
    Ref<IMFActivate> activator;
    newActivator(activator);
    ASSERT_TRUE(activator);
    Ref<IMFMediaSource> one, two;
    ASSERT_EQ(activator->ActivateObject(__uuidof(IMFMediaSource), one.put()), S_OK);
    ASSERT_EQ(activator->ActivateObject(__uuidof(IMFMediaSource), two.put()), S_OK);
    EXPECT_NE(one.p, two.p);
    DWORD characteristics = 0;
    EXPECT_EQ(one->GetCharacteristics(&characteristics), S_OK);
    EXPECT_EQ(characteristics, DWORD(MFMEDIASOURCE_IS_LIVE));

    Ref<IMFAttributes> attributes;
    QueryFrom(one.p, attributes);
    ASSERT_TRUE(attributes);
    GUID activates{};
    EXPECT_EQ(attributes->GetGUID(kTransformClassAttribute, &activates), S_OK);
    EXPECT_TRUE(IsEqualGUID(activates, kCameraClass));
    Ref<IMFSensorProfileCollection> collection;
    ASSERT_EQ(attributes->GetUnknown(kSensorProfileCollection, __uuidof(IMFSensorProfileCollection),
                                     collection.put()),
              S_OK);
    ASSERT_EQ(collection->GetProfileCount(), 1u);
    Ref<IMFSensorProfile> profile;
    ASSERT_EQ(collection->GetProfile(0, profile.out()), S_OK);
    SENSORPROFILEID id{};
    ASSERT_EQ(profile->GetProfileId(&id), S_OK);
    EXPECT_TRUE(IsEqualGUID(id.Type, kLegacyProfile));
    EXPECT_EQ(id.Index, 0u);
    wchar_t filter[64] = {};
    EXPECT_EQ(profileFilter(profile.p, 0, 0, filter, UINT32(std::size(filter))), S_OK);
    EXPECT_EQ(std::wstring(filter), L"((RES==;FRT<=240,1;SUT==))");
    EXPECT_EQ(profileFilter(profile.p, 0, 1, filter, UINT32(std::size(filter))),
              HRESULT_FROM_WIN32(ERROR_NOT_FOUND))
        << "one filter";
    EXPECT_EQ(profileFilter(profile.p, 1, 0, filter, UINT32(std::size(filter))),
              HRESULT_FROM_WIN32(ERROR_NOT_FOUND))
        << "for stream 0 alone";

    profile.reset();
    collection.reset();
    attributes.reset();
    EXPECT_EQ(one->Shutdown(), S_OK);
    EXPECT_EQ(two->Shutdown(), S_OK);
}

// The presentation descriptor holds the one stream, not selected; the stream descriptor, like
// the stream, carries the four stream attributes, and offers the four NV12 1920 x 1080 types
// at 30, 60, 120 and 240 frames a second, the first of them current.
TEST_F(CameraSource, DescriptorsAndMediaTypes) {
    Ref<IMFActivate> activator;
    Ref<IMFMediaSourceEx> source;
    Ref<IMFMediaStream> stream;
    activate(activator, source, stream);
    Ref<IMFPresentationDescriptor> pd;
    ASSERT_EQ(source->CreatePresentationDescriptor(pd.out()), S_OK);
    DWORD count = 0;
    ASSERT_EQ(pd->GetStreamDescriptorCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    BOOL selected = TRUE;
    Ref<IMFStreamDescriptor> sd;
    ASSERT_EQ(pd->GetStreamDescriptorByIndex(0, &selected, sd.out()), S_OK);
    EXPECT_FALSE(selected);
    DWORD identifier = 99;
    EXPECT_EQ(sd->GetStreamIdentifier(&identifier), S_OK);
    EXPECT_EQ(identifier, 0u);
    Ref<IMFStreamDescriptor> streamsOwn;
    ASSERT_EQ(stream->GetStreamDescriptor(streamsOwn.out()), S_OK);
    DWORD ownIdentifier = 99;
    EXPECT_EQ(streamsOwn->GetStreamIdentifier(&ownIdentifier), S_OK);
    EXPECT_EQ(ownIdentifier, 0u);

    Ref<IMFAttributes> streamAttributes;
    QueryFrom(stream.p, streamAttributes);
    ASSERT_TRUE(streamAttributes);
    for (IMFAttributes* holder : {static_cast<IMFAttributes*>(sd.p), streamAttributes.p}) {
        SCOPED_TRACE(holder == streamAttributes.p ? "stream" : "stream descriptor");
        GUID category{};
        EXPECT_EQ(holder->GetGUID(kStreamCategory, &category), S_OK);
        EXPECT_TRUE(IsEqualGUID(category, kVideoCapturePin));
        const std::pair<const GUID*, UINT32> numbers[] = {
            {&kStreamId, 0}, {&kFrameServerShared, 1}, {&kFrameSourceTypes, 1}};
        for (const auto& [key, value] : numbers) {
            UINT32 v = 99;
            EXPECT_EQ(holder->GetUINT32(*key, &v), S_OK);
            EXPECT_EQ(v, value);
        }
    }

    Ref<IMFMediaTypeHandler> handler;
    ASSERT_EQ(sd->GetMediaTypeHandler(handler.out()), S_OK);
    GUID major{};
    EXPECT_EQ(handler->GetMajorType(&major), S_OK);
    EXPECT_TRUE(IsEqualGUID(major, MFMediaType_Video));
    DWORD types = 0;
    ASSERT_EQ(handler->GetMediaTypeCount(&types), S_OK);
    ASSERT_EQ(types, 4u);
    struct Rate {
        UINT32 fps, bitrate;
    };
    const Rate rates[] = {
        {30, 746496000}, {60, 1492992000}, {120, 2985984000u}, {240, 4294967295u}};
    for (DWORD i = 0; i < 4; i++) {
        SCOPED_TRACE(rates[i].fps);
        Ref<IMFMediaType> type;
        ASSERT_EQ(handler->GetMediaTypeByIndex(i, type.out()), S_OK);
        GUID guid{};
        EXPECT_EQ(type->GetGUID(MF_MT_MAJOR_TYPE, &guid), S_OK);
        EXPECT_TRUE(IsEqualGUID(guid, MFMediaType_Video));
        EXPECT_EQ(type->GetGUID(MF_MT_SUBTYPE, &guid), S_OK);
        EXPECT_TRUE(IsEqualGUID(guid, MFVideoFormat_NV12));
        const std::pair<const GUID*, UINT64> pairs[] = {
            {&MF_MT_FRAME_SIZE, UINT64(1920) << 32 | 1080},
            {&MF_MT_FRAME_RATE, UINT64(rates[i].fps) << 32 | 1},
            {&MF_MT_PIXEL_ASPECT_RATIO, UINT64(1) << 32 | 1}};
        for (const auto& [key, value] : pairs) {
            UINT64 v = 0;
            EXPECT_EQ(type->GetUINT64(*key, &v), S_OK);
            EXPECT_EQ(v, value);
        }
        const std::pair<const GUID*, UINT32> numbers[] = {{&MF_MT_DEFAULT_STRIDE, 1920},
                                                          {&MF_MT_INTERLACE_MODE, 2},
                                                          {&MF_MT_ALL_SAMPLES_INDEPENDENT, 1},
                                                          {&MF_MT_FIXED_SIZE_SAMPLES, 1},
                                                          {&MF_MT_SAMPLE_SIZE, 3110400},
                                                          {&MF_MT_AVG_BITRATE, rates[i].bitrate},
                                                          {&MF_MT_YUV_MATRIX, 1},
                                                          {&MF_MT_VIDEO_PRIMARIES, 2},
                                                          {&MF_MT_TRANSFER_FUNCTION, 5},
                                                          {&MF_MT_VIDEO_NOMINAL_RANGE, 2}};
        for (const auto& [key, value] : numbers) {
            UINT32 v = 0;
            EXPECT_EQ(type->GetUINT32(*key, &v), S_OK);
            EXPECT_EQ(v, value);
        }
        UINT32 attributeCount = 0;
        EXPECT_EQ(type->GetCount(&attributeCount), S_OK);
        EXPECT_EQ(attributeCount, 15u) << "nothing else";
    }
    Ref<IMFMediaType> current;
    ASSERT_EQ(handler->GetCurrentMediaType(current.out()), S_OK);
    UINT64 rate = 0;
    EXPECT_EQ(current->GetUINT64(MF_MT_FRAME_RATE, &rate), S_OK);
    EXPECT_EQ(rate, UINT64(30) << 32 | 1);
    EXPECT_EQ(source->Shutdown(), S_OK);
}

// Without a sample allocator the stream takes no request and the source does not start: it
// announces the stream, then refuses with E_POINTER and queues nothing more.
TEST_F(CameraSource, WithoutAnAllocatorNothingStarts) {
    Ref<IMFActivate> activator;
    Ref<IMFMediaSourceEx> source;
    Ref<IMFMediaStream> stream;
    activate(activator, source, stream);
    Ref<IMFSampleAllocatorControl> control;
    QueryFrom(source.p, control);
    ASSERT_TRUE(control);
    DWORD input = 9;
    MFSampleAllocatorUsage usage = MFSampleAllocatorUsage_DoesNotAllocate;
    EXPECT_EQ(control->GetAllocatorUsage(0, &input, &usage), S_OK);
    EXPECT_EQ(input, 0u);
    EXPECT_EQ(usage, MFSampleAllocatorUsage_UsesProvidedAllocator);

    EXPECT_EQ(stream->RequestSample(nullptr), MF_E_INVALIDREQUEST);
    Ref<IMFMediaStream2> stream2;
    QueryFrom(stream.p, stream2);
    ASSERT_TRUE(stream2);
    EXPECT_EQ(stream2->SetStreamState(MF_STREAM_STATE_RUNNING), E_POINTER);
    EXPECT_EQ(start(source.p), E_POINTER);
    EventSeen seen;
    ExpectEvent(source.p, kNewStream, VT_UNKNOWN, seen);
    ExpectNoEvent(source.p);
    ExpectNoEvent(stream.p);
    MF_STREAM_STATE state = MF_STREAM_STATE_RUNNING;
    EXPECT_EQ(stream2->GetStreamState(&state), S_OK);
    EXPECT_EQ(state, MF_STREAM_STATE_STOPPED);
    EXPECT_EQ(stream->RequestSample(nullptr), MF_E_INVALIDREQUEST);
    EXPECT_EQ(source->Shutdown(), S_OK);
}

// Start announces the stream (MENewStream, or MEUpdatedStream when it runs already), starts it
// (MEStreamStarted on the stream) and reports MESourceStarted with the system time of the
// start; Stop reports MESourceStopped and MEStreamStopped. Every event has GUID_NULL as extended
// type and S_OK as status.
TEST_F(CameraSource, StartAndStopQueueTheirEventsInOrder) {
    Ref<IMFActivate> activator;
    Ref<IMFMediaSourceEx> source;
    Ref<IMFMediaStream> stream;
    activate(activator, source, stream);
    giveAllocator(source.p);
    Ref<IUnknown> streamIdentity;
    QueryFrom(stream.p, streamIdentity);
    Ref<IMFMediaStream2> stream2;
    QueryFrom(stream.p, stream2);
    ASSERT_TRUE(stream2);

    struct Step {
        const char* name;
        std::function<HRESULT()> call;
        std::vector<MediaEventType> sourceEvents, streamEvents;
        MF_STREAM_STATE state;
    };
    const Step steps[] = {
        {"start",
         [&] { return start(source.p); },
         {kNewStream, kSourceStarted},
         {kStreamStarted},
         MF_STREAM_STATE_RUNNING},
        {"start again",
         [&] { return start(source.p); },
         {kUpdatedStream, kSourceStarted},
         {kStreamStarted},
         MF_STREAM_STATE_RUNNING},
        {"stop",
         [&] { return source->Stop(); },
         {kSourceStopped},
         {kStreamStopped},
         MF_STREAM_STATE_STOPPED},
        {"start after the stop",
         [&] { return start(source.p); },
         {kNewStream, kSourceStarted},
         {kStreamStarted},
         MF_STREAM_STATE_RUNNING},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const LONGLONG before = MFGetSystemTime();
        ASSERT_EQ(step.call(), S_OK);
        const LONGLONG after = MFGetSystemTime();
        for (MediaEventType type : step.sourceEvents) {
            EventSeen seen;
            const VARTYPE vt = type == kSourceStarted   ? VT_I8
                               : type == kSourceStopped ? VT_EMPTY
                                                        : VT_UNKNOWN;
            ExpectEvent(source.p, type, vt, seen);
            if (type == kSourceStarted && seen.value.vt == VT_I8) {
                EXPECT_GE(seen.value.hVal.QuadPart, before);
                EXPECT_LE(seen.value.hVal.QuadPart, after);
            }
            if (vt == VT_UNKNOWN && seen.value.vt == VT_UNKNOWN) {
                // The stream itself, as IMFMediaStream.
                Ref<IMFMediaStream> announced;
                QueryFrom(seen.value.punkVal, announced);
                EXPECT_TRUE(announced);
                Ref<IUnknown> identity;
                QueryFrom(seen.value.punkVal, identity);
                EXPECT_EQ(identity.p, streamIdentity.p);
            }
        }
        for (MediaEventType type : step.streamEvents) {
            EventSeen seen;
            ExpectEvent(stream.p, type, VT_EMPTY, seen);
        }
        ExpectNoEvent(source.p);
        ExpectNoEvent(stream.p);
        MF_STREAM_STATE state = MF_STREAM_STATE(7);
        EXPECT_EQ(stream2->GetStreamState(&state), S_OK);
        EXPECT_EQ(state, step.state);
    }
    EXPECT_EQ(source->Stop(), S_OK);
    EXPECT_EQ(stream->RequestSample(nullptr), MF_E_INVALIDREQUEST) << "stopped";
    EXPECT_EQ(source->Shutdown(), S_OK);
}

// Every call of the source and its stream that hands out an interface or memory leaves its out
// pointer null when it fails, while the source lives and after its shutdown
// (out_pointer_cases.h).
TEST_F(CameraSource, AFailureLeavesTheOutPointerNull) {
    Ref<IMFActivate> activator;
    Ref<IMFMediaSourceEx> source;
    Ref<IMFMediaStream> stream;
    activate(activator, source, stream);
    Ref<IMFAttributes> attributes;
    QueryFrom(source.p, attributes);
    Ref<IMFGetService> service;
    QueryFrom(source.p, service);
    ASSERT_TRUE(attributes && service);
    cameratest::ExpectFailuresClearOutPointers(
        source.p, cameratest::SourceOutPointerCases(source.p, stream.p, attributes.p, service.p));
}

// Registration refuses a library file that an ordinary user can replace (this one, in the build
// folder of the user who built it) and writes nothing; unregistering what was never registered
// succeeds.
TEST_F(CameraSource, RegistrationOfAnUnprotectedLibrary) {
    const wchar_t* key = L"SOFTWARE\\Classes\\CLSID\\{3E8A41C7-5B20-4F96-8D1E-7C04A9B2F635}";
    EXPECT_EQ(registerServer(), E_ACCESSDENIED);
    HKEY opened = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &opened), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(unregisterServer(), S_OK);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &opened), ERROR_FILE_NOT_FOUND);
}

// Samples from the system's video sample allocator: one per request, timed from the start one
// frame apart or more, a frame long, with the request's token when it had one. While no frame was
// ever published they carry the placeholder picture; the first sample creates the frame section,
// with its own DACL, and a frame that the feeder's code publishes into it arrives whole in the
// next sample.
TEST_F(CameraSource, SamplesCarryThePlaceholderThenThePublishedFrame) {
    samplesRequested_ = true;
    HANDLE none = OpenFileMappingW(FILE_MAP_READ, FALSE, kFrameSectionName);
    EXPECT_EQ(none, nullptr) << "no section before the first sample";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    if (none) CloseHandle(none);

    Ref<IMFActivate> activator;
    Ref<IMFMediaSourceEx> source;
    Ref<IMFMediaStream> stream;
    activate(activator, source, stream);
    giveAllocator(source.p);
    const LONGLONG beforeStart = MFGetSystemTime();
    ASSERT_EQ(start(source.p), S_OK);
    {
        EventSeen seen;
        ExpectEvent(source.p, kNewStream, VT_UNKNOWN, seen);
        ExpectEvent(source.p, kSourceStarted, VT_I8, seen);
        ExpectEvent(stream.p, kStreamStarted, VT_EMPTY, seen);
    }

    // The first request, with a token.
    Ref<IMFAttributes> token;
    ASSERT_EQ(MFCreateAttributes(token.out(), 1), S_OK);
    ASSERT_EQ(stream->RequestSample(token.p), S_OK);
    EventSeen first;
    ExpectEvent(stream.p, kMediaSample, VT_UNKNOWN, first);
    const LONGLONG firstSeen = MFGetSystemTime();
    Ref<IMFSample> firstSample;
    SampleOf(first, firstSample);
    ASSERT_TRUE(firstSample);
    LONGLONG firstTime = 0, duration = 0;
    EXPECT_EQ(firstSample->GetSampleTime(&firstTime), S_OK);
    EXPECT_GE(firstTime, beforeStart);
    EXPECT_LE(firstTime, firstSeen);
    EXPECT_EQ(firstSample->GetSampleDuration(&duration), S_OK);
    EXPECT_EQ(duration, 333333);
    Ref<IUnknown> carried, tokenIdentity;
    EXPECT_EQ(firstSample->GetUnknown(MFSampleExtension_Token, __uuidof(IUnknown), carried.put()),
              S_OK);
    QueryFrom(token.p, tokenIdentity);
    EXPECT_EQ(carried.p, tokenIdentity.p);
    EXPECT_TRUE(SamePicture(SampleRows(firstSample.p), Placeholder()));

    // The section the first sample made: the camera's DACL, owned by this process's default
    // owner, as every object a process creates is.
    HANDLE handle =
        OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE | READ_CONTROL, FALSE, kFrameSectionName);
    ASSERT_NE(handle, nullptr) << GetLastError();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(handle, SE_KERNEL_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &descriptor),
              DWORD(ERROR_SUCCESS));
    PSECURITY_DESCRIPTOR expected = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        (L"O:" + DefaultOwner() + L"D:P(A;;GA;;;SY)(A;;GA;;;LS)(A;;GRGW;;;IU)(A;;GRGW;;;BA)")
            .c_str(),
        SDDL_REVISION_1, &expected, nullptr));
    EXPECT_EQ(OwnerAndDacl(descriptor), OwnerAndDacl(expected));
    LocalFree(expected);
    LocalFree(descriptor);
    auto* view = static_cast<uint8_t*>(
        MapViewOfFile(handle, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kFrameSectionSize));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(IsFrameHeaderValid(reinterpret_cast<FrameSectionHeader*>(view)));

    // A frame published as the feeder publishes one: its picture composed straight into the
    // free slot. The next sample carries it, unless it was already a second old when the
    // sample was filled (a loaded machine): then it is published again.
    const TestPicture picture = MakeTestPicture();
    FrameView frame;
    ASSERT_TRUE(ViewPlanarFrame(picture.i420.data(), picture.i420.size(), 1920, 1080,
                                PlanarFormat::I420, {}, frame));
    Ref<IMFSample> latest;
    std::vector<uint8_t> rows;
    LONGLONG previousTime = firstTime;
    for (int attempt = 0; attempt < 5; attempt++) {
        ASSERT_TRUE(PublishFrame(
            view, [&](uint8_t* slot) { return ComposeNv12Frame(frame, slot, kFrameBytes); }));
        const ULONGLONG published = GetTickCount64();
        ASSERT_EQ(stream->RequestSample(nullptr), S_OK);
        EventSeen next;
        ExpectEvent(stream.p, kMediaSample, VT_UNKNOWN, next);
        SampleOf(next, latest);
        ASSERT_TRUE(latest);
        rows = SampleRows(latest.p);
        LONGLONG time = 0;
        EXPECT_EQ(latest->GetSampleTime(&time), S_OK);
        EXPECT_GE(time, previousTime + 333333) << "one frame after the previous sample at least";
        previousTime = time;
        if (rows != Placeholder() || GetTickCount64() - published < kFrameFreshMs) break;
    }
    EXPECT_TRUE(SamePicture(rows, picture.nv12));
    PROPVARIANT value;
    PropVariantInit(&value);
    EXPECT_EQ(latest->GetItem(MFSampleExtension_Token, &value), MF_E_ATTRIBUTENOTFOUND)
        << "a request without a token";
    PropVariantClear(&value);

    UnmapViewOfFile(view);
    CloseHandle(handle);
    latest.reset();
    firstSample.reset();
    EXPECT_EQ(source->Stop(), S_OK);
    EXPECT_EQ(source->Shutdown(), S_OK);
}

// A running source ends three ways: Stop (it may start again), its own Shutdown, and the
// activator's ShutdownObject, which shuts down what it built and its owner left running. After a
// shutdown every call that needs the source answers MF_E_SHUTDOWN, the stream's too, and once
// everything is released the library may be unloaded.
TEST_F(CameraSource, StopShutdownAndShutdownObjectOfARunningSource) {
    samplesRequested_ = true;
    Ref<IMFActivate> activator;
    Ref<IMFMediaSourceEx> stopped, shutDown;
    Ref<IMFMediaStream> stoppedStream, shutDownStream;
    activate(activator, stopped, stoppedStream);
    activateFrom(activator.p, shutDown, shutDownStream);
    Ref<IMFMediaSource> leftRunning;
    ASSERT_EQ(activator->ActivateObject(__uuidof(IMFMediaSource), leftRunning.put()), S_OK);
    for (IMFMediaSourceEx* source : {stopped.p, shutDown.p}) {
        giveAllocator(source);
        ASSERT_EQ(start(source), S_OK);
    }
    {
        Ref<IMFMediaSourceEx> running;
        QueryFrom(leftRunning.p, running);
        ASSERT_TRUE(running);
        giveAllocator(running.p);
        ASSERT_EQ(start(running.p), S_OK);
    }
    // Requests in flight when each source ends.
    EXPECT_EQ(stoppedStream->RequestSample(nullptr), S_OK);
    EXPECT_EQ(shutDownStream->RequestSample(nullptr), S_OK);

    EXPECT_EQ(stopped->Stop(), S_OK);
    std::vector<MediaEventType> seen;
    for (EventSeen event; seen.size() < 3 && ReadEvent(stopped.p, event);)
        seen.push_back(event.type);
    EXPECT_EQ(seen, (std::vector<MediaEventType>{kNewStream, kSourceStarted, kSourceStopped}));
    ExpectNoEvent(stopped.p);
    // The request was answered before the stop or not at all, never after it.
    seen.clear();
    for (EventSeen event; seen.empty() || seen.back() != kStreamStopped;) {
        ASSERT_TRUE(ReadEvent(stoppedStream.p, event));
        seen.push_back(event.type);
    }
    EXPECT_EQ(seen.front(), DWORD(kStreamStarted));
    EXPECT_LE(seen.size(), 3u);
    ExpectNoEvent(stoppedStream.p);
    EXPECT_EQ(stoppedStream->RequestSample(nullptr), MF_E_INVALIDREQUEST);
    EXPECT_EQ(stopped->Shutdown(), S_OK);

    EXPECT_EQ(shutDown->Shutdown(), S_OK);
    Ref<IMFMediaEvent> event;
    Ref<IMFPresentationDescriptor> pd;
    DWORD characteristics = 0;
    const HRESULT afterShutdown[] = {
        shutDown->Shutdown(),
        shutDown->Stop(),
        start(shutDown.p),
        shutDown->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.out()),
        shutDown->CreatePresentationDescriptor(pd.out()),
        shutDown->GetCharacteristics(&characteristics),
        shutDownStream->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.out()),
        shutDownStream->RequestSample(nullptr),
    };
    for (size_t i = 0; i < std::size(afterShutdown); i++)
        EXPECT_EQ(afterShutdown[i], MF_E_SHUTDOWN) << "call " << i;
    EXPECT_EQ(shutDown->Pause(), MF_E_INVALID_STATE_TRANSITION);
    Ref<IMFMediaStream2> stream2;
    QueryFrom(shutDownStream.p, stream2);
    ASSERT_TRUE(stream2);
    MF_STREAM_STATE state = MF_STREAM_STATE_RUNNING;
    EXPECT_EQ(stream2->GetStreamState(&state), S_OK);
    EXPECT_EQ(state, MF_STREAM_STATE_STOPPED);

    // The client forgets the third source without shutting it down; ending the activation ends
    // it.
    EXPECT_EQ(activator->ShutdownObject(), S_OK);
    EXPECT_EQ(leftRunning->GetCharacteristics(&characteristics), MF_E_SHUTDOWN);
    EXPECT_EQ(leftRunning->Shutdown(), MF_E_SHUTDOWN);

    stream2.reset();
    for (auto* ref : {&stoppedStream, &shutDownStream}) ref->reset();
    for (auto* ref : {&stopped, &shutDown}) ref->reset();
    leftRunning.reset();
    activator.reset();
    // TearDown waits for the work items still queued and checks that DllCanUnloadNow says S_OK.
}

// Last of all: once everything of the library is released and the work items its streams put
// have run, the library may be unloaded. Windows' work queues let go of a work item once they
// have run it; where a queue keeps it, the stream it holds never goes.
TEST_F(CameraSource, TheLibraryMayBeUnloadedAtTheEnd) {
    if (streamsKeptByWorkQueue)
        GTEST_SKIP() << "Wine: a serial work queue (MFAllocateSerialWorkQueue) keeps a reference "
                        "to the callback of every work item it has run, so a stream that was "
                        "asked for samples is never released";
    // TearDown waits for the last work items and checks.
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: camera_source_test [GoogleTest options] SOURCE_DLL\n");
        return 2;
    }
    sourcePath = argv[1];
    return RUN_ALL_TESTS();
}
