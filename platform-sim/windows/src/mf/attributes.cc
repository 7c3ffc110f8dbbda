// The plain attribute object of MFCreateAttributes.
#include "attributes.h"

#include <mfapi.h>

#include <algorithm>

namespace {
// Checked before anything else, so an injected failure is returned even when the out pointer is
// null.
const sim::FaultPointOf<HRESULT> kMFCreateAttributes{"MFCreateAttributes", sim::FailsWith::HResult};
}  // namespace

namespace sim::mf {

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
