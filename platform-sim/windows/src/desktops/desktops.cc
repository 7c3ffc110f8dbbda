// Desktops of the window station "WinSta0". Description section "desktops": [{"name": "Default",
// "owner": "SY", "sddl": "...", "picture": {...}}, ...] (default: Default open to interactive
// users, Winlogon to LocalSystem only, showing a dark blue sign-in screen, both owned by
// LocalSystem; the owner may also come from the SDDL's "O:"); a desktop without a picture shows
// each monitor's own picture (the user's desktop);
// live state area `desktops`: {"input": "Winlogon"} switches the input desktop (what the service's
// secure attention sequence and locking the workstation do), and "created" holds the desktops
// that processes made with CreateDesktopW ({"<name>": {"sddl", "creator"}}), each of which lasts
// while the process that made it runs. A process starts on its identity's `extra.desktop` (the
// agent: "Winlogon"), else "Default"; each thread can move with SetThreadDesktop until it owns
// windows or hooks. While the console session is locked the input desktop is Winlogon.
#include "desktops.h"

#include <cstring>
#include <cwchar>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "../kernel/objects.h"
#include "../text/object_names.h"
#include "../security/security_model.h"
#include "model/processes.h"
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
const sim::FaultPointOf<HDESK> kCreateDesktopW{"CreateDesktopW", sim::FailsWith::LastError,
                                               nullptr};
const sim::FaultPointOf<BOOL> kGetUserObjectSecurity{"GetUserObjectSecurity",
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
        if (item["owner"].present() || !sd->owner) {
            auto owner = sim::security::parseSid(sim::fromUtf8(item["owner"].string("SY")));
            if (!owner) item["owner"].fail("expected a SID or an SDDL alias");
            sd->owner = *owner;
        }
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
    R"json([{"name": "Default", "owner": "SY", "sddl": "D:(A;;GA;;;SY)(A;;GA;;;IU)"},
            {"name": "Winlogon", "owner": "SY", "sddl": "D:(A;;GA;;;SY)",
             "picture": {"kind": "solid", "color": "#203870"}}])json"};

struct DesktopObject : sim::kernel::Object {
    std::wstring name;
    DWORD access = 0;
    const char* typeName() const override { return "Desktop"; }
};

// A desktop of the station by name (letter case ignored): a described one, else one that a
// process made and that still lasts.
std::optional<DesktopDesc> findDesktop(const std::wstring& name) {
    for (const auto& d : kDesktops.get()) {
        if (sim::text::sameObjectName(d.name, name)) return d;
    }
    sim::Json live = sim::live::read(sim::live::Area::desktops);
    if (!live.is_object() || !live.contains("created") || !live["created"].is_object())
        return std::nullopt;
    for (const auto& [key, entry] : live["created"].items()) {
        std::wstring created = sim::fromUtf8(key);
        if (!sim::text::sameObjectName(created, name) || !entry.is_object()) continue;
        if (!sim::model::isRunning(entry.value("creator", 0u))) return std::nullopt;
        auto sd = sim::security::parseSddl(sim::fromUtf8(entry.value("sddl", std::string())));
        if (!sd) return std::nullopt;
        DesktopDesc d;
        d.name = created;
        d.descriptor = sim::security::selfRelative(*sd);
        return d;
    }
    return std::nullopt;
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
        if (auto d = findDesktop(name)) return d->name;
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
        if (auto d = findDesktop(L"Winlogon")) return d->name;
    }
    sim::Json live = sim::live::read(sim::live::Area::desktops);
    if (live.is_object() && live.contains("input") && live["input"].is_string()) {
        std::wstring name = sim::fromUtf8(live["input"].get<std::string>());
        if (auto d = findDesktop(name)) return d->name;
    }
    return L"Default";
}

sim::Json desktopPicture(const std::wstring& name) {
    auto d = findDesktop(name);
    return d ? d->picture : sim::Json();
}

bool processMayRead(const std::wstring& name) {
    auto d = findDesktop(name);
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
    auto d = findDesktop(inputDesktopName());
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
    auto d = findDesktop(name);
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

namespace {

// The owner a creator may give a new object: itself, or the Administrators group when its token
// holds it.
bool mayOwn(const sim::security::SidBytes& owner, const sim::ProcessIdentity& who) {
    if (owner == sim::security::sidOf(who.userSid)) return true;
    auto admins = sim::security::sidOf("S-1-5-32-544");
    if (owner != admins) return false;
    for (const auto& sid : sim::security::tokenSids(who)) {
        if (sid == admins) return true;
    }
    return false;
}

}  // namespace

HDESK WINAPI CreateDesktopW(LPCWSTR name, LPCWSTR device, DEVMODEW* mode, DWORD flags,
                            ACCESS_MASK access, LPSECURITY_ATTRIBUTES sa) {
    SIM_FAULT(kCreateDesktopW);
    // Device and mode are reserved; names have no backslash.
    if (!name || !*name || std::wcschr(name, L'\\') || device || mode ||
        (flags & ~DWORD(DF_ALLOWOTHERACCOUNTHOOK))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!sim::isUtf16(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    // A desktop of that name that exists already is opened.
    if (auto d = findDesktop(name)) return openDesktop(*d, access);
    const auto& me = sim::currentProcess();
    sim::security::Descriptor sd;
    if (sa && sa->lpSecurityDescriptor) {
        auto bytes = sim::security::selfRelative(sa->lpSecurityDescriptor);
        auto given = sim::security::readDescriptor(bytes.data(), bytes.size());
        if (!given) {
            SetLastError(ERROR_INVALID_SECURITY_DESCR);
            return nullptr;
        }
        sd = *given;
    }
    // The creator owns the desktop; without a DACL of its own the desktop gets the creator's
    // default one: its user and LocalSystem, full control.
    if (!sd.owner) sd.owner = sim::security::sidOf(me.userSid);
    if (!mayOwn(*sd.owner, me)) {
        SetLastError(ERROR_INVALID_OWNER);
        return nullptr;
    }
    if (!sd.daclPresent) {
        auto fallback =
            sim::security::parseSddl(L"D:(A;;GA;;;" + sim::fromUtf8(me.userSid) + L")(A;;GA;;;SY)");
        sd.daclPresent = true;
        sd.dacl = fallback->dacl;
    }
    std::string key = sim::toUtf8(name);
    std::string sddl = sim::toUtf8(sim::security::toSddl(sd));
    bool made = false;
    sim::live::update(sim::live::Area::desktops, [&](sim::Json& live) {
        if (!live.is_object()) live = sim::Json::object();
        sim::Json& created = live["created"];
        if (!created.is_object()) created = sim::Json::object();
        // Another process may have made it meanwhile; one whose creator has ended is gone.
        for (auto it = created.begin(); it != created.end();) {
            bool gone =
                !it.value().is_object() || !sim::model::isRunning(it.value().value("creator", 0u));
            if (gone) {
                it = created.erase(it);
            } else if (sim::text::sameObjectName(sim::fromUtf8(it.key()), name)) {
                return;
            } else {
                ++it;
            }
        }
        created[key] = {{"sddl", sddl}, {"creator", GetCurrentProcessId()}};
        made = true;
    });
    auto d = findDesktop(name);
    if (!d) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (!made) return openDesktop(*d, access);
    sim::journal("desktops", {{"event", "created"}, {"name", key}, {"sddl", sddl}});
    // The creator holds what it asked for.
    auto object = std::make_shared<DesktopObject>();
    object->name = d->name;
    object->access = sim::security::mapGeneric(access, kDesktopMapping);
    return reinterpret_cast<HDESK>(sim::kernel::insert(std::move(object)));
}

BOOL WINAPI GetUserObjectSecurity(HANDLE handle, PSECURITY_INFORMATION requested,
                                  PSECURITY_DESCRIPTOR descriptor, DWORD length, LPDWORD needed) {
    SIM_FAULT(kGetUserObjectSecurity);
    auto object = sim::kernel::lookupAs<DesktopObject>(handle);
    if (!object) return FALSE;
    if (!requested || !needed) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SECURITY_INFORMATION info = *requested;
    DWORD want = sim::security::rightsToRead(info);
    if ((object->access & want) != want) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    auto d = findDesktop(object->name);
    auto sd = d ? sim::security::readDescriptor(d->descriptor.data(), d->descriptor.size())
                : std::nullopt;
    if (!sd) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return sim::security::copyParts(*sd, info, descriptor, length, needed) ? TRUE : FALSE;
}
