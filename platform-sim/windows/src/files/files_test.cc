// Names of files on the machine's drives are UTF-16: a character beyond U+FFFF is a surrogate
// pair that names the host file by its UTF-8, and a unit above 0xFFFF is an invalid name.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform_sim/control.h"
#include "test_util.h"

namespace {

TEST(Files, NamesAreUtf16) {
    simctl::ScopedMachine machine;
    std::filesystem::path folder = machine.root() / "drives" / "C" / "data";
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::all);  // the user may add files
    std::ofstream(folder / (std::string("old ") + kEmojiUtf8 + ".txt")) << "kept";

    const std::wstring old = L"C:\\data\\old " + kWideEmoji + L".txt";
    EXPECT_EQ(GetFileAttributesW(old.c_str()), DWORD(FILE_ATTRIBUTE_ARCHIVE));
    HANDLE h = CreateFileW(old.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char bytes[8] = {};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(h, bytes, sizeof bytes, &got, nullptr));
    EXPECT_EQ(std::string(bytes, got), "kept");
    CloseHandle(h);

    const std::wstring made = L"C:\\data\\new " + kWideEmoji;
    h = CreateFileW(made.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(h);
    EXPECT_TRUE(std::filesystem::exists(folder / (std::string("new ") + kEmojiUtf8)));

    // The same names with the character in one wchar_t, as no Windows caller can write them.
    const std::wstring bad[] = {L"C:\\data\\old " + kNotUtf16 + L".txt",
                                L"C:\\data\\new " + kNotUtf16, L"\\\\.\\pipe\\p" + kNotUtf16};
    for (const auto& name : bad) {
        EXPECT_FAILS_WITH(GetFileAttributesW(name.c_str()), DWORD(INVALID_FILE_ATTRIBUTES),
                          ERROR_INVALID_NAME);
        EXPECT_FAILS_WITH(
            CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
            INVALID_HANDLE_VALUE, ERROR_INVALID_NAME);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 2);
}

}  // namespace
