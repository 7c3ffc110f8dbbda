// MFTEnumEx over the machine's hardware encoders, and their activation objects.
#include <mfapi.h>
#include <mfidl.h>

#include "encoder_transform.h"
#include "platform.h"

namespace {
const sim::FaultPointOf<HRESULT> kIMFActivateActivateObject{"IMFActivate::ActivateObject",
                                                            sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFActivateShutdownObject{"IMFActivate::ShutdownObject",
                                                            sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFActivateDetachObject{"IMFActivate::DetachObject",
                                                          sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kMFTEnumEx{"MFTEnumEx", sim::FailsWith::HResult};
}  // namespace

namespace sim::mf {
namespace {

class Activate : public sim::com::Object<AttributesOf<IMFActivate>> {
  public:
    explicit Activate(const EncoderDescription& d) : desc_(d) {
        if (d.name) store.setString(MFT_FRIENDLY_NAME_Attribute, *d.name);
        if (d.vendor) store.setString(MFT_ENUM_HARDWARE_VENDOR_ID_Attribute, *d.vendor);
    }

    // The first activation makes the transform; later ones hand out the same object until it is
    // shut down or detached.
    HRESULT STDMETHODCALLTYPE ActivateObject(REFIID iid, void** out) override {
        SIM_FAULT(kIMFActivateActivateObject);
        if (!out) return E_POINTER;
        *out = nullptr;
        // Hardware transforms run on the platform's work queues.
        if (!platformStarted()) return MF_E_PLATFORM_NOT_INITIALIZED;
        std::lock_guard<std::mutex> guard(mutex_);
        if (!object_) {
            object_ = makeEncoderTransform(desc_);
            sim::journal("mf", {{"event", "activated"}, {"encoder", desc_.label()}});
        }
        return object_->QueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE ShutdownObject() override {
        SIM_FAULT(kIMFActivateShutdownObject);
        com::Ref<IMFTransform> object = detach();
        com::Ref<IMFShutdown> shutdown;
        if (object && SUCCEEDED(object->QueryInterface(IID_IMFShutdown,
                                                       reinterpret_cast<void**>(shutdown.put())))) {
            shutdown->Shutdown();
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DetachObject() override {
        SIM_FAULT(kIMFActivateDetachObject);
        detach();
        return S_OK;
    }

  private:
    com::Ref<IMFTransform> detach() {
        std::lock_guard<std::mutex> guard(mutex_);
        return std::move(object_);
    }

    const EncoderDescription desc_;
    std::mutex mutex_;
    com::Ref<IMFTransform> object_;
};

// A registered type matches a filter when the major types are equal and the filter's subtype is
// the same or GUID_NULL (any subtype).
bool matches(const MFT_REGISTER_TYPE_INFO* filter, REFGUID major, REFGUID subtype) {
    if (!filter) return true;
    return filter->guidMajorType == major &&
           (filter->guidSubtype == GUID{} || filter->guidSubtype == subtype);
}

}  // namespace
}  // namespace sim::mf

HRESULT MFTEnumEx(GUID category, UINT32 flags, const MFT_REGISTER_TYPE_INFO* input,
                  const MFT_REGISTER_TYPE_INFO* output, IMFActivate*** activates, UINT32* count) {
    SIM_FAULT(kMFTEnumEx);
    if (!activates || !count) return E_POINTER;
    *activates = nullptr;
    *count = 0;
    // Without a processing-model flag the call means synchronous software MFTs; the machine has
    // only hardware encoders, which MFT_ENUM_FLAG_HARDWARE selects.
    if (category != MFT_CATEGORY_VIDEO_ENCODER || !(flags & MFT_ENUM_FLAG_HARDWARE)) return S_OK;
    std::vector<sim::mf::EncoderDescription> found;
    for (const auto& d : sim::mf::encoderDescriptions()) {
        if (sim::mf::matches(input, MFMediaType_Video, MFVideoFormat_NV12) &&
            sim::mf::matches(output, MFMediaType_Video,
                             d.hevc ? MFVideoFormat_HEVC : MFVideoFormat_H264)) {
            found.push_back(d);
        }
    }
    if (found.empty()) return S_OK;
    auto* array =
        static_cast<IMFActivate**>(sim::com::taskMemAlloc(found.size() * sizeof(IMFActivate*)));
    if (!array) return E_OUTOFMEMORY;
    for (size_t i = 0; i < found.size(); i++)
        array[i] = sim::com::make<sim::mf::Activate>(found[i]);
    *activates = array;
    *count = UINT32(found.size());
    return S_OK;
}
