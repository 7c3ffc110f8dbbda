/*
 * Stores Media Foundation attributes as an ordered list of GUID-keyed values, guarded by a lock
 * that one thread may take more than once. StoreLock counts nested locks by its owning thread and
 * wakes one waiter when the count returns to zero, so a Store method such as setObject can call
 * set on the same thread without blocking. The typed getters go through find, which returns a
 * copy, so no lock is held while the caller uses the value. compareStores and readAttributes build
 * on items and find, reading a simulated store directly and any other IMFAttributes item by item.
 */
#include "attribute_store.h"

#include <algorithm>

#include "../com/variants.h"
#include "platform_sim/machine.h"

namespace sim::mf {

void StoreLock::lock() {
    std::unique_lock<std::mutex> guard(mutex_);
    auto self = std::this_thread::get_id();
    if (depth_ > 0 && owner_ == self) {
        depth_++;
        return;
    }
    // Other threads wait here until the owner's count drops to zero; the owner itself re-enters
    // through the branch above.
    released_.wait(guard, [&] { return depth_ == 0; });
    owner_ = self;
    depth_ = 1;
}

bool StoreLock::unlock() {
    std::lock_guard<std::mutex> guard(mutex_);
    // A call from a thread that does not hold the lock changes nothing and returns false, which
    // lock_guard ignores.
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
    // Takes o's items under o's lock before taking ours, so the two locks are never held at once.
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
    // Replacing a value keeps its index, so indices given to at stay in place; only a new key is
    // appended at the end.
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
    // The number is narrowed to 32 bits here.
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
    // The value is a local copy from find, so its bytes can be moved out instead of copied again.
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
    // A stored null object gives E_NOINTERFACE with out left null.
    return v->object ? v->object->QueryInterface(iid, out) : E_NOINTERFACE;
}

Store* storeOf(IUnknown* object) {
    // An object whose class does not derive from HasStore gives null, and callers fall back to the
    // interface.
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
                // Keys present in only one store are ignored, so two stores sharing no key match.
                if (other && !(*other == v)) same = false;
            }
            *result = same;
            return S_OK;
        }
        case MF_ATTRIBUTES_MATCH_SMALLER:
            *result = a.size() <= b.size() ? contained(a, theirs) : contained(b, ours);
            return S_OK;
    }
    // An unknown match type leaves result unwritten.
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
    // The output is cleared only once the count is known; a failure later in the loop leaves it
    // partly filled.
    out.clear();
    for (UINT32 i = 0; i < count; i++) {
        GUID key;
        PROPVARIANT pv;
        PropVariantInit(&pv);
        HRESULT hr = attributes->GetItemByIndex(i, &key, &pv);
        Value v;
        if (SUCCEEDED(hr)) hr = toValue(pv, v);
        // The variant is cleared before any early return, so a failed conversion does not leak its
        // contents.
        com::clearPropVariant(&pv);
        if (FAILED(hr)) return hr;
        out.set(key, std::move(v));
    }
    return S_OK;
}

}  // namespace sim::mf
