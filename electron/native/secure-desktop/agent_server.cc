// The agent's entry and its pipe server: one verified client at a time, the lease, the input
// desktop watch and the dispatch of the client's requests. Everything here runs on the main
// thread.
#include <windows.h>

#include <sddl.h>
#include <winsvc.h>
#include <wtsapi32.h>

#include <cstring>
#include <cwctype>
#include <string>

#include "agent.h"
#include "client_verification.h"
#include "install_layout.h"
#include "log.h"
#include "pipe_protocol.h"

namespace {

void storeFlag(std::atomic<bool>& flag, bool value) {
    flag.store(value, std::memory_order_release);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

void storeDeadline(uint64_t value) {
    leaseDeadline.store(value, std::memory_order_release);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

bool leaseHeld() {
    return clientConnected.load(std::memory_order_acquire) &&
           leaseDeadline.load(std::memory_order_acquire) > GetTickCount64() &&
           WTSGetActiveConsoleSessionId() == agentSessionId;
}

void releaseAllInput() {
    runInputBatch(nullptr, 0, true, false);
}

// What one connection keeps between passes.
struct Connection {
    std::wstring lastDesktopName;
    FrameReader reader;
    uint64_t lastDesktopPoll = 0;
    bool leaseWasActive = false;
    bool lapseReported = false;
    // A release of a lease the watch saw active, not yet reported: a renewal in the same read
    // must report it, or the client never learns that its capture stopped.
    bool releaseUnreported = false;
    bool firstPoll = true;
};

CaptureOptions optionsFor(const CaptureRequest& request) {
    CaptureOptions options;
    options.hasHwnd = false;
    options.hwnd = 0;
    options.monitorPoint = {request.monitorX, request.monitorY};
    options.width = request.width;
    options.height = request.height;
    options.fps = request.fps;
    options.bitrate = request.bitrate;
    options.gop = 10 * request.fps;
    options.adapter = L"high";
    options.profile = L"high";
    options.codec = request.codec == 1 ? L"hevc" : L"h264";
    options.cursor = true;
    return options;
}

void requestSecureAttention() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return;
    SC_HANDLE service = OpenServiceW(manager, serviceName(), SERVICE_USER_DEFINED_CONTROL);
    if (service) {
        SERVICE_STATUS status{};
        ControlService(service, 128, &status);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
}

void dispatch(Connection& c, uint8_t type, const uint8_t* payload, uint32_t size) {
    if (type == uint8_t(PipeMessageType::Lease) && size == 1) {
        if (payload[0] == 1) {
            uint64_t deadline = leaseDeadline.load(std::memory_order_acquire);
            if ((deadline != 0 && !leaseActive() && !c.lapseReported) || c.releaseUnreported) {
                stopSecureCapture();
                releaseAllInput();
                sendJsonEvent(captureStoppedEvent());
                c.releaseUnreported = false;
                c.leaseWasActive = false;
            }
            storeDeadline(GetTickCount64() + kLeaseMs);
            c.lapseReported = false;
        } else {
            storeDeadline(0);
            stopSecureCapture();
            releaseAllInput();
            if (c.leaseWasActive) c.releaseUnreported = true;
        }
        return;
    }
    if (!leaseHeld()) return;
    switch (PipeMessageType(type)) {
        case PipeMessageType::StartCapture: {
            auto request = parseCaptureRequest(payload, size);
            if (!request) return;
            if (inputDesktopName().empty()) return;
            startSecureCapture(optionsFor(*request), request->generation);
            return;
        }
        case PipeMessageType::StopCapture:
            if (size != 0) return;
            stopSecureCapture();
            releaseAllInput();
            return;
        case PipeMessageType::SecureInput:
        case PipeMessageType::DefaultInput:
            if (!inputBatchSizeValid(size)) return;
            runInputBatch(payload, size, false, type == uint8_t(PipeMessageType::DefaultInput));
            return;
        case PipeMessageType::SecureAttention:
            if (size == 0) requestSecureAttention();
            return;
        case PipeMessageType::RequestKeyframe:
            if (size == 0) storeFlag(forceKeyframe, true);
            return;
        case PipeMessageType::SetBitrate:
            if (auto bitrate = parseBitrate(payload, size)) {
                requestedBitrate.store(*bitrate, std::memory_order_release);
                std::atomic_thread_fence(std::memory_order_seq_cst);
            }
            return;
        default:
            return;
    }
}

void watchDesktop(Connection& c) {
    uint64_t now = GetTickCount64();
    if (!c.firstPoll && now - c.lastDesktopPoll <= 20) return;
    c.firstPoll = false;
    c.lastDesktopPoll = now;
    // Secure only when the system made the desktop and keeps it from users, whatever its name.
    InputDesktop input = readInputDesktop();
    if (input.name == c.lastDesktopName) return;
    releaseAllInput();
    c.lastDesktopName = input.name;
    logLine(input.secure ? L"Input desktop switched to secure"
                         : L"Input desktop switched to Default/unknown");
    sendJsonEvent(desktopStateEvent(input.name, input.secure));
}

void serveConnection() {
    Connection c;
    while (true) {
        if (WTSGetActiveConsoleSessionId() != agentSessionId) return;

        bool active = leaseHeld();
        if (!active && c.leaseWasActive) {
            stopSecureCapture();
            releaseAllInput();
            c.lapseReported = true;
            c.releaseUnreported = false;
            sendJsonEvent(captureStoppedEvent());
        }
        c.leaseWasActive = active;

        watchDesktop(c);

        auto received =
            receivePipeFrames(c.reader, [&c](uint8_t type, const uint8_t* payload, uint32_t size) {
                dispatch(c, type, payload, size);
            });
        if (received == ReceiveResult::ConnectionEnds) return;
        if (received == ReceiveResult::NothingWaiting) Sleep(10);

        if (!clientConnected.load(std::memory_order_acquire)) return;
    }
}

// "Rejected named-pipe client" at most once a second: any program of the console user may
// connect in a loop, and neither the protected log nor the event log may grow with it. The
// refusals left out meanwhile are counted and told in one line once the second is up (or when
// the next line is written, or a client is served).
class RejectionLog {
  public:
    void note() {
        uint64_t now = GetTickCount64();
        if (written_ && now - lastWritten_ < kIntervalMs) {
            leftOut_++;
            return;
        }
        flush();
        logLine(L"Rejected named-pipe client");
        written_ = true;
        lastWritten_ = now;
    }
    void flush() {
        if (leftOut_ == 0) return;
        std::wstring line =
            L"Rejected named-pipe clients left out of the log: " + std::to_wstring(leftOut_);
        logLine(line.c_str());
        leftOut_ = 0;
    }
    // How long a wait for the next client may last before the count is due.
    DWORD waitMs() const {
        if (leftOut_ == 0) return INFINITE;
        uint64_t since = GetTickCount64() - lastWritten_;
        return since >= kIntervalMs ? 0 : DWORD(kIntervalMs - since);
    }

  private:
    static constexpr uint64_t kIntervalMs = 1000;
    bool written_ = false;
    uint64_t lastWritten_ = 0;
    uint64_t leftOut_ = 0;
};

RejectionLog rejections;

bool connectClient(HANDLE event) {
    OVERLAPPED ov{};
    ov.hEvent = event;
    if (ConnectNamedPipe(pipeHandle, &ov)) return true;
    DWORD error = GetLastError();
    if (error == ERROR_PIPE_CONNECTED) return true;
    if (error != ERROR_IO_PENDING) return false;
    while (WaitForSingleObject(event, rejections.waitMs()) == WAIT_TIMEOUT) rejections.flush();
    DWORD transferred = 0;
    return GetOverlappedResult(pipeHandle, &ov, &transferred, FALSE) != FALSE;
}

HANDLE createPipe(SECURITY_ATTRIBUTES& sa) {
    return CreateNamedPipeW(pipeName(devMode), kPipeOpenMode, kPipeMode, kPipeMaxInstances,
                            kPipeOutBufferSize, kPipeInBufferSize, kPipeDefaultTimeout, &sa);
}

// After a connection the name lives on until the client closes its end of the old instance, and
// until then a first instance cannot be made (access denied). A client that has just been
// dropped gets a few seconds to notice; the agent does not end over one that is slow to.
constexpr int kRecreateAttempts = 250;
constexpr DWORD kRecreatePauseMs = 20;
// Without its event no client can be waited for; the next try comes after this pause rather
// than at once, so that a lasting failure does not spin.
constexpr DWORD kEventRetryPauseMs = 1000;

// Serves clients until a pipe instance cannot be created; returns that failure's code.
DWORD serverLoop(HANDLE consoleUserToken, SECURITY_ATTRIBUTES& sa) {
    bool served = false;
    while (true) {
        pipeHandle = createPipe(sa);
        for (int attempt = 1; served && pipeHandle == INVALID_HANDLE_VALUE &&
                              GetLastError() == ERROR_ACCESS_DENIED && attempt < kRecreateAttempts;
             attempt++) {
            Sleep(kRecreatePauseMs);
            pipeHandle = createPipe(sa);
        }
        if (pipeHandle == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            return error ? error : DWORD(ERROR_GEN_FAILURE);
        }
        served = true;
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        bool accepted = event && connectClient(event) &&
                        verifyPipeClient(pipeHandle, consoleUserToken, agentSessionId);
        if (!accepted) {
            rejections.note();
        } else {
            rejections.flush();
            storeFlag(clientConnected, true);
            storeDeadline(0);
            sendJsonEvent(helloEvent());
            if (clientConnected.load(std::memory_order_acquire)) serveConnection();
            storeDeadline(0);
            storeFlag(clientConnected, false);
            stopSecureCapture();
            releaseAllInput();
        }
        DisconnectNamedPipe(pipeHandle);
        CloseHandle(pipeHandle);
        pipeHandle = INVALID_HANDLE_VALUE;
        if (event && event != INVALID_HANDLE_VALUE) {
            CloseHandle(event);
        } else {
            Sleep(kEventRetryPauseMs);
        }
    }
}

}  // namespace

std::wstring desktopName(HDESK desktop) {
    if (!desktop) return L"";
    wchar_t buffer[256] = {};
    DWORD needed = 0;
    if (!GetUserObjectInformationW(desktop, UOI_NAME, buffer, sizeof buffer, &needed)) return L"";
    return std::wstring(buffer, wcsnlen(buffer, 256));
}

bool isSecureDesktopName(const std::wstring& name) {
    if (name.empty()) return false;
    static constexpr wchar_t kDefault[] = L"default";
    if (name.size() != 7) return true;
    for (size_t i = 0; i < 7; i++) {
        wchar_t c = name[i];
        if (c >= L'A' && c <= L'Z') c = wchar_t(c - L'A' + L'a');
        if (c != kDefault[i]) return true;
    }
    return false;
}

std::wstring inputDesktopName() {
    HDESK input = OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
    std::wstring name = desktopName(input);
    if (input) CloseDesktop(input);
    return name;
}

int agentMain(int argc, wchar_t** argv) {
    devMode = argc == 2 && std::wcscmp(argv[1], L"--dev") == 0;
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    if (!verifyInstallLocation()) return 5;

    ProcessIdToSessionId(GetCurrentProcessId(), &agentSessionId);
    UniqueHandle token;
    if (!WTSQueryUserToken(agentSessionId, token.put())) return 1008;
    std::vector<uint8_t> user = readTokenUser(token.get());
    if (user.empty()) return 1008;
    PSID userSid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    auto* sidBytes = static_cast<const uint8_t*>(userSid);
    consoleUserSid.assign(sidBytes, sidBytes + GetLengthSid(userSid));

    LPWSTR sidText = nullptr;
    if (!ConvertSidToStringSidW(userSid, &sidText)) return 1;
    std::wstring sddl = pipeSddl(sidText);
    LocalFree(sidText);
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                              nullptr))
        return 1;
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    DWORD error = serverLoop(token.get(), sa);
    LocalFree(sd);
    // Not 0: the pipe could not be made (its name held by another process, for one), and the
    // service's relaunch and whoever reads the exit code should see a failure.
    return int(error);
}
