// Media types: an attribute store with a major type.
#include <mfapi.h>

#include "media_objects.h"

namespace {
// One fault point per faultable entry point, checked before argument checks.
const sim::FaultPointOf<HRESULT> kIMFMediaTypeGetMajorType{"IMFMediaType::GetMajorType",
                                                           sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFMediaTypeIsEqual{"IMFMediaType::IsEqual",
                                                      sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kMFCreateMediaType{"MFCreateMediaType", sim::FailsWith::HResult};
}  // namespace

namespace sim::mf {
namespace {

// All of a type's data lives in its attribute store; the major type is just the MF_MT_MAJOR_TYPE
// item.
class MediaType : public sim::com::Object<AttributesOf<IMFMediaType>> {
  public:
    HRESULT STDMETHODCALLTYPE GetMajorType(GUID* major) override {
        SIM_FAULT(kIMFMediaTypeGetMajorType);
        if (!major) return E_POINTER;
        auto g = store.guid(MF_MT_MAJOR_TYPE);
        if (!g) return MF_E_ATTRIBUTENOTFOUND;
        *major = *g;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL*) override { return E_NOTIMPL; }
    // Reads the other type's attributes into a Store, so it works for any IMFMediaType. Example:
    // equal major and subtype but a different frame size gives MAJOR_TYPES and FORMAT_TYPES only,
    // and S_FALSE.
    HRESULT STDMETHODCALLTYPE IsEqual(IMFMediaType* other, DWORD* flags) override {
        SIM_FAULT(kIMFMediaTypeIsEqual);
        if (!other || !flags) return E_POINTER;
        Store theirs;
        if (HRESULT hr = readAttributes(other, theirs); FAILED(hr)) return hr;
        *flags = 0;
        auto major = store.guid(MF_MT_MAJOR_TYPE);
        auto theirMajor = theirs.guid(MF_MT_MAJOR_TYPE);
        // A missing major type on either side is E_INVALIDARG, with flags left 0.
        if (!major || !theirMajor) return E_INVALIDARG;
        if (*major != *theirMajor) return S_FALSE;
        *flags |= MF_MEDIATYPE_EQUAL_MAJOR_TYPES;
        auto subtype = store.guid(MF_MT_SUBTYPE);
        // Both subtypes must be present and equal; an absent subtype on this side never sets
        // FORMAT_TYPES.
        if (subtype && subtype == theirs.guid(MF_MT_SUBTYPE))
            *flags |= MF_MEDIATYPE_EQUAL_FORMAT_TYPES;
        // Format data: every attribute but the user data (none of which this family uses).
        BOOL same = FALSE;
        // The result of compareStores goes unchecked; on failure same stays FALSE and no data
        // flags are set.
        compareStores(store, theirs, MF_ATTRIBUTES_MATCH_ALL_ITEMS, &same);
        if (same) *flags |= MF_MEDIATYPE_EQUAL_FORMAT_DATA | MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
        DWORD all = MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES |
                    MF_MEDIATYPE_EQUAL_FORMAT_DATA | MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
        return *flags == all ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE GetRepresentation(GUID, LPVOID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FreeRepresentation(GUID, LPVOID) override { return E_NOTIMPL; }
};

}  // namespace

// The new type gets a copy of `items`; later changes to either side do not reach the other.
com::Ref<IMFMediaType> makeMediaType(const Store& items) {
    auto* type = sim::com::make<MediaType>();
    type->store = items;
    return com::Ref<IMFMediaType>::adopt(type);
}

}  // namespace sim::mf

// The new type has no attributes, so GetMajorType fails with MF_E_ATTRIBUTENOTFOUND until
// MF_MT_MAJOR_TYPE is set.
HRESULT MFCreateMediaType(IMFMediaType** type) {
    SIM_FAULT(kMFCreateMediaType);
    if (!type) return E_POINTER;
    *type = sim::mf::makeMediaType(sim::mf::Store()).detach();
    return S_OK;
}
