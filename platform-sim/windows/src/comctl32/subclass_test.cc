// Window subclasses: the chain's order, DefSubclassProc reaching the window's own procedure,
// updating and removing by procedure and id, the window's thread only, the chain taken off at
// WM_NCDESTROY, and comctl32.dll's exports of the four functions by ordinal and by name.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform_sim/control.h"
#include "test_util.h"

namespace {

std::string trail;

LRESULT CALLBACK ownProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_APP) trail += "own;";
    if (m == WM_NCDESTROY) trail += "own-ncdestroy;";
    return m == WM_APP ? 7 : DefWindowProcW(h, m, w, l);
}

LRESULT CALLBACK first(HWND h, UINT m, WPARAM w, LPARAM l, UINT_PTR id, DWORD_PTR ref) {
    if (m == WM_APP) trail += "first" + std::to_string(id) + ":" + std::to_string(ref) + ";";
    if (m == WM_NCDESTROY) trail += "first-ncdestroy;";
    return DefSubclassProc(h, m, w, l);
}

LRESULT CALLBACK second(HWND h, UINT m, WPARAM w, LPARAM l, UINT_PTR, DWORD_PTR) {
    if (m == WM_APP) {
        trail += "second;";
        // Removing itself while running: this call goes on, later ones skip it.
        RemoveWindowSubclass(h, second, 1);
        return DefSubclassProc(h, m, w, l) + 100;
    }
    return DefSubclassProc(h, m, w, l);
}

HWND makeWindow() {
    static ATOM atom = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = ownProc;
        wc.lpszClassName = L"SubclassTest";
        return RegisterClassExW(&wc);
    }();
    return CreateWindowExW(0, MAKEINTATOM(atom), L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                           nullptr, nullptr, nullptr);
}

TEST(Subclass, TheChainRunsNewestFirstAndEndsAtTheWindowsOwnProcedure) {
    simctl::ScopedMachine machine;
    HWND h = makeWindow();
    ASSERT_TRUE(h);
    ASSERT_TRUE(SetWindowSubclass(h, first, 1, 10));
    ASSERT_TRUE(SetWindowSubclass(h, first, 1, 11));  // the same pair: new reference data only
    ASSERT_TRUE(SetWindowSubclass(h, first, 2, 20));
    ASSERT_TRUE(SetWindowSubclass(h, second, 1, 0));
    DWORD_PTR ref = 0;
    EXPECT_TRUE(GetWindowSubclass(h, first, 1, &ref));
    EXPECT_EQ(ref, DWORD_PTR(11));
    EXPECT_FALSE(GetWindowSubclass(h, first, 3, &ref));

    trail.clear();
    EXPECT_EQ(SendMessageW(h, WM_APP, 0, 0), 107);
    EXPECT_EQ(trail, "second;first2:20;first1:11;own;");
    trail.clear();
    EXPECT_EQ(SendMessageW(h, WM_APP, 0, 0), 7);
    EXPECT_EQ(trail, "first2:20;first1:11;own;");

    EXPECT_TRUE(RemoveWindowSubclass(h, first, 2));
    EXPECT_FALSE(RemoveWindowSubclass(h, first, 2));
    // Outside a subclass procedure there is nothing to pass on to.
    trail.clear();
    EXPECT_EQ(DefSubclassProc(h, WM_APP, 0, 0), 0);
    EXPECT_EQ(trail, "");

    trail.clear();
    ASSERT_TRUE(DestroyWindow(h));
    EXPECT_EQ(trail, "first-ncdestroy;own-ncdestroy;");
    EXPECT_FALSE(GetWindowSubclass(h, first, 1, &ref));
}

TEST(Subclass, RefusedForAnotherThreadsWindowAndForNoWindow) {
    simctl::ScopedMachine machine;
    HWND h = makeWindow();
    ASSERT_TRUE(SetWindowSubclass(h, first, 1, 1));
    std::thread other([h] {
        DWORD_PTR ref = 0;
        EXPECT_FALSE(SetWindowSubclass(h, second, 1, 0));
        EXPECT_FALSE(GetWindowSubclass(h, first, 1, &ref));
        EXPECT_FALSE(RemoveWindowSubclass(h, first, 1));
    });
    other.join();
    EXPECT_TRUE(GetWindowSubclass(h, first, 1, nullptr));
    EXPECT_FALSE(SetWindowSubclass(h, nullptr, 1, 0));
    HWND none = reinterpret_cast<HWND>(uintptr_t(0x1234));
    EXPECT_FALSE(SetWindowSubclass(none, first, 1, 0));
    EXPECT_FALSE(GetWindowSubclass(none, first, 1, nullptr));
    EXPECT_FALSE(RemoveWindowSubclass(none, first, 1));
    DestroyWindow(h);
}

template <typename F>
FARPROC exported(F* function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

TEST(Subclass, Comctl32ExportsThemByOrdinalAndByName) {
    simctl::ScopedMachine machine;
    HMODULE comctl32 = GetModuleHandleW(L"comctl32.dll");
    ASSERT_NE(comctl32, nullptr);
    EXPECT_EQ(GetModuleHandleW(L"COMCTL32"), comctl32);
    EXPECT_EQ(LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), comctl32);
    const std::pair<const char*, FARPROC> exports[] = {
        {"SetWindowSubclass", exported(&SetWindowSubclass)},
        {"GetWindowSubclass", exported(&GetWindowSubclass)},
        {"RemoveWindowSubclass", exported(&RemoveWindowSubclass)},
        {"DefSubclassProc", exported(&DefSubclassProc)},
    };
    WORD ordinal = 410;
    for (const auto& [name, function] : exports) {
        EXPECT_EQ(GetProcAddress(comctl32, name), function) << name;
        EXPECT_EQ(GetProcAddress(comctl32, MAKEINTRESOURCEA(ordinal)), function) << ordinal;
        ordinal++;
    }
    for (WORD other : {0, 409, 414})
        EXPECT_FAILS_WITH(GetProcAddress(comctl32, MAKEINTRESOURCEA(other)), FARPROC(nullptr),
                          ERROR_PROC_NOT_FOUND);
    // The ordinals are comctl32's alone.
    EXPECT_FAILS_WITH(GetProcAddress(GetModuleHandleW(L"user32.dll"), MAKEINTRESOURCEA(411)),
                      FARPROC(nullptr), ERROR_PROC_NOT_FOUND);
}

// Version 5.82, what a process gets whose manifest does not ask for Common Controls 6: no name
// for GetWindowSubclass, only its ordinal.
TEST(Subclass, Version582HasGetWindowSubclassAsOrdinal411Only) {
    simctl::Json d = simctl::defaultDescription();
    d["loader"] = {{"missingExports", {"comctl32.dll!GetWindowSubclass"}}};
    simctl::ScopedMachine machine(d);
    HMODULE comctl32 = GetModuleHandleW(L"comctl32.dll");
    EXPECT_FAILS_WITH(GetProcAddress(comctl32, "GetWindowSubclass"), FARPROC(nullptr),
                      ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(GetProcAddress(comctl32, MAKEINTRESOURCEA(411)), exported(&GetWindowSubclass));
    EXPECT_EQ(GetProcAddress(comctl32, "SetWindowSubclass"), exported(&SetWindowSubclass));
    EXPECT_EQ(GetProcAddress(comctl32, "RemoveWindowSubclass"), exported(&RemoveWindowSubclass));
    EXPECT_EQ(GetProcAddress(comctl32, "DefSubclassProc"), exported(&DefSubclassProc));
}

}  // namespace
