// IMFAttributes over an attribute store, shared by every object of the family that has one, and
// the plain attribute object of MFCreateAttributes.
#pragma once

#include <combaseapi.h>
#include <mferror.h>
#include <mfobjects.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform_sim/machine.h"
#include "../com/com_object.h"
#include "../com/com_ref.h"
#include "../com/variants.h"
#include "attribute_store.h"

namespace sim::mf {

// One fault point per method of IMFAttributes, shared by every object that has a store.
inline const sim::FaultPointOf<HRESULT> kIMFAttributesUnlockStore{"IMFAttributes::UnlockStore",
                                                                  sim::FailsWith::HResult};
inline const sim::FaultPointOf<HRESULT> kIMFAttributesGetItem{"IMFAttributes::GetItem",
                                                              sim::FailsWith::HResult};
inline const sim::FaultPointOf<HRESULT> kIMFAttributesGetItemType{"IMFAttributes::GetItemType",
                                                                  sim::FailsWith::HResult};
inline const sim::FaultPointOf<HRESULT> kIMFAttributesCompareItem{"IMFAttributes::CompareItem",
                                                                  sim::FailsWith::HResult};
inline const sim::FaultPointOf<HRESULT> kIMFAttributesCompare{"IMFAttributes::Compare",
                                                              sim::FailsWith::HResult};
inline const sim::FaultPointOf<HRESULT> kIMFAttributesGetUINT32{"IMFAttributes::GetUINT32",
                                                                sim::FailsWith::HResult};
inline const sim::FaultPointOf<HRESULT> kIMFAttributesGetUINT64{"IMFAttributes::GetUINT64",
                                                                sim::FailsWith::HResult};
inline const sim::FaultPointOf<HRESULT> kIMFAttributesGetDouble{"IMFAttributes::GetDouble",
                                                                sim::FailsWith::HResult};
inline const sim::FaultPointOf<HRESULT> kIMFAttributesGetGUID{"IMFAttributes::GetGUID",
                                                              sim::FailsWith::HResult};
inline const sim::FaultPointOf<HRESULT> kIMFAttributesGetString{"IMFAttributes::GetString",
                                                                sim::FailsWith::HResult};
inline const sim::FaultPointOf<HRESULT> kIMFAttributesGetStringLength{
    "IMFAttributes::GetStringLength", sim::FailsWith::HResult};
inline const sim::FaultPointOf<HRESULT> kIMFAttributesGetAllocatedString{
    "IMFAttributes::GetAllocatedString", sim::FailsWith::HResult};
inline const sim::FaultPointOf<HRESULT> kIMFAttributesGetBlobSize{"IMFAttributes::GetBlobSize",
                                                                  sim::FailsWith::HResult};
inline const sim::FaultPointOf<HRESULT> kIMFAttributesGetBlob{"IMFAttributes::GetBlob",
                                                              sim::FailsWith::HResult};
inline const sim::FaultPointOf<HRESULT> kIMFAttributesGetAllocatedBlob{
    "IMFAttributes::GetAllocatedBlob", sim::FailsWith::HResult};
inline const sim::FaultPointOf<HRESULT> kIMFAttributesGetUnknown{"IMFAttributes::GetUnknown",
                                                                 sim::FailsWith::HResult};
inline const sim::FaultPointOf<HRESULT> kIMFAttributesSetItem{"IMFAttributes::SetItem",
                                                              sim::FailsWith::HResult};
inline const sim::FaultPointOf<HRESULT> kIMFAttributesDeleteItem{"IMFAttributes::DeleteItem",
                                                                 sim::FailsWith::HResult};
inline const sim::FaultPointOf<HRESULT> kIMFAttributesDeleteAllItems{
    "IMFAttributes::DeleteAllItems", sim::FailsWith::HResult};
inline const sim::FaultPointOf<HRESULT> kIMFAttributesSetUINT32{"IMFAttributes::SetUINT32",
                                                                sim::FailsWith::HResult};
inline const sim::FaultPointOf<HRESULT> kIMFAttributesSetUINT64{"IMFAttributes::SetUINT64",
                                                                sim::FailsWith::HResult};
inline const sim::FaultPointOf<HRESULT> kIMFAttributesSetDouble{"IMFAttributes::SetDouble",
                                                                sim::FailsWith::HResult};
inline const sim::FaultPointOf<HRESULT> kIMFAttributesSetGUID{"IMFAttributes::SetGUID",
                                                              sim::FailsWith::HResult};
inline const sim::FaultPointOf<HRESULT> kIMFAttributesSetString{"IMFAttributes::SetString",
                                                                sim::FailsWith::HResult};
inline const sim::FaultPointOf<HRESULT> kIMFAttributesSetBlob{"IMFAttributes::SetBlob",
                                                              sim::FailsWith::HResult};
inline const sim::FaultPointOf<HRESULT> kIMFAttributesSetUnknown{"IMFAttributes::SetUnknown",
                                                                 sim::FailsWith::HResult};
inline const sim::FaultPointOf<HRESULT> kIMFAttributesLockStore{"IMFAttributes::LockStore",
                                                                sim::FailsWith::HResult};
inline const sim::FaultPointOf<HRESULT> kIMFAttributesGetCount{"IMFAttributes::GetCount",
                                                               sim::FailsWith::HResult};
inline const sim::FaultPointOf<HRESULT> kIMFAttributesGetItemByIndex{
    "IMFAttributes::GetItemByIndex", sim::FailsWith::HResult};
inline const sim::FaultPointOf<HRESULT> kIMFAttributesCopyAllItems{"IMFAttributes::CopyAllItems",
                                                                   sim::FailsWith::HResult};

// IMFAttributes over a Store, for the family's objects whose first interface derives from it.
template <typename I>
class AttributesOf : public I, public HasStore {
  public:
    // A null value pointer only tests for presence: a found key gives S_OK without any conversion.
    // find returns a copy, so the conversion works on a snapshot that later sets cannot change.
    HRESULT STDMETHODCALLTYPE GetItem(REFGUID key, PROPVARIANT* value) override {
        SIM_FAULT(kIMFAttributesGetItem);
        auto v = store.find(key);
        if (!v) return MF_E_ATTRIBUTENOTFOUND;
        return value ? toPropVariant(*v, value) : S_OK;
    }
    // Reports the stored type only, with no conversion. A missing key gives MF_E_ATTRIBUTENOTFOUND
    // and leaves *type untouched.
    HRESULT STDMETHODCALLTYPE GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) override {
        SIM_FAULT(kIMFAttributesGetItemType);
        if (!type) return E_POINTER;
        auto v = store.find(key);
        if (!v) return MF_E_ATTRIBUTENOTFOUND;
        *type = v->type;
        return S_OK;
    }
    // A missing key or a PROPVARIANT that toValue rejects does not make the call fail; both just
    // give FALSE. For example, if the key holds UINT32 7 and value is VT_UI8 7, toValue yields a
    // UINT64 and the type check in Value::operator== gives FALSE.
    HRESULT STDMETHODCALLTYPE CompareItem(REFGUID key, REFPROPVARIANT value,
                                          BOOL* result) override {
        SIM_FAULT(kIMFAttributesCompareItem);
        if (!result) return E_POINTER;
        Value theirs;
        auto ours = store.find(key);
        *result = ours && SUCCEEDED(toValue(value, theirs)) && *ours == theirs;
        return S_OK;
    }
    // The other object is read into a local Store first, so the comparison works on two snapshots.
    // A failure while reading it is returned unchanged, and the match rules are applied by
    // compareStores.
    HRESULT STDMETHODCALLTYPE Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE match,
                                      BOOL* result) override {
        SIM_FAULT(kIMFAttributesCompare);
        if (!theirs || !result) return E_POINTER;
        Store other;
        if (HRESULT hr = readAttributes(theirs, other); FAILED(hr)) return hr;
        return compareStores(store, other, match, result);
    }
    // The type must match exactly: a UINT64 item gives MF_E_INVALIDTYPE and is not truncated.
    HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID key, UINT32* value) override {
        SIM_FAULT(kIMFAttributesGetUINT32);
        return get(key, MF_ATTRIBUTE_UINT32, value,
                   [&](const Value& v) { *value = UINT32(v.number); });
    }
    HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID key, UINT64* value) override {
        SIM_FAULT(kIMFAttributesGetUINT64);
        return get(key, MF_ATTRIBUTE_UINT64, value, [&](const Value& v) { *value = v.number; });
    }
    HRESULT STDMETHODCALLTYPE GetDouble(REFGUID key, double* value) override {
        SIM_FAULT(kIMFAttributesGetDouble);
        return get(key, MF_ATTRIBUTE_DOUBLE, value, [&](const Value& v) { *value = v.real; });
    }
    HRESULT STDMETHODCALLTYPE GetGUID(REFGUID key, GUID* value) override {
        SIM_FAULT(kIMFAttributesGetGUID);
        return get(key, MF_ATTRIBUTE_GUID, value, [&](const Value& v) { *value = v.guid; });
    }
    // The length excludes the terminating null, so "abc" gives 3.
    HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID key, UINT32* length) override {
        SIM_FAULT(kIMFAttributesGetStringLength);
        return get(key, MF_ATTRIBUTE_STRING, length,
                   [&](const Value& v) { *length = UINT32(v.text.size()); });
    }
    // size counts WCHARs including the null, so "abc" needs a size of at least 4. With size 3 the
    // call returns E_NOT_SUFFICIENT_BUFFER and leaves buffer untouched. length is optional, and
    // when given it excludes the null.
    HRESULT STDMETHODCALLTYPE GetString(REFGUID key, LPWSTR buffer, UINT32 size,
                                        UINT32* length) override {
        SIM_FAULT(kIMFAttributesGetString);
        if (!buffer) return E_POINTER;
        auto v = store.find(key);
        if (!v) return MF_E_ATTRIBUTENOTFOUND;
        if (v->type != MF_ATTRIBUTE_STRING) return MF_E_INVALIDTYPE;
        // The cast-free comparison promotes size to size_t, so a string too long for UINT32 cannot
        // wrap the check.
        if (size < v->text.size() + 1) return E_NOT_SUFFICIENT_BUFFER;
        std::memcpy(buffer, v->text.c_str(), (v->text.size() + 1) * sizeof(WCHAR));
        if (length) *length = UINT32(v->text.size());
        return S_OK;
    }
    // Both out pointers are required. The caller owns the copy from taskMemAlloc, and both outputs
    // stay untouched on any failure.
    HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID key, LPWSTR* value,
                                                 UINT32* length) override {
        SIM_FAULT(kIMFAttributesGetAllocatedString);
        if (!value || !length) return E_POINTER;
        auto v = store.find(key);
        if (!v) return MF_E_ATTRIBUTENOTFOUND;
        if (v->type != MF_ATTRIBUTE_STRING) return MF_E_INVALIDTYPE;
        auto* copy =
            static_cast<LPWSTR>(sim::com::taskMemAlloc((v->text.size() + 1) * sizeof(WCHAR)));
        if (!copy) return E_OUTOFMEMORY;
        std::memcpy(copy, v->text.c_str(), (v->text.size() + 1) * sizeof(WCHAR));
        *value = copy;
        *length = UINT32(v->text.size());
        return S_OK;
    }
    // The size is in bytes; an empty blob gives 0.
    HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID key, UINT32* size) override {
        SIM_FAULT(kIMFAttributesGetBlobSize);
        return get(key, MF_ATTRIBUTE_BLOB, size,
                   [&](const Value& v) { *size = UINT32(v.bytes.size()); });
    }
    // size and written are in bytes, and an exact fit succeeds. An empty blob still needs a
    // non-null buffer and succeeds with written set to 0, copying nothing.
    HRESULT STDMETHODCALLTYPE GetBlob(REFGUID key, UINT8* buffer, UINT32 size,
                                      UINT32* written) override {
        SIM_FAULT(kIMFAttributesGetBlob);
        if (!buffer) return E_POINTER;
        auto v = store.find(key);
        if (!v) return MF_E_ATTRIBUTENOTFOUND;
        if (v->type != MF_ATTRIBUTE_BLOB) return MF_E_INVALIDTYPE;
        if (size < v->bytes.size()) return E_NOT_SUFFICIENT_BUFFER;
        if (!v->bytes.empty()) std::memcpy(buffer, v->bytes.data(), v->bytes.size());
        if (written) *written = UINT32(v->bytes.size());
        return S_OK;
    }
    // The caller owns the returned copy. *buffer and *size are written only after the allocation
    // succeeds, so a failure leaves both unchanged.
    HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) override {
        SIM_FAULT(kIMFAttributesGetAllocatedBlob);
        if (!buffer || !size) return E_POINTER;
        auto v = store.find(key);
        if (!v) return MF_E_ATTRIBUTENOTFOUND;
        if (v->type != MF_ATTRIBUTE_BLOB) return MF_E_INVALIDTYPE;
        auto* copy = static_cast<UINT8*>(sim::com::taskMemAlloc(v->bytes.size()));
        if (!copy) return E_OUTOFMEMORY;
        if (!v->bytes.empty()) std::memcpy(copy, v->bytes.data(), v->bytes.size());
        *buffer = copy;
        *size = UINT32(v->bytes.size());
        return S_OK;
    }
    // The store does both the lookup and the QueryInterface; a missing key is reported as
    // MF_E_ATTRIBUTENOTFOUND.
    HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID key, REFIID iid, LPVOID* out) override {
        SIM_FAULT(kIMFAttributesGetUnknown);
        return store.queryObject(key, iid, out, MF_E_ATTRIBUTENOTFOUND);
    }
    // The value is converted before the store is touched, so an unsupported VARTYPE
    // (MF_E_INVALIDTYPE) or a malformed payload (E_INVALIDARG) leaves any existing item unchanged.
    HRESULT STDMETHODCALLTYPE SetItem(REFGUID key, REFPROPVARIANT value) override {
        SIM_FAULT(kIMFAttributesSetItem);
        Value v;
        if (HRESULT hr = toValue(value, v); FAILED(hr)) return hr;
        // Setting an existing key replaces its value; the store keeps items in the order their
        // keys were first set.
        store.set(key, std::move(v));
        return S_OK;
    }
    // Succeeds whether or not the key was present.
    HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID key) override {
        SIM_FAULT(kIMFAttributesDeleteItem);
        store.erase(key);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DeleteAllItems() override {
        SIM_FAULT(kIMFAttributesDeleteAllItems);
        store.clear();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID key, UINT32 value) override {
        SIM_FAULT(kIMFAttributesSetUINT32);
        store.setUint32(key, value);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID key, UINT64 value) override {
        SIM_FAULT(kIMFAttributesSetUINT64);
        store.setUint64(key, value);
        return S_OK;
    }
    // Store has no double helper, so the value is built here, as toValue does for VT_R8.
    HRESULT STDMETHODCALLTYPE SetDouble(REFGUID key, double value) override {
        SIM_FAULT(kIMFAttributesSetDouble);
        Value v = Value::of(MF_ATTRIBUTE_DOUBLE);
        v.real = value;
        store.set(key, std::move(v));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID key, REFGUID value) override {
        SIM_FAULT(kIMFAttributesSetGUID);
        store.setGuid(key, value);
        return S_OK;
    }
    // The string is copied into the store. A null string or one rejected by sim::isUtf16 gives
    // E_INVALIDARG and leaves the store unchanged.
    HRESULT STDMETHODCALLTYPE SetString(REFGUID key, LPCWSTR value) override {
        SIM_FAULT(kIMFAttributesSetString);
        if (!value || !sim::isUtf16(value)) return E_INVALIDARG;
        store.setString(key, value);
        return S_OK;
    }
    // A null buffer with size 0 stores an empty blob; a null buffer with size 5 gives
    // E_INVALIDARG.
    HRESULT STDMETHODCALLTYPE SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) override {
        SIM_FAULT(kIMFAttributesSetBlob);
        if (!buffer && size) return E_INVALIDARG;
        store.setBlob(key,
                      buffer ? std::vector<UINT8>(buffer, buffer + size) : std::vector<UINT8>());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID key, IUnknown* value) override {
        SIM_FAULT(kIMFAttributesSetUnknown);
        store.setObject(key, value);
        return S_OK;
    }
    // Takes the store's StoreLock, which its holder may take again, so each LockStore needs its
    // own matching UnlockStore.
    HRESULT STDMETHODCALLTYPE LockStore() override {
        SIM_FAULT(kIMFAttributesLockStore);
        store.lock().lock();
        return S_OK;
    }
    // unlock returns false when the calling thread does not hold the lock, and that is reported as
    // E_UNEXPECTED.
    HRESULT STDMETHODCALLTYPE UnlockStore() override {
        SIM_FAULT(kIMFAttributesUnlockStore);
        return store.lock().unlock() ? S_OK : E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE GetCount(UINT32* count) override {
        SIM_FAULT(kIMFAttributesGetCount);
        if (!count) return E_POINTER;
        *count = UINT32(store.size());
        return S_OK;
    }
    // Indexes follow first-set order, and an index at or past GetCount gives E_INVALIDARG. at
    // fills the key and value in one call. A null value pointer returns just the key.
    HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) override {
        SIM_FAULT(kIMFAttributesGetItemByIndex);
        if (!key) return E_POINTER;
        Value v;
        if (!store.at(index, *key, v)) return E_INVALIDARG;
        return value ? toPropVariant(v, value) : S_OK;
    }
    // The items are snapshotted first, so copying an object into itself clears it and then
    // restores the same items.
    HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* dest) override {
        SIM_FAULT(kIMFAttributesCopyAllItems);
        if (!dest) return E_POINTER;
        auto items = store.items();
        // A destination of this family is written through its store directly, which skips its COM
        // methods and their fault points.
        if (Store* theirs = storeOf(dest)) {
            theirs->clear();
            for (auto& [key, v] : items) theirs->set(key, std::move(v));
            return S_OK;
        }
        sim::InternalCall internal;  // copying consumes no fault of the destination
        // The destination is cleared first so that it ends with exactly these items. A failure
        // partway through leaves it holding only the items copied so far, in order.
        if (HRESULT hr = dest->DeleteAllItems(); FAILED(hr)) return hr;
        for (const auto& [key, v] : items) {
            PROPVARIANT pv;
            PropVariantInit(&pv);
            HRESULT hr = toPropVariant(v, &pv);
            if (SUCCEEDED(hr)) hr = dest->SetItem(key, pv);
            // The PROPVARIANT is cleared after every item, whether or not SetItem succeeded, so
            // the payload allocated by toPropVariant and the added object reference are given
            // back.
            com::clearPropVariant(&pv);
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }

  private:
    // The shared order of checks for the typed getters is: null output (E_POINTER), then missing
    // key (MF_E_ATTRIBUTENOTFOUND), then wrong type (MF_E_INVALIDTYPE). fill runs only after all
    // three pass, so the output is untouched on any failure.
    template <typename Out, typename Fill>
    HRESULT get(REFGUID key, MF_ATTRIBUTE_TYPE type, Out* out, Fill fill) {
        if (!out) return E_POINTER;
        auto v = store.find(key);
        if (!v) return MF_E_ATTRIBUTENOTFOUND;
        if (v->type != type) return MF_E_INVALIDTYPE;
        fill(*v);
        return S_OK;
    }
};

// A plain attribute store object (MFCreateAttributes, a transform's attributes).
com::Ref<IMFAttributes> makeAttributes();

}  // namespace sim::mf
