// What the Windows SDK's mfidl.h has and mingw-w64's lacks: the Frame Server's side of a camera
// source (IMFMediaStream2, IMFSampleAllocatorControl, sensor profiles and the device stream
// attributes). Include right after <mfidl.h>. Interfaces are skipped where mfidl.h already
// defines them; the attribute GUIDs are selectany definitions, which link in every translation
// unit without an import library and stay valid beside a later mfidl.h's own declaration.
#ifndef ORV_SDK_ADDITIONS_MFIDL_H
#define ORV_SDK_ADDITIONS_MFIDL_H

#include <mfidl.h>

#ifndef __IMFMediaStream2_INTERFACE_DEFINED__
#define __IMFMediaStream2_INTERFACE_DEFINED__
MIDL_INTERFACE("C5BC37D6-75C7-46A1-A132-81B5F723C20F")
IMFMediaStream2 : public IMFMediaStream {
  public:
    virtual HRESULT STDMETHODCALLTYPE SetStreamState(MF_STREAM_STATE value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamState(MF_STREAM_STATE * value) = 0;
};
__CRT_UUID_DECL(IMFMediaStream2, 0xC5BC37D6, 0x75C7, 0x46A1, 0xA1, 0x32, 0x81, 0xB5, 0xF7, 0x23,
                0xC2, 0x0F)
#endif

#ifndef __IMFSampleAllocatorControl_INTERFACE_DEFINED__
#define __IMFSampleAllocatorControl_INTERFACE_DEFINED__
typedef enum MFSampleAllocatorUsage {
    MFSampleAllocatorUsage_UsesProvidedAllocator = 0,
    MFSampleAllocatorUsage_UsesCustomAllocator = 1,
    MFSampleAllocatorUsage_DoesNotAllocate = 2
} MFSampleAllocatorUsage;

MIDL_INTERFACE("DA62B958-3A38-4A97-BD27-149C640C0771")
IMFSampleAllocatorControl : public IUnknown {
  public:
    virtual HRESULT STDMETHODCALLTYPE SetDefaultAllocator(DWORD dwOutputStreamID,
                                                          IUnknown * pAllocator) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAllocatorUsage(
        DWORD dwOutputStreamID, DWORD * pdwInputStreamID, MFSampleAllocatorUsage * peUsage) = 0;
};
__CRT_UUID_DECL(IMFSampleAllocatorControl, 0xDA62B958, 0x3A38, 0x4A97, 0xBD, 0x27, 0x14, 0x9C, 0x64,
                0x0C, 0x07, 0x71)
#endif

#ifndef __IMFSensorProfile_INTERFACE_DEFINED__
#define __IMFSensorProfile_INTERFACE_DEFINED__
typedef struct _SENSORPROFILEID {
    GUID Type;
    UINT32 Index;
    UINT32 Unused;
} SENSORPROFILEID;

MIDL_INTERFACE("22F765D1-8DAB-4107-846D-56BAF72215E7")
IMFSensorProfile : public IUnknown {
  public:
    virtual HRESULT STDMETHODCALLTYPE GetProfileId(SENSORPROFILEID * pId) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddProfileFilter(UINT32 StreamId,
                                                       LPCWSTR wzFilterSetString) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsMediaTypeSupported(
        UINT32 StreamId, IMFMediaType * pMediaType, BOOL * pfSupported) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddBlockedControl(LPCWSTR wzBlockedControl) = 0;
};
__CRT_UUID_DECL(IMFSensorProfile, 0x22F765D1, 0x8DAB, 0x4107, 0x84, 0x6D, 0x56, 0xBA, 0xF7, 0x22,
                0x15, 0xE7)
#endif

#ifndef __IMFSensorProfileCollection_INTERFACE_DEFINED__
#define __IMFSensorProfileCollection_INTERFACE_DEFINED__
MIDL_INTERFACE("C95EA55B-0187-48BE-9353-8D2507662351")
IMFSensorProfileCollection : public IUnknown {
  public:
    virtual DWORD STDMETHODCALLTYPE GetProfileCount() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProfile(DWORD Index, IMFSensorProfile * *ppProfile) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddProfile(IMFSensorProfile * pProfile) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindProfile(SENSORPROFILEID * ProfileId,
                                                  IMFSensorProfile * *ppProfile) = 0;
    virtual void STDMETHODCALLTYPE RemoveProfileByIndex(DWORD Index) = 0;
    virtual void STDMETHODCALLTYPE RemoveProfile(SENSORPROFILEID * ProfileId) = 0;
};
__CRT_UUID_DECL(IMFSensorProfileCollection, 0xC95EA55B, 0x0187, 0x48BE, 0x93, 0x53, 0x8D, 0x25,
                0x07, 0x66, 0x23, 0x51)
#endif

// mfsensorgroup.dll, Windows 10 1703 (the collection) and 1803 (the profile) on.
STDAPI MFCreateSensorProfile(REFGUID ProfileType, UINT32 ProfileIndex, LPCWSTR Constraints,
                             IMFSensorProfile** ppProfile);
STDAPI MFCreateSensorProfileCollection(IMFSensorProfileCollection** ppSensorProfile);

EXTERN_C const GUID DECLSPEC_SELECTANY MF_DEVICEMFT_SENSORPROFILE_COLLECTION = {
    0x36EBDC44, 0xB12C, 0x441B, {0x89, 0xF4, 0x08, 0xB2, 0xF4, 0x1A, 0x9C, 0xFC}};
EXTERN_C const GUID DECLSPEC_SELECTANY MF_DEVICESTREAM_STREAM_CATEGORY = {
    0x2939E7B8, 0xA62E, 0x4579, {0xB6, 0x74, 0xD4, 0x07, 0x3D, 0xFA, 0xBB, 0xBA}};
EXTERN_C const GUID DECLSPEC_SELECTANY MF_DEVICESTREAM_STREAM_ID = {
    0x11BD5120, 0xD124, 0x446B, {0x88, 0xE6, 0x17, 0x06, 0x02, 0x57, 0xFF, 0xF9}};
EXTERN_C const GUID DECLSPEC_SELECTANY MF_DEVICESTREAM_FRAMESERVER_SHARED = {
    0x1CB378E9, 0xB279, 0x41D4, {0xAF, 0x97, 0x34, 0xA2, 0x43, 0xE6, 0x83, 0x20}};

#endif  // ORV_SDK_ADDITIONS_MFIDL_H
