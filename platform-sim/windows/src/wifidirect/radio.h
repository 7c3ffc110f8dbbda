// The machine's Wi-Fi Direct radio: the peers near it, scripted by tests through the live state
// (`peers/<name>` of the
// live area `wifi`), and what this process advertises (`publishers/<pid>`).
//
// A peer's script says how it behaves: whether it is paired already, which pairing ceremony it
// speaks and how that ends, whether it hangs, how opening it ends and when it disconnects. Its
// `state` moves as it goes: "idle" → "requesting" (a test asked it to connect) → "requested"
// (a listener of some process took the request) → "connected" → "disconnecting" (a test told
// it to go) → "disconnected", or "released" when the host let the connection go, "declined".
// Each device opened on a peer gets the next number (`devicesOpened`) and its own state under
// `devices/<number>`: "connected", then "disconnected" or "released". A test may drop one device
// alone (`disconnectDevices`); the peer stays "connected" while another of its devices is.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform_sim/description.h"
#include "platform_sim/machine.h"

namespace sim::radio {

struct Peer {
    std::string name;  // the key under peers
    std::wstring id;   // the device's id (DeviceInformation.Id, WiFiDirectDevice.DeviceId)
    std::wstring deviceName;
    bool paired = false;
    // false: its device information has no pairing object (DeviceInformation.Pairing is null)
    bool pairingInformation = true;
    uint32_t pairingKind = 1;  // the ceremony the peer speaks (DevicePairingKinds), 0: none
    std::wstring pin;          // shown for DisplayPin
    int32_t pairResult = 0;    // DevicePairingResultStatus once the host accepted
    int32_t protection = 3;    // the best DevicePairingProtectionLevel the peer offers
    std::string hang;          // "pair": the pairing never ends; "open": opening never ends
    std::string open;          // "ok" (default), "null", "fail"
    uint32_t openCode = 0;     // the failure of "fail"
    int64_t openDelayMs = 0;   // how long opening takes (machine time)
    // How long the runtime thread that finished an open keeps it, and so the device it gave,
    // before it lets the operation go (machine time): a busy thread pool
    int64_t keepOpenedMs = 0;
    // "registered": drops as soon as a status handler is registered; "opened": drops as soon as
    // it is opened, before the opener has the device
    std::string disconnect;
    std::string state;
    // Devices (numbered in the order they were opened, from 1) whose connection a test dropped
    // on its own; the process that holds each one disconnects it.
    std::vector<int64_t> disconnectDevices;
};

// The radio's live state (the `wifi` area): {"peers": ..., "publishers": ..., "radio": ...}.
Json wifiLive();
void updateWifiLive(const std::function<void(Json&)>& change);

std::optional<Peer> peer(const std::string& name);
std::optional<Peer> peerById(std::wstring_view id);
std::vector<Peer> peers();
// Changes a peer's live record; `change` gets the record.
void updatePeer(const std::string& name, const std::function<void(Json&)>& change);
// Moves a peer from `from` to `to` if it is in `from`; true when it moved.
bool movePeer(const std::string& name, const std::string& from, const std::string& to);

// The radio's own settings: `radio` in the live area over the description's "wifi".
struct RadioSettings {
    std::string radio = "on";  // "off" or "busy": a start aborts
    bool stopHangs = false;    // "stop": "hang": the driver never confirms a stop
    int64_t stopLatencyMs = 20;
    int64_t aborts = 0;  // moved by wifiAbort: every started publisher aborts once
    int32_t abortError = 1;
};
RadioSettings radioSettings();

// Journal "wifi": every setter, start, stop, pairing step and handler result.
void journalWifi(Json record);

std::string hex(const std::vector<uint8_t>& bytes);

// Called by the family whenever the peers' states may need this process's attention (a request
// to hand to a listener, a disconnection to raise): the radio watches the live state on one
// thread of this process once anything asked for it.
void watch(std::function<void()> onChange);

}  // namespace sim::radio
