// Desktops: the input desktop as the machine switches it, opens checked against each desktop's
// DACL, names read back, threads moving between desktops, and input sent from the wrong one.
#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform_sim/control.h"
#include "test_util.h"

namespace {

using simctl::Json;

std::wstring nameOf(HDESK desktop) {
    wchar_t buffer[256] = {};
    DWORD needed = 0;
    if (!GetUserObjectInformationW(desktop, UOI_NAME, buffer, sizeof buffer, &needed)) return L"?";
    return buffer;
}

void runAsSystem() {
    simctl::setProcessIdentity(uint32_t(getpid()), {{"imagePath", "C:\\agent.exe"},
                                                    {"userSid", "S-1-5-18"},
                                                    {"sessionId", 1},
                                                    {"integrity", "system"},
                                                    {"extra", {{"desktop", "winsta0\\winlogon"}}}});
}

TEST(Desktops, TheInputDesktopFollowsTheMachineAndOpensFollowTheDacl) {
    simctl::ScopedMachine machine;
    // The console user may open Default but not Winlogon.
    HDESK input = OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
    ASSERT_NE(input, nullptr) << GetLastError();
    EXPECT_EQ(nameOf(input), L"Default");
    EXPECT_TRUE(CloseDesktop(input));
    EXPECT_FAILS_WITH(OpenDesktopW(L"Winlogon", 0, FALSE, GENERIC_ALL), HDESK(nullptr),
                      ERROR_ACCESS_DENIED);
    EXPECT_FAILS_WITH(OpenDesktopW(L"Nowhere", 0, FALSE, GENERIC_ALL), HDESK(nullptr),
                      ERROR_FILE_NOT_FOUND);
    simctl::setLive("/desktops/input", "Winlogon");
    EXPECT_FAILS_WITH(OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS), HDESK(nullptr),
                      ERROR_ACCESS_DENIED);
}

TEST(Desktops, LocalSystemOpensTheSecureDesktopAndReadsItsName) {
    simctl::ScopedMachine machine;
    runAsSystem();
    simctl::setLive("/desktops/input", "Winlogon");
    HDESK input = OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(nameOf(input), L"Winlogon");
    // The name's size: too small a buffer gives the bytes needed, the terminator included.
    wchar_t small[4];
    DWORD needed = 0;
    EXPECT_FAILS_WITH(GetUserObjectInformationW(input, UOI_NAME, small, sizeof small, &needed),
                      FALSE, ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(needed, DWORD(sizeof(L"Winlogon")));
    EXPECT_TRUE(CloseDesktop(input));
    EXPECT_FAILS_WITH(CloseDesktop(input), FALSE, ERROR_INVALID_HANDLE);
    HDESK named = OpenDesktopW(L"default", 0, FALSE, GENERIC_ALL);
    EXPECT_EQ(nameOf(named), L"Default");
    CloseDesktop(named);
}

// A desktop's name is UTF-16: opened by the pair and read back as the pair, with its bytes; a
// unit above 0xFFFF is no name, to open or to create.
TEST(Desktops, NamesAreUtf16) {
    Json d = simctl::defaultDescription();
    d["desktops"].push_back(
        {{"name", std::string("Desk ") + kEmojiUtf8}, {"sddl", "D:(A;;GA;;;SY)(A;;GA;;;IU)"}});
    simctl::ScopedMachine machine(d);
    const std::wstring name = L"Desk " + kWideEmoji;
    HDESK desk = OpenDesktopW(name.c_str(), 0, FALSE, DESKTOP_READOBJECTS);
    ASSERT_NE(desk, nullptr) << GetLastError();
    EXPECT_EQ(nameOf(desk), name);
    DWORD needed = 0;
    wchar_t small[2];
    GetUserObjectInformationW(desk, UOI_NAME, small, sizeof small, &needed);
    EXPECT_EQ(needed, DWORD((name.size() + 1) * sizeof(wchar_t)));
    CloseDesktop(desk);
    const std::wstring other = L"Desk " + std::wstring{wchar_t(0xD83D), wchar_t(0xDE01)};
    EXPECT_FAILS_WITH(OpenDesktopW(other.c_str(), 0, FALSE, DESKTOP_READOBJECTS), HDESK(nullptr),
                      ERROR_FILE_NOT_FOUND);
    EXPECT_FAILS_WITH(OpenDesktopW((L"Desk " + kNotUtf16).c_str(), 0, FALSE, DESKTOP_READOBJECTS),
                      HDESK(nullptr), ERROR_INVALID_NAME);
    EXPECT_FAILS_WITH(
        CreateDesktopW((L"Desk " + kNotUtf16).c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr),
        HDESK(nullptr), ERROR_INVALID_NAME);
}

TEST(Desktops, ThreadsMoveBetweenDesktopsAndInputReachesOnlyTheInputDesktop) {
    simctl::ScopedMachine machine;
    runAsSystem();
    HDESK start = GetThreadDesktop(GetCurrentThreadId());
    EXPECT_EQ(nameOf(start), L"Winlogon");
    EXPECT_FAILS_WITH(CloseDesktop(start), FALSE, ERROR_BUSY);

    // The input desktop is Default: input from this thread (on Winlogon) does not reach it.
    INPUT key{};
    key.type = INPUT_KEYBOARD;
    key.ki.wVk = 0x41;
    EXPECT_FAILS_WITH(SendInput(1, &key, sizeof key), UINT(0), ERROR_ACCESS_DENIED);
    std::thread([&] {
        HDESK input = OpenInputDesktop(0, FALSE, GENERIC_ALL);
        ASSERT_NE(input, nullptr);
        ASSERT_TRUE(SetThreadDesktop(input));
        EXPECT_EQ(nameOf(GetThreadDesktop(GetCurrentThreadId())), L"Default");
        // In use by this thread: it stays open.
        EXPECT_FAILS_WITH(CloseDesktop(input), FALSE, ERROR_BUSY);
        EXPECT_EQ(SendInput(1, &key, sizeof key), 1u);
        EXPECT_TRUE(SetThreadDesktop(start));
        EXPECT_TRUE(CloseDesktop(input));
    }).join();
    // A thread that ended on a desktop leaves it.
    HDESK other = OpenDesktopW(L"Default", 0, FALSE, GENERIC_ALL);
    std::thread([&] { EXPECT_TRUE(SetThreadDesktop(other)); }).join();
    EXPECT_TRUE(CloseDesktop(other));

    auto calls = simctl::journal("input");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0]["desktop"], "Winlogon");
    EXPECT_EQ(calls[0]["inserted"], 0);
    EXPECT_EQ(calls[1]["desktop"], "Default");
    EXPECT_EQ(calls[1]["inserted"], 1);
}

TEST(Desktops, ALockedConsoleSessionTakesInputOnTheSecureDesktop) {
    simctl::ScopedMachine machine;
    runAsSystem();
    auto input = [] {
        HDESK d = OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
        std::wstring name = nameOf(d);
        CloseDesktop(d);
        return name;
    };
    EXPECT_EQ(input(), L"Default");
    simctl::setSessionLocked(true);
    EXPECT_EQ(input(), L"Winlogon");
    // A switch made meanwhile does not take the lock screen's place.
    simctl::setLive("/desktops/input", "Default");
    EXPECT_EQ(input(), L"Winlogon");
    simctl::setSessionLocked(false);
    EXPECT_EQ(input(), L"Default");
    // Another session's lock is not the console's.
    simctl::setSessionLocked(true, 2);
    EXPECT_EQ(input(), L"Default");
}

TEST(Desktops, ABadSectionIsRefused) {
    for (const char* bad : {R"([{"name": "A\\B"}])", R"([{"name": "A", "owner": "nobody"}])"}) {
        Json d = simctl::defaultDescription();
        d["desktops"] = Json::parse(bad);
        auto root = std::filesystem::path(testing::TempDir()) / "bad-desktops";
        EXPECT_THROW(simctl::createRoot(root, d), std::exception) << bad;
    }
}

constexpr const char* kUser = "S-1-5-21-1004336348-1177238915-682003330-1001";

// A desktop handle's owner and DACL as SDDL ("O:...D:..."), or the error.
std::wstring securityOf(HDESK desktop) {
    SECURITY_INFORMATION info = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD needed = 0;
    if (GetUserObjectSecurity(desktop, &info, nullptr, 0, &needed) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return L"error " + std::to_wstring(GetLastError());
    std::vector<uint8_t> bytes(needed);
    if (!GetUserObjectSecurity(desktop, &info, bytes.data(), needed, &needed))
        return L"error " + std::to_wstring(GetLastError());
    LPWSTR text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(bytes.data(), SDDL_REVISION_1, info,
                                                              &text, nullptr))
        return L"error " + std::to_wstring(GetLastError());
    std::wstring out = text;
    LocalFree(text);
    return out;
}

// The described desktops' owner and DACL, read from a handle opened with READ_CONTROL.
TEST(Desktops, AHandlesSecurityGivesTheDesktopsOwnerAndDacl) {
    simctl::ScopedMachine machine;
    runAsSystem();
    HDESK winlogon = OpenDesktopW(L"Winlogon", 0, FALSE, DESKTOP_READOBJECTS | READ_CONTROL);
    ASSERT_NE(winlogon, nullptr);
    EXPECT_EQ(securityOf(winlogon), L"O:S-1-5-18D:(A;;0x10000000;;;S-1-5-18)");
    HDESK input = OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS | READ_CONTROL);
    EXPECT_EQ(securityOf(input),
              L"O:S-1-5-18D:(A;;0x10000000;;;S-1-5-18)(A;;0x10000000;;;S-1-5-4)");
    CloseDesktop(input);
    // Without READ_CONTROL the handle cannot read it.
    HDESK blind = OpenDesktopW(L"Winlogon", 0, FALSE, DESKTOP_READOBJECTS);
    SECURITY_INFORMATION info = OWNER_SECURITY_INFORMATION;
    DWORD needed = 0;
    EXPECT_FAILS_WITH(GetUserObjectSecurity(blind, &info, nullptr, 0, &needed), FALSE,
                      ERROR_ACCESS_DENIED);
    CloseDesktop(blind);
    CloseDesktop(winlogon);
}

// A program makes its own desktop: it owns it, its DACL is its user's default unless it gives
// one, it cannot make it look like the system's, and it lasts while the program runs.
TEST(Desktops, ACreatedDesktopBelongsToItsCreator) {
    simctl::ScopedMachine machine;
    const std::string narrow = kUser;
    const std::wstring user(narrow.begin(), narrow.end());
    HDESK made = CreateDesktopW(L"SignIn", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    ASSERT_NE(made, nullptr) << GetLastError();
    EXPECT_EQ(nameOf(made), L"SignIn");
    EXPECT_EQ(securityOf(made),
              L"O:" + user + L"D:(A;;0x10000000;;;" + user + L")(A;;0x10000000;;;S-1-5-18)");
    // Once it is the input desktop, input reaches it from a thread attached to it.
    simctl::setLive("/desktops/input", "SignIn");
    std::thread([&] {
        ASSERT_TRUE(SetThreadDesktop(made));
        HDESK input = OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
        EXPECT_EQ(nameOf(input), L"SignIn");
        CloseDesktop(input);
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = 'A';
        EXPECT_EQ(SendInput(1, &in, sizeof in), 1u);
        HDESK back = OpenDesktopW(L"Default", 0, FALSE, GENERIC_ALL);
        EXPECT_TRUE(SetThreadDesktop(back));
    }).join();
    // Creating it again opens it; LocalSystem may open it too.
    HDESK again = CreateDesktopW(L"signin", nullptr, nullptr, 0, DESKTOP_READOBJECTS, nullptr);
    EXPECT_EQ(nameOf(again), L"SignIn");
    CloseDesktop(again);

    // With a DACL of its own that keeps users out, it is still the user's.
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:(A;;GA;;;SY)", SDDL_REVISION_1, &sd, nullptr));
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    HDESK closed = CreateDesktopW(L"Closed", nullptr, nullptr, 0, GENERIC_ALL, &sa);
    LocalFree(sd);
    ASSERT_NE(closed, nullptr);
    EXPECT_EQ(securityOf(closed), L"O:" + user + L"D:(A;;0x10000000;;;S-1-5-18)");
    // It cannot name LocalSystem its owner.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"O:SYD:(A;;GA;;;SY)", SDDL_REVISION_1, &sd, nullptr));
    sa.lpSecurityDescriptor = sd;
    EXPECT_FAILS_WITH(CreateDesktopW(L"Fake", nullptr, nullptr, 0, GENERIC_ALL, &sa),
                      HDESK(nullptr), ERROR_INVALID_OWNER);
    // Nor take the system's desktops: their names open them, as far as their DACL allows.
    EXPECT_FAILS_WITH(CreateDesktopW(L"Winlogon", nullptr, nullptr, 0, GENERIC_ALL, &sa),
                      HDESK(nullptr), ERROR_ACCESS_DENIED);
    LocalFree(sd);
    EXPECT_FAILS_WITH(CreateDesktopW(L"A\\B", nullptr, nullptr, 0, GENERIC_ALL, nullptr),
                      HDESK(nullptr), ERROR_INVALID_PARAMETER);

    // A desktop made by a program that has ended is gone; the input falls back to Default.
    pid_t child = fork();
    if (child == 0) {
        bool ok = CreateDesktopW(L"Brief", nullptr, nullptr, 0, GENERIC_ALL, nullptr) != nullptr;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FAILS_WITH(OpenDesktopW(L"Brief", 0, FALSE, DESKTOP_READOBJECTS), HDESK(nullptr),
                      ERROR_FILE_NOT_FOUND);
    simctl::setLive("/desktops/input", "Brief");
    HDESK input = OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
    EXPECT_EQ(nameOf(input), L"Default");
    CloseDesktop(input);
    CloseDesktop(closed);
    CloseDesktop(made);
}

}  // namespace
