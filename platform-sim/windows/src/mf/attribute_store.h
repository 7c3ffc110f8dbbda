// The attribute store behind every IMFAttributes of the family (attribute objects, media types,
// samples, events, activation objects): a thread-safe list of values, its lock, and how the
// family's code reaches the store of its own objects.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "attribute_values.h"

namespace sim::mf {

// A lock that its holder may take again, and that can tell a release by a thread that does not
// hold it (IMFAttributes::UnlockStore without LockStore).
class StoreLock {
  public:
    void lock();
    bool unlock();

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    std::thread::id owner_;
    int depth_ = 0;
};

// A thread-safe list of attributes in the order they were first set.
class Store {
  public:
    Store() = default;
    Store(const Store& o);
    Store& operator=(const Store& o);

    std::optional<Value> find(REFGUID key) const;
    void set(REFGUID key, Value value);
    void erase(REFGUID key);
    void clear();
    size_t size() const;
    bool at(size_t index, GUID& key, Value& value) const;
    std::vector<std::pair<GUID, Value>> items() const;

    std::optional<UINT32> uint32(REFGUID key) const;
    std::optional<UINT64> uint64(REFGUID key) const;
    std::optional<GUID> guid(REFGUID key) const;
    std::optional<std::vector<UINT8>> blob(REFGUID key) const;
    void setUint32(REFGUID key, UINT32 v) { set(key, Value::ofUint32(v)); }
    void setUint64(REFGUID key, UINT64 v) { set(key, Value::ofUint64(v)); }
    void setGuid(REFGUID key, REFGUID v) { set(key, Value::ofGuid(v)); }
    void setString(REFGUID key, std::wstring v) { set(key, Value::ofString(std::move(v))); }
    void setBlob(REFGUID key, std::vector<UINT8> v) { set(key, Value::ofBlob(std::move(v))); }
    void setObject(REFGUID key, IUnknown* object);
    // QueryInterface on a stored object; `missing` when there is none under the key.
    HRESULT queryObject(REFGUID key, REFIID iid, void** out, HRESULT missing) const;

    StoreLock& lock() const { return lock_; }

  private:
    mutable StoreLock lock_;
    std::vector<std::pair<GUID, Value>> items_;
};

// Gives the family's code the store of one of its own objects, bypassing the COM methods (which
// consult injected faults meant for the system's calls).
struct HasStore {
    virtual ~HasStore() = default;
    Store store;
};
Store* storeOf(IUnknown* object);

HRESULT compareStores(const Store& ours, const Store& theirs, MF_ATTRIBUTES_MATCH_TYPE match,
                      BOOL* result);
// Reads all items of any IMFAttributes (the family's own directly, others through COM).
HRESULT readAttributes(IMFAttributes* attributes, Store& out);

}  // namespace sim::mf
