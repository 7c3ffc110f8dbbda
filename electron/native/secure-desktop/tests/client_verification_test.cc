// The pipe client check: the main-process rule as a table, the command line read from another
// process with its malformed answers, and verifyClientProcess against real client processes
// started with simulated identities, one failing step at a time.
#include <windows.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "client_verification.h"
#include "install_layout.h"
#include "secure_machine.h"

extern char** environ;

namespace {

using namespace securetest;

// Taken together, the cases expect a refusal for an empty line and for any argument after the
// program name that is "--type" (in any letter case, quoted or not) or that holds "--type=". Text
// merely containing "type", such as "--types" or "x--type", passes, and so do other switches.
TEST(MainProcessCommandLine, Table) {
    struct Case {
        const wchar_t* line;
        bool main;
    } cases[] = {
        {L"\"C:\\Program Files\\Orvendelia\\Orvendelia.exe\"", true},
        {L"\"C:\\Program Files\\Orvendelia\\Orvendelia.exe\" --hidden", true},
        {L"Orvendelia.exe", true},
        {L"", false},
        {L"\"C:\\Program Files\\Orvendelia\\Orvendelia.exe\" --type=renderer", false},
        {L"\"C:\\Program Files\\Orvendelia\\Orvendelia.exe\" --TYPE=gpu-process", false},
        {L"\"C:\\Program Files\\Orvendelia\\Orvendelia.exe\" --type renderer", false},
        {L"\"C:\\Program Files\\Orvendelia\\Orvendelia.exe\" --TYPE", false},
        {L"\"C:\\Program Files\\Orvendelia\\Orvendelia.exe\" \"--type\"", false},
        {L"\"C:\\Program Files\\Orvendelia\\Orvendelia.exe\" --types", true},
        {L"\"C:\\Program Files\\Orvendelia\\Orvendelia.exe\" x--type", true},
        // "--type=" anywhere, even inside the program path or an argument's value.
        {L"\"C:\\--type=x\\Orvendelia.exe\"", false},
        {L"\"C:\\Program Files\\Orvendelia\\Orvendelia.exe\" --flag=\"a --type=b\"", false},
        // The program name itself may be "--type": only later arguments count.
        {L"--type", true},
        // Quoting hides a blank; an escaped quote keeps the argument open.
        {L"a.exe \"--type x\"", true},
        {L"a.exe \\\"--type", true},
        {L"a.exe \\\\\"--type\"", true},
        // The command-line check stops Chromium child processes only: a same-user process can
        // start the signed program with other switches, and it passes.
        {L"\"C:\\Program Files\\Orvendelia\\Orvendelia.exe\" --inspect=9229 "
         L"--remote-debugging-port=9222",
         true},
        {L"a.exe \x0001", true},
    };
    // The wide line is narrowed one character at a time only to label a failure, which reads
    // correctly for these ASCII cases.
    for (const auto& c : cases) {
        EXPECT_EQ(isMainProcessCommandLine(c.line), c.main)
            << std::string(c.line, c.line + wcslen(c.line));
    }
    // The explicit length of 12 keeps the NUL and the "--type" after it inside the string. Refusal
    // is expected, so the check must look past an embedded NUL rather than stop at "a.exe".
    EXPECT_FALSE(isMainProcessCommandLine(std::wstring(L"a.exe\0--type", 12)));
}

// Starts a real process that only sleeps, so a live pid exists to be given a simulated identity.
// Sixty seconds outlasts a test, and TearDown kills it. A failed spawn is recorded as a test
// failure, but the pid is still returned.
pid_t spawnClient() {
    pid_t pid = 0;
    const char* argv[] = {"sleep", "60", nullptr};
    EXPECT_EQ(posix_spawnp(&pid, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    return pid;
}

// The installed application, whose paths the fixture's machine lays out and protects.
constexpr const char* kApp = "C:\\Program Files\\Orvendelia\\Orvendelia.exe";
// The fixed per-user path that only a development agent accepts.
constexpr const char* kDevApp =
    "C:\\Users\\user\\AppData\\Local\\Programs\\Orvendelia Dev\\Orvendelia Dev.exe";

// The order in SetUp matters: the machine first, then the client process with the accepted
// main-process identity, then the console user's token taken from the explorer process. verify()
// checks against that token and session 1.
class ClientVerification : public AgentMachine {
  protected:
    void SetUp() override {
        AgentMachine::SetUp();
        client_ = spawnClient();
        setClient(kApp, "\"C:\\Program Files\\Orvendelia\\Orvendelia.exe\" --hidden");
        UniqueHandle explorer(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, kExplorerPid));
        ASSERT_TRUE(explorer);
        ASSERT_TRUE(
            OpenProcessToken(explorer.get(), TOKEN_QUERY | TOKEN_IMPERSONATE, consoleToken_.put()));
    }
    // The process is killed and then reaped with waitpid, so it leaves no zombie behind between
    // tests.
    void TearDown() override {
        AgentMachine::TearDown();
        kill(client_, SIGKILL);
        waitpid(client_, nullptr, 0);
    }
    // The defaults describe an accepted client (console user, session 1, medium integrity). Each
    // test changes one field to see that field alone refuse the client.
    void setClient(const std::string& image, const std::string& line, const char* sid = kUser,
                   uint32_t session = 1, const char* integrity = "medium") {
        simctl::setProcessIdentity(uint32_t(client_), {{"imagePath", image},
                                                       {"commandLine", line},
                                                       {"userSid", sid},
                                                       {"sessionId", session},
                                                       {"integrity", integrity}});
    }
    // Session 1 matches the default session that setClient assigns.
    bool verify() { return verifyClientProcess(DWORD(client_), consoleToken_.get(), 1); }
    // Signatures are keyed by file path in the live code-signing state. An empty object leaves the
    // file unsigned.
    void sign(const std::string& path, Json signature) {
        simctl::updateLive("codeSigning",
                           [&](Json& live) { live["signatures"][path] = signature; });
    }
    pid_t client_ = 0;
    UniqueHandle consoleToken_;
};

// The journal is expected to hold four trust verifications and four closes across these two
// accepted calls. The debugger journal stays empty because no development client is involved.
TEST_F(ClientVerification, TheInstalledMainProcessIsAccepted) {
    EXPECT_TRUE(verify());
    // Elevated, and with the path in other letter case: still the same user and program.
    setClient("c:\\program files\\ORVENDELIA\\orvendelia.EXE", "orvendelia.exe", kUser, 1, "high");
    EXPECT_TRUE(verify());
    // Every verification closes the trust state it opened.
    auto trust = simctl::journal("wintrust");
    size_t verifies = 0, closes = 0;
    // The conditional picks which counter to increment; any action other than "verify" is counted
    // as a close.
    for (const auto& r : trust) (r["action"] == "verify" ? verifies : closes)++;
    EXPECT_EQ(verifies, 4u);
    EXPECT_EQ(closes, 4u);
    EXPECT_TRUE(simctl::journal("debugger").empty());
}

// Each refused case differs from the accepted identity in exactly one field. The accepted case
// before the kill shows that those fields alone caused each refusal.
TEST_F(ClientVerification, SessionUserAndImageAreChecked) {
    setClient(kApp, "Orvendelia.exe", kUser, 2);
    EXPECT_FALSE(verify()) << "another session";
    setClient(kApp, "Orvendelia.exe", kOther, 1);
    EXPECT_FALSE(verify()) << "another user";
    setClient("C:\\Program Files\\Orvendelia\\Other.exe", "Other.exe");
    EXPECT_FALSE(verify()) << "another program";
    setClient("C:\\Program Files\\Orvendelia Copy\\Orvendelia.exe", "Orvendelia.exe");
    EXPECT_FALSE(verify()) << "another folder";
    setClient(kApp, "Orvendelia.exe");
    EXPECT_TRUE(verify());
    kill(client_, SIGKILL);
    waitpid(client_, nullptr, 0);
    EXPECT_FALSE(verify()) << "ended";
}

// Only one path is user-writable at a time, because each is restored to kProtected before the
// next. The last check replaces app.asar with a symbolic link to the protected real file, and the
// link alone must refuse.
TEST_F(ClientVerification, EachApplicationPathMustBeProtected) {
    for (const char* path : {"C:\\Program Files", "C:\\Program Files\\Orvendelia", kApp,
                             "C:\\Program Files\\Orvendelia\\resources",
                             "C:\\Program Files\\Orvendelia\\resources\\app.asar"}) {
        setFileSecurity(path, kUserWritable);
        EXPECT_FALSE(verify()) << path;
        setFileSecurity(path, kProtected);
    }
    fs::path asar = onDrive(*machine_, "C:\\Program Files\\Orvendelia\\resources\\app.asar");
    fs::rename(asar, asar.string() + ".real");
    fs::create_symlink(asar.string() + ".real", asar);
    EXPECT_FALSE(verify()) << "a link";
}

// Each fault fires once (count 1) and is cleared before the next, so every refusal comes from that
// single injected value.
TEST_F(ClientVerification, CommandLineIsRead) {
    setClient(kApp, "\"C:\\Program Files\\Orvendelia\\Orvendelia.exe\" --type=renderer");
    EXPECT_FALSE(verify());
    setClient(kApp, "\"C:\\Program Files\\Orvendelia\\Orvendelia.exe\" --TYPE gpu");
    EXPECT_FALSE(verify());
    setClient(kApp, "Orvendelia.exe");
    struct Fault {
        const char* point;
        uint32_t code;
    } faults[] = {
        {"GetProcAddress", ERROR_PROC_NOT_FOUND},
        {"GetModuleHandleW", ERROR_MOD_NOT_FOUND},
        {"NtQueryInformationProcess.length", 15},
        {"NtQueryInformationProcess.length", 0x20001},
        {"NtQueryInformationProcess.textLength", 0},
        {"NtQueryInformationProcess.textLength", 7},
        {"NtQueryInformationProcess.textLength", 4000},
        {"NtQueryInformationProcess.textOffset", 8},
        {"NtQueryInformationProcess.textOffset", 100000},
    };
    // These are malformed answers at the GetProcAddress and GetModuleHandleW points and in the
    // reported lengths and offsets of the command-line query. Each must refuse the client rather
    // than be read.
    for (const auto& f : faults) {
        simctl::injectFault(f.point, 1, f.code);
        EXPECT_FALSE(verify()) << f.point << " " << f.code;
        simctl::clearFaults();
    }
    // A failing query reports no length to allocate.
    simctl::injectFault("NtQueryInformationProcess", 1, 0xC0000022);
    // The single injected failure is used up by the first call, so the next verify sees a working
    // query and accepts. This shows the failure does not stick.
    EXPECT_FALSE(verify());
    EXPECT_TRUE(verify());
}

// Builds its own machine whose loader lacks the export, then installs it and runs as the agent
// there. A token with TOKEN_QUERY alone is enough for this path.
TEST_F(ClientVerification, MissingExportRefusesEveryClient) {
    Json d = secureDescription();
    d["loader"] = {{"missingExports", {"ntdll.dll!NtQueryInformationProcess"}}};
    simctl::ScopedMachine m(d);
    install(m);
    runAs("C:\\Program Files\\Orvendelia Secure Desktop\\OrvendeliaSecureAgent.exe");
    setClient(kApp, "Orvendelia.exe");
    UniqueHandle explorer(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, kExplorerPid));
    UniqueHandle token;
    ASSERT_TRUE(OpenProcessToken(explorer.get(), TOKEN_QUERY, token.put()));
    EXPECT_FALSE(verifyClientProcess(DWORD(client_), token.get(), 1));
}

// The order runs from refusals to the one accepted signature and then a service-side refusal.
// Because the later signatures overwrite the app's, each case stands alone.
TEST_F(ClientVerification, SignatureMustMatchTheService) {
    sign(kApp, {{"subject", "CN=Orvendelia Software Ltd, O=Someone Else, C=GB"}});
    EXPECT_FALSE(verify()) << "another subject with the publisher text";
    sign(kApp, {{"subject", "CN=Other Publisher, O=Other, C=GB"}});
    EXPECT_FALSE(verify()) << "another publisher";
    sign(kApp, {{"subject", kSigner}, {"untrustedRoot", true}});
    EXPECT_FALSE(verify()) << "untrusted root";
    sign(kApp, {{"subject", kSigner}, {"revoked", true}});
    EXPECT_FALSE(verify()) << "revoked";
    sign(kApp, Json::object());
    EXPECT_FALSE(verify()) << "unsigned";
    // The same subject from another issuer matches: only the subject is compared.
    sign(kApp, {{"subject", kSigner}, {"issuer", "CN=Another Code Signing CA"}});
    EXPECT_TRUE(verify());
    // A service whose display name lacks the publisher text refuses every client.
    const std::string service =
        "C:\\Program Files\\Orvendelia Secure Desktop\\OrvendeliaService.exe";
    sign(kApp, {{"subject", "CN=Orvendelia Ltd, O=Orvendelia Software Ltd"}});
    sign(service, {{"subject", "CN=Orvendelia Ltd, O=Orvendelia Software Ltd"}});
    EXPECT_FALSE(verify()) << "no publisher text in the display name";
}

// Turning revocation back online restores acceptance, which shows the refusal came from that flag
// alone.
TEST_F(ClientVerification, RevocationServersOutOfReachRefuse) {
    simctl::updateLive("codeSigning", [](Json& live) { live["revocationOnline"] = false; });
    EXPECT_FALSE(verify());
    simctl::updateLive("codeSigning", [](Json& live) { live["revocationOnline"] = true; });
    EXPECT_TRUE(verify());
}

// devMode is a global flag set mid-test. Before it is set, the release-built agent refuses the
// development path even with a valid identity.
TEST_F(ClientVerification, DevelopmentBuild) {
    runAs("C:\\Program Files\\Orvendelia Secure Desktop Dev\\OrvendeliaSecureAgent.exe");
    setClient(kDevApp, "\"" + std::string(kDevApp) + "\"");
    EXPECT_FALSE(verify()) << "a release agent refuses the development client";
    devMode = true;
    EXPECT_TRUE(verify());
    // Exactly one warning is expected, written when the unsigned development client is first
    // accepted.
    auto debug = simctl::journal("debugger");
    ASSERT_EQ(debug.size(), 1u);
    EXPECT_EQ(
        debug[0]["text"],
        "WARNING: UNSIGNED DEV CLIENT accepted at fixed per-user Orvendelia Dev install path");
    // Once the development client carries a signature, the signature must match the service's
    // subject.
    sign(kDevApp, {{"subject", "CN=Orvendelia Software Ltd, O=Someone Else"}});
    EXPECT_FALSE(verify()) << "signed by another subject";
    sign(kDevApp, {{"subject", kSigner}});
    EXPECT_TRUE(verify()) << "signed like the service";
    setClient(kApp, "Orvendelia.exe");
    EXPECT_FALSE(verify()) << "the release path is not the development path";
}

}  // namespace
