// Global memory blocks, the clipboard's open and ownership rules across threads and processes,
// its formats and sequence number, and file-drop blocks read with DragQueryFileW.
#include <shellapi.h>
#include <shlobj_core.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform_sim/control.h"
#include "test_util.h"

namespace {

using simctl::Json;

const HWND kOwner = HWND(0x5010);

HGLOBAL blockWith(const std::vector<uint8_t>& bytes) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    void* p = GlobalLock(h);
    std::memcpy(p, bytes.data(), bytes.size());
    GlobalUnlock(h);
    return h;
}

// A wide DROPFILES block listing `names`, as UTF-16 little-endian units.
std::vector<uint8_t> dropFiles(const std::vector<std::u16string>& names) {
    std::vector<uint8_t> out(sizeof(DROPFILES), 0);
    DROPFILES header{};
    header.pFiles = sizeof(DROPFILES);
    header.fWide = TRUE;
    std::memcpy(out.data(), &header, sizeof header);
    for (const auto& n : names) {
        for (char16_t c : n) out.insert(out.end(), {uint8_t(c & 0xFF), uint8_t(c >> 8)});
        out.insert(out.end(), {0, 0});
    }
    out.insert(out.end(), {0, 0});
    return out;
}

TEST(GlobalMemory, MovableBlocksAreLockedToBeUsed) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 32);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalSize(h), 32u);
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_NE(static_cast<void*>(p), h);  // the handle is no address
    EXPECT_EQ(std::vector<uint8_t>(p, p + 32), std::vector<uint8_t>(32, 0));
    EXPECT_EQ(GlobalLock(h), p);
    EXPECT_TRUE(GlobalUnlock(h));  // one lock left
    SetLastError(77);
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(GetLastError(), DWORD(NO_ERROR));
    EXPECT_FAILS_WITH(GlobalUnlock(h), FALSE, ERROR_NOT_LOCKED);
    EXPECT_EQ(GlobalFree(h), nullptr);
    EXPECT_FAILS_WITH(GlobalSize(h), 0u, ERROR_INVALID_HANDLE);
    EXPECT_FAILS_WITH(GlobalAlloc(0x8000, 4), nullptr, ERROR_INVALID_PARAMETER);

    HGLOBAL fixed = GlobalAlloc(GMEM_FIXED, 4);
    EXPECT_EQ(GlobalLock(fixed), static_cast<void*>(fixed));
    EXPECT_EQ(GlobalFree(fixed), nullptr);

    simctl::injectFault("GlobalFree", 1, ERROR_INVALID_HANDLE);
    HGLOBAL kept = GlobalAlloc(GMEM_MOVEABLE, 4);
    EXPECT_EQ(GlobalFree(kept), kept);
    EXPECT_EQ(GlobalFree(kept), nullptr);
}

TEST(Clipboard, OpenOwnSetReadAndTheSequence) {
    simctl::ScopedMachine machine;
    DWORD start = GetClipboardSequenceNumber();
    EXPECT_FAILS_WITH(EmptyClipboard(), FALSE, ERROR_CLIPBOARD_NOT_OPEN);
    EXPECT_FAILS_WITH(CloseClipboard(), FALSE, ERROR_CLIPBOARD_NOT_OPEN);

    // Opened without a window: emptied, it has no owner, and nothing can be put on it.
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    HGLOBAL text = blockWith({'h', 0, 'i', 0, 0, 0});
    EXPECT_FAILS_WITH(SetClipboardData(CF_UNICODETEXT, text), nullptr, ERROR_CLIPBOARD_NOT_OPEN);
    ASSERT_TRUE(CloseClipboard());

    ASSERT_TRUE(OpenClipboard(kOwner));
    ASSERT_TRUE(OpenClipboard(kOwner));  // the thread that has it may open it again
    ASSERT_TRUE(EmptyClipboard());
    EXPECT_EQ(GetClipboardOwner(), kOwner);
    EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, text), text);
    // The block is the system's now.
    EXPECT_FAILS_WITH(GlobalFree(text), text, ERROR_INVALID_HANDLE);
    ASSERT_TRUE(CloseClipboard());
    EXPECT_EQ(GetClipboardSequenceNumber(), start + 3);
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_HDROP));

    EXPECT_FAILS_WITH(GetClipboardData(CF_UNICODETEXT), nullptr, ERROR_CLIPBOARD_NOT_OPEN);
    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE got = GetClipboardData(CF_UNICODETEXT);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), got);
    EXPECT_EQ(GlobalSize(got), 6u);
    EXPECT_EQ(static_cast<const char*>(GlobalLock(got))[2], 'i');
    GlobalUnlock(got);
    EXPECT_EQ(GetClipboardData(CF_HDROP), nullptr);
    ASSERT_TRUE(CloseClipboard());

    auto journal = simctl::journal("clipboard");
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[2]["call"], "SetClipboardData");
    EXPECT_EQ(journal[2]["format"], CF_UNICODETEXT);
    EXPECT_EQ(journal[2]["bytes"], "680069000000");
}

TEST(Clipboard, HeldOpenByAnotherThreadOrProcess) {
    simctl::ScopedMachine machine;
    ASSERT_TRUE(OpenClipboard(nullptr));
    std::thread([] {
        EXPECT_FAILS_WITH(OpenClipboard(nullptr), FALSE, ERROR_ACCESS_DENIED);
        EXPECT_FAILS_WITH(CloseClipboard(), FALSE, ERROR_CLIPBOARD_NOT_OPEN);
    }).join();
    ASSERT_TRUE(CloseClipboard());

    // Explorer holds it for a while, then lets go; a holder that has ended holds nothing.
    double until = double(simctl::clockNowNs()) / 1e6 + 100;
    simctl::setLive("/clipboard/open",
                    Json{{"process", 5000200}, {"thread", 1}, {"untilMs", until}});
    EXPECT_FAILS_WITH(OpenClipboard(nullptr), FALSE, ERROR_ACCESS_DENIED);
    simctl::advanceClock(100'000'000);
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(CloseClipboard());
    simctl::setLive("/clipboard/open", Json{{"process", 4242}, {"thread", 1}});
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(CloseClipboard());
}

TEST(Clipboard, DragQueryFileReadsTheDropList) {
    HGLOBAL drop = blockWith(dropFiles({u"C:\\a.txt", u"D:\\data\\b"}));
    auto h = static_cast<HDROP>(drop);
    EXPECT_EQ(DragQueryFileW(h, 0xFFFFFFFF, nullptr, 0), 2u);
    EXPECT_EQ(DragQueryFileW(h, 1, nullptr, 0), 9u);
    wchar_t name[16];
    EXPECT_EQ(DragQueryFileW(h, 1, name, 16), 9u);
    EXPECT_STREQ(name, L"D:\\data\\b");
    EXPECT_EQ(DragQueryFileW(h, 1, name, 4), 3u);  // cut to fit, ended by a NUL
    EXPECT_STREQ(name, L"D:\\");
    EXPECT_EQ(DragQueryFileW(h, 2, name, 16), 0u);
    EXPECT_EQ(DragQueryFileW(static_cast<HDROP>(HGLOBAL(0x99)), 0xFFFFFFFF, nullptr, 0), 0u);
    GlobalFree(drop);
}

// A name in the list is UTF-16: a character beyond U+FFFF is two WCHARs, counted as two.
TEST(Clipboard, DragQueryFileGivesUtf16Units) {
    HGLOBAL drop = blockWith(dropFiles({u"C:\\a\U0001F600.txt"}));
    auto h = static_cast<HDROP>(drop);
    const std::wstring name = L"C:\\a" + kWideEmoji + L".txt";
    EXPECT_EQ(DragQueryFileW(h, 0, nullptr, 0), UINT(name.size()));
    wchar_t buffer[16];
    EXPECT_EQ(DragQueryFileW(h, 0, buffer, 16), UINT(name.size()));
    EXPECT_EQ(std::wstring(buffer), name);
    GlobalFree(drop);
}

}  // namespace
