// One end of a named-pipe instance in this process: the server end that CreateNamedPipeW makes,
// or the client end that CreateFileW opens. The two ends of an instance may live in different
// processes; they talk over one Unix-domain socket, and each process's pipe thread moves the
// bytes, except while a synchronous request waits on the end: its own thread watches the socket
// then. All state below is guarded by pipeMutex().
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "../files/io_object.h"

namespace sim::pipes {

std::mutex& pipeMutex();

enum class PipeState {
    Listening,     // server: waiting for a client (clients may connect before ConnectNamedPipe)
    Connected,     // both ends open
    Closing,       // the other end's handle was closed: what is buffered can still be read
    Disconnected,  // server after DisconnectNamedPipe; a client forced off by it
};

struct Request {
    enum Kind { Read, Write, Connect, Flush } kind;
    uint64_t id;
    OVERLAPPED* ov;
    DWORD threadId;
    uint8_t* readBuffer = nullptr;
    const uint8_t* writeBuffer = nullptr;
    DWORD size = 0;
    DWORD moved = 0;  // write: bytes already in the pipe
};

// The settings a server gives its instance (the first instance's hold for the pipe).
struct InstanceSettings {
    DWORD openMode = 0;
    DWORD pipeMode = 0;
    DWORD maxInstances = 1;
    DWORD outBuffer = 0;  // the client's quota: what the server may write ahead of its reads
    DWORD inBuffer = 0;   // the server's quota
    DWORD defaultTimeout = 0;
    std::vector<uint8_t> securityDescriptor;  // self-relative: the given one or the default
};

struct PipeEnd : files::IoObject {
    PipeEnd(bool server, bool overlappedHandle, bool canRead, bool canWrite);
    ~PipeEnd() override;
    const char* typeName() const override { return "File"; }

    BOOL read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* ov) override;
    BOOL write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* ov) override;
    BOOL flush() override;
    bool cancel(const OVERLAPPED* ov, DWORD threadId) override;

    BOOL connect(OVERLAPPED* ov);
    BOOL disconnect();
    BOOL peek(void* buffer, DWORD size, DWORD* read, DWORD* total, DWORD* left);

    const bool server;
    const bool overlappedHandle;
    const bool canRead;
    const bool canWrite;
    std::wstring name;
    std::filesystem::path directory;  // the pipe's folder under the machine root
    std::string instanceId;
    InstanceSettings settings;  // server end only

    // Guarded by pipeMutex().
    PipeState state = PipeState::Listening;
    int listenFd = -1;
    int dataFd = -1;
    int lockFd = -1;  // shared lock on the instance file: the instance lives while one is held
    uint64_t listenToken = 0;
    uint64_t dataToken = 0;
    std::string received;  // wire bytes not yet parsed
    std::string outbox;    // wire bytes not yet taken by the socket
    size_t outboxHead = 0;
    bool wantWritable = false;
    std::string inbox;  // pipe bytes not yet read
    size_t inboxHead = 0;
    uint64_t sendQuota = 0;  // the reader's quota: bytes that may wait unread at the other end
    uint64_t sentTotal = 0;
    uint64_t peerReadTotal = 0;
    uint64_t askedTotal = 0;    // sentTotal as the last wait message gave it
    uint64_t receiveQuota = 0;  // the other end's sendQuota: what may wait unread here
    uint64_t readTotal = 0;
    uint64_t ackedTotal = 0;      // readTotal as the last acknowledgement gave it
    uint64_t ackAtOnceUntil = 0;  // the writer waits: every read is acknowledged until this
    // The bytes of a write still waiting for room are in the pipe for the reader (a peek counts
    // them, a read takes them) although they have not come over yet. The writer tells how far
    // its writes reach before any of their bytes go (queued), and sends beyond the quota what
    // the reader's reads and peeks ask for (pulled).
    uint64_t receivedTotal = 0;    // bytes that came from the other end
    uint64_t peerQueuedTotal = 0;  // how far the other end's writes reach, as it last told
    uint64_t queuedTold = 0;       // how far this end's writes reach, as it last told
    uint64_t pullAsked = 0;        // reader: up to where its reads and peeks asked for bytes
    uint64_t pullUntil = 0;        // writer: up to where the reader asked for bytes
    std::deque<Request> requests;
    // A synchronous request's thread watches dataFd itself (the pipe thread does not), and
    // wakeFd (an eventfd) tells it that another thread ended a request or changed the socket.
    bool ownerWaiting = false;
    int wakeFd = -1;
    DWORD serverPid = 0;
    DWORD clientPid = 0;

    std::atomic<bool> syncBusy{false};

  private:
    BOOL start(Request::Kind kind, const void* buffer, DWORD size, DWORD* done, OVERLAPPED* ov);
    void waitOwn(OVERLAPPED* own);
    BOOL startLocked(Request::Kind kind, const void* buffer, DWORD size, DWORD* done,
                     OVERLAPPED* ov);
};

// The pipe thread's side (pipe_thread.cc). All with pipeMutex() held.
uint64_t watchListener(PipeEnd* end);
uint64_t watchData(PipeEnd* end);
void unwatch(uint64_t token);
void dropHandshakes(PipeEnd* end);
// Sends what is left in the outbox after the end is gone, then closes the socket.
void drainAndClose(int fd, std::string bytes);
void setWantWritable(PipeEnd* end, bool want);
// While a synchronous request's thread watches the socket, the pipe thread does not.
void pauseWatch(PipeEnd* end);
void resumeWatch(PipeEnd* end);
// Sends what the outbox holds (when `writable`), takes in what the socket holds and acts on it:
// the pipe thread's work for one end, done by whichever thread watches the socket.
void serviceSocket(PipeEnd* end, bool writable);
// The process on the other side of a connected socket (its real id).
DWORD socketPeerPid(int fd);

// The requests of an end, queued and taken off through these two so that the reads waiting on
// each pipe are counted (pipe_end.cc). With pipeMutex() held.
void queueRequest(PipeEnd* end, const Request& request);
std::deque<Request>::iterator eraseRequest(PipeEnd* end, std::deque<Request>::iterator at);
// The reads waiting on this process's ends of the pipe in `directory` (its folder), and the same
// by the pipe's name (pipe_functions.cc). They take pipeMutex().
int pendingReadsIn(const std::filesystem::path& directory);
int pendingReads(std::wstring_view name);

// Moving bytes (pipe_end.cc). All with pipeMutex() held.
void sendMessage(PipeEnd* end, char type, const void* payload, size_t size);
void flushOutbox(PipeEnd* end);
void onReceived(PipeEnd* end);  // parses `received`
void onPeerGone(PipeEnd* end);
// Wakes the synchronous request's thread watching the end's socket, unless it is the caller.
void wakeOwner(PipeEnd* end);
void serveReads(PipeEnd* end);
void pumpWrites(PipeEnd* end);

// Wire messages between the two ends: one type byte, a 4-byte little-endian length, the payload.
inline constexpr char kMsgData = 'D';
inline constexpr char kMsgAck = 'A';         // u64: bytes the sender has read so far
inline constexpr char kMsgWaiting = 'W';     // u64: the sender, with this much sent, waits for
                                             // room or a flush: acknowledge reads at once
inline constexpr char kMsgQueued = 'Q';      // u64: how far the sender's writes reach, the bytes
                                             // still waiting for room included
inline constexpr char kMsgPull = 'U';        // u64: send up to here, beyond the quota: a read
                                             // or peek wants bytes that wait
inline constexpr char kMsgDisconnect = 'X';  // the server disconnected the client
inline constexpr char kMsgHello = 'H';       // client: u32 access, u32 security flags
inline constexpr char kMsgProbe = 'P';       // WaitNamedPipeW: is the instance free?
inline constexpr char kMsgAccept = 'K';      // server: u32 quotas of the client's and its writes
inline constexpr char kMsgBusy = 'B';
inline constexpr char kMsgFree = 'Y';
inline constexpr char kMsgRefused = 'E';  // server: u32 Win32 error
inline constexpr size_t kHeaderSize = 5;
inline constexpr size_t kMaxDataMessage = 65536;

std::string wireMessage(char type, const void* payload, size_t size);

// The client's access against the pipe: the direction of an inbound or outbound pipe and its
// security descriptor. ERROR_SUCCESS or the error CreateFileW reports.
DWORD clientAccessError(const PipeEnd& server, DWORD clientPid, DWORD access);

// Buffer sizes are advisory: the system rounds them up to whole pages.
uint64_t quotaFromBufferSize(DWORD size);

}  // namespace sim::pipes
