// The control API: how tests and scripts set up and observe the simulated machine. The system's
// code never includes this header; tests, simhost and simhost.node do.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace simctl {

using Json = nlohmann::json;

// The built-in default machine's description (what a root without machine.json gets).
Json defaultDescription();

// Writes a machine root from a description, replacing any state it held.
void createRoot(const std::filesystem::path& root, const Json& description);

// Makes this process, and the processes it starts from now on, run on the machine at `root`
// (sets PLATFORM_SIM_ROOT too).
void useRoot(const std::filesystem::path& root);
std::filesystem::path currentRoot();

// A fresh machine in a new temporary folder, used by this process until the object goes away.
class ScopedMachine {
  public:
    explicit ScopedMachine(const Json& description = defaultDescription());
    ~ScopedMachine();
    ScopedMachine(const ScopedMachine&) = delete;
    ScopedMachine& operator=(const ScopedMachine&) = delete;
    const std::filesystem::path& root() const { return root_; }

  private:
    std::filesystem::path root_;
};

// Clock. Advancing wakes every timed wait of every process on the machine.
int64_t clockNowNs();
void advanceClock(int64_t ns);
inline void advanceClockMs(int64_t ms) {
    advanceClock(ms * 1000000);
}
void setClockManual(bool manual);

// Faults: the next `count` calls of `function` fail with `code` (an HRESULT or a Win32 error,
// as the function reports failures). A name that is no fault point throws
// std::invalid_argument.
void injectFault(const std::string& function, uint32_t count, uint32_t code);
void clearFaults();
// Every fault point of the machine, sorted by name: {"name", "how", "failure"} ("how" is
// "last-error", "hresult", "ntstatus", "osstatus" or "value").
std::vector<Json> faultPoints();

// Journals: one JSON record per observable effect, in the order they happened.
std::vector<Json> journal(const std::string& name);
void clearJournal(const std::string& name);
// A record of the test's own in a journal, among the machine's (a marker to order effects by).
void appendJournal(const std::string& name, const Json& record);

// Live machine state shared by all processes, by area ("monitors", "windows", "processes", ...).
// liveState() is every area that holds something, as one object; an unknown area throws
// std::invalid_argument.
Json liveState();
Json liveState(const std::string& area);
void updateLive(const std::string& area, const std::function<void(Json&)>& change);
// Sets the value at a JSON pointer whose first token is the area ("/windows/2/closed").
void setLive(const std::string& pointer, const Json& value);

// The registry hives ("HKEY_LOCAL_MACHINE", "HKEY_USERS") as stored.
Json registryHive(const std::string& hive);

// The Windows identity of a process of the machine (image path, command line, user SID,
// session, integrity level, and family-specific fields under "extra").
void setProcessIdentity(uint32_t pid, const Json& identity);
Json processIdentity(uint32_t pid);

// Nanoseconds this process has spent in simulated device work (the video processor's blits, the
// hardware encoders' calls) so far, including calls still running: what a benchmark subtracts
// to get its own share of a pipeline's time.
int64_t deviceWorkNs();

// COM objects of platform-sim alive in this process, for leak checks.
int64_t liveComObjects();

// CoreFoundation objects (CFTypeRefs of every kind) alive in this process, for leak checks.
int64_t liveCFObjects();

// macOS local input: one event from the machine's own mouse or keyboard, entering the system at
// the HID level and passing the event taps like any other. `event` gives "type" (a CGEventType)
// and optionally "x", "y", "flags", "fields" and "doubleFields" (objects keyed by field number);
// the location defaults to the cursor's. Returns whether the event reached the machine (false
// when a tap swallowed it); throws std::invalid_argument for a record that is no event.
bool macLocalInput(const Json& event);
// Disables every event tap of the machine with the notice of `type`: 0xFFFFFFFF (the user
// turned taps off) or 0xFFFFFFFE (a time-out), as the system does.
void macTapNotice(uint32_t type);

}  // namespace simctl
