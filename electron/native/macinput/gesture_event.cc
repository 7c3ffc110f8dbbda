#include "gesture_event.h"

#include <mach/mach_time.h>

#include <cstring>

namespace {

constexpr CFIndex kReplacedBytes = 24;

void putLe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void putLe64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
void putBe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * (3 - i)));
}

// Nanoseconds since boot; the raw tick count when the time base cannot be had.
uint64_t gestureTimestamp() {
    uint64_t ticks = mach_absolute_time();
    mach_timebase_info_data_t base{};
    if (mach_timebase_info(&base) != KERN_SUCCESS || base.denom == 0) return ticks;
    __extension__ typedef unsigned __int128 Wide;
    return uint64_t(Wide(ticks) * base.numer / base.denom);
}

}  // namespace

GestureTail makeGestureTail(uint64_t t, int32_t phase, float magnification) {
    GestureTail tail{};
    uint8_t* p = tail.data();
    putLe16(p + 0, 0xC000);
    putLe16(p + 2, 0x6D10);
    putLe64(p + 4, t);
    putLe64(p + 12, 0);
    putLe32(p + 20, 2);
    putLe32(p + 24, 2);

    uint8_t* a = p + 28;  // 96 bytes
    putLe32(a + 0, 0x60);
    putLe32(a + 4, 0x0B);
    putLe64(a + 8, t);
    putLe32(a + 16, 2);
    putLe32(a + 36, 0x23);
    putLe32(a + 68, 2);

    uint8_t* b = p + 124;  // 72 bytes
    putLe32(b + 0, 0x48);
    putLe32(b + 4, 1);
    putLe64(b + 8, t);
    putLe32(b + 20, 0x1777FF00);
    putLe32(b + 24, 1);
    putLe32(b + 28, 0x28);

    uint32_t magnificationBits;
    std::memcpy(&magnificationBits, &magnification, 4);
    struct Item {
        uint8_t kind, field;
        uint32_t value;
    };
    const Item items[8] = {
        {0x40, 110, 8}, {0x40, 111, 0},
        {0x40, 112, 0}, {0x40, 132, uint32_t(phase)},
        {0x40, 133, 0}, {0xC0, 113, magnificationBits},
        {0xC0, 139, 0}, {0xC0, 140, 0},
    };
    uint8_t* item = p + 196;
    for (const Item& it : items) {
        putLe16(item, 0x0100);
        item[2] = it.kind;
        item[3] = it.field;
        putBe32(item + 4, it.value);
        item += 8;
    }
    return tail;
}

CGEventRef OVCreateMagnifyGestureEvent(int32_t phase, double x, double y, float magnification) {
    uint64_t t = gestureTimestamp();
    CGEventRef event = CGEventCreate(nullptr);
    if (event == nullptr) return nullptr;
    CGEventSetType(event, 29);
    CGEventSetFlags(event, kCGEventFlagMaskNonCoalesced);
    CGEventSetTimestamp(event, t);
    CGEventSetLocation(event, CGPointMake(x, y));
    CFDataRef data = CGEventCreateData(kCFAllocatorDefault, event);
    CFRelease(event);
    if (data == nullptr) return nullptr;
    CFMutableDataRef copy = CFDataCreateMutableCopy(kCFAllocatorDefault, 0, data);
    CFRelease(data);
    if (copy == nullptr) return nullptr;
    CFIndex length = CFDataGetLength(copy);
    if (length < kReplacedBytes) {
        CFRelease(copy);
        return nullptr;
    }
    CFDataDeleteBytes(copy, CFRangeMake(length - kReplacedBytes, kReplacedBytes));
    GestureTail tail = makeGestureTail(t, phase, magnification);
    CFDataAppendBytes(copy, tail.data(), CFIndex(tail.size()));
    CGEventRef gesture = CGEventCreateFromData(kCFAllocatorDefault, copy);
    CFRelease(copy);
    return gesture;
}
