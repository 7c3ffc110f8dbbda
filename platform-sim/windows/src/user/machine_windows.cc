#include "machine_windows.h"

#include "geometry.h"

namespace sim::user {
namespace {

constexpr uintptr_t kFirstHandle = 0x10010;
constexpr uintptr_t kHandleStep = 0x10;

HWND handleOf(int index) {
    return reinterpret_cast<HWND>(kFirstHandle + kHandleStep * uintptr_t(index));
}

std::optional<int> indexOf(HWND handle) {
    auto v = reinterpret_cast<uintptr_t>(handle);
    if (v < kFirstHandle || (v - kFirstHandle) % kHandleStep != 0) return std::nullopt;
    uintptr_t index = (v - kFirstHandle) / kHandleStep;
    if (index > uintptr_t(INT32_MAX)) return std::nullopt;
    return int(index);
}

// The DPI_AWARENESS_CONTEXT constant's value for an awareness, in the order of the model's.
intptr_t contextValue(model::DpiAwareness a) {
    static const DPI_AWARENESS_CONTEXT kContexts[] = {
        DPI_AWARENESS_CONTEXT_UNAWARE, DPI_AWARENESS_CONTEXT_SYSTEM_AWARE,
        DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2,
        DPI_AWARENESS_CONTEXT_UNAWARE_GDISCALED};
    return reinterpret_cast<intptr_t>(kContexts[size_t(a)]);
}

Window fromModel(const model::Window& m) {
    Window w;
    w.index = m.index;
    w.handle = handleOf(m.index);
    w.className = fromUtf8(m.className);
    w.title = fromUtf8(m.title);
    w.pid = m.pid;
    w.tid = m.tid;
    w.sessionId = m.sessionId;
    w.rect = win32::rect(m.rect);
    w.frame = win32::rect(m.frame);
    w.visible = m.visible;
    w.minimised = m.minimised;
    w.closed = m.closed;
    w.closeAtNs = m.closeAtNs;
    w.foreground = m.foreground;
    w.dpiAwareness = contextValue(m.dpiAwareness);
    w.picture = m.picture;
    return w;
}

}  // namespace

std::vector<Window> windows() {
    std::vector<Window> result;
    for (const auto& w : model::windows()) result.push_back(fromModel(w));
    return result;
}

std::optional<Window> openWindow(HWND handle) {
    auto index = indexOf(handle);
    if (!index) return std::nullopt;
    auto w = model::openWindow(*index);
    if (!w) return std::nullopt;
    return fromModel(*w);
}

}  // namespace sim::user
