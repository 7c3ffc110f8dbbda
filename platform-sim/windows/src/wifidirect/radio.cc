#include "radio.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace sim::radio {
namespace {

uint32_t kindFromName(const Json& v) {
    if (v.is_number()) return v.get<uint32_t>();
    std::string s = v.is_string() ? v.get<std::string>() : "confirm";
    if (s == "confirm") return 0x1;
    if (s == "pin") return 0x2;
    if (s == "providePin") return 0x4;
    if (s == "confirmPinMatch") return 0x8;
    return 0;
}

Peer parse(const std::string& name, const Json& j) {
    Peer p;
    p.name = name;
    p.id = fromUtf8(j.value("id", "WiFiDirect#" + name));
    p.deviceName = fromUtf8(j.value("deviceName", name));
    p.paired = j.value("paired", false);
    p.pairingInformation = j.value("pairingInformation", true);
    p.pairingKind = kindFromName(j.contains("pairing") ? j["pairing"] : Json("confirm"));
    p.pin = fromUtf8(j.value("pin", "12345670"));
    p.pairResult = j.value("pairResult", 0);
    p.protection = j.value("protection", 3);
    p.hang = j.value("hang", "");
    p.open = j.value("open", "ok");
    p.openCode =
        j.value("openCode", 0x8007048Fu);  // HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)
    p.openDelayMs = j.value("openDelayMs", int64_t(0));
    p.keepOpenedMs = j.value("keepOpenedMs", int64_t(0));
    p.disconnect = j.value("disconnect", "");
    p.state = j.value("state", "idle");
    if (j.contains("disconnectDevices") && j["disconnectDevices"].is_array()) {
        for (const auto& n : j["disconnectDevices"])
            if (n.is_number_integer()) p.disconnectDevices.push_back(n.get<int64_t>());
    }
    return p;
}

Json peersJson() {
    Json live = wifiLive();
    auto ptr = Json::json_pointer("/peers");
    return live.contains(ptr) && live[ptr].is_object() ? live[ptr] : Json::object();
}

}  // namespace

Json wifiLive() {
    Json doc = live::read(live::Area::wifi);
    return doc.is_object() ? doc : Json::object();
}

void updateWifiLive(const std::function<void(Json&)>& change) {
    live::update(live::Area::wifi, [&](Json& doc) {
        if (!doc.is_object()) doc = Json::object();
        change(doc);
    });
}

std::optional<Peer> peer(const std::string& name) {
    Json all = peersJson();
    if (!all.contains(name)) return std::nullopt;
    return parse(name, all[name]);
}

std::optional<Peer> peerById(std::wstring_view id) {
    for (auto& p : peers())
        if (p.id == id) return p;
    return std::nullopt;
}

std::vector<Peer> peers() {
    std::vector<Peer> list;
    Json all = peersJson();
    for (auto& [name, j] : all.items()) list.push_back(parse(name, j));
    return list;
}

void updatePeer(const std::string& name, const std::function<void(Json&)>& change) {
    updateWifiLive([&](Json& s) {
        Json& record = s["peers"][name];
        if (!record.is_object()) record = Json::object();
        change(record);
    });
}

bool movePeer(const std::string& name, const std::string& from, const std::string& to) {
    bool moved = false;
    updateWifiLive([&](Json& s) {
        auto ptr = Json::json_pointer("/peers/" + name);
        if (!s.contains(ptr)) return;
        Json& record = s[ptr];
        if (record.value("state", "idle") != from) return;
        record["state"] = to;
        moved = true;
    });
    return moved;
}

namespace {
RadioSettings parseRadio(const desc::Field& section) {
    RadioSettings r;
    r.radio = section["radio"].string("on");
    if (r.radio != "on" && r.radio != "off" && r.radio != "busy")
        section["radio"].fail("expected \"on\", \"off\" or \"busy\"");
    std::string stop = section["stop"].string("");
    if (!stop.empty() && stop != "hang") section["stop"].fail("expected \"hang\" or nothing");
    r.stopHangs = stop == "hang";
    r.stopLatencyMs = section["stopLatencyMs"].integer(20);
    if (r.stopLatencyMs < 0) section["stopLatencyMs"].fail("expected milliseconds, 0 or more");
    r.aborts = section["aborts"].integer(0);
    int64_t error = section["abortError"].integer(1);
    if (error < 0 || error > INT32_MAX) section["abortError"].fail("expected an error number");
    r.abortError = int32_t(error);
    return r;
}
// Kept as written, so that the live settings can go over it key by key.
Json parseRadioJson(const desc::Field& section) {
    parseRadio(section);
    return section.present() ? section.json() : Json::object();
}
const desc::Section<Json> kWifi{"wifi", parseRadioJson};
}  // namespace

RadioSettings radioSettings() {
    Json settings = kWifi.get();
    Json live = wifiLive();
    auto ptr = Json::json_pointer("/radio");
    if (live.contains(ptr) && live[ptr].is_object()) settings.update(live[ptr]);
    // The control API writes the live settings; one of the wrong form leaves the described ones.
    try {
        return parseRadio(desc::Field(settings, "wifi"));
    } catch (const desc::Error&) {
        return parseRadio(desc::Field(kWifi.get(), "wifi"));
    }
}

void journalWifi(Json record) {
    journal("wifi", std::move(record));
}

std::string hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

void watch(std::function<void()> onChange) {
    static std::once_flag once;
    static auto* callback = new std::function<void()>();
    // Bumped by every later call: something of this process changed that the radio must look
    // at again (a publisher started, a handler registered).
    static std::atomic<uint32_t> pokes{0};
    pokes.fetch_add(1);
    std::call_once(once, [&] {
        *callback = std::move(onChange);
        // Tests change the radio from other processes; every change of the area wakes the waits
        // of every process, so the radio sleeps until the area moves or this process pokes it.
        std::thread([] {
            std::unique_lock<std::mutex> lock(waitMutex());
            live::Watch area{live::Area::wifi};
            uint32_t seenPokes = 0;
            for (bool first = true;; first = false) {
                waitUntil(lock, INT64_MAX,
                          [&] { return first || area.changed() || pokes.load() != seenPokes; });
                // Before looking, so that a change made while the radio looks is seen next time.
                area.reset();
                seenPokes = pokes.load();
                lock.unlock();
                (*callback)();
                lock.lock();
            }
        }).detach();
    });
    { std::lock_guard<std::mutex> lock(waitMutex()); }
    notifyWaiters();
}

}  // namespace sim::radio
