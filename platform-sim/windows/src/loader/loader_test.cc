// The loader: module handles by name, exports by name (and the machine's missing ones) and by
// ordinal, and the program's file name with Windows' truncation.
#include <windows.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform_sim/control.h"
#include "platform_sim/machine.h"
#include "test_util.h"

namespace {

using simctl::Json;

TEST(Loader, ModuleHandlesByName) {
    simctl::ScopedMachine machine;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    ASSERT_NE(ntdll, nullptr);
    EXPECT_EQ(GetModuleHandleW(L"NTDLL"), ntdll);
    EXPECT_EQ(GetModuleHandleW(L"NtDll.DLL"), ntdll);
    EXPECT_NE(GetModuleHandleW(L"kernel32.dll"), ntdll);
    EXPECT_NE(GetModuleHandleW(nullptr), nullptr);
    EXPECT_NE(GetModuleHandleW(nullptr), ntdll);
    EXPECT_EQ(GetModuleHandleW(L"C:\\Windows\\System32\\NTDLL.dll"), ntdll);
    EXPECT_FAILS_WITH(GetModuleHandleW(L"nothere.dll"), HMODULE(nullptr), ERROR_MOD_NOT_FOUND);
    // The system's libraries are found by name only where they are, and never unload.
    EXPECT_FAILS_WITH(GetModuleHandleW(L"C:\\Apps\\ntdll.dll"), HMODULE(nullptr),
                      ERROR_MOD_NOT_FOUND);
    EXPECT_TRUE(FreeLibrary(ntdll));
    EXPECT_EQ(GetModuleHandleW(L"ntdll"), ntdll);
    EXPECT_NE(GetProcAddress(ntdll, "NtQueryInformationProcess"), nullptr);
}

TEST(Loader, ExportsAreFoundByNameUnlessTheMachineLacksThem) {
    {
        simctl::ScopedMachine machine;
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        EXPECT_NE(GetProcAddress(ntdll, "NtQueryInformationProcess"), nullptr);
        EXPECT_FAILS_WITH(GetProcAddress(ntdll, "NtNoSuchExport"), FARPROC(nullptr),
                          ERROR_PROC_NOT_FOUND);
        // Export names are case-sensitive, as in the export table.
        EXPECT_FAILS_WITH(GetProcAddress(ntdll, "ntqueryinformationprocess"), FARPROC(nullptr),
                          ERROR_PROC_NOT_FOUND);
        EXPECT_FAILS_WITH(GetProcAddress(GetModuleHandleW(L"user32"), "NtQueryInformationProcess"),
                          FARPROC(nullptr), ERROR_PROC_NOT_FOUND);
        EXPECT_FAILS_WITH(GetProcAddress(HMODULE(uintptr_t(0x1234)), "NtQueryInformationProcess"),
                          FARPROC(nullptr), ERROR_MOD_NOT_FOUND);
        // By ordinal only what a family registered with its ordinal (none of ntdll's).
        EXPECT_FAILS_WITH(GetProcAddress(ntdll, MAKEINTRESOURCEA(1)), FARPROC(nullptr),
                          ERROR_PROC_NOT_FOUND);
    }
    Json d = simctl::defaultDescription();
    d["loader"] = {{"missingExports", {"NTDLL.dll!NtQueryInformationProcess"}}};
    simctl::ScopedMachine machine(d);
    EXPECT_FAILS_WITH(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess"),
                      FARPROC(nullptr), ERROR_PROC_NOT_FOUND);
}

TEST(Loader, ABadSectionIsRefusedWhenTheMachineIsCreated) {
    for (const char* patch : {R"({"loader": {"missingExports": "ntdll.dll!X"}})",
                              R"({"loader": {"missingExports": ["NtQueryInformationProcess"]}})"}) {
        Json d = simctl::defaultDescription();
        d.merge_patch(Json::parse(patch));
        auto root = std::filesystem::path(testing::TempDir()) / "bad-loader";
        try {
            simctl::createRoot(root, d);
            ADD_FAILURE() << patch << " was accepted";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find("machine.json: loader.missingExports"),
                      std::string::npos)
                << e.what();
        }
    }
}

TEST(Loader, ModuleFileNamesAndTheirTruncation) {
    simctl::ScopedMachine machine;
    std::string imageText = simctl::processIdentity(uint32_t(getpid()))["imagePath"];
    std::wstring image = sim::fromUtf8(imageText);
    ASSERT_GT(image.size(), 4u);
    wchar_t buffer[MAX_PATH];
    EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, MAX_PATH), DWORD(image.size()));
    EXPECT_EQ(std::wstring(buffer), image);
    EXPECT_EQ(GetModuleFileNameW(GetModuleHandleW(nullptr), buffer, MAX_PATH), DWORD(image.size()));
    ASSERT_GT(GetModuleFileNameW(GetModuleHandleW(L"ntdll"), buffer, MAX_PATH), 0u);
    EXPECT_EQ(std::wstring(buffer), L"C:\\Windows\\System32\\ntdll.dll");

    // Too small (also by just the terminator): the path cut to fit, terminated, the buffer's size.
    for (DWORD size : {DWORD(4), DWORD(image.size())}) {
        EXPECT_FAILS_WITH(GetModuleFileNameW(nullptr, buffer, size), size,
                          ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(std::wstring(buffer), image.substr(0, size - 1));
    }
    EXPECT_FAILS_WITH(GetModuleFileNameW(HMODULE(uintptr_t(0x1234)), buffer, MAX_PATH), DWORD(0),
                      ERROR_MOD_NOT_FOUND);
}

// Library and program names are UTF-16: a library on the drive is found by the pair, the
// program's name comes back as the pair, and a unit above 0xFFFF is an invalid name.
TEST(Loader, NamesAreUtf16) {
    simctl::ScopedMachine machine;
    simctl::setProcessIdentity(
        uint32_t(getpid()), {{"imagePath", std::string("C:\\Apps\\face ") + kEmojiUtf8 + ".exe"}});
    wchar_t buffer[MAX_PATH];
    const std::wstring image = L"C:\\Apps\\face " + kWideEmoji + L".exe";
    EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, MAX_PATH), DWORD(image.size()));
    EXPECT_EQ(std::wstring(buffer), image);

    // A library already in the process (the C library), on the drive under a name with the pair.
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&::getpid), &info), 0);
    std::filesystem::path folder = machine.root() / "drives" / "C" / "Libs";
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(info.dli_fname,
                                    folder / (std::string("face ") + kEmojiUtf8 + ".dll"));
    const std::wstring library = L"C:\\Libs\\face " + kWideEmoji + L".dll";
    HMODULE loaded = LoadLibraryW(library.c_str());
    ASSERT_NE(loaded, nullptr) << GetLastError();
    EXPECT_EQ(GetModuleHandleW((L"face " + kWideEmoji + L".dll").c_str()), loaded);
    EXPECT_EQ(GetModuleFileNameW(loaded, buffer, MAX_PATH), DWORD(library.size()));
    EXPECT_EQ(std::wstring(buffer), library);
    EXPECT_TRUE(FreeLibrary(loaded));

    const std::wstring bad = L"C:\\Libs\\face " + kNotUtf16 + L".dll";
    EXPECT_FAILS_WITH(LoadLibraryW(bad.c_str()), HMODULE(nullptr), ERROR_INVALID_NAME);
    EXPECT_FAILS_WITH(LoadLibraryExW(bad.c_str(), nullptr, 0), HMODULE(nullptr),
                      ERROR_INVALID_NAME);
    EXPECT_FAILS_WITH(GetModuleHandleW(bad.c_str()), HMODULE(nullptr), ERROR_INVALID_NAME);
}

TEST(Loader, EachFunctionFailsUnderItsOwnName) {
    simctl::ScopedMachine machine;
    simctl::injectFault("GetProcAddress", 1, ERROR_NOT_ENOUGH_MEMORY);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    ASSERT_NE(ntdll, nullptr);
    EXPECT_FAILS_WITH(GetProcAddress(ntdll, "NtQueryInformationProcess"), FARPROC(nullptr),
                      ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_NE(GetProcAddress(ntdll, "NtQueryInformationProcess"), nullptr);
    simctl::injectFault("GetModuleHandleW", 1, ERROR_ACCESS_DENIED);
    EXPECT_FAILS_WITH(GetModuleHandleW(L"ntdll.dll"), HMODULE(nullptr), ERROR_ACCESS_DENIED);
    wchar_t buffer[MAX_PATH];
    simctl::injectFault("GetModuleFileNameW", 1, ERROR_ACCESS_DENIED);
    EXPECT_FAILS_WITH(GetModuleFileNameW(nullptr, buffer, MAX_PATH), DWORD(0), ERROR_ACCESS_DENIED);
}

}  // namespace
