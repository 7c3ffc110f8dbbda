/*
 * Implements event taps shared between processes through a folder of JSON registration files and
 * Linux abstract Unix datagram sockets. CGEventTapCreate binds a socket for the tap, writes its
 * registration and returns an EventTap whose run-loop source calls handleMessage. offer runs in
 * the process that posts an event. It reads the registrations sorted by location and then order,
 * sends each matching enabled tap a request, and waits on a private reply socket for an answer
 * carrying the same id. An answer either swallows the event, which ends the walk, or passes it,
 * optionally with a serialised replacement copied into the caller's event. A tap silent past the
 * time-out is marked disabled in its file and sent a notice, which handleMessage turns into a
 * callback with an event of the notice type.
 */
#include "taps.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <ApplicationServices/ApplicationServices.h>

#include "../accessibility/trust.h"
#include "../corefoundation/run_loop.h"
#include "../quartz/event.h"
#include "platform_sim/description.h"
#include "platform_sim/machine.h"

namespace fs = std::filesystem;

namespace {

// The first four bytes of every request: an event to filter, or a notice that the tap has been
// disabled.
enum : uint32_t { kEventMessage = 1, kNoticeMessage = 2 };
// The verdict a tap writes after the id in its reply; any value but kSwallow lets the event pass.
enum : uint32_t { kSwallow = 0, kPass = 1 };

// One tap as its JSON file records it; `file` is the file's name and is not stored inside the
// JSON.
struct Registration {
    std::string file;
    uint32_t pid = 0;
    std::string socket;
    CGEventTapLocation location = 0;
    CGEventTapOptions options = 0;
    CGEventMask mask = 0;
    int64_t order = 0;
    bool enabled = true;
};

fs::path tapsFolder() {
    return sim::rootPath() / "state" / "mac-taps";
}

// Builds an abstract-namespace address: a leading NUL, then the name with no terminator, and a
// length covering exactly those bytes, so no file appears in the filesystem. A name too long for
// sun_path is truncated.
sockaddr_un abstractAddress(const std::string& name, socklen_t& length) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    a.sun_path[0] = '\0';
    size_t n = std::min(name.size(), sizeof a.sun_path - 2);
    std::memcpy(a.sun_path + 1, name.data(), n);
    length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + n);
    return a;
}

// The counter lives in a page shared by the machine's processes, so taps made by different
// processes get distinct, increasing numbers; the value after the increment is returned.
int64_t nextOrder() {
    auto* counter =
        static_cast<std::atomic<int64_t>*>(sim::sharedPage("mac-taps", sizeof(int64_t)));
    return counter->fetch_add(1) + 1;
}

// Defaults to 1000 ms. For example, 250 ms becomes 250000000 ns. A value outside 0 to one hour
// fails the description.
int64_t parseTimeoutNs(const sim::desc::Field& section) {
    int64_t ms = section["timeoutMs"].integer(1000);
    if (ms < 0 || ms > 3600000) section["timeoutMs"].fail("expected 0 to 3600000 milliseconds");
    return ms * 1000000;
}
const sim::desc::Section<int64_t> kEventTaps{"eventTaps", parseTimeoutNs};

int64_t timeoutNs() {
    return kEventTaps.get();
}

// Writes a .json.tmp file and renames it over the target, so a reader never sees a half-written
// registration. The temporary file's extension is .tmp, so registrations() skips it. Write and
// rename errors are ignored.
void writeRegistration(const Registration& r) {
    sim::Json j = {{"pid", r.pid},         {"socket", r.socket}, {"location", r.location},
                   {"options", r.options}, {"mask", r.mask},     {"order", r.order},
                   {"enabled", r.enabled}};
    fs::create_directories(tapsFolder());
    fs::path target = tapsFolder() / r.file;
    fs::path temp = target;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << j.dump();
    }
    std::error_code ec;
    fs::rename(temp, target, ec);
}

std::vector<Registration> registrations() {
    std::vector<Registration> out;
    std::error_code ec;
    // A missing folder gives an empty list; files that do not parse, or are not objects, are
    // skipped.
    for (auto& entry : fs::directory_iterator(tapsFolder(), ec)) {
        if (entry.path().extension() != ".json") continue;
        std::ifstream in(entry.path());
        sim::Json j = sim::Json::parse(in, nullptr, false);
        if (!j.is_object()) continue;
        Registration r;
        r.file = entry.path().filename().string();
        r.pid = j.value("pid", 0u);
        r.socket = j.value("socket", "");
        r.location = j.value("location", 0u);
        r.options = j.value("options", 0u);
        r.mask = j.value("mask", uint64_t(0));
        r.order = j.value("order", int64_t(0));
        r.enabled = j.value("enabled", true);
        out.push_back(r);
    }
    // Earlier locations come first, and within a location lower orders come first. Head-inserted
    // taps carry negative orders, so a head tap created as order 5 (-5) precedes a tail tap
    // created as order 3.
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) {
        return a.location != b.location ? a.location < b.location : a.order < b.order;
    });
    return out;
}

// Rewrites only a registration still on disk; a file already removed stays removed.
void setEnabledInRegistry(const std::string& file, bool enabled) {
    for (auto r : registrations()) {
        if (r.file == file) {
            r.enabled = enabled;
            writeRegistration(r);
        }
    }
}

// A notice is a 16-byte header with kind and event type and a zero id, sent without waiting from
// the sender's reply socket.
void sendNotice(int sock, const Registration& r, CGEventType type) {
    std::vector<uint8_t> m(16, 0);
    uint32_t kind = kNoticeMessage;
    std::memcpy(m.data(), &kind, 4);
    std::memcpy(m.data() + 4, &type, 4);
    socklen_t len;
    auto addr = abstractAddress(r.socket, len);
    sendto(sock, m.data(), m.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&addr), len);
}

// Binding with only the family makes Linux autobind a unique abstract name, which gives the tap an
// address to answer through recvfrom.
int replySocket() {
    int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(sa_family_t));  // an abstract name of its own
    return s;
}

}  // namespace

// The tap behind the CFMachPortRef that CGEventTapCreate returns.
struct EventTap : __CFMachPort {
    EventTap(int socketFd, Registration r, CGEventTapCallBack cb, void* info)
        : __CFMachPort(socketFd), registration(std::move(r)), callback(cb), userInfo(info) {}
    ~EventTap() override {
        // The exchange on valid makes invalidated run at most once, whether or not the port was
        // already invalidated.
        if (valid.exchange(false)) invalidated();
    }
    void invalidated() override {
        std::error_code ec;
        // Removing the file takes the tap out of every later offer.
        fs::remove(tapsFolder() / registration.file, ec);
    }

    // Request: kind (4 bytes), event type (4), id (8), then the serialised event. Reply: id (8),
    // verdict (4), then an optional serialised event.
    void handleMessage() override {
        uint8_t buffer[65536];
        sockaddr_un from{};
        socklen_t fromLength = sizeof from;
        ssize_t n = recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&from), &fromLength);
        // Shorter datagrams and failed reads get no reply; the sender then waits out its time-out.
        if (n < 16) return;
        uint32_t kind, type;
        uint64_t id;
        std::memcpy(&kind, buffer, 4);
        std::memcpy(&type, buffer + 4, 4);
        std::memcpy(&id, buffer + 8, 8);
        auto* proxy = reinterpret_cast<CGEventTapProxy>(this);
        // A notice also marks the tap disabled in this process and hands the callback a fresh
        // event of the notice type; no reply is sent.
        if (kind == kNoticeMessage) {
            enabled = false;
            sim::InternalCall internal;
            CGEventRef notice = CGEventCreate(nullptr);
            if (notice) {
                CGEventSetType(notice, type);
                callback(proxy, type, notice, userInfo);
                CFRelease(notice);
            }
            return;
        }
        std::vector<uint8_t> reply(12, 0);
        std::memcpy(reply.data(), &id, 8);
        uint32_t verdict = kPass;
        __CGEvent* event = sim::quartz::deserialise(buffer + 16, size_t(n - 16));
        // An event that does not deserialise, or a disabled tap, gets a plain pass with no event
        // bytes, so the sender keeps its event unchanged.
        if (event != nullptr && enabled) {
            CGEventRef result = callback(proxy, event->type, event, userInfo);
            // A listen-only tap can neither change nor swallow: whatever the callback returned,
            // the original passes.
            if (registration.options == kCGEventTapOptionListenOnly) {
                result = event;
            }
            if (result == nullptr) {
                verdict = kSwallow;
            } else {
                auto bytes = sim::quartz::serialise(*result);
                reply.insert(reply.end(), bytes.begin(), bytes.end());
                // A new event handed back is released with the original one.
                if (result != event) CFRelease(result);
            }
        }
        if (event) event->release();
        std::memcpy(reply.data() + 8, &verdict, 4);
        // The reply goes to the sender's autobound address taken from recvfrom.
        sendto(fd, reply.data(), reply.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
               fromLength);
    }

    Registration registration;
    CGEventTapCallBack callback;
    void* userInfo;
    std::atomic<bool> enabled{true};
};

namespace sim::eventtap {

bool offer(__CGEvent& event, CGEventTapLocation location) {
    auto taps = registrations();
    if (taps.empty()) return true;
    int sock = -1;
    // Ids start at 1 and are shared by all offers in the process. So a reply whose id could not be
    // read (left 0), or one answering an earlier timed-out request, never matches.
    static std::atomic<uint64_t> ids{1};
    bool delivered = true;
    for (auto& r : taps) {
        // A tap sees events entering at its own location or an earlier one; a disabled tap is
        // passed over.
        if (r.location < location || !r.enabled) continue;
        // Types 64 and above have no bit in the mask and reach every tap.
        if (event.type < 64 && !(r.mask & (CGEventMask(1) << event.type))) continue;
        // One reply socket per offer, made only once a tap matches and closed at the end.
        if (sock < 0) sock = replySocket();
        uint64_t id = ids.fetch_add(1);
        std::vector<uint8_t> m(16, 0);
        uint32_t kind = kEventMessage;
        std::memcpy(m.data(), &kind, 4);
        std::memcpy(m.data() + 4, &event.type, 4);
        std::memcpy(m.data() + 8, &id, 8);
        auto bytes = sim::quartz::serialise(event);
        m.insert(m.end(), bytes.begin(), bytes.end());
        socklen_t len;
        auto addr = abstractAddress(r.socket, len);
        if (sendto(sock, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&addr), len) < 0) {
            // Nobody listens: the tap's process has ended without removing it.
            if (errno == ECONNREFUSED || errno == ENOENT) {
                std::error_code ec;
                fs::remove(tapsFolder() / r.file, ec);
            }
            continue;
        }
        // The deadline is on the machine clock while poll waits in 5 ms slices, so the time-out
        // follows machine time.
        int64_t deadline = sim::clockNowNs() + timeoutNs();
        bool answered = false;
        while (!answered) {
            pollfd p{sock, POLLIN, 0};
            if (poll(&p, 1, 5) > 0) {
                uint8_t buffer[65536];
                ssize_t n = recv(sock, buffer, sizeof buffer, 0);
                uint64_t got = 0;
                if (n >= 12) std::memcpy(&got, buffer, 8);
                if (got != id) continue;  // a late answer to an earlier question
                answered = true;
                uint32_t verdict;
                std::memcpy(&verdict, buffer + 8, 4);
                if (verdict == kSwallow) {
                    delivered = false;
                } else if (n > 12) {
                    // A replacement is copied field by field into the caller's event, so the
                    // object itself, its sourceState and its suppressionInterval stay. A reply
                    // that fails to deserialise leaves the event as it was.
                    if (auto* changed = sim::quartz::deserialise(buffer + 12, size_t(n - 12))) {
                        event.type = changed->type;
                        event.flags = changed->flags;
                        event.timestamp = changed->timestamp;
                        event.location = changed->location;
                        event.integers = changed->integers;
                        event.doubles = changed->doubles;
                        event.unicode = changed->unicode;
                        event.extra = changed->extra;
                        changed->release();
                    }
                }
            } else if (sim::clockNowNs() >= deadline) {
                // The tap is disabled and notified, and the event goes on to the next tap as if it
                // had passed.
                setEnabledInRegistry(r.file, false);
                sendNotice(sock, r, kCGEventTapDisabledByTimeout);
                break;
            }
        }
        // A swallowed event reaches no later tap.
        if (!delivered) break;
    }
    if (sock >= 0) close(sock);
    return delivered;
}

// Every registered tap, enabled or not, is disabled and sent the notice.
void noticeAll(CGEventType type) {
    int sock = replySocket();
    for (auto& r : registrations()) {
        setEnabledInRegistry(r.file, false);
        sendNotice(sock, r, type);
    }
    close(sock);
}

}  // namespace sim::eventtap

namespace {
const sim::FaultPointOf<CFMachPortRef> kCGEventTapCreate{"CGEventTapCreate", sim::FailsWith::Value,
                                                         nullptr, "returns NULL"};
}  // namespace

extern "C" {

CFMachPortRef CGEventTapCreate(CGEventTapLocation location, CGEventTapPlacement place,
                               CGEventTapOptions options, CGEventMask mask,
                               CGEventTapCallBack callback, void* userInfo) {
    SIM_FAULT(kCGEventTapCreate);
    if (callback == nullptr || location > kCGAnnotatedSessionEventTap ||
        (place != kCGHeadInsertEventTap && place != kCGTailAppendEventTap) ||
        (options != kCGEventTapOptionDefault && options != kCGEventTapOptionListenOnly)) {
        return nullptr;
    }
    // Only a process trusted for accessibility may watch and filter the machine's input.
    if (!sim::macos::processTrusted()) return nullptr;
    int64_t order = nextOrder();
    Registration r;
    r.pid = uint32_t(getpid());
    r.location = location;
    r.options = options;
    r.mask = mask;
    // The negative order sorts head taps before every tail tap at the same location, the latest
    // head tap first.
    r.order = place == kCGHeadInsertEventTap ? -order : order;
    r.file = std::to_string(r.pid) + "-" + std::to_string(order) + ".json";
    // The hash of the root path keeps taps of different machines on one host apart; the pid and
    // order make the name unique within a machine.
    r.socket = "platform-sim-tap-" +
               std::to_string(std::hash<std::string>{}(sim::rootPath().string())) + "-" +
               std::to_string(r.pid) + "-" + std::to_string(order);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    socklen_t len;
    auto addr = abstractAddress(r.socket, len);
    // A bind failure, such as a name already taken, returns NULL before anything is registered;
    // the registration is written only once the socket is bound.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        if (fd >= 0) close(fd);
        return nullptr;
    }
    writeRegistration(r);
    return new EventTap(fd, r, callback, userInfo);
}

// Null for a port that is not an EventTap.
static EventTap* tapOf(CFMachPortRef port) {
    auto* p = sim::cf::as<__CFMachPort>(port, sim::cf::kMachPortType);
    return dynamic_cast<EventTap*>(p);
}

void CGEventTapEnable(CFMachPortRef port, bool enable) {
    auto* tap = tapOf(port);
    if (tap == nullptr || !tap->valid) return;
    // The tap's own thread (a time-out re-enable) and its owner (teardown) may both call this:
    // the registration and its file are written by one at a time.
    static auto* lock = new std::mutex();
    std::lock_guard<std::mutex> guard(*lock);
    // Both the in-memory flag, which handleMessage checks, and the file, which offer reads,
    // change. Re-enabling after a time-out therefore puts the tap back in offer's path.
    tap->enabled = enable;
    tap->registration.enabled = enable;
    writeRegistration(tap->registration);
}

bool CGEventTapIsEnabled(CFMachPortRef port) {
    auto* tap = tapOf(port);
    // Turns false when a notice arrives and stays false until CGEventTapEnable turns it back on.
    return tap != nullptr && tap->valid && tap->enabled;
}

}  // extern "C"
