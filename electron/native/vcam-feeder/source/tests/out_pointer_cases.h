// The calls of a camera source and its stream that hand out an interface or memory through an
// out pointer, with what each answers while the source lives and after its shutdown. COM's
// callers release what an out pointer holds, so every failure must leave it null whatever it
// held before. The tests on the simulated machine and those of the Windows build under Wine run
// the same cases.
#pragma once

#include <windows.h>

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#if __has_include(<sdk_additions/mfidl.h>)
#include <sdk_additions/mfidl.h>
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cameratest {

struct OutPointerCase {
    const char* name;
    std::function<HRESULT(void** out)> call;
    std::optional<HRESULT> live;  // none: made only after the shutdown
    HRESULT shutDown;
};

// The cases of `source`, of its `stream` and of the source's `attributes` and `service`
// interfaces, which must outlive them.
inline std::vector<OutPointerCase> SourceOutPointerCases(IMFMediaSourceEx* source,
                                                         IMFMediaStream* stream,
                                                         IMFAttributes* attributes,
                                                         IMFGetService* service) {
    // Some attribute that nobody sets.
    static constexpr GUID kMissingKey = {
        0x7B0E3A52, 0x61C4, 0x4D2F, {0x8E, 0x19, 0x5A, 0x3C, 0x70, 0x2B, 0x91, 0xD6}};
    return {
        {"source QueryInterface",
         [=](void** out) { return source->QueryInterface(__uuidof(IClassFactory), out); },
         E_NOINTERFACE, E_NOINTERFACE},
        {"GetEvent",
         [=](void** out) {
             return source->GetEvent(MF_EVENT_FLAG_NO_WAIT, reinterpret_cast<IMFMediaEvent**>(out));
         },
         MF_E_NO_EVENTS_AVAILABLE, MF_E_SHUTDOWN},
        {"EndGetEvent",
         [=](void** out) {
             return source->EndGetEvent(nullptr, reinterpret_cast<IMFMediaEvent**>(out));
         },
         std::nullopt, MF_E_SHUTDOWN},
        {"CreatePresentationDescriptor",
         [=](void** out) {
             return source->CreatePresentationDescriptor(
                 reinterpret_cast<IMFPresentationDescriptor**>(out));
         },
         std::nullopt, MF_E_SHUTDOWN},
        {"GetSourceAttributes",
         [=](void** out) {
             return source->GetSourceAttributes(reinterpret_cast<IMFAttributes**>(out));
         },
         std::nullopt, MF_E_SHUTDOWN},
        {"GetStreamAttributes of stream 1",
         [=](void** out) {
             return source->GetStreamAttributes(1, reinterpret_cast<IMFAttributes**>(out));
         },
         MF_E_INVALIDSTREAMNUMBER, MF_E_INVALIDSTREAMNUMBER},
        {"GetStreamAttributes of stream 0",
         [=](void** out) {
             return source->GetStreamAttributes(0, reinterpret_cast<IMFAttributes**>(out));
         },
         std::nullopt, MF_E_SHUTDOWN},
        {"GetService",
         [=](void** out) { return service->GetService(GUID_NULL, __uuidof(IUnknown), out); },
         MF_E_UNSUPPORTED_SERVICE, MF_E_SHUTDOWN},
        {"GetUnknown of the source",
         [=](void** out) { return attributes->GetUnknown(kMissingKey, __uuidof(IUnknown), out); },
         MF_E_ATTRIBUTENOTFOUND, MF_E_SHUTDOWN},
        {"GetAllocatedString of the source",
         [=](void** out) {
             UINT32 length = 0;
             return attributes->GetAllocatedString(kMissingKey, reinterpret_cast<LPWSTR*>(out),
                                                   &length);
         },
         MF_E_ATTRIBUTENOTFOUND, MF_E_SHUTDOWN},
        {"GetAllocatedBlob of the source",
         [=](void** out) {
             UINT32 size = 0;
             return attributes->GetAllocatedBlob(kMissingKey, reinterpret_cast<UINT8**>(out),
                                                 &size);
         },
         MF_E_ATTRIBUTENOTFOUND, MF_E_SHUTDOWN},
        {"stream GetEvent",
         [=](void** out) {
             return stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, reinterpret_cast<IMFMediaEvent**>(out));
         },
         MF_E_NO_EVENTS_AVAILABLE, MF_E_SHUTDOWN},
        {"stream EndGetEvent",
         [=](void** out) {
             return stream->EndGetEvent(nullptr, reinterpret_cast<IMFMediaEvent**>(out));
         },
         std::nullopt, MF_E_SHUTDOWN},
        {"GetStreamDescriptor",
         [=](void** out) {
             return stream->GetStreamDescriptor(reinterpret_cast<IMFStreamDescriptor**>(out));
         },
         std::nullopt, MF_E_SHUTDOWN},
        {"GetMediaSource",
         [=](void** out) {
             return stream->GetMediaSource(reinterpret_cast<IMFMediaSource**>(out));
         },
         std::nullopt, MF_E_SHUTDOWN},
    };
}

// Makes each call that fails while the source lives, shuts the source down and makes every call
// again: each answers as the case says and leaves its out pointer null.
inline void ExpectFailuresClearOutPointers(IMFMediaSource* source,
                                           const std::vector<OutPointerCase>& cases) {
    for (bool shutDown : {false, true}) {
        if (shutDown) {
            ASSERT_EQ(source->Shutdown(), S_OK);
        }
        for (const OutPointerCase& c : cases) {
            if (!shutDown && !c.live) continue;
            SCOPED_TRACE(std::string(c.name) + (shutDown ? ", after shutdown" : ""));
            void* out = reinterpret_cast<void*>(uintptr_t(0x10));  // never released
            const HRESULT expected = shutDown ? c.shutDown : *c.live;
            EXPECT_EQ(c.call(&out), expected);
            EXPECT_EQ(out, nullptr);
        }
    }
}

}  // namespace cameratest
