// VARIANT and PROPVARIANT clearing: releases what a value owns and leaves it empty.
#include <combaseapi.h>
#include <oleauto.h>
#include <propidl.h>

#include <cstring>

#include "platform_sim/machine.h"
#include "variants.h"

namespace {
const sim::FaultPointOf<HRESULT> kVariantClear{"VariantClear", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kPropVariantClear{"PropVariantClear", sim::FailsWith::HResult};
}  // namespace

void VariantInit(VARIANTARG* value) {
    if (value) std::memset(value, 0, sizeof(VARIANTARG));
}

HRESULT VariantClear(VARIANTARG* value) {
    SIM_FAULT(kVariantClear);
    if (!value) return E_INVALIDARG;
    if (value->vt == VT_UNKNOWN && value->punkVal) value->punkVal->Release();
    std::memset(value, 0, sizeof(VARIANTARG));
    return S_OK;
}

namespace sim::com {

HRESULT clearPropVariant(PROPVARIANT* value) {
    if (!value) return E_INVALIDARG;
    switch (value->vt) {
        case VT_CLSID:
            CoTaskMemFree(value->puuid);
            break;
        case VT_LPWSTR:
            CoTaskMemFree(value->pwszVal);
            break;
        case VT_VECTOR | VT_UI1:
            CoTaskMemFree(value->caub.pElems);
            break;
        case VT_UNKNOWN:
            if (value->punkVal) value->punkVal->Release();
            break;
        default:
            break;
    }
    PropVariantInit(value);
    return S_OK;
}

}  // namespace sim::com

HRESULT PropVariantClear(PROPVARIANT* value) {
    SIM_FAULT(kPropVariantClear);
    return sim::com::clearPropVariant(value);
}
