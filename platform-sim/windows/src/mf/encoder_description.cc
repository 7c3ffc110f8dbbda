// Reads the machine description's "encoders" section; registers the default machine's.
#include "encoder_description.h"

#include "platform_sim/machine.h"

namespace sim::mf {
namespace {

const char kDefaultEncoders[] = R"json([
  { "name": "Simulated H.264 Encoder MFT", "vendor": "VEN_10DE", "codec": "h264" },
  { "name": "Simulated H.265 Encoder MFT", "vendor": "VEN_10DE", "codec": "hevc" }
])json";
SIM_DEFAULT_MACHINE_SECTION(encoders, "encoders", kDefaultEncoders);

// Typed reads that keep the default for a missing key or a value of another type.
bool flag(const Json& j, const char* key, bool fallback) {
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() ? it->get<bool>() : fallback;
}
uint32_t count(const Json& j, const char* key, uint32_t fallback) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer() || it->get<int64_t>() < 0) return fallback;
    return uint32_t(std::min<int64_t>(it->get<int64_t>(), UINT32_MAX));
}
std::optional<std::string> text(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::string EncoderDescription::label() const {
    return name ? toUtf8(*name) : "encoder " + std::to_string(index);
}

std::vector<EncoderDescription> encoderDescriptions() {
    std::vector<EncoderDescription> result;
    const Json& list =
        description().contains("encoders") ? description()["encoders"] : Json::array();
    if (!list.is_array()) return result;
    for (size_t i = 0; i < list.size(); i++) {
        const Json& j = list[i];
        if (!j.is_object()) continue;
        auto codec = text(j, "codec");
        if (!codec || (*codec != "h264" && *codec != "hevc")) continue;
        EncoderDescription d;
        d.index = int(i);
        d.hevc = *codec == "hevc";
        if (auto name = text(j, "name")) d.name = fromUtf8(*name);
        if (auto vendor = text(j, "vendor")) d.vendor = fromUtf8(*vendor);
        d.latency = std::max<uint32_t>(1, count(j, "latency", 1));
        Json quirks =
            j.contains("quirks") && j["quirks"].is_object() ? j["quirks"] : Json::object();
        // Hardware transforms process data asynchronously; a synchronous one is a quirk that a
        // description has to ask for.
        d.async = !flag(quirks, "synchronous", false);
        d.inBandParameterSets =
            text(quirks, "parameterSets").value_or("inBand") != "sequenceHeader";
        d.streamChangeAfter = count(quirks, "streamChangeAfter", 0);
        d.codecApi = flag(quirks, "codecApi", true);
        d.liveBitrate = text(quirks, "liveBitrate").value_or("applied") != "ignored";
        d.inputReadMs = count(quirks, "inputReadMs", 0);
        result.push_back(std::move(d));
    }
    return result;
}

}  // namespace sim::mf
