// The user family's windows and messages: enumeration, classes, owners, rectangles, and
// WM_CLOSE to the windows of simulated processes.
#include <windows.h>

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "../user/machine_windows.h"
#include "platform_sim/control.h"
#include "test_util.h"

namespace {

using simctl::Json;

Json machineWithWindows() {
    Json d = simctl::defaultDescription();
    d["users"] = Json::parse(
        R"([{"name": "user", "sid": "S-1-5-21-1-1001"}, {"name": "other", "sid": "S-1-5-21-1-1002"}])");
    d["sessions"] =
        Json::parse(R"([{"id": 1, "user": "user", "console": true}, {"id": 2, "user": "other"}])");
    d["processes"] = Json::parse(R"([
      {"pid": 5000100, "image": "C:\\Windows\\System32\\Mystify.scr"},
      {"pid": 5000200, "image": "C:\\Windows\\notepad.exe", "ignoresClose": true},
      {"pid": 5000300, "image": "C:\\Windows\\explorer.exe", "session": 2},
      {"pid": 5000400, "image": "C:\\Tools\\admin.exe", "integrity": "high"},
      {"pid": 5000500, "image": "C:\\Tools\\two.exe"}
    ])");
    d["windows"] = Json::parse(R"([
      {"class": "WindowsScreenSaverClass", "process": 5000100, "rect": [0, 0, 1920, 1200]},
      {"class": "Notepad", "title": "Untitled - Notepad", "process": 5000200, "thread": 777,
       "rect": [10, 20, 650, 500], "picture": {"kind": "solid"}},
      {"class": "Progman", "process": 5000300, "rect": [0, 0, 1920, 1200]},
      {"class": "Admin", "process": 5000400, "rect": [0, 0, 100, 100], "minimised": true},
      {"class": "First", "process": 5000500},
      {"class": "Second", "process": 5000500},
      {"class": "Gone", "process": 4242424}
    ])");
    return d;
}

std::vector<HWND> enumerate() {
    std::vector<HWND> found;
    EXPECT_TRUE(EnumWindows(
        [](HWND h, LPARAM p) {
            reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found)));
    return found;
}

std::wstring className(HWND h) {
    wchar_t name[64];
    return GetClassNameW(h, name, 64) ? name : L"";
}

std::vector<std::wstring> classes() {
    std::vector<std::wstring> names;
    for (HWND h : enumerate()) names.push_back(className(h));
    return names;
}

HWND windowOfClass(const std::wstring& name) {
    for (const auto& w : sim::user::windows()) {
        if (w.className == name) return w.handle;
    }
    return nullptr;
}

TEST(Windows, EnumWindowsListsTheOpenWindowsOfTheCallersSessionTopmostFirst) {
    simctl::ScopedMachine m(machineWithWindows());
    EXPECT_EQ(classes(), (std::vector<std::wstring>{L"WindowsScreenSaverClass", L"Notepad",
                                                    L"Admin", L"First", L"Second"}));
    // A callback that stops the enumeration makes EnumWindows fail with its error.
    int calls = 0;
    SetLastError(0);
    EXPECT_FALSE(EnumWindows(
        [](HWND, LPARAM p) {
            ++*reinterpret_cast<int*>(p);
            SetLastError(ERROR_NOT_FOUND);
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&calls)));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_FOUND));
    simctl::injectFault("EnumWindows", 1, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(EnumWindows([](HWND, LPARAM) { return TRUE; }, 0));
}

TEST(Windows, ClassOwnerAndRectangle) {
    simctl::ScopedMachine m(machineWithWindows());
    HWND notepad = windowOfClass(L"Notepad");
    wchar_t shortName[4];
    EXPECT_EQ(GetClassNameW(notepad, shortName, 4), 3);  // cut to fit
    EXPECT_STREQ(shortName, L"Not");
    DWORD pid = 0;
    EXPECT_EQ(GetWindowThreadProcessId(notepad, &pid), 777u);
    EXPECT_EQ(pid, 5000200u);
    EXPECT_EQ(GetWindowThreadProcessId(windowOfClass(L"First"), nullptr),
              5000504u);  // the main thread
    RECT r{};
    EXPECT_TRUE(GetWindowRect(notepad, &r));
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.bottom, 500);
    EXPECT_TRUE(GetWindowRect(windowOfClass(L"Admin"), &r));
    EXPECT_EQ(r.left, -32000);  // minimised
    simctl::updateLive("windows", [](Json& list) { list[1] = {{"rect", {5, 5, 50, 50}}}; });
    EXPECT_TRUE(GetWindowRect(notepad, &r));
    EXPECT_EQ(r.right, 50);
    auto model = sim::user::windows();
    EXPECT_EQ(model[1].picture, Json::parse(R"({"kind": "solid"})"));
    EXPECT_TRUE(model[6].closed);  // its process does not exist
    EXPECT_FALSE(IsWindow(model[6].handle));
    for (HWND bad : {HWND(nullptr), HWND(uintptr_t(0x12345)), model[6].handle}) {
        SetLastError(0);
        EXPECT_EQ(GetClassNameW(bad, shortName, 4), 0);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
        EXPECT_EQ(GetWindowThreadProcessId(bad, &pid), 0u);
        EXPECT_FALSE(GetWindowRect(bad, &r));
        EXPECT_FALSE(IsWindow(bad));
    }
}

// A class name comes back as UTF-16: a character beyond U+FFFF is a pair, counted as two units.
TEST(Windows, ClassNamesAreUtf16) {
    Json d = machineWithWindows();
    d["windows"].push_back({{"class", std::string("Face ") + kEmojiUtf8}, {"process", 5000500}});
    simctl::ScopedMachine m(d);
    const std::wstring name = L"Face " + kWideEmoji;
    HWND face = windowOfClass(name);
    ASSERT_NE(face, nullptr);
    wchar_t buffer[16];
    EXPECT_EQ(GetClassNameW(face, buffer, 16), int(name.size()));
    EXPECT_EQ(std::wstring(buffer), name);
}

TEST(Windows, CloseEndsAProcessWithItsLastWindowUnlessItIgnoresIt) {
    Json d = machineWithWindows();
    d["clock"] = {{"mode", "manual"}};
    d["processes"][4]["closeDelayMs"] = 40;
    simctl::ScopedMachine m(d);
    // Posting only queues: nothing closes on the poster's thread, the window's thread gets to
    // the message a moment later on the machine clock.
    HWND saver = windowOfClass(L"WindowsScreenSaverClass");
    EXPECT_TRUE(PostMessageW(saver, WM_CLOSE, 0, 0));
    EXPECT_TRUE(IsWindow(saver));
    simctl::advanceClockMs(9);
    EXPECT_TRUE(IsWindow(saver));
    EXPECT_TRUE(simctl::journal("processes").empty());
    simctl::advanceClockMs(1);
    EXPECT_FALSE(IsWindow(saver));
    EXPECT_TRUE(PostMessageW(windowOfClass(L"Notepad"), WM_CLOSE, 0, 0));
    EXPECT_TRUE(PostMessageW(windowOfClass(L"First"), WM_CLOSE, 0, 0));
    EXPECT_TRUE(PostMessageW(windowOfClass(L"Second"), 0x0400, 1, -2));
    simctl::advanceClockMs(40);
    EXPECT_TRUE(IsWindow(windowOfClass(L"Notepad")));
    EXPECT_EQ(classes(), (std::vector<std::wstring>{L"Notepad", L"Admin", L"Second"}));
    EXPECT_TRUE(PostMessageW(windowOfClass(L"Second"), WM_CLOSE, 0, 0));
    int64_t secondPosted = simctl::clockNowNs();
    simctl::advanceClockMs(40);
    EXPECT_EQ(classes(), (std::vector<std::wstring>{L"Notepad", L"Admin"}));
    auto ends = simctl::journal("processes");
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0]["process"], 5000100);
    EXPECT_EQ(ends[0]["cause"], "WM_CLOSE");
    EXPECT_EQ(ends[0]["exitCode"], 0);
    EXPECT_EQ(ends[1]["process"], 5000500);  // once both its windows were closed
    EXPECT_EQ(ends[1]["at"], secondPosted + 40 * 1000000);
    auto posted = simctl::journal("messages");
    ASSERT_EQ(posted.size(), 5u);
    EXPECT_EQ(posted[3]["message"], 0x0400);
    EXPECT_EQ(posted[3]["wParam"], 1);
    EXPECT_EQ(posted[3]["lParam"], -2);
    EXPECT_EQ(posted[3]["class"], "Second");
    EXPECT_EQ(posted[3]["process"], 5000500);
}

TEST(Windows, AProcessEndedBeforeItsWindowThreadGetsToWmCloseKeepsThatEnd) {
    Json d = machineWithWindows();
    d["clock"] = {{"mode", "manual"}};
    simctl::ScopedMachine m(d);
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, 5000100);
    ASSERT_NE(process, nullptr);
    EXPECT_TRUE(PostMessageW(windowOfClass(L"WindowsScreenSaverClass"), WM_CLOSE, 0, 0));
    EXPECT_EQ(WaitForSingleObject(process, 0), DWORD(WAIT_TIMEOUT));
    EXPECT_TRUE(TerminateProcess(process, 3));
    simctl::advanceClockMs(100);
    auto ends = simctl::journal("processes");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0]["cause"], "TerminateProcess");
    EXPECT_EQ(ends[0]["exitCode"], 3);
    CloseHandle(process);
}

TEST(Windows, PostMessageFailures) {
    simctl::ScopedMachine m(machineWithWindows());
    struct Case {
        HWND window;
        DWORD error;
    } cases[] = {
        {windowOfClass(L"Admin"), ERROR_ACCESS_DENIED},  // a more trusted process's window
        {windowOfClass(L"Gone"), ERROR_INVALID_WINDOW_HANDLE},
        {HWND(uintptr_t(0x999)), ERROR_INVALID_WINDOW_HANDLE},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(PostMessageW(c.window, WM_CLOSE, 0, 0));
        EXPECT_EQ(GetLastError(), c.error);
    }
    simctl::injectFault("PostMessageW", 1, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_FALSE(PostMessageW(windowOfClass(L"Notepad"), WM_CLOSE, 0, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_TRUE(simctl::journal("messages").empty());
}

TEST(Windows, PostingToNoWindowIsAThreadMessageToTheCaller) {
    simctl::ScopedMachine m(machineWithWindows());
    EXPECT_TRUE(PostMessageW(nullptr, WM_USER + 5, 6, 7));
    MSG msg{};
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, nullptr);
    EXPECT_EQ(msg.message, UINT(WM_USER + 5));
    EXPECT_EQ(msg.wParam, WPARAM(6));
    EXPECT_EQ(msg.lParam, LPARAM(7));
}

// Live state written by hand or by another program may hold anything: a live field that does not
// read as the description's would leaves the described value, and the entry's other fields
// still apply.
TEST(Windows, ALiveFieldThatDoesNotReadLeavesTheDescribedOne) {
    struct Case {
        const char* live;  // Notepad's live entry
        RECT rect;
        bool open, visible, iconic;
        const wchar_t* className;
        DWORD thread, pid;
    } cases[] = {
        {R"({"closeAt": "soon", "rect": [1, 2, 3, 4]})", {1, 2, 3, 4}, true, true, false,
         L"Notepad", 777, 5000200},
        {R"({"closed": "yes", "minimised": true})", {-32000, -32000, -31840, -31972}, true, true,
         true, L"Notepad", 777, 5000200},
        {R"({"rect": [5, 5, 1], "visible": false})", {10, 20, 650, 500}, true, false, false,
         L"Notepad", 777, 5000200},
        {R"({"rect": [50, 50, 5, 5], "frame": "wide"})", {10, 20, 650, 500}, true, true, false,
         L"Notepad", 777, 5000200},
        {R"({"minimised": 1, "class": "Renamed"})", {10, 20, 650, 500}, true, true, false,
         L"Renamed", 777, 5000200},
        {R"({"class": null, "thread": -3, "process": "nobody"})", {10, 20, 650, 500}, true, true,
         false, L"Notepad", 777, 5000200},
        {R"({"thread": 778, "visible": "no", "picture": 3})", {10, 20, 650, 500}, true, true,
         false, L"Notepad", 778, 5000200},
        {R"(7)", {10, 20, 650, 500}, true, true, false, L"Notepad", 777, 5000200},
        {R"({"closeAt": -1, "closed": "no"})", {}, false, false, false, L"", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.live);
        simctl::ScopedMachine m(machineWithWindows());
        simctl::setLive("/windows/1", Json::parse(c.live));
        HWND notepad = sim::user::windows()[1].handle;
        EXPECT_EQ(IsWindow(notepad), c.open);
        EXPECT_EQ(IsWindowVisible(notepad), c.visible);
        EXPECT_EQ(IsIconic(notepad), c.iconic);
        EXPECT_EQ(className(notepad), c.className);
        DWORD pid = 0;
        EXPECT_EQ(GetWindowThreadProcessId(notepad, &pid), c.thread);
        EXPECT_EQ(pid, c.pid);
        RECT r{};
        EXPECT_EQ(GetWindowRect(notepad, &r), c.open);
        EXPECT_TRUE(r.left == c.rect.left && r.top == c.rect.top && r.right == c.rect.right &&
                    r.bottom == c.rect.bottom)
            << r.left << "," << r.top << "," << r.right << "," << r.bottom;
        if (c.open) {
            EXPECT_EQ(sim::user::windows()[1].picture, Json::parse(R"({"kind": "solid"})"));
        }
    }
}

// A window added in the live state has only its live fields: those that do not read are left out.
TEST(Windows, ALiveWindowAfterTheDescribedOnesKeepsTheFieldsThatRead) {
    simctl::ScopedMachine m(machineWithWindows());
    simctl::setLive("/windows/7", Json::parse(R"({"class": "Added", "process": 5000500,
                                                   "rect": "big", "minimised": "no"})"));
    EXPECT_EQ(classes(), (std::vector<std::wstring>{L"WindowsScreenSaverClass", L"Notepad",
                                                    L"Admin", L"First", L"Second", L"Added"}));
    HWND added = windowOfClass(L"Added");
    RECT r{1, 1, 1, 1};
    EXPECT_TRUE(GetWindowRect(added, &r));
    EXPECT_TRUE(r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0);
    EXPECT_EQ(GetWindowThreadProcessId(added, nullptr), 5000504u);
}

// WM_CLOSE to a window whose live close time is no time: the message is posted and the window
// closes when its thread gets to it, as it would without that entry.
TEST(Windows, CloseWithALiveCloseTimeThatIsNoTime) {
    Json d = machineWithWindows();
    d["clock"] = {{"mode", "manual"}};
    simctl::ScopedMachine m(d);
    simctl::setLive("/windows/4", Json{{"closeAt", "later"}});
    simctl::setLive("/windows/5", Json{{"closeAt", Json{{"ns", 5}}}});
    HWND first = windowOfClass(L"First");
    HWND second = windowOfClass(L"Second");
    EXPECT_TRUE(PostMessageW(first, WM_CLOSE, 0, 0));
    EXPECT_TRUE(PostMessageW(second, WM_CLOSE, 0, 0));
    EXPECT_TRUE(IsWindow(first));
    simctl::advanceClockMs(10);
    EXPECT_FALSE(IsWindow(first));
    EXPECT_FALSE(IsWindow(second));
    auto ends = simctl::journal("processes");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0]["process"], 5000500);
    EXPECT_EQ(ends[0]["cause"], "WM_CLOSE");
}

// A described window has the awareness its entry gives, unaware when it gives none; the context
// is a handle of its own, as the thread's is.
TEST(Windows, DescribedWindowsHaveTheirDpiAwareness) {
    Json d = machineWithWindows();
    const std::pair<const char*, DPI_AWARENESS_CONTEXT> awareness[] = {
        {"unaware", DPI_AWARENESS_CONTEXT_UNAWARE},
        {"system", DPI_AWARENESS_CONTEXT_SYSTEM_AWARE},
        {"perMonitor", DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE},
        {"perMonitorV2", DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2},
        {"unawareGdiScaled", DPI_AWARENESS_CONTEXT_UNAWARE_GDISCALED},
    };
    Json windows = Json::array();
    for (const auto& [name, context] : awareness) {
        windows.push_back({{"class", name}, {"process", 5000200}, {"dpiAwareness", name}});
    }
    windows.push_back({{"class", "None"}, {"process", 5000200}});
    windows.push_back({{"class", "Gone"}, {"process", 4242424}, {"dpiAwareness", "system"}});
    d["windows"] = windows;
    simctl::ScopedMachine m(d);
    auto all = sim::user::windows();
    for (size_t i = 0; i < std::size(awareness); i++) {
        SCOPED_TRACE(awareness[i].first);
        DPI_AWARENESS_CONTEXT got = GetWindowDpiAwarenessContext(all[i].handle);
        ASSERT_NE(got, nullptr);
        EXPECT_NE(got, awareness[i].second);
        for (size_t j = 0; j < std::size(awareness); j++)
            EXPECT_EQ(AreDpiAwarenessContextsEqual(got, awareness[j].second), i == j);
    }
    EXPECT_TRUE(AreDpiAwarenessContextsEqual(GetWindowDpiAwarenessContext(all[5].handle),
                                             DPI_AWARENESS_CONTEXT_UNAWARE));
    EXPECT_EQ(GetWindowDpiAwarenessContext(all[6].handle), nullptr);  // closed
    simctl::setLive("/windows/0/closed", true);
    EXPECT_EQ(GetWindowDpiAwarenessContext(all[0].handle), nullptr);
}

TEST(Windows, TheDefaultMachineHasTheShellsWindows) {
    simctl::ScopedMachine m;
    EXPECT_EQ(classes(), (std::vector<std::wstring>{L"Shell_TrayWnd", L"Progman"}));
    DWORD pid = 0;
    GetWindowThreadProcessId(enumerate()[1], &pid);
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    wchar_t path[MAX_PATH];
    DWORD size = MAX_PATH;
    ASSERT_TRUE(QueryFullProcessImageNameW(h, 0, path, &size));
    EXPECT_STREQ(path, L"C:\\Windows\\explorer.exe");
    CloseHandle(h);
}

}  // namespace
