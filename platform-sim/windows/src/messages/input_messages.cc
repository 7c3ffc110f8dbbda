// Mouse and keyboard input reaching the process's own windows, the mouse capture, and the extra
// information of the message a thread retrieved last.
//
// Input becomes a message in the queue of the target window's thread when the machine takes the
// event (after the low-level hooks let it pass). The thread turns it into the message it
// retrieves when it takes it, as user32 does: the window with the capture gets client-area
// messages wherever the cursor is; any other window is asked WM_NCHITTEST first, and a point
// outside its client area gives the non-client message (WM_NCLBUTTONDOWN with the hit code, the
// screen position in lParam). Key messages pass the thread's WH_KEYBOARD hooks when it takes them.
#include <windows.h>

#include <mutex>

#include "../hooks/thread_hooks.h"
#include "model/input_state.h"
#include "platform_sim/faults.h"
#include "queue_state.h"

namespace {
const sim::FaultPointOf<HWND> kSetCapture{"SetCapture", sim::FailsWith::Value, nullptr,
                                          "returns NULL without taking the capture"};
const sim::FaultPointOf<BOOL> kReleaseCapture{"ReleaseCapture", sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<HWND> kGetCapture{"GetCapture", sim::FailsWith::Value, nullptr,
                                          "returns NULL"};

thread_local ULONG_PTR lastExtraInfo = 0;

// Guarded by windowsMutex().
struct Capture {
    HWND window = nullptr;
    DWORD tid = 0;
};
Capture capture;
HWND activeWindow = nullptr;

LPARAM pointParam(LONG x, LONG y) {
    return LPARAM(uint32_t(uint16_t(int16_t(x))) | (uint32_t(uint16_t(int16_t(y))) << 16));
}

WPARAM mouseKeyState() {
    WPARAM state = 0;
    if (sim::model::keyDown(VK_LBUTTON)) state |= MK_LBUTTON;
    if (sim::model::keyDown(VK_RBUTTON)) state |= MK_RBUTTON;
    if (sim::model::keyDown(VK_MBUTTON)) state |= MK_MBUTTON;
    if (sim::model::keyDown(VK_SHIFT)) state |= MK_SHIFT;
    if (sim::model::keyDown(VK_CONTROL)) state |= MK_CONTROL;
    return state;
}

bool isTarget(const sim::messages::OwnWindow& w) {
    return !w.messageOnly && !w.parent && (w.style & WS_VISIBLE);
}

// Tells a window it lost the capture, on its own thread.
void captureChanged(HWND lost, HWND gainer) {
    auto w = sim::messages::ownWindow(lost);
    if (!w) return;
    auto lParam = reinterpret_cast<LPARAM>(gainer);
    if (w->tid == GetCurrentThreadId()) {
        sim::messages::callWindowProc(lost, WM_CAPTURECHANGED, 0, lParam);
    } else {
        sim::messages::sendToThread(
            w->tid,
            [=] { return sim::messages::callWindowProc(lost, WM_CAPTURECHANGED, 0, lParam); },
            INT64_MAX);
    }
}

// Clears the capture when `window` holds it (any window, when null and the caller's thread
// holds it); the window that lost it, or null.
HWND takeCaptureFrom(HWND window, DWORD tid) {
    std::lock_guard<std::mutex> lock(sim::messages::windowsMutex());
    if (!capture.window || (window && capture.window != window) || (!window && capture.tid != tid))
        return nullptr;
    HWND lost = capture.window;
    capture = {};
    return lost;
}

}  // namespace

namespace sim::messages {

void setLastExtraInfo(ULONG_PTR extraInfo) {
    lastExtraInfo = extraInfo;
}

HWND captureWindow() {
    std::lock_guard<std::mutex> lock(windowsMutex());
    return capture.window;
}

// A destroyed window gives up the capture, and is told so first.
void releaseCaptureOf(HWND hwnd) {
    if (HWND lost = takeCaptureFrom(hwnd, 0)) captureChanged(lost, nullptr);
    std::lock_guard<std::mutex> lock(windowsMutex());
    if (activeWindow == hwnd) activeWindow = nullptr;
}

void noteShown(HWND hwnd) {
    std::lock_guard<std::mutex> lock(windowsMutex());
    activeWindow = hwnd;
}

void deliverMouseInput(UINT message, POINT pt, ULONG_PTR extraInfo, DWORD time) {
    HWND target = nullptr;
    DWORD tid = 0;
    {
        std::lock_guard<std::mutex> lock(windowsMutex());
        if (capture.window) {
            target = capture.window;
            tid = capture.tid;
        } else {
            // The most recently created window is on top.
            for (auto it = windowOrder().rbegin(); it != windowOrder().rend(); ++it) {
                auto found = windowTable().find(*it);
                if (found == windowTable().end()) continue;
                const OwnWindow& w = found->second.window;
                if (isTarget(w) && pt.x >= w.rect.left && pt.x < w.rect.right &&
                    pt.y >= w.rect.top && pt.y < w.rect.bottom) {
                    target = w.hwnd;
                    tid = w.tid;
                    break;
                }
            }
        }
        if (target &&
            (message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN))
            activeWindow = target;
    }
    if (!target) return;
    InputMessage m;
    m.hwnd = target;
    m.message = message;
    m.pt = pt;
    m.wParam = mouseKeyState();  // the keys as they were when the event happened
    m.time = time;
    m.extraInfo = extraInfo;
    queueInput(tid, m);
}

void deliverKeyInput(UINT message, WPARAM vk, LPARAM keyFlags, ULONG_PTR extraInfo, DWORD time) {
    HWND target = nullptr;
    DWORD tid = 0;
    {
        std::lock_guard<std::mutex> lock(windowsMutex());
        auto found = windowTable().find(activeWindow);
        if (found == windowTable().end()) return;
        target = activeWindow;
        tid = found->second.window.tid;
    }
    InputMessage m;
    m.hwnd = target;
    m.message = message;
    m.wParam = vk;
    m.lParam = keyFlags;
    m.time = time;
    m.extraInfo = extraInfo;
    m.keyboard = true;
    queueInput(tid, m);
}

bool cookInput(const InputMessage& in, bool remove, MSG* out) {
    auto w = ownWindow(in.hwnd);
    if (!w) return false;
    if (remove) lastExtraInfo = in.extraInfo;
    auto at = sim::model::cursorPosition();
    *out = MSG{in.hwnd, in.message, in.wParam, in.lParam, in.time, {in.pt.x, in.pt.y}};
    if (in.keyboard) {
        out->pt = POINT{at.x, at.y};
        return !sim::hooks::runKeyboardHooks(remove ? HC_ACTION : HC_NOREMOVE, in.wParam,
                                             in.lParam);
    }
    bool captured = captureWindow() == in.hwnd;
    LRESULT hit = captured ? HTCLIENT
                           : callWindowProc(in.hwnd, WM_NCHITTEST, 0, pointParam(in.pt.x, in.pt.y));
    if (hit == HTCLIENT) {
        RECT client = clientRectOnScreen(*w);
        out->lParam = pointParam(in.pt.x - client.left, in.pt.y - client.top);
        return true;
    }
    // Nowhere, or a part that lets the window below have it: not modelled further.
    if (hit == HTNOWHERE || hit == HTTRANSPARENT || hit == HTERROR) return false;
    out->message = in.message - WM_MOUSEMOVE + WM_NCMOUSEMOVE;
    out->wParam = WPARAM(hit);
    out->lParam = pointParam(in.pt.x, in.pt.y);
    return true;
}

}  // namespace sim::messages

// The extra information of the last message the calling thread retrieved: an input message's
// comes from its record (SendInput's dwExtraInfo), a posted message has none. It cannot fail.
LPARAM WINAPI GetMessageExtraInfo(void) {
    return LPARAM(lastExtraInfo);
}

// Only a window of the calling thread can take the capture (and so none of another process).
HWND WINAPI SetCapture(HWND hwnd) {
    SIM_FAULT(kSetCapture);
    auto w = sim::messages::ownWindow(hwnd);
    if (!w || w->tid != GetCurrentThreadId()) return nullptr;
    HWND previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(sim::messages::windowsMutex());
        previous = capture.window;
        capture = {hwnd, w->tid};
    }
    if (previous && previous != hwnd) captureChanged(previous, hwnd);
    return previous;
}

// Releases the capture that a window of the calling thread holds; nothing to release is no
// failure.
BOOL WINAPI ReleaseCapture(void) {
    SIM_FAULT(kReleaseCapture);
    if (HWND lost = takeCaptureFrom(nullptr, GetCurrentThreadId())) captureChanged(lost, nullptr);
    return TRUE;
}

// NULL when the calling thread holds no capture, even while another thread's window does.
HWND WINAPI GetCapture(void) {
    SIM_FAULT(kGetCapture);
    std::lock_guard<std::mutex> lock(sim::messages::windowsMutex());
    return capture.tid == GetCurrentThreadId() ? capture.window : nullptr;
}
