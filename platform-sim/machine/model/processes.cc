#include "model/processes.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "model/sessions.h"
#include "platform_sim/description.h"
#include "platform_sim/live.h"
#include "platform_sim/machine.h"

namespace sim::model {
namespace {

const char kDefaultProcesses[] = R"json([
  { "pid": 4, "image": "System", "session": 0, "user": "S-1-5-18", "integrity": "system",
    "protected": true },
  { "pid": 5000100, "image": "C:\\Windows\\System32\\winlogon.exe", "session": 1,
    "user": "S-1-5-18", "integrity": "system" },
  { "pid": 5000200, "image": "C:\\Windows\\explorer.exe", "session": 1, "user": "user",
    "parent": 5000100, "threads": 40 }
])json";

// Checks the entries' types at load; they are read as written (a process's user and session
// depend on the sessions section).
Json parseProcesses(const desc::Field& f) {
    auto id = [](const desc::Field& v, int64_t fallback) {
        int64_t n = v.integer(fallback);
        if (n < 0 || n > UINT32_MAX) v.fail("expected a number from 0 to 4294967295");
    };
    for (const auto& p : f.items()) {
        id(p["pid"], 0);
        p["image"].string("");
        id(p["session"], 0);
        p["user"].string("");
        std::string integrity = p["integrity"].string("medium");
        if (integrity != "low" && integrity != "medium" && integrity != "high" &&
            integrity != "system")
            p["integrity"].fail("expected \"low\", \"medium\", \"high\" or \"system\"");
        id(p["parent"], 0);
        id(p["threads"], 1);
        id(p["mainThread"], 0);
        p["ignoresClose"].boolean(false);
        p["protected"].boolean(false);
    }
    return f.present() ? f.json() : Json::array();
}
const desc::Section<Json> kProcesses{"processes", parseProcesses, kDefaultProcesses};

MachineProcess fromDescription(const Json& j) {
    MachineProcess p;
    p.simulated = true;
    p.pid = j.value("pid", 0u);
    p.imagePath = fromUtf8(j.value("image", std::string()));
    p.sessionId = j.value("session", describedConsoleSessionId());
    p.userSid =
        j.contains("user") ? userSid(j.value("user", std::string())) : sessionUserSid(p.sessionId);
    p.integrity = j.value("integrity", std::string("medium"));
    p.parentPid = j.value("parent", 0u);
    p.threads = j.value("threads", 1u);
    p.mainThread = j.value("mainThread", p.pid + 4);
    p.ignoresClose = j.value("ignoresClose", false);
    p.protectedProcess = j.value("protected", false);
    return p;
}

const Json* described(uint32_t pid) {
    for (const auto& j : kProcesses.get()) {
        if (j.is_object() && j.value("pid", 0u) == pid) return &j;
    }
    return nullptr;
}

bool ended(uint32_t pid) {
    Json ends = live::read(live::Area::processes);
    if (!ends.is_object()) return false;
    auto entry = ends.find(std::to_string(pid));
    return entry != ends.end() && entry->is_object() && entry->contains("exitCode");
}

// /proc/<pid>/stat fields after the command name: state, parent, ... (field 20 is the thread
// count). Empty when the process does not exist.
std::vector<std::string> procStat(uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(text.substr(close + 1));
    std::vector<std::string> out;
    std::string f;
    while (fields >> f) out.push_back(f);
    return out;
}

bool hostProcessAlive(uint32_t pid) {
    auto stat = procStat(pid);
    return !stat.empty() && stat[0] != "Z" && stat[0] != "X";
}

MachineProcess fromIdentity(const ProcessIdentity& id) {
    MachineProcess p;
    p.pid = id.pid;
    p.imagePath = id.imagePath;
    p.sessionId = id.sessionId;
    p.userSid = id.userSid;
    p.integrity = id.integrity;
    auto stat = procStat(id.pid);
    if (stat.size() > 17) {
        p.parentPid = uint32_t(std::stoul(stat[1]));
        p.threads = uint32_t(std::stoul(stat[17]));
    }
    p.mainThread = id.pid;  // on Linux the first thread's id is the process id
    return p;
}

// Real processes of the machine: this one and those with a live identity record.
std::vector<uint32_t> realProcessIds() {
    std::set<uint32_t> ids{uint32_t(getpid())};
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(rootPath() / "processes", ec)) {
        if (entry.path().extension() != ".json") continue;
        char* end = nullptr;
        std::string stem = entry.path().stem().string();
        unsigned long pid = std::strtoul(stem.c_str(), &end, 10);
        if (end && *end == '\0' && pid > 0 && pid <= UINT32_MAX) ids.insert(uint32_t(pid));
    }
    return {ids.begin(), ids.end()};
}

std::optional<MachineProcess> realProcess(uint32_t pid) {
    if (pid == uint32_t(getpid())) return fromIdentity(currentProcess());
    if (!std::filesystem::exists(rootPath() / "processes" / (std::to_string(pid) + ".json"))) {
        return std::nullopt;
    }
    if (!hostProcessAlive(pid)) return std::nullopt;
    return fromIdentity(processIdentity(pid));
}

}  // namespace

std::vector<MachineProcess> runningProcesses() {
    std::vector<MachineProcess> list;
    std::set<uint32_t> seen;
    for (const auto& j : kProcesses.get()) {
        if (!j.is_object()) continue;
        MachineProcess p = fromDescription(j);
        if (seen.insert(p.pid).second && !ended(p.pid)) list.push_back(std::move(p));
    }
    for (uint32_t pid : realProcessIds()) {
        if (seen.count(pid)) continue;
        if (auto p = realProcess(pid)) list.push_back(std::move(*p));
    }
    return list;
}

std::optional<MachineProcess> findRunning(uint32_t pid) {
    if (const Json* j = described(pid)) {
        if (ended(pid)) return std::nullopt;
        return fromDescription(*j);
    }
    return realProcess(pid);
}

bool isRunning(uint32_t pid) {
    if (described(pid)) return !ended(pid);
    if (pid == uint32_t(getpid())) return true;
    return hostProcessAlive(pid);
}

void recordExit(uint32_t pid, const std::wstring& imagePath, uint32_t exitCode, const char* cause) {
    live::update(live::Area::processes,
                 [&](Json& ends) { ends[std::to_string(pid)]["exitCode"] = exitCode; });
    journal("processes", {{"event", "exit"},
                          {"process", pid},
                          {"image", toUtf8(imagePath)},
                          {"exitCode", exitCode},
                          {"cause", cause}});
}

void endProcess(const MachineProcess& process, uint32_t exitCode, const char* cause) {
    recordExit(process.pid, process.imagePath, exitCode, cause);
}

int integrityRank(const std::string& integrity) {
    if (integrity == "low") return 1;
    if (integrity == "high") return 3;
    if (integrity == "system") return 4;
    return 2;
}

}  // namespace sim::model
