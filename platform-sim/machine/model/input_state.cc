/*
 * Keeps the cursor position and the key states in a page that every process of the machine maps,
 * and caches the screen layout derived from the active monitor list. The first process to move the
 * page's state from 0 to 1 writes the boot cursor, which is either described or the centre of the
 * primary monitor; every other process waits until the state reads 2. Layouts are keyed by the
 * machine's hot stamp without the fault bit. A layout is rebuilt under a mutex when that stamp
 * changes, then published through an atomic pointer. Cursor moves are confined to that cached
 * layout, and relative moves are scaled by the "input" section's pointer settings.
 */
#include "model/input_state.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <optional>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "model/monitors.h"
#include "platform_sim/description.h"
#include "platform_sim/machine.h"

namespace sim::model {
namespace {

// The shared page. `state` goes 0 -> 1 (one process sets the boot cursor) -> 2 (ready).
struct InputPage {
    std::atomic<uint32_t> state;
    // Both coordinates share one word, so a reader never sees x from one move and y from another.
    std::atomic<uint64_t> cursor;  // x in the low half, y in the high half
    // One byte per virtual key, nonzero while down; keyDown and setKeyDown guard the 0 to 255
    // range.
    std::atomic<uint8_t> keys[256];
};
// The atomics live in memory shared between processes, so they must work without a lock that would
// sit outside the page.
static_assert(std::atomic<uint64_t>::is_always_lock_free &&
              std::atomic<uint8_t>::is_always_lock_free);

// Each coordinate goes through uint32_t so a negative value keeps its 32 bits and does not
// sign-extend into the other half: (-1, 2) packs to 0x00000002FFFFFFFF, and unpack gives back (-1,
// 2).
uint64_t pack(Point p) {
    return uint64_t(uint32_t(p.x)) | (uint64_t(uint32_t(p.y)) << 32);
}
Point unpack(uint64_t v) {
    return Point{int32_t(uint32_t(v)), int32_t(uint32_t(v >> 32))};
}

struct InputDesc {
    std::optional<Point> cursor;  // at boot, when the description places it
    PointerSettings pointer;
};

InputDesc parseInput(const desc::Field& f) {
    InputDesc d;
    if (desc::Field cursor = f["cursor"]; cursor.present()) {
        auto xy = cursor.items();
        // "cursor" must have exactly two items, each an integer within int32 range.
        if (xy.size() != 2) cursor.fail("expected [x, y]");
        auto coordinate = [](const desc::Field& v) {
            int64_t n = v.integer();
            if (n < INT32_MIN || n > INT32_MAX) v.fail("expected a screen coordinate");
            return int32_t(n);
        };
        d.cursor = Point{coordinate(xy[0]), coordinate(xy[1])};
    }
    desc::Field mouse = f["mouse"];
    // Reads an integer from "mouse", taking `fallback` when the key is absent and failing when the
    // value is outside [low, high].
    auto within = [&mouse](const char* key, int fallback, int low, int high) {
        desc::Field v = mouse[key];
        int64_t n = v.integer(fallback);
        if (n < low || n > high) {
            v.fail("expected a number from " + std::to_string(low) + " to " + std::to_string(high));
        }
        return int(n);
    };
    d.pointer.speed = within("speed", 10, 1, 20);
    d.pointer.threshold1 = within("threshold1", 6, 0, INT32_MAX);
    d.pointer.threshold2 = within("threshold2", 10, 0, INT32_MAX);
    d.pointer.acceleration = within("acceleration", 1, 0, 2);
    return d;
}
const desc::Section<InputDesc> kInput{"input", parseInput};

Point bootCursor() {
    // The centre is summed in 64 bits so that left + right cannot overflow; a primary of [0, 0,
    // 1920, 1200] gives (960, 600).
    if (const auto& described = kInput.get().cursor) return *described;
    Rect r = screenLayout().primary;
    return Point{int32_t((int64_t(r.left) + r.right) / 2),
                 int32_t((int64_t(r.top) + r.bottom) / 2)};
}

InputPage& page() {
    auto* p = static_cast<InputPage*>(sharedPage("input", sizeof(InputPage)));
    uint32_t state = p->state.load(std::memory_order_acquire);
    if (state == 2) return *p;
    uint32_t expected = 0;
    // The release store of 2 publishes the cursor written here to the acquire loads of the waiting
    // processes and of later calls.
    if (p->state.compare_exchange_strong(expected, 1)) {
        p->cursor.store(pack(bootCursor()));
        p->state.store(2, std::memory_order_release);
    } else {
        while (p->state.load(std::memory_order_acquire) != 2) std::this_thread::yield();
    }
    return *p;
}

// Right and bottom are exclusive, so the last pixel is right - 1; the max keeps std::clamp's low
// bound no greater than its high bound for an empty rect.
Point clampInto(const Rect& r, Point p) {
    return Point{std::clamp(p.x, r.left, std::max(r.left, r.right - 1)),
                 std::clamp(p.y, r.top, std::max(r.top, r.bottom - 1))};
}

// Squared distance in 64 bits: it orders candidates like the true distance, with no square root
// and no overflow for int32 coordinates.
int64_t distance2(Point a, Point b) {
    int64_t dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y;
    return dx * dx + dy * dy;
}

// The layout for one machine and one generation of the live state. Published through an atomic
// pointer and never freed: exit-time code and other threads may still be reading an older one.
struct Layout {
    uint64_t key = 0;  // the machine's hot stamp, without the fault bit
    ScreenLayout layout;
    std::vector<Rect> monitors;
};
std::atomic<const Layout*> currentLayout{nullptr};

// Builds the layout for this machine and generation unless another thread just did.
[[gnu::noinline]] const Layout& rebuildLayout(uint64_t key) {
    // Both are heap-allocated and never destroyed, so they stay valid during static destruction at
    // exit; `kept` holds every published layout.
    static auto* mutex = new std::mutex();
    static auto* kept = new std::vector<const Layout*>();
    std::lock_guard<std::mutex> lock(*mutex);
    const Layout* c = currentLayout.load(std::memory_order_acquire);
    // Checked again under the lock, because another thread may have built this key while this one
    // waited.
    if (c && c->key == key) return *c;
    auto* next = new Layout();
    auto list = monitors();
    for (const auto& m : list) next->monitors.push_back(m.rect);
    next->layout.monitorCount = int(list.size());
    next->layout.virtualScreen = virtualScreen();
    if (!list.empty()) {
        next->layout.primary = list[0].rect;
        for (const auto& m : list) {
            if (m.primary) {
                next->layout.primary = m.rect;
                break;
            }
        }
    }
    next->key = key;
    kept->push_back(next);
    currentLayout.store(next, std::memory_order_release);
    return *next;
}

// GetSystemMetrics asks for every input event: the layout is rebuilt only when the machine or
// its live state changed.
const Layout& cachedLayout(uint64_t stamp = hotStamp()) {
    // Clearing the fault bit means a pending fault alone never forces a rebuild.
    uint64_t key = stamp & ~kFaultsPendingBit;
    const Layout* c = currentLayout.load(std::memory_order_acquire);
    if (c && c->key == key) [[likely]]
        return *c;
    return rebuildLayout(key);
}

}  // namespace

const ScreenLayout& screenLayout() {
    return cachedLayout().layout;
}

const ScreenLayout& screenLayout(uint64_t stamp) {
    return cachedLayout(stamp).layout;
}

// Returns `to` unchanged when a non-empty monitor contains it; otherwise returns the clamped point
// nearest to it, and on a tie the earlier monitor wins. With monitors [0, 0, 1920, 1200] and
// [1920, 0, 3840, 1080], (3000, 1100) is on neither and becomes (3000, 1079). With no non-empty
// monitor, the current cursor is returned.
Point confineToScreen(Point to) {
    const auto& rects = cachedLayout().monitors;
    Point best = to;
    int64_t bestDistance = INT64_MAX;
    for (const Rect& r : rects) {
        if (r.empty()) continue;
        if (r.contains(to)) return to;
        Point candidate = clampInto(r, to);
        int64_t d = distance2(candidate, to);
        if (d < bestDistance) {
            bestDistance = d;
            best = candidate;
        }
    }
    return bestDistance == INT64_MAX ? cursorPosition() : best;
}

const PointerSettings& pointerSettings() {
    return kInput.get().pointer;
}

Point relativeMove(int32_t dx, int32_t dy) {
    const PointerSettings& p = pointerSettings();
    int64_t x = dx, y = dy;
    // Negation happens in 64 bits, so INT32_MIN does not overflow.
    int64_t longest = std::max(x < 0 ? -x : x, y < 0 ? -y : y);
    int factor = 1;
    if (p.acceleration >= 1 && longest > p.threshold1) factor = 2;
    if (p.acceleration == 2 && longest > p.threshold2) factor = 4;
    // Speed 10 leaves the motion as it is; the others scale it in tenths, halves away from 0.
    auto scale = [&](int64_t v) {
        // Example with the defaults (speed 10, threshold1 6, acceleration 1): dx 8 gives factor 2,
        // 160 tenths, and (160 + 5) / 10 = 16. At speed 5, dx 3 gives 15 tenths, which becomes 2,
        // and dx -3 gives -2.
        int64_t tenths = v * factor * p.speed;
        int64_t out = (tenths < 0 ? tenths - 5 : tenths + 5) / 10;
        return int32_t(std::clamp<int64_t>(out, INT32_MIN, INT32_MAX));
    };
    return Point{scale(x), scale(y)};
}

Point cursorPosition() {
    return unpack(page().cursor.load(std::memory_order_acquire));
}

// The confine and the store are separate steps, so when several processes move the cursor the last
// store wins.
Point moveCursor(Point to) {
    Point at = confineToScreen(to);
    page().cursor.store(pack(at), std::memory_order_release);
    return at;
}

bool keyDown(int vk) {
    if (vk < 0 || vk > 255) return false;
    return page().keys[vk].load(std::memory_order_acquire) != 0;
}

void setKeyDown(int vk, bool down) {
    if (vk < 0 || vk > 255) return;
    page().keys[vk].store(down ? 1 : 0, std::memory_order_release);
}

}  // namespace sim::model
