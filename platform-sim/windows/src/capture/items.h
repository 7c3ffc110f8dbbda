// Capture items: a monitor or a window of the machine, looked at as it is now, and the item
// objects that stand for them (their Closed event is raised once, when the target goes).
#pragma once

#include <windows.h>

#include <atomic>

#include "capture_objects.h"
#include "platform_sim/machine.h"

namespace sim::capture {

struct Target {
    bool window = false;
    HWND hwnd = nullptr;
    int monitorIndex = 0;
};

// The target as it is now.
struct TargetState {
    bool gone = false;
    bool minimised = false;
    RECT rect{};
    Json picture;
    int refreshHz = 60;
};

TargetState lookAt(const Target& target);

abi::SizeInt32 sizeOf(const RECT& r);

struct Item : Inspectable<abi::IGraphicsCaptureItem> {
    explicit Item(Target t) : target(t) {}
    HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING* value) override;
    HRESULT STDMETHODCALLTYPE get_Size(abi::SizeInt32* value) override;
    HRESULT STDMETHODCALLTYPE add_Closed(::winrt::impl::delegate_abi* handler,
                                         int64_t* token) override;
    HRESULT STDMETHODCALLTYPE remove_Closed(int64_t token) override;
    // Raises Closed once.
    void raiseClosed();

    Target target;
    abi::SizeInt32 size{};
    ::winrt::impl::event_source closed;
    std::atomic<bool> closedRaised{false};
};

}  // namespace sim::capture
