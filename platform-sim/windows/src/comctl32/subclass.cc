// Window subclasses: a chain of procedures in front of a window's own, each identified by its
// procedure and id, the most recently installed called first. The helper functions work only on
// the window's own thread (a window cannot be subclassed across threads). When the window gets
// WM_NCDESTROY, the chain sees it and is then taken off.
//
// comctl32.dll's exports of them, for GetProcAddress: by ordinal (410 to 413, the same in
// versions 5.82 and 6) and by name, as version 6 has them. Version 5.82, which a process gets
// whose manifest does not ask for Common Controls 6, has no name for GetWindowSubclass: a
// machine described with loader.missingExports ["comctl32.dll!GetWindowSubclass"] is such a
// process.
#include <windows.h>

#include <commctrl.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "../loader/loader.h"
#include "../messages/message_queue.h"
#include "platform_sim/faults.h"

namespace {
const sim::FaultPointOf<BOOL> kSetWindowSubclass{"SetWindowSubclass", sim::FailsWith::Value, FALSE,
                                                 "returns FALSE"};
const sim::FaultPointOf<BOOL> kGetWindowSubclass{"GetWindowSubclass", sim::FailsWith::Value, FALSE,
                                                 "returns FALSE"};
const sim::FaultPointOf<BOOL> kRemoveWindowSubclass{"RemoveWindowSubclass", sim::FailsWith::Value,
                                                    FALSE, "returns FALSE"};
const sim::FaultPointOf<LRESULT> kDefSubclassProc{"DefSubclassProc", sim::FailsWith::Value, 0,
                                                  "returns 0 without passing the message on"};

struct Subclass {
    SUBCLASSPROC procedure = nullptr;
    UINT_PTR id = 0;
    DWORD_PTR refData = 0;
    bool removed = false;
};
using Entry = std::shared_ptr<Subclass>;

struct Chain {
    WNDPROC original = nullptr;
    std::vector<Entry> entries;  // the most recent last
};

// Only the window's thread touches its chain, but the windows of all threads share the map.
std::mutex& chainsMutex() {
    static auto* m = new std::mutex();
    return *m;
}
std::map<HWND, Chain>& chains() {
    static auto* c = new std::map<HWND, Chain>();
    return *c;
}

// What the subclass procedures running on this thread pass a message on to, innermost last: the
// window and the entries left to call.
struct Running {
    HWND hwnd;
    std::vector<Entry> rest;  // the next to call last
    WNDPROC original;
};
thread_local std::vector<Running*> running;

LRESULT callNext(Running& r, UINT message, WPARAM wParam, LPARAM lParam) {
    while (!r.rest.empty()) {
        Entry e = r.rest.back();
        r.rest.pop_back();
        {
            std::lock_guard<std::mutex> lock(chainsMutex());
            if (e->removed) continue;
        }
        return e->procedure(r.hwnd, message, wParam, lParam, e->id, e->refData);
    }
    return r.original ? r.original(r.hwnd, message, wParam, lParam) : 0;
}

LRESULT CALLBACK subclassedWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Running r{hwnd, {}, nullptr};
    {
        std::lock_guard<std::mutex> lock(chainsMutex());
        auto it = chains().find(hwnd);
        if (it == chains().end()) return 0;
        r.rest = it->second.entries;  // the most recent is called first: it is last
        r.original = it->second.original;
    }
    running.push_back(&r);
    LRESULT result = callNext(r, message, wParam, lParam);
    running.pop_back();
    if (message == WM_NCDESTROY) {
        std::lock_guard<std::mutex> lock(chainsMutex());
        auto it = chains().find(hwnd);
        if (it != chains().end()) {
            for (auto& e : it->second.entries) e->removed = true;
            chains().erase(it);
        }
    }
    return result;
}

bool onOwnThread(HWND hwnd) {
    auto w = sim::messages::ownWindow(hwnd);
    return w && w->tid == GetCurrentThreadId();
}

}  // namespace

BOOL WINAPI SetWindowSubclass(HWND hwnd, SUBCLASSPROC procedure, UINT_PTR id, DWORD_PTR refData) {
    SIM_FAULT(kSetWindowSubclass);
    if (!procedure || !onOwnThread(hwnd)) return FALSE;
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(chainsMutex());
        Chain& c = chains()[hwnd];
        for (auto& e : c.entries) {
            // The same procedure and id: its reference data is replaced.
            if (e->procedure == procedure && e->id == id) {
                e->refData = refData;
                return TRUE;
            }
        }
        first = c.entries.empty() && !c.original;
        c.entries.push_back(std::make_shared<Subclass>(Subclass{procedure, id, refData, false}));
    }
    if (first) {
        WNDPROC original = sim::messages::setWindowProc(hwnd, subclassedWindowProc);
        std::lock_guard<std::mutex> lock(chainsMutex());
        chains()[hwnd].original = original;
    }
    return TRUE;
}

BOOL WINAPI GetWindowSubclass(HWND hwnd, SUBCLASSPROC procedure, UINT_PTR id, DWORD_PTR* refData) {
    SIM_FAULT(kGetWindowSubclass);
    if (!onOwnThread(hwnd)) return FALSE;
    std::lock_guard<std::mutex> lock(chainsMutex());
    auto it = chains().find(hwnd);
    if (it == chains().end()) return FALSE;
    for (const auto& e : it->second.entries) {
        if (e->procedure == procedure && e->id == id) {
            if (refData) *refData = e->refData;
            return TRUE;
        }
    }
    return FALSE;
}

// A subclass removed while its procedure runs finishes that call; the chain stays in front of
// the window until it is destroyed, even when empty, as the window procedure it replaced may
// have been replaced again since.
BOOL WINAPI RemoveWindowSubclass(HWND hwnd, SUBCLASSPROC procedure, UINT_PTR id) {
    SIM_FAULT(kRemoveWindowSubclass);
    if (!onOwnThread(hwnd)) return FALSE;
    std::lock_guard<std::mutex> lock(chainsMutex());
    auto it = chains().find(hwnd);
    if (it == chains().end()) return FALSE;
    auto& entries = it->second.entries;
    for (auto e = entries.begin(); e != entries.end(); ++e) {
        if ((*e)->procedure == procedure && (*e)->id == id) {
            (*e)->removed = true;
            entries.erase(e);
            return TRUE;
        }
    }
    return FALSE;
}

// Passes the message to the next subclass of the chain that is running on this thread, or to
// the window's own procedure. Outside a subclass procedure of the window, it does nothing.
LRESULT WINAPI DefSubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    SIM_FAULT(kDefSubclassProc);
    for (auto it = running.rbegin(); it != running.rend(); ++it) {
        if ((*it)->hwnd != hwnd) continue;
        // The rest of the chain runs as a new pass over what is left, so that a nested message
        // (sent while this one is handled) starts again at the front.
        Running nested{hwnd, (*it)->rest, (*it)->original};
        running.push_back(&nested);
        LRESULT result = callNext(nested, message, wParam, lParam);
        running.pop_back();
        return result;
    }
    return 0;
}

namespace {
template <typename F>
FARPROC exported(F* function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

const sim::loader::Export kExports[] = {
    {"comctl32.dll", "SetWindowSubclass", exported(&SetWindowSubclass), nullptr, 410},
    {"comctl32.dll", "GetWindowSubclass", exported(&GetWindowSubclass), nullptr, 411},
    {"comctl32.dll", "RemoveWindowSubclass", exported(&RemoveWindowSubclass), nullptr, 412},
    {"comctl32.dll", "DefSubclassProc", exported(&DefSubclassProc), nullptr, 413},
};
}  // namespace
