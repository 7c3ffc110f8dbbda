/*
 * Compares attribute values and converts them to and from PROPVARIANTs for the attribute stores
 * and their IMFAttributes methods. toValue accepts the seven VARTYPEs that match an attribute type
 * and rejects the rest with MF_E_INVALIDTYPE. toPropVariant does the reverse: it allocates task
 * memory for GUID, string and blob payloads and adds a reference for objects, so the caller must
 * clear the PROPVARIANT it gets. Both start from an empty result, so a failure leaves nothing
 * half-filled.
 */
#include "attribute_values.h"

#include <algorithm>
#include <cstring>

#include "../com/com_object.h"
#include "platform_sim/machine.h"

namespace sim::mf {

// The type is checked first, so a UINT32 7 and a UINT64 7 differ even though both keep 7 in
// number. After that only the field of that type is compared and the other fields are ignored.
// Objects match only when they are the same pointer.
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
            // A null string, or one that sim::isUtf16 rejects, gives E_INVALIDARG.
            if (!in.pwszVal || !sim::isUtf16(in.pwszVal)) return E_INVALIDARG;
            out = Value::ofString(in.pwszVal);
            return S_OK;
        case VT_VECTOR | VT_UI1:
            // An empty vector may come with a null pElems; only a null pointer with a nonzero
            // count is rejected.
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
            // The copy includes the terminating null, so a 3-character string takes 4 WCHARs (8
            // bytes).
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
            // memcpy is skipped for an empty blob, whose data() may be null.
            if (!in.bytes.empty()) std::memcpy(b, in.bytes.data(), in.bytes.size());
            out->vt = VT_VECTOR | VT_UI1;
            out->caub.cElems = ULONG(in.bytes.size());
            out->caub.pElems = b;
            return S_OK;
        }
        case MF_ATTRIBUTE_IUNKNOWN:
            out->vt = VT_UNKNOWN;
            // The PROPVARIANT holds its own reference, and clearing it gives that reference back.
            out->punkVal = in.object.get();
            if (out->punkVal) out->punkVal->AddRef();
            return S_OK;
    }
    return MF_E_INVALIDTYPE;
}

}  // namespace sim::mf
