// Media Foundation pipeline interfaces: shutdown, media sources and streams, presentation and
// stream descriptors, media type handlers, services, sample allocators and sensor profiles.
#pragma once
#pragma GCC system_header

#include "mfobjects.h"

#include "sim/interfaces_begin.h"

typedef enum _MFSHUTDOWN_STATUS {
    MFSHUTDOWN_INITIATED = 0,
    MFSHUTDOWN_COMPLETED = 1
} MFSHUTDOWN_STATUS;

struct IMFShutdown : IUnknown {
    SIM_INTERFACE(IUnknown, 0x97ec2ea4, 0x0e42, 0x4937, 0x97, 0xac, 0x9d, 0x6d, 0x32, 0x88, 0x24,
                  0xe1);
    virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetShutdownStatus(MFSHUTDOWN_STATUS* pStatus) = 0;
};
inline constexpr IID IID_IMFShutdown = __uuidof(IMFShutdown);

struct IMFMediaTypeHandler : IUnknown {
    SIM_INTERFACE(IUnknown, 0xe93dcf6c, 0x4b07, 0x4e1e, 0x81, 0x23, 0xaa, 0x16, 0xed, 0x6e, 0xad,
                  0xf5);
    virtual HRESULT STDMETHODCALLTYPE IsMediaTypeSupported(IMFMediaType* pMediaType,
                                                           IMFMediaType** ppMediaType) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMediaTypeCount(DWORD* pdwTypeCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMediaTypeByIndex(DWORD dwIndex, IMFMediaType** ppType) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCurrentMediaType(IMFMediaType* pMediaType) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentMediaType(IMFMediaType** ppMediaType) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMajorType(GUID* pguidMajorType) = 0;
};
inline constexpr IID IID_IMFMediaTypeHandler = __uuidof(IMFMediaTypeHandler);

struct IMFStreamDescriptor : IMFAttributes {
    SIM_INTERFACE(IMFAttributes, 0x56c03d9c, 0x9dbb, 0x45f5, 0xab, 0x4b, 0xd8, 0x0f, 0x47, 0xc0,
                  0x59, 0x38);
    virtual HRESULT STDMETHODCALLTYPE GetStreamIdentifier(DWORD* pdwStreamIdentifier) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    GetMediaTypeHandler(IMFMediaTypeHandler** ppMediaTypeHandler) = 0;
};
inline constexpr IID IID_IMFStreamDescriptor = __uuidof(IMFStreamDescriptor);

struct IMFPresentationDescriptor : IMFAttributes {
    SIM_INTERFACE(IMFAttributes, 0x03cb2711, 0x24d7, 0x4db6, 0xa1, 0x7f, 0xf3, 0xa7, 0xa4, 0x79,
                  0xa5, 0x36);
    virtual HRESULT STDMETHODCALLTYPE GetStreamDescriptorCount(DWORD* pdwDescriptorCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamDescriptorByIndex(
        DWORD dwIndex, BOOL* pfSelected, IMFStreamDescriptor** ppDescriptor) = 0;
    virtual HRESULT STDMETHODCALLTYPE SelectStream(DWORD dwDescriptorIndex) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeselectStream(DWORD dwDescriptorIndex) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    Clone(IMFPresentationDescriptor** ppPresentationDescriptor) = 0;
};
inline constexpr IID IID_IMFPresentationDescriptor = __uuidof(IMFPresentationDescriptor);

typedef enum _MFMEDIASOURCE_CHARACTERISTICS {
    MFMEDIASOURCE_IS_LIVE = 0x1,
    MFMEDIASOURCE_CAN_SEEK = 0x2,
    MFMEDIASOURCE_CAN_PAUSE = 0x4,
} MFMEDIASOURCE_CHARACTERISTICS;

struct IMFMediaSource : IMFMediaEventGenerator {
    SIM_INTERFACE(IMFMediaEventGenerator, 0x279a808d, 0xaec7, 0x40c8, 0x9c, 0x6b, 0xa6, 0xb4, 0x92,
                  0xc7, 0x8a, 0x66);
    virtual HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* pdwCharacteristics) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    CreatePresentationDescriptor(IMFPresentationDescriptor** ppPresentationDescriptor) = 0;
    virtual HRESULT STDMETHODCALLTYPE Start(IMFPresentationDescriptor* pPresentationDescriptor,
                                            const GUID* pguidTimeFormat,
                                            const PROPVARIANT* pvarStartPosition) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
    virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;
};
inline constexpr IID IID_IMFMediaSource = __uuidof(IMFMediaSource);

struct IMFMediaSourceEx : IMFMediaSource {
    SIM_INTERFACE(IMFMediaSource, 0x3c9b2eb9, 0x86d5, 0x4514, 0xa3, 0x94, 0xf5, 0x66, 0x64, 0xf9,
                  0xf0, 0xd8);
    virtual HRESULT STDMETHODCALLTYPE GetSourceAttributes(IMFAttributes** ppAttributes) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamAttributes(DWORD dwStreamIdentifier,
                                                          IMFAttributes** ppAttributes) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetD3DManager(IUnknown* pManager) = 0;
};
inline constexpr IID IID_IMFMediaSourceEx = __uuidof(IMFMediaSourceEx);

struct IMFMediaStream : IMFMediaEventGenerator {
    SIM_INTERFACE(IMFMediaEventGenerator, 0xD182108F, 0x4EC6, 0x443f, 0xAA, 0x42, 0xA7, 0x11, 0x06,
                  0xEC, 0x82, 0x5F);
    virtual HRESULT STDMETHODCALLTYPE GetMediaSource(IMFMediaSource** ppMediaSource) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    GetStreamDescriptor(IMFStreamDescriptor** ppStreamDescriptor) = 0;
    virtual HRESULT STDMETHODCALLTYPE RequestSample(IUnknown* pToken) = 0;
};
inline constexpr IID IID_IMFMediaStream = __uuidof(IMFMediaStream);

typedef enum _MF_STREAM_STATE {
    MF_STREAM_STATE_STOPPED = 0,
    MF_STREAM_STATE_PAUSED = 1,
    MF_STREAM_STATE_RUNNING = 2,
} MF_STREAM_STATE;

struct IMFMediaStream2 : IMFMediaStream {
    SIM_INTERFACE(IMFMediaStream, 0xC5BC37D6, 0x75C7, 0x46A1, 0xA1, 0x32, 0x81, 0xB5, 0xF7, 0x23,
                  0xC2, 0x0F);
    virtual HRESULT STDMETHODCALLTYPE SetStreamState(MF_STREAM_STATE value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamState(MF_STREAM_STATE* value) = 0;
};
inline constexpr IID IID_IMFMediaStream2 = __uuidof(IMFMediaStream2);

struct IMFGetService : IUnknown {
    SIM_INTERFACE(IUnknown, 0xfa993888, 0x4383, 0x415a, 0xa9, 0x30, 0xdd, 0x47, 0x2a, 0x8c, 0xf6,
                  0xf7);
    virtual HRESULT STDMETHODCALLTYPE GetService(REFGUID guidService, REFIID riid,
                                                 LPVOID* ppvObject) = 0;
};
inline constexpr IID IID_IMFGetService = __uuidof(IMFGetService);

struct IMFVideoSampleAllocator : IUnknown {
    SIM_INTERFACE(IUnknown, 0x86cbc910, 0xe533, 0x4751, 0x8e, 0x3b, 0xf1, 0x9b, 0x5b, 0x80, 0x6a,
                  0x03);
    virtual HRESULT STDMETHODCALLTYPE SetDirectXManager(IUnknown* pManager) = 0;
    virtual HRESULT STDMETHODCALLTYPE UninitializeSampleAllocator() = 0;
    virtual HRESULT STDMETHODCALLTYPE InitializeSampleAllocator(DWORD cRequestedFrames,
                                                                IMFMediaType* pMediaType) = 0;
    virtual HRESULT STDMETHODCALLTYPE AllocateSample(IMFSample** ppSample) = 0;
};
inline constexpr IID IID_IMFVideoSampleAllocator = __uuidof(IMFVideoSampleAllocator);

struct IMFVideoSampleAllocatorEx : IMFVideoSampleAllocator {
    SIM_INTERFACE(IMFVideoSampleAllocator, 0x545b3a48, 0x3283, 0x4f62, 0x86, 0x6f, 0xa6, 0x2d, 0x8f,
                  0x59, 0x8f, 0x9f);
    virtual HRESULT STDMETHODCALLTYPE InitializeSampleAllocatorEx(DWORD cInitialSamples,
                                                                  DWORD cMaximumSamples,
                                                                  IMFAttributes* pAttributes,
                                                                  IMFMediaType* pMediaType) = 0;
};
inline constexpr IID IID_IMFVideoSampleAllocatorEx = __uuidof(IMFVideoSampleAllocatorEx);

struct IMFVideoSampleAllocatorNotify : IUnknown {
    SIM_INTERFACE(IUnknown, 0xa792cdbe, 0xc374, 0x4e89, 0x83, 0x35, 0x27, 0x8e, 0x7b, 0x99, 0x56,
                  0xa4);
    virtual HRESULT STDMETHODCALLTYPE NotifyRelease() = 0;
};
inline constexpr IID IID_IMFVideoSampleAllocatorNotify = __uuidof(IMFVideoSampleAllocatorNotify);

struct IMFVideoSampleAllocatorCallback : IUnknown {
    SIM_INTERFACE(IUnknown, 0x992388b4, 0x3372, 0x4f67, 0x8b, 0x6f, 0xc8, 0x4c, 0x07, 0x1f, 0x47,
                  0x51);
    virtual HRESULT STDMETHODCALLTYPE SetCallback(IMFVideoSampleAllocatorNotify* pNotify) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFreeSampleCount(LONG* plSamples) = 0;
};
inline constexpr IID IID_IMFVideoSampleAllocatorCallback =
    __uuidof(IMFVideoSampleAllocatorCallback);

typedef enum _MFSampleAllocatorUsage {
    MFSampleAllocatorUsage_UsesProvidedAllocator = 0,
    MFSampleAllocatorUsage_UsesCustomAllocator = 1,
    MFSampleAllocatorUsage_DoesNotAllocate = 2,
} MFSampleAllocatorUsage;

struct IMFSampleAllocatorControl : IUnknown {
    SIM_INTERFACE(IUnknown, 0xDA62B958, 0x3A38, 0x4A97, 0xBD, 0x27, 0x14, 0x9C, 0x64, 0x0C, 0x07,
                  0x71);
    virtual HRESULT STDMETHODCALLTYPE SetDefaultAllocator(DWORD dwOutputStreamID,
                                                          IUnknown* pAllocator) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAllocatorUsage(DWORD dwOutputStreamID,
                                                        DWORD* pdwInputStreamID,
                                                        MFSampleAllocatorUsage* peUsage) = 0;
};
inline constexpr IID IID_IMFSampleAllocatorControl = __uuidof(IMFSampleAllocatorControl);

typedef struct _SENSORPROFILEID {
    GUID Type;
    UINT32 Index;
    UINT32 Unused;
} SENSORPROFILEID;

struct IMFSensorProfile : IUnknown {
    SIM_INTERFACE(IUnknown, 0x22F765D1, 0x8DAB, 0x4107, 0x84, 0x6D, 0x56, 0xBA, 0xF7, 0x22, 0x15,
                  0xE7);
    virtual HRESULT STDMETHODCALLTYPE GetProfileId(SENSORPROFILEID* pId) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddProfileFilter(UINT32 StreamId,
                                                       LPCWSTR wzFilterSetString) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsMediaTypeSupported(UINT32 StreamId,
                                                           IMFMediaType* pMediaType,
                                                           BOOL* pfSupported) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddBlockedControl(LPCWSTR wzBlockedControl) = 0;
};
inline constexpr IID IID_IMFSensorProfile = __uuidof(IMFSensorProfile);

struct IMFSensorProfileCollection : IUnknown {
    SIM_INTERFACE(IUnknown, 0xC95EA55B, 0x0187, 0x48BE, 0x93, 0x53, 0x8D, 0x25, 0x07, 0x66, 0x23,
                  0x51);
    virtual DWORD STDMETHODCALLTYPE GetProfileCount() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProfile(DWORD Index, IMFSensorProfile** ppProfile) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddProfile(IMFSensorProfile* pProfile) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindProfile(SENSORPROFILEID* ProfileId,
                                                  IMFSensorProfile** ppProfile) = 0;
    virtual void STDMETHODCALLTYPE RemoveProfileByIndex(DWORD Index) = 0;
    virtual void STDMETHODCALLTYPE RemoveProfile(SENSORPROFILEID* ProfileId) = 0;
};
inline constexpr IID IID_IMFSensorProfileCollection = __uuidof(IMFSensorProfileCollection);

STDAPI MFCreatePresentationDescriptor(DWORD cStreamDescriptors,
                                      IMFStreamDescriptor** apStreamDescriptors,
                                      IMFPresentationDescriptor** ppPresentationDescriptor);
STDAPI MFCreateStreamDescriptor(DWORD dwStreamIdentifier, DWORD cMediaTypes,
                                IMFMediaType** apMediaTypes, IMFStreamDescriptor** ppDescriptor);
STDAPI MFCreateSensorProfile(REFGUID ProfileType, UINT32 ProfileIndex, LPCWSTR Constraints,
                             IMFSensorProfile** ppProfile);
STDAPI MFCreateSensorProfileCollection(IMFSensorProfileCollection** ppSensorProfile);

DEFINE_GUID(MF_DEVICEMFT_SENSORPROFILE_COLLECTION, 0x36EBDC44, 0xB12C, 0x441B, 0x89, 0xF4, 0x08,
            0xB2, 0xF4, 0x1A, 0x9C, 0xFC);
DEFINE_GUID(MF_DEVICESTREAM_STREAM_CATEGORY, 0x2939e7b8, 0xa62e, 0x4579, 0xb6, 0x74, 0xd4, 0x07,
            0x3d, 0xfa, 0xbb, 0xba);
DEFINE_GUID(MF_DEVICESTREAM_STREAM_ID, 0x11bd5120, 0xd124, 0x446b, 0x88, 0xe6, 0x17, 0x06, 0x02,
            0x57, 0xff, 0xf9);
DEFINE_GUID(MF_DEVICESTREAM_FRAMESERVER_SHARED, 0x1CB378E9, 0xB279, 0x41D4, 0xAF, 0x97, 0x34, 0xA2,
            0x43, 0xE6, 0x83, 0x20);

// Capture devices.
STDAPI MFEnumDeviceSources(IMFAttributes* pAttributes, IMFActivate*** pppSourceActivate,
                           UINT32* pcSourceActivate);
DEFINE_GUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, 0xc60ac5fe, 0x252a, 0x478f, 0xa0, 0xef, 0xbc, 0x8f,
            0xa5, 0xf7, 0xca, 0xd3);
DEFINE_GUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID, 0x8ac3587a, 0x4ae7, 0x42d8, 0x99, 0xe0,
            0x0a, 0x60, 0x13, 0xee, 0xf9, 0x0f);
DEFINE_GUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_GUID, 0x14dd9a1c, 0x7cff, 0x41be, 0xb1, 0xb9,
            0xba, 0x1a, 0xc6, 0xec, 0xb5, 0x71);
DEFINE_GUID(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, 0x60d0e559, 0x52f8, 0x4fa2, 0xbb, 0xce, 0xac,
            0xdb, 0x34, 0xa8, 0xec, 0x01);
DEFINE_GUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, 0x58f0aad8, 0x22bf, 0x4f8a,
            0xbb, 0x3d, 0xd2, 0xc4, 0x97, 0x8c, 0x6e, 0x2f);

#include "sim/interfaces_end.h"
