// Window subclasses: the chain's order, DefSubclassProc reaching the window's own procedure,
// updating and removing by procedure and id, the window's thread only, and the chain taken off
// at WM_NCDESTROY.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform_sim/control.h"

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

}  // namespace
