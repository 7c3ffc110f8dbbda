// The GPU side of the helper on simulated machines: which adapter it opens, and what the NV12
// converter makes of a frame.
#include <d3d11.h>

#include <gtest/gtest.h>

#include <vector>

#include "bgra_texture.h"
#include "capture_options.h"
#include "gpu_device.h"
#include "nv12_converter.h"
#include "platform_sim/control.h"

namespace {

simctl::Json Adapter(const char* name, int vendor, bool software, int highRank, int lowRank) {
    return {{"description", name}, {"vendorId", vendor},       {"software", software},
            {"outputs", simctl::Json::array()}, {"highPerformanceRank", highRank}, {"minimumPowerRank", lowRank}};
}

std::wstring OpenedAdapter(const simctl::Json& adapters, const wchar_t* choice) {
    simctl::Json d = simctl::defaultDescription();
    d["adapters"] = adapters;
    simctl::ScopedMachine machine(d);
    CaptureOptions options;
    options.adapter = choice;
    try {
        return CreateGpuDevice(options).description;
    } catch (const winrt::hresult_error& e) {
        EXPECT_EQ(e.code(), E_FAIL);
        return L"error: " + std::wstring(e.message());
    }
}

TEST(CreateGpuDevice, TakesTheSystemsChoiceOrThePositionAsked) {
    // Plain order: software first, then a low-power and a fast GPU.
    simctl::Json adapters = {Adapter("Basic", 0x1414, true, 2, 2), Adapter("Integrated", 0x8086, false, 1, 0),
                             Adapter("Discrete", 0x10DE, false, 0, 1)};
    const std::wstring noAdapter = L"error: No hardware GPU adapter found";
    struct {
        const wchar_t* choice;
        std::wstring expected;
    } cases[] = {
        {L"high", L"Discrete"},    {L"", L"Discrete"},      {L"LOW", L"Discrete"}, {L"low", L"Integrated"},
        {L"1", L"Integrated"},     {L"2", L"Discrete"},     {L"2x", L"Discrete"},  {L"0", noAdapter},
        {L"3", noAdapter},         {L"99999999999", noAdapter},
    };
    for (const auto& c : cases) EXPECT_EQ(OpenedAdapter(adapters, c.choice), c.expected) << c.choice;
}

TEST(CreateGpuDevice, FailsWithoutAHardwareAdapter) {
    // Json::array: a braced single element would be that element, not a list of one adapter.
    EXPECT_EQ(OpenedAdapter(simctl::Json::array({Adapter("Basic", 0x1414, true, 0, 0)}), L"high"),
              L"error: No hardware GPU adapter found");
}

// A BGRA texture whose four quadrants have four colours.
winrt::com_ptr<ID3D11Texture2D> Quadrants(ID3D11Device* device, uint32_t w, uint32_t h) {
    std::vector<uint32_t> pixels(size_t(w) * h);
    const uint32_t colours[4] = {0xFFFFFFFF, 0xFF000000, 0xFFFF0000, 0xFF0000FF};  // white black red blue
    for (uint32_t y = 0; y < h; y++) {
        for (uint32_t x = 0; x < w; x++) pixels[size_t(y) * w + x] = colours[(y >= h / 2) * 2 + (x >= w / 2)];
    }
    return BgraTexture(device, w, h, pixels);
}

// The Y plane of an NV12 texture, read back through a staging copy.
std::vector<uint8_t> LumaOf(const GpuDevice& gpu, ID3D11Texture2D* nv12) {
    D3D11_TEXTURE2D_DESC desc{};
    nv12->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    winrt::com_ptr<ID3D11Texture2D> staging;
    winrt::check_hresult(gpu.device->CreateTexture2D(&desc, nullptr, staging.put()));
    gpu.context->CopyResource(staging.get(), nv12);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    winrt::check_hresult(gpu.context->Map(staging.get(), 0, D3D11_MAP_READ, 0, &mapped));
    std::vector<uint8_t> luma(size_t(desc.Width) * desc.Height);
    for (uint32_t y = 0; y < desc.Height; y++) {
        std::memcpy(&luma[size_t(y) * desc.Width], static_cast<uint8_t*>(mapped.pData) + size_t(y) * mapped.RowPitch,
                    desc.Width);
    }
    gpu.context->Unmap(staging.get(), 0);
    return luma;
}

struct ConverterTest : testing::Test {
    simctl::ScopedMachine machine;
    CaptureOptions options;
    GpuDevice gpu;
    Nv12Converter converter;
    ConverterTest() {
        options.width = 1920;
        options.height = 1200;
        gpu = CreateGpuDevice(options);
    }
    Nv12RingEntry& Convert(ID3D11Texture2D* source, uint32_t w, uint32_t h) {
        return ConvertFrame(converter, gpu, options, source, w, h);
    }
};

TEST_F(ConverterTest, StretchesTheWholeSourceToTheOutputInLimitedRange) {
    auto source = Quadrants(gpu.device.get(), 2560, 1440);
    Nv12RingEntry& entry = Convert(source.get(), 2560, 1440);
    D3D11_TEXTURE2D_DESC desc{};
    entry.texture->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 1920u);
    EXPECT_EQ(desc.Height, 1200u);
    EXPECT_EQ(desc.Format, DXGI_FORMAT_NV12);
    auto luma = LumaOf(gpu, entry.texture.get());
    auto at = [&](uint32_t x, uint32_t y) { return int(luma[size_t(y) * 1920 + x]); };
    EXPECT_EQ(at(100, 100), 235);   // white, top left
    EXPECT_EQ(at(1800, 100), 16);   // black, top right: the quadrant border moved to 960
    EXPECT_EQ(at(955, 100), 235);
    EXPECT_EQ(at(965, 100), 16);
    EXPECT_NEAR(at(100, 1100), 63, 1);   // red, BT.709
    EXPECT_NEAR(at(1800, 1100), 32, 1);  // blue
    EXPECT_NEAR(at(100, 595), 235, 0);   // the vertical border at 600
    EXPECT_NEAR(at(100, 605), 63, 1);
}

TEST_F(ConverterTest, KeepsItsProcessorForOneSizeAndGoesRoundTheRing) {
    auto a = Quadrants(gpu.device.get(), 1920, 1200);
    auto b = Quadrants(gpu.device.get(), 1920, 1200);
    ID3D11Texture2D* ringTextures[4];
    for (int i = 0; i < 4; i++) ringTextures[i] = Convert(i % 2 ? b.get() : a.get(), 1920, 1200).texture.get();
    winrt::com_ptr<ID3D11VideoProcessor> processor = converter.processor;  // held: its address stays its own
    EXPECT_EQ(converter.ring.size(), 4u);
    EXPECT_EQ(converter.ringIndex, 0u);  // wrapped from 3 to 0
    EXPECT_EQ(Convert(a.get(), 1920, 1200).texture.get(), ringTextures[0]);
    EXPECT_EQ(converter.processor, processor);
    // A new source size rebuilds processor and ring once; the index carries on.
    auto c = Quadrants(gpu.device.get(), 1280, 720);
    Nv12RingEntry& next = Convert(c.get(), 1280, 720);
    EXPECT_FALSE(converter.processor == processor);
    EXPECT_EQ(converter.sourceWidth, 1280u);
    EXPECT_EQ(&next, &converter.ring[1]);
    EXPECT_EQ(converter.ringIndex, 2u);
}

TEST_F(ConverterTest, AddsAnEntryRatherThanOverwriteOneTheEncoderHolds) {
    auto a = Quadrants(gpu.device.get(), 1920, 1200);
    for (int i = 0; i < 4; i++) Convert(a.get(), 1920, 1200).sampleTime = 100 + i;
    // Outputs so far reach sample 101: entries 0 and 1 are free, 2 and 3 are not.
    auto held = [](const Nv12RingEntry& e) { return e.sampleTime > 101; };
    ID3D11Texture2D* first = converter.ring[0].texture.get();
    EXPECT_EQ(ConvertFrame(converter, gpu, options, a.get(), 1920, 1200, held).texture.get(), first);
    ConvertFrame(converter, gpu, options, a.get(), 1920, 1200, held);
    Nv12RingEntry& third = ConvertFrame(converter, gpu, options, a.get(), 1920, 1200, held);
    EXPECT_EQ(converter.ring.size(), 5u);
    EXPECT_EQ(third.sampleTime, -1);  // a new entry, not the held one
}

}  // namespace
