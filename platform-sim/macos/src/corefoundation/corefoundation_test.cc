// CoreFoundation: retain counts and the live-object count, number conversions, data editing,
// and the run loop's documented stop rules.
#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>

#include <cmath>
#include <future>
#include <thread>

#include "../corefoundation/run_loop.h"
#include "platform_sim/control.h"

namespace {

// A port whose messages are an event counter's increments.
struct CounterPort : __CFMachPort {
    CounterPort() : __CFMachPort(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    void handleMessage() override {
        uint64_t n;
        if (read(fd, &n, sizeof n) > 0) handled += int(n);
    }
    std::atomic<int> handled{0};
};

TEST(CoreFoundation, ObjectsAreCountedUntilTheirLastRelease) {
    simctl::ScopedMachine machine;
    int64_t before = simctl::liveCFObjects();
    int32_t v = 7;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &v);
    const void* values[] = {n, CFSTR("constant")};
    CFArrayRef a = CFArrayCreate(nullptr, values, 2, &kCFTypeArrayCallBacks);
    EXPECT_EQ(CFGetRetainCount(n), 2);
    CFRelease(n);
    EXPECT_EQ(simctl::liveCFObjects(), before + 2);
    CFRelease(a);
    EXPECT_EQ(simctl::liveCFObjects(), before);
    EXPECT_DEATH(CFRelease(nullptr), "null reference");
}

// Strings made of UTF-16 units keep a character beyond U+FFFF whole: its pair reads back as the
// character's UTF-8 and counts as two units; a lone surrogate reads as U+FFFD.
TEST(CoreFoundation, StringsOfUtf16Units) {
    const UniChar units[] = {u'a', 0xD83D, 0xDE00, 0xDC00};
    CFStringRef s = CFStringCreateWithCharacters(nullptr, units, 4);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(CFStringGetLength(s), 4);
    char text[16];
    ASSERT_TRUE(CFStringGetCString(s, text, sizeof text, kCFStringEncodingUTF8));
    EXPECT_STREQ(text, "a\xF0\x9F\x98\x80\xEF\xBF\xBD");
    CFRelease(s);
}

TEST(CoreFoundation, NumbersSayWhenAConversionLosesTheValue) {
    simctl::ScopedMachine machine;
    struct Case {
        double value;
        int32_t expected;
        bool exact;
    } cases[] = {{3.0, 3, true},
                 {1.5, 1, false},
                 {-2147483648.0, INT32_MIN, true},
                 {2147483648.0, INT32_MIN, false},
                 {1e300, 0, false},
                 {NAN, 0, false}};
    for (auto c : cases) {
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberFloat64Type, &c.value);
        int32_t out = 12345;
        EXPECT_EQ(bool(CFNumberGetValue(n, kCFNumberSInt32Type, &out)), c.exact) << c.value;
        if (std::isfinite(c.value) && std::fabs(c.value) < 1e10) {
            EXPECT_EQ(out, c.expected) << c.value;
        }
        CFRelease(n);
    }
}

TEST(CoreFoundation, MutableDataDeletesAndAppends) {
    simctl::ScopedMachine machine;
    const UInt8 bytes[] = {1, 2, 3, 4, 5};
    CFDataRef d = CFDataCreate(nullptr, bytes, 5);
    CFMutableDataRef m = CFDataCreateMutableCopy(nullptr, 0, d);
    CFDataDeleteBytes(m, CFRangeMake(3, 2));
    const UInt8 more[] = {9};
    CFDataAppendBytes(m, more, 1);
    ASSERT_EQ(CFDataGetLength(m), 4);
    EXPECT_EQ(std::vector<UInt8>(CFDataGetBytePtr(m), CFDataGetBytePtr(m) + 4),
              (std::vector<UInt8>{1, 2, 3, 9}));
    EXPECT_EQ(CFDataGetLength(d), 5);
    EXPECT_DEATH(CFDataDeleteBytes(m, CFRangeMake(3, 2)), "outside");
    CFRelease(m);
    CFRelease(d);
}

// CFRunLoopStop ends the running activation only: a stop that comes before the loop runs is
// lost, and the loop then runs until its mode has no source left.
TEST(CoreFoundation, AStopBeforeTheLoopRunsIsLostButRemovingTheSourceEndsIt) {
    simctl::ScopedMachine machine;
    auto* port = new CounterPort;
    CFRunLoopSourceRef source = CFMachPortCreateRunLoopSource(nullptr, port, 0);
    std::promise<CFRunLoopRef> loopReady;
    std::promise<void> stopped;
    std::promise<CFRunLoopRunResult> firstRun;
    std::thread thread([&] {
        CFRunLoopRef loop = CFRunLoopGetCurrent();
        CFRunLoopAddSource(loop, source, kCFRunLoopCommonModes);
        loopReady.set_value(loop);
        stopped.get_future().wait();
        firstRun.set_value(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, false));
        CFRunLoopRun();
    });
    CFRunLoopRef loop = loopReady.get_future().get();
    CFRetain(loop);  // the loop is its thread's and would go with it
    CFRunLoopStop(loop);
    stopped.set_value();
    EXPECT_EQ(firstRun.get_future().get(), kCFRunLoopRunTimedOut);
    uint64_t one = 1;
    ASSERT_EQ(write(port->fd, &one, sizeof one), 8);
    while (port->handled == 0) std::this_thread::yield();
    CFRunLoopRemoveSource(loop, source, kCFRunLoopCommonModes);
    thread.join();  // CFRunLoopRun returned: nothing left to wait for
    EXPECT_FALSE(CFRunLoopContainsSource(loop, source, kCFRunLoopDefaultMode));
    CFRelease(loop);
    CFMachPortInvalidate(port);
    CFRelease(source);
    CFRelease(port);
}

TEST(CoreFoundation, AStopEndsARunningLoop) {
    simctl::ScopedMachine machine;
    auto* port = new CounterPort;
    CFRunLoopSourceRef source = CFMachPortCreateRunLoopSource(nullptr, port, 0);
    std::promise<CFRunLoopRef> ready;
    std::promise<CFRunLoopRunResult> result;
    std::thread thread([&] {
        CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
        ready.set_value(CFRunLoopGetCurrent());
        result.set_value(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e10, false));
    });
    CFRunLoopRef loop = ready.get_future().get();
    auto answer = result.get_future();
    while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        CFRunLoopStop(loop);
    EXPECT_EQ(answer.get(), kCFRunLoopRunStopped);
    thread.join();
    CFMachPortInvalidate(port);  // takes its source out of every loop
    CFRelease(source);
    CFRelease(port);
}

}  // namespace
