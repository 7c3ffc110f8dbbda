// The shell: command lines split as Windows splits them, and known folders per machine and user.
#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform_sim/control.h"
#include "platform_sim/machine.h"
#include "test_util.h"

namespace {

using simctl::Json;

std::vector<std::wstring> argv(const wchar_t* line) {
    int count = -1;
    LPWSTR* args = CommandLineToArgvW(line, &count);
    EXPECT_NE(args, nullptr) << GetLastError();
    std::vector<std::wstring> out;
    if (!args) return out;
    for (int i = 0; i < count; i++) out.emplace_back(args[i]);
    EXPECT_EQ(args[count], nullptr);
    LocalFree(args);
    return out;
}

TEST(Shell, CommandLinesSplitWithWindowsQuotingRules) {
    simctl::ScopedMachine machine;
    struct Case {
        const wchar_t* line;
        std::vector<std::wstring> args;
    } cases[] = {
        {L"app.exe", {L"app.exe"}},
        {L"app.exe  a\tb ", {L"app.exe", L"a", L"b"}},
        // The program name ends at its closing quote and knows no escapes.
        {L"\"C:\\Program Files\\a\\\" x", {L"C:\\Program Files\\a\\", L"x"}},
        {L"\"C:\\Program Files\\App\\app.exe\" --flag",
         {L"C:\\Program Files\\App\\app.exe", L"--flag"}},
        {L" leading", {L"", L"leading"}},
        {L"p \"a b\" c", {L"p", L"a b", L"c"}},
        {L"p a\"b c\"d", {L"p", L"ab cd"}},
        // Backslashes are literal unless a quote follows: 2n give n and a toggle, 2n+1 give n
        // and a literal quote.
        {L"p a\\\\b", {L"p", L"a\\\\b"}},
        {L"p a\\\\\"b c\"", {L"p", L"a\\b c"}},
        {L"p a\\\\\\\"b", {L"p", L"a\\\"b"}},
        {L"p \"a\"\"b\"", {L"p", L"a\"b"}},
        {L"p \"unterminated arg", {L"p", L"unterminated arg"}},
        {L"p \"\"", {L"p", L""}},
        {L"p --type=renderer --x", {L"p", L"--type=renderer", L"--x"}},
    };
    for (const auto& c : cases) EXPECT_EQ(argv(c.line), c.args) << sim::toUtf8(c.line);

    // An empty line: the program's own path.
    std::string image = simctl::processIdentity(uint32_t(getpid()))["imagePath"];
    EXPECT_EQ(argv(L""), std::vector<std::wstring>{sim::fromUtf8(image)});
    int count = 0;
    SetLastError(0);
    EXPECT_EQ(CommandLineToArgvW(nullptr, &count), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

class KnownFolders : public ::testing::Test {
  protected:
    void SetUp() override {
        Json d = simctl::defaultDescription();
        d["knownFolders"] = {{"ProgramFiles", "C:\\Apps"}};
        d["users"][0]["profile"] = "C:\\Home\\user";
        machine_ = std::make_unique<simctl::ScopedMachine>(d);
    }
    std::unique_ptr<simctl::ScopedMachine> machine_;
};

// The result and the HRESULT; the block is freed as the documentation says, whatever the outcome.
std::pair<HRESULT, std::wstring> known(REFKNOWNFOLDERID id, DWORD flags, HANDLE token = nullptr) {
    PWSTR path = nullptr;
    HRESULT hr = SHGetKnownFolderPath(id, flags, token, &path);
    std::wstring text = path ? path : L"(null)";
    CoTaskMemFree(path);
    return {hr, text};
}

// Every Windows has these folders, so a new machine has them, for every user of its description
// (and LocalSystem), wherever the description puts them; the install folders are not there.
TEST(KnownFoldersOfANewMachine, AreThere) {
    Json d = simctl::defaultDescription();
    d["users"].push_back({{"name", "second"}, {"sid", "S-1-5-21-1-2-3-1002"}});
    simctl::ScopedMachine machine(d);
    for (const GUID* id : {&FOLDERID_ProgramFiles, &FOLDERID_ProgramData, &FOLDERID_LocalAppData})
        EXPECT_EQ(known(*id, 0).first, S_OK);
    for (const char* folder :
         {"Program Files", "ProgramData", "Users/user/AppData/Local", "Users/second/AppData/Local",
          "Windows/system32/config/systemprofile/AppData/Local"})
        EXPECT_TRUE(std::filesystem::is_directory(machine.root() / "drives" / "C" / folder))
            << folder;
    EXPECT_FALSE(
        std::filesystem::exists(machine.root() / "drives" / "C" / "Program Files" / "Orvendelia"));
}

TEST_F(KnownFolders, MachineFoldersAndTheUsersProfile) {
    EXPECT_EQ(known(FOLDERID_ProgramFiles, 0), std::make_pair(S_OK, std::wstring(L"C:\\Apps")));
    EXPECT_EQ(known(FOLDERID_ProgramData, 0),
              std::make_pair(S_OK, std::wstring(L"C:\\ProgramData")));
    EXPECT_EQ(known(FOLDERID_LocalAppData, 0),
              std::make_pair(S_OK, std::wstring(L"C:\\Home\\user\\AppData\\Local")));
    // Verified: a folder that is not there fails, and still hands out an (empty) block; without
    // verification the path is given all the same.
    std::filesystem::remove(machine_->root() / "drives" / "C" / "ProgramData");
    EXPECT_EQ(known(FOLDERID_ProgramData, 0),
              std::make_pair(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), std::wstring()));
    EXPECT_EQ(known(FOLDERID_ProgramData, KF_FLAG_DONT_VERIFY),
              std::make_pair(S_OK, std::wstring(L"C:\\ProgramData")));

    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    EXPECT_EQ(known(FOLDERID_LocalAppData, KF_FLAG_DONT_VERIFY, token).first,
              HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    CloseHandle(token);
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_IMPERSONATE, &token));
    EXPECT_EQ(known(FOLDERID_LocalAppData, KF_FLAG_DONT_VERIFY, token).second,
              L"C:\\Home\\user\\AppData\\Local");
    CloseHandle(token);

    simctl::injectFault("SHGetKnownFolderPath", 1, uint32_t(E_OUTOFMEMORY));
    EXPECT_EQ(known(FOLDERID_ProgramFiles, 0), std::make_pair(E_OUTOFMEMORY, std::wstring()));
}

// Command lines and folders are UTF-16: a character beyond U+FFFF is a pair in what comes back,
// and a line holding a unit above 0xFFFF is refused.
TEST(Shell, WideTextIsUtf16) {
    Json d = simctl::defaultDescription();
    d["users"][0]["profile"] = std::string("C:\\Home\\Ana ") + kEmojiUtf8;
    simctl::ScopedMachine machine(d);
    std::filesystem::create_directories(machine.root() / "drives" / "C" / "Home" /
                                        (std::string("Ana ") + kEmojiUtf8) / "AppData" / "Local");
    EXPECT_EQ(known(FOLDERID_LocalAppData, 0),
              std::make_pair(S_OK, L"C:\\Home\\Ana " + kWideEmoji + L"\\AppData\\Local"));

    const std::wstring line = L"p \"a " + kWideEmoji + L"\" " + kWideEmoji;
    EXPECT_EQ(argv(line.c_str()),
              (std::vector<std::wstring>{L"p", L"a " + kWideEmoji, kWideEmoji}));
    int count = 0;
    EXPECT_FAILS_WITH(CommandLineToArgvW((L"p " + kNotUtf16).c_str(), &count), nullptr,
                      ERROR_INVALID_PARAMETER);
}

}  // namespace
