// The client end of the secure-desktop agent's pipe: the one connection a process holds, and the
// process-wide slot that keeps it.
#pragma once

#include <windows.h>

#include <node_api.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace hostinput {

// The thread-safe function's context and finalize data; freed by its finalizer.
struct PipeCallbacks {
    napi_ref onData = nullptr;
    napi_ref onClose = nullptr;
    // Bytes handed to the thread-safe function and not yet passed to onData.
    std::atomic<uint64_t> pending{0};
};

// One item of the thread-safe function's queue: a read's bytes, or the end code.
struct PipeChunk {
    std::vector<uint8_t> bytes;
    uint32_t code = 0;
    bool end = false;
};

struct SecureDesktopConnection {
    // Closed, under writeMutex, by the reader as it ends (before the shell hears of the end) or
    // by the teardown; INVALID_HANDLE_VALUE from then on.
    HANDLE pipe = INVALID_HANDLE_VALUE;
    // Set once (reader's end, failed write, teardown) and never cleared.
    std::atomic<bool> closed{false};
    // Held for a whole write and around closing the handle.
    std::mutex writeMutex;
    HANDLE reader = nullptr;
    napi_threadsafe_function function = nullptr;
    PipeCallbacks* callbacks = nullptr;  // not owned
    // The environment that opened it: only its end closes the connection.
    napi_env owner = nullptr;
};

// The process's one connection. Every JavaScript thread of the process (the main one and the
// workers') reaches it, so it is taken and put back under its mutex.
struct SecureDesktopPipeSlot {
    SecureDesktopPipeSlot() = default;
    // Tears down a connection still in the slot.
    ~SecureDesktopPipeSlot();
    SecureDesktopPipeSlot(const SecureDesktopPipeSlot&) = delete;
    SecureDesktopPipeSlot& operator=(const SecureDesktopPipeSlot&) = delete;

    std::mutex mutex;
    SecureDesktopConnection* connection = nullptr;
};

extern SecureDesktopPipeSlot securePipeSlot;

// Registered for every environment that loads the addon, with that environment as its argument.
void PipeEnvCleanup(void* env);

}  // namespace hostinput
