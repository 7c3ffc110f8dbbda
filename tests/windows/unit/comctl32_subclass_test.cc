// comctl32's window subclass functions the way hostinput.node binds them (window_drag.cc):
// SetWindowSubclass, RemoveWindowSubclass and DefSubclassProc imported by name, GetWindowSubclass
// looked up as ordinal 411 of the comctl32 those are imported from, since version 5.82 exports
// it without a name. Run under Wine, whose comctl32 has the names too: the ordinals are checked
// against them, and ordinal 411 against the subclasses that the imported functions install.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

namespace {

using GetWindowSubclassFn = BOOL(WINAPI*)(HWND, SUBCLASSPROC, UINT_PTR, DWORD_PTR*);

LRESULT CALLBACK passOn(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                        DWORD_PTR) {
    return DefSubclassProc(window, message, wParam, lParam);
}

TEST(Comctl32Subclass, OrdinalsAreTheNamedFunctions) {
    // Loaded for this program's own imports of the other three.
    HMODULE comctl32 = GetModuleHandleW(L"comctl32.dll");
    ASSERT_NE(comctl32, nullptr);
    const char* names[] = {"SetWindowSubclass", "GetWindowSubclass", "RemoveWindowSubclass",
                           "DefSubclassProc"};
    WORD ordinal = 410;
    for (const char* name : names) {
        FARPROC byOrdinal = GetProcAddress(comctl32, MAKEINTRESOURCEA(ordinal));
        EXPECT_NE(byOrdinal, nullptr) << ordinal;
        EXPECT_EQ(byOrdinal, GetProcAddress(comctl32, name)) << name;
        ordinal++;
    }
}

TEST(Comctl32Subclass, Ordinal411SeesTheSubclassesTheImportedFunctionsInstall) {
    auto getWindowSubclass = reinterpret_cast<GetWindowSubclassFn>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"comctl32.dll"), MAKEINTRESOURCEA(411))));
    ASSERT_NE(getWindowSubclass, nullptr);
    HWND window = CreateWindowExW(0, L"STATIC", L"subclassed", WS_OVERLAPPED, 0, 0, 100, 100,
                                  nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    DWORD_PTR ref = 0;
    EXPECT_FALSE(getWindowSubclass(window, passOn, 7, &ref));
    ASSERT_TRUE(SetWindowSubclass(window, passOn, 7, 42));
    EXPECT_TRUE(getWindowSubclass(window, passOn, 7, &ref));
    EXPECT_EQ(ref, DWORD_PTR(42));
    EXPECT_FALSE(getWindowSubclass(window, passOn, 8, &ref));
    // The window's messages go through the subclass to the window's own procedure.
    EXPECT_TRUE(SetWindowTextW(window, L"renamed"));
    wchar_t text[16] = {};
    EXPECT_EQ(GetWindowTextW(window, text, 16), 7);
    EXPECT_STREQ(text, L"renamed");
    EXPECT_TRUE(RemoveWindowSubclass(window, passOn, 7));
    EXPECT_FALSE(getWindowSubclass(window, passOn, 7, &ref));
    EXPECT_TRUE(DestroyWindow(window));
}

}  // namespace
