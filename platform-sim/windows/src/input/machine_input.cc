#include "machine_input.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <thread>
#include <vector>

#include "../user/geometry.h"
#include "model/monitors.h"
#include "platform_sim/machine.h"

namespace sim::input {
namespace {

// The shared page. `state` goes 0 -> 1 (one process sets the boot cursor) -> 2 (ready).
struct InputPage {
    std::atomic<uint32_t> state;
    std::atomic<uint64_t> cursor;  // x in the low half, y in the high half
    std::atomic<uint8_t> keys[256];
};
static_assert(std::atomic<uint64_t>::is_always_lock_free &&
              std::atomic<uint8_t>::is_always_lock_free);

uint64_t pack(POINT p) {
    return uint64_t(uint32_t(p.x)) | (uint64_t(uint32_t(p.y)) << 32);
}
POINT unpack(uint64_t v) {
    return POINT{LONG(int32_t(uint32_t(v))), LONG(int32_t(uint32_t(v >> 32)))};
}

POINT bootCursor() {
    Json input = description().value("input", Json::object());
    if (input.contains("cursor") && input["cursor"].is_array() && input["cursor"].size() == 2) {
        return POINT{input["cursor"][0].get<LONG>(), input["cursor"][1].get<LONG>()};
    }
    RECT r = screenLayout().primary;
    return POINT{LONG((int64_t(r.left) + r.right) / 2), LONG((int64_t(r.top) + r.bottom) / 2)};
}

InputPage& page() {
    auto* p = static_cast<InputPage*>(sharedPage("input", sizeof(InputPage)));
    uint32_t state = p->state.load(std::memory_order_acquire);
    if (state == 2) return *p;
    uint32_t expected = 0;
    if (p->state.compare_exchange_strong(expected, 1)) {
        p->cursor.store(pack(bootCursor()));
        p->state.store(2, std::memory_order_release);
    } else {
        while (p->state.load(std::memory_order_acquire) != 2) std::this_thread::yield();
    }
    return *p;
}

bool contains(const RECT& r, POINT p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

POINT clampInto(const RECT& r, POINT p) {
    return POINT{std::clamp(p.x, r.left, std::max(r.left, r.right - 1)),
                 std::clamp(p.y, r.top, std::max(r.top, r.bottom - 1))};
}

int64_t distance2(POINT a, POINT b) {
    int64_t dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y;
    return dx * dx + dy * dy;
}

// The layout for one machine and one generation of the live state. Published through an atomic
// pointer and never freed: exit-time code and other threads may still be reading an older one.
struct Layout {
    uint64_t key = 0;  // the machine's hot stamp, without the fault bit
    ScreenLayout layout;
    std::vector<RECT> monitors;
};
std::atomic<const Layout*> currentLayout{nullptr};

// Builds the layout for this machine and generation unless another thread just did.
[[gnu::noinline]] const Layout& rebuildLayout(uint64_t key) {
    static auto* mutex = new std::mutex();
    static auto* kept = new std::vector<const Layout*>();
    std::lock_guard<std::mutex> lock(*mutex);
    const Layout* c = currentLayout.load(std::memory_order_acquire);
    if (c && c->key == key) return *c;
    auto* next = new Layout();
    auto list = model::monitors();
    for (const auto& m : list) next->monitors.push_back(win32::rect(m.rect));
    next->layout.monitorCount = int(list.size());
    next->layout.virtualScreen = win32::rect(model::virtualScreen());
    if (!list.empty()) {
        next->layout.primary = win32::rect(list[0].rect);
        for (const auto& m : list) {
            if (m.primary) {
                next->layout.primary = win32::rect(m.rect);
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

POINT confineToScreen(POINT to) {
    const auto& monitors = cachedLayout().monitors;
    POINT best = to;
    int64_t bestDistance = INT64_MAX;
    for (const RECT& r : monitors) {
        if (r.right <= r.left || r.bottom <= r.top) continue;
        if (contains(r, to)) return to;
        POINT candidate = clampInto(r, to);
        int64_t d = distance2(candidate, to);
        if (d < bestDistance) {
            bestDistance = d;
            best = candidate;
        }
    }
    return bestDistance == INT64_MAX ? cursorPosition() : best;
}

POINT cursorPosition() {
    return unpack(page().cursor.load(std::memory_order_acquire));
}

POINT moveCursor(POINT to) {
    POINT at = confineToScreen(to);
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

}  // namespace sim::input
