#include "model/programs.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cwctype>
#include <map>

#include "platform_sim/description.h"

extern char** environ;

namespace sim::model {
namespace {

std::wstring folded(std::wstring path) {
    for (auto& c : path) c = wchar_t(std::towlower(c));
    return path;
}

std::map<std::wstring, std::string> parsePrograms(const desc::Field& section) {
    std::map<std::wstring, std::string> out;
    if (!section.present()) return out;
    if (!section.json().is_object()) section.fail("expected an object of image paths");
    for (const auto& [image, host] : section.json().items()) {
        if (!host.is_string()) section[image].fail("expected the host path of the program");
        out[folded(fromUtf8(image))] = host.get<std::string>();
    }
    return out;
}
const desc::Section<std::map<std::wstring, std::string>> kPrograms{"programs", parsePrograms, "{}"};

// The held program waits in a shell for one line on descriptor 3, then becomes the program
// (keeping its process id, which its identity names). End of input without a line means its
// starter went away or gave it up: it ends without having run.
constexpr const char* kHoldScript = "IFS= read -r go <&3 || exit 1; exec \"$0\" \"$@\" 3<&-";

}  // namespace

std::string hostProgram(const std::wstring& imagePath) {
    auto it = kPrograms.get().find(folded(imagePath));
    return it == kPrograms.get().end() ? std::string() : it->second;
}

std::optional<HeldProcess> startHeld(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::string& directory, ProcessIdentity identity,
                                     uint32_t* error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = 8;  // ERROR_NOT_ENOUGH_MEMORY
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 3);
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    std::vector<const char*> argv = {"sh", "-c", kHoldScript, program.c_str()};
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc =
        posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    if (rc != 0) {
        ::close(fds[1]);
        *error = 8;
        return std::nullopt;
    }
    identity.pid = uint32_t(pid);
    writeProcessIdentity(identity);
    return HeldProcess{uint32_t(pid), fds[1]};
}

void releaseHeld(int releaseFd) {
    if (releaseFd < 0) return;
    const char line = '\n';
    ssize_t n;
    do {
        n = ::write(releaseFd, &line, 1);
    } while (n < 0 && errno == EINTR);
    ::close(releaseFd);
}

}  // namespace sim::model
