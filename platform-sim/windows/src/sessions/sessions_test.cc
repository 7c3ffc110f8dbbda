// The sessions family: LockWorkStation taking effect on the machine clock, the session
// information of a locked and an unlocked session, and WM_WTSSESSION_CHANGE notifications.
#include <windows.h>

#include <wtsapi32.h>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform_sim/control.h"
#include "test_util.h"

namespace {

using simctl::Json;

// The lock state as the session information reports it: LOCK, UNLOCK or UNKNOWN.
LONG sessionFlags(DWORD session = WTS_CURRENT_SESSION) {
    // WTSSessionInfoEx reports the lock state by asking the lock model at the current clock time,
    // and reports UNKNOWN when the session has no user. The buffer is freed before returning, so
    // repeated calls leave nothing allocated. EXPECT is used rather than ASSERT because gtest's
    // ASSERT only works in functions returning void.
    LPWSTR buffer = nullptr;
    DWORD bytes = 0;
    EXPECT_TRUE(WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session, WTSSessionInfoEx,
                                            &buffer, &bytes));
    // The query allocates exactly one WTSINFOEXW and fills only level 1.
    EXPECT_EQ(bytes, DWORD(sizeof(WTSINFOEXW)));
    auto* info = reinterpret_cast<WTSINFOEXW*>(buffer);
    EXPECT_EQ(info->Level, DWORD(1));
    LONG flags = info->Data.WTSInfoExLevel1.SessionFlags;
    WTSFreeMemory(buffer);
    return flags;
}

// Session 1 has a user and is on the console; session 3 has none, so it reads as disconnected with
// UNKNOWN flags. The tests expect the current session to be 1. A lockDelayMs of 200 makes
// LockWorkStation schedule the lock at now + 200 * 1000000 ns.
Json twoSessions() {
    Json d = simctl::defaultDescription();
    d["sessions"] = Json::parse(R"([{"id": 1, "user": "user", "console": true}, {"id": 3}])");
    d["sessionLock"] = Json::parse(R"({"lockDelayMs": 200})");
    return d;
}

TEST(Sessions, LockWorkStationLocksAMomentLaterAndThePersonUnlocks) {
    simctl::ScopedMachine machine(twoSessions());
    // With a manual clock the scheduled lock cannot happen before the checks that expect it to be
    // pending.
    simctl::setClockManual(true);
    EXPECT_EQ(sessionFlags(), LONG(WTS_SESSIONSTATE_UNLOCK));
    EXPECT_TRUE(LockWorkStation());
    EXPECT_EQ(sessionFlags(), LONG(WTS_SESSIONSTATE_UNLOCK));  // not yet
    // The lock is due at 200 ms, so at 199 ms sessionLocked still reports unlocked, and one more
    // millisecond reaches it.
    simctl::advanceClockMs(199);
    EXPECT_EQ(sessionFlags(), LONG(WTS_SESSIONSTATE_UNLOCK));
    simctl::advanceClockMs(1);
    EXPECT_EQ(sessionFlags(1), LONG(WTS_SESSIONSTATE_LOCK));
    // Asking again while locked succeeds and changes nothing.
    EXPECT_TRUE(LockWorkStation());
    // The person unlocks. The following 1000 ms advance shows that no pending change relocks the
    // session.
    simctl::setSessionLocked(false);
    EXPECT_EQ(sessionFlags(), LONG(WTS_SESSIONSTATE_UNLOCK));
    simctl::advanceClockMs(1000);
    EXPECT_EQ(sessionFlags(), LONG(WTS_SESSIONSTATE_UNLOCK));
    // A session without a user has no lock state.
    EXPECT_EQ(sessionFlags(3), LONG(WTS_SESSIONSTATE_UNKNOWN));
    // Each sessionFlags call journals a query, so those records are dropped. What remains is the
    // two LockWorkStation requests and the lock and unlock records.
    std::vector<Json> journal;
    std::vector<std::string> events;
    for (const auto& r : simctl::journal("sessions")) {
        if (r["event"] == "query") continue;
        journal.push_back(r);
        events.push_back(r["event"].get<std::string>());
    }
    EXPECT_EQ(events,
              (std::vector<std::string>{"LockWorkStation", "lock", "LockWorkStation", "unlock"}));
    // The lock's "at" is the first request's time plus 200 ms, which is 200000000 ns.
    EXPECT_EQ(journal[1]["at"].get<int64_t>() - journal[0]["t"].get<int64_t>(), 200000000);
    // The second request came while the session was locked, so it was journaled with locks false.
    EXPECT_EQ(journal[2]["locks"], false);
}

TEST(Sessions, ARefusingLogonUiOrAFaultLeavesTheSessionUnlocked) {
    Json d = twoSessions();
    // With honoured false, LockWorkStation still returns TRUE but schedules nothing.
    d["sessionLock"]["honoured"] = false;
    simctl::ScopedMachine machine(d);
    EXPECT_TRUE(LockWorkStation());
    simctl::advanceClockMs(1000);
    EXPECT_EQ(sessionFlags(), LONG(WTS_SESSIONSTATE_UNLOCK));
    // The fault is taken before any state is read, so the call fails with FALSE and the injected
    // last error.
    simctl::injectFault("LockWorkStation", 1, ERROR_ACCESS_DENIED);
    EXPECT_FAILS_WITH(LockWorkStation(), FALSE, ERROR_ACCESS_DENIED);
}

TEST(Sessions, QueryArgumentsAndClasses) {
    simctl::ScopedMachine machine(twoSessions());
    LPWSTR buffer = nullptr;
    DWORD bytes = 0;
    // Session 9 is not in the description, so findSession finds nothing.
    EXPECT_FAILS_WITH(WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, 9, WTSSessionInfoEx,
                                                  &buffer, &bytes),
                      FALSE, ERROR_FILE_NOT_FOUND);
    // The server handle is checked before the session, so a valid session 1 still fails here.
    EXPECT_FAILS_WITH(WTSQuerySessionInformationW(reinterpret_cast<HANDLE>(4), 1, WTSSessionInfoEx,
                                                  &buffer, &bytes),
                      FALSE, ERROR_INVALID_HANDLE);
    EXPECT_FAILS_WITH(WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, 1, WTSSessionInfoEx,
                                                  nullptr, &bytes),
                      FALSE, ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION,
                                            WTSSessionId, &buffer, &bytes));
    EXPECT_EQ(*reinterpret_cast<ULONG*>(buffer), ULONG(1));
    WTSFreeMemory(buffer);
    ASSERT_TRUE(
        WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, 1, WTSUserName, &buffer, &bytes));
    EXPECT_EQ(std::wstring(buffer), L"user");
    // "user" is four characters plus a terminator: 5 WCHARs.
    EXPECT_EQ(bytes, DWORD(5 * sizeof(WCHAR)));
    WTSFreeMemory(buffer);
    // The fault point comes before argument checks, so even a valid query fails.
    simctl::injectFault("WTSQuerySessionInformationW", 1, ERROR_NOT_READY);
    EXPECT_FAILS_WITH(WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, 1, WTSSessionInfoEx,
                                                  &buffer, &bytes),
                      FALSE, ERROR_NOT_READY);
}

// A user's name comes back as UTF-16: a character beyond U+FFFF is a pair, and the sizes count
// units.
TEST(Sessions, UserNamesAreUtf16) {
    Json d = simctl::defaultDescription();
    // The session names the same string the first user entry now has, so the name looked up for
    // session 1 is this one.
    const std::string utf8 = std::string("Ana ") + kEmojiUtf8;
    d["users"][0]["name"] = utf8;
    d["sessions"] = {{{"id", 1}, {"user", utf8}, {"console", true}}};
    simctl::ScopedMachine machine(d);
    const std::wstring name = L"Ana " + kWideEmoji;
    LPWSTR buffer = nullptr;
    DWORD bytes = 0;
    ASSERT_TRUE(
        WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, 1, WTSUserName, &buffer, &bytes));
    EXPECT_EQ(std::wstring(buffer), name);
    // The byte count covers UTF-16 units plus the terminator, and the character beyond U+FFFF
    // counts as two units.
    EXPECT_EQ(bytes, DWORD((name.size() + 1) * sizeof(WCHAR)));
    WTSFreeMemory(buffer);
    // The info-ex path copies the name through copyName, which truncates at USERNAME_LENGTH; this
    // name is short enough to arrive whole.
    ASSERT_TRUE(WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, 1, WTSSessionInfoEx, &buffer,
                                            &bytes));
    EXPECT_EQ(std::wstring(reinterpret_cast<WTSINFOEXW*>(buffer)->Data.WTSInfoExLevel1.UserName),
              name);
    WTSFreeMemory(buffer);
}

// A hidden window of the test's thread, for session notifications.
HWND notifiedWindow() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"SessionsTestNotified";
    RegisterClassExW(&wc);
    // The window belongs to the test thread, so its notifications are posted to that thread's
    // queue.
    return CreateWindowExW(0, L"SessionsTestNotified", L"", 0, 0, 0, 1, 1, nullptr, nullptr,
                           nullptr, nullptr);
}

TEST(Sessions, RegisteredWindowsHearOfLocksAndUnlocksInTheirLoop) {
    simctl::ScopedMachine machine(twoSessions());
    simctl::setClockManual(true);
    HWND w = notifiedWindow();
    ASSERT_NE(w, nullptr);
    // 7 is neither notification flag.
    EXPECT_FAILS_WITH(WTSRegisterSessionNotification(w, 7), FALSE, ERROR_INVALID_PARAMETER);
    // Flag 0 is NOTIFY_FOR_THIS_SESSION, so this fails on the window check instead.
    EXPECT_FAILS_WITH(WTSRegisterSessionNotification(reinterpret_cast<HWND>(0x99), 0), FALSE,
                      ERROR_INVALID_WINDOW_HANDLE);
    ASSERT_TRUE(WTSRegisterSessionNotification(w, NOTIFY_FOR_THIS_SESSION));
    MSG m{};
    // Registration records the present lock and console state as already told, so nothing is
    // posted at once.
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    LockWorkStation();
    simctl::advanceClockMs(200);
    // Peeking runs the queue work, which finds session 1 now locked against the unlocked state it
    // last told and posts a lock with lParam 1.
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.hwnd, w);
    EXPECT_EQ(m.message, UINT(WM_WTSSESSION_CHANGE));
    EXPECT_EQ(m.wParam, WPARAM(WTS_SESSION_LOCK));
    EXPECT_EQ(m.lParam, LPARAM(1));
    simctl::setSessionLocked(false);
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.wParam, WPARAM(WTS_SESSION_UNLOCK));
    EXPECT_TRUE(WTSUnRegisterSessionNotification(w));
    // The registration was erased, so this lock reaches no window.
    simctl::setSessionLocked(true);
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(w);
}

// Fast user switching: a window hears when its session leaves the console and when it is
// attached to it again; one registered for all sessions also hears of the others.
TEST(Sessions, RegisteredWindowsHearWhenASessionLeavesOrReachesTheConsole) {
    simctl::ScopedMachine machine(twoSessions());
    HWND own = notifiedWindow();
    HWND all = notifiedWindow();
    ASSERT_TRUE(WTSRegisterSessionNotification(own, NOTIFY_FOR_THIS_SESSION));
    ASSERT_TRUE(WTSRegisterSessionNotification(all, NOTIFY_FOR_ALL_SESSIONS));
    auto heard = [](HWND w) {
        std::vector<std::pair<WPARAM, LPARAM>> codes;
        MSG m{};
        while (PeekMessageW(&m, w, 0, 0, PM_REMOVE)) {
            EXPECT_EQ(m.message, UINT(WM_WTSSESSION_CHANGE));
            codes.emplace_back(m.wParam, m.lParam);
        }
        return codes;
    };
    using Codes = std::vector<std::pair<WPARAM, LPARAM>>;
    EXPECT_EQ(heard(own), Codes{});
    // The own window hears only session 1. The all-sessions window hears sessions in the model's
    // order, and each session's console change comes before its lock change.
    simctl::connectConsole(3);
    EXPECT_EQ(heard(own), (Codes{{WTS_CONSOLE_DISCONNECT, 1}}));
    EXPECT_EQ(heard(all), (Codes{{WTS_CONSOLE_DISCONNECT, 1}, {WTS_CONSOLE_CONNECT, 3}}));
    // Both moves happen before any peek. Notices compare only with what was last told, so each
    // window hears the net change once.
    simctl::connectConsole(0xFFFFFFFF);
    simctl::connectConsole(1);
    EXPECT_EQ(heard(own), (Codes{{WTS_CONSOLE_CONNECT, 1}}));
    EXPECT_EQ(heard(all), (Codes{{WTS_CONSOLE_CONNECT, 1}, {WTS_CONSOLE_DISCONNECT, 3}}));
    DestroyWindow(own);
    DestroyWindow(all);
}

}  // namespace
