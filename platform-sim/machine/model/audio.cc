/*
 * Parses the "audio" description section into an optional output endpoint and an optional input
 * endpoint, then merges each with the live `audio` area to produce the endpoint callers see. A
 * live "present" flag decides whether the endpoint exists, and live "muted" and "volume" win over
 * the described values. setAudioMuted writes only into the live area, which defaultAudioEndpoint
 * reads again on its next call.
 */
#include "model/audio.h"

#include "platform_sim/description.h"
#include "platform_sim/machine.h"

namespace sim::model {
namespace {

struct DescribedEndpoint {
    std::string name;
    bool muted = false;
    double volume = 1.0;
};
struct AudioDesc {
    std::optional<DescribedEndpoint> render, capture;
};

// A null or absent field means no device. A non-object is reported as a failure. Omitted keys take
// the given name, unmuted and volume 1. A volume outside 0 to 1 is reported on the "volume" field
// itself.
std::optional<DescribedEndpoint> parseEndpoint(const desc::Field& f, const char* defaultName) {
    if (!f.present() || f.json().is_null()) return std::nullopt;
    if (!f.json().is_object()) f.fail("expected an object or null");
    DescribedEndpoint e{f["name"].string(defaultName), f["muted"].boolean(false),
                        f["volume"].number(1.0)};
    if (e.volume < 0 || e.volume > 1) f["volume"].fail("expected a volume from 0 to 1");
    return e;
}

AudioDesc parseAudio(const desc::Field& section) {
    return {parseEndpoint(section["render"], "Speakers (Simulated Audio)"),
            parseEndpoint(section["capture"], "Microphone (Simulated Audio)")};
}

const desc::Section<AudioDesc> kAudio{"audio", parseAudio,
                                      R"json({"render": {"name": "Speakers (Simulated Audio)"},
            "capture": {"name": "Microphone (Simulated Audio)"}})json"};

}  // namespace

const char* audioFlowName(AudioFlow flow) {
    return flow == AudioFlow::render ? "render" : "capture";
}

std::optional<AudioEndpoint> defaultAudioEndpoint(AudioFlow flow) {
    const auto& d = flow == AudioFlow::render ? kAudio.get().render : kAudio.get().capture;
    Json live = live::read(live::Area::audio);
    // When the area is not an object, or its entry for this flow is not one, an empty object
    // stands in, so every later lookup falls back to the description.
    Json entry = live.is_object() && live.contains(audioFlowName(flow)) &&
                         live[audioFlowName(flow)].is_object()
                     ? live[audioFlowName(flow)]
                     : Json::object();
    // A live "present" true can revive a device described as null; its name then falls back to
    // "Speakers" or "Microphone".
    bool present = entry.contains("present") && entry["present"].is_boolean()
                       ? entry["present"].get<bool>()
                       : d.has_value();
    if (!present) return std::nullopt;
    AudioEndpoint e;
    e.flow = flow;
    e.name = d ? d->name : std::string(flow == AudioFlow::render ? "Speakers" : "Microphone");
    // The id names the flow ({0.0.0...} for output, {0.0.1...} for input), as endpoint ids do.
    e.id = std::string(flow == AudioFlow::render ? "{0.0.0.00000000}" : "{0.0.1.00000000}") +
           ".{5a0e1b3c-0000-4000-8000-0000000000" + (flow == AudioFlow::render ? "01}" : "02}");
    e.muted = d ? d->muted : false;
    e.volume = float(d ? d->volume : 1.0);
    if (entry.contains("muted") && entry["muted"].is_boolean())
        e.muted = entry["muted"].get<bool>();
    if (entry.contains("volume") && entry["volume"].is_number())
        e.volume = entry["volume"].get<float>();
    return e;
}

// The id depends only on the flow, so this holds exactly while that flow has a present endpoint
// and the id matches it.
bool audioEndpointPresent(AudioFlow flow, const std::string& id) {
    auto e = defaultAudioEndpoint(flow);
    return e && e->id == id;
}

// Only "muted" is written, and missing objects are created on the way, so "present" and "volume"
// stay as they were.
void setAudioMuted(AudioFlow flow, bool muted) {
    live::update(live::Area::audio, [&](Json& doc) {
        if (!doc.is_object()) doc = Json::object();
        Json& entry = doc[audioFlowName(flow)];
        if (!entry.is_object()) entry = Json::object();
        entry["muted"] = muted;
    });
}

}  // namespace sim::model
