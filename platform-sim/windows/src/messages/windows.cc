// Window classes and the windows that the process's threads create: each belongs to the thread
// that made it, which alone may destroy it and runs its procedure.
#include <cwctype>
#include <vector>

#include "../desktops/desktops.h"
#include "../display/monitors.h"
#include "platform_sim/machine.h"
#include "queue_state.h"

namespace {
const sim::FaultPointOf<ATOM> kRegisterClassExW{"RegisterClassExW", sim::FailsWith::LastError, 0};
const sim::FaultPointOf<BOOL> kUnregisterClassW{"UnregisterClassW", sim::FailsWith::LastError,
                                                FALSE};
const sim::FaultPointOf<HWND> kCreateWindowExW{"CreateWindowExW", sim::FailsWith::LastError,
                                               nullptr};
const sim::FaultPointOf<BOOL> kDestroyWindow{"DestroyWindow", sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<LRESULT> kDefWindowProcW{"DefWindowProcW", sim::FailsWith::Value, 0,
                                                 "returns 0"};
const sim::FaultPointOf<LRESULT> kSendMessageW{"SendMessageW", sim::FailsWith::Value, 0,
                                               "returns 0 without sending"};
const sim::FaultPointOf<BOOL> kScreenToClient{"ScreenToClient", sim::FailsWith::Value, FALSE,
                                              "returns FALSE"};
const sim::FaultPointOf<BOOL> kGetClientRect{"GetClientRect", sim::FailsWith::LastError, FALSE};

struct WindowClass {
    ATOM atom = 0;
    std::wstring name;
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
};

std::vector<WindowClass>& classes() {
    static auto* c = new std::vector<WindowClass>();
    return *c;
}

bool sameName(const std::wstring& a, LPCWSTR b) {
    size_t i = 0;
    for (; b[i]; i++) {
        if (i >= a.size() || std::towlower(a[i]) != std::towlower(b[i])) return false;
    }
    return i == a.size();
}

bool isAtom(LPCWSTR name) {
    return reinterpret_cast<ULONG_PTR>(name) <= 0xFFFF;
}

// A class of this process by atom or by name (letter case ignored) and instance.
WindowClass* findClass(LPCWSTR name, HINSTANCE instance) {
    for (auto& c : classes()) {
        if (isAtom(name) ? c.atom == ATOM(reinterpret_cast<ULONG_PTR>(name))
                         : c.instance == instance && sameName(c.name, name))
            return &c;
    }
    return nullptr;
}

// The classes the system registers for every process, whatever instance names them; a process's
// own class of the same name and instance comes first. Their windows here have only the default
// behaviour (nothing in the system draws a control).
LRESULT defaultProc(HWND hwnd, UINT message, WPARAM, LPARAM);
LRESULT WINAPI systemClassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return defaultProc(hwnd, message, wParam, lParam);
}

const WindowClass* findSystemClass(LPCWSTR name) {
    static const auto* system = new std::vector<WindowClass>{
        {0xC001, L"Button", systemClassProc},    {0xC002, L"ComboBox", systemClassProc},
        {0xC003, L"Edit", systemClassProc},      {0xC004, L"ListBox", systemClassProc},
        {0xC005, L"MDIClient", systemClassProc}, {0xC006, L"ScrollBar", systemClassProc},
        {0xC007, L"Static", systemClassProc}};
    for (const auto& c : *system) {
        if (isAtom(name) ? c.atom == ATOM(reinterpret_cast<ULONG_PTR>(name))
                         : sameName(c.name, name))
            return &c;
    }
    return nullptr;
}

// Window handles of this process: apart from the machine's windows (which are 16-byte steps
// from 0x10010) and unique across processes.
HWND newHandle() {
    static std::atomic<uint64_t> next{0};
    uint64_t n = ++next;
    uint64_t value =
        (uint64_t(0x5) << 40) | (uint64_t(GetCurrentProcessId()) << 16) | ((n & 0xFFF) << 4) | 0x8;
    return reinterpret_cast<HWND>(value);
}

void forget(HWND hwnd) {
    std::lock_guard<std::mutex> lock(sim::messages::windowsMutex());
    sim::messages::windowTable().erase(hwnd);
    std::erase(sim::messages::windowOrder(), hwnd);
}

void destroy(HWND hwnd) {
    sim::messages::releaseCaptureOf(hwnd);
    sim::messages::callWindowProc(hwnd, WM_DESTROY, 0, 0);
    sim::messages::callWindowProc(hwnd, WM_NCDESTROY, 0, 0);
    forget(hwnd);
    sim::messages::windowGone(hwnd);
}

// The frame and caption a style gives a window at 96 DPI: the resizing frame (with its padding)
// of a sizable window, the fixed frame of a captioned one, else a thin border or none.
struct Frame {
    LONG border = 0;
    LONG caption = 0;
};
Frame frameOf(DWORD style) {
    Frame f;
    if (style & WS_THICKFRAME) {
        f.border = 8;
    } else if ((style & WS_CAPTION) == WS_CAPTION || (style & WS_DLGFRAME)) {
        f.border = 3;
    } else if (style & WS_BORDER) {
        f.border = 1;
    }
    if ((style & WS_CAPTION) == WS_CAPTION) f.caption = 23;
    return f;
}

bool inside(const RECT& r, LONG x, LONG y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// DefWindowProc's hit test over the window's rectangle: the client area, the caption band (all
// of it: the caption's buttons are not modelled), the sizing edges and corners of a sizable
// window, or its border.
LRESULT hitTest(const sim::messages::OwnWindow& w, LPARAM lParam) {
    LONG x = int16_t(LOWORD(lParam)), y = int16_t(HIWORD(lParam));
    const RECT& r = w.rect;
    if (!inside(r, x, y)) return HTNOWHERE;
    RECT client = sim::messages::clientRectOnScreen(w);
    if (inside(client, x, y)) return HTCLIENT;
    Frame f = frameOf(w.style);
    if (f.caption && x >= r.left + f.border && x < r.right - f.border && y >= r.top + f.border &&
        y < r.top + f.border + f.caption)
        return HTCAPTION;
    if (!(w.style & WS_THICKFRAME)) return HTBORDER;
    bool left = x < r.left + f.border, right = x >= r.right - f.border;
    bool top = y < r.top + f.border, bottom = y >= r.bottom - f.border;
    if (top) return left ? HTTOPLEFT : right ? HTTOPRIGHT : HTTOP;
    if (bottom) return left ? HTBOTTOMLEFT : right ? HTBOTTOMRIGHT : HTBOTTOM;
    return left ? HTLEFT : right ? HTRIGHT : HTBORDER;
}

}  // namespace

namespace sim::messages {

std::mutex& windowsMutex() {
    static auto* m = new std::mutex();
    return *m;
}
std::map<HWND, WindowRecord>& windowTable() {
    static auto* t = new std::map<HWND, WindowRecord>();
    return *t;
}
std::vector<HWND>& windowOrder() {
    static auto* o = new std::vector<HWND>();
    return *o;
}

LRESULT callWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc = nullptr;
    {
        std::lock_guard<std::mutex> lock(windowsMutex());
        auto it = windowTable().find(hwnd);
        if (it == windowTable().end()) return 0;
        proc = it->second.window.proc;
    }
    return proc(hwnd, message, wParam, lParam);
}

WNDPROC setWindowProc(HWND hwnd, WNDPROC proc) {
    std::lock_guard<std::mutex> lock(windowsMutex());
    auto it = windowTable().find(hwnd);
    if (it == windowTable().end()) return nullptr;
    WNDPROC previous = it->second.window.proc;
    it->second.window.proc = proc;
    return previous;
}

bool setWindowRect(HWND hwnd, const RECT& rect) {
    std::lock_guard<std::mutex> lock(windowsMutex());
    auto it = windowTable().find(hwnd);
    if (it == windowTable().end()) return false;
    const LONG dx = rect.left - it->second.window.rect.left;
    const LONG dy = rect.top - it->second.window.rect.top;
    it->second.window.rect = rect;
    if (dx == 0 && dy == 0) return true;
    // Children's rectangles are on the screen too: shift every descendant.
    std::vector<HWND> parents{hwnd};
    while (!parents.empty()) {
        HWND parent = parents.back();
        parents.pop_back();
        for (auto& [child, record] : windowTable()) {
            if (record.window.parent != parent) continue;
            RECT& r = record.window.rect;
            r = {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
            parents.push_back(child);
        }
    }
    return true;
}

RECT clientRectOnScreen(const OwnWindow& w) {
    Frame f = frameOf(w.style);
    RECT c{w.rect.left + f.border, w.rect.top + f.border + f.caption, w.rect.right - f.border,
           w.rect.bottom - f.border};
    if (c.right < c.left) c.right = c.left;
    if (c.bottom < c.top) c.bottom = c.top;
    return c;
}

std::optional<OwnWindow> ownWindow(HWND hwnd) {
    std::lock_guard<std::mutex> lock(windowsMutex());
    auto it = windowTable().find(hwnd);
    if (it == windowTable().end()) return std::nullopt;
    return it->second.window;
}

}  // namespace sim::messages

ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* wc) {
    SIM_FAULT(kRegisterClassExW);
    if (!wc || wc->cbSize != sizeof(WNDCLASSEXW) || !wc->lpszClassName ||
        isAtom(wc->lpszClassName) || !sim::isUtf16(wc->lpszClassName) || !wc->lpfnWndProc ||
        wc->cbClsExtra < 0 || wc->cbWndExtra < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> lock(sim::messages::windowsMutex());
    if (findClass(wc->lpszClassName, wc->hInstance)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    static ATOM nextAtom = 0xC100;  // past the system classes' atoms
    WindowClass c{nextAtom++, wc->lpszClassName, wc->lpfnWndProc, wc->hInstance};
    classes().push_back(c);
    return c.atom;
}

BOOL WINAPI UnregisterClassW(LPCWSTR name, HINSTANCE instance) {
    SIM_FAULT(kUnregisterClassW);
    if (!name || (!isAtom(name) && !sim::isUtf16(name))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(sim::messages::windowsMutex());
    WindowClass* c = findClass(name, instance);
    if (!c) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    for (const auto& [hwnd, record] : sim::messages::windowTable()) {
        if (record.window.className == c->name && record.instance == c->instance) {
            SetLastError(ERROR_CLASS_HAS_WINDOWS);
            return FALSE;
        }
    }
    std::erase_if(classes(), [&](const WindowClass& x) { return &x == c; });
    return TRUE;
}

HWND WINAPI CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x,
                            int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID param) {
    SIM_FAULT(kCreateWindowExW);
    if (!className) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    if ((!isAtom(className) && !sim::isUtf16(className)) || !sim::isUtf16(title)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool messageOnly = parent == HWND_MESSAGE;
    std::optional<sim::messages::OwnWindow> parentWindow;
    if (parent && !messageOnly) {
        parentWindow = sim::messages::ownWindow(parent);
        if (!parentWindow) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
    }
    // A default position is the screen's corner, a default size 800 x 600; a child's position
    // is within its parent's client area.
    if (x == CW_USEDEFAULT) x = y = 0;
    if (width == CW_USEDEFAULT) {
        width = 800;
        height = 600;
    }
    RECT rect{x, y, LONG(int64_t(x) + std::max(width, 0)), LONG(int64_t(y) + std::max(height, 0))};
    if (parentWindow) {
        RECT client = sim::messages::clientRectOnScreen(*parentWindow);
        rect = {rect.left + client.left, rect.top + client.top, rect.right + client.left,
                rect.bottom + client.top};
    }
    HWND hwnd = newHandle();
    WindowClass cls;
    {
        std::lock_guard<std::mutex> lock(sim::messages::windowsMutex());
        const WindowClass* c = findClass(className, instance);
        if (!c) c = findSystemClass(className);
        if (!c) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        cls = *c;
        sim::messages::WindowRecord record;
        record.window = {hwnd,        GetCurrentThreadId(),
                         cls.proc,    cls.name,
                         messageOnly, messageOnly ? nullptr : parent,
                         style,       exStyle,
                         rect,        sim::messages::threadDpiAwareness()};
        record.instance = cls.instance;
        sim::messages::windowTable()[hwnd] = record;
        sim::messages::windowOrder().push_back(hwnd);
    }
    // The creating thread gets its queue now, so the window's messages have somewhere to go, and
    // can no longer leave its desktop.
    sim::messages::ensureQueue();
    sim::desktops::noteThreadOwnsUserObjects(GetCurrentThreadId());
    CREATESTRUCTW cs{param, instance, menu,        parent, height,           width,
                     y,     x,        LONG(style), title,  cls.name.c_str(), exStyle};
    // As user32 does: a window whose procedure refuses WM_NCCREATE or WM_CREATE is destroyed and
    // the call fails.
    if (!cls.proc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
        cls.proc(hwnd, WM_NCDESTROY, 0, 0);
        forget(hwnd);
        return nullptr;
    }
    if (cls.proc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        destroy(hwnd);
        return nullptr;
    }
    if ((style & WS_VISIBLE) && !messageOnly && !parent) sim::messages::noteShown(hwnd);
    return hwnd;
}

BOOL WINAPI DestroyWindow(HWND hwnd) {
    SIM_FAULT(kDestroyWindow);
    auto w = sim::messages::ownWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // A thread cannot destroy another thread's window.
    if (w->tid != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    destroy(hwnd);
    return TRUE;
}

// Windows of this process only: a window of another process is not reached.
LRESULT WINAPI SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    SIM_FAULT(kSendMessageW);
    auto w = sim::messages::ownWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (w->tid == GetCurrentThreadId())
        return sim::messages::callWindowProc(hwnd, message, wParam, lParam);
    auto result = sim::messages::sendToThread(
        w->tid, [=] { return sim::messages::callWindowProc(hwnd, message, wParam, lParam); },
        INT64_MAX);
    return result.value_or(0);
}

// It sets no last error when it fails.
BOOL WINAPI ScreenToClient(HWND hwnd, LPPOINT point) {
    SIM_FAULT(kScreenToClient);
    auto w = sim::messages::ownWindow(hwnd);
    if (!w || !point) return FALSE;
    RECT client = sim::messages::clientRectOnScreen(*w);
    point->x -= client.left;
    point->y -= client.top;
    return TRUE;
}

BOOL WINAPI GetClientRect(HWND hwnd, LPRECT rect) {
    SIM_FAULT(kGetClientRect);
    auto w = sim::messages::ownWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!rect) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    RECT client = sim::messages::clientRectOnScreen(*w);
    *rect = RECT{0, 0, client.right - client.left, client.bottom - client.top};
    return TRUE;
}

LRESULT WINAPI DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    SIM_FAULT(kDefWindowProcW);
    return defaultProc(hwnd, message, wParam, lParam);
}

namespace {
LRESULT defaultProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_NCCREATE:
            return TRUE;
        case WM_NCHITTEST: {
            auto w = sim::messages::ownWindow(hwnd);
            return w ? hitTest(*w, lParam) : HTNOWHERE;
        }
        case WM_CANCELMODE:
            // Ends what the default handling was doing with the mouse: the capture goes.
            if (sim::messages::captureWindow() == hwnd) {
                sim::InternalCall internal;
                ReleaseCapture();
            }
            return 0;
        case WM_NCLBUTTONDOWN:
            // A press on the caption starts the system's own move loop for the window.
            if (wParam == HTCAPTION) {
                sim::journal("movesize",
                             {{"by", "caption"},
                              {"hwnd", reinterpret_cast<uintptr_t>(hwnd)},
                              {"start", {int16_t(LOWORD(lParam)), int16_t(HIWORD(lParam))}},
                              {"thread", GetCurrentThreadId()}});
            }
            return 0;
        case WM_CLOSE: {
            sim::InternalCall internal;
            DestroyWindow(hwnd);
            return 0;
        }
        default:
            return 0;
    }
}
}  // namespace
