// The simulated video processor's blit (bilinear scaling and BGRA to NV12 in one pass) against
// libyuv doing the same work (ARGBScale bilinear, then ARGBToNV12), measured in the same run.
#include <benchmark/benchmark.h>
#include <d3d11_4.h>
#include <libyuv.h>
#include <winrt/base.h>

#include <vector>

namespace {

D3D11_TEXTURE2D_DESC desc(UINT w, UINT h, DXGI_FORMAT format) {
    D3D11_TEXTURE2D_DESC d{};
    d.Width = w;
    d.Height = h;
    d.MipLevels = d.ArraySize = d.SampleDesc.Count = 1;
    d.Format = format;
    d.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    return d;
}

void Blt(benchmark::State& state) {
    UINT inW = UINT(state.range(0)), inH = UINT(state.range(1)), outW = UINT(state.range(2)),
         outH = UINT(state.range(3));
    winrt::com_ptr<ID3D11Device> device;
    winrt::com_ptr<ID3D11DeviceContext> context;
    D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0x820, nullptr, 0,
                      D3D11_SDK_VERSION, device.put(), nullptr, context.put());
    winrt::com_ptr<ID3D11VideoDevice> vd;
    winrt::com_ptr<ID3D11VideoContext> vc;
    device->QueryInterface(IID_PPV_ARGS(vd.put()));
    context->QueryInterface(IID_PPV_ARGS(vc.put()));
    std::vector<uint32_t> pixels(size_t(inW) * inH);
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = uint32_t(i * 2654435761u) | 0xFF000000u;
    D3D11_SUBRESOURCE_DATA data{pixels.data(), inW * 4, 0};
    auto sd = desc(inW, inH, DXGI_FORMAT_B8G8R8A8_UNORM);
    auto td = desc(outW, outH, DXGI_FORMAT_NV12);
    winrt::com_ptr<ID3D11Texture2D> source, target;
    device->CreateTexture2D(&sd, &data, source.put());
    device->CreateTexture2D(&td, nullptr, target.put());
    D3D11_VIDEO_PROCESSOR_CONTENT_DESC content{
        D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE, {60, 1}, inW, inH, {60, 1}, outW, outH,
        D3D11_VIDEO_USAGE_PLAYBACK_NORMAL};
    winrt::com_ptr<ID3D11VideoProcessorEnumerator> enumerator;
    winrt::com_ptr<ID3D11VideoProcessor> processor;
    vd->CreateVideoProcessorEnumerator(&content, enumerator.put());
    vd->CreateVideoProcessor(enumerator.get(), 0, processor.put());
    D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC inDesc{};
    inDesc.ViewDimension = D3D11_VPIV_DIMENSION_TEXTURE2D;
    D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC outDesc{};
    outDesc.ViewDimension = D3D11_VPOV_DIMENSION_TEXTURE2D;
    winrt::com_ptr<ID3D11VideoProcessorInputView> input;
    winrt::com_ptr<ID3D11VideoProcessorOutputView> output;
    vd->CreateVideoProcessorInputView(source.get(), enumerator.get(), &inDesc, input.put());
    vd->CreateVideoProcessorOutputView(target.get(), enumerator.get(), &outDesc, output.put());
    D3D11_VIDEO_PROCESSOR_STREAM stream{};
    stream.Enable = TRUE;
    stream.pInputSurface = input.get();
    for (auto _ : state) {
        HRESULT hr = vc->VideoProcessorBlt(processor.get(), output.get(), 0, 1, &stream);
        benchmark::DoNotOptimize(hr);
    }
    state.counters["fps"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void Libyuv(benchmark::State& state) {
    int inW = int(state.range(0)), inH = int(state.range(1)), outW = int(state.range(2)),
        outH = int(state.range(3));
    std::vector<uint8_t> source(size_t(inW) * inH * 4), scaled(size_t(outW) * outH * 4),
        nv12(size_t(outW) * outH * 3 / 2);
    for (size_t i = 0; i < source.size(); i++) source[i] = uint8_t(i * 131);
    for (auto _ : state) {
        const uint8_t* argb = source.data();
        if (inW != outW || inH != outH) {
            libyuv::ARGBScale(source.data(), inW * 4, inW, inH, scaled.data(), outW * 4, outW, outH,
                              libyuv::kFilterBilinear);
            argb = scaled.data();
        }
        libyuv::ARGBToNV12(argb, outW * 4, nv12.data(), outW, nv12.data() + size_t(outW) * outH,
                           outW, outW, outH);
        benchmark::DoNotOptimize(nv12.data());
    }
    state.counters["fps"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(Blt)
    ->Args({1920, 1080, 1920, 1080})
    ->Args({2560, 1440, 1920, 1200})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Libyuv)
    ->Args({1920, 1080, 1920, 1080})
    ->Args({2560, 1440, 1920, 1200})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
