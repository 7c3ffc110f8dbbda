// The named-pipe functions. A pipe's instances live in its folder under the machine root
// (state/pipes/<hash of the lower-case name>): per instance a lock file `<id>.inst` (its settings;
// every handle of the instance holds a shared lock on it, so the instance, and with the last one
// the name, lives exactly while a handle is open, in whatever process) and the server's listening
// socket `<id>.sock`.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwctype>
#include <fstream>

#include "../kernel/overlapped.h"
#include "../security/security_model.h"
#include "pipe_end.h"

namespace fs = std::filesystem;

namespace sim::pipes {
namespace {

constexpr std::wstring_view kPrefix = L"\\\\.\\pipe\\";
constexpr size_t kMaxNameLength = 256;
constexpr int kHandshakeTimeoutMs = 5000;

std::atomic<uint32_t> nextInstance{1};

bool hasPipePrefix(std::wstring_view name) {
    if (name.size() < kPrefix.size()) return false;
    for (size_t i = 0; i < kPrefix.size(); i++) {
        if (wchar_t(std::towlower(name[i])) != kPrefix[i]) return false;
    }
    return true;
}

// The folder of a pipe: names are compared without regard to case.
fs::path pipeDirectory(std::wstring_view name) {
    // Lower-casing before hashing makes \\.\pipe\Foo and \\.\PIPE\foo share one folder, so a
    // server and a client that spell the name in different case still meet.
    std::wstring lower(name);
    for (auto& c : lower) c = wchar_t(std::towlower(c));
    // A 64-bit FNV-1a hash over the UTF-8 bytes of the lowered name; the folder is named by its 16
    // zero-padded hex digits.
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char b : sim::toUtf8(lower)) {
        hash ^= b;
        hash *= 1099511628211ull;
    }
    char hex[17];
    snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return sim::rootPath() / "state" / "pipes" / hex;
}

// A socket address for a path of any length: long paths go through the folder's descriptor.
struct SocketAddress {
    sockaddr_un addr{};
    socklen_t length = 0;
    int dirFd = -1;
    explicit SocketAddress(const fs::path& path) {
        addr.sun_family = AF_UNIX;
        std::string p = path.string();
        if (p.size() >= sizeof addr.sun_path) {
            dirFd = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            p = "/proc/self/fd/" + std::to_string(dirFd) + "/" + path.filename().string();
        }
        std::memcpy(addr.sun_path, p.c_str(), std::min(p.size() + 1, sizeof addr.sun_path));
        // The length counts the terminating NUL of the path.
        length = socklen_t(offsetof(sockaddr_un, sun_path) + p.size() + 1);
    }
    ~SocketAddress() {
        if (dirFd >= 0) ::close(dirFd);
    }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr); }
};

// Whether some handle still holds the instance (its lock file is locked by anyone).
bool instanceAlive(const fs::path& instFile) {
    // A file that cannot be opened counts as no instance.
    int fd = ::open(instFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // An exclusive non-blocking lock fails while any handle in any process holds its shared lock,
    // so failure means alive; a lock that succeeds is released again by the close below.
    bool alive = flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return alive;
}

// Ids are the stems of the files with that extension, sorted so that every caller tries instances
// in the same order; a missing or unreadable folder gives an empty list because the error-code
// iterator does not throw.
std::vector<std::string> instanceIds(const fs::path& dir, const char* extension) {
    std::vector<std::string> ids;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (entry.path().extension() == extension) ids.push_back(entry.path().stem().string());
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

sim::Json readSettings(const fs::path& instFile) {
    std::ifstream in(instFile);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Parsing with exceptions off turns an unreadable or malformed file into a discarded value,
    // which callers catch with is_object.
    return sim::Json::parse(text, nullptr, false);
}

// Counts the live instances of a pipe and removes what ended processes left behind. Call with
// the folder's creation lock held.
int liveInstances(const fs::path& dir, sim::Json* firstSettings) {
    int count = 0;
    for (const auto& id : instanceIds(dir, ".inst")) {
        fs::path inst = dir / (id + ".inst");
        // No handle locks this instance, so its process ended without closing it: its settings and
        // socket files go, and it is not counted.
        if (!instanceAlive(inst)) {
            std::error_code ec;
            fs::remove(inst, ec);
            fs::remove(dir / (id + ".sock"), ec);
            continue;
        }
        // Settings come from the first live instance in sorted order; CreateNamedPipeW takes the
        // instance limit from them.
        if (count++ == 0 && firstSettings) *firstSettings = readSettings(inst);
    }
    return count;
}

// Unlike liveInstances this removes nothing; it only reports whether some handle still holds an
// instance.
bool anyInstanceAlive(const fs::path& dir) {
    for (const auto& id : instanceIds(dir, ".inst")) {
        if (instanceAlive(dir / (id + ".inst"))) return true;
    }
    return false;
}

// Serialises, across processes, the count of live instances and the creation of a new one: the
// exclusive flock on .lock lasts from construction until the destructor closes the descriptor. If
// the lock file cannot be opened, nothing is locked.
class FolderLock {
  public:
    explicit FolderLock(const fs::path& dir) {
        fd_ = ::open((dir / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }

  private:
    int fd_ = -1;
};

bool sendAll(int fd, const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        // MSG_NOSIGNAL makes a vanished peer an error instead of SIGPIPE; partial sends loop,
        // EINTR retries, and zero or an error gives false.
        ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += size_t(n);
    }
    return true;
}

bool receiveExactly(int fd, char* out, size_t size) {
    size_t at = 0;
    while (at < size) {
        pollfd p{fd, POLLIN, 0};
        // Each chunk waits at most kHandshakeTimeoutMs, so a silent instance costs up to five
        // seconds before it is treated as gone; a timeout, error or end of stream gives false.
        if (poll(&p, 1, kHandshakeTimeoutMs) <= 0) return false;
        ssize_t n = ::recv(fd, out + at, size - at, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += size_t(n);
    }
    return true;
}

// One handshake with an instance: the server's answer type and payload, or 0 when the instance
// did not answer (gone).
char handshake(int fd, char type, const std::string& payload, std::string* answer) {
    if (!sendAll(fd, wireMessage(type, payload.data(), payload.size()))) return 0;
    char header[kHeaderSize];
    if (!receiveExactly(fd, header, kHeaderSize)) return 0;
    uint32_t n;
    // The header is the type byte followed by a four-byte payload length in host byte order.
    std::memcpy(&n, header + 1, 4);
    // An accept carries 8 bytes and a refusal 4, so a longer length is taken as no answer rather
    // than read.
    if (n > 64) return 0;
    answer->resize(n);
    if (n && !receiveExactly(fd, answer->data(), n)) return 0;
    return header[0];
}

int connectTo(const fs::path& sock) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    SocketAddress address(sock);
    // Connecting fails once the server has closed its listening socket, and the caller then skips
    // that instance.
    if (::connect(fd, address.get(), address.length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

HANDLE failWith(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

// The client end: CreateFileW on a pipe name.
HANDLE openClient(LPCWSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition,
                  DWORD flags) {
    std::wstring_view n(name);
    // A name that is only the prefix, longer than kMaxNameLength or not valid UTF-16 is refused
    // before any folder is touched.
    if (n.size() == kPrefix.size() || n.size() > kMaxNameLength || !sim::isUtf16(n))
        return failWith(ERROR_INVALID_NAME);
    // A client can only open an existing pipe; it never creates one.
    if (disposition != OPEN_EXISTING) return failWith(ERROR_INVALID_PARAMETER);
    fs::path dir = pipeDirectory(n);
    // GENERIC_ALL asks for both directions.
    bool read = (access & (GENERIC_READ | GENERIC_ALL)) != 0;
    bool write = (access & (GENERIC_WRITE | GENERIC_ALL)) != 0;
    // The hello payload is 8 bytes: the access mask, then the security quality-of-service flags,
    // which onHandshake in the pipe thread reads at the same offsets.
    std::string hello(8, '\0');
    uint32_t words[2] = {access, flags & SECURITY_VALID_SQOS_FLAGS};
    std::memcpy(hello.data(), words, 8);
    // Instances are tried in sorted id order and the first to accept wins; one that cannot be
    // connected, answers busy or does not answer is skipped.
    for (const auto& id : instanceIds(dir, ".sock")) {
        // Hold the instance before asking for it, so that it cannot end under the handshake.
        int lockFd = ::open((dir / (id + ".inst")).c_str(), O_RDONLY | O_CLOEXEC);
        if (lockFd < 0) continue;
        flock(lockFd, LOCK_SH);
        int fd = connectTo(dir / (id + ".sock"));
        if (fd < 0) {
            ::close(lockFd);
            continue;
        }
        std::string answer;
        char type = handshake(fd, kMsgHello, hello, &answer);
        // A refusal carries a Win32 error, such as ERROR_ACCESS_DENIED from clientAccessError, and
        // ends the search at once instead of trying further instances.
        if (type == kMsgRefused && answer.size() == 4) {
            uint32_t error;
            std::memcpy(&error, answer.data(), 4);
            ::close(fd);
            ::close(lockFd);
            return failWith(error);
        }
        if (type != kMsgAccept || answer.size() < 8) {
            ::close(fd);
            ::close(lockFd);
            continue;
        }
        uint32_t quotas[2];  // of this end's writes, of the server's
        std::memcpy(quotas, answer.data(), sizeof quotas);
        auto end =
            std::make_shared<PipeEnd>(false, (flags & FILE_FLAG_OVERLAPPED) != 0, read, write);
        end->name = std::wstring(n);
        end->directory = dir;
        end->instanceId = id;
        // The server's process id comes from the connected socket's peer credentials.
        end->serverPid = socketPeerPid(fd);
        end->clientPid = GetCurrentProcessId();
        // The socket turns non-blocking only now, after the blocking handshake, because from here
        // the pipe thread reads and writes it in its epoll loop.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        {
            // The fields are set under pipeMutex because the pipe thread starts touching the end
            // once watchData registers the socket.
            std::lock_guard<std::mutex> lock(pipeMutex());
            end->lockFd = lockFd;
            end->dataFd = fd;
            end->sendQuota = quotas[0];
            end->receiveQuota = quotas[1];
            end->state = PipeState::Connected;
            end->dataToken = watchData(end.get());
        }
        SetLastError(ERROR_SUCCESS);
        return kernel::insert(std::move(end));
    }
    // No instance accepted: busy while some handle still holds an instance, otherwise the name
    // does not exist.
    return failWith(anyInstanceAlive(dir) ? ERROR_PIPE_BUSY : ERROR_FILE_NOT_FOUND);
}

[[maybe_unused]] const bool registered = [] {
    // Runs during static initialisation, so openClient is handed to files::setPipeOpener before
    // any program code can open a pipe name.
    files::setPipeOpener(&openClient);
    return true;
}();

std::shared_ptr<PipeEnd> pipeHandle(HANDLE h) {
    return kernel::lookupAs<PipeEnd>(h);
}

}  // namespace

int pendingReads(std::wstring_view name) {
    return pendingReadsIn(pipeDirectory(name));
}

// Returns 0 to accept the client, otherwise the Win32 error that onHandshake sends back as a
// refusal.
DWORD clientAccessError(const PipeEnd& server, DWORD clientPid, DWORD access) {
    // An inbound pipe only carries bytes to the server, an outbound one only to the client.
    DWORD direction = server.settings.openMode & PIPE_ACCESS_DUPLEX;
    // For example, a server created with PIPE_ACCESS_INBOUND only refuses a client asking
    // GENERIC_READ | GENERIC_WRITE, because reading needs the outbound direction.
    if ((access & GENERIC_WRITE) && !(direction & PIPE_ACCESS_INBOUND)) return ERROR_ACCESS_DENIED;
    if ((access & GENERIC_READ) && !(direction & PIPE_ACCESS_OUTBOUND)) return ERROR_ACCESS_DENIED;
    // The pipe's DACL against the client's token, as the open of any object checks it.
    const auto& sd = server.settings.securityDescriptor;
    DWORD granted = 0;
    return sim::security::accessCheck(sd.data(), sd.size(), sim::processIdentity(clientPid), access,
                                      sim::security::kFileMapping, &granted);
}

namespace {
// Without security attributes a pipe gets the default descriptor: full control for LocalSystem,
// the administrators and its creator, read access for everyone and the anonymous account.
std::vector<uint8_t> defaultPipeSecurity() {
    std::string creator = sim::currentProcess().userSid;
    std::wstring sddl = L"O:" + sim::fromUtf8(creator) + L"D:(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" +
                        sim::fromUtf8(creator) + L")(A;;FR;;;WD)(A;;FR;;;AN)";
    auto sd = sim::security::parseSddl(sddl);
    // A descriptor that fails to parse leaves the pipe with an empty descriptor.
    return sd ? sim::security::selfRelative(*sd) : std::vector<uint8_t>{};
}
}  // namespace

}  // namespace sim::pipes

using namespace sim::pipes;

namespace {
using sim::FailsWith;
const sim::FaultPointOf<HANDLE> kCreateNamedPipeW{"CreateNamedPipeW", FailsWith::LastError,
                                                  INVALID_HANDLE_VALUE};
const sim::FaultPointOf<BOOL> kConnectNamedPipe{"ConnectNamedPipe", FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kDisconnectNamedPipe{"DisconnectNamedPipe", FailsWith::LastError,
                                                   FALSE};
const sim::FaultPointOf<BOOL> kPeekNamedPipe{"PeekNamedPipe", FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kGetNamedPipeClientProcessId{"GetNamedPipeClientProcessId",
                                                           FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kGetNamedPipeServerProcessId{"GetNamedPipeServerProcessId",
                                                           FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kWaitNamedPipeW{"WaitNamedPipeW", FailsWith::LastError, FALSE};
}  // namespace

HANDLE WINAPI CreateNamedPipeW(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances,
                               DWORD outBuffer, DWORD inBuffer, DWORD defaultTimeout,
                               LPSECURITY_ATTRIBUTES sa) {
    SIM_FAULT(kCreateNamedPipeW);
    if (!name || !hasPipePrefix(name) || !sim::isUtf16(name)) return failWith(ERROR_INVALID_NAME);
    std::wstring_view n(name);
    // Exactly one component without backslashes may follow the prefix: \\.\pipe\a\b is refused.
    if (n.size() == kPrefix.size() || n.size() > kMaxNameLength ||
        n.substr(kPrefix.size()).find(L'\\') != std::wstring_view::npos) {
        return failWith(ERROR_INVALID_NAME);
    }
    // Any open-mode bit outside this set makes the call fail with ERROR_INVALID_PARAMETER.
    constexpr DWORD kOpenFlags = PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE |
                                 FILE_FLAG_OVERLAPPED | FILE_FLAG_WRITE_THROUGH |
                                 0x00040000 /* WRITE_DAC */ | 0x00080000 /* WRITE_OWNER */ |
                                 0x01000000 /* ACCESS_SYSTEM_SECURITY */;
    constexpr DWORD kPipeFlags =
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_NOWAIT | PIPE_REJECT_REMOTE_CLIENTS;
    DWORD direction = openMode & PIPE_ACCESS_DUPLEX;
    // The direction must be inbound, outbound or both, message read mode needs message type, and
    // maxInstances must lie between 1 and PIPE_UNLIMITED_INSTANCES.
    if (direction == 0 || (openMode & ~kOpenFlags) || (pipeMode & ~kPipeFlags) ||
        maxInstances == 0 || maxInstances > PIPE_UNLIMITED_INSTANCES ||
        ((pipeMode & PIPE_READMODE_MESSAGE) && !(pipeMode & PIPE_TYPE_MESSAGE))) {
        return failWith(ERROR_INVALID_PARAMETER);
    }
    // Message pipes and non-blocking mode are not modelled: nothing here uses them.
    if (pipeMode & (PIPE_TYPE_MESSAGE | PIPE_NOWAIT)) return failWith(ERROR_NOT_SUPPORTED);

    fs::path dir = pipeDirectory(n);
    std::error_code ec;
    fs::create_directories(dir, ec);
    // The lock file lives inside the folder, so the folder is created first; the lock is held
    // until this function returns, past the moment the new instance is locked.
    FolderLock folderLock(dir);
    sim::Json first;
    // Counting also clears what ended processes left, so their instances no longer use up the
    // limit.
    int live = liveInstances(dir, &first);
    if (live > 0) {
        if (openMode & FILE_FLAG_FIRST_PIPE_INSTANCE) return failWith(ERROR_ACCESS_DENIED);
        // The limit comes from the first live instance, not from this call: if it was created with
        // 2 and two are alive, a third gets ERROR_PIPE_BUSY even when this call asks for 10;
        // unreadable settings mean a limit of 1.
        DWORD limit = first.is_object() ? first.value("maxInstances", 1u) : 1u;
        if (limit != PIPE_UNLIMITED_INSTANCES && DWORD(live) >= limit) {
            return failWith(ERROR_PIPE_BUSY);
        }
    }

    auto end = std::make_shared<PipeEnd>(true, (openMode & FILE_FLAG_OVERLAPPED) != 0,
                                         (direction & PIPE_ACCESS_INBOUND) != 0,
                                         (direction & PIPE_ACCESS_OUTBOUND) != 0);
    end->name = std::wstring(n);
    end->directory = dir;
    // The process id plus a per-process counter gives ids unique across processes, such as 4242-1
    // and 4242-2.
    end->instanceId = std::to_string(getpid()) + "-" + std::to_string(nextInstance.fetch_add(1));
    end->serverPid = GetCurrentProcessId();
    end->settings = {openMode, pipeMode, maxInstances, outBuffer, inBuffer, defaultTimeout, {}};
    if (sa && sa->lpSecurityDescriptor) {
        end->settings.securityDescriptor = sim::security::selfRelative(sa->lpSecurityDescriptor);
        // A descriptor that cannot be made self-relative fails the call before any file is
        // written.
        if (end->settings.securityDescriptor.empty()) return failWith(ERROR_INVALID_SECURITY_DESCR);
    } else {
        end->settings.securityDescriptor = defaultPipeSecurity();
    }

    fs::path inst = dir / (end->instanceId + ".inst");
    {
        std::ofstream out(inst, std::ios::trunc);
        out << sim::Json{{"name", sim::toUtf8(n)},
                         {"maxInstances", maxInstances},
                         {"openMode", openMode},
                         {"pipeMode", pipeMode},
                         {"defaultTimeout", defaultTimeout},
                         {"server", end->serverPid}}
                   .dump();
    }
    // Opened after the settings are written, this descriptor's shared lock is what instanceAlive
    // sees: the instance counts as live from here until every handle holding it is closed.
    int lockFd = ::open(inst.c_str(), O_RDONLY | O_CLOEXEC);
    int listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    fs::path sock = dir / (end->instanceId + ".sock");
    // A socket file left from an earlier instance with the same id would make bind fail.
    fs::remove(sock, ec);
    SocketAddress address(sock);
    if (lockFd < 0 || listenFd < 0 || flock(lockFd, LOCK_SH) != 0 ||
        ::bind(listenFd, address.get(), address.length) != 0 || ::listen(listenFd, 64) != 0) {
        if (lockFd >= 0) ::close(lockFd);
        if (listenFd >= 0) ::close(listenFd);
        fs::remove(inst, ec);
        return failWith(ERROR_NOT_ENOUGH_MEMORY);
    }
    {
        std::lock_guard<std::mutex> lock(pipeMutex());
        end->lockFd = lockFd;
        end->listenFd = listenFd;
        // From here the pipe thread accepts clients on the listening socket and answers their
        // handshakes.
        end->listenToken = watchListener(end.get());
    }
    SetLastError(ERROR_SUCCESS);
    return sim::kernel::insert(std::move(end));
}

BOOL WINAPI ConnectNamedPipe(HANDLE h, LPOVERLAPPED ov) {
    SIM_FAULT(kConnectNamedPipe);
    auto end = pipeHandle(h);
    if (!end) return FALSE;
    return end->connect(ov);
}

BOOL WINAPI DisconnectNamedPipe(HANDLE h) {
    SIM_FAULT(kDisconnectNamedPipe);
    auto end = pipeHandle(h);
    if (!end) return FALSE;
    return end->disconnect();
}

BOOL WINAPI PeekNamedPipe(HANDLE h, LPVOID buffer, DWORD size, LPDWORD read, LPDWORD total,
                          LPDWORD left) {
    SIM_FAULT(kPeekNamedPipe);
    auto end = pipeHandle(h);
    if (!end) return FALSE;
    return end->peek(buffer, size, read, total, left);
}

BOOL WINAPI GetNamedPipeClientProcessId(HANDLE h, PULONG pid) {
    SIM_FAULT(kGetNamedPipeClientProcessId);
    auto end = pipeHandle(h);
    if (!end) return FALSE;
    if (!pid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(pipeMutex());
    // A server end with no client yet reports not connected; a client end reports its own process
    // id, set when it was opened.
    if (end->server && end->clientPid == 0) {
        SetLastError(ERROR_PIPE_NOT_CONNECTED);
        return FALSE;
    }
    *pid = end->clientPid;
    return TRUE;
}

BOOL WINAPI GetNamedPipeServerProcessId(HANDLE h, PULONG pid) {
    SIM_FAULT(kGetNamedPipeServerProcessId);
    auto end = pipeHandle(h);
    if (!end) return FALSE;
    if (!pid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *pid = end->serverPid;
    return TRUE;
}

BOOL WINAPI WaitNamedPipeW(LPCWSTR name, DWORD timeout) {
    SIM_FAULT(kWaitNamedPipeW);
    // A missing prefix here gives ERROR_BAD_PATHNAME, not the ERROR_INVALID_NAME of the other pipe
    // functions.
    if (!name || !hasPipePrefix(name)) {
        SetLastError(ERROR_BAD_PATHNAME);
        return FALSE;
    }
    if (!sim::isUtf16(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    fs::path dir = pipeDirectory(name);
    // A negative deadline means none has been fixed yet.
    int64_t deadline = -1;
    for (;;) {
        bool any = false;
        for (const auto& id : instanceIds(dir, ".sock")) {
            int fd = connectTo(dir / (id + ".sock"));
            if (fd < 0) continue;
            std::string answer;
            // A probe asks for the state only and never takes the instance, so a free answer
            // returns at once with the instance still free for a client.
            char type = handshake(fd, kMsgProbe, {}, &answer);
            ::close(fd);
            if (type == kMsgFree) return TRUE;
            // Any answer, free or busy, shows the pipe exists.
            if (type != 0) any = true;
            // With the default wait the deadline is fixed once, from the defaultTimeout of the
            // first instance that accepted a connection; a stored 0 becomes 50 ms.
            if (deadline < 0 && timeout == NMPWAIT_USE_DEFAULT_WAIT) {
                sim::Json s = readSettings(dir / (id + ".inst"));
                DWORD ms = s.is_object() ? s.value("defaultTimeout", 0u) : 0u;
                deadline = sim::kernel::deadlineAfterMs(ms ? ms : 50);
            }
        }
        // No instance answered and no handle holds one: the pipe does not exist.
        if (!any && !anyInstanceAlive(dir)) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return FALSE;
        }
        if (deadline < 0) {
            // No instance gave a default, so the given timeout is used, or 50 ms for the default
            // wait; a timeout of 2000 sets the deadline two seconds after the first pass.
            deadline =
                sim::kernel::deadlineAfterMs(timeout == NMPWAIT_USE_DEFAULT_WAIT ? 50 : timeout);
        }
        if (sim::clockNowNs() >= deadline) {
            SetLastError(ERROR_SEM_TIMEOUT);
            return FALSE;
        }
        // The instances are probed again about every millisecond until one is free or the deadline
        // passes.
        usleep(1000);
    }
}
