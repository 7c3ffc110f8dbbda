// Named sections live exactly as long as a handle or a view holds them, in any process of the
// machine: the last close, unmap or exit lets the name go and frees the shared memory.
#include <sddl.h>
#include <windows.h>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "platform_sim/control.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

constexpr wchar_t kName[] = L"Local\\SectionsTest";
constexpr DWORD kSize = 1 << 20;

// The shared-memory objects of this machine's named sections: each has a record in the machine's
// state, under the object's key.
std::set<std::string> sharedObjects(const fs::path& root) {
    std::set<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root / "state" / "sections", ec)) {
        if (entry.path().extension() != ".json") continue;
        std::string object = "/dev/shm/psim-sec-" + entry.path().stem().string();
        if (fs::exists(object)) found.insert(object);
    }
    return found;
}

HANDLE create() {
    return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSize, kName);
}

TEST(Sections, ANamedSectionLastsWhileAHandleOrAViewHoldsIt) {
    simctl::ScopedMachine machine(simctl::defaultDescription());
    HANDLE first = create();
    ASSERT_NE(first, nullptr);
    HANDLE second = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, kName);
    ASSERT_NE(second, nullptr);
    auto* view = static_cast<char*>(MapViewOfFile(second, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    std::memcpy(view, "kept", 5);
    auto objects = sharedObjects(machine.root());
    ASSERT_EQ(objects.size(), 1u);

    // The view alone keeps the section, its name and its contents.
    EXPECT_TRUE(CloseHandle(first));
    EXPECT_TRUE(CloseHandle(second));
    HANDLE again = OpenFileMappingW(FILE_MAP_READ, FALSE, kName);
    ASSERT_NE(again, nullptr);
    auto* seen = static_cast<const char*>(MapViewOfFile(again, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(seen, nullptr);
    EXPECT_STREQ(seen, "kept");
    EXPECT_TRUE(UnmapViewOfFile(seen));
    EXPECT_TRUE(CloseHandle(again));
    EXPECT_EQ(sharedObjects(machine.root()), objects);

    // The last view goes: so do the name and the memory.
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_EQ(sharedObjects(machine.root()), std::set<std::string>{});
    EXPECT_FALSE(fs::exists(*objects.begin()));
    EXPECT_FAILS_WITH(OpenFileMappingW(FILE_MAP_READ, FALSE, kName), nullptr, ERROR_FILE_NOT_FOUND);

    // A new section of that name starts empty.
    HANDLE fresh = create();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    auto* blank = static_cast<const char*>(MapViewOfFile(fresh, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(blank[0], 0);
    EXPECT_TRUE(UnmapViewOfFile(blank));
    EXPECT_TRUE(CloseHandle(fresh));
    EXPECT_EQ(sharedObjects(machine.root()), std::set<std::string>{});
}

// A name is UTF-16: the pair names the section (another character with the same first unit names
// another one), and a unit above 0xFFFF is an invalid name.
TEST(Sections, NamesAreUtf16) {
    simctl::ScopedMachine machine(simctl::defaultDescription());
    const std::wstring name = L"Local\\face " + kWideEmoji;
    const std::wstring other = L"Local\\face " + std::wstring{wchar_t(0xD83D), wchar_t(0xDE01)};
    HANDLE section =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSize, name.c_str());
    ASSERT_NE(section, nullptr);
    HANDLE opened = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
    EXPECT_NE(opened, nullptr);
    EXPECT_FAILS_WITH(OpenFileMappingW(FILE_MAP_READ, FALSE, other.c_str()), nullptr,
                      ERROR_FILE_NOT_FOUND);
    const std::wstring bad = L"Local\\face " + kNotUtf16;
    EXPECT_FAILS_WITH(
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSize, bad.c_str()),
        nullptr, ERROR_INVALID_NAME);
    EXPECT_FAILS_WITH(OpenFileMappingW(FILE_MAP_READ, FALSE, bad.c_str()), nullptr,
                      ERROR_INVALID_NAME);
    if (opened) CloseHandle(opened);
    CloseHandle(section);
}

// Creating a section that exists opens it with the standard rights as well as the map rights:
// a user whom the DACL grants only reading and writing opens it with OpenFileMappingW, while
// CreateFileMappingW is refused; one granted everything gets it from either.
TEST(Sections, CreatingAnExistingSectionAsksForItsStandardRights) {
    simctl::ScopedMachine machine(simctl::defaultDescription());
    constexpr wchar_t kGlobal[] = L"Global\\SectionsRightsTest";
    struct Case {
        const wchar_t* userRights;
        bool createOpens;
    } cases[] = {{L"GRGW", false}, {L"GA", true}};
    simctl::Json me = simctl::processIdentity(uint32_t(getpid()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.userRights);
        // A service of session 0 creates the section with a DACL for interactive users.
        simctl::setProcessIdentity(uint32_t(getpid()), {{"userSid", "S-1-5-19"}, {"sessionId", 0}});
        std::wstring sddl = std::wstring(L"D:P(A;;GA;;;LS)(A;;") + c.userRights + L";;;IU)";
        PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
            sddl.c_str(), SDDL_REVISION_1, &sd, nullptr));
        SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
        HANDLE created =
            CreateFileMappingW(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, kSize, kGlobal);
        LocalFree(sd);
        ASSERT_NE(created, nullptr);
        simctl::setProcessIdentity(uint32_t(getpid()), me);  // the interactive user

        HANDLE opened = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, kGlobal);
        EXPECT_NE(opened, nullptr);
        if (opened) CloseHandle(opened);
        SetLastError(0);
        HANDLE again =
            CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSize, kGlobal);
        if (c.createOpens) {
            EXPECT_NE(again, nullptr);
            EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
            auto* view = again ? MapViewOfFile(again, FILE_MAP_WRITE, 0, 0, 0) : nullptr;
            EXPECT_NE(view, nullptr);
            if (view) UnmapViewOfFile(view);
        } else {
            EXPECT_EQ(again, nullptr);
            EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
        }
        if (again) CloseHandle(again);
        CloseHandle(created);
    }
}

TEST(Sections, AProcessThatExitsHoldingASectionLetsItGo) {
    simctl::ScopedMachine machine(simctl::defaultDescription());
    HANDLE mine = create();
    ASSERT_NE(mine, nullptr);
    auto objects = sharedObjects(machine.root());
    ASSERT_EQ(objects.size(), 1u);
    // Another process opens it too and exits without closing anything: this one's handle keeps
    // the section.
    auto child = [] {
        pid_t pid = fork();
        if (pid == 0) {
            HANDLE h = OpenFileMappingW(FILE_MAP_READ, FALSE, kName);
            if (!h) h = create();
            std::exit(h && MapViewOfFile(h, FILE_MAP_READ, 0, 0, 0) ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    ASSERT_EQ(child(), 0);
    EXPECT_EQ(sharedObjects(machine.root()), objects);
    EXPECT_TRUE(CloseHandle(mine));
    EXPECT_EQ(sharedObjects(machine.root()), std::set<std::string>{});

    // Now the other process is the last holder: its exit ends the section.
    ASSERT_EQ(child(), 0);
    EXPECT_EQ(sharedObjects(machine.root()), std::set<std::string>{});
    EXPECT_FAILS_WITH(OpenFileMappingW(FILE_MAP_READ, FALSE, kName), nullptr, ERROR_FILE_NOT_FOUND);
}

}  // namespace
