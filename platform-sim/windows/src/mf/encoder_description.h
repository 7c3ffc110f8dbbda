// The machine's hardware encoder transforms, as the description's "encoders" section lists them
// in enumeration order:
//   [{ "name": "Simulated H.264 Encoder MFT", "vendor": "VEN_10DE", "codec": "h264",
//      "async": true, "latency": 1,
//      "quirks": { "parameterSets": "sequenceHeader", "streamChangeAfter": 30,
//                  "codecApi": false, "liveBitrate": "ignored", "inputReadMs": 40 } }]
// "name" and "vendor" become the activation object's attributes and are left out when absent;
// the vendor text is taken as it is, malformed or not. Entries whose codec is neither "h264" nor
// "hevc" are no encoders and are skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim::mf {

struct EncoderDescription {
    int index = 0;  // position in the machine's list
    std::optional<std::wstring> name;
    std::optional<std::wstring> vendor;
    bool hevc = false;
    bool async = true;
    uint32_t latency = 1;             // inputs taken before the first output (at least 1)
    bool inBandParameterSets = true;  // false: parameter sets only in MF_MT_MPEG_SEQUENCE_HEADER
    uint32_t streamChangeAfter = 0;   // outputs before one MF_E_TRANSFORM_STREAM_CHANGE; 0 never
    bool codecApi = true;             // the transform answers ICodecAPI
    bool liveBitrate = true;  // false: bit-rate changes while streaming are accepted, ignored
    // How long an asynchronous transform's engine works on the device's immediate context to
    // read one input picture (a slow GPU); the read happens on the transform's own thread.
    uint32_t inputReadMs = 0;

    // The name used in journals: the friendly name, else "encoder <index>".
    std::string label() const;
};

std::vector<EncoderDescription> encoderDescriptions();

}  // namespace sim::mf
