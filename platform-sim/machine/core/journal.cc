// Journals: one JSON record per observable effect, appended by every process of the machine.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "internal.h"

namespace sim {
using namespace core;
namespace {

int journalFd(Machine& m, const std::string& name) {
    auto it = m.journalFds.find(name);
    if (it != m.journalFds.end()) return it->second;
    fs::path path = m.root / "journal" / (name + ".jsonl");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    m.journalFds[name] = fd;
    return fd;
}

bool validJournalName(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name) {
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'))
            return false;
    }
    return name.front() != '.';
}

}  // namespace

void journal(std::string_view name, Json record) {
    if (!validJournalName(name)) return;
    record["pid"] = getpid();
    record["tid"] = uint32_t(gettid());
    record["t"] = clockNowNs();
    std::string line = record.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.journalMutex);
    int fd = journalFd(m, std::string(name));
    if (fd < 0) return;
    // One write per record: O_APPEND keeps records of concurrent processes whole.
    ssize_t n = ::write(fd, line.data(), line.size());
    (void)n;
}

std::vector<Json> readJournal(std::string_view name) {
    std::vector<Json> records;
    if (!validJournalName(name)) return records;
    std::ifstream in(machine().root / "journal" / (std::string(name) + ".jsonl"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        Json j = Json::parse(line, nullptr, false);
        if (!j.is_discarded()) records.push_back(std::move(j));
    }
    return records;
}

void clearJournal(std::string_view name) {
    if (!validJournalName(name)) return;
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.journalMutex);
    fs::path path = m.root / "journal" / (std::string(name) + ".jsonl");
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) ::close(fd);
}

}  // namespace sim
