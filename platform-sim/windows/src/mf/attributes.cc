// Attribute values, the store, and the plain attribute object of MFCreateAttributes.
#include "attributes.h"

#include <mfapi.h>

#include <algorithm>

namespace {
const sim::FaultPointOf<HRESULT> kMFCreateAttributes{"MFCreateAttributes", sim::FailsWith::HResult};
}  // namespace

namespace sim::mf {

bool Value::operator==(const Value& o) const {
    if (type != o.type) return false;
    switch (type) {
        case MF_ATTRIBUTE_UINT32:
        case MF_ATTRIBUTE_UINT64:
            return number == o.number;
        case MF_ATTRIBUTE_DOUBLE:
            return real == o.real;
        case MF_ATTRIBUTE_GUID:
            return guid == o.guid;
        case MF_ATTRIBUTE_STRING:
            return text == o.text;
        case MF_ATTRIBUTE_BLOB:
            return bytes == o.bytes;
        case MF_ATTRIBUTE_IUNKNOWN:
            return object.get() == o.object.get();
    }
    return false;
}

HRESULT toValue(const PROPVARIANT& in, Value& out) {
    out = Value{};
    switch (in.vt) {
        case VT_UI4:
            out = Value::ofUint32(in.ulVal);
            return S_OK;
        case VT_UI8:
            out = Value::ofUint64(in.uhVal.QuadPart);
            return S_OK;
        case VT_R8:
            out.type = MF_ATTRIBUTE_DOUBLE;
            out.real = in.dblVal;
            return S_OK;
        case VT_CLSID:
            if (!in.puuid) return E_INVALIDARG;
            out = Value::ofGuid(*in.puuid);
            return S_OK;
        case VT_LPWSTR:
            if (!in.pwszVal) return E_INVALIDARG;
            out = Value::ofString(in.pwszVal);
            return S_OK;
        case VT_VECTOR | VT_UI1:
            if (!in.caub.pElems && in.caub.cElems) return E_INVALIDARG;
            out =
                Value::ofBlob(std::vector<UINT8>(in.caub.pElems, in.caub.pElems + in.caub.cElems));
            return S_OK;
        case VT_UNKNOWN:
            out.type = MF_ATTRIBUTE_IUNKNOWN;
            out.object = com::Ref<IUnknown>(in.punkVal);
            return S_OK;
        default:
            return MF_E_INVALIDTYPE;
    }
}

HRESULT toPropVariant(const Value& in, PROPVARIANT* out) {
    PropVariantInit(out);
    switch (in.type) {
        case MF_ATTRIBUTE_UINT32:
            out->vt = VT_UI4;
            out->ulVal = UINT32(in.number);
            return S_OK;
        case MF_ATTRIBUTE_UINT64:
            out->vt = VT_UI8;
            out->uhVal.QuadPart = in.number;
            return S_OK;
        case MF_ATTRIBUTE_DOUBLE:
            out->vt = VT_R8;
            out->dblVal = in.real;
            return S_OK;
        case MF_ATTRIBUTE_GUID: {
            auto* g = static_cast<CLSID*>(sim::com::taskMemAlloc(sizeof(CLSID)));
            if (!g) return E_OUTOFMEMORY;
            *g = in.guid;
            out->vt = VT_CLSID;
            out->puuid = g;
            return S_OK;
        }
        case MF_ATTRIBUTE_STRING: {
            auto* s =
                static_cast<LPWSTR>(sim::com::taskMemAlloc((in.text.size() + 1) * sizeof(WCHAR)));
            if (!s) return E_OUTOFMEMORY;
            std::memcpy(s, in.text.c_str(), (in.text.size() + 1) * sizeof(WCHAR));
            out->vt = VT_LPWSTR;
            out->pwszVal = s;
            return S_OK;
        }
        case MF_ATTRIBUTE_BLOB: {
            auto* b = static_cast<UCHAR*>(sim::com::taskMemAlloc(in.bytes.size()));
            if (!b) return E_OUTOFMEMORY;
            if (!in.bytes.empty()) std::memcpy(b, in.bytes.data(), in.bytes.size());
            out->vt = VT_VECTOR | VT_UI1;
            out->caub.cElems = ULONG(in.bytes.size());
            out->caub.pElems = b;
            return S_OK;
        }
        case MF_ATTRIBUTE_IUNKNOWN:
            out->vt = VT_UNKNOWN;
            out->punkVal = in.object.get();
            if (out->punkVal) out->punkVal->AddRef();
            return S_OK;
    }
    return MF_E_INVALIDTYPE;
}

void StoreLock::lock() {
    std::unique_lock<std::mutex> guard(mutex_);
    auto self = std::this_thread::get_id();
    if (depth_ > 0 && owner_ == self) {
        depth_++;
        return;
    }
    released_.wait(guard, [&] { return depth_ == 0; });
    owner_ = self;
    depth_ = 1;
}

bool StoreLock::unlock() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return false;
    if (--depth_ == 0) {
        owner_ = std::thread::id();
        released_.notify_one();
    }
    return true;
}

Store::Store(const Store& o) {
    std::lock_guard<StoreLock> guard(o.lock_);
    items_ = o.items_;
}

Store& Store::operator=(const Store& o) {
    if (this == &o) return *this;
    auto copy = o.items();
    std::lock_guard<StoreLock> guard(lock_);
    items_ = std::move(copy);
    return *this;
}

std::optional<Value> Store::find(REFGUID key) const {
    std::lock_guard<StoreLock> guard(lock_);
    for (const auto& [k, v] : items_) {
        if (k == key) return v;
    }
    return std::nullopt;
}

void Store::set(REFGUID key, Value value) {
    std::lock_guard<StoreLock> guard(lock_);
    for (auto& [k, v] : items_) {
        if (k == key) {
            v = std::move(value);
            return;
        }
    }
    items_.emplace_back(key, std::move(value));
}

void Store::erase(REFGUID key) {
    std::lock_guard<StoreLock> guard(lock_);
    items_.erase(std::remove_if(items_.begin(), items_.end(),
                                [&](const auto& item) { return item.first == key; }),
                 items_.end());
}

void Store::clear() {
    std::lock_guard<StoreLock> guard(lock_);
    items_.clear();
}

size_t Store::size() const {
    std::lock_guard<StoreLock> guard(lock_);
    return items_.size();
}

bool Store::at(size_t index, GUID& key, Value& value) const {
    std::lock_guard<StoreLock> guard(lock_);
    if (index >= items_.size()) return false;
    key = items_[index].first;
    value = items_[index].second;
    return true;
}

std::vector<std::pair<GUID, Value>> Store::items() const {
    std::lock_guard<StoreLock> guard(lock_);
    return items_;
}

std::optional<UINT32> Store::uint32(REFGUID key) const {
    auto v = find(key);
    if (!v || v->type != MF_ATTRIBUTE_UINT32) return std::nullopt;
    return UINT32(v->number);
}

std::optional<UINT64> Store::uint64(REFGUID key) const {
    auto v = find(key);
    if (!v || v->type != MF_ATTRIBUTE_UINT64) return std::nullopt;
    return v->number;
}

std::optional<GUID> Store::guid(REFGUID key) const {
    auto v = find(key);
    if (!v || v->type != MF_ATTRIBUTE_GUID) return std::nullopt;
    return v->guid;
}

std::optional<std::vector<UINT8>> Store::blob(REFGUID key) const {
    auto v = find(key);
    if (!v || v->type != MF_ATTRIBUTE_BLOB) return std::nullopt;
    return std::move(v->bytes);
}

void Store::setObject(REFGUID key, IUnknown* object) {
    Value v = Value::of(MF_ATTRIBUTE_IUNKNOWN);
    v.object = com::Ref<IUnknown>(object);
    set(key, std::move(v));
}

HRESULT Store::queryObject(REFGUID key, REFIID iid, void** out, HRESULT missing) const {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto v = find(key);
    if (!v) return missing;
    if (v->type != MF_ATTRIBUTE_IUNKNOWN) return MF_E_INVALIDTYPE;
    return v->object ? v->object->QueryInterface(iid, out) : E_NOINTERFACE;
}

Store* storeOf(IUnknown* object) {
    auto* holder = object ? dynamic_cast<HasStore*>(object) : nullptr;
    return holder ? &holder->store : nullptr;
}

namespace {
// True when every item of `a` is in `b` with the same value.
bool contained(const std::vector<std::pair<GUID, Value>>& a, const Store& b) {
    for (const auto& [key, v] : a) {
        auto other = b.find(key);
        if (!other || !(*other == v)) return false;
    }
    return true;
}
}  // namespace

HRESULT compareStores(const Store& ours, const Store& theirs, MF_ATTRIBUTES_MATCH_TYPE match,
                      BOOL* result) {
    auto a = ours.items();
    auto b = theirs.items();
    switch (match) {
        case MF_ATTRIBUTES_MATCH_OUR_ITEMS:
            *result = contained(a, theirs);
            return S_OK;
        case MF_ATTRIBUTES_MATCH_THEIR_ITEMS:
            *result = contained(b, ours);
            return S_OK;
        case MF_ATTRIBUTES_MATCH_ALL_ITEMS:
            *result = a.size() == b.size() && contained(a, theirs);
            return S_OK;
        case MF_ATTRIBUTES_MATCH_INTERSECTION: {
            bool same = true;
            for (const auto& [key, v] : a) {
                auto other = theirs.find(key);
                if (other && !(*other == v)) same = false;
            }
            *result = same;
            return S_OK;
        }
        case MF_ATTRIBUTES_MATCH_SMALLER:
            *result = a.size() <= b.size() ? contained(a, theirs) : contained(b, ours);
            return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT readAttributes(IMFAttributes* attributes, Store& out) {
    sim::InternalCall internal;  // the platform reading attributes consumes no fault
    if (Store* store = storeOf(attributes)) {
        out = *store;
        return S_OK;
    }
    UINT32 count = 0;
    if (HRESULT hr = attributes->GetCount(&count); FAILED(hr)) return hr;
    out.clear();
    for (UINT32 i = 0; i < count; i++) {
        GUID key;
        PROPVARIANT pv;
        PropVariantInit(&pv);
        HRESULT hr = attributes->GetItemByIndex(i, &key, &pv);
        Value v;
        if (SUCCEEDED(hr)) hr = toValue(pv, v);
        com::clearPropVariant(&pv);
        if (FAILED(hr)) return hr;
        out.set(key, std::move(v));
    }
    return S_OK;
}

namespace {
class Attributes : public sim::com::Object<AttributesOf<IMFAttributes>> {};
}  // namespace

com::Ref<IMFAttributes> makeAttributes() {
    return com::Ref<IMFAttributes>::adopt(sim::com::make<Attributes>());
}

}  // namespace sim::mf

HRESULT MFCreateAttributes(IMFAttributes** attributes, UINT32) {
    SIM_FAULT(kMFCreateAttributes);
    if (!attributes) return E_POINTER;
    *attributes = sim::mf::makeAttributes().detach();
    return S_OK;
}
