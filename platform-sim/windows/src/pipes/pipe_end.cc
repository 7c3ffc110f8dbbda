// Requests on a pipe end and the flow of bytes between the two ends. A writer puts bytes into the
// pipe only while the reader's quota has room; the rest of its write waits (the write pends)
// until the reader's reads make room again, as a full pipe buffer does. The reader acknowledges
// what it has read once half the writer's quota has been read, or at once while the writer waits
// for room or a flush. The bytes that wait are still the reader's to see: the writer tells how
// far its writes reach before it sends any of their bytes, PeekNamedPipe counts what waits, and
// a read (or a peek into a buffer) that wants more than has come asks the writer for it.
#include "pipe_end.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "../kernel/overlapped.h"

namespace sim::pipes {

using kernel::completeOverlapped;
using kernel::kStatusCancelled;
using kernel::kStatusPending;
using kernel::kStatusPipeBroken;
using kernel::kStatusPipeDisconnected;
using kernel::kStatusSuccess;

std::mutex& pipeMutex() {
    static auto* m = new std::mutex();
    return *m;
}

namespace {

std::atomic<uint64_t> nextRequestId{1};

// The end whose socket this thread watches for its synchronous request, if any.
thread_local const PipeEnd* watchingOwnSocket = nullptr;

// Reads waiting per pipe folder, in this process.
std::map<std::filesystem::path, int>& pendingReadCounts() {
    static auto* counts = new std::map<std::filesystem::path, int>();
    return *counts;
}

size_t inboxSize(const PipeEnd* end) {
    return end->inbox.size() - end->inboxHead;
}

size_t takeInbox(PipeEnd* end, uint8_t* out, size_t size) {
    size_t n = std::min(size, inboxSize(end));
    if (n) std::memcpy(out, end->inbox.data() + end->inboxHead, n);
    end->inboxHead += n;
    if (end->inboxHead == end->inbox.size()) {
        end->inbox.clear();
        end->inboxHead = 0;
    } else if (end->inboxHead > 65536 && end->inboxHead * 2 > end->inbox.size()) {
        end->inbox.erase(0, end->inboxHead);
        end->inboxHead = 0;
    }
    return n;
}

void acknowledge(PipeEnd* end) {
    uint64_t total = end->readTotal;
    end->ackedTotal = total;
    sendMessage(end, kMsgAck, &total, sizeof total);
}

// After a read took bytes: the writer learns of it once half its quota has been read, or at once
// while it waits for the room or for everything to be read.
void noteRead(PipeEnd* end) {
    uint64_t unacknowledged = end->readTotal - end->ackedTotal;
    if (unacknowledged == 0) return;
    if (unacknowledged * 2 >= end->receiveQuota || end->ackedTotal < end->ackAtOnceUntil)
        acknowledge(end);
}

// The writer waits for room (`flush` false) or for all it sent to be read: the reader is asked
// to acknowledge every read until it has read what was sent so far. Not asked again while an
// earlier ask still covers what the wait needs.
void askForAcknowledgements(PipeEnd* end, bool flush) {
    bool covered = flush ? end->askedTotal >= end->sentTotal : end->peerReadTotal < end->askedTotal;
    if (covered || end->state != PipeState::Connected) return;
    uint64_t total = end->sentTotal;
    end->askedTotal = total;
    sendMessage(end, kMsgWaiting, &total, sizeof total);
}

// Reader: the bytes that wait at the writer, in writes still waiting for room.
uint64_t waitingAtWriter(const PipeEnd* end) {
    if (end->state != PipeState::Connected) return 0;
    return end->peerQueuedTotal > end->receivedTotal ? end->peerQueuedTotal - end->receivedTotal
                                                     : 0;
}

// Reader: asks the writer for the bytes up to `until` (as far as its writes reach), unless an
// earlier ask covers them.
void pullUpTo(PipeEnd* end, uint64_t until) {
    until = std::min(until, end->peerQueuedTotal);
    if (until <= end->receivedTotal || until <= end->pullAsked) return;
    end->pullAsked = until;
    sendMessage(end, kMsgPull, &until, sizeof until);
}

// Reader: what the waiting reads want, in their order.
void pullForReads(PipeEnd* end) {
    uint64_t wanted = end->readTotal;
    for (const Request& r : end->requests) {
        if (r.kind == Request::Read) wanted += r.size;
    }
    pullUpTo(end, wanted);
}

// Writer: how far its writes reach, the bytes that wait for room included.
uint64_t queuedTotal(const PipeEnd* end) {
    uint64_t total = end->sentTotal;
    for (const Request& r : end->requests) {
        if (r.kind == Request::Write) total += r.size - r.moved;
    }
    return total;
}

// Writer: what may be in the pipe unread, the quota or what the reader asked for.
uint64_t sendLimit(const PipeEnd* end) {
    return std::max(end->peerReadTotal + end->sendQuota, end->pullUntil);
}

// Writer: before bytes go that some of their write's will wait behind, the reader learns how far
// the writes reach, so that it never sees the start of a write without the rest; and after
// waiting bytes were given up (a cancel), that they no longer wait.
void tellQueued(PipeEnd* end) {
    if (end->state != PipeState::Connected) return;
    uint64_t total = queuedTotal(end);
    bool waits = total > std::max(sendLimit(end), end->sentTotal);
    if (!(waits && total != end->queuedTold) && end->queuedTold <= total) return;
    end->queuedTold = total;
    sendMessage(end, kMsgQueued, &total, sizeof total);
}

// Ends every request of the given kinds with a status.
template <typename Pred>
void failRequests(PipeEnd* end, uint32_t status, Pred pred) {
    for (auto it = end->requests.begin(); it != end->requests.end();) {
        if (pred(*it)) {
            completeOverlapped(it->ov, status, it->kind == Request::Write ? it->moved : 0);
            it = eraseRequest(end, it);
        } else {
            ++it;
        }
    }
}

void closeData(PipeEnd* end, bool drainOutbox) {
    if (end->dataFd < 0) return;
    wakeOwner(end);
    unwatch(end->dataToken);
    end->dataToken = 0;
    std::string rest = end->outbox.substr(end->outboxHead);
    end->outbox.clear();
    end->outboxHead = 0;
    end->wantWritable = false;
    if (drainOutbox && !rest.empty()) {
        drainAndClose(end->dataFd, std::move(rest));
    } else {
        ::close(end->dataFd);
    }
    end->dataFd = -1;
    end->received.clear();
}

void completeFlushes(PipeEnd* end) {
    auto has = [end](Request::Kind kind) {
        return std::any_of(end->requests.begin(), end->requests.end(),
                           [kind](const Request& r) { return r.kind == kind; });
    };
    // Waiting writes ask for the room they need; a flush then asks for the rest.
    if (has(Request::Write)) return;
    if (end->sentTotal != end->peerReadTotal) {
        if (has(Request::Flush)) askForAcknowledgements(end, true);
        return;
    }
    failRequests(end, kStatusSuccess, [](const Request& r) { return r.kind == Request::Flush; });
}

// Every cancel goes to the journal, found or not: a test can wait for a thread to have given up
// on its requests.
void journalCancel(const std::wstring& name, const char* call, bool found) {
    sim::journal(
        "pipes",
        {{"event", "cancel"}, {"name", sim::toUtf8(name)}, {"call", call}, {"found", found}});
}

// The error a new request of this kind meets in the end's present state, or 0.
DWORD stateError(const PipeEnd* end, Request::Kind kind) {
    switch (end->state) {
        case PipeState::Listening:
            return ERROR_PIPE_LISTENING;
        case PipeState::Disconnected:
            return ERROR_PIPE_NOT_CONNECTED;
        case PipeState::Closing:
            if (kind == Request::Read) return inboxSize(end) ? 0 : ERROR_BROKEN_PIPE;
            if (kind == Request::Write) return ERROR_NO_DATA;
            if (kind == Request::Flush) {
                return end->sentTotal == end->peerReadTotal ? 0 : ERROR_BROKEN_PIPE;
            }
            return 0;
        case PipeState::Connected:
            return 0;
    }
    return 0;
}

// Waits for a request started on an internal OVERLAPPED (a handle without FILE_FLAG_OVERLAPPED).
// Synchronous requests on one handle run one at a time, as the I/O manager serialises them.
class SyncSlot {
  public:
    explicit SyncSlot(PipeEnd* end) : end_(end) {
        std::unique_lock<std::mutex> lock(sim::waitMutex());
        sim::waitUntil(lock, INT64_MAX, [this] {
            bool expected = false;
            return end_->syncBusy.compare_exchange_strong(expected, true);
        });
    }
    ~SyncSlot() {
        {
            std::lock_guard<std::mutex> lock(sim::waitMutex());
            end_->syncBusy.store(false);
        }
        sim::notifyWaiters();
    }

  private:
    PipeEnd* end_;
};

}  // namespace

void queueRequest(PipeEnd* end, const Request& request) {
    end->requests.push_back(request);
    if (request.kind == Request::Read) pendingReadCounts()[end->directory]++;
}

std::deque<Request>::iterator eraseRequest(PipeEnd* end, std::deque<Request>::iterator at) {
    wakeOwner(end);
    if (at->kind == Request::Read) {
        auto& counts = pendingReadCounts();
        auto count = counts.find(end->directory);
        if (count != counts.end() && --count->second == 0) counts.erase(count);
    }
    return end->requests.erase(at);
}

int pendingReadsIn(const std::filesystem::path& directory) {
    std::lock_guard<std::mutex> lock(pipeMutex());
    auto& counts = pendingReadCounts();
    auto count = counts.find(directory);
    return count == counts.end() ? 0 : count->second;
}

uint64_t quotaFromBufferSize(DWORD size) {
    constexpr uint64_t page = 4096;
    uint64_t rounded = (uint64_t(size) + page - 1) / page * page;
    return std::max(rounded, page);
}

std::string wireMessage(char type, const void* payload, size_t size) {
    std::string m;
    m.reserve(kHeaderSize + size);
    m += type;
    uint32_t n = uint32_t(size);
    m.append(reinterpret_cast<const char*>(&n), 4);
    if (size) m.append(static_cast<const char*>(payload), size);
    return m;
}

void wakeOwner(PipeEnd* end) {
    if (!end->ownerWaiting || watchingOwnSocket == end) return;
    uint64_t one = 1;
    ssize_t n = ::write(end->wakeFd, &one, sizeof one);
    (void)n;
}

namespace {

void putHeader(uint8_t* header, char type, size_t size) {
    header[0] = uint8_t(type);
    uint32_t n = uint32_t(size);
    std::memcpy(header + 1, &n, 4);
}

// Sends wire messages laid out in `parts`, straight from where they are in one sendmsg while
// nothing waits in the outbox before them; what the socket does not take waits in the outbox.
void sendParts(PipeEnd* end, const iovec* parts, size_t count) {
    if (end->dataFd < 0) return;
    size_t total = 0;
    for (size_t i = 0; i < count; i++) total += parts[i].iov_len;
    size_t sent = 0;
    if (end->outboxHead == end->outbox.size()) {
        msghdr message{};
        message.msg_iov = const_cast<iovec*>(parts);
        message.msg_iovlen = count;
        for (;;) {
            ssize_t n = ::sendmsg(end->dataFd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) {
                sent = size_t(n);
                break;
            }
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            // The other end is gone; the reading side notices and ends the requests.
            end->outbox.clear();
            end->outboxHead = 0;
            setWantWritable(end, false);
            return;
        }
        if (sent == total) return;
    }
    bool socketFull = end->outboxHead == end->outbox.size();
    for (size_t i = 0; i < count; i++) {
        size_t length = parts[i].iov_len;
        if (sent >= length) {
            sent -= length;
            continue;
        }
        end->outbox.append(static_cast<const char*>(parts[i].iov_base) + sent, length - sent);
        sent = 0;
    }
    if (socketFull) {
        setWantWritable(end, true);
    } else {
        flushOutbox(end);
    }
}

}  // namespace

void sendMessage(PipeEnd* end, char type, const void* payload, size_t size) {
    uint8_t header[kHeaderSize];
    putHeader(header, type, size);
    iovec parts[2] = {{header, kHeaderSize}, {const_cast<void*>(payload), size}};
    sendParts(end, parts, size ? 2 : 1);
}

void flushOutbox(PipeEnd* end) {
    while (end->outboxHead < end->outbox.size()) {
        ssize_t n = ::send(end->dataFd, end->outbox.data() + end->outboxHead,
                           end->outbox.size() - end->outboxHead, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            end->outboxHead += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            setWantWritable(end, true);
            return;
        }
        // The other end is gone; the reading side notices and ends the requests.
        end->outbox.clear();
        end->outboxHead = 0;
        setWantWritable(end, false);
        return;
    }
    end->outbox.clear();
    end->outboxHead = 0;
    setWantWritable(end, false);
}

void serveReads(PipeEnd* end) {
    bool consumed = false;
    for (auto it = end->requests.begin(); it != end->requests.end();) {
        if (it->kind != Request::Read) {
            ++it;
            continue;
        }
        if (!inboxSize(end)) break;
        // A read takes the bytes that wait at the writer too: it waits for them to come.
        if (inboxSize(end) < it->size && waitingAtWriter(end)) {
            pullForReads(end);
            break;
        }
        size_t n = takeInbox(end, it->readBuffer, it->size);
        end->readTotal += n;
        consumed = true;
        completeOverlapped(it->ov, kStatusSuccess, n);
        it = eraseRequest(end, it);
    }
    if (consumed) noteRead(end);
    if (end->state == PipeState::Closing && !inboxSize(end)) {
        failRequests(end, kStatusPipeBroken,
                     [](const Request& r) { return r.kind == Request::Read; });
    }
}

void pumpWrites(PipeEnd* end) {
    if (end->state != PipeState::Connected) return;
    tellQueued(end);
    for (auto it = end->requests.begin(); it != end->requests.end();) {
        if (it->kind != Request::Write) {
            ++it;
            continue;
        }
        while (it->moved < it->size) {
            uint64_t limit = sendLimit(end);
            if (end->sentTotal >= limit) break;
            // What the room takes of the write, as data messages from the caller's buffer, in
            // one sendmsg.
            constexpr size_t kBatch = 16;
            uint8_t headers[kBatch][kHeaderSize];
            iovec parts[2 * kBatch];
            uint64_t room = limit - end->sentTotal;
            size_t count = 0, batch = 0;
            while (count < kBatch && it->moved + batch < it->size && batch < room) {
                size_t chunk = size_t(std::min<uint64_t>(
                    {uint64_t(it->size - it->moved - batch), room - batch, kMaxDataMessage}));
                putHeader(headers[count], kMsgData, chunk);
                parts[2 * count] = {headers[count], kHeaderSize};
                parts[2 * count + 1] = {const_cast<uint8_t*>(it->writeBuffer) + it->moved + batch,
                                        chunk};
                batch += chunk;
                count++;
            }
            sendParts(end, parts, 2 * count);
            it->moved += DWORD(batch);
            end->sentTotal += batch;
        }
        if (it->moved < it->size) {
            // Later writes wait behind this one.
            askForAcknowledgements(end, false);
            return;
        }
        completeOverlapped(it->ov, kStatusSuccess, it->size);
        it = eraseRequest(end, it);
    }
}

void onReceived(PipeEnd* end) {
    size_t at = 0;
    bool data = false;
    while (end->received.size() - at >= kHeaderSize) {
        const char* p = end->received.data() + at;
        uint32_t n;
        std::memcpy(&n, p + 1, 4);
        if (end->received.size() - at < kHeaderSize + n) break;
        const char* payload = p + kHeaderSize;
        switch (p[0]) {
            case kMsgData:
                end->inbox.append(payload, n);
                end->receivedTotal += n;
                data = true;
                break;
            case kMsgQueued:
                // A read waiting for bytes that no longer wait (a cancelled write) takes what
                // has come.
                if (n == 8) std::memcpy(&end->peerQueuedTotal, payload, 8);
                data = true;
                break;
            case kMsgAck:
            case kMsgPull:
                // Room for the writes: the reader read, or asks for more than the quota holds.
                if (n == 8) {
                    uint64_t total;
                    std::memcpy(&total, payload, 8);
                    if (p[0] == kMsgAck) {
                        end->peerReadTotal = total;
                    } else {
                        end->pullUntil = std::max(end->pullUntil, total);
                    }
                }
                pumpWrites(end);
                completeFlushes(end);
                break;
            case kMsgWaiting:
                if (n == 8) {
                    uint64_t until;
                    std::memcpy(&until, payload, 8);
                    end->ackAtOnceUntil = std::max(end->ackAtOnceUntil, until);
                    if (end->readTotal > end->ackedTotal) acknowledge(end);
                }
                break;
            case kMsgDisconnect:
                if (!end->server) {
                    end->received.clear();
                    end->state = PipeState::Disconnected;
                    end->inbox.clear();
                    end->inboxHead = 0;
                    closeData(end, false);
                    failRequests(end, kStatusPipeDisconnected, [](const Request&) { return true; });
                    // Forced off: this handle no longer holds the instance.
                    if (end->lockFd >= 0) ::close(end->lockFd);
                    end->lockFd = -1;
                    return;
                }
                break;
            default:
                break;
        }
        at += kHeaderSize + n;
    }
    end->received.erase(0, at);
    if (data) serveReads(end);
}

void onPeerGone(PipeEnd* end) {
    closeData(end, false);
    if (end->state != PipeState::Connected) return;
    end->state = PipeState::Closing;
    // Writes that were waiting for room end now; later ones find the pipe being closed. A flush
    // succeeds when the reader had read everything before it went.
    failRequests(end, kStatusPipeBroken, [](const Request& r) { return r.kind == Request::Write; });
    completeFlushes(end);
    failRequests(end, kStatusPipeBroken, [](const Request& r) { return r.kind == Request::Flush; });
    serveReads(end);
}

PipeEnd::PipeEnd(bool isServer, bool overlapped, bool read, bool write)
    : server(isServer), overlappedHandle(overlapped), canRead(read), canWrite(write) {}

PipeEnd::~PipeEnd() {
    std::unique_lock<std::mutex> lock(pipeMutex());
    // Closing the last handle cancels what is still pending on it.
    bool found = !requests.empty();
    failRequests(this, kStatusCancelled, [](const Request&) { return true; });
    if (listenFd >= 0) {
        unwatch(listenToken);
        ::close(listenFd);
        std::error_code ec;
        std::filesystem::remove(directory / (instanceId + ".sock"), ec);
    }
    dropHandshakes(this);
    // The writer learns of every read before the close: a flush of everything read succeeds.
    if (state == PipeState::Connected && readTotal > ackedTotal) acknowledge(this);
    // What was written before the close still reaches the reader.
    closeData(this, true);
    if (lockFd >= 0) ::close(lockFd);
    if (wakeFd >= 0) ::close(wakeFd);
    lock.unlock();
    journalCancel(name, "close", found);
}

BOOL PipeEnd::read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* ov) {
    if (done) *done = 0;
    if (!canRead) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return start(Request::Read, buffer, size, done, ov);
}

BOOL PipeEnd::write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* ov) {
    if (done) *done = 0;
    if (!canWrite) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return start(Request::Write, buffer, size, done, ov);
}

BOOL PipeEnd::flush() {
    if (!canWrite) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return start(Request::Flush, nullptr, 0, nullptr, nullptr);
}

BOOL PipeEnd::connect(OVERLAPPED* ov) {
    if (!server) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    return start(Request::Connect, nullptr, 0, nullptr, ov);
}

BOOL PipeEnd::start(Request::Kind kind, const void* buffer, DWORD size, DWORD* done,
                    OVERLAPPED* ov) {
    if (kind != Request::Flush && overlappedHandle && !ov) {
        // Without an OVERLAPPED the request could not be waited for.
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (overlappedHandle && kind != Request::Flush) {
        return startLocked(kind, buffer, size, done, ov);
    }
    // Synchronous: the request runs on an OVERLAPPED of its own and is waited for here.
    SyncSlot slot(this);
    OVERLAPPED own{};
    BOOL started = startLocked(kind, buffer, size, nullptr, &own);
    if (!started && GetLastError() != ERROR_IO_PENDING) return FALSE;
    waitOwn(&own);
    uint32_t status = uint32_t(own.Internal);
    if (done) *done = DWORD(own.InternalHigh);
    if (ov) {
        ov->Internal = own.Internal;
        ov->InternalHigh = own.InternalHigh;
    }
    if (status != kStatusSuccess) {
        SetLastError(kernel::win32FromStatus(status));
        return FALSE;
    }
    return TRUE;
}

// A synchronous request waits on its own thread, watching the socket itself rather than waiting
// for the pipe thread to move the bytes and wake it. Without a socket (a server waiting for its
// client) the pipe thread ends the request.
void PipeEnd::waitOwn(OVERLAPPED* own) {
    std::unique_lock<std::mutex> lock(pipeMutex());
    if (own->Internal != kStatusPending) return;
    if (dataFd >= 0 && wakeFd < 0) wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (dataFd >= 0 && wakeFd >= 0) {
        ownerWaiting = true;
        watchingOwnSocket = this;
        pauseWatch(this);
        while (own->Internal == kStatusPending && dataFd >= 0) {
            int fd = dataFd;
            uint64_t token = dataToken;
            pollfd watched[2] = {{fd, short(POLLIN | POLLRDHUP | (wantWritable ? POLLOUT : 0)), 0},
                                 {wakeFd, POLLIN, 0}};
            lock.unlock();
            int ready = ::poll(watched, 2, -1);
            lock.lock();
            if (watched[1].revents) {
                uint64_t count;
                ssize_t n = ::read(wakeFd, &count, sizeof count);
                (void)n;
            }
            if (ready > 0 && watched[0].revents && dataFd == fd && dataToken == token)
                serviceSocket(this, (watched[0].revents & POLLOUT) != 0);
        }
        watchingOwnSocket = nullptr;
        ownerWaiting = false;
        resumeWatch(this);
    }
    lock.unlock();
    kernel::waitOverlapped(own, INT64_MAX);
}

BOOL PipeEnd::startLocked(Request::Kind kind, const void* buffer, DWORD size, DWORD* done,
                          OVERLAPPED* ov) {
    std::lock_guard<std::mutex> lock(pipeMutex());
    if (kind == Request::Connect) {
        switch (state) {
            case PipeState::Connected:
                SetLastError(ERROR_PIPE_CONNECTED);
                return FALSE;
            case PipeState::Closing:
                SetLastError(ERROR_NO_DATA);
                return FALSE;
            case PipeState::Disconnected:
            case PipeState::Listening:
                state = PipeState::Listening;
                break;
        }
    } else if (DWORD error = stateError(this, kind)) {
        SetLastError(error);
        return FALSE;
    }
    kernel::beginOverlapped(ov);
    Request r{kind, nextRequestId.fetch_add(1), ov, GetCurrentThreadId()};
    r.size = size;
    if (kind == Request::Read) {
        auto* out = static_cast<uint8_t*>(const_cast<void*>(buffer));
        // What has come, unless more that the read wants waits at the writer.
        bool whole = inboxSize(this) >= size || !waitingAtWriter(this);
        if ((inboxSize(this) && whole) || size == 0) {
            size_t n = takeInbox(this, out, size);
            readTotal += n;
            noteRead(this);
            completeOverlapped(ov, kStatusSuccess, n);
            if (done) *done = DWORD(n);
            return TRUE;
        }
        r.readBuffer = out;
        queueRequest(this, r);
        if (waitingAtWriter(this)) pullForReads(this);
    } else if (kind == Request::Write) {
        r.writeBuffer = static_cast<const uint8_t*>(buffer);
        queueRequest(this, r);
        pumpWrites(this);
        // A flush waiting since before this write now waits for these bytes too.
        completeFlushes(this);
        if (ov->Internal != kStatusPending) {
            if (done) *done = size;
            return TRUE;
        }
    } else {
        queueRequest(this, r);
        if (kind == Request::Flush) {
            if (state == PipeState::Closing) {
                failRequests(this, kStatusSuccess,
                             [](const Request& q) { return q.kind == Request::Flush; });
            } else {
                completeFlushes(this);
            }
            if (ov->Internal != kStatusPending) return TRUE;
        }
    }
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
}

bool PipeEnd::cancel(const OVERLAPPED* ov, DWORD threadId) {
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(pipeMutex());
        failRequests(this, kStatusCancelled, [&](const Request& r) {
            bool match = (!ov || r.ov == ov) && (!threadId || r.threadId == threadId);
            found = found || match;
            return match;
        });
        // What a cancelled write left waiting no longer waits, and the writes behind it move
        // up.
        pumpWrites(this);
        completeFlushes(this);
    }
    // CancelIo cancels the calling thread's requests, CancelIoEx anyone's.
    journalCancel(name, threadId ? "CancelIo" : "CancelIoEx", found);
    return found;
}

BOOL PipeEnd::disconnect() {
    if (!server) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(pipeMutex());
    if (state == PipeState::Disconnected) {
        SetLastError(ERROR_PIPE_NOT_CONNECTED);
        return FALSE;
    }
    // Unread data in both directions is thrown away; the client learns it was forced off.
    if (dataFd >= 0) {
        outbox.clear();
        outboxHead = 0;
        outbox = wireMessage(kMsgDisconnect, nullptr, 0);
        closeData(this, true);
    }
    dropHandshakes(this);
    inbox.clear();
    inboxHead = 0;
    state = PipeState::Disconnected;
    failRequests(this, kStatusPipeDisconnected, [](const Request&) { return true; });
    clientPid = 0;
    return TRUE;
}

BOOL PipeEnd::peek(void* buffer, DWORD size, DWORD* read, DWORD* total, DWORD* left) {
    std::unique_lock<std::mutex> lock(pipeMutex());
    if (DWORD error = stateError(this, Request::Read)) {
        SetLastError(error);
        return FALSE;
    }
    // The bytes of a write that waits for room count as available, and a buffer gets them as it
    // gets the rest: they are fetched first (the writer's pipe thread sends them at once; a
    // writer that no longer answers leaves the buffer with what has come).
    if (buffer && size > inboxSize(this) && waitingAtWriter(this)) {
        pullUpTo(this, readTotal + size);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (size > inboxSize(this) && waitingAtWriter(this) &&
               std::chrono::steady_clock::now() < until) {
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            lock.lock();
        }
        if (DWORD error = stateError(this, Request::Read)) {
            SetLastError(error);
            return FALSE;
        }
    }
    size_t n = buffer ? std::min<size_t>(size, inboxSize(this)) : 0;
    if (n) std::memcpy(buffer, inbox.data() + inboxHead, n);
    if (read) *read = DWORD(n);
    if (total)
        *total = DWORD(std::min<uint64_t>(inboxSize(this) + waitingAtWriter(this), 0xFFFFFFFF));
    if (left) *left = 0;  // byte mode: no message boundaries
    return TRUE;
}

}  // namespace sim::pipes
