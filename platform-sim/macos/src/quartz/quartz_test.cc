// Quartz events: the serialised form, posting into the machine, and event taps that pass,
// change, swallow or do not answer.
#include <ApplicationServices/ApplicationServices.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "../machine_model.h"
#include "platform_sim/control.h"

namespace {

using simctl::Json;

Json trustedMachine(bool manualClock = false) {
    Json d = simctl::defaultDescription();
    d["accessibility"]["trusted"] = true;
    if (manualClock) d["clock"]["mode"] = "manual";
    return d;
}

TEST(Quartz, DataRoundTripKeepsFieldsAndAppendedRecords) {
    simctl::ScopedMachine machine;
    CGEventRef e = CGEventCreateKeyboardEvent(nullptr, 12, true);
    CGEventSetIntegerValueField(e, kCGEventSourceUserData, 0x4F52);
    CGEventSetDoubleValueField(e, kCGMouseEventPressure, 0.5);
    const UniChar text[] = {0xD83D, 0xDE00};
    CGEventKeyboardSetUnicodeString(e, 2, text);
    CFDataRef data = CGEventCreateData(nullptr, e);
    CFMutableDataRef edited = CFDataCreateMutableCopy(nullptr, 0, data);
    CFIndex n = CFDataGetLength(edited);
    CFDataDeleteBytes(edited, CFRangeMake(n - 24, 24));
    const UInt8 records[] = {0xAA, 0xBB, 0xCC};
    CFDataAppendBytes(edited, records, 3);
    CGEventRef back = CGEventCreateFromData(nullptr, edited);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(CGEventGetType(back), kCGEventKeyDown);
    EXPECT_EQ(CGEventGetIntegerValueField(back, kCGKeyboardEventKeycode), 12);
    EXPECT_EQ(CGEventGetIntegerValueField(back, kCGEventSourceUserData), 0x4F52);
    EXPECT_EQ(CGEventGetDoubleValueField(back, kCGMouseEventPressure), 0.5);
    CFDataRef again = CGEventCreateData(nullptr, back);
    EXPECT_EQ(CFDataGetLength(again), n - 24 + 3 + 24);
    const UInt8 junk[] = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'e', 'v', 'e', 'n', 't'};
    CFDataRef bad = CFDataCreate(nullptr, junk, sizeof junk);
    EXPECT_EQ(CGEventCreateFromData(nullptr, bad), nullptr);
    for (CFTypeRef r : {CFTypeRef(e), CFTypeRef(data), CFTypeRef(edited), CFTypeRef(back),
                        CFTypeRef(again), CFTypeRef(bad)}) {
        CFRelease(r);
    }
}

TEST(Quartz, PostedMouseEventsMoveTheCursorAndPressButtons) {
    simctl::ScopedMachine machine(trustedMachine());
    CGEventRef down =
        CGEventCreateMouseEvent(nullptr, kCGEventOtherMouseDown, CGPointMake(10.4, 20.6), 3);
    CGEventPost(kCGHIDEventTap, down);
    EXPECT_EQ(sim::macos::cursorPosition(), std::make_pair(10, 21));
    EXPECT_TRUE(sim::macos::buttonDown(3));
    CGEventSetType(down, kCGEventOtherMouseUp);
    CGEventSetLocation(down, CGPointMake(NAN, 5));
    CGEventPost(kCGHIDEventTap, down);
    EXPECT_FALSE(sim::macos::buttonDown(3));
    EXPECT_EQ(sim::macos::cursorPosition(), std::make_pair(10, 21))
        << "a location that is no number";
    CFRelease(down);
    auto events = simctl::journal("events");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["delivered"], true);
    EXPECT_EQ(events[0]["fields"]["3"], 3);
}

TEST(Quartz, WhatAnUntrustedProcessPostsIsDropped) {
    simctl::ScopedMachine machine;
    auto before = sim::macos::cursorPosition();
    CGEventRef down =
        CGEventCreateMouseEvent(nullptr, kCGEventLeftMouseDown, CGPointMake(10, 20), 0);
    CGEventPost(kCGHIDEventTap, down);
    CFRelease(down);
    EXPECT_EQ(sim::macos::cursorPosition(), before);
    EXPECT_FALSE(sim::macos::buttonDown(0));
    auto events = simctl::journal("events");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["delivered"], false);
    EXPECT_EQ(events[0]["dropped"], "untrusted");
}

TEST(Quartz, TheButtonArgumentCountsOnlyForTheOtherButtonTypes) {
    simctl::ScopedMachine machine;
    const struct {
        CGEventType type;
        CGMouseButton given;
        int64_t field;
    } cases[] = {
        {kCGEventLeftMouseDown, 2, 0},     {kCGEventLeftMouseDragged, 1, 0},
        {kCGEventMouseMoved, 2, 0},        {kCGEventRightMouseUp, 0, 1},
        {kCGEventRightMouseDragged, 4, 1}, {kCGEventOtherMouseDown, 4, 4},
        {kCGEventOtherMouseUp, 0, 0},      {kCGEventOtherMouseDragged, 2, 2},
    };
    for (const auto& c : cases) {
        CGEventRef e = CGEventCreateMouseEvent(nullptr, c.type, CGPointMake(1, 1), c.given);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(CGEventGetIntegerValueField(e, kCGMouseEventButtonNumber), c.field)
            << "type " << c.type << ", button " << c.given;
        CFRelease(e);
    }
}

TEST(Quartz, AKeyboardEventKeepsTwentyUnitsOfText) {
    simctl::ScopedMachine machine;
    CGEventRef e = CGEventCreateKeyboardEvent(nullptr, 0, true);
    UniChar text[25];
    for (int i = 0; i < 25; ++i) text[i] = UniChar('a' + i);
    CGEventKeyboardSetUnicodeString(e, 25, text);
    UniChar back[25] = {};
    UniCharCount actual = 0;
    CGEventKeyboardGetUnicodeString(e, 25, &actual, back);
    EXPECT_EQ(actual, 20u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(back), 20),
              std::u16string(reinterpret_cast<const char16_t*>(text), 20));
    EXPECT_EQ(back[20], 0);
    CFRelease(e);
}

// Local keyboard and mouse input is held back for a source's suppression interval after one of
// its events is posted: 0.25 s unless the source says otherwise; an event with no source holds
// nothing back.
TEST(Quartz, APostFromASourceHoldsBackLocalInputForItsSuppressionInterval) {
    const struct {
        const char* name;
        bool fromSource;
        double interval;  // < 0: the source's default
        int64_t heldMs;
    } cases[] = {
        {"the default interval", true, -1, 250},
        {"an interval of one second", true, 1.0, 1000},
        {"an interval of 0", true, 0.0, 0},
        {"no source", false, 0, 0},
    };
    for (const auto& c : cases) {
        simctl::ScopedMachine machine(trustedMachine(true));
        CGEventSourceRef source = nullptr;
        if (c.fromSource) {
            source = CGEventSourceCreate(kCGEventSourceStateHIDSystemState);
            if (c.interval >= 0) CGEventSourceSetLocalEventsSuppressionInterval(source, c.interval);
        }
        CGEventRef key = CGEventCreateKeyboardEvent(source, 12, true);
        CGEventPost(kCGHIDEventTap, key);
        CFRelease(key);
        const Json moved = {{"type", kCGEventMouseMoved}, {"x", 5}, {"y", 5}};
        if (c.heldMs > 0) {
            EXPECT_FALSE(simctl::macLocalInput(moved)) << c.name;
            EXPECT_FALSE(simctl::macLocalInput({{"type", kCGEventKeyDown}})) << c.name;
            EXPECT_TRUE(simctl::macLocalInput({{"type", kCGEventTabletProximity}}))
                << c.name << ": only keyboard and mouse input is held back";
            simctl::advanceClockMs(c.heldMs - 1);
            EXPECT_FALSE(simctl::macLocalInput(moved)) << c.name;
            simctl::advanceClockMs(1);
        }
        EXPECT_TRUE(simctl::macLocalInput(moved)) << c.name;
        auto events = simctl::journal("events");
        if (c.heldMs > 0) {
            EXPECT_EQ(events[1]["dropped"], "suppression interval") << c.name;
        }
        EXPECT_EQ(events.back()["delivered"], true) << c.name;
        if (source) CFRelease(source);
    }
}

// A tap on its own thread's run loop.
struct TapThread {
    explicit TapThread(CGEventTapCallBack callback, void* info = nullptr) {
        port = CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, kCGEventTapOptionDefault,
                                ~CGEventMask(0), callback, info);
        source = CFMachPortCreateRunLoopSource(nullptr, port, 0);
    }
    void start() {
        std::promise<CFRunLoopRef> ready;
        thread = std::thread([&] {
            CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopCommonModes);
            ready.set_value(CFRunLoopGetCurrent());
            CFRunLoopRun();
        });
        loop = ready.get_future().get();
    }
    ~TapThread() {
        CFMachPortInvalidate(port);  // its source leaves the loop, which then returns
        if (thread.joinable()) thread.join();
        CFRelease(source);
        CFRelease(port);
    }
    CFMachPortRef port;
    CFRunLoopSourceRef source;
    CFRunLoopRef loop = nullptr;
    std::thread thread;
};

CGEventRef changeOrSwallow(CGEventTapProxy, CGEventType type, CGEventRef event, void* info) {
    static_cast<std::atomic<int>*>(info)->fetch_add(1);
    if (type == kCGEventKeyDown) return nullptr;
    CGEventSetLocation(event, CGPointMake(1, 2));
    return event;
}

TEST(Quartz, TapsChangeOrSwallowWhatReachesTheMachine) {
    simctl::ScopedMachine machine(trustedMachine());
    std::atomic<int> seen{0};
    TapThread tap(changeOrSwallow, &seen);
    ASSERT_NE(tap.port, nullptr);
    EXPECT_TRUE(CGEventTapIsEnabled(tap.port)) << "taps are enabled when created";
    tap.start();
    EXPECT_TRUE(simctl::macLocalInput({{"type", kCGEventMouseMoved}, {"x", 100}, {"y", 100}}));
    EXPECT_EQ(sim::macos::cursorPosition(), std::make_pair(1, 2));
    EXPECT_FALSE(simctl::macLocalInput({{"type", kCGEventKeyDown}}));
    CGEventTapEnable(tap.port, false);
    EXPECT_TRUE(simctl::macLocalInput({{"type", kCGEventKeyDown}}));
    EXPECT_EQ(seen, 2);
    auto events = simctl::journal("events");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]["x"], 1);
    EXPECT_EQ(events[1]["delivered"], false);
}

CGEventRef recordNotice(CGEventTapProxy, CGEventType type, CGEventRef event, void* info) {
    if (type == kCGEventTapDisabledByTimeout) static_cast<std::atomic<int>*>(info)->fetch_add(1);
    return event;
}

TEST(Quartz, ATapThatDoesNotAnswerIsDisabledAndToldSo) {
    simctl::ScopedMachine machine(trustedMachine(true));
    std::atomic<int> notices{0};
    TapThread tap(recordNotice, &notices);  // no loop runs it yet
    auto post = std::async(std::launch::async, [] {
        return simctl::macLocalInput({{"type", kCGEventMouseMoved}});
    });
    EXPECT_EQ(post.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "the machine clock has not reached the time-out";
    simctl::advanceClockMs(1000);
    EXPECT_TRUE(post.get()) << "the event went on without the tap";
    tap.start();
    while (notices == 0) std::this_thread::yield();
    EXPECT_FALSE(CGEventTapIsEnabled(tap.port));
}

TEST(Quartz, UntrustedProcessesGetNoTap) {
    simctl::ScopedMachine machine;
    EXPECT_EQ(CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, kCGEventTapOptionDefault,
                               1, changeOrSwallow, nullptr),
              nullptr);
}

}  // namespace
