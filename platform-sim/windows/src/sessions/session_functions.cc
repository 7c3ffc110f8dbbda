// LockWorkStation, the session information of Remote Desktop Services and the session change
// notifications (console attachment, lock and unlock), over the machine's sessions, the session
// attached to the console (model/sessions.h) and their lock state (model/session_lock.h).
#include <windows.h>

#include <wtsapi32.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "../messages/message_queue.h"
#include "model/session_lock.h"
#include "model/sessions.h"
#include "platform_sim/machine.h"

namespace {
const sim::FaultPointOf<BOOL> kLockWorkStation{"LockWorkStation", sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kWTSQuerySessionInformationW{"WTSQuerySessionInformationW",
                                                           sim::FailsWith::LastError, FALSE};
const sim::FaultPoint kWTSFreeMemory{"WTSFreeMemory", sim::FailsWith::Value,
                                     "the memory is not freed"};
const sim::FaultPointOf<BOOL> kWTSRegisterSessionNotification{"WTSRegisterSessionNotification",
                                                              sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kWTSUnRegisterSessionNotification{"WTSUnRegisterSessionNotification",
                                                                sim::FailsWith::LastError, FALSE};

const sim::model::Session* findSession(uint32_t id) {
    for (const auto& s : sim::model::sessions()) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

// The registered windows of this process and, per session they hear about, the lock state and
// the console attachment they were last told.
struct Registration {
    DWORD tid = 0;
    bool allSessions = false;
    std::map<uint32_t, bool> told;
    std::map<uint32_t, bool> toldOnConsole;
};
std::mutex& registrationsMutex() {
    static auto* m = new std::mutex();
    return *m;
}
std::map<HWND, Registration>& registrations() {
    static auto* r = new std::map<HWND, Registration>();
    return *r;
}

std::vector<uint32_t> sessionsHeard(const Registration& r) {
    if (!r.allSessions) return {sim::currentProcess().sessionId};
    std::vector<uint32_t> ids;
    for (const auto& s : sim::model::sessions()) ids.push_back(s.id);
    return ids;
}

// Posts a change to a window when what holds now differs from what it was last told.
template <typename Notice>
void noteChange(std::map<uint32_t, bool>& told, uint32_t id, bool now, HWND hwnd, WPARAM ifTrue,
                WPARAM ifFalse, std::vector<Notice>& notices) {
    auto it = told.find(id);
    if (it == told.end()) {
        told[id] = now;
    } else if (it->second != now) {
        it->second = now;
        notices.push_back({hwnd, now ? ifTrue : ifFalse, id});
    }
}

// Run by the queue of each thread before it looks for messages: a session attached to or taken
// from the console, and a lock or unlock that has taken effect, since a window was last told is
// posted to it as WM_WTSSESSION_CHANGE (the console change first, as a user switching back
// reaches the console before the logon screen lets them in).
int64_t notifySessionChanges(DWORD tid, int64_t nowNs) {
    struct Notice {
        HWND hwnd;
        WPARAM code;
        uint32_t session;
    };
    std::vector<Notice> notices;
    int64_t next = INT64_MAX;
    {
        std::lock_guard<std::mutex> lock(registrationsMutex());
        uint32_t console = sim::model::consoleSessionId();
        for (auto& [hwnd, r] : registrations()) {
            if (r.tid != tid) continue;
            for (uint32_t id : sessionsHeard(r)) {
                noteChange(r.toldOnConsole, id, id == console, hwnd, WTS_CONSOLE_CONNECT,
                           WTS_CONSOLE_DISCONNECT, notices);
                noteChange(r.told, id, sim::model::sessionLocked(id, nowNs), hwnd, WTS_SESSION_LOCK,
                           WTS_SESSION_UNLOCK, notices);
                next = std::min(next, sim::model::nextSessionLockChangeNs(id, nowNs));
            }
        }
    }
    for (const auto& n : notices) {
        sim::messages::postToWindow(n.hwnd, WM_WTSSESSION_CHANGE, n.code, LPARAM(n.session));
        sim::journal("sessions", {{"event", "notification"},
                                  {"hwnd", reinterpret_cast<uintptr_t>(n.hwnd)},
                                  {"code", n.code},
                                  {"session", n.session}});
    }
    return next;
}

void forgetRegistration(HWND hwnd) {
    std::lock_guard<std::mutex> lock(registrationsMutex());
    registrations().erase(hwnd);
}

const bool kHooked = [] {
    sim::messages::addQueueWork(notifySessionChanges, {sim::live::Area::sessions});
    sim::messages::addWindowGone(forgetRegistration);
    return true;
}();

void copyName(WCHAR* to, size_t capacity, const std::string& utf8) {
    std::wstring w = sim::fromUtf8(utf8);
    size_t n = std::min(w.size(), capacity - 1);
    std::wmemcpy(to, w.data(), n);
    to[n] = 0;
}

std::string userName(const sim::model::Session& s) {
    std::string sid = sim::model::userSid(s.user);
    for (const auto& u : sim::model::users()) {
        if (u.sid == sid) return u.name;
    }
    return {};
}

}  // namespace

// The request is carried out a moment later (asynchronously, as on Windows): success says only
// that it was made. Nothing locks when no user is logged on, the session is locked already, or
// the machine's logon UI refuses.
BOOL WINAPI LockWorkStation(void) {
    SIM_FAULT(kLockWorkStation);
    uint32_t session = sim::currentProcess().sessionId;
    int64_t now = sim::clockNowNs();
    const auto& settings = sim::model::sessionLockSettings();
    bool loggedOn = !sim::model::sessionUserSid(session).empty();
    bool lockedOrLocking = sim::model::sessionLocked(session, now) ||
                           (sim::model::nextSessionLockChangeNs(session, now) != INT64_MAX &&
                            sim::model::sessionLocked(session, INT64_MAX - 1));
    bool locks = loggedOn && !lockedOrLocking && settings.honoured;
    sim::journal("sessions",
                 {{"event", "LockWorkStation"}, {"session", session}, {"locks", locks}});
    if (locks) {
        sim::model::setSessionLocked(session, true, now + settings.lockDelayMs * 1000000,
                                     "LockWorkStation");
    }
    return TRUE;
}

BOOL WINAPI WTSQuerySessionInformationW(HANDLE server, DWORD sessionId, WTS_INFO_CLASS infoClass,
                                        LPWSTR* buffer, DWORD* bytes) {
    SIM_FAULT(kWTSQuerySessionInformationW);
    if (server != WTS_CURRENT_SERVER_HANDLE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!buffer || !bytes) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (sessionId == WTS_CURRENT_SESSION) sessionId = sim::currentProcess().sessionId;
    const sim::model::Session* session = findSession(sessionId);
    if (!session) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    int64_t now = sim::clockNowNs();
    bool hasUser = !session->user.empty();
    bool locked = sim::model::sessionLocked(sessionId, now);
    void* out = nullptr;
    DWORD size = 0;
    switch (infoClass) {
        case WTSSessionId: {
            size = sizeof(ULONG);
            out = std::calloc(1, size);
            *static_cast<ULONG*>(out) = sessionId;
            break;
        }
        case WTSUserName: {
            std::wstring name = sim::fromUtf8(userName(*session));
            size = DWORD((name.size() + 1) * sizeof(WCHAR));
            out = std::calloc(1, size);
            std::wmemcpy(static_cast<WCHAR*>(out), name.c_str(), name.size() + 1);
            break;
        }
        case WTSSessionInfoEx: {
            size = sizeof(WTSINFOEXW);
            auto* info = static_cast<WTSINFOEXW*>(std::calloc(1, size));
            info->Level = 1;
            WTSINFOEX_LEVEL1_W& l1 = info->Data.WTSInfoExLevel1;
            l1.SessionId = sessionId;
            l1.SessionState = hasUser ? WTSActive : WTSDisconnected;
            l1.SessionFlags = !hasUser ? LONG(WTS_SESSIONSTATE_UNKNOWN)
                              : locked ? LONG(WTS_SESSIONSTATE_LOCK)
                                       : LONG(WTS_SESSIONSTATE_UNLOCK);
            copyName(l1.WinStationName, WINSTATIONNAME_LENGTH + 1,
                     session->console ? "Console" : "RDP-Tcp#" + std::to_string(sessionId));
            copyName(l1.UserName, USERNAME_LENGTH + 1, userName(*session));
            copyName(l1.DomainName, DOMAIN_LENGTH + 1, hasUser ? "ORVENDELIA-SIM" : "");
            l1.CurrentTime.QuadPart = sim::systemTimeAtBoot100ns() + now / 100;
            out = info;
            break;
        }
        default:
            SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
    }
    if (!out) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    sim::journal("sessions", {{"event", "query"},
                              {"session", sessionId},
                              {"class", int(infoClass)},
                              {"locked", locked}});
    *buffer = static_cast<LPWSTR>(out);
    *bytes = size;
    return TRUE;
}

void WINAPI WTSFreeMemory(PVOID memory) {
    sim::PlatformCall platformCall;
    if (kWTSFreeMemory.take()) return;
    std::free(memory);
}

BOOL WINAPI WTSRegisterSessionNotification(HWND hwnd, DWORD flags) {
    SIM_FAULT(kWTSRegisterSessionNotification);
    if (flags != NOTIFY_FOR_THIS_SESSION && flags != NOTIFY_FOR_ALL_SESSIONS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto w = sim::messages::ownWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    Registration r;
    r.tid = w->tid;
    r.allSessions = flags == NOTIFY_FOR_ALL_SESSIONS;
    // The window hears of changes from now on: what holds now is what it was last told.
    int64_t now = sim::clockNowNs();
    uint32_t console = sim::model::consoleSessionId();
    for (uint32_t id : sessionsHeard(r)) {
        r.told[id] = sim::model::sessionLocked(id, now);
        r.toldOnConsole[id] = id == console;
    }
    {
        std::lock_guard<std::mutex> lock(registrationsMutex());
        registrations()[hwnd] = std::move(r);
    }
    sim::messages::wakeThread(w->tid);
    return TRUE;
}

BOOL WINAPI WTSUnRegisterSessionNotification(HWND hwnd) {
    SIM_FAULT(kWTSUnRegisterSessionNotification);
    if (!sim::messages::ownWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    forgetRegistration(hwnd);
    return TRUE;
}
