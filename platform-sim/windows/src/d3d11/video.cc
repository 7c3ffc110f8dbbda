// The video processor: enumerators, processors, input and output views, colour spaces and the
// blit that scales and converts an RGB picture into NV12.
#include "device.h"

#include <windows.h>

#include <array>

#include "../com/com_ref.h"
#include "../kernel/objects.h"
#include "nv12_convert.h"

namespace {
const sim::FaultPointOf<HRESULT> kID3D11VideoDeviceCreateVideoProcessorEnumerator{
    "ID3D11VideoDevice::CreateVideoProcessorEnumerator", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kID3D11VideoDeviceCreateVideoProcessor{
    "ID3D11VideoDevice::CreateVideoProcessor", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kID3D11VideoDeviceCreateVideoProcessorInputView{
    "ID3D11VideoDevice::CreateVideoProcessorInputView", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kID3D11VideoDeviceCreateVideoProcessorOutputView{
    "ID3D11VideoDevice::CreateVideoProcessorOutputView", sim::FailsWith::HResult};
}  // namespace

namespace sim::d3d11 {
namespace {

constexpr UINT kMaxStreams = 8;

using com::Ref;

class Enumerator : public com::Object<ID3D11VideoProcessorEnumerator> {
  public:
    Enumerator(Device* device, const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& desc)
        : device_(device), desc_(desc) {}

    void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override {
        if (!device) return;
        device_.get()->AddRef();
        *device = device_.get();
    }
    HRESULT STDMETHODCALLTYPE
    GetVideoProcessorContentDesc(D3D11_VIDEO_PROCESSOR_CONTENT_DESC* desc) override {
        if (!desc) return E_INVALIDARG;
        *desc = desc_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CheckVideoProcessorFormat(DXGI_FORMAT format, UINT* flags) override {
        if (!flags) return E_INVALIDARG;
        *flags = (videoInputFormat(format) ? D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_INPUT : 0) |
                 (videoOutputFormat(format) ? D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_OUTPUT : 0);
        return S_OK;
    }

    Device* device() const { return device_.get(); }
    const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& desc() const { return desc_; }

  private:
    Ref<Device> device_;
    D3D11_VIDEO_PROCESSOR_CONTENT_DESC desc_;
};

class Processor : public com::Object<ID3D11VideoProcessor> {
  public:
    Processor(Device* device, const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& desc)
        : device_(device), desc_(desc) {
        streamAuto_.fill(true);
    }

    void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override {
        if (!device) return;
        device_.get()->AddRef();
        *device = device_.get();
    }
    void STDMETHODCALLTYPE GetContentDesc(D3D11_VIDEO_PROCESSOR_CONTENT_DESC* desc) override {
        if (desc) *desc = desc_;
    }

    Device* device() const { return device_.get(); }

    // The state the video context sets, all zero by default: BT.601, RGB full range, nominal
    // range undefined (16-235 for Y'CbCr).
    std::mutex mutex;
    D3D11_VIDEO_PROCESSOR_COLOR_SPACE output{};
    std::array<D3D11_VIDEO_PROCESSOR_COLOR_SPACE, kMaxStreams> streams{};
    std::array<bool, kMaxStreams> streamAuto_{};

  private:
    Ref<Device> device_;
    D3D11_VIDEO_PROCESSOR_CONTENT_DESC desc_;
};

// Input and output views: a texture seen by the video processor.
template <typename Interface, typename Desc>
class View : public com::Object<Interface> {
  public:
    View(Texture* texture, const Desc& desc) : texture_(texture), desc_(desc) {}

    void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override {
        texture_.get()->GetDevice(device);
    }
    void STDMETHODCALLTYPE GetResource(ID3D11Resource** resource) override {
        if (!resource) return;
        texture_.get()->AddRef();
        *resource = texture_.get();
    }
    void STDMETHODCALLTYPE GetDesc(Desc* desc) override {
        if (desc) *desc = desc_;
    }

    Texture* texture() const { return texture_.get(); }

  private:
    Ref<Texture> texture_;
    Desc desc_;
};
using InputView = View<ID3D11VideoProcessorInputView, D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC>;
using OutputView = View<ID3D11VideoProcessorOutputView, D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC>;

Enumerator* enumeratorOf(ID3D11VideoProcessorEnumerator* e, Device* device) {
    auto* ours = dynamic_cast<Enumerator*>(e);
    return ours && ours->device() == device ? ours : nullptr;
}

bool validRate(const DXGI_RATIONAL& r) {
    return r.Denominator != 0 || r.Numerator == 0;
}

}  // namespace

bool videoInputFormat(DXGI_FORMAT format) {
    return format == DXGI_FORMAT_B8G8R8A8_UNORM || format == DXGI_FORMAT_B8G8R8X8_UNORM ||
           format == DXGI_FORMAT_B8G8R8A8_UNORM_SRGB || format == DXGI_FORMAT_R8G8B8A8_UNORM ||
           format == DXGI_FORMAT_R8G8B8A8_UNORM_SRGB;
}

bool videoOutputFormat(DXGI_FORMAT format) {
    return format == DXGI_FORMAT_NV12;
}

HRESULT Device::CreateVideoProcessorEnumerator(const D3D11_VIDEO_PROCESSOR_CONTENT_DESC* desc,
                                               ID3D11VideoProcessorEnumerator** enumerator) {
    if (enumerator) *enumerator = nullptr;
    SIM_FAULT(kID3D11VideoDeviceCreateVideoProcessorEnumerator);
    if (!desc || !enumerator) return E_INVALIDARG;
    const auto& d = *desc;
    auto validSize = [](UINT v) { return v > 0 && v <= D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION; };
    if (!validSize(d.InputWidth) || !validSize(d.InputHeight) || !validSize(d.OutputWidth) ||
        !validSize(d.OutputHeight) ||
        d.InputFrameFormat > D3D11_VIDEO_FRAME_FORMAT_INTERLACED_BOTTOM_FIELD_FIRST ||
        d.Usage > D3D11_VIDEO_USAGE_OPTIMAL_QUALITY || !validRate(d.InputFrameRate) ||
        !validRate(d.OutputFrameRate)) {
        return E_INVALIDARG;
    }
    *enumerator = com::make<Enumerator>(this, d);
    return S_OK;
}

HRESULT Device::CreateVideoProcessor(ID3D11VideoProcessorEnumerator* enumerator,
                                     UINT rateConversion, ID3D11VideoProcessor** processor) {
    if (processor) *processor = nullptr;
    SIM_FAULT(kID3D11VideoDeviceCreateVideoProcessor);
    Enumerator* e = enumeratorOf(enumerator, this);
    // One rate conversion is offered: index 0.
    if (!e || !processor || rateConversion != 0) return E_INVALIDARG;
    *processor = com::make<Processor>(this, e->desc());
    return S_OK;
}

HRESULT Device::CreateVideoProcessorInputView(ID3D11Resource* resource,
                                              ID3D11VideoProcessorEnumerator* enumerator,
                                              const D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC* desc,
                                              ID3D11VideoProcessorInputView** view) {
    if (view) *view = nullptr;
    SIM_FAULT(kID3D11VideoDeviceCreateVideoProcessorInputView);
    Texture* texture = textureOf(resource);
    if (!texture || texture->device() != this || !enumeratorOf(enumerator, this) || !desc ||
        !view) {
        return E_INVALIDARG;
    }
    if (desc->ViewDimension != D3D11_VPIV_DIMENSION_TEXTURE2D || desc->Texture2D.MipSlice != 0 ||
        desc->Texture2D.ArraySlice != 0 || desc->FourCC != 0 ||
        !videoInputFormat(texture->desc().Format) || texture->desc().Usage == D3D11_USAGE_STAGING) {
        return E_INVALIDARG;
    }
    *view = com::make<InputView>(texture, *desc);
    return S_OK;
}

HRESULT Device::CreateVideoProcessorOutputView(ID3D11Resource* resource,
                                               ID3D11VideoProcessorEnumerator* enumerator,
                                               const D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC* desc,
                                               ID3D11VideoProcessorOutputView** view) {
    if (view) *view = nullptr;
    SIM_FAULT(kID3D11VideoDeviceCreateVideoProcessorOutputView);
    Texture* texture = textureOf(resource);
    if (!texture || texture->device() != this || !enumeratorOf(enumerator, this) || !desc ||
        !view) {
        return E_INVALIDARG;
    }
    // The processor renders into its output: the texture must be a render target.
    if (desc->ViewDimension != D3D11_VPOV_DIMENSION_TEXTURE2D || desc->Texture2D.MipSlice != 0 ||
        !videoOutputFormat(texture->desc().Format) ||
        !(texture->desc().BindFlags & D3D11_BIND_RENDER_TARGET)) {
        return E_INVALIDARG;
    }
    *view = com::make<OutputView>(texture, *desc);
    return S_OK;
}

void setOutputColorSpace(ID3D11VideoProcessor* processor,
                         const D3D11_VIDEO_PROCESSOR_COLOR_SPACE& space) {
    if (auto* p = dynamic_cast<Processor*>(processor)) {
        std::lock_guard<std::mutex> lock(p->mutex);
        p->output = space;
    }
}

void setStreamColorSpace(ID3D11VideoProcessor* processor, UINT stream,
                         const D3D11_VIDEO_PROCESSOR_COLOR_SPACE& space) {
    auto* p = dynamic_cast<Processor*>(processor);
    if (!p || stream >= kMaxStreams) return;
    std::lock_guard<std::mutex> lock(p->mutex);
    p->streams[stream] = space;
}

// Automatic processing (denoising, edge enhancement and the like) is recorded; the simulated
// processor does none of it either way.
void setStreamAutoProcessing(ID3D11VideoProcessor* processor, UINT stream, bool enable) {
    auto* p = dynamic_cast<Processor*>(processor);
    if (!p || stream >= kMaxStreams) return;
    std::lock_guard<std::mutex> lock(p->mutex);
    p->streamAuto_[stream] = enable;
}

HRESULT videoBlt(Device& device, ID3D11VideoProcessor* processor,
                 ID3D11VideoProcessorOutputView* view, UINT streamCount,
                 const D3D11_VIDEO_PROCESSOR_STREAM* streams) {
    auto* p = dynamic_cast<Processor*>(processor);
    auto* out = dynamic_cast<OutputView*>(view);
    if (!p || !out || p->device() != &device || out->texture()->device() != &device)
        return E_INVALIDARG;
    if (streamCount == 0 || streamCount > kMaxStreams || !streams) return E_INVALIDARG;
    // Without source and destination rectangles every stream covers the whole output, so the
    // last enabled stream is what the output shows.
    InputView* input = nullptr;
    UINT inputStream = 0;
    for (UINT i = 0; i < streamCount; i++) {
        const auto& s = streams[i];
        if (!s.Enable) continue;
        if ((s.PastFrames && !s.ppPastSurfaces) || (s.FutureFrames && !s.ppFutureSurfaces))
            return E_INVALIDARG;
        auto* v = dynamic_cast<InputView*>(s.pInputSurface);
        if (!v || v->texture()->device() != &device) return E_INVALIDARG;
        input = v;
        inputStream = i;
    }
    Texture* target = out->texture();
    if (target->mapped || (input && (input->texture() == target || input->texture()->mapped)))
        return E_INVALIDARG;

    D3D11_VIDEO_PROCESSOR_COLOR_SPACE outSpace, inSpace;
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        outSpace = p->output;
        inSpace = p->streams[inputStream];
    }
    bool fullOut = outSpace.Nominal_Range == D3D11_VIDEO_PROCESSOR_NOMINAL_RANGE_0_255;
    YuvMatrix matrix = yuvMatrix(inSpace.RGB_Range == 1, outSpace.YCbCr_Matrix == 1, fullOut);
    const auto& td = target->desc();
    Nv12Picture picture{nullptr, target->rowPitch(), td.Width, td.Height};
    if (!input) {
        // The background colour: black.
        std::lock_guard<std::mutex> lock(target->memory().mutex);
        picture.bytes = target->memory().bytes.data();
        fillNv12(picture, fullOut ? 0 : 16, 128, 128);
        return S_OK;
    }
    Texture* source = input->texture();
    std::scoped_lock lock(target->memory().mutex, source->memory().mutex);
    picture.bytes = target->memory().bytes.data();
    const auto& sd = source->desc();
    bool rgba =
        sd.Format == DXGI_FORMAT_R8G8B8A8_UNORM || sd.Format == DXGI_FORMAT_R8G8B8A8_UNORM_SRGB;
    RgbPicture rgb{source->memory().bytes.data(), source->rowPitch(), sd.Width, sd.Height, rgba};
    convertToNv12(rgb, picture, matrix);
    return S_OK;
}

}  // namespace sim::d3d11
