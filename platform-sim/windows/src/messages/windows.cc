// Window classes and the windows that the process's threads create: each belongs to the thread
// that made it, which alone may destroy it and runs its procedure.
#include <cwctype>

#include "../desktops/desktops.h"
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

void destroy(HWND hwnd, WNDPROC proc) {
    proc(hwnd, WM_DESTROY, 0, 0);
    proc(hwnd, WM_NCDESTROY, 0, 0);
    {
        std::lock_guard<std::mutex> lock(sim::messages::windowsMutex());
        sim::messages::windowTable().erase(hwnd);
    }
    sim::messages::windowGone(hwnd);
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
        isAtom(wc->lpszClassName) || !wc->lpfnWndProc || wc->cbClsExtra < 0 || wc->cbWndExtra < 0) {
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
    if (!name) {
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
    bool messageOnly = parent == HWND_MESSAGE;
    if (parent && !messageOnly && !sim::messages::ownWindow(parent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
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
        record.window = {hwnd, GetCurrentThreadId(), cls.proc, cls.name, messageOnly};
        record.instance = cls.instance;
        sim::messages::windowTable()[hwnd] = record;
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
        std::lock_guard<std::mutex> lock(sim::messages::windowsMutex());
        sim::messages::windowTable().erase(hwnd);
        return nullptr;
    }
    if (cls.proc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        destroy(hwnd, cls.proc);
        return nullptr;
    }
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
    destroy(hwnd, w->proc);
    return TRUE;
}

LRESULT WINAPI DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    SIM_FAULT(kDefWindowProcW);
    return defaultProc(hwnd, message, wParam, lParam);
}

namespace {
LRESULT defaultProc(HWND hwnd, UINT message, WPARAM, LPARAM) {
    switch (message) {
        case WM_NCCREATE:
            return TRUE;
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
