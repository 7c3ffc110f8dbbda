// The hardware encoder transforms, driven as the capture helper and the secure-desktop agent drive
// them; their streams are checked with ffprobe.
#include "mf_test_support.h"

#include <atomic>
#include <thread>

namespace {

using namespace mftest;

constexpr MediaEventType kMarker = 604;  // METransformMarker, queued by hand

// Builds one machine-description entry for a test encoder of the given codec. The name gets "
// async" or " sync" appended, so "Test h264 sync" is what the configuration test expects to see
// journaled. The extra keys are merged over the defaults before the synchronous quirk is written.
// That order lets a caller pass its own "quirks" object and still have the synchronous flag added
// into it rather than lost.
Json encoder(const char* codec, bool async, Json extra = Json::object()) {
    Json e = {{"name", std::string("Test ") + codec + (async ? " async" : " sync")},
              {"vendor", "VEN_10DE"},
              {"codec", codec}};
    e.update(extra);
    if (!async) e["quirks"]["synchronous"] = true;  // hardware transforms are asynchronous
    return e;
}

// Reads a string attribute from an activation object and reports the call's result through hr, so
// callers can tell an absent attribute (MF_E_ATTRIBUTENOTFOUND) from a present one. On failure it
// returns an empty string. CoTaskMemFree is called either way, since it accepts the null pointer
// left behind when the call fails.
std::wstring stringAttribute(IMFActivate* a, const GUID& key, HRESULT& hr) {
    WCHAR* text = nullptr;
    UINT32 length = 0;
    hr = a->GetAllocatedString(key, &text, &length);
    std::wstring s = SUCCEEDED(hr) ? std::wstring(text, length) : L"";
    CoTaskMemFree(text);
    return s;
}

// Each case filters the same six-entry machine. The expected lists keep the machine's listing
// order and drop entries whose codec or input does not match. The VP9 entry is expected in no
// case.
TEST(MfEncoders, EnumerationListsTheMachinesEncodersInOrderWithTheirAttributes) {
    simctl::ScopedMachine machine(machineWith(Json::array({
        {{"name", "Radeon H.264"}, {"vendor", "VEN_1002"}, {"codec", "h264"}},
        {{"vendor", "VEN_10DE"}, {"codec", "h264"}},  // no friendly name
        {{"name", "Quick Sync HEVC"}, {"vendor", "VEN_8086"}, {"codec", "hevc"}},
        {{"name", "A VP9 encoder"},
         {"vendor", "VEN_10DE"},
         {"codec", "vp9"}},  // not an encoder of ours
        {{"name", "No vendor"}, {"codec", "h264"}},
        {{"name", "Odd vendor"}, {"vendor", "bogus"}, {"codec", "h264"}},
    })));
    // One enumeration query and the friendly name and vendor pairs it should return, in order. An
    // empty string means the attribute must be absent.
    struct Case {
        const char* what;
        GUID category;
        UINT32 flags;
        std::optional<MFT_REGISTER_TYPE_INFO> in, out;
        std::vector<std::pair<const wchar_t*, const wchar_t*>>
            expected;  // name, vendor ("" = absent)
    };
    MFT_REGISTER_TYPE_INFO nv12{MFMediaType_Video, MFVideoFormat_NV12};
    MFT_REGISTER_TYPE_INFO h264{MFMediaType_Video, MFVideoFormat_H264};
    MFT_REGISTER_TYPE_INFO hevc{MFMediaType_Video, MFVideoFormat_HEVC};
    // A null subtype GUID paired with the video major type. The "any subtype" case expects it to
    // match the same entries as the NV12 input.
    MFT_REGISTER_TYPE_INFO anyVideo{MFMediaType_Video, GUID{}};
    // The four H.264 entries in machine order, including the one with no friendly name and the
    // ones with a missing or malformed vendor. Enumeration still lists them; only their attributes
    // differ.
    std::vector<std::pair<const wchar_t*, const wchar_t*>> allH264 = {
        {L"Radeon H.264", L"VEN_1002"},
        {L"", L"VEN_10DE"},
        {L"No vendor", L""},
        {L"Odd vendor", L"bogus"}};
    std::vector<Case> cases = {
        {"h264", MFT_CATEGORY_VIDEO_ENCODER, 0x44, nv12, h264, allH264},
        {"hevc", MFT_CATEGORY_VIDEO_ENCODER, 0x44, nv12, hevc, {{L"Quick Sync HEVC", L"VEN_8086"}}},
        {"no filters",
         MFT_CATEGORY_VIDEO_ENCODER,
         MFT_ENUM_FLAG_HARDWARE,
         std::nullopt,
         std::nullopt,
         {{L"Radeon H.264", L"VEN_1002"},
          {L"", L"VEN_10DE"},
          {L"Quick Sync HEVC", L"VEN_8086"},
          {L"No vendor", L""},
          {L"Odd vendor", L"bogus"}}},
        {"any subtype", MFT_CATEGORY_VIDEO_ENCODER, 0x44, anyVideo, h264, allH264},
        {"input not NV12", MFT_CATEGORY_VIDEO_ENCODER, 0x44, h264, h264, {}},
        {"software only",
         MFT_CATEGORY_VIDEO_ENCODER,
         MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_ASYNCMFT,
         nv12,
         h264,
         {}},
        {"no flags", MFT_CATEGORY_VIDEO_ENCODER, 0, nv12, h264, {}},
        {"other category", MFMediaType_Video, 0x44, nv12, h264, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The output arguments start as non-null garbage (pointer 1, count 99), so the checks
        // below show that MFTEnumEx overwrites both, including setting the array to null when
        // nothing matches.
        IMFActivate** activates = reinterpret_cast<IMFActivate**>(1);
        UINT32 count = 99;
        ASSERT_EQ(MFTEnumEx(c.category, c.flags, c.in ? &*c.in : nullptr, c.out ? &*c.out : nullptr,
                            &activates, &count),
                  S_OK);
        ASSERT_EQ(count, c.expected.size());
        if (count == 0) {
            EXPECT_EQ(activates, nullptr);
        }
        // Each returned activation is Released and the array freed with CoTaskMemFree. The caller
        // owns both after a successful MFTEnumEx.
        for (UINT32 i = 0; i < count; i++) {
            HRESULT hr;
            std::wstring name = stringAttribute(activates[i], MFT_FRIENDLY_NAME_Attribute, hr);
            // The expected HRESULT follows from whether the expected string is empty: an empty
            // name must come back as MF_E_ATTRIBUTENOTFOUND, not as an empty attribute.
            EXPECT_EQ(hr, *c.expected[i].first ? S_OK : MF_E_ATTRIBUTENOTFOUND);
            EXPECT_EQ(name, c.expected[i].first);
            std::wstring vendor =
                stringAttribute(activates[i], MFT_ENUM_HARDWARE_VENDOR_ID_Attribute, hr);
            EXPECT_EQ(hr, *c.expected[i].second ? S_OK : MF_E_ATTRIBUTENOTFOUND);
            EXPECT_EQ(vendor, c.expected[i].second);
            activates[i]->Release();
        }
        CoTaskMemFree(activates);
    }
    // Makes the next MFTEnumEx call fail with the injected code. The expectation shows the code
    // comes back unchanged as E_ACCESSDENIED.
    simctl::injectFault("MFTEnumEx", 1, 0x80070005);
    IMFActivate** activates = nullptr;
    UINT32 count = 0;
    EXPECT_EQ(MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER, 0x44, nullptr, nullptr, &activates, &count),
              E_ACCESSDENIED);
    // With the fault consumed, a null array pointer is refused with E_POINTER before anything is
    // enumerated.
    EXPECT_EQ(MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER, 0x44, nullptr, nullptr, nullptr, &count),
              E_POINTER);
}

// Uses the machine's default encoder list, with no description passed. Each session must come up
// asynchronous, with an event generator and a codec interface.
TEST(MfEncoders, DefaultMachineHasAnAsynchronousH264AndH265EncoderOfVendor10DE) {
    simctl::ScopedMachine machine;
    Platform platform;
    // One session per codec; each is destroyed at the end of its iteration, before the next is set
    // up.
    for (bool hevc : {false, true}) {
        Session s;
        Options o;
        o.hevc = hevc;
        ASSERT_EQ(s.setUp(o), S_OK) << s.failedStep;
        EXPECT_TRUE(s.async);
        EXPECT_TRUE(s.events);
        EXPECT_TRUE(s.codec);
    }
    // Collects the encoder names from the journal's "activated" records, in the order the two
    // set-ups activated them: H.264 first, then H.265.
    auto configured = simctl::journal("mf");
    ASSERT_GE(configured.size(), 2u);
    std::vector<std::string> names;
    for (const auto& r : configured) {
        if (r["event"] == "activated") names.push_back(r["encoder"]);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Simulated H.264 Encoder MFT",
                                               "Simulated H.265 Encoder MFT"}));
}

// The stream's codec, profile, size and keyframes: one keyframe a GOP, plus a forced one that
// restarts the GOP; samples keep their input times; clean points are exactly the IDR/IRAP units,
// and each carries the parameter sets in band.
TEST(MfEncoders, StreamsDecodeWithTheirProfileSizeGopAndForcedKeyframes) {
    // Indices count per codec. Index 0 is the asynchronous encoder of that codec, and H.264 index
    // 1 is the synchronous one.
    simctl::ScopedMachine machine(machineWith(
        Json::array({encoder("h264", true), encoder("hevc", true), encoder("h264", false)})));
    Platform platform;
    struct Case {
        const char* what;
        bool hevc;
        int index;
        int profile;
        uint32_t width, height;
        const char* expectedProfile;
    };
    // A profile of -1 leaves the profile unset, so the first case checks the encoder's default,
    // expected to be High. The other numeric profiles are paired with the profile name ffprobe
    // must report.
    const Case cases[] = {
        {"h264 default profile", false, 0, -1, 320, 240, "High"},
        {"h264 main", false, 0, 77, 320, 240, "Main"},
        {"h264 constrained baseline", false, 0, 256, 320, 240, "Constrained Baseline"},
        {"h264 high, synchronous", false, 1, 100, 320, 240, "High"},
        {"h264 1080p", false, 0, 100, 1920, 1080, "High"},
        {"hevc", true, 0, -1, 320, 240, "Main"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Session s;
        Options o;
        o.hevc = c.hevc;
        o.encoderIndex = c.index;
        o.profile = c.profile;
        o.width = c.width;
        o.height = c.height;
        // A GOP of 10 over 25 pictures gives regular keyframes at 0 and 10. The forced keyframe at
        // input 14 restarts the count, so the next regular one is at 24 rather than 20: clean
        // points {0, 10, 14, 24}.
        o.gop = 10;
        ASSERT_EQ(s.setUp(o), S_OK) << s.failedStep;
        // The callback runs before each input is submitted. Forcing at i == 14 therefore makes
        // input 14 itself the keyframe, as both the clean-point list and the journal check expect.
        auto outputs = encode(s, 25, [&](int i) {
            if (i == 14) {
                EXPECT_EQ(setUint(s.codec.get(), CODECAPI_AVEncVideoForceKeyFrame, 1), S_OK);
            }
        });
        ASSERT_EQ(outputs.size(), 25u);
        std::vector<int> clean;
        for (size_t i = 0; i < outputs.size(); i++) {
            // Output times must equal the input times encode() assigned, at a step of 10000000 /
            // 30 = 333333 units (integer division). For example, output 3 is expected at 1000 + 3
            // * 333333 = 1000999.
            EXPECT_EQ(outputs[i].time, 1000 + LONGLONG(i) * (10000000 / 30));
            // The sample's clean-point flag must agree with the bitstream itself: set exactly when
            // the picture is an IDR/IRAP unit.
            EXPECT_EQ(outputs[i].cleanPoint, isKeyUnit(outputs[i].data, c.hevc)) << i;
            if (outputs[i].cleanPoint) {
                clean.push_back(int(i));
                EXPECT_TRUE(hasParameterSets(outputs[i].data, c.hevc)) << i;
            }
        }
        EXPECT_EQ(clean, (std::vector<int>{0, 10, 14, 24}));
        Probe p = probe(join(outputs), c.hevc);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.codec, c.hevc ? "hevc" : "h264");
        EXPECT_EQ(p.profile, c.expectedProfile);
        EXPECT_EQ(p.width, int(c.width));
        EXPECT_EQ(p.height, int(c.height));
        EXPECT_EQ(p.frames, 25);
        EXPECT_EQ(p.keyframes, clean);
    }
    // Each of the six cases forces one keyframe at input 14, so the journal must hold six such
    // records across the whole test.
    int forced = 0;
    for (const auto& r : simctl::journal("mf"))
        forced += r["event"] == "keyframe-forced" && r["input"] == 14;
    EXPECT_EQ(forced, 6);
}

TEST(MfEncoders, SequenceHeaderOnlyEncodersLeaveParameterSetsOutOfTheirKeyframes) {
    Json quirk = {{"quirks", {{"parameterSets", "sequenceHeader"}}}};
    simctl::ScopedMachine machine(
        machineWith(Json::array({encoder("h264", true, quirk), encoder("hevc", true, quirk)})));
    Platform platform;
    for (bool hevc : {false, true}) {
        SCOPED_TRACE(hevc ? "hevc" : "h264");
        Session s;
        // codecOptions(hevc, 5) yields keyframes at 0, 5 and 10 over 12 pictures, as the keyframe
        // expectations below show.
        Options o = codecOptions(hevc, 5);
        ASSERT_EQ(s.setUp(o), S_OK) << s.failedStep;
        // With the sequenceHeader quirk, the parameter sets are available only from the session's
        // sequence header. The check requires it to hold exactly the parameter-set NAL unit types
        // listed for each codec, in that order.
        Bytes header = s.sequenceHeader();
        EXPECT_EQ(nalTypes(header, hevc),
                  hevc ? (std::vector<int>{32, 33, 34}) : (std::vector<int>{7, 8}));
        auto outputs = encode(s, 12);
        ASSERT_EQ(outputs.size(), 12u);
        for (const auto& out : outputs) EXPECT_FALSE(hasParameterSets(out.data, hevc));
        EXPECT_TRUE(outputs[0].cleanPoint && outputs[5].cleanPoint && outputs[10].cleanPoint);
        // Without the header in front, the raw keyframes are not enough for ffprobe to decode all
        // 12 pictures.
        EXPECT_FALSE(probe(join(outputs), hevc).frames == 12);  // undecodable without the header
        // Prepending the header once to the joined outputs yields a stream that decodes in full,
        // with keyframes at 0, 5 and 10.
        Bytes stream = header;
        Bytes body = join(outputs);
        stream.insert(stream.end(), body.begin(), body.end());
        Probe p = probe(stream, hevc);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.frames, 12);
        EXPECT_EQ(p.keyframes, (std::vector<int>{0, 5, 10}));
    }
}

// Bytes a second over outputs [from, to) of a 30 fps stream.
double bitsPerSecond(const std::vector<Output>& outputs, size_t from, size_t to) {
    // Sums the payload sizes of outputs from..to-1 and converts to bits per second at 30 pictures
    // a second. For example, 45 outputs totalling 56250 bytes give 56250 * 8 * 30 / 45 = 300000.
    size_t bytes = 0;
    for (size_t i = from; i < to; i++) bytes += outputs[i].data.size();
    return double(bytes) * 8 * 30 / double(to - from);
}

TEST(MfEncoders, LiveBitrateChangesChangeTheProducedRateUnlessTheEncoderIgnoresThem) {
    Json ignores = {{"quirks", {{"liveBitrate", "ignored"}}}};
    simctl::ScopedMachine machine(machineWith(Json::array(
        {encoder("h264", true), encoder("hevc", true), encoder("h264", true, ignores)})));
    Platform platform;
    struct Case {
        const char* what;
        bool hevc;
        int index;
        bool applied;
    } cases[] = {
        {"h264", false, 0, true}, {"hevc", true, 0, true}, {"h264 ignoring", false, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Session s;
        Options o;
        o.hevc = c.hevc;
        o.encoderIndex = c.index;
        // Starts at 300 kbit/s and raises to 1.2 Mbit/s at input 60. The GOP of 60 places regular
        // keyframes at 0 and 60, so both halves contain one.
        o.bitrate = 300000;
        o.gop = 60;
        ASSERT_EQ(s.setUp(o), S_OK) << s.failedStep;
        // Clears the journal so only records from this case's encoding are counted below.
        simctl::clearJournal("mf");
        auto outputs = encode(s, 120, [&](int i) {
            if (i == 60) {
                EXPECT_EQ(setUint(s.codec.get(), CODECAPI_AVEncCommonMeanBitRate, 1200000), S_OK);
            }
        });
        ASSERT_EQ(outputs.size(), 120u);
        VARIANT v;
        VariantInit(&v);
        // The value read back through ICodecAPI is the one the encoder kept. The ignoring encoder
        // still reports the original 300000 even though SetValue succeeded.
        ASSERT_EQ(s.codec->GetValue(&CODECAPI_AVEncCommonMeanBitRate, &v), S_OK);
        EXPECT_EQ(v.vt, VT_UI4);
        EXPECT_EQ(v.ulVal, c.applied ? 1200000u : 300000u);
        // Skip each half's first frames, where the encoder settles.
        double before = bitsPerSecond(outputs, 15, 60);
        double after = bitsPerSecond(outputs, 75, 120);
        EXPECT_GT(before, 300000 * 0.5);
        EXPECT_LT(before, 300000 * 1.6);
        if (c.applied) {
            // An applied change must at least double the rate while staying under 1.92 Mbit/s. An
            // ignored one must stay within 1.5 times the earlier rate.
            EXPECT_GT(after, 2 * before);
            EXPECT_LT(after, 1200000 * 1.6);
        } else {
            EXPECT_LT(after, 1.5 * before);
        }
        EXPECT_TRUE(probe(join(outputs), c.hevc).ok);
        auto records = simctl::journal("mf");
        int applied = 0, ignored = 0, changes = 0;
        for (const auto& r : records) {
            changes += r["event"] == "stream-change";  // a new rate keeps the parameter sets
            applied += r["event"] == "bitrate" && r["bitrate"] == 1200000;
            ignored += r["event"] == "bitrate-ignored" && r["bitrate"] == 1200000;
        }
        // Exactly one "bitrate" or one "bitrate-ignored" record for 1200000 must appear, depending
        // on the encoder, and no stream change may be journaled.
        EXPECT_EQ(applied, c.applied ? 1 : 0);
        EXPECT_EQ(ignored, c.applied ? 0 : 1);
        EXPECT_EQ(changes, 0);
    }
}

TEST(MfEncoders, ConfigurationIsJournaledAndEncodersWithoutCodecApiUseTheMediaTypes) {
    // Both encoders are synchronous. The first reports no ICodecAPI, so its session has no codec
    // interface and its bit rate can only travel through the output media type.
    simctl::ScopedMachine machine(machineWith(Json::array(
        {encoder("h264", false, {{"quirks", {{"codecApi", false}}}}), encoder("h264", false)})));
    Platform platform;
    Session plain;
    Options o;
    o.bitrate = 2000000;
    ASSERT_EQ(plain.setUp(o), S_OK) << plain.failedStep;
    EXPECT_FALSE(plain.codec);
    Session tuned;
    o.encoderIndex = 1;
    o.gop = 15;
    o.profile = 77;
    // The second session reuses the same options but picks the encoder with ICodecAPI and adds a
    // GOP and a profile, so its "configure" record is the last one journaled.
    ASSERT_EQ(tuned.setUp(o), S_OK) << tuned.failedStep;
    std::vector<Json> configured;
    for (const auto& r : simctl::journal("mf")) {
        if (r["event"] == "configure") configured.push_back(r);
    }
    // Only "configure" records are compared. The first is the codec-API-less encoder, whose GOP
    // and profile come from its own defaults; the last carries the values set through ICodecAPI.
    ASSERT_GE(configured.size(), 2u);
    const Json& first = configured.front();
    EXPECT_EQ(first["encoder"], "Test h264 sync");
    EXPECT_EQ(first["bitrate"], 2000000);
    EXPECT_EQ(first["gop"], 60);           // two seconds, the encoder's choice
    EXPECT_EQ(first["lowLatency"], true);  // MF_LOW_LATENCY
    EXPECT_EQ(first["profile"], "high");
    const Json& last = configured.back();
    EXPECT_EQ(last["gop"], 15);
    EXPECT_EQ(last["profile"], "main");
    EXPECT_EQ(last["rateControl"], "cbr");
    EXPECT_EQ(last["bFrames"], 0);
    EXPECT_EQ(last["parameterSets"], "in-band");
}

// Once after N outputs, ProcessOutput reports a stream change; the sequence header then differs
// and the next picture is a keyframe. An asynchronous encoder announces the waiting output again.
// Until the client sets the output type the transform now offers, the current one is gone and
// output and input are refused.
TEST(MfEncoders, StreamChangeComesOnceAndRefreshesTheSequenceHeader) {
    // The quirk makes ProcessOutput report one stream change after five outputs. The H.264 encoder
    // is synchronous and the HEVC one asynchronous, so both calling patterns meet it.
    Json change = {{"quirks", {{"streamChangeAfter", 5}}}};
    simctl::ScopedMachine machine(
        machineWith(Json::array({encoder("h264", false, change), encoder("hevc", true, change)})));
    Platform platform;
    for (bool hevc : {false, true}) {
        SCOPED_TRACE(hevc ? "hevc async" : "h264 sync");
        Session s;
        // A GOP of 100 means that, over at most a dozen outputs, the only keyframes come from the
        // start and from the stream change.
        Options o = codecOptions(hevc, 100);
        ASSERT_EQ(s.setUp(o), S_OK) << s.failedStep;
        Bytes before = s.sequenceHeader();
        std::vector<Output> outputs;
        int changes = 0;
        size_t changedAt = 0;
        FakeTexture texture(o.width, o.height);
        std::mt19937 rng(1);
        // Takes one output and handles a stream change in place. It checks that, until a new
        // output type is set, ProcessOutput, GetOutputCurrentType and ProcessInput all report
        // MF_E_TRANSFORM_TYPE_NOT_SET. It then sets the first available type, which must keep the
        // session's frame size. changedAt records how many outputs preceded the change.
        auto output = [&] {
            MFT_OUTPUT_DATA_BUFFER buffer{};
            DWORD status = 0;
            HRESULT hr = s.transform->ProcessOutput(0, 1, &buffer, &status);
            if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
                changes++;
                changedAt = outputs.size();
                EXPECT_EQ(buffer.dwStatus, DWORD(MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE));
                EXPECT_EQ(buffer.pSample, nullptr);
                MFT_OUTPUT_DATA_BUFFER again{};
                EXPECT_EQ(s.transform->ProcessOutput(0, 1, &again, &status),
                          MF_E_TRANSFORM_TYPE_NOT_SET);
                winrt::com_ptr<IMFMediaType> type;
                EXPECT_EQ(s.transform->GetOutputCurrentType(0, type.put()),
                          MF_E_TRANSFORM_TYPE_NOT_SET);
                winrt::com_ptr<IMFSample> early;
                EXPECT_EQ(Session::sampleOf(&texture, 999, 333333, early), S_OK);
                EXPECT_EQ(s.transform->ProcessInput(0, early.get(), 0),
                          MF_E_TRANSFORM_TYPE_NOT_SET);
                EXPECT_EQ(s.transform->GetOutputAvailableType(0, 0, type.put()), S_OK);
                UINT64 size = 0;
                EXPECT_EQ(type->GetUINT64(MF_MT_FRAME_SIZE, &size), S_OK);
                // MF_MT_FRAME_SIZE packs width in the high 32 bits and height in the low 32. For
                // example, 320x240 is (320 << 32) | 240.
                EXPECT_EQ(size, (UINT64(o.width) << 32) | o.height);
                EXPECT_EQ(s.transform->SetOutputType(0, type.get(), 0), S_OK);
            } else if (hr == S_OK) {
                outputs.push_back(takeOutput(buffer.pSample));
                buffer.pSample->Release();
            }
            return hr;
        };
        // guard caps the loop at 200 passes so a transform that stops producing cannot hang the
        // test. i advances only when a picture is actually submitted, so timestamps stay
        // consecutive.
        for (int i = 0, guard = 0; outputs.size() < 12 && guard < 200; guard++) {
            // In the asynchronous case the events decide: a HaveOutput is answered with output(),
            // and only a NeedInput lets the loop fall through to submit a picture.
            if (hevc) {
                MediaEventType type = s.nextEvent();
                ASSERT_NE(type, 0u);
                if (type == METransformHaveOutput) output();
                if (type != METransformNeedInput) continue;
            }
            paintTexture(texture, i, rng);
            winrt::com_ptr<IMFSample> sample;
            ASSERT_EQ(Session::sampleOf(&texture, i * 333333, 333333, sample), S_OK);
            ASSERT_EQ(s.transform->ProcessInput(0, sample.get(), 0), S_OK);
            i++;
            // In the synchronous case, each input is followed by outputs until the encoder asks
            // for more input. The stream change is handled inside output() on the way.
            if (!hevc) {
                while (output() != MF_E_TRANSFORM_NEED_MORE_INPUT) {
                }
            }
        }
        EXPECT_EQ(changes, 1);
        // The change is reported once five outputs have been collected, so it sits between outputs
        // 4 and 5.
        EXPECT_EQ(changedAt, 5u);
        Bytes after = s.sequenceHeader();
        EXPECT_NE(before, after);
        ASSERT_GE(outputs.size(), 7u);
        EXPECT_FALSE(outputs[5].cleanPoint);  // encoded before the change
        EXPECT_TRUE(outputs[6].cleanPoint);
        Probe p = probe(join(outputs), hevc);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.frames, int(outputs.size()));
        // Across all collected outputs, ffprobe must see exactly two keyframes: the first picture
        // and output 6, the first encoded after the new type was set.
        EXPECT_EQ(p.keyframes, (std::vector<int>{0, 6}));
    }
}

TEST(MfEncoders, SynchronousEncoderRefusesInputWhileAnOutputWaits) {
    // Encoder 0 has the default latency, which this test takes as 1. Encoder 1 holds three
    // pictures before its first output.
    simctl::ScopedMachine machine(machineWith(
        Json::array({encoder("h264", false), encoder("h264", false, {{"latency", 3}})})));
    Platform platform;
    for (int latency : {1, 3}) {
        SCOPED_TRACE(latency);
        Session s;
        Options o;
        o.encoderIndex = latency == 1 ? 0 : 1;
        ASSERT_EQ(s.setUp(o), S_OK) << s.failedStep;
        EXPECT_FALSE(s.async);
        // A synchronous transform exposes neither an event generator nor IMFShutdown.
        winrt::com_ptr<IMFMediaEventGenerator> events;
        EXPECT_EQ(s.transform->QueryInterface(IID_IMFMediaEventGenerator, events.put_void()),
                  E_NOINTERFACE);
        winrt::com_ptr<IMFShutdown> shutdown;
        EXPECT_EQ(s.transform->QueryInterface(IID_IMFShutdown, shutdown.put_void()), E_NOINTERFACE);
        FakeTexture texture(o.width, o.height);
        std::mt19937 rng(3);
        Output out;
        auto submit = [&](int i) {
            paintTexture(texture, i, rng);
            winrt::com_ptr<IMFSample> sample;
            EXPECT_EQ(Session::sampleOf(&texture, i * 100, 100, sample), S_OK);
            return s.transform->ProcessInput(0, sample.get(), 0);
        };
        // The first latency - 1 inputs produce nothing: each drain attempt asks for more input.
        // With latency 1 this loop does not run.
        for (int i = 0; i < latency - 1; i++) {
            ASSERT_EQ(submit(i), S_OK);
            EXPECT_EQ(s.drainOne(out), MF_E_TRANSFORM_NEED_MORE_INPUT);
        }
        ASSERT_EQ(submit(latency - 1), S_OK);
        // Once the held output is ready, a further picture is refused until the output is taken.
        EXPECT_EQ(submit(latency), MF_E_NOTACCEPTING);
        DWORD status = 0;
        EXPECT_EQ(s.transform->GetOutputStatus(&status), S_OK);
        EXPECT_EQ(status, DWORD(MFT_OUTPUT_STATUS_SAMPLE_READY));
        ASSERT_EQ(s.drainOne(out), S_OK);
        EXPECT_EQ(out.time, 0);
        EXPECT_TRUE(out.cleanPoint);
        EXPECT_EQ(s.drainOne(out), MF_E_TRANSFORM_NEED_MORE_INPUT);
        // After the oldest output (time 0) is taken, the picture at time latency * 100 is
        // accepted. The transform now holds times 100 through latency * 100.
        ASSERT_EQ(submit(latency), S_OK);
        // Draining hands out what is held, then asks for input again; input waits meanwhile.
        ASSERT_EQ(s.transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0), S_OK);
        std::vector<LONGLONG> drained;
        if (latency > 1) {
            EXPECT_EQ(submit(99), MF_E_NOTACCEPTING);
        }
        while (s.drainOne(out) == S_OK) drained.push_back(out.time);
        std::vector<LONGLONG> expected;
        for (int i = 1; i <= latency; i++) expected.push_back(i * 100);
        EXPECT_EQ(drained, expected);
        // Once the drain has emptied the transform, input is accepted again without any further
        // message.
        EXPECT_EQ(submit(100), S_OK);
    }
}

TEST(MfEncoders, AsynchronousEncoderFollowsTheEventProtocol) {
    simctl::ScopedMachine machine(
        machineWith(Json::array({encoder("h264", true, {{"latency", 3}})})));
    Platform platform;
    winrt::com_ptr<IMFTransform> t;
    // A raw transform from activateFirst has not been unlocked. The calls below show which methods
    // still answer and which report MF_E_TRANSFORM_ASYNC_LOCKED.
    ASSERT_EQ(activateFirst(nullptr, t), S_OK);

    // Locked until MF_TRANSFORM_ASYNC_UNLOCK: only the documented exceptions answer.
    winrt::com_ptr<IMFAttributes> attributes;
    ASSERT_EQ(t->GetAttributes(attributes.put()), S_OK);
    DWORD inputs = 0, outputs = 0;
    EXPECT_EQ(t->GetStreamCount(&inputs, &outputs), S_OK);
    EXPECT_EQ(t->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0),
              MF_E_TRANSFORM_ASYNC_LOCKED);
    winrt::com_ptr<IMFMediaType> type;
    EXPECT_EQ(t->GetOutputAvailableType(0, 0, type.put()), MF_E_TRANSFORM_ASYNC_LOCKED);
    EXPECT_EQ(t->SetInputType(0, nullptr, 0), MF_E_TRANSFORM_ASYNC_LOCKED);
    // Releases the locked transform before a full session is set up on the same machine.
    t = nullptr;

    Session s;
    ASSERT_EQ(s.setUp(Options{}), S_OK) << s.failedStep;
    FakeTexture texture(320, 240);
    std::mt19937 rng(5);
    auto submit = [&](int i) {
        paintTexture(texture, i, rng);
        winrt::com_ptr<IMFSample> sample;
        EXPECT_EQ(Session::sampleOf(&texture, i * 100, 100, sample), S_OK);
        return s.transform->ProcessInput(0, sample.get(), 0);
    };
    Output out;
    // One request at a time; input without a request and output without an announcement fail.
    EXPECT_EQ(s.drainOne(out), E_UNEXPECTED);
    EXPECT_EQ(s.nextEvent(), MediaEventType(METransformNeedInput));
    EXPECT_EQ(s.nextEvent(), 0u);
    ASSERT_EQ(submit(0), S_OK);
    // Latency 3: two more requests before the first output.
    EXPECT_EQ(s.nextEvent(), MediaEventType(METransformNeedInput));
    ASSERT_EQ(submit(1), S_OK);
    EXPECT_EQ(s.nextEvent(), MediaEventType(METransformNeedInput));
    ASSERT_EQ(submit(2), S_OK);
    // The third picture completes the latency, so the next event is HaveOutput, not another
    // NeedInput.
    EXPECT_EQ(s.nextEvent(), MediaEventType(METransformHaveOutput));
    EXPECT_EQ(s.nextEvent(), 0u);  // no request while an output waits
    // The transform issues no new request while an output waits, and input without an outstanding
    // request is refused.
    EXPECT_EQ(submit(3), MF_E_NOTACCEPTING);
    ASSERT_EQ(s.drainOne(out), S_OK);
    EXPECT_EQ(out.time, 0);
    // Taking the output reopens the request. Picture 3 then makes output time 100 available,
    // leaving pictures at 200 and 300 held.
    EXPECT_EQ(s.nextEvent(), MediaEventType(METransformNeedInput));
    ASSERT_EQ(submit(3), S_OK);
    EXPECT_EQ(s.nextEvent(), MediaEventType(METransformHaveOutput));
    ASSERT_EQ(s.drainOne(out), S_OK);
    EXPECT_EQ(out.time, 100);
    EXPECT_EQ(s.nextEvent(), MediaEventType(METransformNeedInput));

    // Drain: the held outputs are announced, then the drain completes; no requests meanwhile nor
    // after it until the next start of stream.
    ASSERT_EQ(s.transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0), S_OK);
    EXPECT_EQ(submit(9), MF_E_NOTACCEPTING);
    std::vector<LONGLONG> times;
    MediaEventType e;
    // Polls events until something other than HaveOutput arrives. That event must be
    // DrainComplete, and the held outputs must have come out as 200 then 300.
    while ((e = s.nextEvent()) == METransformHaveOutput) {
        ASSERT_EQ(s.drainOne(out), S_OK);
        times.push_back(out.time);
    }
    EXPECT_EQ(e, MediaEventType(METransformDrainComplete));
    EXPECT_EQ(times, (std::vector<LONGLONG>{200, 300}));
    EXPECT_EQ(s.nextEvent(), 0u);
    // Only a new start-of-stream message brings back a NeedInput after the drain.
    ASSERT_EQ(s.transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0), S_OK);
    EXPECT_EQ(s.nextEvent(), MediaEventType(METransformNeedInput));

    // Flush drops the held pictures; their announcements find nothing; the next picture after the
    // restart is a keyframe.
    for (int i = 10; i < 13; i++) {
        ASSERT_EQ(submit(i), S_OK);
        EXPECT_EQ(s.nextEvent(),
                  MediaEventType(i < 12 ? METransformNeedInput : METransformHaveOutput));
    }
    ASSERT_EQ(s.transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0), S_OK);
    // After the flush, the announced output is gone, so asking for it is E_UNEXPECTED; input is
    // refused and no event is queued until the next start of stream.
    EXPECT_EQ(s.drainOne(out), E_UNEXPECTED);
    EXPECT_EQ(submit(13), MF_E_NOTACCEPTING);
    EXPECT_EQ(s.nextEvent(), 0u);
    ASSERT_EQ(s.transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0), S_OK);
    // After the restart, three fresh pictures at times 2000, 2100 and 2200 fill the latency again.
    // The first output must be time 2000 and a clean point, because the flush discarded the
    // earlier references.
    for (int i = 20; i < 23; i++) {
        EXPECT_EQ(s.nextEvent(), MediaEventType(METransformNeedInput));
        ASSERT_EQ(submit(i), S_OK);
    }
    EXPECT_EQ(s.nextEvent(), MediaEventType(METransformHaveOutput));
    ASSERT_EQ(s.drainOne(out), S_OK);
    EXPECT_EQ(out.time, 2000);
    EXPECT_TRUE(out.cleanPoint);

    // End of stream cancels the outstanding request.
    EXPECT_EQ(s.nextEvent(), MediaEventType(METransformNeedInput));
    // End of stream withdraws the NeedInput just observed, so picture 30 is refused and no new
    // event follows.
    ASSERT_EQ(s.transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0), S_OK);
    EXPECT_EQ(submit(30), MF_E_NOTACCEPTING);
    EXPECT_EQ(s.nextEvent(), 0u);
}

// A thread blocked in GetEvent(0) gets the next queued event, and MF_E_SHUTDOWN when the
// transform shuts down; afterwards every call reports the shutdown.
TEST(MfEncoders, BlockedGetEventReturnsWithTheNextEventOrTheShutdown) {
    simctl::ScopedMachine machine(machineWith(Json::array({encoder("h264", true)})));
    Platform platform;
    Session s;
    ASSERT_EQ(s.setUp(Options{}), S_OK) << s.failedStep;
    EXPECT_EQ(s.nextEvent(), MediaEventType(METransformNeedInput));
    // The first pass wakes the waiter with a queued marker event; the second wakes it by shutting
    // the transform down.
    for (bool shutdown : {false, true}) {
        std::atomic<HRESULT> result{S_FALSE};
        std::atomic<MediaEventType> got{0};
        IMFMediaEventGenerator* events = s.events.get();
        // The waiter thread takes its own reference and releases it when done, so its pointer
        // stays usable whatever the main thread does meanwhile.
        events->AddRef();  // the waiting thread's own reference
        std::thread waiter([&] {
            IMFMediaEvent* event = nullptr;
            result = events->GetEvent(0, &event);
            if (event) {
                MediaEventType type = 0;
                event->GetType(&type);
                got = type;
                event->Release();
            }
            events->Release();
        });
        // While it waits, another caller is refused.
        winrt::com_ptr<IMFMediaEvent> probeEvent;
        // Spins until a non-blocking GetEvent reports MF_E_MULTIPLE_SUBSCRIBERS. That proves the
        // waiter is already blocked in GetEvent before the marker is queued or the transform shut
        // down.
        while (s.events->GetEvent(MF_EVENT_FLAG_NO_WAIT, probeEvent.put()) !=
               MF_E_MULTIPLE_SUBSCRIBERS) {
            std::this_thread::yield();
        }
        if (shutdown) {
            winrt::com_ptr<IMFShutdown> sd;
            ASSERT_EQ(s.transform->QueryInterface(IID_IMFShutdown, sd.put_void()), S_OK);
            MFSHUTDOWN_STATUS status;
            // Before Shutdown, GetShutdownStatus reports MF_E_INVALIDREQUEST; afterwards it
            // reports MFSHUTDOWN_COMPLETED.
            EXPECT_EQ(sd->GetShutdownStatus(&status), MF_E_INVALIDREQUEST);
            ASSERT_EQ(sd->Shutdown(), S_OK);
            EXPECT_EQ(sd->GetShutdownStatus(&status), S_OK);
            EXPECT_EQ(status, MFSHUTDOWN_COMPLETED);
        } else {
            ASSERT_EQ(s.events->QueueEvent(kMarker, GUID{}, S_OK, nullptr), S_OK);
        }
        waiter.join();
        // The queued marker reaches the waiter with S_OK and its own type. Shutdown wakes it with
        // MF_E_SHUTDOWN and no event, so got stays 0.
        EXPECT_EQ(result.load(), shutdown ? MF_E_SHUTDOWN : S_OK);
        EXPECT_EQ(got.load(), shutdown ? 0u : kMarker);
    }
    // After shutdown, calls through the event generator, the transform and ICodecAPI all report
    // MF_E_SHUTDOWN.
    winrt::com_ptr<IMFMediaEvent> event;
    EXPECT_EQ(s.events->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put()), MF_E_SHUTDOWN);
    EXPECT_EQ(s.transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0), MF_E_SHUTDOWN);
    EXPECT_EQ(setUint(s.codec.get(), CODECAPI_AVEncVideoForceKeyFrame, 1), MF_E_SHUTDOWN);
}

// The capture helper's shape: an encoder thread in a blocking event loop while the main thread
// changes the bit rate, forces keyframes and finally drains; every picture comes out, decodable.
// When the main thread takes the caller's own lock for its calls they never overlap; without it,
// overlapping calls are journaled as errors (and still leave the transform sound).
TEST(MfEncoders, CallsFromTwoThreadsAtOnceAreJournaledAsErrors) {
    // Each pass builds its own machine and session, so the journal counts in the second pass are
    // not mixed with those of the first.
    for (bool callerLocks : {true, false}) {
        SCOPED_TRACE(callerLocks ? "the caller serialises" : "no lock");
        simctl::ScopedMachine machine;
        Platform platform;
        Session s;
        ASSERT_EQ(s.setUp(Options{}), S_OK) << s.failedStep;
        constexpr int kFrames = 40;
        std::mutex callerLock;
        std::atomic<int> fed{0};
        std::vector<Output> outputs;
        // The worker answers events in a blocking loop until the drain completes or GetEvent
        // fails. Every transform call it makes is taken under callerLock. Picture time is fed *
        // 100, and fed advances only when ProcessInput accepts, so refused pictures are retried on
        // the next NeedInput.
        std::thread worker([&] {
            FakeTexture texture(320, 240);
            std::mt19937 rng(9);
            for (;;) {
                winrt::com_ptr<IMFMediaEvent> event;
                if (FAILED(s.events->GetEvent(0, event.put()))) return;
                MediaEventType type = 0;
                event->GetType(&type);
                if (type == METransformDrainComplete) return;
                // The lock is taken after GetEvent returns, so a worker blocked waiting for an
                // event never holds it.
                std::lock_guard<std::mutex> lock(callerLock);
                if (type == METransformHaveOutput) {
                    Output out;
                    if (s.drainOne(out) == S_OK) outputs.push_back(std::move(out));
                } else if (type == METransformNeedInput && fed < kFrames) {
                    paintTexture(texture, fed, rng);
                    winrt::com_ptr<IMFSample> sample;
                    Session::sampleOf(&texture, fed * 100, 100, sample);
                    if (s.transform->ProcessInput(0, sample.get(), 0) == S_OK) fed++;
                }
            }
        });
        auto overlaps = [] {
            int n = 0;
            for (const auto& r : simctl::journal("mf")) n += r["event"] == "concurrent-call";
            return n;
        };
        // The main thread keeps changing the bit rate, cycling 500000 to 900000 in steps of
        // 100000, and forcing keyframes until all 40 pictures are in. Only with callerLocks does
        // it hold callerLock, so only then are its calls kept apart from the worker's.
        for (int i = 0; fed < kFrames; i++) {
            std::unique_lock<std::mutex> lock(callerLock, std::defer_lock);
            if (callerLocks) lock.lock();
            setUint(s.codec.get(), CODECAPI_AVEncCommonMeanBitRate, 500000 + 100000 * (i % 5));
            setUint(s.codec.get(), CODECAPI_AVEncVideoForceKeyFrame, 1);
            if (lock.owns_lock()) lock.unlock();
            std::this_thread::yield();
        }
        {
            // The drain is sent under the lock in both passes. The worker then delivers the
            // remaining outputs and exits on DrainComplete.
            std::lock_guard<std::mutex> lock(callerLock);
            ASSERT_EQ(s.transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0), S_OK);
        }
        worker.join();
        // outputs is touched only by the worker until join returns, so the main thread reads it
        // only afterwards.
        ASSERT_EQ(outputs.size(), size_t(kFrames));
        Probe p = probe(join(outputs), false);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.frames, kFrames);
        if (callerLocks) {
            EXPECT_EQ(overlaps(), 0);
        } else {
            // Without the lock at least one overlap must be journaled. Each such record carries
            // the fixed error text and names both the called method and the one already running.
            EXPECT_GT(overlaps(), 0);
            for (const auto& r : simctl::journal("mf")) {
                if (r["event"] != "concurrent-call") continue;
                EXPECT_EQ(r["error"], "called while another call is running");
                EXPECT_TRUE(r["method"].is_string() && r["running"].is_string()) << r.dump();
            }
        }
    }
}

// Each case fails one call made during Session::setUp. The session must return the injected code
// unchanged and name the step that made the failing call; a failing SetUINT32 shows up as the
// "Unlock" step, and a failing ProcessMessage as "SetD3DManager".
TEST(MfEncoders, InjectedFaultsFailTheSetUpStepThatMakesTheCall) {
    simctl::ScopedMachine machine;
    Platform platform;
    struct Case {
        const char* function;
        const char* step;
    } cases[] = {
        {"MFTEnumEx", "MFTEnumEx"},
        {"IMFActivate::ActivateObject", "ActivateObject"},
        {"IMFTransform::GetAttributes", "GetAttributes"},
        {"IMFAttributes::SetUINT32", "Unlock"},
        {"MFCreateDXGIDeviceManager", "MFCreateDXGIDeviceManager"},
        {"IMFDXGIDeviceManager::ResetDevice", "ResetDevice"},
        {"IMFTransform::ProcessMessage", "SetD3DManager"},
        {"IMFTransform::SetOutputType", "SetOutputType"},
        {"IMFTransform::SetInputType", "SetInputType"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        simctl::injectFault(c.function, 1, 0x887A0005);
        Session failing;
        EXPECT_EQ(failing.setUp(Options{}), HRESULT(0x887A0005));
        EXPECT_EQ(failing.failedStep, c.step);
        // A second set-up right after must succeed, showing the injected failure applied only to
        // the first session.
        Session next;  // the fault was used up
        EXPECT_EQ(next.setUp(Options{}), S_OK) << next.failedStep;
    }
    // Codec settings that fail leave the encoder at its defaults, as the capture helper expects.
    simctl::injectFault("ICodecAPI::SetValue", 6, 0x80004005);
    Session defaults;
    EXPECT_EQ(defaults.setUp(Options{}), S_OK);
}

TEST(MfEncoders, TypesAndInputsAreChecked) {
    simctl::ScopedMachine machine(machineWith(Json::array({encoder("h264", false)})));
    Platform platform;
    Session s;
    ASSERT_EQ(s.setUp(Options{}), S_OK) << s.failedStep;
    // Output types the encoder refuses, tested with MFT_SET_TYPE_TEST_ONLY.
    struct Change {
        const char* what;
        std::function<void(IMFMediaType*)> apply;
    } changes[] = {
        {"subtype", [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_HEVC); }},
        {"odd width", [](IMFMediaType* t) { MFSetAttributeSize(t, MF_MT_FRAME_SIZE, 321, 240); }},
        {"no size", [](IMFMediaType* t) { t->DeleteItem(MF_MT_FRAME_SIZE); }},
        {"zero rate", [](IMFMediaType* t) { MFSetAttributeRatio(t, MF_MT_FRAME_RATE, 0, 1); }},
        {"no bit rate", [](IMFMediaType* t) { t->DeleteItem(MF_MT_AVG_BITRATE); }},
        {"interlaced", [](IMFMediaType* t) { t->SetUINT32(MF_MT_INTERLACE_MODE, 3); }},
        {"profile", [](IMFMediaType* t) { t->SetUINT32(MF_MT_MPEG2_PROFILE, 244); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        winrt::com_ptr<IMFMediaType> type;
        ASSERT_EQ(s.transform->GetOutputCurrentType(0, type.put()), S_OK);
        // Checks that the unchanged type passes, so the refusal that follows is caused by the
        // single change alone.
        EXPECT_EQ(s.transform->SetOutputType(0, type.get(), MFT_SET_TYPE_TEST_ONLY), S_OK);
        c.apply(type.get());
        EXPECT_EQ(s.transform->SetOutputType(0, type.get(), MFT_SET_TYPE_TEST_ONLY),
                  MF_E_INVALIDMEDIATYPE);
    }
    winrt::com_ptr<IMFMediaType> inType;
    ASSERT_EQ(s.transform->GetInputCurrentType(0, inType.put()), S_OK);
    // An input size that differs from the session's frame size is refused, and stream 1 does not
    // exist on this single-stream transform.
    MFSetAttributeSize(inType.get(), MF_MT_FRAME_SIZE, 640, 480);
    EXPECT_EQ(s.transform->SetInputType(0, inType.get(), MFT_SET_TYPE_TEST_ONLY),
              MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(s.transform->SetInputType(1, inType.get(), 0), MF_E_INVALIDSTREAMNUMBER);

    // GPU pictures are read through the shared device: none without a device manager, and
    // none of another device than the manager's.
    {
        FakeTexture ours(320, 240), foreign(320, 240);
        ours.surface.device = s.device.get();
        sim::model::registerSurface(static_cast<IUnknown*>(&ours), ours.surface);
        winrt::com_ptr<IUnknown> otherDevice;
        otherDevice.attach(sim::com::make<FakeTexture>(2, 2));
        foreign.surface.device = otherDevice.get();
        sim::model::registerSurface(static_cast<IUnknown*>(&foreign), foreign.surface);
        winrt::com_ptr<IMFSample> picture;
        ASSERT_EQ(Session::sampleOf(&foreign, 0, 100, picture), S_OK);
        EXPECT_EQ(s.transform->ProcessInput(0, picture.get(), 0), E_INVALIDARG);
        // Clearing the device manager with a zero pointer makes even the session's own texture
        // unsupported, until the manager is set again.
        ASSERT_EQ(s.transform->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, 0), S_OK);
        ASSERT_EQ(Session::sampleOf(&ours, 0, 100, picture), S_OK);
        EXPECT_EQ(s.transform->ProcessInput(0, picture.get(), 0), MF_E_UNSUPPORTED_D3D_TYPE);
        ASSERT_EQ(
            s.transform->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, ULONG_PTR(s.manager.get())),
            S_OK);
        ASSERT_EQ(s.transform->ProcessInput(0, picture.get(), 0), S_OK);
        Output taken;
        // The synchronous encoder would refuse the next input while this output waits, so it is
        // taken before the memory-buffer checks.
        ASSERT_EQ(s.drainOne(taken), S_OK);
    }

    // Pictures: a texture of another size, a memory buffer too short, one without a time; then a
    // contiguous NV12 memory buffer that is taken.
    FakeTexture wrongSize(640, 480);
    winrt::com_ptr<IMFSample> sample;
    ASSERT_EQ(Session::sampleOf(&wrongSize, 0, 100, sample), S_OK);
    EXPECT_EQ(s.transform->ProcessInput(0, sample.get(), 0), E_INVALIDARG);
    winrt::com_ptr<IMFMediaBuffer> memory;
    // An NV12 picture of 320x240 needs 320 * 240 * 3 / 2 = 115200 bytes. A current length of
    // 76800, the luma plane alone, is too short.
    ASSERT_EQ(MFCreateMemoryBuffer(320 * 240 * 3 / 2, memory.put()), S_OK);
    ASSERT_EQ(memory->SetCurrentLength(320 * 240), S_OK);
    MFCreateSample(sample.put());
    sample->AddBuffer(memory.get());
    // The missing timestamp is reported before the short buffer is, so the time is set first to
    // reach the size check.
    EXPECT_EQ(s.transform->ProcessInput(0, sample.get(), 0), MF_E_NO_SAMPLE_TIMESTAMP);
    sample->SetSampleTime(5);
    EXPECT_EQ(s.transform->ProcessInput(0, sample.get(), 0), MF_E_BUFFERTOOSMALL);
    ASSERT_EQ(memory->SetCurrentLength(320 * 240 * 3 / 2), S_OK);
    // With the full length, a non-zero flags argument is still refused with E_INVALIDARG; the same
    // sample with flags 0 is taken.
    EXPECT_EQ(s.transform->ProcessInput(0, sample.get(), 1), E_INVALIDARG);
    EXPECT_EQ(s.transform->ProcessInput(0, sample.get(), 0), S_OK);
    Output out;
    ASSERT_EQ(s.drainOne(out), S_OK);
    EXPECT_EQ(out.time, 5);
    // While an output waits, its type cannot change.
    ASSERT_EQ(s.transform->ProcessInput(0, sample.get(), 0), S_OK);
    winrt::com_ptr<IMFMediaType> outType;
    ASSERT_EQ(s.transform->GetOutputCurrentType(0, outType.put()), S_OK);
    EXPECT_EQ(s.transform->SetOutputType(0, outType.get(), 0),
              MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING);
    MFT_OUTPUT_DATA_BUFFER buffer{};
    DWORD status = 0;
    // Only stream 0 exists, so a buffer naming stream 1 is refused. The transform allocates its
    // own output samples, as MFT_OUTPUT_STREAM_PROVIDES_SAMPLES shows.
    buffer.dwStreamID = 1;
    EXPECT_EQ(s.transform->ProcessOutput(0, 1, &buffer, &status), MF_E_INVALIDSTREAMNUMBER);
    MFT_OUTPUT_STREAM_INFO info{};
    ASSERT_EQ(s.transform->GetOutputStreamInfo(0, &info), S_OK);
    EXPECT_TRUE(info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES);

    // A new transform takes no input type before its output type.
    Session fresh;
    // This transform is activated but never set up, so it has no output type. Both an input type
    // and input are refused with MF_E_TRANSFORM_TYPE_NOT_SET.
    ASSERT_EQ(activateFirst(nullptr, fresh.transform), S_OK);
    EXPECT_EQ(fresh.transform->SetInputType(0, inType.get(), 0), MF_E_TRANSFORM_TYPE_NOT_SET);
    EXPECT_EQ(fresh.transform->ProcessInput(0, sample.get(), 0), MF_E_TRANSFORM_TYPE_NOT_SET);
}

}  // namespace
