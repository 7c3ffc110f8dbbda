// The Windows identities of the machine's processes: <root>/processes/<pid>.json.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "internal.h"
#include "model/processes.h"
#include "model/sessions.h"
#include "platform_sim/description.h"

namespace sim {
using namespace core;

namespace {
fs::path identityFile(uint32_t pid) {
    return rootPath() / "processes" / (std::to_string(pid) + ".json");
}

// Where the machine's programs are installed: processes started from outside the machine run
// from there.
std::wstring parseIdentities(const desc::Field& f) {
    return fromUtf8(f["installFolder"].windowsPath("C:\\Program Files\\Orvendelia"));
}
const desc::Section<std::wstring> kIdentities{
    "identities", parseIdentities, R"({ "installFolder": "C:\\Program Files\\Orvendelia" })"};
// A process placed in a kill-on-close job before it first ran ends once the job's last handle
// is gone, also when the process holding it dies: the holder keeps an exclusive lock on the
// job's lock file for as long as its handle is open, and the member waits for a shared one.
void watchJob(const std::string& lockFile) {
    int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    try {
        std::thread([fd] {
            while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
            }
            model::recordExit(uint32_t(getpid()), currentProcess().imagePath, 0, "job closed");
            _exit(0);
        }).detach();
    } catch (const std::system_error&) {
        ::close(fd);
    }
}
}  // namespace

ProcessIdentity processIdentity(uint32_t pid) {
    ProcessIdentity id;
    id.pid = pid;
    std::ifstream in(identityFile(pid));
    Json j = in ? Json::parse(in, nullptr, false) : Json();
    if (j.is_object()) {
        id.imagePath = fromUtf8(j.value("imagePath", std::string()));
        id.commandLine = fromUtf8(j.value("commandLine", std::string()));
        id.userSid = j.value("userSid", std::string());
        id.sessionId = j.value("sessionId", 0u);
        id.integrity = j.value("integrity", std::string("medium"));
        id.extra = j.value("extra", Json::object());
        return id;
    }
    // Started from outside the machine (by a test or a person): the identity of the console user
    // the machine booted with, whenever it is first asked for.
    id.sessionId = model::describedConsoleSessionId();
    id.userSid = model::sessionUserSid(id.sessionId);
    id.integrity = "medium";
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (!ec) id.imagePath = kIdentities.get() + L"\\" + fromUtf8(exe.filename().string()) + L".exe";
    return id;
}

const ProcessIdentity& currentProcess() {
    Machine& m = machine();
    std::call_once(m.identityOnce, [&m] {
        m.identity = processIdentity(uint32_t(getpid()));
        if (m.identity.extra.is_object() && m.identity.extra.contains("jobLock"))
            watchJob(m.identity.extra.value("jobLock", std::string()));
    });
    return m.identity;
}

void writeProcessIdentity(const ProcessIdentity& id) {
    Json j = {{"imagePath", toUtf8(id.imagePath)},
              {"commandLine", toUtf8(id.commandLine)},
              {"userSid", id.userSid},
              {"sessionId", id.sessionId},
              {"integrity", id.integrity},
              {"extra", id.extra.is_null() ? Json::object() : id.extra}};
    writeFileAtomically(identityFile(id.pid), j.dump());
}

}  // namespace sim
