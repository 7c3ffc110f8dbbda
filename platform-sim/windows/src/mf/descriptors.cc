// Stream descriptors with their media type handler, and presentation descriptors. A new
// presentation descriptor has every stream deselected; Clone copies the attributes and the
// selection and shares the stream descriptors, as the platform's does.
#include <mfapi.h>
#include <mferror.h>

#include <mutex>
#include <vector>

#include "media_objects.h"

namespace {
const sim::FaultPointOf<HRESULT> kIMFMediaTypeHandlerGetCurrentMediaType{
    "IMFMediaTypeHandler::GetCurrentMediaType", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFMediaTypeHandlerGetMajorType{
    "IMFMediaTypeHandler::GetMajorType", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFMediaTypeHandlerGetMediaTypeByIndex{
    "IMFMediaTypeHandler::GetMediaTypeByIndex", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFMediaTypeHandlerGetMediaTypeCount{
    "IMFMediaTypeHandler::GetMediaTypeCount", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFMediaTypeHandlerIsMediaTypeSupported{
    "IMFMediaTypeHandler::IsMediaTypeSupported", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFMediaTypeHandlerSetCurrentMediaType{
    "IMFMediaTypeHandler::SetCurrentMediaType", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFPresentationDescriptorClone{"IMFPresentationDescriptor::Clone",
                                                                 sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFPresentationDescriptorDeselectStream{
    "IMFPresentationDescriptor::DeselectStream", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFPresentationDescriptorGetStreamDescriptorByIndex{
    "IMFPresentationDescriptor::GetStreamDescriptorByIndex", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFPresentationDescriptorGetStreamDescriptorCount{
    "IMFPresentationDescriptor::GetStreamDescriptorCount", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFPresentationDescriptorSelectStream{
    "IMFPresentationDescriptor::SelectStream", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFStreamDescriptorGetMediaTypeHandler{
    "IMFStreamDescriptor::GetMediaTypeHandler", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFStreamDescriptorGetStreamIdentifier{
    "IMFStreamDescriptor::GetStreamIdentifier", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kMFCreatePresentationDescriptor{"MFCreatePresentationDescriptor",
                                                                 sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kMFCreateStreamDescriptor{"MFCreateStreamDescriptor",
                                                           sim::FailsWith::HResult};
}  // namespace

namespace sim::mf {
namespace {

// Holds the media types given at creation, which never change afterwards, plus a current type set
// later. That is why only current_ is read under mutex_.
class TypeHandler : public sim::com::Object<IMFMediaTypeHandler> {
  public:
    explicit TypeHandler(std::vector<com::Ref<IMFMediaType>> types) : types_(std::move(types)) {}

    // A type is supported when any listed type reports equal major type, format type and format
    // data; the user-data flag is not required. For example, a type with the same subtype but a
    // different frame size lacks the format-data bit and matches nothing. closest is always set to
    // null.
    HRESULT STDMETHODCALLTYPE IsMediaTypeSupported(IMFMediaType* type,
                                                   IMFMediaType** closest) override {
        SIM_FAULT(kIMFMediaTypeHandlerIsMediaTypeSupported);
        if (!type) return E_POINTER;
        if (closest) *closest = nullptr;
        for (const auto& t : types_) {
            DWORD flags = 0;
            // The nested IsEqual calls run as internal calls, so they consume no fault injected
            // for the system's calls.
            sim::InternalCall internal;
            constexpr DWORD needed = MF_MEDIATYPE_EQUAL_MAJOR_TYPES |
                                     MF_MEDIATYPE_EQUAL_FORMAT_TYPES |
                                     MF_MEDIATYPE_EQUAL_FORMAT_DATA;
            // A failing IsEqual counts as no match and is not returned.
            if (SUCCEEDED(t->IsEqual(type, &flags)) && (flags & needed) == needed) return S_OK;
        }
        return MF_E_INVALIDMEDIATYPE;
    }
    HRESULT STDMETHODCALLTYPE GetMediaTypeCount(DWORD* count) override {
        SIM_FAULT(kIMFMediaTypeHandlerGetMediaTypeCount);
        if (!count) return E_POINTER;
        *count = DWORD(types_.size());
        return S_OK;
    }
    // An index past the end gives MF_E_NO_MORE_TYPES, so callers can enumerate until that code.
    // The caller gets its own reference.
    HRESULT STDMETHODCALLTYPE GetMediaTypeByIndex(DWORD index, IMFMediaType** type) override {
        SIM_FAULT(kIMFMediaTypeHandlerGetMediaTypeByIndex);
        if (!type) return E_POINTER;
        if (index >= types_.size()) return MF_E_NO_MORE_TYPES;
        *type = com::Ref<IMFMediaType>(types_[index]).detach();
        return S_OK;
    }
    // Any non-null type is accepted; it is not checked against the listed types.
    HRESULT STDMETHODCALLTYPE SetCurrentMediaType(IMFMediaType* type) override {
        SIM_FAULT(kIMFMediaTypeHandlerSetCurrentMediaType);
        if (!type) return E_POINTER;
        std::lock_guard<std::mutex> guard(mutex_);
        current_ = type;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentMediaType(IMFMediaType** type) override {
        SIM_FAULT(kIMFMediaTypeHandlerGetCurrentMediaType);
        if (!type) return E_POINTER;
        std::lock_guard<std::mutex> guard(mutex_);
        // Until SetCurrentMediaType succeeds there is no current type.
        if (!current_) return MF_E_NOT_INITIALIZED;
        *type = com::Ref<IMFMediaType>(current_).detach();
        return S_OK;
    }
    // Uses the current type if one is set, otherwise the first listed type. Its store is read
    // directly, so a type from outside this family, or one without MF_MT_MAJOR_TYPE, gives
    // MF_E_ATTRIBUTENOTFOUND.
    HRESULT STDMETHODCALLTYPE GetMajorType(GUID* major) override {
        SIM_FAULT(kIMFMediaTypeHandlerGetMajorType);
        if (!major) return E_POINTER;
        std::lock_guard<std::mutex> guard(mutex_);
        IMFMediaType* t = current_ ? current_.get() : (types_.empty() ? nullptr : types_[0].get());
        if (!t) return MF_E_NOT_INITIALIZED;
        Store* s = storeOf(t);
        auto g = s ? s->guid(MF_MT_MAJOR_TYPE) : std::nullopt;
        if (!g) return MF_E_ATTRIBUTENOTFOUND;
        *major = *g;
        return S_OK;
    }

  private:
    std::vector<com::Ref<IMFMediaType>> types_;
    std::mutex mutex_;
    // Guarded by mutex_; null until SetCurrentMediaType succeeds.
    com::Ref<IMFMediaType> current_;
};

// Adds an identifier and one type handler, created with the descriptor, to the attributes. Every
// GetMediaTypeHandler returns that same handler, so a current type set through one returned
// pointer is seen through the others.
class StreamDescriptor : public sim::com::Object<AttributesOf<IMFStreamDescriptor>> {
  public:
    StreamDescriptor(DWORD id, std::vector<com::Ref<IMFMediaType>> types)
        : id_(id),
          handler_(
              com::Ref<IMFMediaTypeHandler>::adopt(sim::com::make<TypeHandler>(std::move(types)))) {
    }
    HRESULT STDMETHODCALLTYPE GetStreamIdentifier(DWORD* id) override {
        SIM_FAULT(kIMFStreamDescriptorGetStreamIdentifier);
        if (!id) return E_POINTER;
        *id = id_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMediaTypeHandler(IMFMediaTypeHandler** handler) override {
        SIM_FAULT(kIMFStreamDescriptorGetMediaTypeHandler);
        if (!handler) return E_POINTER;
        *handler = com::Ref<IMFMediaTypeHandler>(handler_).detach();
        return S_OK;
    }

  private:
    // Kept exactly as passed to MFCreateStreamDescriptor; nothing here checks that it is unique.
    DWORD id_;
    com::Ref<IMFMediaTypeHandler> handler_;
};

class PresentationDescriptor : public sim::com::Object<AttributesOf<IMFPresentationDescriptor>> {
  public:
    // One stream together with its selection flag; the flag is per presentation descriptor, not
    // per stream.
    struct Entry {
        com::Ref<IMFStreamDescriptor> stream;
        bool selected = false;
    };
    explicit PresentationDescriptor(std::vector<Entry> entries) : entries_(std::move(entries)) {}

    HRESULT STDMETHODCALLTYPE GetStreamDescriptorCount(DWORD* count) override {
        SIM_FAULT(kIMFPresentationDescriptorGetStreamDescriptorCount);
        if (!count) return E_POINTER;
        std::lock_guard<std::mutex> guard(mutex_);
        *count = DWORD(entries_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStreamDescriptorByIndex(DWORD index, BOOL* selected,
                                                         IMFStreamDescriptor** out) override {
        SIM_FAULT(kIMFPresentationDescriptorGetStreamDescriptorByIndex);
        // Both outputs are required; the caller receives its own reference to the stream
        // descriptor.
        if (!selected || !out) return E_POINTER;
        std::lock_guard<std::mutex> guard(mutex_);
        if (index >= entries_.size()) return E_INVALIDARG;
        *selected = entries_[index].selected;
        *out = com::Ref<IMFStreamDescriptor>(entries_[index].stream).detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SelectStream(DWORD index) override {
        SIM_FAULT(kIMFPresentationDescriptorSelectStream);
        return setSelected(index, true);
    }
    HRESULT STDMETHODCALLTYPE DeselectStream(DWORD index) override {
        SIM_FAULT(kIMFPresentationDescriptorDeselectStream);
        return setSelected(index, false);
    }
    // Under the lock, the entries are copied: each stream reference is shared and each selection
    // flag is copied. Selecting streams on the clone therefore leaves the original unchanged,
    // while attribute changes on a shared stream descriptor show through both.
    HRESULT STDMETHODCALLTYPE Clone(IMFPresentationDescriptor** out) override {
        SIM_FAULT(kIMFPresentationDescriptorClone);
        if (!out) return E_POINTER;
        std::lock_guard<std::mutex> guard(mutex_);
        auto* copy = sim::com::make<PresentationDescriptor>(entries_);
        // Copies this descriptor's attributes into the clone with Store's copy assignment.
        copy->store = store;
        *out = copy;
        return S_OK;
    }

  private:
    // Selecting an already selected stream, or deselecting a deselected one, simply succeeds. An
    // index at or past the stream count gives E_INVALIDARG.
    HRESULT setSelected(DWORD index, bool selected) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (index >= entries_.size()) return E_INVALIDARG;
        entries_[index].selected = selected;
        return S_OK;
    }
    // Guards entries_ and its selection flags; the attributes are guarded by the store's own lock.
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace
}  // namespace sim::mf

using sim::com::Ref;

HRESULT MFCreateStreamDescriptor(DWORD id, DWORD count, IMFMediaType** types,
                                 IMFStreamDescriptor** out) {
    SIM_FAULT(kMFCreateStreamDescriptor);
    // A null types array with count 0 passes this check and is then rejected as E_INVALIDARG by
    // the next one.
    if (!out || (count && !types)) return E_POINTER;
    if (count == 0) return E_INVALIDARG;
    std::vector<Ref<IMFMediaType>> list;
    for (DWORD i = 0; i < count; i++) {
        // A null element gives E_POINTER before any descriptor is created; the references already
        // collected in list are dropped.
        if (!types[i]) return E_POINTER;
        list.emplace_back(types[i]);
    }
    *out = sim::com::make<sim::mf::StreamDescriptor>(id, std::move(list));
    return S_OK;
}

// A count of 0 is allowed and gives a descriptor with no streams. A null element gives E_POINTER
// before anything is created.
HRESULT MFCreatePresentationDescriptor(DWORD count, IMFStreamDescriptor** streams,
                                       IMFPresentationDescriptor** out) {
    SIM_FAULT(kMFCreatePresentationDescriptor);
    if (!out || (count && !streams)) return E_POINTER;
    std::vector<sim::mf::PresentationDescriptor::Entry> entries;
    for (DWORD i = 0; i < count; i++) {
        if (!streams[i]) return E_POINTER;
        // Every stream starts deselected.
        entries.push_back({Ref<IMFStreamDescriptor>(streams[i]), false});
    }
    *out = sim::com::make<sim::mf::PresentationDescriptor>(std::move(entries));
    return S_OK;
}
