// Attribute values of the family's attribute stores, and their conversions to and from
// PROPVARIANTs.
#pragma once

#include <combaseapi.h>
#include <mferror.h>
#include <mfobjects.h>

#include <string>
#include <utility>
#include <vector>

#include "../com/com_ref.h"

namespace sim::mf {

// One attribute value.
struct Value {
    MF_ATTRIBUTE_TYPE type = MF_ATTRIBUTE_UINT32;
    UINT64 number = 0;  // MF_ATTRIBUTE_UINT32 and MF_ATTRIBUTE_UINT64
    double real = 0;
    GUID guid{};
    std::wstring text;
    std::vector<UINT8> bytes;
    com::Ref<IUnknown> object;

    static Value of(MF_ATTRIBUTE_TYPE t) {
        Value v;
        v.type = t;
        return v;
    }
    static Value ofUint32(UINT32 n) {
        Value v = of(MF_ATTRIBUTE_UINT32);
        v.number = n;
        return v;
    }
    static Value ofUint64(UINT64 n) {
        Value v = of(MF_ATTRIBUTE_UINT64);
        v.number = n;
        return v;
    }
    static Value ofGuid(REFGUID g) {
        Value v = of(MF_ATTRIBUTE_GUID);
        v.guid = g;
        return v;
    }
    static Value ofString(std::wstring s) {
        Value v = Value::of(MF_ATTRIBUTE_STRING);
        v.text = std::move(s);
        return v;
    }
    static Value ofBlob(std::vector<UINT8> b) {
        Value v = Value::of(MF_ATTRIBUTE_BLOB);
        v.bytes = std::move(b);
        return v;
    }
    bool operator==(const Value& o) const;
};

// PROPVARIANT <-> value. MF_E_INVALIDTYPE for a VARTYPE that is no attribute type.
HRESULT toValue(const PROPVARIANT& in, Value& out);
// Allocates with CoTaskMemAlloc where the PROPVARIANT owns memory.
HRESULT toPropVariant(const Value& in, PROPVARIANT* out);

}  // namespace sim::mf
