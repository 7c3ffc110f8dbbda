// The service control manager's client side and its state. Description section "services":
// [{"name": "OrvendeliaService", "sddl": "...", "image": "C:\\...\\Service.exe",
// "arguments": ["--dev"]}] (a service's security descriptor, default Windows' default for a new
// service: LocalSystem query, start, stop, pause, interrogate and user-defined controls,
// Administrators everything, interactive users and services query, interrogate and user-defined
// controls; the program the manager starts, a program of the description's "programs"). Live
// state: service_manager.h; a descriptor set with SetServiceObjectSecurity is kept there and
// outlives the service's process, as the manager keeps it in its database. Every control sent to
// a service is journaled ("serviceControls": service, control, sender pid).
#include "service_manager.h"

#include <winsvc.h>

#include <cstring>
#include <cwctype>
#include <memory>

#include "../kernel/objects.h"
#include "model/processes.h"
#include "model/programs.h"
#include "../text/object_names.h"
#include "../security/security_model.h"
#include "platform_sim/description.h"
#include "platform_sim/live.h"
#include "platform_sim/machine.h"

namespace {

const sim::FaultPointOf<SC_HANDLE> kOpenSCManagerW{"OpenSCManagerW", sim::FailsWith::LastError,
                                                   nullptr};
const sim::FaultPointOf<SC_HANDLE> kOpenServiceW{"OpenServiceW", sim::FailsWith::LastError,
                                                 nullptr};
const sim::FaultPointOf<BOOL> kControlService{"ControlService", sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kCloseServiceHandle{"CloseServiceHandle", sim::FailsWith::LastError,
                                                  FALSE};

const sim::FaultPointOf<BOOL> kQueryServiceObjectSecurity{"QueryServiceObjectSecurity",
                                                          sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kSetServiceObjectSecurity{"SetServiceObjectSecurity",
                                                        sim::FailsWith::LastError, FALSE};

// The generic mapping that accessCheck uses to turn GENERIC_* bits into service rights. For
// example, GENERIC_EXECUTE becomes standard execute rights plus start, stop, pause/continue and
// user-defined controls, so a caller that may send user-defined controls but not start or stop
// cannot be granted GENERIC_EXECUTE.
constexpr GENERIC_MAPPING kServiceMapping = {
    STANDARD_RIGHTS_READ | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
        SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE,
    STANDARD_RIGHTS_WRITE | SERVICE_CHANGE_CONFIG,
    STANDARD_RIGHTS_EXECUTE | SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE |
        SERVICE_USER_DEFINED_CONTROL,
    SERVICE_ALL_ACCESS};

// What the control manager gives a service created without a descriptor of its own.
constexpr const char* kDefaultServiceSddl =
    "O:SYG:SYD:(A;;0x201FD;;;SY)(A;;0xF01FF;;;BA)(A;;0x2018D;;;IU)(A;;0x2018D;;;SU)";

// One entry of the description's "services" section, parsed by kServices. The name keeps the
// description's spelling, which journals report and which becomes the live key when no record
// exists yet.
struct ServiceDesc {
    std::wstring name;
    // The described descriptor in self-relative form, from "sddl" or else kDefaultServiceSddl;
    // serviceSecurity falls back to it whenever the live state holds no readable descriptor of its
    // own.
    std::vector<uint8_t> descriptor;
    // Empty when the description names no image; start then refuses the service, so such a service
    // can only be opened, queried and controlled through a "running" live record.
    std::wstring image;
    std::vector<std::string> arguments;
};

std::vector<ServiceDesc> parseServices(const sim::desc::Field& section) {
    std::vector<ServiceDesc> out;
    for (const auto& item : section.items()) {
        ServiceDesc d;
        d.name = sim::fromUtf8(item["name"].string());
        // A missing "sddl" takes the default descriptor; one that does not parse is reported
        // against the item itself.
        auto sd = sim::security::parseSddl(sim::fromUtf8(item["sddl"].string(kDefaultServiceSddl)));
        if (!sd) item["sddl"].fail("expected a security descriptor in SDDL");
        d.descriptor = sim::security::selfRelative(*sd);
        d.image = sim::fromUtf8(item["image"].string(""));
        for (const auto& a : item["arguments"].items()) d.arguments.push_back(a.string());
        out.push_back(std::move(d));
    }
    return out;
}
const sim::desc::Section<std::vector<ServiceDesc>> kServices{"services", parseServices};

// Handle type of OpenSCManagerW. It holds no state: its type alone is what OpenServiceW and
// CloseServiceHandle accept.
struct ManagerObject : sim::kernel::Object {
    const char* typeName() const override { return "ServiceManager"; }
};
struct ServiceObject : sim::kernel::Object {
    std::wstring name;
    // The access granted at open, already mapped to specific rights. ControlService,
    // QueryServiceObjectSecurity and SetServiceObjectSecurity test their needs against it instead
    // of the DACL, so a later DACL change does not alter a handle already open.
    DWORD access = 0;
    const char* typeName() const override { return "Service"; }
};

// The live record of a service, found without regard to case.
sim::Json record(const sim::Json& live, const std::wstring& name, std::string* key = nullptr) {
    // Returns a copy of the record, or JSON null when no key matches or the value is not an
    // object; *key is written only on a match, so a lookup of "orvendeliaservice" yields the
    // stored spelling.
    if (!live.is_object()) return nullptr;
    for (const auto& [k, value] : live.items()) {
        if (sim::text::sameObjectName(sim::fromUtf8(k), name) && value.is_object()) {
            if (key) *key = k;
            return value;
        }
    }
    return nullptr;
}

// A record with no pid, such as an outside "running" service, or with the pid of a process that
// has ended, counts as having no process.
bool hasProcess(const sim::Json& entry) {
    return entry.is_object() && entry.contains("pid") &&
           sim::model::isRunning(entry.value("pid", 0u));
}

// Points into kServices' parsed vector and is matched without regard to case; null when the
// description has no such service.
const ServiceDesc* described(const std::wstring& name) {
    for (const auto& d : kServices.get()) {
        if (sim::text::sameObjectName(d.name, name)) return &d;
    }
    return nullptr;
}

// The service's security descriptor now: the one last set (live state), else the described one.
std::optional<sim::security::Descriptor> serviceSecurity(const ServiceDesc& d) {
    sim::Json entry = record(sim::live::read(sim::live::Area::services), d.name);
    // An "sddl" stored by SetServiceObjectSecurity takes precedence; if it fails to parse, the
    // described descriptor is used rather than failing the caller.
    if (entry.is_object() && entry.contains("sddl") && entry["sddl"].is_string()) {
        if (auto sd = sim::security::parseSddl(sim::fromUtf8(entry["sddl"].get<std::string>())))
            return sd;
    }
    return sim::security::readDescriptor(d.descriptor.data(), d.descriptor.size());
}

}  // namespace

SC_HANDLE WINAPI OpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD access) {
    SIM_FAULT(kOpenSCManagerW);
    (void)access;  // connecting is open to every authenticated user
    // Only the local manager is reachable: any non-empty machine name fails as an unavailable
    // server, while null or an empty string connects.
    if (machine && *machine) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    // Null selects the active database; any other name than "ServicesActive" is refused.
    if (database && std::wstring(database) != L"ServicesActive") {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    return reinterpret_cast<SC_HANDLE>(sim::kernel::insert(std::make_shared<ManagerObject>()));
}

SC_HANDLE WINAPI OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD access) {
    SIM_FAULT(kOpenServiceW);
    // Fails for anything but a manager handle; lookupAs decides the last error.
    if (!sim::kernel::lookupAs<ManagerObject>(manager)) return nullptr;
    if (!name || !sim::isUtf16(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    // The first described service whose name matches without regard to case is checked against its
    // current descriptor, with the calling process's identity as the subject.
    for (const auto& d : kServices.get()) {
        if (!sim::text::sameObjectName(d.name, name)) continue;
        DWORD granted = 0;
        auto sd = serviceSecurity(d);
        // A descriptor that cannot be read denies the open rather than granting anything.
        DWORD error = sd ? sim::security::accessCheck(*sd, sim::currentProcess(), access,
                                                      kServiceMapping, &granted)
                         : DWORD(ERROR_ACCESS_DENIED);
        if (error != ERROR_SUCCESS) {
            SetLastError(error);
            return nullptr;
        }
        auto object = std::make_shared<ServiceObject>();
        object->name = d.name;
        object->access = granted;
        return reinterpret_cast<SC_HANDLE>(sim::kernel::insert(std::move(object)));
    }
    // Reached only when no described service matches; a live record alone does not make a service
    // openable.
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
}

BOOL WINAPI ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
    SIM_FAULT(kControlService);
    auto object = sim::kernel::lookupAs<ServiceObject>(service);
    if (!object) return FALSE;
    // status is required even for controls whose answer carries none.
    if (!status) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Shutdown and session changes come from the system alone.
    DWORD needed = control >= 128 && control <= 255         ? SERVICE_USER_DEFINED_CONTROL
                   : control == SERVICE_CONTROL_STOP        ? SERVICE_STOP
                   : control == SERVICE_CONTROL_INTERROGATE ? SERVICE_INTERROGATE
                   : control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE
                       ? DWORD(SERVICE_PAUSE_CONTINUE)
                       : 0;
    // Every control other than the four kinds above and 128–255 is refused before the handle's
    // access is consulted, so shutdown fails with ERROR_INVALID_SERVICE_CONTROL even on a
    // full-access handle.
    if (!needed) {
        SetLastError(ERROR_INVALID_SERVICE_CONTROL);
        return FALSE;
    }
    // A handle opened only for SERVICE_USER_DEFINED_CONTROL fails SERVICE_CONTROL_STOP here with
    // ERROR_ACCESS_DENIED, before anything is journaled or queued.
    if (!(object->access & needed)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    bool filled = false;
    // sendControl writes into this local copy. The caller's status changes only when sendControl
    // marks it filled, which it also does for its refusals, so a failing call can still return the
    // service's current status.
    SERVICE_STATUS latest{};
    DWORD error = sim::services::sendControl(object->name, control, 0, 0, &latest, &filled);
    if (filled) *status = latest;
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI CloseServiceHandle(SC_HANDLE handle) {
    SIM_FAULT(kCloseServiceHandle);
    // Only manager and service handles close here; any other kernel handle, and a handle already
    // closed, fails with ERROR_INVALID_HANDLE.
    auto object = sim::kernel::lookup(handle);
    if (!object || (!std::dynamic_pointer_cast<ManagerObject>(object) &&
                    !std::dynamic_pointer_cast<ServiceObject>(object))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return sim::kernel::close(handle) ? TRUE : FALSE;
}

BOOL WINAPI QueryServiceObjectSecurity(SC_HANDLE service, SECURITY_INFORMATION info,
                                       PSECURITY_DESCRIPTOR descriptor, DWORD size,
                                       LPDWORD needed) {
    SIM_FAULT(kQueryServiceObjectSecurity);
    auto object = sim::kernel::lookupAs<ServiceObject>(service);
    if (!object) return FALSE;
    // needed is mandatory even for a size probe; copyParts uses it to report the required size
    // when the buffer is too small.
    if (!needed) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The rights that reading the requested parts takes, by rightsToRead; every one of them must
    // be in the handle's granted access.
    DWORD want = sim::security::rightsToRead(info);
    const ServiceDesc* d = described(object->name);
    auto sd = d ? serviceSecurity(*d) : std::nullopt;
    // A service no longer in the description reports not existing before any access test.
    if (!sd || (object->access & want) != want) {
        SetLastError(sd ? ERROR_ACCESS_DENIED : ERROR_SERVICE_DOES_NOT_EXIST);
        return FALSE;
    }
    return sim::security::copyParts(*sd, info, descriptor, size, needed) ? TRUE : FALSE;
}

BOOL WINAPI SetServiceObjectSecurity(SC_HANDLE service, SECURITY_INFORMATION info,
                                     PSECURITY_DESCRIPTOR descriptor) {
    SIM_FAULT(kSetServiceObjectSecurity);
    auto object = sim::kernel::lookupAs<ServiceObject>(service);
    if (!object) return FALSE;
    // Descriptors here are self-relative (the only form the platform hands out).
    auto bytes = descriptor ? sim::security::selfRelative(descriptor) : std::vector<uint8_t>();
    auto given = sim::security::readDescriptor(bytes.data(), bytes.size());
    if (!given) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    // Each named part adds its right: DACL needs WRITE_DAC, owner or group WRITE_OWNER, SACL
    // ACCESS_SYSTEM_SECURITY; info naming both DACL and owner needs both rights.
    DWORD want = 0;
    if (info & DACL_SECURITY_INFORMATION) want |= WRITE_DAC;
    if (info & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION)) want |= WRITE_OWNER;
    if (info & SACL_SECURITY_INFORMATION) want |= ACCESS_SYSTEM_SECURITY;
    const ServiceDesc* d = described(object->name);
    auto sd = d ? serviceSecurity(*d) : std::nullopt;
    if (!sd) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return FALSE;
    }
    if ((object->access & want) != want) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Parts that the information does not name are left as they are.
    if (info & OWNER_SECURITY_INFORMATION) sd->owner = given->owner;
    if (info & GROUP_SECURITY_INFORMATION) sd->group = given->group;
    if (info & DACL_SECURITY_INFORMATION) {
        sd->daclPresent = given->daclPresent;
        sd->dacl = given->dacl;
    }
    if (info & SACL_SECURITY_INFORMATION) {
        sd->saclPresent = given->saclPresent;
        sd->sacl = given->sacl;
    }
    // The merged descriptor is stored as SDDL; every later open, query and set reads it back
    // through serviceSecurity.
    std::string sddl = sim::toUtf8(sim::security::toSddl(*sd));
    std::wstring name = d->name;
    // Stored under the record's existing spelling when there is one, else the description's. The
    // "sddl" field sits beside pid and status, which start overwrites field by field, so it
    // survives restarts.
    sim::live::update(sim::live::Area::services, [&](sim::Json& live) {
        std::string key = sim::toUtf8(name);
        for (const auto& [k, v] : live.items()) {
            if (sim::text::sameObjectName(sim::fromUtf8(k), name)) key = k;
        }
        live[key]["sddl"] = sddl;
    });
    sim::journal("serviceSecurity",
                 {{"service", sim::toUtf8(name)}, {"sddl", sddl}, {"pid", GetCurrentProcessId()}});
    return TRUE;
}

namespace sim::services {

std::wstring describedName(const std::wstring& name) {
    const ServiceDesc* d = described(name);
    return d ? d->name : std::wstring();
}

// The default answer is a stopped own-process service with exit code 0, also used when no record
// exists.
SERVICE_STATUS statusOf(const std::wstring& name) {
    SERVICE_STATUS out{};
    out.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    out.dwCurrentState = SERVICE_STOPPED;
    Json entry = record(live::read(live::Area::services), name);
    if (!entry.is_object()) return out;
    // A record without pid is the outside-the-machine form: running only when "running" is true,
    // and it reports no accepted controls.
    if (!entry.contains("pid")) {
        if (entry.value("running", false)) out.dwCurrentState = SERVICE_RUNNING;
        return out;
    }
    const Json& st = entry.contains("status") ? entry["status"] : Json::object();
    if (!hasProcess(entry)) {
        // A service whose process has gone is stopped; its last exit code stays.
        out.dwWin32ExitCode = st.value("exitCode", 0u);
        if (st.value("state", 1u) != SERVICE_STOPPED) out.dwWin32ExitCode = 1067;  // ended
        return out;
    }
    // A live process that has not yet reported a status reads as start pending.
    out.dwServiceType = st.value("type", uint32_t(SERVICE_WIN32_OWN_PROCESS));
    out.dwCurrentState = st.value("state", uint32_t(SERVICE_START_PENDING));
    out.dwControlsAccepted = st.value("accepted", 0u);
    out.dwWin32ExitCode = st.value("exitCode", 0u);
    out.dwServiceSpecificExitCode = st.value("specificExitCode", 0u);
    out.dwCheckPoint = st.value("checkPoint", 0u);
    out.dwWaitHint = st.value("waitHint", 0u);
    return out;
}

DWORD sendControl(const std::wstring& name, DWORD control, DWORD eventType, DWORD session,
                  SERVICE_STATUS* status, bool* statusFilled) {
    *statusFilled = false;
    std::string key;
    Json entry = record(live::read(live::Area::services), name, &key);
    auto journalSent = [&] {
        journal("serviceControls",
                {{"service", toUtf8(name)}, {"control", control}, {"pid", GetCurrentProcessId()}});
    };
    // An outside service is journaled and answered with success and its statusOf, without queuing
    // anything or waiting.
    if (entry.is_object() && !entry.contains("pid") && entry.value("running", false)) {
        journalSent();
        *status = statusOf(name);
        *statusFilled = true;
        return ERROR_SUCCESS;
    }
    *status = statusOf(name);
    // Every refusal below fills status. No record, or a process that has ended, means not active.
    if (status->dwCurrentState == SERVICE_STOPPED) {
        *statusFilled = true;
        return ERROR_SERVICE_NOT_ACTIVE;
    }
    // Pending states take no control at all, stop included.
    if (status->dwCurrentState == SERVICE_START_PENDING ||
        status->dwCurrentState == SERVICE_STOP_PENDING) {
        *statusFilled = true;
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    }
    DWORD accepted = status->dwControlsAccepted;
    // Stop, shutdown, session changes and pause/continue need their accept bit. Interrogate and
    // user-defined controls pass and are left to the handler, so 200 is queued and may come back
    // as ERROR_CALL_NOT_IMPLEMENTED.
    bool acceptable = control == SERVICE_CONTROL_STOP       ? (accepted & SERVICE_ACCEPT_STOP)
                      : control == SERVICE_CONTROL_SHUTDOWN ? (accepted & SERVICE_ACCEPT_SHUTDOWN)
                      : control == SERVICE_CONTROL_SESSIONCHANGE
                          ? (accepted & SERVICE_ACCEPT_SESSIONCHANGE)
                      : control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE
                          ? (accepted & SERVICE_ACCEPT_PAUSE_CONTINUE)
                          : true;  // interrogate and the user-defined controls
    if (!acceptable) {
        *statusFilled = true;
        return ERROR_INVALID_SERVICE_CONTROL;
    }
    uint32_t pid = entry.value("pid", 0u);
    uint64_t id = 0;
    // Journaled only once the control is about to be queued, so the refusals above leave no
    // "serviceControls" entry.
    journalSent();
    // The id is taken and the control appended in one update, so two senders get distinct ids.
    // nextId starts at 1 and start never resets it, so ids keep rising across restarts.
    live::update(live::Area::services, [&](Json& live) {
        Json& e = live[key];
        id = e.value("nextId", uint64_t(1));
        e["nextId"] = id + 1;
        e["controls"].push_back(
            {{"id", id}, {"control", control}, {"eventType", eventType}, {"session", session}});
    });
    // The manager sends one control at a time and gives the handler 30 seconds.
    std::string answerKey = std::to_string(id);
    std::optional<DWORD> answer;
    bool gone = false;
    live::Watch watch{live::Area::services, live::Area::processes};
    int64_t deadline = kernel::deadlineAfterMs(30000);
    while (!answer && !gone) {
        Json e = record(live::read(live::Area::services), name);
        // The dispatcher writes answers[id] after its handler returns; erasing it here keeps the
        // answers map from growing.
        if (e.is_object() && e.contains("answers") && e["answers"].contains(answerKey)) {
            answer = e["answers"][answerKey].get<uint32_t>();
            live::update(live::Area::services,
                         [&](Json& live) { live[key]["answers"].erase(answerKey); });
            break;
        }
        // Checked after the answer, so an answer written just before the process ended is still
        // taken.
        if (!model::isRunning(pid)) {
            gone = true;
            break;
        }
        std::unique_lock<std::mutex> lock(waitMutex());
        // False means the 30-second machine-time deadline passed without a change, which ends in
        // ERROR_SERVICE_REQUEST_TIMEOUT.
        if (!waitUntil(lock, deadline, [&] { return watch.changed(); })) break;
        watch.reset();
    }
    if (!answer)
        return gone ? DWORD(ERROR_SERVICE_NOT_ACTIVE) : DWORD(ERROR_SERVICE_REQUEST_TIMEOUT);
    // Only a successful answer refreshes status; a handler's error code is returned with status
    // left unfilled.
    if (*answer == ERROR_SUCCESS) {
        *status = statusOf(name);
        *statusFilled = true;
    }
    return *answer;
}

uint32_t start(const std::string& utf8Name) {
    const ServiceDesc* d = described(fromUtf8(utf8Name));
    if (!d) throw std::runtime_error("no service named \"" + utf8Name + "\" in the description");
    // Refused while a process for the service runs; a record whose process has ended may be
    // started again.
    if (hasProcess(record(live::read(live::Area::services), d->name)))
        throw std::runtime_error("service " + utf8Name + " is already running");
    std::string program = model::hostProgram(d->image);
    if (d->image.empty() || program.empty())
        throw std::runtime_error("service " + utf8Name +
                                 " names no image of the description's \"programs\"");
    // LocalSystem in session 0 at system integrity. extra.service is what
    // StartServiceCtrlDispatcherW requires before it connects, and it is also the name passed to
    // the service's main.
    ProcessIdentity identity;
    identity.imagePath = d->image;
    identity.commandLine = L"\"" + d->image + L"\"";
    // Described arguments are appended unquoted after the quoted image path.
    for (const auto& a : d->arguments) identity.commandLine += L" " + fromUtf8(a);
    identity.userSid = "S-1-5-18";
    identity.sessionId = 0;
    identity.integrity = "system";
    identity.extra = {{"service", toUtf8(d->name)}};
    uint32_t error = 0;
    auto held = model::startHeld(program, d->arguments, {}, identity, &error);
    if (!held) throw std::runtime_error("cannot start " + program);
    // Written between startHeld and releaseHeld, so the record already holds the new pid, a
    // start-pending status and empty controls and answers when the program is released.
    live::update(live::Area::services, [&](Json& live) {
        std::string key = toUtf8(d->name);
        for (const auto& [k, v] : live.items()) {
            if (text::sameObjectName(fromUtf8(k), d->name)) key = k;
        }
        Json& e = live[key];
        e["pid"] = held->pid;
        e["status"] = {{"type", SERVICE_WIN32_OWN_PROCESS},
                       {"state", SERVICE_START_PENDING},
                       {"accepted", 0},
                       {"exitCode", 0},
                       {"specificExitCode", 0},
                       {"checkPoint", 0},
                       {"waitHint", 0}};
        e["controls"] = Json::array();
        e["answers"] = Json::object();
    });
    journal("serviceStarts", {{"service", toUtf8(d->name)}, {"process", held->pid}});
    model::releaseHeld(held->releaseFd);
    return held->pid;
}

}  // namespace sim::services
