#include "items.h"

#include "../user/geometry.h"
#include "../user/machine_windows.h"
#include "model/monitors.h"

namespace sim::capture {

TargetState lookAt(const Target& target) {
    TargetState state;
    auto monitors = model::monitors();
    if (target.window) {
        auto w = user::openWindow(target.hwnd);
        if (!w) {
            state.gone = true;
            return state;
        }
        state.rect = w->rect;
        state.minimised = w->minimised;
        state.picture = w->picture;
        for (const auto& m : monitors) {
            POINT p{w->rect.left, w->rect.top};
            if (p.x >= m.rect.left && p.x < m.rect.right && p.y >= m.rect.top &&
                p.y < m.rect.bottom) {
                state.refreshHz = m.refreshHz;
            }
        }
        return state;
    }
    for (const auto& m : monitors) {
        if (m.index == target.monitorIndex) {
            state.rect = win32::rect(m.rect);
            state.picture = m.picture;
            state.refreshHz = m.refreshHz;
            return state;
        }
    }
    state.gone = true;
    return state;
}

abi::SizeInt32 sizeOf(const RECT& r) {
    return {r.right - r.left, r.bottom - r.top};
}

HRESULT Item::get_DisplayName(HSTRING* value) {
    if (!value) return E_POINTER;
    std::wstring name;
    if (target.window) {
        if (auto w = user::openWindow(target.hwnd)) name = w->title;
    } else {
        for (const auto& m : model::monitors()) {
            if (m.index == target.monitorIndex) name = fromUtf8(m.name);
        }
    }
    return WindowsCreateString(name.c_str(), uint32_t(name.size()), value);
}

HRESULT Item::get_Size(abi::SizeInt32* value) {
    if (!value) return E_POINTER;
    TargetState s = lookAt(target);
    *value = s.gone ? size : sizeOf(s.rect);
    return S_OK;
}

HRESULT Item::add_Closed(::winrt::impl::delegate_abi* handler, int64_t* token) {
    return winrt::addHandler(closed, handler, token);
}

HRESULT Item::remove_Closed(int64_t token) {
    closed.remove(::winrt::event_token{token});
    return S_OK;
}

void Item::raiseClosed() {
    if (closedRaised.exchange(true)) return;
    journal("capture", {{"what", "item-closed"}, {"window", target.window}});
    AddRef();
    HRESULT hr = closed.invoke(static_cast<abi::IGraphicsCaptureItem*>(this), nullptr);
    if (FAILED(hr))
        journal("capture", {{"what", "handler-failed"}, {"event", "Closed"}, {"hresult", hr}});
    Release();
}

}  // namespace sim::capture
