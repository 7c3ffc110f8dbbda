// The machine's default audio endpoints: one for output (speakers) and one for input
// (microphone), each present or absent, with a mute state and a volume that every process of the
// machine shares.
//
// Description section "audio" (the default machine has both, unmuted at full volume):
//   { "render":  { "name": "Speakers (Simulated Audio)", "muted": false, "volume": 1.0 },
//     "capture": { "name": "Microphone (Simulated Audio)", "muted": false, "volume": 1.0 } }
// null (or absent from a given section) means there is no such device.
// Live state area `audio`: /audio/<flow> overrides "present", "muted" and "volume" (a device
// unplugged while the machine runs is {"present": false}).
#pragma once

#include <optional>
#include <string>

namespace sim::model {

enum class AudioFlow { render, capture };
const char* audioFlowName(AudioFlow flow);  // "render", "capture"

struct AudioEndpoint {
    AudioFlow flow = AudioFlow::render;
    std::string name;
    std::string id;  // the endpoint id string, stable for the machine
    bool muted = false;
    float volume = 1.0f;  // 0 to 1
};

// The default endpoint of a flow, while one is present.
std::optional<AudioEndpoint> defaultAudioEndpoint(AudioFlow flow);
// Whether the endpoint with this id is still the one present for its flow.
bool audioEndpointPresent(AudioFlow flow, const std::string& id);
void setAudioMuted(AudioFlow flow, bool muted);

}  // namespace sim::model
