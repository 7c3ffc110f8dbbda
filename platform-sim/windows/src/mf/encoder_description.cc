// Reads the machine description's "encoders" section; registers the default machine's.
#include "encoder_description.h"

#include <algorithm>

#include "platform_sim/description.h"
#include "platform_sim/machine.h"

namespace sim::mf {
namespace {

// The default machine's section text, handed to kEncoders with the parser.
const char kDefaultEncoders[] = R"json([
  { "name": "Simulated H.264 Encoder MFT", "vendor": "VEN_10DE", "codec": "h264" },
  { "name": "Simulated H.265 Encoder MFT", "vendor": "VEN_10DE", "codec": "hevc" }
])json";

// A negative value is reported through fail. A value above UINT32_MAX is clamped, so 5000000000
// becomes 4294967295.
uint32_t count(const desc::Field& f, uint32_t fallback) {
    int64_t v = f.integer(fallback);
    if (v < 0) f.fail("expected a count of 0 or more");
    return uint32_t(std::min<int64_t>(v, UINT32_MAX));
}

// An absent field gives nullopt, which leaves name and vendor unset instead of empty.
std::optional<std::string> text(const desc::Field& f) {
    if (!f.present()) return std::nullopt;
    return f.string();
}

std::vector<EncoderDescription> parseEncoders(const desc::Field& section) {
    std::vector<EncoderDescription> result;
    auto items = section.items();
    // index is the position in the whole list, skipped entries included. In [vp9, h264] the h264
    // encoder gets index 1.
    for (size_t i = 0; i < items.size(); i++) {
        const desc::Field& j = items[i];
        desc::Field quirks = j["quirks"];
        if (quirks.present() && !quirks.json().is_object()) quirks.fail("expected an object");
        std::string codec = j["codec"].string("");
        EncoderDescription d;
        d.index = int(i);
        d.hevc = codec == "hevc";
        if (auto name = text(j["name"])) d.name = fromUtf8(*name);
        if (auto vendor = text(j["vendor"])) d.vendor = fromUtf8(*vendor);
        // A latency of 0 is raised to 1.
        d.latency = std::max<uint32_t>(1, count(j["latency"], 1));
        // Hardware transforms process data asynchronously; a synchronous one is a quirk that a
        // description has to ask for.
        d.async = !quirks["synchronous"].boolean(false);
        // Any text except "sequenceHeader" means in-band parameter sets, just as only "ignored"
        // turns liveBitrate off.
        d.inBandParameterSets = quirks["parameterSets"].string("inBand") != "sequenceHeader";
        d.streamChangeAfter = count(quirks["streamChangeAfter"], 0);
        d.codecApi = quirks["codecApi"].boolean(true);
        d.liveBitrate = quirks["liveBitrate"].string("applied") != "ignored";
        d.inputReadMs = count(quirks["inputReadMs"], 0);
        // Checked like the others, but no encoder of ours.
        if (codec == "h264" || codec == "hevc") result.push_back(std::move(d));
    }
    return result;
}
const desc::Section<std::vector<EncoderDescription>> kEncoders{"encoders", parseEncoders,
                                                               kDefaultEncoders};

}  // namespace

std::string EncoderDescription::label() const {
    return name ? toUtf8(*name) : "encoder " + std::to_string(index);
}

std::vector<EncoderDescription> encoderDescriptions() {
    return kEncoders.get();
}

}  // namespace sim::mf
