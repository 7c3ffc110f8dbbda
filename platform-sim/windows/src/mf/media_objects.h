// The family's media types, samples and buffers as its transforms use them: made from plain
// data, and read without their COM methods when they are the family's own objects.
#pragma once

#include <mfapi.h>

#include <functional>
#include <optional>
#include <vector>

#include "attributes.h"
#include "model/surfaces.h"

namespace sim::mf {

com::Ref<IMFMediaType> makeMediaType(const Store& items);

// A sample holding one memory buffer with `bytes`; time and duration as given, attributes from
// `attributes`.
com::Ref<IMFSample> makeSample(std::vector<UINT8> bytes, LONGLONG time, LONGLONG duration,
                               const Store& attributes);

// What a transform needs of an input sample.
struct SampleContents {
    std::optional<LONGLONG> time;
    std::optional<LONGLONG> duration;
    std::vector<com::Ref<IMFMediaBuffer>> buffers;
};
HRESULT readSample(IMFSample* sample, SampleContents& out);

// The surface behind a DXGI surface buffer (the family's own or any other IMFDXGIBuffer).
std::optional<sim::model::Surface> bufferSurface(IMFMediaBuffer* buffer);
// The texture behind a DXGI surface buffer; null for any other buffer.
com::Ref<IUnknown> bufferTexture(IMFMediaBuffer* buffer);

// The COM identity of the device a DXGI device manager of this family shares; none before its
// first reset (or for a manager that is not the family's).
com::Ref<IUnknown> managedDevice(IMFDXGIDeviceManager* manager);

// Calls `use` with a memory buffer's valid bytes, locked for the call.
HRESULT withBufferBytes(IMFMediaBuffer* buffer,
                        const std::function<HRESULT(const UINT8*, DWORD)>& use);

// The interface identifier of ID3D11Texture2D, which DXGI surface buffers are made over.
inline constexpr IID kTexture2DIid = {
    0x6f15aaf2, 0xd208, 0x4e89, {0x9a, 0xb4, 0x48, 0x95, 0x35, 0xd3, 0x4f, 0x9c}};

}  // namespace sim::mf
