// AttributeStore<T>: the IMFAttributes half of the camera's COM objects, forwarded to a standard
// attribute store. An owner may release the store before the object goes (the source does at
// Shutdown); every attribute call after that answers MF_E_SHUTDOWN instead of reaching a
// released store, also when it races the release.
#pragma once

#include <mfapi.h>
#include <mferror.h>
#include <winrt/base.h>

#include <mutex>

template <typename T>
class AttributeStore : public T {
  public:
    AttributeStore() { MFCreateAttributes(store_.put(), 16); }
    virtual ~AttributeStore() = default;
    AttributeStore(const AttributeStore&) = delete;
    AttributeStore& operator=(const AttributeStore&) = delete;

    // Whether construction got its store (an object without one must not be handed out).
    bool HasAttributeStore() const { return bool(Inner()); }

#define ORV_FORWARD(method, params, args)              \
    HRESULT STDMETHODCALLTYPE method params override { \
        auto inner = Inner();                          \
        if (!inner) return MF_E_SHUTDOWN;              \
        return inner->method args;                     \
    }
// The same for a method that hands out memory or an interface through `out`, which holds null
// after a failure, as COM's callers expect (also when the store is gone).
#define ORV_FORWARD_OUT(method, params, args, out)     \
    HRESULT STDMETHODCALLTYPE method params override { \
        if (out) *out = nullptr;                       \
        auto inner = Inner();                          \
        if (!inner) return MF_E_SHUTDOWN;              \
        return inner->method args;                     \
    }
    ORV_FORWARD(GetItem, (REFGUID key, PROPVARIANT* value), (key, value))
    ORV_FORWARD(GetItemType, (REFGUID key, MF_ATTRIBUTE_TYPE* type), (key, type))
    ORV_FORWARD(CompareItem, (REFGUID key, REFPROPVARIANT value, BOOL* result),
                (key, value, result))
    ORV_FORWARD(Compare, (IMFAttributes * theirs, MF_ATTRIBUTES_MATCH_TYPE match, BOOL* result),
                (theirs, match, result))
    ORV_FORWARD(GetUINT32, (REFGUID key, UINT32* value), (key, value))
    ORV_FORWARD(GetUINT64, (REFGUID key, UINT64* value), (key, value))
    ORV_FORWARD(GetDouble, (REFGUID key, double* value), (key, value))
    ORV_FORWARD(GetGUID, (REFGUID key, GUID* value), (key, value))
    ORV_FORWARD(GetStringLength, (REFGUID key, UINT32* length), (key, length))
    ORV_FORWARD(GetString, (REFGUID key, LPWSTR value, UINT32 size, UINT32* length),
                (key, value, size, length))
    ORV_FORWARD_OUT(GetAllocatedString, (REFGUID key, LPWSTR* value, UINT32* length),
                    (key, value, length), value)
    ORV_FORWARD(GetBlobSize, (REFGUID key, UINT32* size), (key, size))
    ORV_FORWARD(GetBlob, (REFGUID key, UINT8* buffer, UINT32 size, UINT32* written),
                (key, buffer, size, written))
    ORV_FORWARD_OUT(GetAllocatedBlob, (REFGUID key, UINT8** buffer, UINT32* size),
                    (key, buffer, size), buffer)
    ORV_FORWARD_OUT(GetUnknown, (REFGUID key, REFIID iid, LPVOID* out), (key, iid, out), out)
    ORV_FORWARD(SetItem, (REFGUID key, REFPROPVARIANT value), (key, value))
    ORV_FORWARD(DeleteItem, (REFGUID key), (key))
    ORV_FORWARD(DeleteAllItems, (), ())
    ORV_FORWARD(SetUINT32, (REFGUID key, UINT32 value), (key, value))
    ORV_FORWARD(SetUINT64, (REFGUID key, UINT64 value), (key, value))
    ORV_FORWARD(SetDouble, (REFGUID key, double value), (key, value))
    ORV_FORWARD(SetGUID, (REFGUID key, REFGUID value), (key, value))
    ORV_FORWARD(SetString, (REFGUID key, LPCWSTR value), (key, value))
    ORV_FORWARD(SetBlob, (REFGUID key, const UINT8* buffer, UINT32 size), (key, buffer, size))
    ORV_FORWARD(SetUnknown, (REFGUID key, IUnknown* value), (key, value))
    ORV_FORWARD(LockStore, (), ())
    ORV_FORWARD(UnlockStore, (), ())
    ORV_FORWARD(GetCount, (UINT32 * count), (count))
    ORV_FORWARD(GetItemByIndex, (UINT32 index, GUID* key, PROPVARIANT* value), (index, key, value))
    ORV_FORWARD(CopyAllItems, (IMFAttributes * destination), (destination))
#undef ORV_FORWARD
#undef ORV_FORWARD_OUT

  protected:
    // The inner store with a reference of its own, or null once released.
    winrt::com_ptr<IMFAttributes> Inner() const {
        std::lock_guard<std::mutex> guard(storeMutex_);
        return store_;
    }
    void ReleaseAttributeStore() {
        winrt::com_ptr<IMFAttributes> gone;
        std::lock_guard<std::mutex> guard(storeMutex_);
        gone = std::move(store_);
    }

  private:
    mutable std::mutex storeMutex_;
    winrt::com_ptr<IMFAttributes> store_;
};
