// The real service program started as the control manager starts it, with the real agent that
// it launches into the console session: the status it reports, the agent's launch and grants,
// its replacement on session changes and when it dies, the secure attention request through
// control 128, stop and shutdown, the refusal outside the protected folder, and the
// development mode.
#include <windows.h>
#include <winsvc.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "agent_client.h"

namespace {

using namespace securetest;

constexpr const char* kReleaseFolder = "C:\\Program Files\\Orvendelia Secure Desktop";
constexpr const char* kDevFolder = "C:\\Program Files\\Orvendelia Secure Desktop Dev";
constexpr const char* kReleaseLog =
    "C:\\ProgramData\\Orvendelia Secure Desktop\\secure-desktop.log";

// A host process that has not ended (a zombie has).
bool alive(uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);  // a read that fails (the process went) leaves it short
    size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

Json registryKey(const std::vector<std::string>& path, const Json& values) {
    Json key = {{"values", values}};
    for (auto it = path.rbegin(); it != path.rend(); ++it) key = {{"subkeys", {{*it, key}}}};
    return key;
}

class ServiceProgram : public ShellMachine {
  protected:
    void SetUp() override {
        Json d = description();
        std::string release = kReleaseFolder, dev = kDevFolder;
        d["services"] = {
            {{"name", "OrvendeliaService"}, {"image", release + "\\OrvendeliaService.exe"}},
            {{"name", "OrvendeliaServiceDev"},
             {"image", dev + "\\OrvendeliaService.exe"},
             {"arguments", {"--dev"}}}};
        d["programs"] = {{release + "\\OrvendeliaService.exe", ORV_SERVICE},
                         {dev + "\\OrvendeliaService.exe", ORV_SERVICE},
                         {release + "\\OrvendeliaSecureAgent.exe", SECURE_AGENT},
                         {dev + "\\OrvendeliaSecureAgent.exe", SECURE_AGENT}};
        // Services may generate the secure attention sequence.
        d["registry"] = {{"HKEY_LOCAL_MACHINE",
                          registryKey({"SOFTWARE", "Microsoft", "Windows", "CurrentVersion",
                                       "Policies", "System"},
                                      {{"SoftwareSASGeneration", {{"type", 4}, {"data", 1}}}})}};
        for (const auto& [key, value] : extra_.items()) d[key] = value;
        start(d);
    }
    void TearDown() override {
        for (uint32_t pid : started_) kill(pid_t(pid), SIGKILL);
        for (const auto& a : agentStarts()) kill(pid_t(a.value("process", 0)), SIGKILL);
    }
    uint32_t startService(const std::string& name = "OrvendeliaService") {
        uint32_t pid = simctl::startService(name);
        started_.push_back(pid);
        return pid;
    }
    static std::vector<Json> agentStarts() {
        std::vector<Json> out;
        for (auto& r : simctl::journal("processes")) {
            if (r.value("event", "") == "start") out.push_back(r);
        }
        return out;
    }
    static std::vector<Json> exits(uint32_t pid) {
        std::vector<Json> out;
        for (auto& r : simctl::journal("processes")) {
            if (r.value("event", "") == "exit" && r.value("process", 0u) == pid) out.push_back(r);
        }
        return out;
    }
    static uint32_t state(const std::string& name = "OrvendeliaService") {
        return simctl::serviceStatus(name)["state"].get<uint32_t>();
    }
    // The n-th agent the service started (from 1), once it has.
    static Json nthAgent(size_t n, int ms = 20000) {
        eventually([&] { return agentStarts().size() >= n; }, ms);
        auto all = agentStarts();
        return all.size() >= n ? all[n - 1] : Json();
    }
    int logCount(const std::string& line) {
        std::ifstream in(onDrive(*machine_, kReleaseLog), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string text;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) text += bytes[i];
        int n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            n++;
        return n;
    }
    std::vector<uint32_t> started_;
    Json extra_ = Json::object();  // description sections a case adds
};

TEST_F(ServiceProgram, StartedFromAConsoleTheDispatcherCallFailsAndIsTheExitCode) {
    pid_t pid = -1;
    const char* argv[] = {ORV_SERVICE, nullptr};
    ASSERT_EQ(posix_spawn(&pid, ORV_SERVICE, nullptr, nullptr, const_cast<char**>(argv), environ),
              0);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // The host keeps the low eight bits of the Windows exit code.
    EXPECT_EQ(WEXITSTATUS(status), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT & 0xFF);
}

TEST_F(ServiceProgram, RunsTheAgentInTheConsoleSessionAndServesItsSecureAttentionRequest) {
    startService();
    ASSERT_TRUE(eventually([] { return state() == SERVICE_RUNNING; }));
    EXPECT_EQ(simctl::serviceStatus("OrvendeliaService")["accepted"], 0x85);
    Json agent = nthAgent(1);
    ASSERT_TRUE(agent.is_object());
    std::string image = std::string(kReleaseFolder) + "\\OrvendeliaSecureAgent.exe";
    EXPECT_EQ(agent["image"], image);
    EXPECT_EQ(agent["commandLine"], "\"" + image + "\"");
    EXPECT_EQ(agent["user"], "S-1-5-18");
    EXPECT_EQ(agent["session"], 1);
    EXPECT_EQ(agent["desktop"], "winsta0\\winlogon");
    EXPECT_EQ(agent["suspended"], true);
    uint32_t pid = agent["process"];
    ASSERT_TRUE(eventually([&] { return logCount("Console SYSTEM agent started") == 1; }));

    // The console user may look at the agent and its token, as the pipe client does.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    ASSERT_NE(process, nullptr) << GetLastError();
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(process, TOKEN_QUERY, &token));
    EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, pid), nullptr);
    if (token) CloseHandle(token);
    CloseHandle(process);

    // The agent serves the shell; its secure attention request reaches the service, which
    // switches the console to Winlogon.
    Client c;
    greet(c);
    c.lease(1);
    c.send(frame(5, {}));
    EXPECT_EQ(c.event(), R"({"event":"desktop-state","name":"Winlogon","secure":true})");
    auto sas = simctl::journal("sas");
    ASSERT_EQ(sas.size(), 1u);
    EXPECT_EQ(sas[0]["session"], 1);
    EXPECT_EQ(sas[0]["asUser"], false);
    EXPECT_EQ(sas[0]["honoured"], true);
    EXPECT_EQ(logCount("Service SendSAS requested for console session (Windows policy applies)"),
              1);

    // The shell's user may interrogate the service but not stop it.
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, L"OrvendeliaService", SERVICE_INTERROGATE);
    ASSERT_NE(service, nullptr);
    SERVICE_STATUS status{};
    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_INTERROGATE, &status));
    EXPECT_EQ(status.dwCurrentState, DWORD(SERVICE_RUNNING));
    EXPECT_EQ(status.dwControlsAccepted, 0x85u);
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

TEST_F(ServiceProgram, ReplacesTheAgentWhenItDiesAndWhenTheConsoleUserChanges) {
    startService();
    uint32_t first = nthAgent(1)["process"];
    ASSERT_TRUE(eventually([&] { return logCount("Console SYSTEM agent started") == 1; }));
    // Ended from outside: replaced within about a second.
    kill(pid_t(first), SIGKILL);
    Json second = nthAgent(2, 3000);
    ASSERT_TRUE(second.is_object());
    EXPECT_EQ(second["session"], 1);
    EXPECT_TRUE(eventually([&] { return logCount("Console SYSTEM agent started") == 2; }));
    uint32_t current = second["process"];

    struct Step {
        const char* what;
        std::function<void()> change;
        bool replaced;        // the running agent ends
        int32_t nextSession;  // the session of the next agent, -1: none starts
    };
    const Step steps[] = {
        {"lock and unlock the console",
         [] {
             simctl::setSessionLocked(true, 1);
             simctl::setSessionLocked(false, 1);
         },
         false, -1},
        {"a logoff and logon in another session",
         [] {
             simctl::logOff(2);
             simctl::logOn(2, "other");
         },
         false, -1},
        {"the console attached to session 2", [] { simctl::connectConsole(2); }, true, 2},
        {"the console user logs off", [] { simctl::logOff(2); }, true, -1},
        {"a user logs on at the console", [] { simctl::logOn(2, "user"); }, false, 2},
        {"the console user logs off and on at once",
         [] {
             simctl::logOff(2);
             simctl::logOn(2, "user");
         },
         true, 2},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        size_t before = agentStarts().size();
        step.change();
        if (step.replaced) {
            EXPECT_TRUE(eventually([&] { return !alive(current); }, 3000))
                << Json(simctl::journal("serviceSessionChanges")).dump();
            // Terminated by the service with exit code 0 (or gone by itself first: the agent
            // also ends when the console leaves its session).
            for (const auto& e : exits(current)) EXPECT_EQ(e["exitCode"], 0);
        } else if (current) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1300));
            EXPECT_TRUE(alive(current));
        }
        if (step.nextSession >= 0) {
            Json next = nthAgent(before + 1, 3000);
            ASSERT_TRUE(next.is_object());
            EXPECT_EQ(next["session"], step.nextSession);
            current = next["process"];
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1300));
            EXPECT_EQ(agentStarts().size(), before);
            if (step.replaced) current = 0;
        }
    }
}

TEST_F(ServiceProgram, StopShutdownAndTheServiceDyingEachEndTheAgent) {
    struct Case {
        const char* what;
        std::function<void(uint32_t service)> end;
        bool reportsStop;
    };
    const Case cases[] = {
        {"stop",
         [](uint32_t) {
             EXPECT_EQ(simctl::sendServiceControl("OrvendeliaService", SERVICE_CONTROL_STOP), 0u);
         },
         true},
        {"shutdown",
         [](uint32_t) {
             EXPECT_EQ(simctl::sendServiceControl("OrvendeliaService", SERVICE_CONTROL_SHUTDOWN),
                       0u);
         },
         true},
        {"the service process dies", [](uint32_t service) { kill(pid_t(service), SIGKILL); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        simctl::clearJournal("serviceStatus");
        size_t before = agentStarts().size();
        uint32_t service = startService();
        Json agent = nthAgent(before + 1);
        ASSERT_TRUE(agent.is_object());
        uint32_t pid = agent["process"];
        c.end(service);
        EXPECT_TRUE(eventually([&] { return !alive(pid); }, 4000));
        EXPECT_TRUE(eventually([&] { return !alive(service); }, 4000));
        if (!c.reportsStop) continue;
        std::vector<uint32_t> states;
        for (auto& r : simctl::journal("serviceStatus")) {
            states.push_back(r["state"]);
            EXPECT_EQ(r["exitCode"], 0);
        }
        EXPECT_EQ(states, (std::vector<uint32_t>{SERVICE_START_PENDING, SERVICE_RUNNING,
                                                 SERVICE_STOP_PENDING, SERVICE_STOPPED}));
        EXPECT_EQ(exits(pid).at(0)["cause"], "TerminateProcess");
        // Stopped: no control reaches it any more.
        EXPECT_EQ(simctl::sendServiceControl("OrvendeliaService", SERVICE_CONTROL_INTERROGATE),
                  uint32_t(ERROR_SERVICE_NOT_ACTIVE));
    }
}

constexpr const char* kSasRequested =
    "Service SendSAS requested for console session (Windows policy applies)";
constexpr const char* kSasUnavailable =
    "Service SendSAS unavailable: sas.dll or its SendSAS export is missing";

TEST_F(ServiceProgram, ControlOneTwentyEightWithNoConsoleSessionDoesNothing) {
    startService();
    ASSERT_TRUE(eventually([] { return state() == SERVICE_RUNNING; }));
    simctl::connectConsole(0xFFFFFFFF);
    EXPECT_EQ(simctl::sendServiceControl("OrvendeliaService", 128), 0u);
    EXPECT_EQ(logCount(kSasRequested) + logCount(kSasUnavailable), 0);
    EXPECT_TRUE(simctl::journal("sas").empty());
}

class ServiceWithoutSas : public ServiceProgram {
  public:
    ServiceWithoutSas() { extra_ = {{"loader", {{"missingModules", {"sas.dll"}}}}}; }
};

// A missing sas.dll is no request: the log does not claim one was made.
TEST_F(ServiceWithoutSas, ARequestOnAWindowsWithoutSasDllIsLoggedAsUnavailable) {
    startService();
    ASSERT_TRUE(eventually([] { return state() == SERVICE_RUNNING; }));
    EXPECT_EQ(simctl::sendServiceControl("OrvendeliaService", 128), 0u);
    EXPECT_EQ(logCount(kSasUnavailable), 1);
    EXPECT_EQ(logCount(kSasRequested), 0);
    Json desktops = simctl::liveState("desktops");
    EXPECT_NE(desktops.is_object() ? desktops.value("input", "") : "", "Winlogon");
}

// Windows lets every interactive user send a service its user-defined controls; once running,
// this service takes control 128 only from LocalSystem (the agent) and administrators.
TEST_F(ServiceProgram, OnlyLocalSystemAndAdministratorsMaySendControl128) {
    startService();
    ASSERT_TRUE(eventually([] { return state() == SERVICE_RUNNING; }));
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(manager, nullptr);
    // This process is the console user's application, at medium integrity.
    SetLastError(0);
    EXPECT_EQ(OpenServiceW(manager, L"OrvendeliaService", SERVICE_USER_DEFINED_CONTROL), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    // What else the default gives the user is kept.
    SC_HANDLE query =
        OpenServiceW(manager, L"OrvendeliaService",
                     SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS |
                         SERVICE_INTERROGATE | READ_CONTROL);
    EXPECT_NE(query, nullptr) << GetLastError();
    if (query) CloseServiceHandle(query);
    EXPECT_TRUE(simctl::journal("sas").empty());

    CloseServiceHandle(manager);

    // An administrator (an elevated program of the same user: this process, as the machine
    // sees it once more) still may.
    runAs("C:\\Program Files\\Orvendelia\\Orvendelia.exe", kUser, 1, "high");
    simctl::useRoot(machine_->root());
    manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, L"OrvendeliaService", SERVICE_USER_DEFINED_CONTROL);
    ASSERT_NE(service, nullptr) << GetLastError();
    SERVICE_STATUS status{};
    EXPECT_TRUE(ControlService(service, 128, &status)) << GetLastError();
    EXPECT_TRUE(eventually([] { return simctl::journal("sas").size() == 1; }));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    EXPECT_EQ(logCount("Service DACL not narrowed"), 0);
}

TEST_F(ServiceProgram, OutsideItsProtectedFolderItStopsWithExitCode5) {
    setFileSecurity(std::string(kReleaseFolder) + "\\OrvendeliaSecureAgent.exe", kUserWritable);
    uint32_t service = startService();
    ASSERT_TRUE(eventually([&] { return !alive(service); }));
    Json status = simctl::serviceStatus("OrvendeliaService");
    EXPECT_EQ(status["state"], SERVICE_STOPPED);
    EXPECT_EQ(status["exitCode"], 5);
    EXPECT_EQ(logCount("REFUSED: service/agent must be in protected Program Files folder with "
                       "admin-only write ACL"),
              1);
    EXPECT_TRUE(agentStarts().empty());
}

TEST_F(ServiceProgram, TheDevelopmentServiceStartsTheDevelopmentAgent) {
    startService("OrvendeliaServiceDev");
    ASSERT_TRUE(eventually([] { return state("OrvendeliaServiceDev") == SERVICE_RUNNING; }));
    Json agent = nthAgent(1);
    ASSERT_TRUE(agent.is_object());
    std::string image = std::string(kDevFolder) + "\\OrvendeliaSecureAgent.exe";
    EXPECT_EQ(agent["image"], image);
    EXPECT_EQ(agent["commandLine"], "\"" + image + "\" --dev");
    EXPECT_EQ(state("OrvendeliaService"), SERVICE_STOPPED);
}

}  // namespace
