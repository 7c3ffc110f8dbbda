// The service side of the control manager, in a service's own process: the dispatcher on the
// main thread (StartServiceCtrlDispatcherW) that starts the service's main function on a thread
// of its own and runs the registered handler for every control the manager sends
// (RegisterServiceCtrlHandlerExW), and the status the service reports (SetServiceStatus,
// journaled as "serviceStatus"). Session changes (logon, logoff, console connect and
// disconnect, lock and unlock) reach a service that accepts them as
// SERVICE_CONTROL_SESSIONCHANGE, in the order of the session notices (model/sessions.h).
#include <windows.h>
#include <winsvc.h>
#include <wtsapi32.h>

#include <atomic>
#include <thread>

#include "../text/object_names.h"
#include "model/sessions.h"
#include "platform_sim/live.h"
#include "service_manager.h"

namespace {

const sim::FaultPointOf<BOOL> kStartServiceCtrlDispatcherW{"StartServiceCtrlDispatcherW",
                                                           sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<SERVICE_STATUS_HANDLE> kRegisterServiceCtrlHandlerExW{
    "RegisterServiceCtrlHandlerExW", sim::FailsWith::LastError, nullptr};
const sim::FaultPointOf<BOOL> kSetServiceStatus{"SetServiceStatus", sim::FailsWith::LastError,
                                                FALSE};

const SERVICE_STATUS_HANDLE kStatusHandle = reinterpret_cast<SERVICE_STATUS_HANDLE>(0x5C0001);

struct Dispatcher {
    std::atomic<bool> started{false};
    std::wstring name;  // the service this process runs, once the dispatcher started
    std::string key;    // its key in the live state
    std::atomic<LPHANDLER_FUNCTION_EX> handler{nullptr};
    std::atomic<LPVOID> context{nullptr};
    std::atomic<bool> stopped{false};
};
Dispatcher& dispatcher() {
    static auto* d = new Dispatcher();
    return *d;
}

// The session notices after `seen` (model/sessions.h), and the last one's number.
std::vector<std::pair<DWORD, DWORD>> sessionNoticesAfter(uint64_t& seen) {
    std::vector<std::pair<DWORD, DWORD>> out;
    sim::Json live = sim::live::read(sim::live::Area::sessions);
    if (!live.is_object() || !live.contains("notices") || !live["notices"].is_array()) return out;
    for (const auto& n : live["notices"]) {
        uint64_t seq = n.value("seq", uint64_t(0));
        if (seq <= seen) continue;
        seen = seq;
        out.push_back({n.value("type", 0u), n.value("session", 0u)});
    }
    return out;
}

uint64_t lastNotice() {
    sim::Json live = sim::live::read(sim::live::Area::sessions);
    return live.is_object() ? live.value("nextNotice", uint64_t(1)) - 1 : 0;
}

DWORD callHandler(DWORD control, DWORD eventType, DWORD session) {
    LPHANDLER_FUNCTION_EX handler = dispatcher().handler.load();
    if (!handler) return ERROR_CALL_NOT_IMPLEMENTED;
    WTSSESSION_NOTIFICATION notice{sizeof(WTSSESSION_NOTIFICATION), session};
    void* data = control == SERVICE_CONTROL_SESSIONCHANGE ? &notice : nullptr;
    return handler(control, eventType, data, dispatcher().context.load());
}

DWORD acceptedControls() {
    return sim::services::statusOf(dispatcher().name).dwControlsAccepted;
}

// Runs on the dispatcher's thread until the service has stopped.
void dispatch() {
    Dispatcher& d = dispatcher();
    uint64_t seenNotice = lastNotice();
    sim::live::Watch watch{sim::live::Area::services, sim::live::Area::sessions};
    while (!d.stopped.load()) {
        sim::Json controls = sim::Json::array();
        sim::Json state = sim::live::read(sim::live::Area::services);
        bool pending = state.is_object() && state.contains(d.key) &&
                       state[d.key].contains("controls") && !state[d.key]["controls"].empty();
        if (pending)
            sim::live::update(sim::live::Area::services, [&](sim::Json& live) {
                sim::Json& e = live[d.key];
                if (e.contains("controls") && e["controls"].is_array()) {
                    controls = e["controls"];
                    e["controls"] = sim::Json::array();
                }
            });
        for (const auto& c : controls) {
            DWORD code = callHandler(c.value("control", 0u), c.value("eventType", 0u),
                                     c.value("session", 0u));
            std::string id = std::to_string(c.value("id", uint64_t(0)));
            sim::live::update(sim::live::Area::services,
                              [&](sim::Json& live) { live[d.key]["answers"][id] = code; });
        }
        auto notices = sessionNoticesAfter(seenNotice);
        if (!notices.empty() && (acceptedControls() & SERVICE_ACCEPT_SESSIONCHANGE)) {
            for (const auto& [type, session] : notices) {
                sim::journal(
                    "serviceSessionChanges",
                    {{"service", sim::toUtf8(d.name)}, {"eventType", type}, {"session", session}});
                callHandler(SERVICE_CONTROL_SESSIONCHANGE, type, session);
            }
        }
        std::unique_lock<std::mutex> lock(sim::waitMutex());
        sim::waitUntil(lock, INT64_MAX, [&] { return watch.changed() || d.stopped.load(); });
        watch.reset();
    }
}

}  // namespace

BOOL WINAPI StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table) {
    SIM_FAULT(kStartServiceCtrlDispatcherW);
    const sim::ProcessIdentity& self = sim::currentProcess();
    std::string service =
        self.extra.is_object() ? self.extra.value("service", std::string()) : std::string();
    // Only a process that the control manager started is connected to it.
    if (service.empty()) {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return FALSE;
    }
    if (!table || !table[0].lpServiceProc) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    Dispatcher& d = dispatcher();
    if (d.started.exchange(true)) {
        SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
        return FALSE;
    }
    d.name = sim::fromUtf8(service);
    d.key = service;
    sim::Json live = sim::live::read(sim::live::Area::services);
    if (live.is_object()) {
        for (const auto& [k, v] : live.items()) {
            if (sim::text::sameObjectName(sim::fromUtf8(k), d.name)) d.key = k;
        }
    }
    // A process of its own runs one service: the table's first entry, whatever its name.
    LPSERVICE_MAIN_FUNCTIONW main = table[0].lpServiceProc;
    std::wstring argument = d.name;
    try {
        std::thread([main, argument]() mutable {
            LPWSTR argv[] = {argument.data(), nullptr};
            main(1, argv);
        }).detach();
    } catch (const std::system_error&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    dispatch();
    return TRUE;
}

SERVICE_STATUS_HANDLE WINAPI RegisterServiceCtrlHandlerExW(LPCWSTR name,
                                                           LPHANDLER_FUNCTION_EX handler,
                                                           LPVOID context) {
    SIM_FAULT(kRegisterServiceCtrlHandlerExW);
    if (!name || !handler || !sim::isUtf16(name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Dispatcher& d = dispatcher();
    if (!d.started.load() || !sim::text::sameObjectName(d.name, name)) {
        SetLastError(ERROR_SERVICE_NOT_IN_EXE);
        return nullptr;
    }
    d.context.store(context);
    d.handler.store(handler);
    return kStatusHandle;
}

BOOL WINAPI SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status) {
    SIM_FAULT(kSetServiceStatus);
    Dispatcher& d = dispatcher();
    if (handle != kStatusHandle || !d.handler.load()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    constexpr DWORD kKnownAccepts = 0x1FF;
    DWORD type = status ? status->dwServiceType & ~DWORD(0x100) : 0;  // interactive bit aside
    if (!status || (type != SERVICE_WIN32_OWN_PROCESS && type != SERVICE_WIN32_SHARE_PROCESS) ||
        status->dwCurrentState < SERVICE_STOPPED || status->dwCurrentState > SERVICE_PAUSED ||
        (status->dwControlsAccepted & ~kKnownAccepts)) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    sim::Json record = {{"type", status->dwServiceType},
                        {"state", status->dwCurrentState},
                        {"accepted", status->dwControlsAccepted},
                        {"exitCode", status->dwWin32ExitCode},
                        {"specificExitCode", status->dwServiceSpecificExitCode},
                        {"checkPoint", status->dwCheckPoint},
                        {"waitHint", status->dwWaitHint}};
    sim::live::update(sim::live::Area::services,
                      [&](sim::Json& live) { live[d.key]["status"] = record; });
    record["service"] = sim::toUtf8(d.name);
    sim::journal("serviceStatus", record);
    if (status->dwCurrentState == SERVICE_STOPPED) {
        // Under the wait lock: the dispatcher looks at the flag under it and then sleeps, and a
        // wake given between the two would be lost (the process then never ends).
        {
            std::lock_guard<std::mutex> lock(sim::waitMutex());
            d.stopped.store(true);
        }
        sim::notifyWaiters();
    }
    return TRUE;
}
