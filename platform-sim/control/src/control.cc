#include "platform_sim/control.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "model/sessions.h"
#include "platform_sim/machine.h"
#include "platform_sim/registry_store.h"
#include "model/processes.h"
#include "model/session_lock.h"
#include "model/sessions.h"
#include "../../windows/src/com/com_object.h"
#include "../../windows/src/services/service_manager.h"
#include "../../windows/src/input/hooks.h"
#include "../../windows/src/messages/queue_state.h"
#include "../../windows/src/pipes/pipe_end.h"
#include "../../macos/src/corefoundation/cf_object.h"
#include "../../macos/src/eventtap/taps.h"
#include "../../macos/src/quartz/event.h"

namespace simctl {
namespace fs = std::filesystem;

Json defaultDescription() {
    return sim::defaultDescription();
}

void createRoot(const fs::path& root, const Json& description) {
    sim::createRoot(root, description);
}

void useRoot(const fs::path& root) {
    fs::path absolute = fs::absolute(root);
    setenv("PLATFORM_SIM_ROOT", absolute.c_str(), 1);
    sim::useRoot(absolute);
}

fs::path currentRoot() {
    return sim::rootPath();
}

ScopedMachine::ScopedMachine(const Json& description) {
    static std::atomic<int> counter{0};
    const char* tmp = getenv("TMPDIR");
    fs::path base = (tmp && *tmp) ? fs::path(tmp) : fs::path("/tmp");
    root_ =
        base / ("platform-sim-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(root_);
    createRoot(root_, description);
    useRoot(root_);
}

ScopedMachine::~ScopedMachine() {
    std::error_code ec;
    fs::remove_all(root_, ec);
}

int64_t clockNowNs() {
    return sim::clockNowNs();
}
void advanceClock(int64_t ns) {
    sim::clockAdvance(ns);
}
void setClockManual(bool manual) {
    sim::clockSetManual(manual);
}

void injectFault(const std::string& function, uint32_t count, uint32_t code, uint32_t after) {
    sim::injectFault(function, count, code, after);
}

std::vector<Json> faultPoints() {
    std::vector<Json> out;
    for (const auto& p : sim::faultPoints())
        out.push_back({{"name", p.name}, {"how", p.how}, {"failure", p.failure}});
    return out;
}
void clearFaults() {
    sim::clearFaults();
}

std::vector<Json> journal(const std::string& name) {
    // What has fallen due by now has happened, whether or not a process has looked since.
    if (name == "processes") sim::model::settleDueEnds();
    return sim::readJournal(name);
}
void clearJournal(const std::string& name) {
    sim::clearJournal(name);
}
void appendJournal(const std::string& name, const Json& record) {
    sim::journal(name, record);
}

int pendingPipeReads(const std::string& name) {
    return sim::pipes::pendingReads(sim::fromUtf8(name));
}

namespace {
sim::live::Area areaNamed(const std::string& name) {
    auto area = sim::live::fromName(name);
    if (!area) throw std::invalid_argument("no live state area named \"" + name + "\"");
    return *area;
}
}  // namespace

Json liveState() {
    Json all = Json::object();
    for (size_t i = 0; i < size_t(sim::live::Area::count); i++) {
        auto area = sim::live::Area(i);
        Json doc = sim::live::read(area);
        if (!doc.is_null()) all[sim::live::name(area)] = std::move(doc);
    }
    return all;
}

Json liveState(const std::string& area) {
    return sim::live::read(areaNamed(area));
}

void updateLive(const std::string& area, const std::function<void(Json&)>& change) {
    sim::live::update(areaNamed(area), change);
}

void setLive(const std::string& pointer, const Json& value) {
    // "/windows/2/closed": the area, then the pointer within its document.
    if (pointer.size() < 2 || pointer[0] != '/')
        throw std::invalid_argument("a live pointer starts with its area: /windows/...");
    size_t end = pointer.find('/', 1);
    std::string area = pointer.substr(1, end == std::string::npos ? end : end - 1);
    Json::json_pointer within(end == std::string::npos ? "" : pointer.substr(end));
    // The processes area is keyed by process id: "/processes/728/..." names the member "728",
    // which a pointer into an empty document would otherwise make the 729th element of an array.
    const bool keyedById = area == "processes";
    sim::live::update(areaNamed(area), [&](Json& doc) {
        if (keyedById && doc.is_null()) doc = Json::object();
        doc[within] = value;
    });
}

Json registryHive(const std::string& hive) {
    return sim::registry_store::read(hive);
}

void setSessionLocked(bool locked, std::optional<uint32_t> session) {
    uint32_t id = session ? *session : sim::model::consoleSessionId();
    sim::model::setSessionLocked(id, locked, sim::clockNowNs(), "simhost");
    sim::model::noteSessionChange(locked ? 7 : 8, id);  // WTS_SESSION_LOCK, WTS_SESSION_UNLOCK
}

void setProcessIdentity(uint32_t pid, const Json& j) {
    sim::ProcessIdentity id = sim::processIdentity(pid);
    id.pid = pid;
    if (j.contains("imagePath")) id.imagePath = sim::fromUtf8(j["imagePath"].get<std::string>());
    if (j.contains("commandLine"))
        id.commandLine = sim::fromUtf8(j["commandLine"].get<std::string>());
    if (j.contains("userSid")) id.userSid = j["userSid"].get<std::string>();
    if (j.contains("sessionId")) id.sessionId = j["sessionId"].get<uint32_t>();
    if (j.contains("integrity")) id.integrity = j["integrity"].get<std::string>();
    if (j.contains("extra")) id.extra = j["extra"];
    sim::writeProcessIdentity(id);
}

Json processIdentity(uint32_t pid) {
    sim::ProcessIdentity id = sim::processIdentity(pid);
    return {{"pid", id.pid},
            {"imagePath", sim::toUtf8(id.imagePath)},
            {"commandLine", sim::toUtf8(id.commandLine)},
            {"userSid", id.userSid},
            {"sessionId", id.sessionId},
            {"integrity", id.integrity},
            {"extra", id.extra}};
}

int64_t deviceWorkNs() {
    return sim::deviceWorkNs();
}

void logOn(uint32_t session, const std::string& user) {
    sim::model::logOn(session, user);
}
void logOff(uint32_t session) {
    sim::model::logOff(session);
}
void connectConsole(uint32_t session) {
    sim::model::attachConsole(session);
}
uint32_t startService(const std::string& name) {
    return sim::services::start(name);
}

uint32_t sendServiceControl(const std::string& name, uint32_t control, uint32_t eventType,
                            uint32_t session) {
    SERVICE_STATUS status{};
    bool filled = false;
    return sim::services::sendControl(sim::fromUtf8(name), control, eventType, session, &status,
                                      &filled);
}

Json serviceStatus(const std::string& name) {
    SERVICE_STATUS s = sim::services::statusOf(sim::fromUtf8(name));
    return {{"type", s.dwServiceType},
            {"state", s.dwCurrentState},
            {"accepted", s.dwControlsAccepted},
            {"exitCode", s.dwWin32ExitCode},
            {"specificExitCode", s.dwServiceSpecificExitCode},
            {"checkPoint", s.dwCheckPoint},
            {"waitHint", s.dwWaitHint}};
}

int64_t liveCFObjects() {
    return sim::cf::liveObjects().load();
}

namespace {

struct Recorded {
    std::mutex mutex;
    std::map<HWND, Json> messages;
    std::map<HWND, std::set<UINT>> answers;  // what each window answers itself
};
Recorded& recorded() {
    static auto* r = new Recorded();
    return *r;
}

LRESULT CALLBACK recordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Json entry = {{"message", message},
                  {"wParam", uint64_t(wParam)},
                  {"lParam", int64_t(lParam)},
                  {"extraInfo", int64_t(GetMessageExtraInfo())}};
    bool answered = false;
    {
        std::lock_guard<std::mutex> lock(recorded().mutex);
        Json& list = recorded().messages[hwnd];
        if (!list.is_array()) list = Json::array();
        list.push_back(std::move(entry));
        auto it = recorded().answers.find(hwnd);
        answered = it != recorded().answers.end() && it->second.count(message);
    }
    if (answered) return 0;
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// The messages of a spec's "answers": a list of message numbers.
std::set<UINT> answersOf(const Json& spec) {
    std::set<UINT> answers;
    auto it = spec.find("answers");
    if (it == spec.end()) return answers;
    if (!it->is_array()) throw std::invalid_argument("\"answers\" is not a list of messages");
    for (const auto& m : *it) {
        if (!m.is_number_unsigned() || m.get<uint64_t>() > UINT32_MAX)
            throw std::invalid_argument("\"answers\": " + m.dump() + " is not a message");
        answers.insert(m.get<UINT>());
    }
    return answers;
}

}  // namespace

uint64_t createRecordingWindow(const Json& spec) {
    sim::InternalCall internal;
    static const ATOM atom = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = recordingProc;
        wc.lpszClassName = L"SimRecordingWindow";
        return RegisterClassExW(&wc);
    }();
    if (!atom) throw std::runtime_error("the recording window class could not be registered");
    std::set<UINT> answers = answersOf(spec);
    std::array<int32_t, 4> rect{100, 100, 500, 400};
    if (spec.contains("rect")) rect = spec.at("rect").get<std::array<int32_t, 4>>();
    DWORD style = spec.value("style", uint32_t(WS_OVERLAPPEDWINDOW | WS_VISIBLE));
    HWND parent = reinterpret_cast<HWND>(uintptr_t(spec.value("parent", uint64_t(0))));
    HWND hwnd =
        CreateWindowExW(0, MAKEINTATOM(atom), L"", style, rect[0], rect[1], rect[2] - rect[0],
                        rect[3] - rect[1], parent, nullptr, nullptr, nullptr);
    if (!hwnd) {
        throw std::runtime_error("CreateWindowExW failed with error " +
                                 std::to_string(GetLastError()));
    }
    std::lock_guard<std::mutex> lock(recorded().mutex);
    recorded().messages[hwnd] = Json::array();  // what creation sent is not kept
    recorded().answers[hwnd] = std::move(answers);
    return reinterpret_cast<uintptr_t>(hwnd);
}

Json recordedMessages(uint64_t hwnd) {
    std::lock_guard<std::mutex> lock(recorded().mutex);
    auto it = recorded().messages.find(reinterpret_cast<HWND>(uintptr_t(hwnd)));
    if (it == recorded().messages.end()) return Json::array();
    Json list = std::move(it->second);
    it->second = Json::array();
    return list.is_array() ? list : Json::array();
}

int pumpMessages(int limit) {
    int count = 0;
    MSG m;
    while (count < limit && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
        count++;
    }
    return count;
}

bool destroyWindow(uint64_t hwnd) {
    return DestroyWindow(reinterpret_cast<HWND>(uintptr_t(hwnd))) != FALSE;
}

Json processWindows() {
    Json list = Json::array();
    std::lock_guard<std::mutex> lock(sim::messages::windowsMutex());
    for (HWND hwnd : sim::messages::windowOrder()) {
        auto it = sim::messages::windowTable().find(hwnd);
        if (it == sim::messages::windowTable().end()) continue;
        const auto& w = it->second.window;
        list.push_back({{"hwnd", uint64_t(uintptr_t(hwnd))},
                        {"class", sim::toUtf8(w.className)},
                        {"thread", w.tid}});
    }
    return list;
}

int64_t sendMessage(uint64_t hwnd, uint32_t message, uint64_t wParam, int64_t lParam) {
    sim::InternalCall internal;
    return SendMessageW(reinterpret_cast<HWND>(uintptr_t(hwnd)), message, WPARAM(wParam),
                        LPARAM(lParam));
}

bool postMessage(uint64_t hwnd, uint32_t message, uint64_t wParam, int64_t lParam) {
    sim::InternalCall internal;
    return PostMessageW(reinterpret_cast<HWND>(uintptr_t(hwnd)), message, WPARAM(wParam),
                        LPARAM(lParam)) != FALSE;
}

uint64_t setCapture(uint64_t hwnd) {
    sim::InternalCall internal;
    auto window = reinterpret_cast<HWND>(uintptr_t(hwnd));
    HWND previous = SetCapture(window);
    if (!window || GetCapture() != window)
        throw std::invalid_argument("not a window of the calling thread");
    return reinterpret_cast<uintptr_t>(previous);
}

namespace {
const std::array<std::pair<const char*, DPI_AWARENESS_CONTEXT>, 5> kAwarenesses{{
    {"unaware", DPI_AWARENESS_CONTEXT_UNAWARE},
    {"system", DPI_AWARENESS_CONTEXT_SYSTEM_AWARE},
    {"perMonitor", DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE},
    {"perMonitorV2", DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2},
    {"unawareGdiScaled", DPI_AWARENESS_CONTEXT_UNAWARE_GDISCALED},
}};
}  // namespace

std::string setThreadDpiAwareness(const std::string& awareness) {
    sim::InternalCall internal;
    auto named = std::find_if(kAwarenesses.begin(), kAwarenesses.end(),
                              [&](const auto& a) { return awareness == a.first; });
    if (named == kAwarenesses.end())
        throw std::invalid_argument("no DPI awareness named \"" + awareness + "\"");
    DPI_AWARENESS_CONTEXT previous = SetThreadDpiAwarenessContext(named->second);
    for (const auto& [name, context] : kAwarenesses) {
        if (AreDpiAwarenessContextsEqual(previous, context)) return name;
    }
    throw std::runtime_error("the thread's DPI awareness could not be set");
}

void localInput(const Json& record) {
    if (!record.is_object()) throw std::invalid_argument("not an input record: " + record.dump());
    auto field = [&record](const char* name) -> int64_t {
        auto it = record.find(name);
        if (it == record.end()) return 0;
        if (!it->is_number_integer()) {
            throw std::invalid_argument(std::string("input record: \"") + name +
                                        "\" is not an integer");
        }
        return it->get<int64_t>();
    };
    std::string type = record.value("type", "");
    INPUT in{};
    if (type == "mouse") {
        in.type = INPUT_MOUSE;
        in.mi.dx = LONG(field("dx"));
        in.mi.dy = LONG(field("dy"));
        in.mi.mouseData = DWORD(field("mouseData"));
        in.mi.dwFlags = DWORD(field("flags"));
        in.mi.dwExtraInfo = ULONG_PTR(field("extraInfo"));
    } else if (type == "keyboard") {
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = WORD(field("vk"));
        in.ki.wScan = WORD(field("scan"));
        in.ki.dwFlags = DWORD(field("flags"));
        in.ki.dwExtraInfo = ULONG_PTR(field("extraInfo"));
    } else {
        throw std::invalid_argument("not an input record: " + record.dump());
    }
    sim::input::deliverLocal(in);
}

bool macLocalInput(const Json& event) {
    __CGEvent* e = sim::quartz::fromDescription(event);
    if (e == nullptr) throw std::invalid_argument("not an event: " + event.dump());
    bool delivered = sim::quartz::dispatch(e, kCGHIDEventTap, "local");
    e->release();
    return delivered;
}

void macTapNotice(uint32_t type) {
    sim::eventtap::noticeAll(type);
}

int64_t liveComObjects() {
    return sim::com::liveObjects().load();
}

// ---- Wi-Fi Direct radio ---------------------------------------------------------------------

namespace {
Json& wifiNode(Json& state, const std::string& path) {
    if (!state.is_object()) state = Json::object();
    Json& node = state[Json::json_pointer(path)];
    if (!node.is_object()) node = Json::object();
    return node;
}
void setPeerState(const std::string& name, const char* state, const char* requiredOld) {
    updateLive("wifi", [&](Json& s) {
        if (!s.is_object()) s = Json::object();
        auto ptr = Json::json_pointer("/peers/" + name);
        if (!s.contains(ptr)) throw std::invalid_argument("no peer " + name);
        if (requiredOld && s[ptr].value("state", "idle") != requiredOld)
            throw std::invalid_argument("peer " + name + " is not " + requiredOld);
        s[ptr]["state"] = state;
    });
}
}  // namespace

void wifiSetPeer(const std::string& name, const Json& script) {
    if (name.empty() || name.find('/') != std::string::npos || name.find('~') != std::string::npos)
        throw std::invalid_argument("bad peer name");
    if (!script.is_object()) throw std::invalid_argument("a peer script is a JSON object");
    updateLive("wifi", [&](Json& s) {
        Json record = script;
        record["state"] = "idle";
        wifiNode(s, "/peers")[name] = record;
    });
}

Json wifiPeer(const std::string& name) {
    Json s = liveState("wifi");
    return s.is_object() ? s.value(Json::json_pointer("/peers/" + name), Json()) : Json();
}

void wifiConnect(const std::string& name) {
    setPeerState(name, "requesting", nullptr);
}

void wifiDisconnect(const std::string& name, int64_t device) {
    if (device == 0) return setPeerState(name, "disconnecting", "connected");
    updateLive("wifi", [&](Json& s) {
        auto ptr = Json::json_pointer("/peers/" + name);
        if (!s.is_object() || !s.contains(ptr)) throw std::invalid_argument("no peer " + name);
        Json& peer = s[ptr];
        auto state = Json::json_pointer("/devices/" + std::to_string(device));
        if (!peer.contains(state) || peer[state] != "connected") {
            throw std::invalid_argument("peer " + name + " has no connected device " +
                                        std::to_string(device));
        }
        if (!peer["disconnectDevices"].is_array()) peer["disconnectDevices"] = Json::array();
        peer["disconnectDevices"].push_back(device);
    });
}

Json wifiAdvertisements() {
    Json s = liveState("wifi");
    return s.is_object() ? s.value(Json::json_pointer("/publishers"), Json::object())
                         : Json::object();
}

void wifiSetRadio(const Json& settings) {
    updateLive("wifi", [&](Json& s) { wifiNode(s, "/radio").update(settings); });
}

void wifiAbort(int32_t error) {
    updateLive("wifi", [&](Json& s) {
        Json& radio = wifiNode(s, "/radio");
        radio["aborts"] = radio.value("aborts", 0) + 1;
        radio["abortError"] = error;
    });
}

}  // namespace simctl
