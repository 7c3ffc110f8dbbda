// The protected-path rule over the machine's files: the table of owners and entries, reparse
// points and missing paths, and the install-location check.
#include <windows.h>

#include <sddl.h>

#include <filesystem>

#include "install_layout.h"
#include "protected_path.h"
#include "protected_path_cases.h"
#include "secure_machine.h"

namespace {

using namespace securetest;

class ProtectedPath : public AgentMachine {
  protected:
};

TEST_F(ProtectedPath, TableOfOwnersAndEntries) {
    fs::create_directories(onDrive(*machine_, "C:\\Case"));
    for (const auto& c : kProtectedPathCases) {
        setFileSecurity("C:\\Case", c.sddl);
        EXPECT_EQ(isProtectedPath(L"C:\\Case"), c.protectedPath) << c.name;
    }
}

TEST_F(ProtectedPath, ReparsePointsAndMissingPathsAreNeverProtected) {
    fs::path target = onDrive(*machine_, "C:\\Program Files\\Orvendelia");
    fs::create_directory_symlink(target, onDrive(*machine_, "C:\\Program Files\\Link"));
    fs::create_symlink(target / "Orvendelia.exe",
                       onDrive(*machine_, "C:\\Program Files\\link.exe"));
    setFileSecurity("C:\\Program Files\\Link", kProtected);
    EXPECT_TRUE(isProtectedPath(L"C:\\Program Files\\Orvendelia"));
    EXPECT_FALSE(isProtectedPath(L"C:\\Program Files\\Link"));
    EXPECT_FALSE(isProtectedPath(L"C:\\Program Files\\link.exe"));
    EXPECT_FALSE(isProtectedPath(L"C:\\Program Files\\Missing"));
    EXPECT_FALSE(isProtectedPath(L"C:\\Nowhere\\Missing"));
    EXPECT_FALSE(isProtectedPath(L""));
}

TEST_F(ProtectedPath, FailingCallsRefuse) {
    for (const char* point :
         {"GetFileAttributesW", "GetNamedSecurityInfoW", "GetAce", "ConvertStringSidToSidW"}) {
        // The trusted installer's SID is converted only for an owner that is neither of the others.
        setFileSecurity("C:\\Program Files\\Orvendelia",
                        std::string(point) == "ConvertStringSidToSidW"
                            ? "O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464D:("
                              "A;;0x1200a9;;;SY)"
                            : kProtected);
        simctl::injectFault(point, 1, ERROR_ACCESS_DENIED);
        EXPECT_FALSE(isProtectedPath(L"C:\\Program Files\\Orvendelia")) << point;
        simctl::clearFaults();
        EXPECT_TRUE(isProtectedPath(L"C:\\Program Files\\Orvendelia")) << point;
    }
}

TEST_F(ProtectedPath, TrustedSids) {
    struct Case {
        const wchar_t* sid;
        bool trusted;
    } cases[] = {{L"S-1-5-18", true},
                 {L"S-1-5-32-544", true},
                 {L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", true},
                 {L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478465", false},
                 {L"S-1-5-32-545", false},
                 {L"S-1-1-0", false},
                 {L"S-1-5-19", false}};
    for (const auto& c : cases) {
        PSID sid = nullptr;
        ASSERT_TRUE(ConvertStringSidToSidW(c.sid, &sid));
        EXPECT_EQ(isTrustedSid(sid), c.trusted);
        LocalFree(sid);
    }
}

struct LocationCase {
    const char* image;
    bool dev;
    bool expected;
};

TEST(InstallLocation, ReleaseAndDevelopmentNamesAndLetterCase) {
    LocationCase cases[] = {
        {"C:\\Program Files\\Orvendelia Secure Desktop\\OrvendeliaSecureAgent.exe", false, true},
        {"C:\\Program Files\\Orvendelia Secure Desktop\\OrvendeliaService.exe", false, true},
        {"c:\\PROGRAM FILES\\orvendelia secure desktop\\OrvendeliaSecureAgent.exe", false, true},
        {"C:\\Program Files\\Orvendelia Secure Desktop Dev\\OrvendeliaSecureAgent.exe", false,
         false},
        {"C:\\Program Files\\Orvendelia Secure Desktop Dev\\OrvendeliaSecureAgent.exe", true, true},
        {"C:\\Program Files\\Orvendelia Secure Desktop\\OrvendeliaSecureAgent.exe", true, false},
        // A protected copy elsewhere is still elsewhere.
        {"C:\\Program Files\\Orvendelia\\OrvendeliaSecureAgent.exe", false, false},
        {"C:\\Program Files\\Orvendelia Secure Desktop\\sub\\OrvendeliaSecureAgent.exe", false,
         false},
    };
    for (const auto& c : cases) {
        simctl::ScopedMachine m(secureDescription());
        install(m);
        runAs(c.image);
        devMode = c.dev;
        EXPECT_EQ(verifyInstallLocation(), c.expected) << c.image << " dev " << c.dev;
    }
    devMode = false;
}

TEST(InstallLocation, EachPathUnprotectedInTurn) {
    const char* paths[] = {
        "C:\\Program Files", "C:\\Program Files\\Orvendelia Secure Desktop",
        "C:\\Program Files\\Orvendelia Secure Desktop\\OrvendeliaService.exe",
        "C:\\Program Files\\Orvendelia Secure Desktop\\OrvendeliaSecureAgent.exe"};
    for (const char* path : paths) {
        simctl::ScopedMachine m(secureDescription());
        install(m);
        runAs("C:\\Program Files\\Orvendelia Secure Desktop\\OrvendeliaSecureAgent.exe");
        devMode = false;
        EXPECT_TRUE(verifyInstallLocation());
        setFileSecurity(path, kUserWritable);
        EXPECT_FALSE(verifyInstallLocation()) << path;
    }
    // Without Program Files the location cannot be checked.
    simctl::ScopedMachine m(secureDescription());
    runAs("C:\\Program Files\\Orvendelia Secure Desktop\\OrvendeliaSecureAgent.exe");
    EXPECT_FALSE(verifyInstallLocation());
}

}  // namespace
