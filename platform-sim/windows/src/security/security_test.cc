// The security family: SIDs and their strings, SDDL to self-relative descriptors read entry by
// entry, the owners and DACLs of the machine's files, and the access check behind object opens.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "security_model.h"
#include "platform_sim/control.h"
#include "test_util.h"

namespace {

using simctl::Json;
namespace fs = std::filesystem;

// The SID the file tests expect as the console user: a file with no described entry, owned by a
// POSIX user other than root, reports it as its owner, and the access checks below run as it.
constexpr const char* kUser = "S-1-5-21-1004336348-1177238915-682003330-1001";

// Owns a SID parsed from text for the length of a test. A parse failure is recorded with its error
// code but does not stop the test, and sid then stays null.
struct LocalSid {
    PSID sid = nullptr;
    explicit LocalSid(const wchar_t* text) {
        EXPECT_TRUE(ConvertStringSidToSidW(text, &sid)) << GetLastError();
    }
    ~LocalSid() { LocalFree(sid); }
};

// Gives the text form of a binary SID, or an empty string when conversion fails, so a bad SID
// shows up as a mismatched comparison instead of a null dereference. The conversion's buffer is
// released before returning.
std::wstring sidText(PSID sid) {
    LPWSTR text = nullptr;
    EXPECT_TRUE(ConvertSidToStringSidW(sid, &text));
    std::wstring out = text ? text : L"";
    LocalFree(text);
    return out;
}

TEST(Security, SidStringsRoundTripAndAliasesResolve) {
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"S-1-5-18", L"S-1-5-18"},
        {L"SY", L"S-1-5-18"},
        {L"ba", L"S-1-5-32-544"},
        {L"WD", L"S-1-1-0"},
        {L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
         L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"},
        {L"S-1-0x000000000010-1", L"S-1-16-1"},
        {L"S-1-281474976710655-7", L"S-1-0xFFFFFFFFFFFF-7"},
    };
    // Aliases match without regard to case, so "ba" gives Administrators. A hexadecimal authority
    // comes back in decimal when it fits in 32 bits (0x10 becomes 16). A larger one comes back as
    // 0x and twelve hex digits (281474976710655 is 0xFFFFFFFFFFFF).
    for (const auto& c : cases) {
        LocalSid s(c.in);
        EXPECT_EQ(sidText(s.sid), c.out);
        EXPECT_TRUE(IsValidSid(s.sid));
    }
    // Each of these fails with ERROR_INVALID_SID. The cases are: too short to hold "S-" and two
    // parts, an unknown two-letter pair, revision 2, a wrong prefix, a sub-authority one past the
    // 32-bit range, and sixteen sub-authorities where at most fifteen fit.
    for (const wchar_t* bad : {L"", L"S-", L"S-2-5-18", L"S-1", L"X-1-5", L"S-1-5-4294967296",
                               L"ZZ", L"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16"}) {
        PSID sid = nullptr;
        // The narrowing copy only labels a failure in the test output.
        EXPECT_FALSE(ConvertStringSidToSidW(bad, &sid)) << std::string(bad, bad + wcslen(bad));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_SID));
    }
}

TEST(Security, WellKnownAndEqualSids) {
    LocalSid system(L"S-1-5-18"), admins(L"BA"), user(L"S-1-5-21-1-2-3-1001"),
        user2(L"S-1-5-21-1-2-3-1001");
    EXPECT_TRUE(IsWellKnownSid(system.sid, WinLocalSystemSid));
    EXPECT_FALSE(IsWellKnownSid(system.sid, WinBuiltinAdministratorsSid));
    EXPECT_TRUE(IsWellKnownSid(admins.sid, WinBuiltinAdministratorsSid));
    EXPECT_FALSE(IsWellKnownSid(user.sid, WinLocalSystemSid));
    EXPECT_TRUE(EqualSid(user.sid, user2.sid));
    EXPECT_FALSE(EqualSid(user.sid, system.sid));
    // A comparison of valid SIDs sets the last error to ERROR_SUCCESS, so a FALSE for unequal SIDs
    // can be told apart from one for an invalid SID.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    // Eight header bytes plus four for each of the five sub-authorities 21, 1, 2, 3 and 1001: 28
    // bytes.
    EXPECT_EQ(GetLengthSid(user.sid), 8u + 4 * 5);
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    // Four bytes are too few. The failed call writes the needed size: 12 for S-1-1-0, eight plus
    // one sub-authority. The retry below reuses that size.
    DWORD size = 4;
    EXPECT_FALSE(CreateWellKnownSid(WinWorldSid, nullptr, buffer, &size));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, 12u);
    EXPECT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, buffer, &size));
    EXPECT_EQ(sidText(buffer), L"S-1-1-0");
}

// Owns a self-relative descriptor built from SDDL, with the size the conversion reported. dacl()
// returns null both when there is no DACL and when there is a NULL DACL. Tests that must tell
// these apart call GetSecurityDescriptorDacl themselves.
struct Descriptor {
    PSECURITY_DESCRIPTOR sd = nullptr;
    ULONG size = 0;
    explicit Descriptor(const wchar_t* sddl) {
        EXPECT_TRUE(
            ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, &size))
            << GetLastError();
    }
    ~Descriptor() { LocalFree(sd); }
    PACL dacl() const {
        BOOL present = FALSE, defaulted = FALSE;
        PACL acl = nullptr;
        EXPECT_TRUE(GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted));
        return acl;
    }
};

TEST(Security, SddlEntriesReadBackWithGetAce) {
    // The SDDL mixes plain allow and deny entries, an inherit-only entry, an object entry with an
    // object type GUID, a callback entry with a condition and a raw hexadecimal mask. P and AI are
    // flags of the descriptor, not of any entry.
    Descriptor d(
        L"O:BAG:SYD:PAI(A;OICI;FA;;;SY)(D;;FW;;;WD)(A;IO;GA;;;CO)"
        L"(OA;;CR;ab721a53-1e2f-11d0-9819-00aa0040529b;;AU)(XA;;FX;;;BU;(WIN://SYSAPPID))"
        L"(A;;0x1200a9;;;S-1-5-21-1-2-3-1001)");
    ASSERT_TRUE(d.sd);
    EXPECT_TRUE(IsValidSecurityDescriptor(d.sd));
    // The length read from the descriptor itself must agree with the size the conversion reported.
    EXPECT_EQ(GetSecurityDescriptorLength(d.sd), d.size);
    PSID owner = nullptr;
    BOOL defaulted = TRUE;
    ASSERT_TRUE(GetSecurityDescriptorOwner(d.sd, &owner, &defaulted));
    EXPECT_TRUE(IsWellKnownSid(owner, WinBuiltinAdministratorsSid));
    PACL acl = d.dacl();
    ASSERT_TRUE(acl);
    ASSERT_EQ(acl->AceCount, 6);
    // Expected entries in SDDL order. FA, FW and GA become the matching file and generic masks, CR
    // becomes 0x100, and each alias SID appears in its numeric form.
    struct Expect {
        BYTE type, flags;
        DWORD mask;
        const wchar_t* sid;
    } expect[] = {
        {ACCESS_ALLOWED_ACE_TYPE, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS,
         L"S-1-5-18"},
        {ACCESS_DENIED_ACE_TYPE, 0, FILE_GENERIC_WRITE, L"S-1-1-0"},
        {ACCESS_ALLOWED_ACE_TYPE, INHERIT_ONLY_ACE, GENERIC_ALL, L"S-1-3-0"},
        {ACCESS_ALLOWED_OBJECT_ACE_TYPE, 0, 0x100, L"S-1-5-11"},
        {ACCESS_ALLOWED_CALLBACK_ACE_TYPE, 0, FILE_GENERIC_EXECUTE, L"S-1-5-32-545"},
        {ACCESS_ALLOWED_ACE_TYPE, 0, 0x1200a9, L"S-1-5-21-1-2-3-1001"},
    };
    for (DWORD i = 0; i < 6; i++) {
        void* p = nullptr;
        ASSERT_TRUE(GetAce(acl, i, &p));
        // Every entry is read through the ACCESS_ALLOWED_ACE layout, because header and mask sit
        // at the same offsets in each entry type used here; only the SID's position differs.
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(p);
        EXPECT_EQ(ace->Header.AceType, expect[i].type) << i;
        EXPECT_EQ(ace->Header.AceFlags, expect[i].flags) << i;
        EXPECT_EQ(ace->Mask, expect[i].mask) << i;
        // An object entry's SID follows its flags and object type.
        PSID sid = ace->Header.AceType == ACCESS_ALLOWED_OBJECT_ACE_TYPE
                       ? PSID(&static_cast<ACCESS_ALLOWED_OBJECT_ACE*>(p)->InheritedObjectType)
                       : PSID(&ace->SidStart);
        EXPECT_EQ(sidText(sid), expect[i].sid) << i;
    }
    // Index 6 is one past the last entry, and GetAce refuses it with ERROR_INVALID_PARAMETER.
    void* p = nullptr;
    EXPECT_FALSE(GetAce(acl, 6, &p));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(Security, NullEmptyAndMalformedDacls) {
    Descriptor nullDacl(L"O:SYD:NO_ACCESS_CONTROL");
    BOOL present = FALSE, defaulted = FALSE;
    // Starts as a non-null dummy, so the check below proves the call itself wrote the null DACL
    // pointer.
    PACL acl = reinterpret_cast<PACL>(1);
    ASSERT_TRUE(GetSecurityDescriptorDacl(nullDacl.sd, &present, &acl, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_EQ(acl, nullptr);
    // An empty "D:" yields a real ACL with no entries, which grants nothing, unlike the NULL DACL
    // above.
    Descriptor empty(L"O:SYD:");
    ASSERT_TRUE(empty.dacl());
    EXPECT_EQ(empty.dacl()->AceCount, 0);
    // With no D: part at all the descriptor carries no DACL, so present comes back FALSE.
    Descriptor noDacl(L"O:SY");
    ASSERT_TRUE(GetSecurityDescriptorDacl(noDacl.sd, &present, &acl, &defaulted));
    EXPECT_FALSE(present);
    // Each string breaks one rule: an unknown owner alias, an entry without a SID, an unknown
    // entry type, unknown entry flags, an unknown right, a missing closing parenthesis, entries
    // after NO_ACCESS_CONTROL, and text that is not SDDL. All fail with ERROR_INVALID_PARAMETER.
    for (const wchar_t* bad :
         {L"O:XX", L"D:(A;;FA;;;)", L"D:(Q;;FA;;;SY)", L"D:(A;ZZ;FA;;;SY)", L"D:(A;;FQ;;;SY)",
          L"D:(A;;FA;;;SY", L"D:NO_ACCESS_CONTROL(A;;FA;;;SY)", L"hello"}) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(bad, SDDL_REVISION_1, &sd,
                                                                          nullptr));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    }
    PSECURITY_DESCRIPTOR sd = nullptr;
    // Only SDDL_REVISION_1 is accepted; revision 2 fails with ERROR_UNKNOWN_REVISION.
    EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:SY", 2, &sd, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_UNKNOWN_REVISION));
}

TEST(Security, DescriptorsConvertBackToSddl) {
    Descriptor d(L"O:BAG:SYD:P(A;OICI;FA;;;SY)(D;;0x2;;;WD)");
    LPWSTR text = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
        d.sd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text,
        nullptr));
    // Only the owner and the DACL were requested, so G:SY is left out. The text uses numeric SIDs
    // and masks, so BA, SY, WD and FA come back as S-1-5-32-544, S-1-5-18, S-1-1-0 and 0x1f01ff,
    // while the P flag is kept.
    EXPECT_STREQ(text, L"O:S-1-5-32-544D:P(A;OICI;0x1f01ff;;;S-1-5-18)(D;;0x2;;;S-1-1-0)");
    LocalFree(text);
}

// Builds the caller that accessCheck judges. The defaults are medium integrity in session 1.
sim::ProcessIdentity identity(const char* sid, const char* integrity = "medium",
                              uint32_t session = 1) {
    sim::ProcessIdentity who;
    who.userSid = sid;
    who.integrity = integrity;
    who.sessionId = session;
    return who;
}

TEST(Security, AccessCheckFollowsTheDaclInOrder) {
    using sim::security::accessCheck;
    using sim::security::kFileMapping;
    using sim::security::parseSddl;
    // Each case gives a descriptor, a caller SID and integrity, the access asked for and the
    // result expected. The same user is refused through an Administrators entry at medium
    // integrity and granted at high. The callback entry grants it nothing here.
    struct Case {
        const wchar_t* sddl;
        const char* who;
        const char* integrity;
        DWORD desired;
        DWORD expect;  // ERROR_SUCCESS or ERROR_ACCESS_DENIED
    } cases[] = {
        {L"O:SYD:NO_ACCESS_CONTROL", kUser, "medium", FILE_ALL_ACCESS, ERROR_SUCCESS},
        {L"O:SYD:", kUser, "medium", FILE_READ_DATA, ERROR_ACCESS_DENIED},
        {L"O:SYD:", "S-1-5-18", "system", READ_CONTROL, ERROR_SUCCESS},  // the owner reads the DACL
        {L"O:SYD:(A;;FR;;;WD)", kUser, "medium", GENERIC_READ, ERROR_SUCCESS},
        {L"O:SYD:(A;;FR;;;WD)", kUser, "medium", GENERIC_WRITE, ERROR_ACCESS_DENIED},
        {L"O:SYD:(D;;FW;;;WD)(A;;FA;;;WD)", kUser, "medium", FILE_WRITE_DATA, ERROR_ACCESS_DENIED},
        {L"O:SYD:(A;;FA;;;WD)(D;;FW;;;WD)", kUser, "medium", FILE_WRITE_DATA, ERROR_SUCCESS},
        {L"O:SYD:(A;IO;FA;;;WD)", kUser, "medium", FILE_READ_DATA, ERROR_ACCESS_DENIED},
        {L"O:SYD:(A;;FA;;;BA)", kUser, "medium", FILE_READ_DATA, ERROR_ACCESS_DENIED},
        {L"O:SYD:(A;;FA;;;BA)", kUser, "high", FILE_READ_DATA, ERROR_SUCCESS},
        {L"O:SYD:(A;;FA;;;S-1-5-21-1004336348-1177238915-682003330-1001)", kUser, "medium",
         FILE_ALL_ACCESS, ERROR_SUCCESS},
        {L"O:SYD:(XA;;FA;;;WD;(WIN://SYSAPPID))", kUser, "medium", FILE_READ_DATA,
         ERROR_ACCESS_DENIED},
        {L"O:SYD:(A;;GR;;;IU)", kUser, "medium", FILE_READ_DATA, ERROR_SUCCESS},
        {L"O:SYD:(A;;GR;;;IU)", "S-1-5-18", "system", FILE_READ_DATA, ERROR_ACCESS_DENIED},
    };
    // The cases expect these rules. NO_ACCESS_CONTROL grants anything, and an empty DACL grants
    // nothing except READ_CONTROL to the owner. Generic rights are mapped through kFileMapping
    // before matching, so GENERIC_READ is met by FR. Entries are read in order: a deny placed
    // first wins, and an allow that already covers the request settles it before a later deny.
    // Inherit-only entries grant nothing.
    for (const auto& c : cases) {
        // A null result stops the test at once, since the check below dereferences it.
        auto sd = parseSddl(c.sddl);
        ASSERT_TRUE(sd);
        DWORD granted = 0;
        EXPECT_EQ(
            accessCheck(*sd,
                        identity(c.who, c.integrity, c.integrity == std::string("system") ? 0 : 1),
                        c.desired, kFileMapping, &granted),
            c.expect)
            << sim::toUtf8(c.sddl) << " " << c.who;
    }
    // With MAXIMUM_ALLOWED the check grants the union of what the matching entries allow: FR
    // through Everyone and FW through Users. Granted is therefore FILE_GENERIC_READ |
    // FILE_GENERIC_WRITE.
    auto sd = parseSddl(L"O:SYD:(A;;FR;;;WD)(A;;FW;;;BU)");
    DWORD granted = 0;
    EXPECT_EQ(accessCheck(*sd, identity(kUser), MAXIMUM_ALLOWED, kFileMapping, &granted),
              DWORD(ERROR_SUCCESS));
    EXPECT_EQ(granted, DWORD(FILE_GENERIC_READ | FILE_GENERIC_WRITE));
    // The same descriptor, as self-relative bytes, goes through the byte overload and must reach
    // the same decision as the parsed form.
    auto bytes = sim::security::selfRelative(*sd);
    EXPECT_EQ(accessCheck(bytes.data(), bytes.size(), identity(kUser), FILE_WRITE_DATA,
                          kFileMapping, &granted),
              DWORD(ERROR_SUCCESS));
}

// Starts a simulated machine whose description gives entries for C:\Secured and C:\Secured\Locked.
// It then creates those directories, plus C:\Open\file.txt with no entry, under the directory that
// backs drive C.
class FileSecurity : public ::testing::Test {
  protected:
    void SetUp() override {
        Json d = simctl::defaultDescription();
        d["fileSecurity"] = {
            {"C:\\Secured", "O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"},
            {"C:\\Secured\\Locked", "O:SYD:"}};
        // The directories are created only after the machine starts, because their location comes
        // from the machine's root.
        machine_ = std::make_unique<simctl::ScopedMachine>(d);
        drive_ = machine_->root() / "drives" / "C";
        fs::create_directories(drive_ / "Secured" / "Locked");
        fs::create_directories(drive_ / "Open");
        // One byte is written so the file exists on disk. It has no described entry, so its
        // security comes from its POSIX owner and mode.
        std::ofstream(drive_ / "Open" / "file.txt") << "x";
    }
    std::unique_ptr<simctl::ScopedMachine> machine_;
    fs::path drive_;
};

TEST_F(FileSecurity, DescriptionEntriesAndPosixModes) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // The path differs in letter case and ends with a backslash, yet still reaches the C:\Secured
    // entry, whose DACL has three entries.
    ASSERT_EQ(GetNamedSecurityInfoW(L"c:\\SECURED\\", SE_FILE_OBJECT,
                                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                    nullptr, &dacl, nullptr, &sd),
              DWORD(ERROR_SUCCESS));
    EXPECT_TRUE(IsWellKnownSid(owner, WinBuiltinAdministratorsSid));
    ASSERT_TRUE(dacl);
    EXPECT_EQ(dacl->AceCount, 3);
    // owner and dacl point into sd and must not be used after this.
    LocalFree(sd);

    // Without an entry: the POSIX owner (root as Administrators, anyone else as the console
    // user) and mode.
    fs::path file = drive_ / "Open" / "file.txt";
    // Mode 0644 lets only the file's owner write, so neither Everyone nor Users gets a write
    // entry.
    chmod(file.c_str(), 0644);
    ASSERT_EQ(GetNamedSecurityInfoW(L"C:\\Open\\file.txt", SE_FILE_OBJECT,
                                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                    nullptr, &dacl, nullptr, &sd),
              DWORD(ERROR_SUCCESS));
    EXPECT_EQ(sidText(owner), getuid() == 0 ? L"S-1-5-32-544" : sim::fromUtf8(kUser));
    // Looks for an entry for the given SID that includes FILE_WRITE_DATA, reading each entry in
    // the allow layout. It captures dacl by reference, so after the later lookup it reads the new
    // DACL.
    auto hasWriteEntryFor = [&](const wchar_t* who) {
        LocalSid s(who);
        for (DWORD i = 0; i < dacl->AceCount; i++) {
            void* p = nullptr;
            EXPECT_TRUE(GetAce(dacl, i, &p));
            auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(p);
            if (EqualSid(&ace->SidStart, s.sid) && (ace->Mask & FILE_WRITE_DATA)) return true;
        }
        return false;
    };
    EXPECT_FALSE(hasWriteEntryFor(L"WD"));
    EXPECT_FALSE(hasWriteEntryFor(L"BU"));
    LocalFree(sd);
    // After mode 0666 the expectations below require write entries for both Everyone and Users.
    chmod(file.c_str(), 0666);
    // Only the DACL is requested, so no owner pointer is passed.
    ASSERT_EQ(
        GetNamedSecurityInfoW(L"C:\\Open\\file.txt", SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &dacl, nullptr, &sd),
        DWORD(ERROR_SUCCESS));
    EXPECT_TRUE(hasWriteEntryFor(L"WD"));
    EXPECT_TRUE(hasWriteEntryFor(L"BU"));
    LocalFree(sd);
}

TEST_F(FileSecurity, RefusalsAndLiveOverrides) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // A missing file in an existing directory and a file in a missing directory give different
    // errors. A failed call leaves sd null.
    EXPECT_EQ(
        GetNamedSecurityInfoW(L"C:\\Open\\missing.txt", SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &dacl, nullptr, &sd),
        DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(
        GetNamedSecurityInfoW(L"C:\\Nowhere\\missing.txt", SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd),
        DWORD(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(sd, nullptr);
    // An empty DACL owned by SYSTEM: the console user may not even read it.
    EXPECT_EQ(
        GetNamedSecurityInfoW(L"C:\\Secured\\Locked", SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &dacl, nullptr, &sd),
        DWORD(ERROR_ACCESS_DENIED));
    // Without a place to return the descriptor the call fails with ERROR_INVALID_PARAMETER, even
    // though the path exists.
    EXPECT_EQ(GetNamedSecurityInfoW(L"C:\\Open", SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, &dacl, nullptr, nullptr),
              DWORD(ERROR_INVALID_PARAMETER));
    // Adds an entry for C:\Open to the running machine, and the next lookup already sees it. Its
    // NULL DACL comes back as a null dacl, but the descriptor still has to be freed.
    simctl::setLive("/fileSecurity/C:\\Open", "O:SYD:NO_ACCESS_CONTROL");
    ASSERT_EQ(GetNamedSecurityInfoW(L"C:\\Open", SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, &dacl, nullptr, &sd),
              DWORD(ERROR_SUCCESS));
    EXPECT_EQ(dacl, nullptr);
    LocalFree(sd);
    // The injected fault makes the following call fail with ERROR_NOT_ENOUGH_MEMORY even though
    // the path and arguments are valid.
    simctl::injectFault("GetNamedSecurityInfoW", 1, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(GetNamedSecurityInfoW(L"C:\\Open", SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, &dacl, nullptr, &sd),
              DWORD(ERROR_NOT_ENOUGH_MEMORY));
}

// Paths are UTF-16: a described entry whose path holds a character beyond U+FFFF is found by the
// pair, and a unit above 0xFFFF is refused, as it is in SID and SDDL strings.
TEST_F(FileSecurity, PathsAndStringsAreUtf16) {
    // The live entry is keyed by the folder's UTF-8 path, while the lookup below uses UTF-16 and
    // another letter case.
    const std::string folder = std::string("C:\\Secured\\face ") + kEmojiUtf8;
    fs::create_directories(drive_ / "Secured" / (std::string("face ") + kEmojiUtf8));
    simctl::setLive("/fileSecurity/" + folder, "O:SYD:NO_ACCESS_CONTROL");
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(
        GetNamedSecurityInfoW((L"C:\\Secured\\FACE " + kWideEmoji).c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd),
        DWORD(ERROR_SUCCESS));
    // SYSTEM as owner comes from the live entry, which shows the lookup reached it and did not
    // fall back to the POSIX owner.
    EXPECT_EQ(sidText(owner), L"S-1-5-18");
    LocalFree(sd);
    // A path holding a unit outside UTF-16 fails with ERROR_INVALID_NAME, not as a missing file.
    EXPECT_EQ(
        GetNamedSecurityInfoW((L"C:\\Secured\\face " + kNotUtf16).c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd),
        DWORD(ERROR_INVALID_NAME));
    PSID sid = nullptr;
    // The same unit in a SID string and in an SDDL entry's SID gives each function's usual parse
    // error.
    EXPECT_FAILS_WITH(ConvertStringSidToSidW((L"S-1-5-" + kNotUtf16).c_str(), &sid), FALSE,
                      ERROR_INVALID_SID);
    EXPECT_FAILS_WITH(
        ConvertStringSecurityDescriptorToSecurityDescriptorW(
            (L"O:SYD:(A;;FA;;;" + kNotUtf16 + L")").c_str(), SDDL_REVISION_1, &sd, nullptr),
        FALSE, ERROR_INVALID_PARAMETER);
}

}  // namespace

namespace {

// The owner and the number of DACL entries GetNamedSecurityInfoW gives for a path, as text.
std::string ownerAndEntries(const wchar_t* path) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // Owner and DACL are both requested. A failure becomes "error" and its code, so one case table
    // can compare successes and failures as strings.
    DWORD error = GetNamedSecurityInfoW(path, SE_FILE_OBJECT,
                                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        &owner, nullptr, &dacl, nullptr, &sd);
    if (error != ERROR_SUCCESS) return "error " + std::to_string(error);
    // A NULL DACL counts as zero entries. The owner points into sd, so its text is taken before sd
    // is freed.
    std::string out = sim::toUtf8(sidText(owner)) + " " + std::to_string(dacl ? dacl->AceCount : 0);
    LocalFree(sd);
    return out;
}

// A path is looked up by the file it reaches: through a link, with "." and "..", in another
// letter case. A link's own entry describes the link, which only an open of the link itself
// sees.
TEST_F(FileSecurity, APathGivesTheSecurityOfTheFileItReaches) {
    // Two links to one target: a directory link from C:\Link to C:\Target, and a file link from
    // C:\Open\alias.txt to data.txt.
    fs::create_directories(drive_ / "Target");
    std::ofstream(drive_ / "Target" / "data.txt") << "x";
    fs::create_directory_symlink(drive_ / "Target", drive_ / "Link");
    fs::create_symlink(drive_ / "Target" / "data.txt", drive_ / "Open" / "alias.txt");
    // Edits the running machine's fileSecurity entries. The target entries are owned by
    // Administrators, with three and two entries, while each link's own entry is owned by the user
    // and has one.
    simctl::updateLive("fileSecurity", [](Json& live) {
        live["C:\\Target"] = "O:BAD:(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)";
        live["C:\\Target\\data.txt"] = "O:BAD:(A;;FA;;;SY)(A;;0x1200a9;;;BU)";
        // The links' own entries: owned by the user, open to everyone.
        live["C:\\Link"] = std::string("O:") + kUser + "D:(A;;FA;;;WD)";
        live["C:\\Open\\alias.txt"] = std::string("O:") + kUser + "D:(A;;FA;;;WD)";
    });
    // Each expected text is the owner SID, then the entry count. A result showing the user's SID
    // or a count of 1 would mean a link's own entry was used instead of the target's.
    const std::string target = "S-1-5-32-544 3", file = "S-1-5-32-544 2";
    struct Case {
        const wchar_t* path;
        std::string expected;
    };
    // Each path reaches the target through the directory link, a trailing backslash, ".", "..",
    // another letter case or the file link. The last case resolves back to the described
    // C:\Secured.
    const Case cases[] = {
        {L"C:\\Target", target},
        {L"C:\\Link", target},
        {L"c:\\LINK\\", target},
        {L"C:\\Link\\.", target},
        {L"C:\\Open\\..\\Link", target},
        {L"C:\\Link\\data.txt", file},
        {L"C:\\Link\\..\\Target\\DATA.TXT", file},
        {L"C:\\Open\\alias.txt", file},
        {L"C:\\Secured\\..\\Secured\\.", "S-1-5-32-544 3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ownerAndEntries(c.path), c.expected) << sim::toUtf8(c.path);
    }
    // The links are still reparse points where the system shows them.
    EXPECT_EQ(GetFileAttributesW(L"C:\\Link"),
              DWORD(FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(GetFileAttributesW(L"C:\\Open\\alias.txt"), DWORD(FILE_ATTRIBUTE_REPARSE_POINT));
    // Writing through the link is held to the target's DACL; the link itself to its own.
    EXPECT_EQ(
        CreateFileW(L"C:\\Open\\alias.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
        INVALID_HANDLE_VALUE);
    // Opened normally, the file link leads to data.txt, whose DACL does not grant the user write
    // access, so the open fails.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    // FILE_FLAG_OPEN_REPARSE_POINT opens the link itself, which is held to its own entry granting
    // Everyone full access, so the write open succeeds.
    HANDLE link = CreateFileW(L"C:\\Open\\alias.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    EXPECT_NE(link, INVALID_HANDLE_VALUE) << GetLastError();
    // The handle is closed only after a successful open, so INVALID_HANDLE_VALUE never reaches
    // CloseHandle.
    if (link != INVALID_HANDLE_VALUE) CloseHandle(link);
}

}  // namespace
