// The arm64 build's exported gesture function, found the way a caller finds it: dlopen and
// dlsym on macinput.node. The event it makes is serialised again and its gesture records read
// back byte for byte.
#include <ApplicationServices/ApplicationServices.h>
#include <dlfcn.h>
#include <mach/mach_time.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform_sim/control.h"

namespace {

using Create = CGEventRef (*)(int32_t, double, double, float);
using simctl::Json;

Create gestureFunction() {
    static void* module = dlopen(MACINPUT_ARM64, RTLD_LAZY | RTLD_LOCAL);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<Create>(dlsym(module, "OVCreateMagnifyGestureEvent"));
}

std::vector<uint8_t> bytesOf(CGEventRef e) {
    CFDataRef d = CGEventCreateData(nullptr, e);
    std::vector<uint8_t> out(CFDataGetBytePtr(d), CFDataGetBytePtr(d) + CFDataGetLength(d));
    CFRelease(d);
    return out;
}

uint64_t le64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
uint32_t le32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

class Gesture : public ::testing::Test {
  protected:
    void SetUp() override {
        Json d = simctl::defaultDescription();
        d["clock"]["mode"] = "manual";
        machine_ = std::make_unique<simctl::ScopedMachine>(d);
        create_ = gestureFunction();
        ASSERT_NE(create_, nullptr) << dlerror();
    }
    std::unique_ptr<simctl::ScopedMachine> machine_;
    Create create_ = nullptr;
};

// The serialised plain event the gesture was built from, for comparing lengths.
size_t plainLength(double x, double y) {
    CGEventRef e = CGEventCreate(nullptr);
    CGEventSetType(e, 29);
    CGEventSetFlags(e, kCGEventFlagMaskNonCoalesced);
    CGEventSetLocation(e, CGPointMake(x, y));
    size_t n = bytesOf(e).size();
    CFRelease(e);
    return n;
}

TEST_F(Gesture, TailCarriesTimePhaseAndMagnificationBits) {
    int64_t before = simctl::liveCFObjects();
    CGEventRef e = create_(2, 100, 200, 0.1f);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(CGEventGetType(e), 29u);
    EXPECT_EQ(CGEventGetFlags(e), CGEventFlags(0x100));
    EXPECT_EQ(CGEventGetLocation(e).x, 100);
    EXPECT_EQ(CGEventGetLocation(e).y, 200);
    uint64_t t = CGEventGetTimestamp(e);
    // Nanoseconds on the machine clock, not mach ticks.
    EXPECT_EQ(int64_t(t), simctl::clockNowNs());

    auto bytes = bytesOf(e);
    // The 24 closing bytes of the plain event were replaced by the 260 bytes of gesture records
    // (236 more), and serialising the gesture closes it again with its own 24.
    ASSERT_EQ(bytes.size(), plainLength(100, 200) + 236 + 24);
    const uint8_t* tail = bytes.data() + bytes.size() - 24 - 260;
    EXPECT_EQ(tail[0], 0x00);
    EXPECT_EQ(tail[1], 0xC0);
    EXPECT_EQ(tail[2], 0x10);
    EXPECT_EQ(tail[3], 0x6D);
    EXPECT_EQ(le64(tail + 4), t);
    EXPECT_EQ(le64(tail + 12), 0u);
    EXPECT_EQ(le32(tail + 20), 2u);
    EXPECT_EQ(le32(tail + 24), 2u);
    const uint8_t* a = tail + 28;
    std::vector<uint8_t> expectA(96, 0);
    uint32_t a0 = 0x60, a4 = 0x0B, a16 = 2, a36 = 0x23, a68 = 2;
    std::memcpy(&expectA[0], &a0, 4);
    std::memcpy(&expectA[4], &a4, 4);
    std::memcpy(&expectA[8], &t, 8);
    std::memcpy(&expectA[16], &a16, 4);
    std::memcpy(&expectA[36], &a36, 4);
    std::memcpy(&expectA[68], &a68, 4);
    EXPECT_EQ(std::vector<uint8_t>(a, a + 96), expectA);
    const uint8_t* b = tail + 124;
    std::vector<uint8_t> expectB(72, 0);
    uint32_t b0 = 0x48, b4 = 1, b20 = 0x1777FF00, b24 = 1, b28 = 0x28;
    std::memcpy(&expectB[0], &b0, 4);
    std::memcpy(&expectB[4], &b4, 4);
    std::memcpy(&expectB[8], &t, 8);
    std::memcpy(&expectB[20], &b20, 4);
    std::memcpy(&expectB[24], &b24, 4);
    std::memcpy(&expectB[28], &b28, 4);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 72), expectB);
    const std::vector<uint8_t> items = {
        0x00, 0x01, 0x40, 110, 0, 0, 0, 8, 0x00, 0x01, 0x40, 111, 0,    0,    0,    0,
        0x00, 0x01, 0x40, 112, 0, 0, 0, 0, 0x00, 0x01, 0x40, 132, 0,    0,    0,    2,
        0x00, 0x01, 0x40, 133, 0, 0, 0, 0, 0x00, 0x01, 0xC0, 113, 0x3D, 0xCC, 0xCC, 0xCD,
        0x00, 0x01, 0xC0, 139, 0, 0, 0, 0, 0x00, 0x01, 0xC0, 140, 0,    0,    0,    0,
    };
    EXPECT_EQ(std::vector<uint8_t>(tail + 196, tail + 260), items);
    CFRelease(e);
    EXPECT_EQ(simctl::liveCFObjects(), before);
}

TEST_F(Gesture, WithoutATimeBaseTheRawTicksStand) {
    simctl::advanceClockMs(3);
    simctl::injectFault("mach_timebase_info", 1, 5);
    uint64_t ticks = mach_absolute_time();
    CGEventRef e = create_(1, 0, 0, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(CGEventGetTimestamp(e), ticks);
    CFRelease(e);
}

TEST_F(Gesture, EveryFailedStepGivesNullAndLeaksNothing) {
    int64_t before = simctl::liveCFObjects();
    for (const char* step : {"CGEventCreate", "CGEventCreateData", "CFDataCreateMutableCopy",
                             "CGEventCreateFromData"}) {
        simctl::injectFault(step, 1, 1);
        EXPECT_EQ(create_(4, 1, 2, 0), nullptr) << step;
        EXPECT_EQ(simctl::liveCFObjects(), before) << step;
    }
}

}  // namespace
