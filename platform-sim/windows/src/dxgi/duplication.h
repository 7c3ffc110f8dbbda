// Desktop duplication of one output: what the input desktop shows on that monitor, frame by
// frame, for a device on the output's adapter.
#pragma once

#include <dxgi1_2.h>

namespace sim::dxgi {

// IDXGIOutput1::DuplicateOutput for the output of machine monitor `monitorIndex`, an output of
// adapter `adapterIndex`; `output` becomes the duplication's parent.
HRESULT duplicateOutput(IDXGIOutput* output, int monitorIndex, int adapterIndex, IUnknown* device,
                        IDXGIOutputDuplication** duplication);

}  // namespace sim::dxgi
