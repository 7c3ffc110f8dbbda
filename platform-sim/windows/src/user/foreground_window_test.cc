// The foreground window, the window under a point and a window's root, per session.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform_sim/control.h"

namespace {

using simctl::Json;

Json desktop() {
    Json d = simctl::defaultDescription();
    d["users"].push_back({{"name", "other"}, {"sid", "S-1-5-21-1-2-3-1002"}});
    d["sessions"].push_back({{"id", 2}, {"user", "other"}});
    d["processes"].push_back({{"pid", 5000300}, {"image", "C:\\Windows\\notepad.exe"}});
    d["processes"].push_back(
        {{"pid", 5000400}, {"image", "C:\\x.exe"}, {"session", 2}, {"user", "other"}});
    d["windows"] = Json::parse(R"([
        {"class": "Small", "process": 5000300, "rect": [100, 100, 200, 200], "minimised": true},
        {"class": "Notepad", "process": 5000300, "rect": [0, 0, 800, 600], "foreground": true},
        {"class": "OtherSession", "process": 5000400, "rect": [0, 0, 1920, 1200], "foreground": true},
        {"class": "Progman", "process": 5000200, "rect": [0, 0, 1920, 1200]}])");
    return d;
}

HWND windowOfClass(const wchar_t* name) {
    struct Find {
        const wchar_t* name;
        HWND found;
    } find{name, nullptr};
    EnumWindows(
        [](HWND h, LPARAM p) -> BOOL {
            auto* f = reinterpret_cast<Find*>(p);
            wchar_t text[64];
            GetClassNameW(h, text, 64);
            if (std::wstring(text) == f->name) f->found = h;
            return TRUE;
        },
        LPARAM(&find));
    return find.found;
}

TEST(ForegroundWindow, TheMarkedWindowOfTheCallersSession) {
    simctl::ScopedMachine machine(desktop());
    HWND notepad = windowOfClass(L"Notepad");
    ASSERT_NE(notepad, nullptr);
    EXPECT_EQ(GetForegroundWindow(), notepad);
    // The minimised window holds no point; the one beneath it does.
    EXPECT_EQ(WindowFromPoint(POINT{150, 150}), notepad);
    EXPECT_EQ(WindowFromPoint(POINT{1000, 900}), windowOfClass(L"Progman"));
    EXPECT_EQ(WindowFromPoint(POINT{5000, 5000}), nullptr);
    EXPECT_EQ(GetAncestor(notepad, GA_ROOT), notepad);
    EXPECT_EQ(GetAncestor(notepad, GA_ROOTOWNER), notepad);
    SetLastError(0);
    EXPECT_EQ(GetAncestor(HWND(0x7777), GA_ROOT), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));

    // The live state moves the focus; closed, nothing is in front.
    simctl::setLive("/windows/1", Json{{"closed", true}});
    EXPECT_EQ(GetForegroundWindow(), nullptr);
    simctl::setLive("/windows/3", Json{{"foreground", true}});
    EXPECT_EQ(GetForegroundWindow(), windowOfClass(L"Progman"));

    simctl::injectFault("GetForegroundWindow", 1, 0);
    EXPECT_EQ(GetForegroundWindow(), nullptr);
}

}  // namespace
