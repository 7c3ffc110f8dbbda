// Named pipes: instances and names, connecting, overlapped and synchronous transfers, the
// reader's quota, cancelling, broken and disconnected pipes, and pipes between two processes.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform_sim/control.h"
#include "test_util.h"

extern char** environ;

namespace {

const wchar_t* kName = L"\\\\.\\pipe\\SimPipeTest";

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    Handle() = default;
    explicit Handle(HANDLE v) : h(v) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset() {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
    bool valid() const { return h && h != INVALID_HANDLE_VALUE; }
    operator HANDLE() const { return h; }
};

HANDLE makeServer(DWORD maxInstances = 1, DWORD outBuffer = 65536, DWORD inBuffer = 65536,
                  DWORD extraOpen = FILE_FLAG_OVERLAPPED, const wchar_t* name = kName) {
    return CreateNamedPipeW(
        name, PIPE_ACCESS_DUPLEX | extraOpen,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, maxInstances,
        outBuffer, inBuffer, 0, nullptr);
}

HANDLE openClient(DWORD flags = FILE_FLAG_OVERLAPPED, const wchar_t* name = kName,
                  DWORD access = GENERIC_READ | GENERIC_WRITE) {
    return CreateFileW(name, access, 0, nullptr, OPEN_EXISTING, flags, nullptr);
}

// An overlapped request with its own manual-reset event.
struct Io {
    OVERLAPPED ov{};
    Handle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    Io() { ov.hEvent = event; }
    bool signalled(DWORD ms = 0) { return WaitForSingleObject(event, ms) == WAIT_OBJECT_0; }
    // The result once the request has ended: bytes, or the error as a negative number.
    long long result(HANDLE h) {
        DWORD n = 0;
        if (!GetOverlappedResult(h, &ov, &n, TRUE)) return -static_cast<long long>(GetLastError());
        return n;
    }
};

// Starts an overlapped write; returns true when it completed at once.
bool startWrite(HANDLE h, const std::string& bytes, Io& io) {
    if (WriteFile(h, bytes.data(), DWORD(bytes.size()), nullptr, &io.ov)) return true;
    EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
    return false;
}

std::string readExactly(HANDLE h, size_t count) {
    std::string out;
    std::vector<char> buffer(65536);
    while (out.size() < count) {
        Io io;
        DWORD n = 0;
        if (!ReadFile(h, buffer.data(), DWORD(std::min(buffer.size(), count - out.size())), &n,
                      &io.ov)) {
            if (GetLastError() != ERROR_IO_PENDING) break;
            long long r = io.result(h);
            if (r <= 0) break;
            n = DWORD(r);
        }
        out.append(buffer.data(), n);
    }
    return out;
}

DWORD available(HANDLE h) {
    DWORD total = 0;
    EXPECT_TRUE(PeekNamedPipe(h, nullptr, 0, nullptr, &total, nullptr)) << GetLastError();
    return total;
}

// Waits (real time) until the pipe thread has delivered `count` bytes to this end.
bool waitAvailable(HANDLE h, DWORD count) {
    for (int i = 0; i < 5000; i++) {
        DWORD total = 0;
        if (PeekNamedPipe(h, nullptr, 0, nullptr, &total, nullptr) && total >= count) return true;
        usleep(1000);
    }
    return false;
}

struct Connected {
    Handle server{makeServer()};
    Handle client{openClient()};
};

TEST(Pipes, InstancesAndTheLifeOfTheName) {
    simctl::ScopedMachine m;
    Handle first(makeServer(1, 65536, 65536, FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE));
    ASSERT_TRUE(first.valid()) << GetLastError();
    // A second instance with the first-instance flag, or beyond the limit of one.
    EXPECT_EQ(makeServer(1, 65536, 65536, FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(makeServer(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PIPE_BUSY));
    // Names are compared without regard to case.
    EXPECT_EQ(makeServer(1, 65536, 65536, FILE_FLAG_OVERLAPPED, L"\\\\.\\PIPE\\simpipetest"),
              INVALID_HANDLE_VALUE);

    // The name lives while the client's handle is open, after the server closed its own.
    Handle client(openClient());
    ASSERT_TRUE(client.valid()) << GetLastError();
    first.reset();
    EXPECT_EQ(makeServer(1, 65536, 65536, FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    client.reset();
    Handle again(makeServer(1, 65536, 65536, FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE));
    EXPECT_TRUE(again.valid()) << GetLastError();

    // Two instances of an unlimited pipe serve two clients.
    Handle a(makeServer(PIPE_UNLIMITED_INSTANCES, 4096, 4096, FILE_FLAG_OVERLAPPED,
                        L"\\\\.\\pipe\\two"));
    Handle b(makeServer(PIPE_UNLIMITED_INSTANCES, 4096, 4096, FILE_FLAG_OVERLAPPED,
                        L"\\\\.\\pipe\\two"));
    ASSERT_TRUE(a.valid() && b.valid());
    Handle c1(openClient(FILE_FLAG_OVERLAPPED, L"\\\\.\\pipe\\two"));
    Handle c2(openClient(FILE_FLAG_OVERLAPPED, L"\\\\.\\pipe\\two"));
    EXPECT_TRUE(c1.valid() && c2.valid());
    EXPECT_EQ(openClient(FILE_FLAG_OVERLAPPED, L"\\\\.\\pipe\\two"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PIPE_BUSY));
}

TEST(Pipes, RefusesWhatItDoesNotModelOrThatIsMalformed) {
    simctl::ScopedMachine m;
    struct Case {
        const wchar_t* name;
        DWORD openMode, pipeMode, maxInstances, error;
    } cases[] = {
        {L"\\\\.\\pipe\\", PIPE_ACCESS_DUPLEX, 0, 1, ERROR_INVALID_NAME},
        {L"\\\\.\\pipe\\a\\b", PIPE_ACCESS_DUPLEX, 0, 1, ERROR_INVALID_NAME},
        {L"C:\\pipe", PIPE_ACCESS_DUPLEX, 0, 1, ERROR_INVALID_NAME},
        {L"\\\\.\\pipe\\x", 0, 0, 1, ERROR_INVALID_PARAMETER},
        {L"\\\\.\\pipe\\x", PIPE_ACCESS_DUPLEX, 0, 0, ERROR_INVALID_PARAMETER},
        {L"\\\\.\\pipe\\x", PIPE_ACCESS_DUPLEX, 0, 256, ERROR_INVALID_PARAMETER},
        {L"\\\\.\\pipe\\x", PIPE_ACCESS_DUPLEX, PIPE_READMODE_MESSAGE, 1, ERROR_INVALID_PARAMETER},
        {L"\\\\.\\pipe\\x", PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, ERROR_NOT_SUPPORTED},
        {L"\\\\.\\pipe\\x", PIPE_ACCESS_DUPLEX, PIPE_NOWAIT, 1, ERROR_NOT_SUPPORTED},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            CreateNamedPipeW(c.name, c.openMode, c.pipeMode, c.maxInstances, 0, 0, 0, nullptr),
            INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error) << c.openMode << " " << c.pipeMode;
    }
    simctl::injectFault("CreateNamedPipeW", 1, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(makeServer(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
}

// A name is UTF-16: a character beyond U+FFFF is a pair of units, which tells it from another
// character with the same first unit; a unit above 0xFFFF is an invalid name.
TEST(Pipes, NamesAreUtf16) {
    simctl::ScopedMachine m;
    const std::wstring name = L"\\\\.\\pipe\\face " + kWideEmoji;
    Handle server(makeServer(1, 4096, 4096, FILE_FLAG_OVERLAPPED, name.c_str()));
    ASSERT_TRUE(server.valid()) << GetLastError();
    EXPECT_TRUE(WaitNamedPipeW(name.c_str(), 10));
    const std::wstring other =
        L"\\\\.\\pipe\\face " + std::wstring{wchar_t(0xD83D), wchar_t(0xDE01)};
    EXPECT_FAILS_WITH(openClient(FILE_FLAG_OVERLAPPED, other.c_str()), INVALID_HANDLE_VALUE,
                      ERROR_FILE_NOT_FOUND);
    Handle client(openClient(FILE_FLAG_OVERLAPPED, name.c_str()));
    EXPECT_TRUE(client.valid()) << GetLastError();

    const std::wstring bad = L"\\\\.\\pipe\\face " + kNotUtf16;
    EXPECT_FAILS_WITH(makeServer(1, 4096, 4096, FILE_FLAG_OVERLAPPED, bad.c_str()),
                      INVALID_HANDLE_VALUE, ERROR_INVALID_NAME);
    EXPECT_FAILS_WITH(WaitNamedPipeW(bad.c_str(), 10), FALSE, ERROR_INVALID_NAME);
    EXPECT_FAILS_WITH(openClient(FILE_FLAG_OVERLAPPED, bad.c_str()), INVALID_HANDLE_VALUE,
                      ERROR_INVALID_NAME);
}

TEST(Pipes, ConnectingInEitherOrder) {
    simctl::ScopedMachine m;
    EXPECT_EQ(openClient(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));

    // The server waits first: the connect pends and its event is signalled by the client's open.
    Handle server(makeServer());
    Io connect;
    EXPECT_FALSE(ConnectNamedPipe(server, &connect.ov));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
    EXPECT_FALSE(connect.signalled());
    Handle client(openClient());
    ASSERT_TRUE(client.valid()) << GetLastError();
    EXPECT_TRUE(connect.signalled(5000));
    EXPECT_EQ(connect.result(server), 0);
    // One instance, one client.
    EXPECT_EQ(openClient(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PIPE_BUSY));
    ULONG pid = 0;
    EXPECT_TRUE(GetNamedPipeClientProcessId(server, &pid));
    EXPECT_EQ(pid, GetCurrentProcessId());
    EXPECT_TRUE(GetNamedPipeServerProcessId(client, &pid));
    EXPECT_EQ(pid, GetCurrentProcessId());

    // The client comes first: ConnectNamedPipe says so, and the connection is good.
    Handle server2(makeServer(1, 4096, 4096, FILE_FLAG_OVERLAPPED, L"\\\\.\\pipe\\first"));
    Handle client2(openClient(FILE_FLAG_OVERLAPPED, L"\\\\.\\pipe\\first"));
    ASSERT_TRUE(client2.valid());
    for (int i = 0; i < 5000 && !GetNamedPipeClientProcessId(server2, &pid); i++) usleep(1000);
    Io late;
    EXPECT_FALSE(ConnectNamedPipe(server2, &late.ov));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PIPE_CONNECTED));

    // A client that came and went before the server's connect: the pipe is being closed.
    client2.reset();
    for (int i = 0; i < 5000; i++) {
        if (!PeekNamedPipe(server2, nullptr, 0, nullptr, nullptr, nullptr)) break;
        usleep(1000);
    }
    EXPECT_FALSE(ConnectNamedPipe(server2, &late.ov));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_DATA));
}

TEST(Pipes, BytesFlowBothWaysAsOneStream) {
    simctl::ScopedMachine m;
    Connected p;
    ASSERT_TRUE(p.client.valid()) << GetLastError();
    // A read pends until bytes come, and takes what there is up to its size.
    char buf[16] = {};
    Io read;
    EXPECT_FALSE(ReadFile(p.server, buf, sizeof buf, nullptr, &read.ov));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
    Io w1, w2;
    EXPECT_TRUE(startWrite(p.client, "abc", w1));
    EXPECT_TRUE(w1.signalled());
    EXPECT_EQ(read.result(p.server), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");

    // Writes join into one stream; peek sees it without taking it.
    EXPECT_TRUE(startWrite(p.client, "hello ", w1));
    EXPECT_TRUE(startWrite(p.client, "world", w2));
    ASSERT_TRUE(waitAvailable(p.server, 11));
    char peeked[4];
    DWORD got = 0, total = 0, left = 7;
    EXPECT_TRUE(PeekNamedPipe(p.server, peeked, 4, &got, &total, &left));
    EXPECT_EQ(std::string(peeked, got), "hell");
    EXPECT_EQ(total, 11u);
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(readExactly(p.server, 11), "hello world");
    EXPECT_EQ(available(p.server), 0u);

    // And the other way.
    Io back;
    EXPECT_TRUE(startWrite(p.server, "back", back));
    EXPECT_EQ(readExactly(p.client, 4), "back");
}

TEST(Pipes, AWritePendsWhileTheReadersQuotaIsFull) {
    simctl::ScopedMachine m;
    Handle server(makeServer(1, /*out*/ 8192, /*in*/ 4096));
    Handle client(openClient());
    ASSERT_TRUE(client.valid());
    // The server may run 8192 bytes ahead of the client's reads.
    // (A pending write reads its buffer until it completes, as on Windows.)
    const std::string as(8192, 'a'), bs(100, 'b');
    Io w1;
    EXPECT_TRUE(startWrite(server, as, w1));
    Io w2;
    EXPECT_FALSE(startWrite(server, bs, w2));
    EXPECT_FALSE(w2.signalled(50));
    // A read makes room and the waiting write completes.
    EXPECT_EQ(readExactly(client, 1000), std::string(1000, 'a'));
    EXPECT_TRUE(w2.signalled(5000));
    EXPECT_EQ(w2.result(server), 100);
    EXPECT_TRUE(readExactly(client, 7292) == std::string(7192, 'a') + bs);

    // A write larger than the quota completes once the reader has taken all but a quota's worth.
    std::string big(100000, 'c');
    Io w3;
    EXPECT_FALSE(startWrite(client, big, w3));
    std::string got = readExactly(server, big.size() - 4096);
    EXPECT_TRUE(w3.signalled(5000));
    EXPECT_EQ(w3.result(client), static_cast<long long>(big.size()));
    got += readExactly(server, 4096);
    EXPECT_EQ(got, big);
}

TEST(Pipes, TheBytesOfAWriteThatWaitsForRoomAreThereForTheReader) {
    simctl::ScopedMachine m;
    // The client may run 4096 bytes ahead of the server's reads.
    Handle server(makeServer(1, 4096, 4096));
    Handle client(openClient());
    ASSERT_TRUE(client.valid());
    std::string bytes(10000, '\0');
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = char(i * 7 % 251);
    Io w;
    EXPECT_FALSE(startWrite(client, bytes, w));
    // A peek counts the whole write, byte mode or not: no message is left.
    ASSERT_TRUE(waitAvailable(server, 1));
    DWORD total = 0, left = 7;
    EXPECT_TRUE(PeekNamedPipe(server, nullptr, 0, nullptr, &total, &left));
    EXPECT_EQ(total, 10000u);
    EXPECT_EQ(left, 0u);
    // A buffer gets the waiting bytes too, up to its size, and they stay in the pipe.
    std::string peeked(8000, '\0');
    DWORD got = 0;
    EXPECT_TRUE(PeekNamedPipe(server, peeked.data(), 8000, &got, &total, nullptr));
    EXPECT_EQ(got, 8000u);
    EXPECT_EQ(total, 10000u);
    EXPECT_TRUE(peeked == bytes.substr(0, 8000));
    EXPECT_FALSE(w.signalled());
    // One read takes it all, and the write completes.
    std::string read(10000, '\0');
    Io r;
    DWORD n = 0;
    if (!ReadFile(server, read.data(), 10000, &n, &r.ov)) {
        ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
        n = DWORD(r.result(server));
    }
    EXPECT_EQ(n, 10000u);
    EXPECT_TRUE(read == bytes);
    EXPECT_EQ(w.result(client), 10000);
    EXPECT_EQ(available(server), 0u);

    // A cancelled write's waiting bytes are no longer there: what is in the pipe stays, and a
    // read that wants more takes that.
    Handle server2(makeServer(1, 4096, 4096, FILE_FLAG_OVERLAPPED, L"\\\\.\\pipe\\cancelled"));
    Handle client2(openClient(FILE_FLAG_OVERLAPPED, L"\\\\.\\pipe\\cancelled"));
    ASSERT_TRUE(client2.valid());
    Io again;
    EXPECT_FALSE(startWrite(client2, bytes, again));
    ASSERT_TRUE(waitAvailable(server2, 10000));
    EXPECT_TRUE(CancelIoEx(client2, &again.ov));
    EXPECT_EQ(again.result(client2), -ERROR_OPERATION_ABORTED);
    for (int i = 0; i < 5000 && available(server2) != 4096; i++) usleep(1000);
    EXPECT_EQ(available(server2), 4096u);
    Io r2;
    if (!ReadFile(server2, read.data(), 10000, &n, &r2.ov)) {
        ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
        n = DWORD(r2.result(server2));
    }
    EXPECT_EQ(n, 4096u);
    EXPECT_TRUE(read.substr(0, 4096) == bytes.substr(0, 4096));
}

TEST(Pipes, CancellingEndsTheRequestWithWhatMoved) {
    simctl::ScopedMachine m;
    Handle server(makeServer(1, 4096, 4096));
    Handle client(openClient());
    ASSERT_TRUE(client.valid());
    char buf[8];
    Io read;
    EXPECT_FALSE(ReadFile(client, buf, sizeof buf, nullptr, &read.ov));
    Io other;
    EXPECT_FALSE(CancelIoEx(client, &other.ov));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_FOUND));
    EXPECT_TRUE(CancelIoEx(client, &read.ov));
    EXPECT_TRUE(read.signalled());
    EXPECT_EQ(read.result(client), -ERROR_OPERATION_ABORTED);

    // A write cancelled part-way keeps the part already in the pipe.
    Io write;
    std::string bytes(10000, 'x');
    EXPECT_FALSE(startWrite(server, bytes, write));
    EXPECT_TRUE(CancelIoEx(server, nullptr));
    DWORD moved = 0;
    EXPECT_FALSE(GetOverlappedResult(server, &write.ov, &moved, TRUE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(moved, 4096u);
    EXPECT_EQ(readExactly(client, 4096), std::string(4096, 'x'));
    // Nothing of the cancelled rest follows.
    const std::string mark = "!";
    Io next;
    startWrite(server, mark, next);
    EXPECT_EQ(readExactly(client, 1), "!");
    EXPECT_EQ(next.result(server), 1);

    // Closing the handle cancels what is pending on it.
    Io pending;
    EXPECT_FALSE(ReadFile(client, buf, sizeof buf, nullptr, &pending.ov));
    client.reset();
    EXPECT_TRUE(pending.signalled());
    EXPECT_EQ(pending.result(nullptr), -ERROR_OPERATION_ABORTED);
}

TEST(Pipes, WaitingReadsAreCountedAndEveryCancelIsJournaled) {
    simctl::ScopedMachine m;
    Handle server(makeServer(1, 4096, 4096));
    Handle client(openClient());
    ASSERT_TRUE(client.valid());
    const std::string name = "\\\\.\\PIPE\\simpipetest";  // any letter case
    EXPECT_EQ(simctl::pendingPipeReads(name), 0);
    char a[4], b[4], c[4];
    Io first, second, serverRead;
    EXPECT_FALSE(ReadFile(client, a, sizeof a, nullptr, &first.ov));
    EXPECT_FALSE(ReadFile(client, b, sizeof b, nullptr, &second.ov));
    EXPECT_FALSE(ReadFile(server, c, sizeof c, nullptr, &serverRead.ov));
    // Both ends of the pipe are in this process; another pipe has none.
    EXPECT_EQ(simctl::pendingPipeReads(name), 3);
    EXPECT_EQ(simctl::pendingPipeReads("\\\\.\\pipe\\other"), 0);

    // A read that bytes complete, and one cancelled, wait no more.
    Io write;
    startWrite(server, "abcd", write);
    EXPECT_EQ(first.result(client), 4);
    EXPECT_EQ(simctl::pendingPipeReads(name), 2);
    EXPECT_TRUE(CancelIoEx(client, &second.ov));
    EXPECT_FALSE(CancelIoEx(client, &second.ov));
    EXPECT_TRUE(CancelIo(client));
    EXPECT_EQ(simctl::pendingPipeReads(name), 1);
    // A close cancels what is pending on the handle, or finds nothing.
    server.reset();
    EXPECT_EQ(serverRead.result(nullptr), -ERROR_OPERATION_ABORTED);
    EXPECT_EQ(simctl::pendingPipeReads(name), 0);
    client.reset();

    std::vector<std::pair<std::string, bool>> cancels;
    for (const auto& r : simctl::journal("pipes")) {
        if (r["event"] != "cancel") continue;
        EXPECT_EQ(r["name"], "\\\\.\\pipe\\SimPipeTest");
        EXPECT_EQ(r["pid"], getpid());
        cancels.emplace_back(r["call"], r["found"]);
    }
    std::vector<std::pair<std::string, bool>> want = {
        {"CancelIoEx", true}, {"CancelIoEx", false}, {"CancelIo", false},
        {"close", true},      {"close", false},
    };
    EXPECT_EQ(cancels, want);
}

TEST(Pipes, ABrokenPipeKeepsWhatWasWrittenThenFails) {
    simctl::ScopedMachine m;
    Connected p;
    ASSERT_TRUE(p.client.valid());
    // A write that waits for room when the reader goes fails as a broken pipe...
    Handle server(makeServer(1, 4096, 4096, FILE_FLAG_OVERLAPPED, L"\\\\.\\pipe\\b2"));
    Handle client(openClient(FILE_FLAG_OVERLAPPED, L"\\\\.\\pipe\\b2"));
    const std::string many(5000, 's');
    Io stuck;
    EXPECT_FALSE(startWrite(server, many, stuck));
    client.reset();
    EXPECT_TRUE(stuck.signalled(5000));
    EXPECT_EQ(stuck.result(server), -ERROR_BROKEN_PIPE);
    // ...and later writes find the pipe being closed.
    Io after;
    EXPECT_FALSE(WriteFile(server, "x", 1, nullptr, &after.ov));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_DATA));

    // Bytes written before the writer closed are still read, then the pipe is broken.
    Io w;
    EXPECT_TRUE(startWrite(p.client, "last words", w));
    p.client.reset();
    EXPECT_EQ(readExactly(p.server, 10), "last words");
    // The close reaches the server's end shortly after (another process's close always does):
    // a read started before it ends as broken, one started after it fails at once.
    char buf[4];
    Io read;
    if (!ReadFile(p.server, buf, sizeof buf, nullptr, &read.ov) &&
        GetLastError() == ERROR_IO_PENDING) {
        EXPECT_EQ(read.result(p.server), -ERROR_BROKEN_PIPE);
    } else {
        EXPECT_EQ(GetLastError(), DWORD(ERROR_BROKEN_PIPE));
    }
    EXPECT_FALSE(ReadFile(p.server, buf, sizeof buf, nullptr, &read.ov));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BROKEN_PIPE));
    EXPECT_FALSE(PeekNamedPipe(p.server, nullptr, 0, nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BROKEN_PIPE));
}

TEST(Pipes, DisconnectForcesTheClientOffAndTheInstanceServesAgain) {
    simctl::ScopedMachine m;
    Connected p;
    ASSERT_TRUE(p.client.valid());
    char buf[4];
    Io read;
    EXPECT_FALSE(ReadFile(p.client, buf, sizeof buf, nullptr, &read.ov));
    Io w;
    EXPECT_TRUE(startWrite(p.client, "unread", w));
    ASSERT_TRUE(waitAvailable(p.server, 6));
    EXPECT_TRUE(DisconnectNamedPipe(p.server));
    EXPECT_TRUE(read.signalled(5000));
    EXPECT_EQ(read.result(p.client), -ERROR_PIPE_NOT_CONNECTED);
    Io w2;
    EXPECT_FALSE(WriteFile(p.client, "x", 1, nullptr, &w2.ov));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PIPE_NOT_CONNECTED));
    // Until the server listens again, the instance is busy; unread data is gone.
    EXPECT_EQ(openClient(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PIPE_BUSY));
    EXPECT_FALSE(PeekNamedPipe(p.server, nullptr, 0, nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PIPE_NOT_CONNECTED));
    Io connect;
    EXPECT_FALSE(ConnectNamedPipe(p.server, &connect.ov));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
    Handle next(openClient());
    ASSERT_TRUE(next.valid()) << GetLastError();
    EXPECT_EQ(connect.result(p.server), 0);
    Io w3;
    EXPECT_TRUE(startWrite(next, "new", w3));
    EXPECT_EQ(readExactly(p.server, 3), "new");
}

TEST(Pipes, SynchronousHandlesBlockAndFlushWaitsForTheReader) {
    simctl::ScopedMachine m;
    Handle server(makeServer(1, 65536, 65536, 0));
    std::atomic<bool> connected{false};
    std::thread t([&] {
        // The client may come first: the connection is good then too.
        connected = ConnectNamedPipe(server, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
    });
    Handle client(openClient(0));
    ASSERT_TRUE(client.valid());
    t.join();
    EXPECT_TRUE(connected);

    std::atomic<bool> flushed{false};
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(server, "sync", 4, &n, nullptr));
    EXPECT_EQ(n, 4u);
    std::thread f([&] { flushed = FlushFileBuffers(server) != FALSE; });
    usleep(50000);
    EXPECT_FALSE(flushed);
    char buf[8];
    EXPECT_TRUE(ReadFile(client, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "sync");
    f.join();
    EXPECT_TRUE(flushed);

    // A blocking read returns when another thread writes.
    std::thread writer([&] {
        usleep(20000);
        DWORD w = 0;
        WriteFile(server, "late", 4, &w, nullptr);
    });
    EXPECT_TRUE(ReadFile(client, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "late");
    writer.join();
    // An overlapped request without an OVERLAPPED is refused on an overlapped handle.
    Handle os(makeServer(1, 4096, 4096, FILE_FLAG_OVERLAPPED, L"\\\\.\\pipe\\ov"));
    EXPECT_FALSE(ReadFile(os, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

// A blocking read on its own thread: what it read, or "error N".
std::thread blockingRead(HANDLE h, std::string* got) {
    return std::thread([h, got] {
        char buf[16];
        DWORD n = 0;
        *got = ReadFile(h, buf, sizeof buf, &n, nullptr)
                   ? std::string(buf, n)
                   : "error " + std::to_string(GetLastError());
    });
}

// Waits (real time, 20 s at most) until a read waits on the pipe in this process.
bool readWaiting(const std::string& name) {
    for (int i = 0; i < 20000; i++) {
        if (simctl::pendingPipeReads(name) > 0) return true;
        usleep(1000);
    }
    return false;
}

TEST(Pipes, ABlockingRequestEndsByWhatTheOtherEndDoes) {
    simctl::ScopedMachine m;
    const std::string name = "\\\\.\\pipe\\SimPipeTest";
    Handle server(makeServer(1, 4096, 4096));
    Handle client(openClient(0));
    ASSERT_TRUE(client.valid()) << GetLastError();
    std::string got;
    // Bytes come.
    std::thread reader = blockingRead(client, &got);
    EXPECT_TRUE(readWaiting(name));
    Io w;
    startWrite(server, "bytes", w);
    reader.join();
    EXPECT_EQ(got, "bytes");
    // A write waits for room until the other end reads.
    std::string big(10000, 'w');
    std::thread writer([&] {
        DWORD n = 0;
        EXPECT_TRUE(WriteFile(client, big.data(), DWORD(big.size()), &n, nullptr));
        EXPECT_EQ(n, big.size());
    });
    EXPECT_EQ(readExactly(server, big.size()), big);
    writer.join();
    // The server forces the client off.
    reader = blockingRead(client, &got);
    EXPECT_TRUE(readWaiting(name));
    EXPECT_TRUE(DisconnectNamedPipe(server));
    reader.join();
    EXPECT_EQ(got, "error " + std::to_string(ERROR_PIPE_NOT_CONNECTED));
}

TEST(Pipes, AFlushAfterTheReaderClosedSucceedsWhenItHadReadEverything) {
    simctl::ScopedMachine m;
    for (bool readFirst : {true, false}) {
        Handle server(makeServer(1, 65536, 65536));
        Handle client(openClient());
        ASSERT_TRUE(client.valid());
        Io w;
        EXPECT_TRUE(startWrite(server, "few", w));
        if (readFirst) {
            EXPECT_EQ(readExactly(client, 3), "few");
        }
        client.reset();
        // The close reaches the server's end; a read there then fails.
        char buf[1];
        Io read;
        if (!ReadFile(server, buf, 1, nullptr, &read.ov) && GetLastError() == ERROR_IO_PENDING)
            read.result(server);
        EXPECT_EQ(FlushFileBuffers(server), readFirst ? TRUE : FALSE) << readFirst;
        if (!readFirst) {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_BROKEN_PIPE));
        }
    }
}

TEST(Pipes, WaitNamedPipe) {
    simctl::ScopedMachine m;
    EXPECT_FALSE(WaitNamedPipeW(kName, 10));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    Handle server(makeServer());
    EXPECT_TRUE(WaitNamedPipeW(kName, NMPWAIT_USE_DEFAULT_WAIT));
    Handle client(openClient());
    EXPECT_FALSE(WaitNamedPipeW(kName, 20));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SEM_TIMEOUT));
}

TEST(Pipes, DirectionAndAccess) {
    simctl::ScopedMachine m;
    Handle inbound(CreateNamedPipeW(L"\\\\.\\pipe\\in", PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                    0, 1, 4096, 4096, 0, nullptr));
    EXPECT_EQ(openClient(FILE_FLAG_OVERLAPPED, L"\\\\.\\pipe\\in"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    Handle writer(openClient(FILE_FLAG_OVERLAPPED, L"\\\\.\\pipe\\in", GENERIC_WRITE));
    ASSERT_TRUE(writer.valid()) << GetLastError();
    char buf[1];
    Io io;
    EXPECT_FALSE(ReadFile(writer, buf, 1, nullptr, &io.ov));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(WriteFile(inbound, "x", 1, nullptr, &io.ov));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
}

TEST(Pipes, TheDaclDecidesWhoMayOpen) {
    simctl::ScopedMachine m;
    const std::string console = "S-1-5-21-1004336348-1177238915-682003330-1001";
    const std::string other = "S-1-5-21-1004336348-1177238915-682003330-1002";
    auto as = [](const std::string& sid) {
        simctl::setProcessIdentity(getpid(), {{"userSid", sid}, {"sessionId", 1}});
    };
    // LocalSystem everything, the console user read and write, nobody else anything.
    std::wstring sddl =
        L"D:P(A;;GA;;;SY)(A;;GRGW;;;" + std::wstring(console.begin(), console.end()) + L")";
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                     &sd, nullptr));
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    Handle server(CreateNamedPipeW(kName, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, 0, 1, 4096,
                                   4096, 0, &sa));
    LocalFree(sd);
    ASSERT_TRUE(server.valid()) << GetLastError();
    as(other);
    EXPECT_EQ(openClient(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    as(console);
    Handle client(openClient());
    EXPECT_TRUE(client.valid()) << GetLastError();

    // The default descriptor lets everyone read, but only its creator (and the system and the
    // administrators) write.
    Handle open(makeServer(1, 4096, 4096, FILE_FLAG_OVERLAPPED, L"\\\\.\\pipe\\default"));
    as(other);
    EXPECT_EQ(openClient(FILE_FLAG_OVERLAPPED, L"\\\\.\\pipe\\default"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    Handle reader(openClient(FILE_FLAG_OVERLAPPED, L"\\\\.\\pipe\\default", GENERIC_READ));
    EXPECT_TRUE(reader.valid()) << GetLastError();
    as(console);
}

// ---- two processes --------------------------------------------------------------------------

struct Peer {
    pid_t pid = -1;
    Peer(const std::wstring& name, std::vector<std::string> args) {
        std::vector<std::string> all = {PIPE_PEER, std::string(name.begin(), name.end())};
        for (auto& a : args) all.push_back(a);
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn(&pid, PIPE_PEER, nullptr, nullptr, argv.data(), environ);
    }
    int wait() {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST(Pipes, AnotherProcessIsTheClient) {
    simctl::ScopedMachine m;
    Handle server(makeServer(1, 1048576, 65536));
    Io connect;
    ConnectNamedPipe(server, &connect.ov);
    Peer peer(kName, {"echo"});
    EXPECT_EQ(connect.result(server), 0);
    ULONG pid = 0;
    EXPECT_TRUE(GetNamedPipeClientProcessId(server, &pid));
    EXPECT_EQ(pid, ULONG(peer.pid));
    auto records = simctl::journal("pipes");
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back()["impersonation"], "identification");
    EXPECT_EQ(records.back()["client"], peer.pid);

    // 4 MiB through the echo, both quotas full on the way.
    std::string bytes(4 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = char(i * 13 % 256);
    Io w;
    startWrite(server, bytes, w);
    EXPECT_EQ(readExactly(server, bytes.size()), bytes);
    EXPECT_EQ(w.result(server), static_cast<long long>(bytes.size()));
    server.reset();
    EXPECT_EQ(peer.wait(), 0);
}

TEST(Pipes, AnotherProcessWritesAndSeesTheServer) {
    simctl::ScopedMachine m;
    Handle server(makeServer());
    Peer peer(kName, {"pid"});
    Io connect;
    if (!ConnectNamedPipe(server, &connect.ov) && GetLastError() == ERROR_IO_PENDING) {
        EXPECT_EQ(connect.result(server), 0);
    }
    std::string text = readExactly(server, std::to_string(getpid()).size());
    EXPECT_EQ(text, std::to_string(getpid()));
    server.reset();
    EXPECT_EQ(peer.wait(), 0);

    Handle again(makeServer());
    Peer sender(kName, {"send", "300000"});
    Io c2;
    if (!ConnectNamedPipe(again, &c2.ov) && GetLastError() == ERROR_IO_PENDING) {
        EXPECT_EQ(c2.result(again), 0);
    }
    // The other process's one write, most of it waiting for room, is there at once.
    ASSERT_TRUE(waitAvailable(again, 1));
    EXPECT_EQ(available(again), 300000u);
    std::string got = readExactly(again, 300000);
    ASSERT_EQ(got.size(), 300000u);
    bool same = true;
    for (size_t i = 0; i < got.size(); i++) same = same && (unsigned char)got[i] == i * 7 % 251;
    EXPECT_TRUE(same);
    again.reset();
    EXPECT_EQ(sender.wait(), 0);

    // No server: the peer's open fails with the system's error.
    Peer lonely(L"\\\\.\\pipe\\nobody", {"echo"});
    EXPECT_EQ(lonely.wait(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
