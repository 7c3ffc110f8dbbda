// Synthetic pointer devices: what each creation refuses, which frames a device refuses (and that
// a refused one changes nothing but cancelling touch contacts), what the journal shows, and the
// exports a machine may lack.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "platform_sim/control.h"
#include "test_util.h"

namespace {

using simctl::Json;

// Each matches a combination knownCombination accepts: down, move in contact, and hover.
constexpr POINTER_FLAGS kDown = POINTER_FLAG_DOWN | POINTER_FLAG_INRANGE | POINTER_FLAG_INCONTACT;
constexpr POINTER_FLAGS kMove = POINTER_FLAG_UPDATE | POINTER_FLAG_INRANGE | POINTER_FLAG_INCONTACT;
constexpr POINTER_FLAGS kHover = POINTER_FLAG_UPDATE | POINTER_FLAG_INRANGE;

// Sets the type both on the frame and in its pointer info, since injection refuses a frame where
// either differs from the device's; (10, 10) lies on the tests' 1920 x 1080 screen.
POINTER_TYPE_INFO touch(UINT32 id, POINTER_FLAGS flags, LONG x = 10, LONG y = 10) {
    POINTER_TYPE_INFO f{};
    f.type = PT_TOUCH;
    f.touchInfo.pointerInfo.pointerType = PT_TOUCH;
    f.touchInfo.pointerInfo.pointerId = id;
    f.touchInfo.pointerInfo.pointerFlags = flags;
    f.touchInfo.pointerInfo.ptPixelLocation = {x, y};
    return f;
}

// Pen frames use pointer id 1 and pressure 512, the pressure the journaled "pen" object is later
// checked for.
POINTER_TYPE_INFO pen(POINTER_FLAGS flags) {
    POINTER_TYPE_INFO f{};
    f.type = PT_PEN;
    f.penInfo.pointerInfo.pointerType = PT_PEN;
    f.penInfo.pointerInfo.pointerId = 1;
    f.penInfo.pointerInfo.pointerFlags = flags;
    f.penInfo.pressure = 512;
    return f;
}

// Keeps only the "inject" records, so index n is the n-th accepted injection call.
std::vector<Json> injected() {
    std::vector<Json> out;
    for (auto& r : simctl::journal("pointer"))
        if (r["event"] == "inject") out.push_back(r);
    return out;
}

TEST(SyntheticPointer, CreationRefusesWhatNoDeviceCanBe) {
    simctl::ScopedMachine machine;
    // Each case breaks one rule: mouse and touchpad are not made by this call, a pen takes exactly
    // 1 pointer, touch takes 1 to 256, and the feedback mode must lie from 1 to 3.
    struct Case {
        POINTER_INPUT_TYPE type;
        ULONG count;
        int mode;
    } refused[] = {{PT_MOUSE, 1, 1}, {PT_TOUCHPAD, 2, 1}, {PT_PEN, 2, 1},   {PT_PEN, 0, 1},
                   {PT_TOUCH, 0, 3}, {PT_TOUCH, 257, 3},  {PT_TOUCH, 2, 0}, {PT_TOUCH, 2, 4}};
    for (const auto& c : refused) {
        EXPECT_FAILS_WITH(
            CreateSyntheticPointerDevice(c.type, c.count, POINTER_FEEDBACK_MODE(c.mode)),
            HSYNTHETICPOINTERDEVICE(nullptr), ERROR_INVALID_PARAMETER);
    }
    // Refused creations write nothing, because the create record is made only after every check
    // passes.
    EXPECT_TRUE(simctl::journal("pointer").empty());
    HSYNTHETICPOINTERDEVICE d = CreateSyntheticPointerDevice(PT_TOUCH, 256, POINTER_FEEDBACK_NONE);
    ASSERT_NE(d, nullptr);
    DestroySyntheticPointerDevice(d);
    auto journal = simctl::journal("pointer");
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0]["type"], "touch");
    EXPECT_EQ(journal[0]["maxCount"], 256);
    EXPECT_EQ(journal[0]["feedback"], 3);
    EXPECT_EQ(journal[1]["event"], "destroy");
    // A destroyed device injects nothing.
    auto f = touch(1, kDown);
    // The handle was erased from the device map, so it is refused as a handle, not as a parameter.
    EXPECT_FAILS_WITH(InjectSyntheticPointerInput(d, &f, 1), FALSE, ERROR_INVALID_HANDLE);
}

TEST(SyntheticPointer, TouchContactsFollowTheStatesOfTouchInjection) {
    simctl::ScopedMachine machine;  // one monitor, 1920 x 1080
    HSYNTHETICPOINTERDEVICE d = CreateSyntheticPointerDevice(PT_TOUCH, 2, POINTER_FEEDBACK_NONE);
    ASSERT_NE(d, nullptr);
    // Steps run in order on one device of count 2, and each sees the contact states the earlier
    // ones left.
    struct Step {
        std::vector<POINTER_TYPE_INFO> frames;
        bool accepted;
    } steps[] = {
        {{touch(1, kMove)}, false},                           // a move of a contact not down
        {{touch(1, POINTER_FLAG_UP)}, false},                 // nor its end
        {{touch(1, kDown), touch(1, kDown, 20, 20)}, false},  // one contact twice
        {{touch(1, kDown), touch(2, kDown), touch(3, kDown)}, false},  // more than its count
        {{touch(1, kDown, 1920, 10)}, false},                          // off the screen
        {{touch(1, kDown | POINTER_FLAG_UP)}, false},                  // no known combination
        {{pen(kDown)}, false},                                         // not a touch frame
        {{touch(1, kHover)}, true},
        {{touch(1, kDown), touch(2, kDown, 30, 10)}, true},
        {{touch(1, kDown)}, false},  // down twice: both contacts cancelled
        {{touch(2, kMove)}, false},
        {{touch(1, kDown), touch(2, kDown)}, true},
        {{touch(1, kMove | POINTER_FLAG_PRIMARY), touch(2, kMove)}, true},
        {{touch(1, POINTER_FLAG_UP), touch(2, POINTER_FLAG_UP)}, true},
    };
    size_t accepted = 0;
    // Five steps pass: the hover, both two-contact downs, the moves and the ups; the refused
    // second down of 1 cancels both contacts, so the move of 2 that follows is refused.
    for (size_t i = 0; i < std::size(steps); i++) {
        auto& s = steps[i];
        // Clears the last error so the code checked for a refused step must come from this call.
        SetLastError(0);
        BOOL ok = InjectSyntheticPointerInput(d, s.frames.data(), UINT32(s.frames.size()));
        EXPECT_EQ(ok != FALSE, s.accepted) << "step " << i;
        if (!s.accepted) {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER)) << "step " << i;
        }
        accepted += s.accepted;
    }
    auto frames = injected();
    ASSERT_EQ(frames.size(), accepted);
    // Record 1 is the first two-contact down; its second frame is contact 2 at (30, 10).
    EXPECT_EQ(frames[1]["frames"][1]["pixel"], Json::array({30, 10}));
    // Record 3 is the move: POINTER_FLAG_PRIMARY lies outside the state bits checked, so the frame
    // passes and is journaled unchanged.
    EXPECT_EQ(frames[3]["frames"][0]["flags"], kMove | POINTER_FLAG_PRIMARY);
    size_t cancels = 0;
    for (auto& r : simctl::journal("pointer")) cancels += r["event"] == "cancel";
    // The earlier refusals came while the device knew no contacts, and the move of 2 came after
    // the cancel had cleared them.
    EXPECT_EQ(cancels, 1u);
}

TEST(SyntheticPointer, PenFramesAndTheirFields) {
    simctl::ScopedMachine machine;
    HSYNTHETICPOINTERDEVICE d = CreateSyntheticPointerDevice(PT_PEN, 1, POINTER_FEEDBACK_DEFAULT);
    ASSERT_NE(d, nullptr);
    // Two frames exceed the pen device's count of 1; the next frame is DOWN without INRANGE and
    // INCONTACT, which is no known combination.
    POINTER_TYPE_INFO two[] = {pen(kDown), pen(kDown)};
    EXPECT_FAILS_WITH(InjectSyntheticPointerInput(d, two, 2), FALSE, ERROR_INVALID_PARAMETER);
    auto bad = pen(POINTER_FLAG_DOWN);
    EXPECT_FAILS_WITH(InjectSyntheticPointerInput(d, &bad, 1), FALSE, ERROR_INVALID_PARAMETER);
    // Pen frames get only the combination check, with no contact states or screen bounds.
    auto f = pen(kDown | POINTER_FLAG_PRIMARY);
    f.penInfo.pointerInfo.ButtonChangeType = POINTER_CHANGE_FIRSTBUTTON_DOWN;
    f.penInfo.penFlags = PEN_FLAG_BARREL;
    f.penInfo.penMask = 0xF;
    f.penInfo.rotation = 270;
    f.penInfo.tiltX = -90;
    ASSERT_TRUE(InjectSyntheticPointerInput(d, &f, 1));
    auto frames = injected();
    ASSERT_EQ(frames.size(), 1u);
    // POINTER_CHANGE_FIRSTBUTTON_DOWN is journaled as 1 and PEN_FLAG_BARREL as flags 1; the unset
    // tiltY shows as 0.
    EXPECT_EQ(frames[0]["frames"][0]["button"], 1);
    EXPECT_EQ(frames[0]["frames"][0]["pen"],
              Json::parse(
                  R"({"flags":1,"mask":15,"pressure":512,"rotation":270,"tiltX":-90,"tiltY":0})"));
}

using CreateTouchpad = HSYNTHETICPOINTERDEVICE(WINAPI*)(const uint32_t*);

TEST(SyntheticPointer, TheTouchpadExportAndMachinesThatLackIt) {
    {
        simctl::ScopedMachine machine;
        HMODULE user32 = GetModuleHandleW(L"user32.dll");
        // The export is reached through GetProcAddress and cast, by way of a plain function
        // pointer, to a function taking the ten-field descriptor.
        auto create = reinterpret_cast<CreateTouchpad>(
            reinterpret_cast<void (*)()>(GetProcAddress(user32, "CreateSyntheticPointerDevice2")));
        ASSERT_NE(create, nullptr);
        // Field 0 is the pointer type, field 1 the contact count (1 to 5), and fields 6 and 7 the
        // pad's extent, which must be nonzero; wrong differs only in field 0.
        const uint32_t descriptor[10] = {PT_TOUCHPAD, 2, 3, 0, 0, 0, 10000, 6000, 3, 0};
        uint32_t wrong[10] = {PT_TOUCH, 2, 3, 0, 0, 0, 10000, 6000, 3, 0};
        EXPECT_FAILS_WITH(create(wrong), HSYNTHETICPOINTERDEVICE(nullptr), ERROR_INVALID_PARAMETER);
        HSYNTHETICPOINTERDEVICE pad = create(descriptor);
        ASSERT_NE(pad, nullptr);
        POINTER_TYPE_INFO frames[2] = {};
        // Touchpad frames skip the flag and contact-state checks, so both are accepted as set;
        // contact i + 1 lies at himetric x 4000 + 2000 i.
        for (UINT32 i = 0; i < 2; i++) {
            frames[i].type = PT_TOUCHPAD;
            frames[i].touchInfo.pointerInfo.pointerType = PT_TOUCHPAD;
            frames[i].touchInfo.pointerInfo.pointerId = i + 1;
            frames[i].touchInfo.pointerInfo.pointerFlags = 0x4006;
            frames[i].touchInfo.pointerInfo.ptHimetricLocation = {LONG(4000 + 2000 * i), 3000};
        }
        ASSERT_TRUE(InjectSyntheticPointerInput(pad, frames, 2));
        auto journal = simctl::journal("pointer");
        EXPECT_EQ(journal[0]["type"], "touchpad");
        EXPECT_EQ(journal[0]["descriptor"][6], 10000);
        EXPECT_EQ(journal[1]["frames"][1]["himetric"], Json::array({6000, 3000}));
    }
    Json d = simctl::defaultDescription();
    d["loader"] = {{"missingExports", {"user32.dll!CreateSyntheticPointerDevice2"}}};
    simctl::ScopedMachine machine(d);
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    EXPECT_FAILS_WITH(GetProcAddress(user32, "CreateSyntheticPointerDevice2"), FARPROC(nullptr),
                      ERROR_PROC_NOT_FOUND);
    EXPECT_NE(GetProcAddress(user32, "CreateSyntheticPointerDevice"), nullptr);
}

}  // namespace
