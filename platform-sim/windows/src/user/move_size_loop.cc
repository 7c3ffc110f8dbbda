// user32's EnterMoveSizeLoop, an export that programs find with GetProcAddress: it hands one of
// the caller's windows to the system's move loop from a start point on the screen. Each call is
// journaled ("movesize", "by": "EnterMoveSizeLoop") with its arguments and result when the loop
// starts. The loop runs on the calling thread, as the system's modal loop does: it holds the
// mouse capture and takes the thread's messages, the window's corner following the pointer from
// the start point (WM_ENTERSIZEMOVE, a WM_MOVE for each move, WM_EXITSIZEMOVE). The left button
// coming up ends it where the window is; Escape, WM_CANCELMODE or the capture going elsewhere
// put the window back. Other messages are dispatched; a WM_QUIT ends the loop and is posted again
// for the caller's own loop. The end is journaled ("by": "moveSizeLoopEnd", with the window's
// rectangle and whether the move was cancelled).
//
// Description section "moveSizeLoop": {"result": 1} (what the export returns; 0 describes a
// system that refuses). A system without the export: loader.missingExports
// ["user32.dll!EnterMoveSizeLoop"].
#include <windows.h>

#include <cstdlib>

#include "../loader/loader.h"
#include "../messages/message_queue.h"
#include "platform_sim/description.h"
#include "platform_sim/machine.h"

namespace {
const sim::FaultPointOf<BOOL> kEnterMoveSizeLoop{"EnterMoveSizeLoop", sim::FailsWith::Value, FALSE,
                                                 "returns 0 without a move loop"};

int64_t parseResult(const sim::desc::Field& section) {
    return section["result"].integer(1);
}
const sim::desc::Section<int64_t> kMoveSizeLoop{"moveSizeLoop", parseResult, R"({"result": 1})"};

LPARAM pointParam(LONG x, LONG y) {
    return LPARAM(uint32_t(uint16_t(x)) | (uint32_t(uint16_t(y)) << 16));
}

bool leftButtonDown() {
    sim::InternalCall own;
    return (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0;
}

// Puts the window at `to`, telling it where its client area now begins.
void placeWindow(HWND hwnd, const RECT& to) {
    auto w = sim::messages::ownWindow(hwnd);
    if (!w || (w->rect.left == to.left && w->rect.top == to.top && w->rect.right == to.right &&
               w->rect.bottom == to.bottom))
        return;
    sim::messages::setWindowRect(hwnd, to);
    w->rect = to;
    RECT client = sim::messages::clientRectOnScreen(*w);
    sim::messages::callWindowProc(hwnd, WM_MOVE, 0, pointParam(client.left, client.top));
}

// The window's rectangle `from` moved by the pointer's way from `start` to `pt`.
void moveWindow(HWND hwnd, const RECT& from, POINT start, POINT pt) {
    const LONG dx = pt.x - start.x, dy = pt.y - start.y;
    placeWindow(hwnd, RECT{from.left + dx, from.top + dy, from.right + dx, from.bottom + dy});
}

// The modal loop; true when the move was cancelled and the window put back.
bool runMoveLoop(HWND hwnd, POINT start) {
    const RECT from = sim::messages::ownWindow(hwnd)->rect;
    {
        sim::InternalCall own;
        SetCapture(hwnd);
    }
    sim::messages::callWindowProc(hwnd, WM_ENTERSIZEMOVE, 0, 0);
    bool cancelled = false;
    for (bool done = !leftButtonDown(); !done;) {
        MSG msg{};
        BOOL got;
        {
            sim::InternalCall own;
            got = GetMessageW(&msg, nullptr, 0, 0);
        }
        if (got <= 0) {
            if (got == 0) PostQuitMessage(int(msg.wParam));
            cancelled = true;
            break;
        }
        switch (msg.message) {
            case WM_MOUSEMOVE:
            case WM_NCMOUSEMOVE:
                moveWindow(hwnd, from, start, msg.pt);
                break;
            case WM_LBUTTONUP:
            case WM_NCLBUTTONUP:
                moveWindow(hwnd, from, start, msg.pt);
                done = true;
                break;
            case WM_KEYDOWN:
            case WM_SYSKEYDOWN:
                if (msg.wParam == VK_ESCAPE) cancelled = done = true;
                break;
            case WM_KEYUP:
            case WM_SYSKEYUP:
            case WM_CHAR:
                break;  // the loop's own keys
            case WM_CANCELMODE:
                cancelled = done = true;
                break;
            default:
                DispatchMessageW(&msg);
                break;
        }
        if (!sim::messages::ownWindow(hwnd)) return true;
        HWND holder;
        {
            sim::InternalCall own;
            holder = GetCapture();
        }
        if (holder != hwnd) cancelled = done = true;
    }
    if (cancelled) placeWindow(hwnd, from);
    sim::messages::callWindowProc(hwnd, WM_EXITSIZEMOVE, 0, 0);
    sim::InternalCall own;
    if (GetCapture() == hwnd) ReleaseCapture();
    return cancelled;
}

// Only the window's own thread can run its move loop.
BOOL WINAPI EnterMoveSizeLoop(HWND hwnd, POINT start, DWORD flags) {
    SIM_FAULT(kEnterMoveSizeLoop);
    auto w = sim::messages::ownWindow(hwnd);
    sim::Json record = {{"by", "EnterMoveSizeLoop"},
                        {"hwnd", reinterpret_cast<uintptr_t>(hwnd)},
                        {"start", {start.x, start.y}},
                        {"flags", flags},
                        {"thread", GetCurrentThreadId()}};
    BOOL result = FALSE;
    if (!w) {
        record["refused"] = "no window of this process";
    } else if (w->tid != GetCurrentThreadId()) {
        record["refused"] = "another thread's window";
    } else {
        result = BOOL(kMoveSizeLoop.get());
    }
    record["result"] = result;
    sim::journal("movesize", std::move(record));
    if (!result) return FALSE;
    bool cancelled = runMoveLoop(hwnd, start);
    sim::Json end = {{"by", "moveSizeLoopEnd"},
                     {"hwnd", reinterpret_cast<uintptr_t>(hwnd)},
                     {"cancelled", cancelled}};
    if (auto now = sim::messages::ownWindow(hwnd))
        end["rect"] = {now->rect.left, now->rect.top, now->rect.right, now->rect.bottom};
    sim::journal("movesize", std::move(end));
    return result;
}

const sim::loader::Export kExport{
    "user32.dll", "EnterMoveSizeLoop",
    reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&EnterMoveSizeLoop))};

}  // namespace
