// The secure-desktop pipe client: opens the agent's pipe once the process serving it has shown
// itself to be the installed agent, then moves bytes unchanged both ways. A reader thread per
// connection hands what it reads to JavaScript through a thread-safe function; it never waits for
// JavaScript, so a teardown on the JavaScript thread only waits for a cancelled read.
#include "secure_pipe.h"

#include <knownfolders.h>
#include <shlobj.h>

#include <memory>
#include <new>
#include <string>

#include "arguments.h"
#include "functions.h"
#include "install_layout.h"
#include "pipe_protocol.h"
#include "protected_path.h"

namespace hostinput {

namespace {

constexpr DWORD kReadSize = 65536;
constexpr size_t kMaxWrite = 65536;
// Received and not yet delivered: the largest payload the agent sends.
constexpr uint64_t kMaxUndelivered = 16777216;
constexpr DWORD kReadSliceMs = 100;
constexpr DWORD kPipeOpenFlags =
    FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
static_assert(kPipeOpenFlags == 0x40110000);

void markClosed(SecureDesktopConnection* c) {
    c->closed.store(true, std::memory_order_seq_cst);
}

bool isClosed(const SecureDesktopConnection* c) {
    return c->closed.load(std::memory_order_acquire);
}

}  // namespace

bool VerifySecureDesktopServer(HANDLE pipe, bool dev) {
    ULONG serverPid = 0;
    if (!GetNamedPipeServerProcessId(pipe, &serverPid)) return false;
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, serverPid));
    if (!process) return false;
    UniqueHandle token;
    if (!OpenProcessToken(process.get(), TOKEN_QUERY, token.put())) return false;
    std::vector<uint8_t> user = readTokenUser(token.get());
    if (user.size() < sizeof(TOKEN_USER)) return false;
    if (!IsWellKnownSid(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, WinLocalSystemSid))
        return false;
    std::wstring image(32768, L'\0');
    DWORD size = DWORD(image.size());
    if (!QueryFullProcessImageNameW(process.get(), 0, image.data(), &size)) return false;
    image.resize(size);
    std::wstring programFiles = knownFolderPath(FOLDERID_ProgramFiles, nullptr);
    if (programFiles.empty()) return false;
    std::wstring folder = programFiles + productFolderName(dev);
    std::wstring expected = folder + kAgentProgramName;
    if (!equalPathsIgnoringAsciiCase(image, expected)) return false;
    return isProtectedPath(programFiles) && isProtectedPath(folder) && isProtectedPath(expected);
}

namespace {

// Hands a chunk over without blocking; the queue owns it once accepted, otherwise it is freed.
bool handOver(SecureDesktopConnection* c, PipeChunk* chunk) {
    if (napi_call_threadsafe_function(c->function, chunk, napi_tsfn_nonblocking) == napi_ok)
        return true;
    delete chunk;
    return false;
}

// A data chunk with a zeroed 64 KiB buffer, or null when memory ran out.
std::unique_ptr<PipeChunk> newDataChunk() noexcept {
    std::unique_ptr<PipeChunk> chunk(new (std::nothrow) PipeChunk());
    if (!chunk) return nullptr;
    try {
        chunk->bytes.assign(kReadSize, 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return chunk;
}

// One read of up to 64 KiB. Returns the chunk, or null with *code saying why the reader ends.
// Memory that runs out ends the connection as a failed read does (ERROR_NOT_ENOUGH_MEMORY): the
// shell's process goes on, and the agent sees its client go.
std::unique_ptr<PipeChunk> readOnce(SecureDesktopConnection* c, HANDLE event, DWORD* code) {
    std::unique_ptr<PipeChunk> chunk = newDataChunk();
    if (!chunk) {
        *code = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    ResetEvent(event);
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    if (!ReadFile(c->pipe, chunk->bytes.data(), kReadSize, nullptr, &overlapped)) {
        DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            *code = error;
            return nullptr;
        }
        for (;;) {
            if (isClosed(c)) {
                CancelIoEx(c->pipe, &overlapped);
                break;
            }
            if (WaitForSingleObject(event, kReadSliceMs) != WAIT_TIMEOUT) break;
        }
    }
    DWORD n = 0;
    if (!GetOverlappedResult(c->pipe, &overlapped, &n, TRUE)) {
        *code = GetLastError();
        return nullptr;
    }
    if (n == 0) {
        *code = ERROR_BROKEN_PIPE;
        return nullptr;
    }
    if (isClosed(c)) {
        *code = 0;
        return nullptr;
    }
    // A short read keeps only its bytes: the undelivered bound counts bytes, and a chunk that
    // held on to its whole read buffer would let the queue grow to 64 KiB per byte counted.
    if (n < kReadSize) {
        try {
            std::vector<uint8_t>(chunk->bytes.begin(), chunk->bytes.begin() + n).swap(chunk->bytes);
        } catch (const std::bad_alloc&) {
            *code = ERROR_NOT_ENOUGH_MEMORY;
            return nullptr;
        }
    }
    return chunk;
}

DWORD WINAPI PipeReaderThread(void* argument) {
    auto* c = static_cast<SecureDesktopConnection*>(argument);
    DWORD code = 0;
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) {
        code = GetLastError();
    } else {
        while (!isClosed(c)) {
            std::unique_ptr<PipeChunk> chunk = readOnce(c, event, &code);
            if (!chunk) break;
            uint64_t n = chunk->bytes.size();
            uint64_t before = c->callbacks->pending.fetch_add(n);
            if (before + n > kMaxUndelivered) {
                c->callbacks->pending.fetch_sub(n);
                code = ERROR_NOT_ENOUGH_MEMORY;
                break;
            }
            if (!handOver(c, chunk.release())) {
                c->callbacks->pending.fetch_sub(n);
                code = ERROR_OPERATION_ABORTED;
                break;
            }
        }
    }
    markClosed(c);
    CancelIoEx(c->pipe, nullptr);
    // The handle goes before the shell hears of the end: while it is open the pipe's name lives
    // on, and an agent started anew (after every restart of the old one) could not make its
    // first instance until the shell let go. A write waiting for the lock finds the connection
    // closed; one under way ends with the cancel above.
    {
        std::lock_guard<std::mutex> lock(c->writeMutex);
        CloseHandle(c->pipe);
        c->pipe = INVALID_HANDLE_VALUE;
    }
    auto* end = new (std::nothrow) PipeChunk();
    if (end) {
        end->code = code;
        end->end = true;
        handOver(c, end);
    }
    napi_release_threadsafe_function(c->function, napi_tsfn_release);
    if (event) CloseHandle(event);
    return 0;
}

void PipeCallJs(napi_env env, napi_value, void* context, void* data) {
    auto* chunk = static_cast<PipeChunk*>(data);
    if (!chunk) return;
    // Without an environment the runtime is emptying the queue of a function it has already
    // finalized: the callbacks record is gone, and nobody counts what is dropped.
    if (env) {
        auto* callbacks = static_cast<PipeCallbacks*>(context);
        callbacks->pending.fetch_sub(chunk->bytes.size());
        napi_value function = nullptr, argument = nullptr, self = nullptr;
        napi_get_reference_value(env, chunk->end ? callbacks->onClose : callbacks->onData,
                                 &function);
        if (chunk->end) {
            napi_create_uint32(env, chunk->code, &argument);
        } else {
            void* copy = nullptr;
            napi_create_buffer_copy(env, chunk->bytes.size(), chunk->bytes.data(), &copy,
                                    &argument);
        }
        napi_get_undefined(env, &self);
        if (function && argument) napi_call_function(env, self, function, 1, &argument, nullptr);
    }
    delete chunk;
}

void PipeFinalize(napi_env env, void* data, void*) {
    auto* callbacks = static_cast<PipeCallbacks*>(data);
    if (env) {
        napi_delete_reference(env, callbacks->onData);
        napi_delete_reference(env, callbacks->onClose);
    }
    delete callbacks;
}

void CloseSecureDesktopConnection(SecureDesktopConnection* c) {
    if (!c) return;
    markClosed(c);
    {
        // The reader may be closing the handle as it ends.
        std::lock_guard<std::mutex> lock(c->writeMutex);
        if (c->pipe != INVALID_HANDLE_VALUE) CancelIoEx(c->pipe, nullptr);
    }
    if (c->reader) {
        WaitForSingleObject(c->reader, INFINITE);
        CloseHandle(c->reader);
    }
    {
        std::lock_guard<std::mutex> lock(c->writeMutex);
        if (c->pipe != INVALID_HANDLE_VALUE) CloseHandle(c->pipe);
        c->pipe = INVALID_HANDLE_VALUE;
    }
    delete c;
}

struct ConnectionCloser {
    void operator()(SecureDesktopConnection* c) const { CloseSecureDesktopConnection(c); }
};

SecureDesktopConnection* takeConnection() {
    SecureDesktopConnection* c = securePipeSlot.connection;
    securePipeSlot.connection = nullptr;
    return c;
}

void throwError(napi_env env, const std::string& message) {
    napi_throw_error(env, nullptr, message.c_str());
}

bool isFunction(napi_env env, napi_value value) {
    napi_valuetype type = napi_undefined;
    return napi_typeof(env, value, &type) == napi_ok && type == napi_function;
}

}  // namespace

napi_value secureDesktopPipeOpen(napi_env env, napi_callback_info info) {
    Arguments a = readArguments(env, info, 3);
    bool dev = false;
    if (a.count != 3 || napi_get_value_bool(env, a.values[0], &dev) != napi_ok ||
        !isFunction(env, a.values[1]) || !isFunction(env, a.values[2])) {
        return booleanResult(env, false);
    }
    std::lock_guard<std::mutex> lock(securePipeSlot.mutex);
    if (securePipeSlot.connection && !isClosed(securePipeSlot.connection)) {
        throwError(env, "secure pipe already open");
        return nullptr;
    }
    CloseSecureDesktopConnection(takeConnection());

    // Until it is in the slot the connection belongs to this call: whatever ends it early (a
    // failed step, or memory that runs out) closes what was made, the pipe handle first.
    std::unique_ptr<SecureDesktopConnection, ConnectionCloser> c(new SecureDesktopConnection());
    c->owner = env;
    c->pipe = CreateFileW(pipeName(dev), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          kPipeOpenFlags, nullptr);
    if (c->pipe == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        c.reset();
        throwError(env, "CreateFileW error=" + std::to_string(error));
        return nullptr;
    }
    if (!VerifySecureDesktopServer(c->pipe, dev)) {
        c.reset();
        throwError(env, "server identity/ACL verification failed");
        return nullptr;
    }

    std::unique_ptr<PipeCallbacks> callbacks(new PipeCallbacks());
    napi_create_reference(env, a.values[1], 1, &callbacks->onData);
    napi_create_reference(env, a.values[2], 1, &callbacks->onClose);
    napi_value name = nullptr;
    napi_create_string_utf8(env, "SecureDesktopPipe", NAPI_AUTO_LENGTH, &name);
    if (napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, callbacks.get(),
                                        PipeFinalize, callbacks.get(), PipeCallJs,
                                        &c->function) != napi_ok) {
        napi_delete_reference(env, callbacks->onData);
        napi_delete_reference(env, callbacks->onClose);
        return booleanResult(env, false);
    }
    // The function's finalizer frees the callbacks from here on.
    c->callbacks = callbacks.release();
    napi_unref_threadsafe_function(env, c->function);
    c->reader = CreateThread(nullptr, 0, PipeReaderThread, c.get(), 0, nullptr);
    if (!c->reader) {
        // No reader will release the function: do it here, so that its finalizer frees the
        // callbacks and their references, and give the pipe back.
        napi_release_threadsafe_function(c->function, napi_tsfn_abort);
        return booleanResult(env, false);
    }
    CloseSecureDesktopConnection(takeConnection());
    securePipeSlot.connection = c.release();
    return booleanResult(env, true);
}

napi_value secureDesktopPipeWrite(napi_env env, napi_callback_info info) {
    Arguments a = readArguments(env, info, 1);
    bool isBuffer = false;
    void* data = nullptr;
    size_t length = 0;
    if (a.count != 1 || napi_is_buffer(env, a.values[0], &isBuffer) != napi_ok || !isBuffer ||
        napi_get_buffer_info(env, a.values[0], &data, &length) != napi_ok || length < 1 ||
        length > kMaxWrite) {
        return booleanResult(env, false);
    }
    std::lock_guard<std::mutex> slotLock(securePipeSlot.mutex);
    SecureDesktopConnection* c = securePipeSlot.connection;
    if (!c) return booleanResult(env, false);
    std::lock_guard<std::mutex> lock(c->writeMutex);
    if (isClosed(c)) return booleanResult(env, false);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) return booleanResult(env, false);
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    bool written = false;
    DWORD n = 0;
    if (WriteFile(c->pipe, data, DWORD(length), nullptr, &overlapped)) {
        written = GetOverlappedResult(c->pipe, &overlapped, &n, FALSE) != FALSE;
    } else if (GetLastError() == ERROR_IO_PENDING) {
        if (WaitForSingleObject(event, kPipeWriteTimeoutMs) != WAIT_OBJECT_0)
            CancelIoEx(c->pipe, &overlapped);
        written = GetOverlappedResult(c->pipe, &overlapped, &n, TRUE) != FALSE;
    }
    bool whole = written && n == length;
    if (!whole) {
        markClosed(c);
        CancelIoEx(c->pipe, nullptr);
    }
    CloseHandle(event);
    return booleanResult(env, whole);
}

napi_value secureDesktopPipeClose(napi_env env, napi_callback_info) {
    std::lock_guard<std::mutex> lock(securePipeSlot.mutex);
    CloseSecureDesktopConnection(takeConnection());
    return booleanResult(env, true);
}

// The connection of another environment stays: it is that one's to close, and its callbacks
// live in that environment.
void PipeEnvCleanup(void* env) {
    std::lock_guard<std::mutex> lock(securePipeSlot.mutex);
    if (securePipeSlot.connection && securePipeSlot.connection->owner == env)
        CloseSecureDesktopConnection(takeConnection());
}

namespace {
void PipeAtExit() {
    std::lock_guard<std::mutex> lock(securePipeSlot.mutex);
    CloseSecureDesktopConnection(takeConnection());
}
}  // namespace

SecureDesktopPipeSlot::~SecureDesktopPipeSlot() {
    PipeAtExit();
}

}  // namespace hostinput
