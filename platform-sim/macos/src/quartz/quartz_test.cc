// Quartz events: the serialised form, posting into the machine, and event taps that pass,
// change, swallow or do not answer.
#include <ApplicationServices/ApplicationServices.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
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
    simctl::ScopedMachine machine;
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
