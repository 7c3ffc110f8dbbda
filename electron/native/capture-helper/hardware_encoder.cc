#include "hardware_encoder.h"

#include <oleauto.h>

#include <cwchar>

#include "capture_events.h"

namespace {

uint32_t H264Profile(const std::wstring& profile) {
    if (profile == L"main") return eAVEncH264VProfile_Main;
    if (profile == L"baseline") return eAVEncH264VProfile_ConstrainedBase;
    return eAVEncH264VProfile_High;
}

// The activation objects of MFTEnumEx, released with their array whatever happens.
struct ActivateList {
    IMFActivate** items = nullptr;
    UINT32 count = 0;
    ~ActivateList() {
        for (UINT32 i = 0; i < count; i++) {
            if (items[i]) items[i]->Release();
        }
        CoTaskMemFree(items);
    }
};

std::wstring AllocatedString(IMFAttributes* attributes, const GUID& key, bool* found) {
    LPWSTR text = nullptr;
    UINT32 length = 0;
    *found = SUCCEEDED(attributes->GetAllocatedString(key, &text, &length)) && text;
    std::wstring value = *found ? std::wstring(text, length) : std::wstring();
    CoTaskMemFree(text);
    return value;
}

void SetBoolValue(ICodecAPI* codecApi, const GUID& setting, bool value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    codecApi->SetValue(&setting, &v);
    VariantClear(&v);
}

winrt::com_ptr<IMFMediaType> VideoType(const GUID& subtype) {
    winrt::com_ptr<IMFMediaType> type;
    winrt::check_hresult(MFCreateMediaType(type.put()));
    winrt::check_hresult(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video));
    winrt::check_hresult(type->SetGUID(MF_MT_SUBTYPE, subtype));
    return type;
}

void SetPictureAttributes(IMFMediaType* type, const CaptureOptions& options) {
    winrt::check_hresult(MFSetAttributeSize(type, MF_MT_FRAME_SIZE, options.width, options.height));
    winrt::check_hresult(MFSetAttributeRatio(type, MF_MT_FRAME_RATE, options.fps, 1));
    winrt::check_hresult(MFSetAttributeRatio(type, MF_MT_PIXEL_ASPECT_RATIO, 1, 1));
    winrt::check_hresult(type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive));
}

}  // namespace

std::string MftFriendlyName(IMFActivate* activate) {
    bool found = false;
    std::wstring name = AllocatedString(activate, MFT_FRIENDLY_NAME_Attribute, &found);
    return found ? winrt::to_string(name) : std::string("unknown");
}

uint32_t MftVendorId(IMFActivate* activate) {
    bool found = false;
    std::wstring text = AllocatedString(activate, MFT_ENUM_HARDWARE_VENDOR_ID_Attribute, &found);
    size_t underscore = text.find(L'_');
    if (!found || underscore == std::wstring::npos) return 0;
    return wcstoul(text.c_str() + underscore + 1, nullptr, 16);
}

HRESULT SetCodecValue(ICodecAPI* codecApi, const GUID& setting, uint32_t value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = value;
    HRESULT hr = codecApi->SetValue(&setting, &v);
    VariantClear(&v);
    return hr;
}

HardwareEncoder CreateEncoder(const GpuDevice& gpu, const CaptureOptions& options, bool hevc) {
    const GUID& codec = hevc ? MFVideoFormat_HEVC : MFVideoFormat_H264;
    MFT_REGISTER_TYPE_INFO input{MFMediaType_Video, MFVideoFormat_NV12};
    MFT_REGISTER_TYPE_INFO output{MFMediaType_Video, codec};
    ActivateList found;
    winrt::check_hresult(MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER,
                                   MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_SORTANDFILTER, &input,
                                   &output, &found.items, &found.count));
    if (found.count == 0) {
        throw winrt::hresult_error(
            E_FAIL, hevc ? L"No hardware H.265 encoder MFT" : L"No hardware H.264 encoder MFT");
    }

    UINT32 chosen = 0;
    for (UINT32 i = 0; i < found.count; i++) {
        if (MftVendorId(found.items[i]) == gpu.vendorId) {
            chosen = i;
            break;
        }
    }
    std::string names;
    for (UINT32 i = 0; i < found.count; i++) {
        if (i) names += " | ";
        names += MftFriendlyName(found.items[i]);
    }
    EmitLine("{\"event\":\"encoders\",\"detail\":\"" + EscapeJson(names) + "\"}");

    HardwareEncoder encoder;
    encoder.hevc = hevc;
    winrt::check_hresult(
        found.items[chosen]->ActivateObject(IID_PPV_ARGS(encoder.transform.put())));
    encoder.friendlyName = MftFriendlyName(found.items[chosen]);

    winrt::com_ptr<IMFAttributes> attributes;
    winrt::check_hresult(encoder.transform->GetAttributes(attributes.put()));
    UINT32 async = 0;
    encoder.async = SUCCEEDED(attributes->GetUINT32(MF_TRANSFORM_ASYNC, &async)) && async != 0;
    if (encoder.async) winrt::check_hresult(attributes->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, 1));
    attributes->SetUINT32(MF_LOW_LATENCY, 1);

    UINT resetToken = 0;
    winrt::check_hresult(MFCreateDXGIDeviceManager(&resetToken, encoder.deviceManager.put()));
    winrt::check_hresult(encoder.deviceManager->ResetDevice(gpu.device.get(), resetToken));
    winrt::check_hresult(encoder.transform->ProcessMessage(
        MFT_MESSAGE_SET_D3D_MANAGER, reinterpret_cast<ULONG_PTR>(encoder.deviceManager.get())));

    encoder.codecApi = encoder.transform.try_as<ICodecAPI>();
    if (ICodecAPI* api = encoder.codecApi.get()) {
        SetCodecValue(api, CODECAPI_AVEncCommonRateControlMode, eAVEncCommonRateControlMode_CBR);
        SetCodecValue(api, CODECAPI_AVEncCommonMeanBitRate, options.bitrate);
        SetBoolValue(api, CODECAPI_AVLowLatencyMode, true);
        SetCodecValue(api, CODECAPI_AVEncMPVDefaultBPictureCount, 0);
        SetCodecValue(api, CODECAPI_AVEncMPVGOPSize, options.gop);
        SetCodecValue(api, CODECAPI_AVEncCommonQualityVsSpeed, 50);
    }

    winrt::com_ptr<IMFMediaType> outputType = VideoType(codec);
    winrt::check_hresult(outputType->SetUINT32(MF_MT_AVG_BITRATE, options.bitrate));
    SetPictureAttributes(outputType.get(), options);
    if (!hevc)
        winrt::check_hresult(
            outputType->SetUINT32(MF_MT_MPEG2_PROFILE, H264Profile(options.profile)));
    winrt::check_hresult(encoder.transform->SetOutputType(0, outputType.get(), 0));

    winrt::com_ptr<IMFMediaType> inputType = VideoType(MFVideoFormat_NV12);
    SetPictureAttributes(inputType.get(), options);
    winrt::check_hresult(encoder.transform->SetInputType(0, inputType.get(), 0));

    if (encoder.async) encoder.eventGenerator = encoder.transform.as<IMFMediaEventGenerator>();
    winrt::check_hresult(encoder.transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0));
    winrt::check_hresult(encoder.transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0));
    return encoder;
}

HardwareEncoder CreateEncoderWithFallback(const GpuDevice& gpu, CaptureOptions& options) {
    if (options.codec == L"hevc") {
        try {
            return CreateEncoder(gpu, options, true);
        } catch (const winrt::hresult_error& e) {
            EmitCaptureEvent("codec-fallback",
                             "H.265 unavailable: " + winrt::to_string(e.message()));
            options.codec = L"h264";
        }
    }
    return CreateEncoder(gpu, options, false);
}

void AcceptStreamChange(HardwareEncoder& encoder) {
    winrt::com_ptr<IMFMediaType> type;
    winrt::check_hresult(encoder.transform->GetOutputAvailableType(0, 0, type.put()));
    winrt::check_hresult(encoder.transform->SetOutputType(0, type.get(), 0));
    RefreshSequenceHeader(encoder);
}

void RefreshSequenceHeader(HardwareEncoder& encoder) {
    winrt::com_ptr<IMFMediaType> type;
    if (FAILED(encoder.transform->GetOutputCurrentType(0, type.put()))) return;
    UINT32 size = 0;
    if (FAILED(type->GetBlobSize(MF_MT_MPEG_SEQUENCE_HEADER, &size)) || size == 0) return;
    std::vector<uint8_t> header(size);
    UINT32 written = 0;
    if (FAILED(type->GetBlob(MF_MT_MPEG_SEQUENCE_HEADER, header.data(), size, &written))) return;
    header.resize(written);
    if (!header.empty()) encoder.sequenceHeader = std::move(header);
}
