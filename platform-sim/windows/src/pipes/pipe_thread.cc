// This process's pipe thread: it accepts clients on the listening sockets of its server ends,
// answers their handshakes, and moves the bytes of every connected end, so that a pipe makes
// progress whether or not the program is inside a pipe function (as the pipe file system does).
// While a synchronous request waits on an end, its own thread moves that end's bytes instead.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "../kernel/overlapped.h"
#include "pipe_end.h"

namespace sim::pipes {
namespace {

// Kind decides what the loop does on an event: a Listener accepts, a Handshake collects a client's
// first message, a Data entry services a connected end, and a Drain sends leftover bytes and then
// closes.
struct Entry {
    enum Kind { Listener, Handshake, Data, Drain } kind;
    PipeEnd* end = nullptr;  // Listener, Handshake (the server end), Data
    int fd = -1;             // the socket watched
    bool owned = false;      // Handshake, Drain: the entry closes its socket
    std::string bytes;       // Handshake: received so far; Drain: still to send
    // Drain: offset of the first byte not yet sent.
    size_t head = 0;

    Entry(Kind k, PipeEnd* e, int socket, bool own = false, std::string b = {})
        : kind(k), end(e), fd(socket), owned(own), bytes(std::move(b)) {}
};

struct PipeThread {
    int epoll = -1;
    // Keyed by the token stored as the epoll event's data; run reads the map under pipeMutex, and
    // the callers in the shown functions hold it while they add to it.
    std::unordered_map<uint64_t, Entry> entries;
    // Tokens only grow, so an event raised for a removed entry finds nothing rather than a newer
    // entry.
    uint64_t nextToken = 1;
};

void run(PipeThread* t);

PipeThread& pipeThread() {
    // Made once, on first use, by a thread-safe static; the thread is detached and the object
    // lives for the rest of the process.
    static PipeThread* t = [] {
        auto* p = new PipeThread();
        p->epoll = epoll_create1(EPOLL_CLOEXEC);
        std::thread(run, p).detach();
        return p;
    }();
    return *t;
}

uint64_t add(Entry entry, int fd, uint32_t events) {
    PipeThread& t = pipeThread();
    uint64_t token = t.nextToken++;
    t.entries.emplace(token, std::move(entry));
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = token;
    epoll_ctl(t.epoll, EPOLL_CTL_ADD, fd, &ev);
    return token;
}

// Only Handshake and Drain entries own their socket; Listener and Data sockets belong to their end
// and stay open.
void removeEntry(uint64_t token, bool closeFd) {
    PipeThread& t = pipeThread();
    auto it = t.entries.find(token);
    if (it == t.entries.end()) return;
    epoll_ctl(t.epoll, EPOLL_CTL_DEL, it->second.fd, nullptr);
    if (closeFd && it->second.owned) ::close(it->second.fd);
    t.entries.erase(it);
}

uint32_t readU32(const std::string& s, size_t at) {
    uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

void reply(int fd, char type, const void* payload, size_t size) {
    std::string m = wireMessage(type, payload, size);
    // The client waits for this answer before it sends anything else: it always fits.
    ssize_t n = ::send(fd, m.data(), m.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)n;
}

// Used only for the journal: without SECURITY_SQOS_PRESENT the level is impersonation, and the
// SECURITY_DELEGATION mask covers every level bit.
const char* impersonationLevel(DWORD flags) {
    if (!(flags & SECURITY_SQOS_PRESENT)) return "impersonation";
    switch (flags & SECURITY_DELEGATION) {
        case SECURITY_ANONYMOUS:
            return "anonymous";
        case SECURITY_IDENTIFICATION:
            return "identification";
        case SECURITY_IMPERSONATION:
            return "impersonation";
        default:
            return "delegation";
    }
}

// A client's first message on a new connection: a hello that asks for the instance, or the
// probe of WaitNamedPipeW.
void onHandshake(uint64_t token, Entry& e) {
    // Nothing happens until the whole header and the payload it announces have arrived; a length
    // over 64 drops the connection.
    if (e.bytes.size() < kHeaderSize) return;
    uint32_t n = readU32(e.bytes, 1);
    if (n > 64) {
        removeEntry(token, true);
        return;
    }
    if (e.bytes.size() < kHeaderSize + n) return;
    PipeEnd* server = e.end;
    char type = e.bytes[0];
    // Free means listening with no client socket.
    bool free = server->state == PipeState::Listening && server->dataFd < 0;
    // A probe or a malformed hello only learns the state; the connection is closed either way.
    if (type == kMsgProbe || type != kMsgHello || n < 8) {
        reply(e.fd, free ? kMsgFree : kMsgBusy, nullptr, 0);
        removeEntry(token, true);
        return;
    }
    if (!free) {
        reply(e.fd, kMsgBusy, nullptr, 0);
        removeEntry(token, true);
        return;
    }
    DWORD access = readU32(e.bytes, kHeaderSize);
    DWORD flags = readU32(e.bytes, kHeaderSize + 4);
    DWORD client = socketPeerPid(e.fd);
    if (DWORD error = clientAccessError(*server, client, access)) {
        reply(e.fd, kMsgRefused, &error, 4);
        removeEntry(token, true);
        return;
    }
    // The quotas are swapped for the client: its writes fill the server's inBuffer, so quotas[0]
    // is the client's send quota and quotas[1], from outBuffer, the server's.
    uint32_t quotas[2] = {uint32_t(quotaFromBufferSize(server->settings.inBuffer)),
                          uint32_t(quotaFromBufferSize(server->settings.outBuffer))};
    reply(e.fd, kMsgAccept, quotas, sizeof quotas);
    int fd = e.fd;
    // The entry goes without closing its socket, which becomes the server end's data socket.
    removeEntry(token, false);
    server->dataFd = fd;
    server->state = PipeState::Connected;
    server->clientPid = client;
    server->sendQuota = quotas[1];
    server->receiveQuota = quotas[0];
    // Every counter restarts at zero, so an instance reconnected after a disconnect begins a fresh
    // stream.
    server->sentTotal = server->peerReadTotal = server->askedTotal = 0;
    server->readTotal = server->ackedTotal = server->ackAtOnceUntil = 0;
    server->receivedTotal = server->peerQueuedTotal = server->queuedTold = 0;
    server->pullAsked = server->pullUntil = 0;
    server->dataToken = watchData(server);
    sim::journal("pipes", {{"event", "connect"},
                           {"name", sim::toUtf8(server->name)},
                           {"server", server->serverPid},
                           {"client", client},
                           {"access", access},
                           {"impersonation", impersonationLevel(flags)}});
    // Pending ConnectNamedPipe requests complete with success now that a client is attached.
    for (auto it = server->requests.begin(); it != server->requests.end();) {
        if (it->kind == Request::Connect) {
            kernel::completeOverlapped(it->ov, kernel::kStatusSuccess, 0);
            it = eraseRequest(server, it);
        } else {
            ++it;
        }
    }
}

void onListener(PipeEnd* server) {
    for (;;) {
        // The listening socket is non-blocking, so the loop accepts every waiting client and stops
        // at the first error, normally EAGAIN.
        int fd = accept4(server->listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        add(Entry{Entry::Handshake, server, fd, true}, fd, EPOLLIN | EPOLLRDHUP);
    }
}

void readAll(int fd, std::string& into, bool& closed) {
    char buf[65536];
    for (;;) {
        // Reads until the socket would block; end of stream or any other error sets closed, and
        // what was read before stays appended.
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            into.append(buf, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        closed = true;
        return;
    }
}

void onDrain(uint64_t token, Entry& e, uint32_t events) {
    if (events & (EPOLLERR | EPOLLHUP)) {
        removeEntry(token, true);
        return;
    }
    // Incoming bytes are read and thrown away only to notice the peer closing.
    if (events & EPOLLIN) {
        std::string ignored;
        bool closed = false;
        readAll(e.fd, ignored, closed);
        if (closed) {
            removeEntry(token, true);
            return;
        }
    }
    while (e.head < e.bytes.size()) {
        ssize_t n = ::send(e.fd, e.bytes.data() + e.head, e.bytes.size() - e.head,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            e.head += size_t(n);
            continue;
        }
        // The socket is full: wait for the next EPOLLOUT, keeping the entry and its head.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        break;
    }
    removeEntry(token, true);
}

void run(PipeThread* t) {
    epoll_event events[64];
    for (;;) {
        // A failed wait, for example EINTR, is simply retried.
        int count = epoll_wait(t->epoll, events, 64, -1);
        if (count < 0) continue;
        // Events are handled under pipeMutex, so handlers never interleave with the pipe
        // functions' changes to the same ends.
        std::lock_guard<std::mutex> lock(pipeMutex());
        for (int i = 0; i < count; i++) {
            uint64_t token = events[i].data.u64;
            auto it = t->entries.find(token);
            if (it == t->entries.end()) continue;  // removed since the event was raised
            Entry& e = it->second;
            switch (e.kind) {
                case Entry::Listener:
                    onListener(e.end);
                    break;
                case Entry::Handshake: {
                    bool closed = false;
                    readAll(e.fd, e.bytes, closed);
                    onHandshake(token, e);
                    // onHandshake may already have removed the entry.
                    if (closed && t->entries.count(token)) removeEntry(token, true);
                    break;
                }
                case Entry::Data:
                    serviceSocket(e.end, (events[i].events & EPOLLOUT) != 0);
                    break;
                case Entry::Drain:
                    onDrain(token, e, events[i].events);
                    break;
            }
        }
    }
}

}  // namespace

void serviceSocket(PipeEnd* end, bool writable) {
    uint64_t token = end->dataToken;
    // Pending output goes first when the socket has room; flushOutbox may also close the socket,
    // which the next check catches.
    if (writable) flushOutbox(end);
    if (end->dataFd < 0) return;
    bool closed = false;
    readAll(end->dataFd, end->received, closed);
    onReceived(end);
    // Peer loss counts only while the end keeps a socket and the same watch token, so a disconnect
    // or new connection made during the calls above is not taken for this socket's close.
    if (closed && end->dataFd >= 0 && end->dataToken == token) onPeerGone(end);
}

DWORD socketPeerPid(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // 0 when the credentials cannot be read.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return 0;
    return DWORD(cred.pid);
}

uint64_t watchListener(PipeEnd* end) {
    return add(Entry{Entry::Listener, end, end->listenFd}, end->listenFd, EPOLLIN);
}

uint64_t watchData(PipeEnd* end) {
    return add(Entry{Entry::Data, end, end->dataFd}, end->dataFd, EPOLLIN | EPOLLRDHUP);
}

void unwatch(uint64_t token) {
    // The socket stays open; its end closes it.
    removeEntry(token, false);
}

// Closes a server end's unanswered connections, so their clients see end of stream, get no answer
// and move on to the next instance.
void dropHandshakes(PipeEnd* end) {
    PipeThread& t = pipeThread();
    std::vector<uint64_t> tokens;
    for (auto& [token, e] : t.entries) {
        if (e.kind == Entry::Handshake && e.end == end) tokens.push_back(token);
    }
    for (uint64_t token : tokens) removeEntry(token, true);
}

// The entry takes ownership of fd and closes it once the bytes are sent or the peer goes.
void drainAndClose(int fd, std::string bytes) {
    add(Entry{Entry::Drain, nullptr, fd, true, std::move(bytes)}, fd,
        EPOLLIN | EPOLLOUT | EPOLLRDHUP);
}

namespace {
epoll_event dataEvents(const PipeEnd* end) {
    epoll_event ev{};
    // EPOLLOUT is asked for only while output waits, since a level-triggered socket with room
    // would otherwise wake the thread without end.
    ev.events = EPOLLIN | EPOLLRDHUP | (end->wantWritable ? EPOLLOUT : 0u);
    ev.data.u64 = end->dataToken;
    return ev;
}
}  // namespace

void setWantWritable(PipeEnd* end, bool want) {
    // Nothing changes when the wish is the same or the end has no watched socket.
    if (end->wantWritable == want || end->dataFd < 0 || !end->dataToken) return;
    end->wantWritable = want;
    // The thread watching the socket itself looks again with the new events.
    if (end->ownerWaiting) {
        wakeOwner(end);
        return;
    }
    epoll_event ev = dataEvents(end);
    epoll_ctl(pipeThread().epoll, EPOLL_CTL_MOD, end->dataFd, &ev);
}

// Takes the socket out of the epoll set while a waiting thread moves the end's bytes itself; the
// entry and its token stay.
void pauseWatch(PipeEnd* end) {
    if (end->dataFd >= 0 && end->dataToken)
        epoll_ctl(pipeThread().epoll, EPOLL_CTL_DEL, end->dataFd, nullptr);
}

// Puts the socket back with the events the end wants now, under its existing token.
void resumeWatch(PipeEnd* end) {
    if (end->dataFd < 0 || !end->dataToken) return;
    epoll_event ev = dataEvents(end);
    epoll_ctl(pipeThread().epoll, EPOLL_CTL_ADD, end->dataFd, &ev);
}

}  // namespace sim::pipes
