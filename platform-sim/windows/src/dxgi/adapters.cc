#include "adapters.h"

#include <algorithm>
#include <numeric>

namespace sim::dxgi {
namespace {

// As on Windows: the hardware adapter that drives the monitor, then the Basic Render Driver.
const char kDefaultAdapters[] = R"json([
  { "description": "Simulated GPU", "vendorId": "0x10DE", "deviceId": "0x2684", "luid": 53921,
    "software": false, "outputs": [0], "highPerformanceRank": 0, "minimumPowerRank": 0,
    "dedicatedVideoMemory": 8589934592 },
  { "description": "Microsoft Basic Render Driver", "vendorId": "0x1414", "deviceId": "0x8C",
    "luid": 54288, "software": true, "outputs": [], "highPerformanceRank": 1, "minimumPowerRank": 1 }
])json";
SIM_DEFAULT_MACHINE_SECTION(adapters, "adapters", kDefaultAdapters);

uint64_t number(const Json& j, const char* key, uint64_t fallback) {
    if (!j.contains(key)) return fallback;
    const Json& v = j[key];
    if (v.is_number_unsigned() || v.is_number_integer()) return v.get<uint64_t>();
    if (v.is_string()) {
        const std::string& s = v.get_ref<const std::string&>();
        try {
            size_t used = 0;
            uint64_t parsed = std::stoull(s, &used, 0);
            if (used == s.size()) return parsed;
        } catch (const std::exception&) {
        }
    }
    return fallback;
}

int rank(const Json& j, const char* key, int fallback) {
    return j.contains(key) && j[key].is_number_integer() ? j[key].get<int>() : fallback;
}

uint32_t featureLevel(const Json& j) {
    static const std::pair<const char*, uint32_t> kLevels[] = {
        {"9_1", 0x9100},  {"9_2", 0x9200},  {"9_3", 0x9300},  {"10_0", 0xa000},
        {"10_1", 0xa100}, {"11_0", 0xb000}, {"11_1", 0xb100},
    };
    std::string text = j.value("featureLevel", std::string("11_1"));
    for (const auto& [name, value] : kLevels) {
        if (text == name) return value;
    }
    return 0xb100;
}

}  // namespace

std::vector<Adapter> adapters() {
    std::vector<Adapter> result;
    Json list = description().value("adapters", Json::array());
    if (!list.is_array()) return result;
    for (size_t i = 0; i < list.size(); i++) {
        const Json& j = list[i];
        if (!j.is_object()) continue;
        Adapter a;
        a.index = int(result.size());
        a.description = fromUtf8(j.value("description", std::string("Simulated GPU")));
        a.vendorId = uint32_t(number(j, "vendorId", 0));
        a.deviceId = uint32_t(number(j, "deviceId", 0));
        a.subSysId = uint32_t(number(j, "subSysId", 0));
        a.revision = uint32_t(number(j, "revision", 0));
        a.dedicatedVideoMemory = number(j, "dedicatedVideoMemory", 0);
        // Distinct LUIDs even when the description gives none.
        uint64_t luid = number(j, "luid", 0xD200 + 0x10 * i);
        a.luid.LowPart = DWORD(luid & 0xFFFFFFFFu);
        a.luid.HighPart = LONG(uint32_t(luid >> 32));
        a.software = j.value("software", false);
        for (const auto& o : j.value("outputs", Json::array())) {
            if (o.is_number_integer()) a.outputs.push_back(o.get<int>());
        }
        a.highPerformanceRank = rank(j, "highPerformanceRank", a.index);
        a.minimumPowerRank = rank(j, "minimumPowerRank", a.index);
        a.maxFeatureLevel = featureLevel(j);
        a.video = j.value("video", true);
        result.push_back(std::move(a));
    }
    return result;
}

std::vector<int> preferenceOrder(DXGI_GPU_PREFERENCE preference) {
    auto list = adapters();
    std::vector<int> order(list.size());
    std::iota(order.begin(), order.end(), 0);
    if (preference == DXGI_GPU_PREFERENCE_UNSPECIFIED) return order;
    auto rankOf = [&](int i) {
        return preference == DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE
                   ? list[size_t(i)].highPerformanceRank
                   : list[size_t(i)].minimumPowerRank;
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return rankOf(a) < rankOf(b); });
    return order;
}

std::vector<model::Monitor> outputsOf(int index) {
    auto list = adapters();
    auto monitors = model::monitors();
    std::vector<model::Monitor> result;
    auto find = [&](int monitorIndex) -> const model::Monitor* {
        for (const auto& m : monitors) {
            if (m.index == monitorIndex) return &m;
        }
        return nullptr;
    };
    auto claimed = [&](int monitorIndex) {
        for (const auto& a : list) {
            if (std::find(a.outputs.begin(), a.outputs.end(), monitorIndex) != a.outputs.end())
                return true;
        }
        return false;
    };
    if (index < 0 || size_t(index) >= list.size()) return result;
    for (int m : list[size_t(index)].outputs) {
        if (const auto* monitor = find(m)) result.push_back(*monitor);
    }
    for (const auto& m : monitors) {
        if (m.adapter == index && !claimed(m.index)) result.push_back(m);
    }
    return result;
}

std::string topologySignature() {
    std::string s;
    for (const auto& a : adapters()) {
        s += std::to_string(a.luid.LowPart) + ":";
        for (const auto& m : outputsOf(a.index)) {
            s += m.name + "@" + std::to_string(m.rect.left) + "," + std::to_string(m.rect.top) +
                 "," + std::to_string(m.rect.right) + "," + std::to_string(m.rect.bottom) + "," +
                 std::to_string(m.rotation) + ";";
        }
        s += "|";
    }
    return s;
}

}  // namespace sim::dxgi
