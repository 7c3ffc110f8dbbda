// Desktops of the window station "WinSta0". Description section "desktops": [{"name": "Default",
// "sddl": "...", "picture": {...}}, ...] (default: Default open to interactive users, Winlogon to
// LocalSystem only, showing a dark blue sign-in screen); a desktop without a picture shows each
// monitor's own picture (the user's desktop);
// live state area `desktops`: {"input": "Winlogon"} switches the input desktop (what the service's
// secure attention sequence and locking the workstation do). A process starts on its identity's
// `extra.desktop` (the agent: "Winlogon"), else "Default"; each thread can move with
// SetThreadDesktop until it owns windows or hooks. While the console session is locked the input
// desktop is Winlogon.
#include "desktops.h"

#include <cstring>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "../kernel/objects.h"
#include "../text/object_names.h"
#include "../security/security_model.h"
#include "model/session_lock.h"
#include "model/sessions.h"
#include "platform_sim/description.h"
#include "platform_sim/live.h"
#include "platform_sim/machine.h"

namespace sim::desktops {
namespace {

const sim::FaultPointOf<HDESK> kOpenInputDesktop{"OpenInputDesktop", sim::FailsWith::LastError,
                                                 nullptr};
const sim::FaultPointOf<HDESK> kOpenDesktopW{"OpenDesktopW", sim::FailsWith::LastError, nullptr};
const sim::FaultPointOf<HDESK> kGetThreadDesktop{"GetThreadDesktop", sim::FailsWith::LastError,
                                                 nullptr};
const sim::FaultPointOf<BOOL> kSetThreadDesktop{"SetThreadDesktop", sim::FailsWith::LastError,
                                                FALSE};
const sim::FaultPointOf<BOOL> kCloseDesktop{"CloseDesktop", sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kGetUserObjectInformationW{"GetUserObjectInformationW",
                                                         sim::FailsWith::LastError, FALSE};

constexpr GENERIC_MAPPING kDesktopMapping = {
    STANDARD_RIGHTS_READ | DESKTOP_ENUMERATE | DESKTOP_READOBJECTS,
    STANDARD_RIGHTS_WRITE | DESKTOP_CREATEMENU | DESKTOP_CREATEWINDOW | DESKTOP_HOOKCONTROL |
        DESKTOP_JOURNALPLAYBACK | DESKTOP_JOURNALRECORD | DESKTOP_WRITEOBJECTS,
    STANDARD_RIGHTS_EXECUTE | DESKTOP_SWITCHDESKTOP, STANDARD_RIGHTS_REQUIRED | 0x1FF};

struct DesktopDesc {
    std::wstring name;
    std::vector<uint8_t> descriptor;  // self-relative
    sim::Json picture;                // null: each monitor's own
};

std::vector<DesktopDesc> parseDesktops(const sim::desc::Field& section) {
    std::vector<DesktopDesc> out;
    for (const auto& item : section.items()) {
        DesktopDesc d;
        d.name = sim::fromUtf8(item["name"].string());
        if (d.name.empty() || d.name.find(L'\\') != std::wstring::npos)
            item["name"].fail("expected a desktop name without a backslash");
        auto sd = sim::security::parseSddl(sim::fromUtf8(item["sddl"].string("D:(A;;GA;;;SY)")));
        if (!sd) item["sddl"].fail("expected a security descriptor in SDDL");
        d.descriptor = sim::security::selfRelative(*sd);
        if (item["picture"].present()) {
            if (!item["picture"].json().is_object())
                item["picture"].fail("expected a picture object");
            d.picture = item["picture"].json();
        }
        out.push_back(std::move(d));
    }
    return out;
}
const sim::desc::Section<std::vector<DesktopDesc>> kDesktops{
    "desktops", parseDesktops,
    R"json([{"name": "Default", "sddl": "D:(A;;GA;;;SY)(A;;GA;;;IU)"},
            {"name": "Winlogon", "sddl": "D:(A;;GA;;;SY)",
             "picture": {"kind": "solid", "color": "#203870"}}])json"};

struct DesktopObject : sim::kernel::Object {
    std::wstring name;
    DWORD access = 0;
    const char* typeName() const override { return "Desktop"; }
};

const DesktopDesc* findDesktop(const std::wstring& name) {
    for (const auto& d : kDesktops.get()) {
        if (sim::text::sameObjectName(d.name, name)) return &d;
    }
    return nullptr;
}

struct ThreadState {
    std::mutex lock;
    std::string machine;  // the root these belong to (the control API moves between machines)
    HDESK initial = nullptr;
    std::map<DWORD, HDESK> current;  // threads that have moved (or asked)
    std::map<DWORD, bool> ownsObjects;
};
ThreadState& threads() {
    static auto* s = new ThreadState();
    return *s;
}

// A thread that ends leaves its desktop (its id may come again for another thread).
struct ThreadExit {
    bool moved = false;
    ~ThreadExit() {
        if (!moved) return;
        auto& s = threads();
        std::lock_guard<std::mutex> guard(s.lock);
        s.current.erase(GetCurrentThreadId());
        s.ownsObjects.erase(GetCurrentThreadId());
    }
};
thread_local ThreadExit threadExit;

std::wstring startDesktop() {
    const auto& extra = sim::currentProcess().extra;
    if (extra.is_object() && extra.contains("desktop") && extra["desktop"].is_string()) {
        std::wstring name = sim::fromUtf8(extra["desktop"].get<std::string>());
        // "winsta0\winlogon" names the station too.
        size_t slash = name.find(L'\\');
        if (slash != std::wstring::npos) name = name.substr(slash + 1);
        if (const auto* d = findDesktop(name)) return d->name;
    }
    return L"Default";
}

DWORD checkAccess(const DesktopDesc& d, DWORD access, DWORD* granted) {
    return sim::security::accessCheck(d.descriptor.data(), d.descriptor.size(),
                                      sim::currentProcess(), access, kDesktopMapping, granted);
}

HDESK openDesktop(const DesktopDesc& d, DWORD access) {
    DWORD granted = 0;
    DWORD error = checkAccess(d, access, &granted);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return nullptr;
    }
    auto object = std::make_shared<DesktopObject>();
    object->name = d.name;
    object->access = granted;
    return reinterpret_cast<HDESK>(sim::kernel::insert(std::move(object)));
}

// With the lock held: the handle the system keeps for the desktop the process started on (one,
// never closed).
HDESK initialLocked(ThreadState& s) {
    std::string machine = sim::rootPath().string();
    if (s.machine != machine || !s.initial) {
        s.machine = machine;
        s.current.clear();
        s.ownsObjects.clear();
        auto object = std::make_shared<DesktopObject>();
        object->name = startDesktop();
        object->access = kDesktopMapping.GenericAll;
        s.initial = reinterpret_cast<HDESK>(sim::kernel::insert(std::move(object)));
    }
    return s.initial;
}

HDESK initialHandle() {
    auto& s = threads();
    std::lock_guard<std::mutex> guard(s.lock);
    return initialLocked(s);
}

HDESK threadHandle(DWORD tid) {
    auto& s = threads();
    std::lock_guard<std::mutex> guard(s.lock);
    HDESK initial = initialLocked(s);
    auto it = s.current.find(tid);
    return it != s.current.end() ? it->second : initial;
}

}  // namespace

std::wstring inputDesktopName() {
    // A locked console session shows its lock screen on the secure desktop, which takes the
    // input until the session is unlocked, whatever was switched to before.
    if (sim::model::sessionLocked(sim::model::consoleSessionId(), sim::clockNowNs())) {
        if (const auto* d = findDesktop(L"Winlogon")) return d->name;
    }
    sim::Json live = sim::live::read(sim::live::Area::desktops);
    if (live.is_object() && live.contains("input") && live["input"].is_string()) {
        std::wstring name = sim::fromUtf8(live["input"].get<std::string>());
        if (const auto* d = findDesktop(name)) return d->name;
    }
    return L"Default";
}

sim::Json desktopPicture(const std::wstring& name) {
    const auto* d = findDesktop(name);
    return d ? d->picture : sim::Json();
}

bool processMayRead(const std::wstring& name) {
    const auto* d = findDesktop(name);
    DWORD granted = 0;
    return d && checkAccess(*d, DESKTOP_READOBJECTS, &granted) == ERROR_SUCCESS;
}

std::wstring threadDesktopName() {
    DWORD error = GetLastError();
    auto object = sim::kernel::lookupAs<DesktopObject>(threadHandle(GetCurrentThreadId()));
    SetLastError(error);
    return object ? object->name : L"";
}

void noteThreadOwnsUserObjects(DWORD threadId) {
    auto& s = threads();
    std::lock_guard<std::mutex> guard(s.lock);
    s.ownsObjects[threadId] = true;
    if (threadId == GetCurrentThreadId()) threadExit.moved = true;
}

}  // namespace sim::desktops

using namespace sim::desktops;

HDESK WINAPI OpenInputDesktop(DWORD flags, BOOL inherit, ACCESS_MASK access) {
    SIM_FAULT(kOpenInputDesktop);
    (void)flags;
    (void)inherit;
    const auto* d = findDesktop(inputDesktopName());
    if (!d) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return openDesktop(*d, access);
}

HDESK WINAPI OpenDesktopW(LPCWSTR name, DWORD flags, BOOL inherit, ACCESS_MASK access) {
    SIM_FAULT(kOpenDesktopW);
    (void)flags;
    (void)inherit;
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!sim::isUtf16(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    const auto* d = findDesktop(name);
    if (!d) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return openDesktop(*d, access);
}

HDESK WINAPI GetThreadDesktop(DWORD threadId) {
    SIM_FAULT(kGetThreadDesktop);
    if (threadId == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return threadHandle(threadId);
}

BOOL WINAPI SetThreadDesktop(HDESK desktop) {
    SIM_FAULT(kSetThreadDesktop);
    auto object = sim::kernel::lookupAs<DesktopObject>(desktop);
    if (!object) return FALSE;
    DWORD tid = GetCurrentThreadId();
    HDESK now = threadHandle(tid);
    auto& s = threads();
    std::lock_guard<std::mutex> guard(s.lock);
    auto current = sim::kernel::lookupAs<DesktopObject>(now);
    // A thread with windows or hooks stays where they are.
    if (s.ownsObjects.count(tid) &&
        !(current && sim::text::sameObjectName(current->name, object->name))) {
        SetLastError(ERROR_BUSY);
        return FALSE;
    }
    if (desktop == initialLocked(s)) {
        s.current.erase(tid);
    } else {
        s.current[tid] = desktop;
        threadExit.moved = true;
    }
    return TRUE;
}

BOOL WINAPI CloseDesktop(HDESK desktop) {
    SIM_FAULT(kCloseDesktop);
    if (!sim::kernel::lookupAs<DesktopObject>(desktop)) return FALSE;
    if (desktop == initialHandle()) {
        SetLastError(ERROR_BUSY);
        return FALSE;
    }
    {
        // A handle some thread of the process is attached through stays open.
        auto& s = threads();
        std::lock_guard<std::mutex> guard(s.lock);
        for (const auto& [tid, h] : s.current) {
            if (h == desktop) {
                SetLastError(ERROR_BUSY);
                return FALSE;
            }
        }
    }
    return sim::kernel::close(desktop) ? TRUE : FALSE;
}

BOOL WINAPI GetUserObjectInformationW(HANDLE handle, int index, PVOID info, DWORD length,
                                      LPDWORD needed) {
    SIM_FAULT(kGetUserObjectInformationW);
    auto object = sim::kernel::lookupAs<DesktopObject>(handle);
    if (!object) return FALSE;
    std::wstring text;
    if (index == UOI_NAME) {
        text = object->name;
    } else if (index == UOI_TYPE) {
        text = L"Desktop";
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD bytes = DWORD((text.size() + 1) * sizeof(wchar_t));
    if (needed) *needed = bytes;
    if (!info || length < bytes) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(info, text.c_str(), bytes);
    return TRUE;
}
