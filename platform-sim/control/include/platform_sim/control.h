// The control API: how tests and scripts set up and observe the simulated machine. The system's
// code never includes this header; tests, simhost and simhost.node do.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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
// as the function reports failures), after the first `after` calls have gone through. A name
// that is no fault point throws std::invalid_argument.
void injectFault(const std::string& function, uint32_t count, uint32_t code, uint32_t after = 0);
void clearFaults();
// Every fault point of the machine, sorted by name: {"name", "how", "failure"} ("how" is
// "last-error", "hresult", "ntstatus", "osstatus" or "value").
std::vector<Json> faultPoints();

// Journals: one JSON record per observable effect, in the order they happened.
std::vector<Json> journal(const std::string& name);
void clearJournal(const std::string& name);
// A record of the test's own in a journal, among the machine's (a marker to order effects by).
void appendJournal(const std::string& name, const Json& record);

// Named pipes: how many reads wait on the ends of the pipe `name` (\\.\pipe\..., UTF-8, any
// letter case) that this process holds, so that a test can wait for a reader to be blocked in
// its read. A cancel (CancelIoEx, CancelIo, and the cancel of a handle's close, whether or not it
// found a request) is journaled under "pipes": {"event": "cancel", "name", "call", "found"}.
int pendingPipeReads(const std::string& name);

// Live machine state shared by all processes, by area ("monitors", "windows", "processes", ...).
// liveState() is every area that holds something, as one object; an unknown area throws
// std::invalid_argument.
Json liveState();
Json liveState(const std::string& area);
void updateLive(const std::string& area, const std::function<void(Json&)>& change);
// Sets the value at a JSON pointer whose first token is the area ("/windows/2/closed").
void setLive(const std::string& pointer, const Json& value);

// The person at the machine locks or unlocks a logon session (the console session when
// `session` is absent); it takes effect now.
void setSessionLocked(bool locked, std::optional<uint32_t> session = std::nullopt);

// The registry hives ("HKEY_LOCAL_MACHINE", "HKEY_USERS") as stored.
Json registryHive(const std::string& hive);

// The Windows identity of a process of the machine (image path, command line, user SID,
// session, integrity level, and family-specific fields under "extra").
void setProcessIdentity(uint32_t pid, const Json& identity);
Json processIdentity(uint32_t pid);

// Services as the control manager runs them. startService starts the described service's
// program (its "image" in the description's "programs") as LocalSystem in session 0 and returns
// its pid (throws std::runtime_error when it cannot). sendServiceControl delivers a control as
// the system does, shutdown and session changes included, and returns the Win32 answer.
// serviceStatus: {"state", "accepted", "exitCode", ...} as the service last reported it.
uint32_t startService(const std::string& name);
uint32_t sendServiceControl(const std::string& name, uint32_t control, uint32_t eventType = 0,
                            uint32_t session = 0);
Json serviceStatus(const std::string& name);

// Session changes as the system makes them, each heard by the services that accept session
// changes (as is setSessionLocked): a user (name or SID) logs on to a session or off, another
// session is attached to the console (0xFFFFFFFF: none).
void logOn(uint32_t session, const std::string& user);
void logOff(uint32_t session);
void connectConsole(uint32_t session);

// Nanoseconds this process has spent in simulated device work (the video processor's blits, the
// hardware encoders' calls) so far, including calls still running: what a benchmark subtracts
// to get its own share of a pipeline's time.
int64_t deviceWorkNs();

// The Wi-Fi Direct radio. A peer is a script under a name (see the platform-sim README for its
// keys): wifiSetPeer defines or replaces it (idle), wifiConnect makes it ask the advertising
// host to connect, wifiDisconnect drops its connection: every device of it, or only the device
// numbered `device` (1 for the first the host opened on it). wifiPeer gives its live record
// (state, paired, openDevices, devices, ...), wifiAdvertisements what each advertising process
// puts on the air.
void wifiSetPeer(const std::string& name, const Json& script);
Json wifiPeer(const std::string& name);
void wifiConnect(const std::string& name);
void wifiDisconnect(const std::string& name, int64_t device = 0);
Json wifiAdvertisements();
// Radio settings over the description's "wifi" section ("radio": "on", "off" or "busy"; "stop":
// "hang" keeps a stopping publisher started), and an abort of every started publisher.
void wifiSetRadio(const Json& settings);
void wifiAbort(int32_t error);

// COM objects of platform-sim alive in this process, for leak checks.
int64_t liveComObjects();

// CoreFoundation objects (CFTypeRefs of every kind) alive in this process, for leak checks.
int64_t liveCFObjects();

// Windows local input: one event from the machine's own mouse or keyboard, described like the
// records of the "input" journal: {"type": "mouse", "dx", "dy", "mouseData", "flags"} or
// {"type": "keyboard", "vk", "scan", "flags"} (absent fields 0; "extraInfo" too, for a test of
// a reader that trusts it). It passes this process's low-level hooks without the injected flag,
// then changes the machine unless a hook swallowed it. Throws std::invalid_argument for a record
// that is neither.
void localInput(const Json& record);

// Windows of the calling thread for tests of code that works on the process's own windows: a
// window of a class whose procedure records every message it receives (with the extra
// information GetMessageExtraInfo gives while it runs) and then answers as DefWindowProcW does.
// `spec`: {"rect": [l, t, r, b], "style": n (WS_OVERLAPPEDWINDOW | WS_VISIBLE when absent),
// "parent": handle, "answers": [message, ...]}: the messages of "answers" (once the window is
// made) the procedure answers itself with 0 instead of passing them to DefWindowProcW, as a
// window that handles WM_CANCELMODE itself and keeps the capture. Returns the handle; throws
// std::invalid_argument for a spec of the wrong shape, std::runtime_error when the window cannot
// be made.
uint64_t createRecordingWindow(const Json& spec);
// What the window received since the last call, oldest first, and forgets it:
// [{"message", "wParam", "lParam", "extraInfo"}] (lParam signed).
Json recordedMessages(uint64_t hwnd);
// Dispatches the messages waiting in the calling thread's queue, as a message loop does, until
// none is left or `limit` have been dispatched; how many were dispatched.
int pumpMessages(int limit = INT32_MAX);
// Destroys one of the calling thread's windows; false when it could not.
bool destroyWindow(uint64_t hwnd);
// Every window that this process's threads have made and not destroyed, oldest first:
// [{"hwnd", "class", "thread"}]; what a test reads to see that a function leaves none behind.
Json processWindows();
// SendMessageW to one of this process's windows (another thread's window answers when that
// thread next looks for messages): the window's answer, 0 for a window that is not one.
int64_t sendMessage(uint64_t hwnd, uint32_t message, uint64_t wParam, int64_t lParam);
// PostMessageW: the message waits in the queue of the window's thread, with no extra
// information; false when it could not be posted.
bool postMessage(uint64_t hwnd, uint32_t message, uint64_t wParam, int64_t lParam);
// A window of the calling thread takes the mouse capture (SetCapture; the window that held it is
// told with WM_CAPTURECHANGED); the window that held it, or 0. Throws std::invalid_argument for a
// window that is not the calling thread's.
uint64_t setCapture(uint64_t hwnd);
// The calling thread's DPI awareness (SetThreadDpiAwarenessContext), by name: "unaware",
// "system", "perMonitor", "perMonitorV2" or "unawareGdiScaled"; windows the thread makes from
// now on get it. Returns the previous one's name; throws std::invalid_argument for another name.
std::string setThreadDpiAwareness(const std::string& awareness);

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

namespace simctl {

// ---- Media Foundation, source side ------------------------------------------------------------

// How the video sample allocator lays out its buffers in this process: the row pitch (0: the
// frame width), bytes added to (or, negative, taken from) pitch x rows, and bottom-up rows.
void setSampleBufferLayout(int32_t pitch, int64_t lengthAdjust = 0, bool bottomUp = false);

// One sample a camera source delivered: its time and duration (100 ns, MFGetSystemTime), the
// picture as 1620 rows of 1920 bytes (empty unless the frame server keeps pictures), its
// digest (cameraPictureDigest, always), whether it carried the request's token, and when the
// frame server received it (machine time, ns).
struct CameraSample {
    int64_t time = 0;
    int64_t duration = 0;
    bool tokenMatched = false;
    int64_t receivedNs = 0;
    // When the source queued the sample's event (machine clock), so a delay can be told apart:
    // the source's own, or the delivery's from the event queue to the receiving thread.
    int64_t queuedNs = 0;
    // When the frame server's event callback got it (machine clock): the delivery splits there,
    // the work queue's hand-over to the callback, then the callback's to the receiving thread.
    int64_t calledBackNs = 0;
    uint64_t digest = 0;
    std::vector<uint8_t> picture;
};

// A digest of one camera picture (1620 rows of 1920 bytes, `pitch` bytes apart), read once at
// memory speed: two pictures that differ in any byte almost surely differ in it.
uint64_t cameraPictureDigest(const uint8_t* firstRow, ptrdiff_t pitch);

struct CameraMediaType {
    uint32_t width = 0, height = 0, fpsNumerator = 0, fpsDenominator = 0;
};

// The Windows Frame Server's side of a virtual camera, as it drives a registered source: it
// initialises COM (multithreaded) and Media Foundation on the calling thread, finds the class's
// InprocServer32 library in HKEY_LOCAL_MACHINE, loads it, gets its class factory, creates the
// activator, activates the source, reads its sensor profiles, checks that the source uses the
// provided allocator and gives it one. Every call reports the first failing HRESULT.
class FrameServer {
  public:
    explicit FrameServer(const std::wstring& clsid = L"{3E8A41C7-5B20-4F96-8D1E-7C04A9B2F635}");
    ~FrameServer();  // close() if not done
    FrameServer(const FrameServer&) = delete;
    FrameServer& operator=(const FrameServer&) = delete;

    int32_t status() const;  // of the set-up
    std::vector<CameraMediaType> mediaTypes();
    Json sensorProfiles();  // what the source's profile collection holds
    // Selects stream 0 with the given media type and starts the source; waits for MENewStream
    // (or MEUpdatedStream), MEStreamStarted and MESourceStarted, in that order of need.
    int32_t start(size_t mediaTypeIndex);
    // Receives `count` samples, keeping `inFlight` requests outstanding (each with its own
    // token); `afterSample(i)` runs once sample i has arrived, before the next request. A
    // sample that does not come within `timeoutMs` of real time ends the call with
    // HRESULT_FROM_WIN32(WAIT_TIMEOUT).
    int32_t receive(size_t count, std::vector<CameraSample>& out, size_t inFlight = 1,
                    const std::function<void(size_t)>& afterSample = nullptr,
                    int64_t timeoutMs = 5000);
    // Whether received samples keep a copy of their pictures (the default); a long run can leave
    // them out and check the digests, as a client that only reads each picture once costs.
    void keepPictures(bool keep);
    // Stops the source and waits for MEStreamStopped and MESourceStopped.
    int32_t stop();
    // Shuts the source down, shuts the activation object down, releases everything, asks
    // DllCanUnloadNow and frees the library when it may go; returns DllCanUnloadNow's answer.
    int32_t close();
    // Event names seen so far, in order ("MENewStream", "MEStreamStarted", ...).
    std::vector<std::string> events() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace simctl
