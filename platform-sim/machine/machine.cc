#include "platform_sim/machine.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace sim {
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kPageMagic = 0x4D495350;  // "PSIM"
constexpr uint32_t kPageVersion = 1;
constexpr int kMaxFaults = 128;

struct FaultEntry {
    char function[96];
    std::atomic<int32_t> remaining;
    std::atomic<uint32_t> code;
};

// The page every process of the machine maps. Only lock-free atomics live here, so that they work
// across processes.
struct SharedPage {
    uint32_t magic;
    uint32_t version;
    char bootId[40];
    // clock: now = (manual ? 0 : monotonic - epoch) + offset, under a sequence lock
    std::atomic<uint32_t> clockSeq;
    std::atomic<uint32_t> clockManual;
    std::atomic<int64_t> clockEpochNs;
    std::atomic<int64_t> clockOffsetNs;
    std::atomic<int64_t> systemTimeAtBoot100ns;
    std::atomic<uint32_t> clockGeneration;  // futex word: bumped by every advance or mode change
    // faults
    std::atomic<uint32_t> activeFaults;
    FaultEntry faults[kMaxFaults];
    // live state
    std::atomic<uint32_t> liveGeneration;
};
static_assert(std::atomic<int64_t>::is_always_lock_free &&
              std::atomic<uint32_t>::is_always_lock_free);

int64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t wallClock100ns() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // FILETIME counts 100 ns since 1601-01-01; the Unix epoch is 11644473600 s later.
    return (int64_t(ts.tv_sec) + 11644473600LL) * 10000000 + ts.tv_nsec / 100;
}

std::string readBootId() {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id;
}

void futexWait(std::atomic<uint32_t>* word, uint32_t expected) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT, expected, nullptr, nullptr,
            0);
}

void futexWakeAll(std::atomic<uint32_t>* word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// An exclusive lock on a file of the root, held across processes (flock).
class FileLock {
  public:
    explicit FileLock(const fs::path& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~FileLock() {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    int fd_ = -1;
};

std::map<std::string, std::string>& defaultSections() {
    static auto* sections = new std::map<std::string, std::string>();
    return *sections;
}

Json parseTime(const Json& clock) {
    return clock.is_object() && clock.contains("systemTime") ? clock["systemTime"] : Json();
}

// "2026-01-01T00:00:00Z" as FILETIME units, or the wall clock when absent or unreadable.
int64_t systemTimeFromDescription(const Json& description) {
    Json value = parseTime(description.value("clock", Json::object()));
    if (value.is_string()) {
        std::tm tm{};
        std::istringstream in(value.get<std::string>());
        in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
        if (!in.fail()) return (int64_t(timegm(&tm)) + 11644473600LL) * 10000000;
    }
    return wallClock100ns();
}

// The per-process view of the machine. A heap object that is never destroyed: exit-time
// destructors and detached threads of the system may still call the platform.
struct Machine {
    fs::path root;
    Json description;
    SharedPage* page = nullptr;
    std::mutex journalMutex;
    std::map<std::string, int> journalFds;
    std::mutex liveMutex;
    Json liveCache;
    uint32_t liveCacheGeneration = UINT32_MAX;
    std::once_flag identityOnce;
    ProcessIdentity identity;
    std::mutex pagesMutex;
    std::map<std::string, void*, std::less<>> pages;
    uint32_t serial = 0;  // this process's count of machines opened, from 1
};

std::mutex& machineMutex() {
    static auto* m = new std::mutex();
    return *m;
}
std::atomic<Machine*> currentMachine{nullptr};

fs::path defaultRoot() {
    const char* tmp = getenv("TMPDIR");
    fs::path base = (tmp && *tmp) ? fs::path(tmp) : fs::path("/tmp");
    return base / ("platform-sim-" + std::to_string(getuid())) / "default-machine";
}

void writeFileAtomically(const fs::path& path, const std::string& text) {
    fs::path tmp = path;
    tmp += ".tmp." + std::to_string(getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) throw std::runtime_error("platform-sim: cannot write " + tmp.string());
    }
    fs::rename(tmp, path);
}

SharedPage* mapPage(const fs::path& root) {
    fs::create_directories(root / "state");
    FileLock lock(root / "state" / "lock");
    fs::path file = root / "state" / "shared";
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) throw std::runtime_error("platform-sim: cannot open " + file.string());
    struct stat st {};
    fstat(fd, &st);
    bool fresh = size_t(st.st_size) < sizeof(SharedPage);
    if (fresh && ftruncate(fd, sizeof(SharedPage)) != 0) {
        ::close(fd);
        throw std::runtime_error("platform-sim: cannot size " + file.string());
    }
    void* p = mmap(nullptr, sizeof(SharedPage), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) throw std::runtime_error("platform-sim: cannot map " + file.string());
    auto* page = static_cast<SharedPage*>(p);
    std::string bootId = readBootId();
    if (fresh || page->magic != kPageMagic || page->version != kPageVersion) {
        std::memset(static_cast<void*>(page), 0, sizeof(SharedPage));
        page->version = kPageVersion;
        std::snprintf(page->bootId, sizeof page->bootId, "%s", bootId.c_str());
        page->clockEpochNs.store(monotonicNs());
        page->clockOffsetNs.store(0);
        page->magic = kPageMagic;
    } else if (bootId != page->bootId) {
        // The host rebooted: its monotonic clock restarted. Carry on from the last offset.
        std::snprintf(page->bootId, sizeof page->bootId, "%s", bootId.c_str());
        page->clockEpochNs.store(monotonicNs());
    }
    return page;
}

void clearState(const fs::path& root) {
    std::error_code ec;
    fs::remove(root / "state" / "shared", ec);
    fs::remove(root / "state" / "live.json", ec);
    fs::remove_all(root / "state" / "pages", ec);
    fs::remove_all(root / "journal", ec);
    fs::remove_all(root / "processes", ec);
}

// The built-in default machine follows the build: a root made by an older build, whose
// description differs from today's, is made afresh.
bool isCurrentDefault(const fs::path& desc) {
    std::ifstream in(desc);
    Json existing = Json::parse(in, nullptr, false);
    return !existing.is_discarded() && existing == defaultDescription();
}

Machine* openMachine(const fs::path& root, bool builtInDefault = false) {
    auto* m = new Machine();
    static std::atomic<uint32_t> opened{0};
    m->serial = (opened.fetch_add(1) + 1) & 0x7FFFFFFF;
    m->root = root;
    fs::create_directories(root);
    fs::path desc = root / "machine.json";
    {
        FileLock lock(root / ".create-lock");
        bool stale = builtInDefault && fs::exists(desc) && !isCurrentDefault(desc);
        if (!fs::exists(desc) || stale) {
            Json d = defaultDescription();
            fs::create_directories(root / "state");
            if (stale) clearState(root);
            writeFileAtomically(desc, d.dump(2) + "\n");
        }
    }
    std::ifstream in(desc);
    try {
        m->description = Json::parse(in);
    } catch (const std::exception& e) {
        throw std::runtime_error("platform-sim: " + desc.string() + ": " + e.what());
    }
    m->page = mapPage(root);
    // A root written by hand has no clock yet: take the description's boot values now.
    if (m->page->systemTimeAtBoot100ns.load() == 0) {
        FileLock lock(root / "state" / "lock");
        if (m->page->systemTimeAtBoot100ns.load() == 0) {
            const Json clock = m->description.value("clock", Json::object());
            int64_t uptimeMs = clock.value("uptimeMs", int64_t(3600000));
            m->page->clockOffsetNs.store(uptimeMs * 1000000);
            m->page->clockManual.store(clock.value("mode", std::string("real")) == "manual");
            m->page->systemTimeAtBoot100ns.store(systemTimeFromDescription(m->description) -
                                                 uptimeMs * 10000);
        }
    }
    for (const char* dir : {"journal", "processes", "drives"}) fs::create_directories(root / dir);
    if (m->description.contains("drives") && m->description["drives"].is_array()) {
        for (const auto& d : m->description["drives"]) {
            if (d.is_string()) fs::create_directories(root / "drives" / d.get<std::string>());
        }
    }
    return m;
}

[[gnu::noinline]] Machine& openFirstMachine() {
    std::lock_guard<std::mutex> lock(machineMutex());
    Machine* m = currentMachine.load();
    if (!m) {
        const char* env = getenv("PLATFORM_SIM_ROOT");
        m = env && *env ? openMachine(fs::path(env)) : openMachine(defaultRoot(), true);
        currentMachine.store(m, std::memory_order_release);
    }
    return *m;
}

// Called by every stand-in function: the opening stays out of the way of the common case.
inline Machine& machine() {
    Machine* m = currentMachine.load(std::memory_order_acquire);
    return m ? *m : openFirstMachine();
}

SharedPage& page() {
    return *machine().page;
}

std::mutex& waitLock() {
    static auto* m = new std::mutex();
    return *m;
}
std::condition_variable& waitCondition() {
    static auto* c = new std::condition_variable();
    return *c;
}

// Wakes this process's waiters whenever any process moves the clock.
void clockWatcher() {
    for (;;) {
        auto& gen = page().clockGeneration;
        uint32_t seen = gen.load();
        futexWait(&gen, seen);
        { std::lock_guard<std::mutex> lock(waitLock()); }
        waitCondition().notify_all();
    }
}

void ensureClockWatcher() {
    static std::once_flag once;
    std::call_once(once, [] { std::thread(clockWatcher).detach(); });
}

void bumpClock(SharedPage& p) {
    p.clockGeneration.fetch_add(1);
    futexWakeAll(&p.clockGeneration);
    { std::lock_guard<std::mutex> lock(waitLock()); }
    waitCondition().notify_all();
}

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

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

}  // namespace

// ---- root and description -------------------------------------------------------------------

DefaultSection::DefaultSection(const char* key, const char* jsonText) {
    defaultSections()[key] = jsonText;
}

Json defaultDescription() {
    Json d = {
        {"clock", {{"mode", "real"}, {"uptimeMs", 3600000}}},
        {"drives", {"C"}},
        {"users", {{{"name", "user"}, {"sid", "S-1-5-21-1004336348-1177238915-682003330-1001"}}}},
        {"sessions", {{{"id", 1}, {"user", "user"}, {"console", true}}}},
    };
    for (const auto& [key, text] : defaultSections()) d[key] = Json::parse(text);
    return d;
}

const fs::path& rootPath() {
    return machine().root;
}
const Json& description() {
    return machine().description;
}

void createRoot(const fs::path& root, const Json& desc) {
    fs::create_directories(root / "state");
    FileLock lock(root / ".create-lock");
    writeFileAtomically(root / "machine.json", desc.dump(2) + "\n");
    clearState(root);
}

void useRoot(const fs::path& root) {
    std::lock_guard<std::mutex> lock(machineMutex());
    // The previous machine object stays alive: threads of the old run may still hold it.
    static auto* retired = new std::vector<Machine*>();
    Machine* old = currentMachine.load();
    if (old) retired->push_back(old);
    currentMachine.store(openMachine(root), std::memory_order_release);
    // The clock watcher still waits on the old machine's clock: send it to the new one.
    if (old) futexWakeAll(&old->page->clockGeneration);
    std::lock_guard<std::mutex> wl(waitLock());
    waitCondition().notify_all();
}

// ---- clock ----------------------------------------------------------------------------------

int64_t clockNowNs() {
    SharedPage& p = page();
    for (;;) {
        uint32_t s = p.clockSeq.load(std::memory_order_acquire);
        if (s & 1) continue;
        bool manual = p.clockManual.load(std::memory_order_relaxed) != 0;
        int64_t epoch = p.clockEpochNs.load(std::memory_order_relaxed);
        int64_t offset = p.clockOffsetNs.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (p.clockSeq.load(std::memory_order_relaxed) != s) continue;
        return (manual ? 0 : monotonicNs() - epoch) + offset;
    }
}

int64_t systemTimeAtBoot100ns() {
    return page().systemTimeAtBoot100ns.load();
}

namespace {
template <typename F>
void writeClock(F change) {
    Machine& m = machine();
    SharedPage& p = *m.page;
    {
        FileLock lock(m.root / "state" / "lock");
        p.clockSeq.fetch_add(1, std::memory_order_acq_rel);
        change(p);
        p.clockSeq.fetch_add(1, std::memory_order_acq_rel);
    }
    bumpClock(p);
}
}  // namespace

void clockAdvance(int64_t ns) {
    if (ns <= 0) return;
    writeClock([ns](SharedPage& p) { p.clockOffsetNs.fetch_add(ns); });
}

void clockSetManual(bool manual) {
    writeClock([manual](SharedPage& p) {
        bool was = p.clockManual.load() != 0;
        if (was == manual) return;
        int64_t elapsed = monotonicNs() - p.clockEpochNs.load();
        // Keep "now" continuous across the switch.
        if (manual) {
            p.clockOffsetNs.fetch_add(elapsed);
        } else {
            p.clockOffsetNs.fetch_sub(elapsed);
        }
        p.clockManual.store(manual ? 1 : 0);
    });
}

bool clockManual() {
    return page().clockManual.load() != 0;
}

// ---- waits ----------------------------------------------------------------------------------

std::mutex& waitMutex() {
    return waitLock();
}

void notifyWaiters() {
    waitCondition().notify_all();
}

bool waitUntil(std::unique_lock<std::mutex>& lock, int64_t deadlineNs,
               const std::function<bool()>& ready, const std::function<int64_t()>& wakeAtNs) {
    ensureClockWatcher();
    for (;;) {
        if (ready()) return true;
        int64_t now = clockNowNs();
        if (now >= deadlineNs) return false;
        int64_t until = deadlineNs;
        if (wakeAtNs) until = std::min(until, wakeAtNs());
        if (until <= now) continue;  // a timer fell due: look again
        if (until == INT64_MAX || clockManual()) {
            waitCondition().wait(lock);
        } else {
            waitCondition().wait_for(lock, std::chrono::nanoseconds(until - now));
        }
    }
}

// ---- faults ---------------------------------------------------------------------------------

bool faultsPending() {
    return page().activeFaults.load(std::memory_order_acquire) != 0;
}

std::optional<uint32_t> takePendingFault(std::string_view function) {
    SharedPage& p = page();
    for (auto& f : p.faults) {
        int32_t left = f.remaining.load(std::memory_order_acquire);
        if (left <= 0 || function != std::string_view(f.function)) continue;
        while (left > 0) {
            if (f.remaining.compare_exchange_weak(left, left - 1)) {
                if (left == 1) p.activeFaults.fetch_sub(1);
                return f.code.load();
            }
        }
    }
    return std::nullopt;
}

void injectFault(std::string_view function, uint32_t count, uint32_t code) {
    if (!isFaultPoint(function)) {
        throw std::invalid_argument("no fault point named \"" + std::string(function) +
                                    "\" (simhost faults lists them)");
    }
    if (function.size() >= sizeof(FaultEntry::function)) {
        throw std::invalid_argument("fault point name too long: " + std::string(function));
    }
    Machine& m = machine();
    SharedPage& p = *m.page;
    FileLock lock(m.root / "state" / "lock");
    FaultEntry* slot = nullptr;
    for (auto& f : p.faults) {
        if (function == std::string_view(f.function)) {
            slot = &f;
            break;
        }
    }
    if (!slot) {
        for (auto& f : p.faults) {
            if (f.remaining.load() <= 0) {
                slot = &f;
                break;
            }
        }
    }
    if (!slot) throw std::runtime_error("platform-sim: fault table full");
    int32_t old = slot->remaining.exchange(0);
    if (old > 0) p.activeFaults.fetch_sub(1);
    std::memset(slot->function, 0, sizeof slot->function);
    std::memcpy(slot->function, function.data(), function.size());
    slot->code.store(code);
    if (count > 0) {
        p.activeFaults.fetch_add(1);
        slot->remaining.store(int32_t(std::min<uint32_t>(count, INT32_MAX)),
                              std::memory_order_release);
    }
}

void clearFaults() {
    Machine& m = machine();
    SharedPage& p = *m.page;
    FileLock lock(m.root / "state" / "lock");
    for (auto& f : p.faults) {
        if (f.remaining.exchange(0) > 0) p.activeFaults.fetch_sub(1);
    }
}

// ---- hot paths ------------------------------------------------------------------------------

uint64_t hotStamp() {
    Machine& m = machine();
    uint64_t stamp =
        uint64_t(m.serial) << 32 | m.page->liveGeneration.load(std::memory_order_acquire);
    if (m.page->activeFaults.load(std::memory_order_acquire) != 0) stamp |= kFaultsPendingBit;
    return stamp;
}

// ---- device work ----------------------------------------------------------------------------

namespace {
// Finished work, and the calls still running as a count and the sum of their start times, so
// that the total up to any instant is finished + running x now - starts.
struct DeviceWorkTotals {
    std::mutex mutex;
    int64_t finishedNs = 0;
    int64_t running = 0;
    int64_t startSumNs = 0;
};
DeviceWorkTotals& deviceWorkTotals() {
    static auto* totals = new DeviceWorkTotals();
    return *totals;
}
}  // namespace

DeviceWork::DeviceWork() : startNs_(monotonicNs()) {
    auto& t = deviceWorkTotals();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.running++;
    t.startSumNs += startNs_;
}

DeviceWork::~DeviceWork() {
    int64_t end = monotonicNs();
    auto& t = deviceWorkTotals();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.running--;
    t.startSumNs -= startNs_;
    t.finishedNs += end - startNs_;
}

int64_t deviceWorkNs() {
    auto& t = deviceWorkTotals();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.finishedNs + t.running * monotonicNs() - t.startSumNs;
}

// ---- shared pages ---------------------------------------------------------------------------

void* sharedPage(std::string_view name, size_t size) {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.pagesMutex);
    auto it = m.pages.find(name);
    if (it != m.pages.end()) return it->second;
    fs::path dir = m.root / "state" / "pages";
    fs::create_directories(dir);
    FileLock fileLock(m.root / "state" / "lock");
    fs::path file = dir / std::string(name);
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) throw std::runtime_error("platform-sim: cannot open " + file.string());
    struct stat st {};
    fstat(fd, &st);
    if (size_t(st.st_size) < size && ftruncate(fd, off_t(size)) != 0) {
        ::close(fd);
        throw std::runtime_error("platform-sim: cannot size " + file.string());
    }
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) throw std::runtime_error("platform-sim: cannot map " + file.string());
    m.pages.emplace(std::string(name), p);
    return p;
}

// ---- journals -------------------------------------------------------------------------------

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

// ---- live state -----------------------------------------------------------------------------

uint32_t liveGeneration() {
    return page().liveGeneration.load(std::memory_order_acquire);
}

Json liveState() {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.liveMutex);
    uint32_t gen = liveGeneration();
    if (gen != m.liveCacheGeneration) {
        FileLock fl(m.root / "state" / "live.lock");
        std::ifstream in(m.root / "state" / "live.json");
        Json j = in ? Json::parse(in, nullptr, false) : Json::object();
        m.liveCache = j.is_discarded() ? Json::object() : j;
        m.liveCacheGeneration = gen;
    }
    return m.liveCache;
}

void liveUpdate(const std::function<void(Json&)>& change) {
    Machine& m = machine();
    {
        FileLock fl(m.root / "state" / "live.lock");
        fs::path path = m.root / "state" / "live.json";
        Json j = Json::object();
        {
            std::ifstream in(path);
            if (in) {
                j = Json::parse(in, nullptr, false);
                if (j.is_discarded()) j = Json::object();
            }
        }
        change(j);
        writeFileAtomically(path, j.dump());
        m.page->liveGeneration.fetch_add(1, std::memory_order_acq_rel);
    }
    // Live changes can satisfy waits (a window closing, a process ending).
    { std::lock_guard<std::mutex> lock(waitLock()); }
    waitCondition().notify_all();
}

// ---- paths ----------------------------------------------------------------------------------

fs::path hostPath(std::wstring_view windowsPath) {
    if (windowsPath.size() < 2 || windowsPath[1] != L':') return {};
    wchar_t letter = windowsPath[0];
    if (letter >= L'a' && letter <= L'z') letter = wchar_t(letter - L'a' + L'A');
    if (letter < L'A' || letter > L'Z') return {};
    fs::path drive = rootPath() / "drives" / std::string(1, char(letter));
    if (!fs::is_directory(drive)) return {};
    fs::path current = drive;
    size_t pos = 2;
    while (pos < windowsPath.size()) {
        while (pos < windowsPath.size() && (windowsPath[pos] == L'\\' || windowsPath[pos] == L'/'))
            pos++;
        size_t end = pos;
        while (end < windowsPath.size() && windowsPath[end] != L'\\' && windowsPath[end] != L'/')
            end++;
        if (end == pos) break;
        std::string part = toUtf8(windowsPath.substr(pos, end - pos));
        pos = end;
        if (part == ".") continue;
        if (part == "..") {
            if (current != drive) current = current.parent_path();
            continue;
        }
        fs::path exact = current / part;
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(exact, ec))) {
            std::wstring want = fromUtf8(part);
            for (auto& c : want) c = wchar_t(towlower(c));
            for (const auto& entry : fs::directory_iterator(current, ec)) {
                std::wstring have = fromUtf8(entry.path().filename().string());
                for (auto& c : have) c = wchar_t(towlower(c));
                if (have == want) {
                    exact = entry.path();
                    break;
                }
            }
        }
        current = exact;
    }
    return current;
}

// ---- identities -----------------------------------------------------------------------------

namespace {
fs::path identityFile(uint32_t pid) {
    return rootPath() / "processes" / (std::to_string(pid) + ".json");
}

std::string consoleUserSid() {
    const Json& d = description();
    std::string userName;
    for (const auto& s : d.value("sessions", Json::array())) {
        if (s.value("console", false)) userName = s.value("user", std::string());
    }
    for (const auto& u : d.value("users", Json::array())) {
        if (u.value("name", std::string()) == userName) return u.value("sid", std::string());
    }
    return {};
}

uint32_t consoleSessionId() {
    for (const auto& s : description().value("sessions", Json::array())) {
        if (s.value("console", false)) return s.value("id", 0u);
    }
    return 0;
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
    // Started from outside the machine (by a test or a person): the console user's identity.
    id.userSid = consoleUserSid();
    id.sessionId = consoleSessionId();
    id.integrity = "medium";
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (!ec)
        id.imagePath =
            L"C:\\Program Files\\Orvendelia\\" + fromUtf8(exe.filename().string()) + L".exe";
    return id;
}

const ProcessIdentity& currentProcess() {
    Machine& m = machine();
    std::call_once(m.identityOnce, [&m] { m.identity = processIdentity(uint32_t(getpid())); });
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

// ---- text -----------------------------------------------------------------------------------

std::string toUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        uint32_t c = uint32_t(text[i]);
        // Text that came through UTF-16 may still hold surrogate pairs.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && uint32_t(text[i + 1]) >= 0xDC00 &&
            uint32_t(text[i + 1]) <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00);
            i++;
        } else if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            c = 0xFFFD;
        }
        appendUtf8(out, c);
    }
    return out;
}

std::wstring fromUtf8(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        if (b < 0x80) {
            cp = b;
        } else if ((b >> 5) == 0x6) {
            len = 2;
            cp = b & 0x1F;
        } else if ((b >> 4) == 0xE) {
            len = 3;
            cp = b & 0x0F;
        } else if ((b >> 3) == 0x1E) {
            len = 4;
            cp = b & 0x07;
        } else {
            out += wchar_t(0xFFFD);
            i++;
            continue;
        }
        if (i + len > text.size()) {
            out += wchar_t(0xFFFD);
            break;
        }
        bool ok = true;
        for (size_t k = 1; k < len; k++) {
            auto c = static_cast<unsigned char>(text[i + k]);
            if ((c >> 6) != 0x2) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok) {
            out += wchar_t(0xFFFD);
            i++;
            continue;
        }
        static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        out += wchar_t(cp);
        i += len;
    }
    return out;
}

}  // namespace sim
