// The Wi-Fi Direct, pairing and buffer families: what the radio's peers do to the projected
// classes, status changes confirmed on runtime threads, the refusals, waits on the machine clock.
#include <roapi.h>
#include <windows.h>
#include <winrt/Windows.Devices.Enumeration.h>
#include <winrt/Windows.Devices.WiFiDirect.h>
#include <winrt/Windows.Foundation.h>
#include <winrt/Windows.Security.Cryptography.h>
#include <winrt/Windows.Storage.Streams.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "platform_sim/control.h"
#include "test_util.h"

namespace {
using simctl::Json;
using namespace winrt::Windows::Devices::WiFiDirect;
using namespace winrt::Windows::Devices::Enumeration;
using winrt::Windows::Foundation::AsyncStatus;
using winrt::Windows::Security::Cryptography::CryptographicBuffer;

// The test thread in the multithreaded apartment, as the Wi-Fi Direct helper's threads are.
struct Runtime {
    Runtime() { EXPECT_EQ(RoInitialize(RO_INIT_MULTITHREADED), S_OK); }
    ~Runtime() { RoUninitialize(); }
};

template <typename F>
bool Eventually(F condition) {
    for (int i = 0; i < 4000; i++) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A test that opened devices ends once their peers have let every one go: the last reference to
// a device may be an operation's, dropped on a runtime thread after the test's own are gone, and
// its release must not reach a machine that is already taken away.
void ExpectDevicesReleased(std::initializer_list<std::string> peers) {
    for (const auto& peer : peers)
        EXPECT_TRUE(Eventually([&] { return simctl::wifiPeer(peer)["openDevices"] == 0; })) << peer;
}

// A test whose handlers ran ends once the runtime has journaled them too: a handler's record is
// written after it returns, and must not reach a machine that is already taken away.
void ExpectHandlersJournaled(const char* event, size_t count) {
    auto journaled = [&] {
        size_t n = 0;
        for (const auto& e : simctl::journal("wifi"))
            n += e.value("what", "") == "handler" && e.value("event", "") == event;
        return n;
    };
    EXPECT_TRUE(Eventually([&] { return journaled() == count; })) << event << ": " << journaled();
}

TEST(WiFiDirect, BuffersAndElementChecks) {
    simctl::ScopedMachine machine;
    Runtime runtime;
    const uint8_t oui[] = {0xFA, 0x5A, 0xD1};
    auto buffer = CryptographicBuffer::CreateFromByteArray(oui);
    ASSERT_EQ(buffer.Length(), 3u);
    EXPECT_EQ(buffer.data()[2], 0xD1);
    WiFiDirectInformationElement element;
    element.Oui(buffer);
    const uint8_t two[] = {1, 2};
    try {
        element.Oui(CryptographicBuffer::CreateFromByteArray(two));
        ADD_FAILURE() << "a two-byte OUI was taken";
    } catch (const winrt::hresult_error& e) {
        EXPECT_EQ(e.code(), E_INVALIDARG);
    }
    std::vector<uint8_t> big(252, 7);
    EXPECT_THROW(element.Value(CryptographicBuffer::CreateFromByteArray(big)),
                 winrt::hresult_error);
    big.resize(251);
    element.Value(CryptographicBuffer::CreateFromByteArray(big));
    EXPECT_EQ(element.Value().Length(), 251u);
}

TEST(WiFiDirect, PublisherStatusIsConfirmedOnARuntimeThread) {
    simctl::ScopedMachine machine;
    Runtime runtime;
    WiFiDirectAdvertisementPublisher publisher;
    std::atomic<int> changes{0};
    std::atomic<bool> onCaller{false};
    auto caller = std::this_thread::get_id();
    publisher.StatusChanged(
        [&](const WiFiDirectAdvertisementPublisher& sender,
            const WiFiDirectAdvertisementPublisherStatusChangedEventArgs& args) {
            if (std::this_thread::get_id() == caller) onCaller = true;
            // The status a handler reads is already the new one.
            EXPECT_EQ(sender.Status(), args.Status());
            changes++;
        });
    EXPECT_EQ(publisher.Status(), WiFiDirectAdvertisementPublisherStatus::Created);
    publisher.Start();
    ASSERT_TRUE(Eventually([&] { return changes == 1; }));
    EXPECT_EQ(publisher.Status(), WiFiDirectAdvertisementPublisherStatus::Started);
    publisher.Start();  // already started: no change
    publisher.Stop();
    ASSERT_TRUE(Eventually([&] { return changes == 2; }));
    EXPECT_EQ(publisher.Status(), WiFiDirectAdvertisementPublisherStatus::Stopped);
    EXPECT_FALSE(onCaller);
    ExpectHandlersJournaled("StatusChanged", 2);
}

// The device information of the peer `name`, as a listener is handed it when the peer asks to
// connect.
DeviceInformation RequestedDeviceInformation(const char* name) {
    simctl::wifiConnect(name);
    WiFiDirectAdvertisementPublisher publisher;
    WiFiDirectConnectionListener listener;
    std::atomic<bool> got{false};
    DeviceInformation info{nullptr};
    std::mutex m;
    auto token = listener.ConnectionRequested(
        [&](const WiFiDirectConnectionListener&, const WiFiDirectConnectionRequestedEventArgs& a) {
            std::lock_guard<std::mutex> lock(m);
            info = a.GetConnectionRequest().DeviceInformation();
            got = true;
        });
    publisher.Start();
    EXPECT_TRUE(Eventually([&] { return got.load(); }));
    listener.ConnectionRequested(token);
    publisher.Stop();
    std::lock_guard<std::mutex> lock(m);
    return info;
}

// Pairs the peer `name` with the given offer; `accept` decides in the PairingRequested handler.
DevicePairingResultStatus Pair(const char* name, DevicePairingKinds kinds, bool handler,
                               std::function<void(const DevicePairingRequestedEventArgs&)> accept) {
    auto custom = RequestedDeviceInformation(name).Pairing().Custom();
    winrt::event_token pairingToken{};
    if (handler) {
        pairingToken =
            custom.PairingRequested([&](const DeviceInformationCustomPairing&,
                                        const DevicePairingRequestedEventArgs& a) { accept(a); });
    }
    auto result =
        custom.PairAsync(kinds, DevicePairingProtectionLevel::EncryptionAndAuthentication).get();
    if (handler) custom.PairingRequested(pairingToken);
    return result.Status();
}

TEST(WiFiDirect, PairingResults) {
    simctl::ScopedMachine machine;
    Runtime runtime;
    simctl::wifiSetPeer("paired", {{"paired", true}});
    simctl::wifiSetPeer("confirm", {{"pairing", "confirm"}});
    simctl::wifiSetPeer("pin", {{"pairing", "pin"}, {"pin", "777"}});
    simctl::wifiSetPeer("provide", {{"pairing", "providePin"}, {"pin", "9999"}});
    auto acceptAll = [](const DevicePairingRequestedEventArgs& a) { a.Accept(); };
    auto nothing = [](const DevicePairingRequestedEventArgs&) {};
    using S = DevicePairingResultStatus;
    using K = DevicePairingKinds;
    EXPECT_EQ(Pair("paired", K::DisplayPin, true, acceptAll), S::AlreadyPaired);
    EXPECT_EQ(Pair("confirm", K::DisplayPin, true, acceptAll), S::RequiredHandlerNotRegistered);
    EXPECT_EQ(Pair("confirm", K::ConfirmOnly, false, acceptAll), S::RequiredHandlerNotRegistered);
    EXPECT_EQ(Pair("confirm", K::ConfirmOnly, true, nothing), S::RejectedByHandler);
    std::wstring pin;
    EXPECT_EQ(Pair("pin", K::DisplayPin | K::ConfirmOnly, true,
                   [&](const DevicePairingRequestedEventArgs& a) {
                       EXPECT_EQ(a.PairingKind(), K::DisplayPin);
                       pin = std::wstring(a.Pin());
                       a.Accept();
                   }),
              S::Paired);
    EXPECT_EQ(pin, L"777");
    EXPECT_TRUE(simctl::wifiPeer("pin")["paired"].get<bool>());
    EXPECT_EQ(Pair("provide", K::ProvidePin, true,
                   [](const DevicePairingRequestedEventArgs& a) { a.Accept(L"1234"); }),
              S::AuthenticationFailure);
    EXPECT_EQ(Pair("provide", K::ProvidePin, true,
                   [](const DevicePairingRequestedEventArgs& a) { a.Accept(L"9999"); }),
              S::Paired);
}

// A peer whose device information has no pairing object: Pairing is null, which is no failure,
// and the rest of the information is there.
TEST(WiFiDirect, DeviceInformationWithoutPairing) {
    simctl::ScopedMachine machine;
    Runtime runtime;
    simctl::wifiSetPeer("bare", {{"pairingInformation", false}, {"deviceName", "Bare"}});
    simctl::wifiSetPeer("usual", Json::object());
    DeviceInformation bare = RequestedDeviceInformation("bare");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare.Pairing());
    EXPECT_EQ(bare.Id(), L"WiFiDirect#bare");
    EXPECT_EQ(bare.Name(), L"Bare");
    DeviceInformation usual = RequestedDeviceInformation("usual");
    ASSERT_TRUE(usual);
    ASSERT_TRUE(usual.Pairing());
    EXPECT_FALSE(usual.Pairing().IsPaired());
    ExpectHandlersJournaled("ConnectionRequested", 2);
    ExpectHandlersJournaled("StatusChanged", 4);
}

TEST(WiFiDirect, DevicesHoldTheConnectionAndUnpairedPeersCannotBeOpened) {
    simctl::ScopedMachine machine;
    Runtime runtime;
    simctl::wifiSetPeer("a", {{"paired", true}});
    simctl::wifiSetPeer("stranger", Json::object());
    EXPECT_FALSE(WiFiDirectDevice::FromIdAsync(L"WiFiDirect#stranger").get());
    EXPECT_FALSE(WiFiDirectDevice::FromIdAsync(L"nobody").get());
    {
        auto device = WiFiDirectDevice::FromIdAsync(L"WiFiDirect#a").get();
        ASSERT_TRUE(device);
        EXPECT_EQ(device.DeviceId(), L"WiFiDirect#a");
        EXPECT_EQ(simctl::wifiPeer("a")["openDevices"], 1);
        std::atomic<int> changes{0};
        device.ConnectionStatusChanged(
            [&](const WiFiDirectDevice& d, const winrt::Windows::Foundation::IInspectable&) {
                EXPECT_EQ(d.ConnectionStatus(), WiFiDirectConnectionStatus::Disconnected);
                changes++;
            });
        simctl::wifiDisconnect("a");
        ASSERT_TRUE(Eventually([&] { return changes == 1; }));
        EXPECT_EQ(simctl::wifiPeer("a")["state"], "disconnected");
    }
    // The change's handlers held the device as their sender: the last reference goes when they
    // are done on the runtime thread, not when this scope ends.
    EXPECT_TRUE(Eventually([] { return simctl::wifiPeer("a")["openDevices"] == 0; }));
}

// Device ids are UTF-16 both ways: a peer whose name holds a character beyond U+FFFF is opened by
// the pair and gives it back.
TEST(WiFiDirect, DeviceIdsAreUtf16) {
    simctl::ScopedMachine machine;
    Runtime runtime;
    simctl::wifiSetPeer(std::string("a ") + kEmojiUtf8, {{"paired", true}});
    const std::wstring id = L"WiFiDirect#a " + kWideEmoji;
    auto device = WiFiDirectDevice::FromIdAsync(id).get();
    ASSERT_TRUE(device);
    EXPECT_EQ(std::wstring(device.DeviceId()), id);
    device = nullptr;
    ExpectDevicesReleased({std::string("a ") + kEmojiUtf8});
}

// A peer's devices are numbered as they are opened; a script may drop one alone.
TEST(WiFiDirect, OneDeviceOfAPeerCanDisconnectAlone) {
    simctl::ScopedMachine machine;
    Runtime runtime;
    simctl::wifiSetPeer("a", {{"paired", true}});
    auto first = WiFiDirectDevice::FromIdAsync(L"WiFiDirect#a").get();
    auto second = WiFiDirectDevice::FromIdAsync(L"WiFiDirect#a").get();
    ASSERT_TRUE(first && second);
    std::atomic<int> firstChanges{0}, secondChanges{0};
    first.ConnectionStatusChanged(
        [&](const WiFiDirectDevice&, const winrt::Windows::Foundation::IInspectable&) {
            firstChanges++;
        });
    second.ConnectionStatusChanged(
        [&](const WiFiDirectDevice&, const winrt::Windows::Foundation::IInspectable&) {
            secondChanges++;
        });
    EXPECT_EQ(simctl::wifiPeer("a")["devices"], Json({{"1", "connected"}, {"2", "connected"}}));
    EXPECT_THROW(simctl::wifiDisconnect("a", 3), std::invalid_argument);
    simctl::wifiDisconnect("a", 1);
    ASSERT_TRUE(Eventually([&] { return firstChanges == 1; }));
    EXPECT_EQ(first.ConnectionStatus(), WiFiDirectConnectionStatus::Disconnected);
    EXPECT_EQ(second.ConnectionStatus(), WiFiDirectConnectionStatus::Connected);
    EXPECT_EQ(secondChanges, 0);
    Json peer = simctl::wifiPeer("a");
    EXPECT_EQ(peer["state"], "connected");
    EXPECT_EQ(peer["devices"], Json({{"1", "disconnected"}, {"2", "connected"}}));
    EXPECT_EQ(peer["disconnectDevices"], Json::array());
    EXPECT_THROW(simctl::wifiDisconnect("a", 1), std::invalid_argument) << "gone already";
    simctl::wifiDisconnect("a", 2);
    ASSERT_TRUE(Eventually([&] { return secondChanges == 1; }));
    EXPECT_EQ(simctl::wifiPeer("a")["state"], "disconnected");
    ExpectHandlersJournaled("ConnectionStatusChanged", 2);
}

// A peer that takes its time to open, or drops as soon as it is opened (before any handler can
// be registered on the device).
TEST(WiFiDirect, OpeningTakesItsTimeOrEndsDisconnected) {
    simctl::ScopedMachine machine;
    Runtime runtime;
    simctl::wifiSetPeer("slow", {{"paired", true}, {"openDelayMs", 500}});
    simctl::wifiSetPeer("gone", {{"paired", true}, {"disconnect", "opened"}});
    simctl::setClockManual(true);
    auto op = WiFiDirectDevice::FromIdAsync(L"WiFiDirect#slow");
    ASSERT_TRUE(Eventually([] { return simctl::journal("wifi").size() > 0; })) << "opening begun";
    simctl::advanceClockMs(499);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(op.Status(), AsyncStatus::Started);
    simctl::advanceClockMs(1);
    ASSERT_TRUE(Eventually([&] { return op.Status() == AsyncStatus::Completed; }));
    EXPECT_TRUE(op.get());
    simctl::setClockManual(false);
    auto gone = WiFiDirectDevice::FromIdAsync(L"WiFiDirect#gone").get();
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone.ConnectionStatus(), WiFiDirectConnectionStatus::Disconnected);
    EXPECT_EQ(simctl::wifiPeer("gone")["state"], "disconnected");
    op = nullptr;
    gone = nullptr;
    ExpectDevicesReleased({"slow", "gone"});
}

TEST(WiFiDirect, AsyncWaitsRunOnTheMachineClock) {
    simctl::ScopedMachine machine;
    Runtime runtime;
    simctl::wifiSetPeer("slow", {{"paired", true}, {"hang", "open"}});
    simctl::setClockManual(true);
    auto op = WiFiDirectDevice::FromIdAsync(L"WiFiDirect#slow");
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        EXPECT_EQ(op.wait_for(std::chrono::seconds(5)), AsyncStatus::Started);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done);
    simctl::advanceClockMs(5000);
    waiter.join();
    op.Cancel();
    EXPECT_THROW(op.get(), winrt::hresult_error);
    simctl::setClockManual(false);
}

}  // namespace
