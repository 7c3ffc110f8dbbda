// Sensor profiles and their collections, kept as the caller built them: a profile's identity,
// its filters per stream and its blocked controls. The frame server reads them back to learn
// what a camera source offers.
#include <mfapi.h>
#include <mferror.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "attributes.h"

namespace {
const sim::FaultPointOf<HRESULT> kIMFSensorProfileAddBlockedControl{
    "IMFSensorProfile::AddBlockedControl", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFSensorProfileAddProfileFilter{
    "IMFSensorProfile::AddProfileFilter", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFSensorProfileGetProfileId{"IMFSensorProfile::GetProfileId",
                                                               sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFSensorProfileIsMediaTypeSupported{
    "IMFSensorProfile::IsMediaTypeSupported", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFSensorProfileCollectionAddProfile{
    "IMFSensorProfileCollection::AddProfile", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFSensorProfileCollectionFindProfile{
    "IMFSensorProfileCollection::FindProfile", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFSensorProfileCollectionGetProfile{
    "IMFSensorProfileCollection::GetProfile", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kMFCreateSensorProfile{"MFCreateSensorProfile",
                                                        sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kMFCreateSensorProfileCollection{"MFCreateSensorProfileCollection",
                                                                  sim::FailsWith::HResult};
}  // namespace

namespace sim::mf {
namespace {

// A profile holds its identity and constraint string, both fixed at creation, plus filter strings
// for each stream and blocked control names, which grow under mutex_.
class SensorProfile : public sim::com::Object<IMFSensorProfile> {
  public:
    // The id's last field is always 0; only Type and Index take part in sameId.
    SensorProfile(REFGUID type, UINT32 index, std::wstring constraints)
        : id_{type, index, 0}, constraints_(std::move(constraints)) {}

    HRESULT STDMETHODCALLTYPE GetProfileId(SENSORPROFILEID* id) override {
        SIM_FAULT(kIMFSensorProfileGetProfileId);
        if (!id) return E_POINTER;
        *id = id_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddProfileFilter(UINT32 stream, LPCWSTR filter) override {
        SIM_FAULT(kIMFSensorProfileAddProfileFilter);
        // Null or non-UTF-16 text fails with E_INVALIDARG before the shape of the filter is
        // checked.
        if (!filter || !sim::isUtf16(filter)) return E_INVALIDARG;
        std::wstring f(filter);
        // A filter set is one or more parenthesised groups of conditions.
        if (f.size() < 4 || f.front() != L'(' || f.back() != L')') return E_INVALIDARG;
        // Filters are appended under their stream number, and duplicates are kept. "(x)" fails the
        // length test, while "(ab)" passes.
        std::lock_guard<std::mutex> guard(mutex_);
        filters_[stream].push_back(f);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsMediaTypeSupported(UINT32 stream, IMFMediaType* type,
                                                   BOOL* supported) override {
        SIM_FAULT(kIMFSensorProfileIsMediaTypeSupported);
        if (!type || !supported) return E_POINTER;
        std::lock_guard<std::mutex> guard(mutex_);
        *supported = filters_.count(stream) > 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddBlockedControl(LPCWSTR control) override {
        SIM_FAULT(kIMFSensorProfileAddBlockedControl);
        if (!control || !sim::isUtf16(control)) return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(mutex_);
        // Blocked controls are kept in the order they were added, duplicates included.
        blocked_.emplace_back(control);
        return S_OK;
    }

    // Renders the profile for the report: the type GUID as text, the index, the constraints, the
    // filters keyed by stream number as a decimal string, and the blocked controls, with all wide
    // strings converted to UTF-8.
    Json describe() {
        std::lock_guard<std::mutex> guard(mutex_);
        wchar_t text[64];
        // A braced GUID takes 38 characters plus the terminator, so 64 wide characters is enough.
        StringFromGUID2(id_.Type, text, 64);
        Json filters = Json::object();
        // std::map visits the streams in ascending numeric order.
        for (const auto& [stream, list] : filters_) {
            Json l = Json::array();
            for (const auto& f : list) l.push_back(toUtf8(f));
            filters[std::to_string(stream)] = l;
        }
        Json blocked = Json::array();
        for (const auto& b : blocked_) blocked.push_back(toUtf8(b));
        return {{"type", toUtf8(text)},
                {"index", id_.Index},
                {"constraints", toUtf8(constraints_)},
                {"filters", filters},
                {"blockedControls", blocked}};
    }
    const SENSORPROFILEID& id() const { return id_; }

  private:
    SENSORPROFILEID id_;
    std::wstring constraints_;
    std::mutex mutex_;
    std::map<UINT32, std::vector<std::wstring>> filters_;
    std::vector<std::wstring> blocked_;
};

// Identity is Type and Index only, so two profiles that differ only in the third field count as
// the same.
bool sameId(const SENSORPROFILEID& a, const SENSORPROFILEID& b) {
    return a.Type == b.Type && a.Index == b.Index;
}

// An ordered list of profile references, in which AddProfile keeps each identity unique.
class SensorProfileCollection : public sim::com::Object<IMFSensorProfileCollection> {
  public:
    // Unlike GetProfile, this method has no fault point.
    DWORD STDMETHODCALLTYPE GetProfileCount() override {
        std::lock_guard<std::mutex> guard(mutex_);
        return DWORD(profiles_.size());
    }
    HRESULT STDMETHODCALLTYPE GetProfile(DWORD index, IMFSensorProfile** out) override {
        SIM_FAULT(kIMFSensorProfileCollectionGetProfile);
        if (!out) return E_POINTER;
        std::lock_guard<std::mutex> guard(mutex_);
        if (index >= profiles_.size()) return E_INVALIDARG;
        *out = com::Ref<IMFSensorProfile>(profiles_[index]).detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddProfile(IMFSensorProfile* profile) override {
        SIM_FAULT(kIMFSensorProfileCollectionAddProfile);
        if (!profile) return E_POINTER;
        SENSORPROFILEID id{};
        // The new profile's GetProfileId is marked as an internal call, so adding a profile does
        // not use up that profile's own fault point.
        sim::InternalCall internal;
        if (HRESULT hr = profile->GetProfileId(&id); FAILED(hr)) return hr;
        std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& p : profiles_) {
            SENSORPROFILEID other{};
            // The stored profiles' results are not checked; a failed call leaves other zeroed.
            p->GetProfileId(&other);
            if (sameId(id, other)) return E_INVALIDARG;  // one profile per identity
        }
        profiles_.emplace_back(profile);
        return S_OK;
    }
    // A linear search in insertion order. The first match is returned with a reference for the
    // caller, otherwise MF_E_NOT_FOUND.
    HRESULT STDMETHODCALLTYPE FindProfile(SENSORPROFILEID* id, IMFSensorProfile** out) override {
        SIM_FAULT(kIMFSensorProfileCollectionFindProfile);
        if (!id || !out) return E_POINTER;
        std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& p : profiles_) {
            SENSORPROFILEID other{};
            p->GetProfileId(&other);
            if (sameId(*id, other)) {
                *out = com::Ref<IMFSensorProfile>(p).detach();
                return S_OK;
            }
        }
        return MF_E_NOT_FOUND;
    }
    // An index out of range is ignored silently, as the method has no result to report it.
    void STDMETHODCALLTYPE RemoveProfileByIndex(DWORD index) override {
        std::lock_guard<std::mutex> guard(mutex_);
        if (index < profiles_.size()) profiles_.erase(profiles_.begin() + index);
    }
    // Only the first match is removed. AddProfile keeps identities unique, so no second match is
    // left behind.
    void STDMETHODCALLTYPE RemoveProfile(SENSORPROFILEID* id) override {
        if (!id) return;
        std::lock_guard<std::mutex> guard(mutex_);
        for (size_t i = 0; i < profiles_.size(); i++) {
            SENSORPROFILEID other{};
            profiles_[i]->GetProfileId(&other);
            if (sameId(*id, other)) {
                profiles_.erase(profiles_.begin() + ptrdiff_t(i));
                return;
            }
        }
    }

  private:
    std::mutex mutex_;
    std::vector<com::Ref<IMFSensorProfile>> profiles_;
};

}  // namespace

// What a collection holds, for the frame server's report (the family's own objects only).
Json describeSensorProfiles(IUnknown* collection) {
    // A null pointer, or an object without the collection interface, gives an empty array.
    Json out = Json::array();
    com::Ref<IMFSensorProfileCollection> c;
    if (!collection || FAILED(collection->QueryInterface(IID_IMFSensorProfileCollection,
                                                         reinterpret_cast<void**>(c.put()))))
        return out;
    // The count is read again on every pass.
    for (DWORD i = 0; i < c->GetProfileCount(); i++) {
        com::Ref<IMFSensorProfile> p;
        // An index whose GetProfile fails is skipped, not reported.
        if (FAILED(c->GetProfile(i, p.put()))) continue;
        // Only profiles created by MFCreateSensorProfile here are described; any other
        // implementation is left out of the array.
        if (auto* ours = dynamic_cast<SensorProfile*>(p.get())) out.push_back(ours->describe());
    }
    return out;
}

}  // namespace sim::mf

// A null constraints pointer that passes the UTF-16 check is stored as an empty string.
HRESULT MFCreateSensorProfile(REFGUID type, UINT32 index, LPCWSTR constraints,
                              IMFSensorProfile** out) {
    SIM_FAULT(kMFCreateSensorProfile);
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!sim::isUtf16(constraints)) return E_INVALIDARG;
    *out = sim::com::make<sim::mf::SensorProfile>(type, index, constraints ? constraints : L"");
    return S_OK;
}

// Creates an empty collection with no profiles.
HRESULT MFCreateSensorProfileCollection(IMFSensorProfileCollection** out) {
    SIM_FAULT(kMFCreateSensorProfileCollection);
    if (!out) return E_POINTER;
    *out = sim::com::make<sim::mf::SensorProfileCollection>();
    return S_OK;
}
