// Desktop duplication: who may duplicate an output, frames only when the desktop's picture
// changes, the acquire/release order, and the loss of a duplication when the input desktop
// switches or the monitor's mode changes.
#include <d3d11.h>
#include <dxgi1_2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include <winrt/base.h>
#include "platform_sim/control.h"

namespace {

using Json = simctl::Json;

// LocalSystem on the secure desktop, as the secure-desktop agent runs.
void runAsSystem() {
    simctl::setProcessIdentity(uint32_t(getpid()), {{"imagePath", "C:\\agent.exe"},
                                                    {"userSid", "S-1-5-18"},
                                                    {"sessionId", 1},
                                                    {"integrity", "system"},
                                                    {"extra", {{"desktop", "winsta0\\winlogon"}}}});
}

Json twoAdapters() {
    Json d = simctl::defaultDescription();
    d["adapters"] = Json::parse(R"([{"description": "A", "luid": 1, "outputs": [0]},
                                    {"description": "B", "luid": 2, "outputs": [1]}])");
    d["monitors"] = Json::parse(R"([
        {"rect": [0, 0, 64, 48], "primary": true, "picture": {"kind": "solid", "color": "#C00000"}},
        {"rect": [64, 0, 128, 48], "picture": {"kind": "solid", "color": "#00C000"}}])");
    return d;
}

struct Gpu {
    winrt::com_ptr<IDXGIAdapter1> adapter;
    winrt::com_ptr<IDXGIOutput1> output;
    winrt::com_ptr<ID3D11Device> device;
    winrt::com_ptr<ID3D11DeviceContext> context;
};

Gpu open(UINT adapterIndex, UINT deviceAdapter) {
    Gpu g;
    winrt::com_ptr<IDXGIFactory1> factory;
    EXPECT_EQ(CreateDXGIFactory1(IID_IDXGIFactory1, factory.put_void()), S_OK);
    EXPECT_EQ(factory->EnumAdapters1(adapterIndex, g.adapter.put()), S_OK);
    winrt::com_ptr<IDXGIOutput> output;
    EXPECT_EQ(g.adapter->EnumOutputs(0, output.put()), S_OK);
    EXPECT_EQ(output->QueryInterface(IID_IDXGIOutput1, g.output.put_void()), S_OK);
    winrt::com_ptr<IDXGIAdapter1> other;
    EXPECT_EQ(factory->EnumAdapters1(deviceAdapter, other.put()), S_OK);
    EXPECT_EQ(D3D11CreateDevice(other.get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0x820, nullptr, 0,
                                D3D11_SDK_VERSION, g.device.put(), nullptr, g.context.put()),
              S_OK);
    return g;
}

// The first pixel of a desktop image, as B, G, R.
uint32_t firstPixel(const Gpu& g, IDXGIResource* resource) {
    winrt::com_ptr<ID3D11Texture2D> image;
    EXPECT_EQ(resource->QueryInterface(IID_ID3D11Texture2D, image.put_void()), S_OK);
    D3D11_TEXTURE2D_DESC desc{};
    image->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    winrt::com_ptr<ID3D11Texture2D> staging;
    EXPECT_EQ(g.device->CreateTexture2D(&desc, nullptr, staging.put()), S_OK);
    g.context->CopyResource(staging.get(), image.get());
    D3D11_MAPPED_SUBRESOURCE mapped{};
    EXPECT_EQ(g.context->Map(staging.get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    auto* p = static_cast<const uint8_t*>(mapped.pData);
    uint32_t bgr = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    g.context->Unmap(staging.get(), 0);
    return bgr;
}

TEST(Duplication, OnlyAThreadOnTheInputDesktopWithADeviceOfTheOutputsAdapterDuplicates) {
    simctl::ScopedMachine machine(twoAdapters());
    runAsSystem();
    Gpu g = open(0, 0);
    winrt::com_ptr<IDXGIOutputDuplication> dup;
    // The process started on Winlogon; Default receives input.
    EXPECT_EQ(g.output->DuplicateOutput(g.device.get(), dup.put()), E_ACCESSDENIED);
    simctl::setLive("/desktops/input", "Winlogon");
    Gpu wrong = open(0, 1);
    EXPECT_EQ(wrong.output->DuplicateOutput(wrong.device.get(), dup.put()), E_INVALIDARG);
    EXPECT_EQ(g.output->DuplicateOutput(nullptr, dup.put()), E_INVALIDARG);
    ASSERT_EQ(g.output->DuplicateOutput(g.device.get(), dup.put()), S_OK);
    // One duplication of an output per process.
    winrt::com_ptr<IDXGIOutputDuplication> second;
    EXPECT_EQ(g.output->DuplicateOutput(g.device.get(), second.put()), E_INVALIDARG);
    DXGI_OUTDUPL_DESC desc{};
    dup->GetDesc(&desc);
    EXPECT_EQ(desc.ModeDesc.Width, 64u);
    EXPECT_EQ(desc.ModeDesc.Height, 48u);
    EXPECT_EQ(desc.ModeDesc.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
    dup = nullptr;
    EXPECT_EQ(g.output->DuplicateOutput(g.device.get(), dup.put()), S_OK);
    // A thread that moved to Default sees no secure desktop.
    std::thread([&] {
        HDESK def = OpenDesktopW(L"Default", 0, FALSE, GENERIC_ALL);
        ASSERT_TRUE(SetThreadDesktop(def));
        Gpu other = open(1, 1);
        winrt::com_ptr<IDXGIOutputDuplication> d;
        EXPECT_EQ(other.output->DuplicateOutput(other.device.get(), d.put()), E_ACCESSDENIED);
    }).join();
}

TEST(Duplication, FramesFollowTheDesktopAndASwitchLosesTheDuplication) {
    simctl::ScopedMachine machine(twoAdapters());
    runAsSystem();
    simctl::setLive("/desktops/input", "Winlogon");
    Gpu g = open(0, 0);
    winrt::com_ptr<IDXGIOutputDuplication> dup;
    ASSERT_EQ(g.output->DuplicateOutput(g.device.get(), dup.put()), S_OK);
    DXGI_OUTDUPL_FRAME_INFO info{};
    winrt::com_ptr<IDXGIResource> frame;
    ASSERT_EQ(dup->AcquireNextFrame(0, &info, frame.put()), S_OK);
    EXPECT_NE(info.LastPresentTime.QuadPart, 0);
    EXPECT_EQ(info.AccumulatedFrames, 1u);
    // The sign-in screen, not the monitor's own picture.
    EXPECT_EQ(firstPixel(g, frame.get()), 0x703820u);
    winrt::com_ptr<IDXGIResource> again;
    EXPECT_EQ(dup->AcquireNextFrame(0, &info, again.put()), DXGI_ERROR_INVALID_CALL);
    EXPECT_EQ(dup->AcquireNextFrame(0, nullptr, again.put()), E_INVALIDARG);
    frame = nullptr;
    EXPECT_EQ(dup->ReleaseFrame(), S_OK);
    EXPECT_EQ(dup->ReleaseFrame(), DXGI_ERROR_INVALID_CALL);
    // A still desktop has no new frame.
    EXPECT_EQ(dup->AcquireNextFrame(0, &info, frame.put()), DXGI_ERROR_WAIT_TIMEOUT);
    EXPECT_EQ(dup->AcquireNextFrame(20, &info, frame.put()), DXGI_ERROR_WAIT_TIMEOUT);

    simctl::setLive("/desktops/input", "Default");
    EXPECT_EQ(dup->AcquireNextFrame(0, &info, frame.put()), DXGI_ERROR_ACCESS_LOST);
    // Back on Winlogon the old duplication stays lost; a new one works.
    simctl::setLive("/desktops/input", "Winlogon");
    EXPECT_EQ(dup->AcquireNextFrame(0, &info, frame.put()), DXGI_ERROR_ACCESS_LOST);
    dup = nullptr;
    ASSERT_EQ(g.output->DuplicateOutput(g.device.get(), dup.put()), S_OK);
    ASSERT_EQ(dup->AcquireNextFrame(0, &info, frame.put()), S_OK);
    // A mode change loses it too, and the factory is no longer current.
    winrt::com_ptr<IDXGIFactory1> factory;
    ASSERT_EQ(CreateDXGIFactory1(IID_IDXGIFactory1, factory.put_void()), S_OK);
    simctl::setLive("/monitors/0/rect", Json::array({0, 0, 32, 24}));
    EXPECT_FALSE(factory->IsCurrent());
    frame = nullptr;
    EXPECT_EQ(dup->ReleaseFrame(), DXGI_ERROR_ACCESS_LOST);
    EXPECT_EQ(dup->AcquireNextFrame(0, &info, frame.put()), DXGI_ERROR_ACCESS_LOST);
}

TEST(Duplication, TheUsersDesktopShowsTheMonitorsPictureAndItsChanges) {
    Json d = twoAdapters();
    d["clock"] = {{"mode", "manual"}};
    d["monitors"][0]["picture"] = {{"kind", "animated"}};
    simctl::ScopedMachine machine(d);
    // The console user's process on Default.
    Gpu g = open(0, 0);
    winrt::com_ptr<IDXGIOutputDuplication> dup;
    ASSERT_EQ(g.output->DuplicateOutput(g.device.get(), dup.put()), S_OK);
    DXGI_OUTDUPL_FRAME_INFO info{};
    winrt::com_ptr<IDXGIResource> frame;
    ASSERT_EQ(dup->AcquireNextFrame(0, &info, frame.put()), S_OK);
    frame = nullptr;
    ASSERT_EQ(dup->ReleaseFrame(), S_OK);
    EXPECT_EQ(dup->AcquireNextFrame(0, &info, frame.put()), DXGI_ERROR_WAIT_TIMEOUT);
    // Three refreshes later: a new frame that accumulated them.
    simctl::advanceClock(50000000);
    ASSERT_EQ(dup->AcquireNextFrame(0, &info, frame.put()), S_OK);
    EXPECT_EQ(info.AccumulatedFrames, 3u);
}

}  // namespace
