// A test build of the secure-desktop pipe client: the client's own code (secure_pipe.cc and what
// it uses) in an addon of its own whose allocations a test can make fail, so that it can run the
// client out of memory at a chosen step. Only the tests load it; hostinput.node has no such
// switch.
//   secureDesktopPipeOpen, secureDesktopPipeWrite, secureDesktopPipeClose   as in hostinput.node,
//                        with its guard: a C++ exception that escapes gives false
//   failAllocationOfSize(bytes)   the next allocation of exactly that many bytes, on any thread,
//                                 fails
//   failAllocationAfter(count)    on the calling thread, the count-th allocation from now fails
//                                 (0: none)
// The module's operator new and delete are its own (the addon is linked so that its calls bind
// to them) and hand every allocation they let through to the process's.
#include <dlfcn.h>
#include <node_api.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "arguments.h"
#include "functions.h"
#include "secure_pipe.h"

namespace hostinput {
SecureDesktopPipeSlot securePipeSlot;
}

namespace {

std::atomic<size_t> failingSize{0};
thread_local uint32_t failCountdown = 0;

bool failsNow(size_t bytes) {
    if (failCountdown && --failCountdown == 0) return true;
    size_t size = failingSize.load(std::memory_order_acquire);
    return size && bytes == size && failingSize.compare_exchange_strong(size, 0);
}

// The process's own operator new and delete (the runtime's, or a sanitizer's).
using NewFunction = void* (*)(size_t);
using DeleteFunction = void (*)(void*);
template <typename F>
F processFunction(const char* name) {
    void* f = dlsym(RTLD_DEFAULT, name);
    if (!f) std::abort();
    return reinterpret_cast<F>(f);
}
void* processNew(size_t bytes) {
    static NewFunction f = processFunction<NewFunction>("_Znwm");
    return f(bytes);
}
void* processNewArray(size_t bytes) {
    static NewFunction f = processFunction<NewFunction>("_Znam");
    return f(bytes);
}
void processDelete(void* p) {
    static DeleteFunction f = processFunction<DeleteFunction>("_ZdlPv");
    f(p);
}
void processDeleteArray(void* p) {
    static DeleteFunction f = processFunction<DeleteFunction>("_ZdaPv");
    f(p);
}

template <napi_callback function>
napi_value guarded(napi_env env, napi_callback_info info) noexcept {
    try {
        return function(env, info);
    } catch (...) {
        return hostinput::booleanResult(env, false);
    }
}

uint32_t uint32Argument(napi_env env, napi_callback_info info) {
    hostinput::Arguments a = hostinput::readArguments(env, info, 1);
    uint32_t value = 0;
    if (a.count >= 1) napi_get_value_uint32(env, a.values[0], &value);
    return value;
}

napi_value failAllocationOfSize(napi_env env, napi_callback_info info) {
    failingSize.store(uint32Argument(env, info), std::memory_order_release);
    return hostinput::undefinedResult(env);
}

napi_value failAllocationAfter(napi_env env, napi_callback_info info) {
    uint32_t count = uint32Argument(env, info);
    napi_value result = hostinput::undefinedResult(env);
    failCountdown = count;
    return result;
}

}  // namespace

void* operator new(size_t bytes) {
    if (failsNow(bytes)) throw std::bad_alloc();
    return processNew(bytes);
}
void* operator new[](size_t bytes) {
    if (failsNow(bytes)) throw std::bad_alloc();
    return processNewArray(bytes);
}
void* operator new(size_t bytes, const std::nothrow_t&) noexcept {
    if (failsNow(bytes)) return nullptr;
    try {
        return processNew(bytes);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t bytes, const std::nothrow_t&) noexcept {
    if (failsNow(bytes)) return nullptr;
    try {
        return processNewArray(bytes);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    processDelete(p);
}
void operator delete[](void* p) noexcept {
    processDeleteArray(p);
}
void operator delete(void* p, size_t) noexcept {
    processDelete(p);
}
void operator delete[](void* p, size_t) noexcept {
    processDeleteArray(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    processDelete(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    processDeleteArray(p);
}

NAPI_MODULE_INIT() {
    const struct {
        const char* name;
        napi_callback callback;
    } functions[] = {
        {"secureDesktopPipeOpen", guarded<hostinput::secureDesktopPipeOpen>},
        {"secureDesktopPipeWrite", guarded<hostinput::secureDesktopPipeWrite>},
        {"secureDesktopPipeClose", guarded<hostinput::secureDesktopPipeClose>},
        {"failAllocationOfSize", failAllocationOfSize},
        {"failAllocationAfter", failAllocationAfter},
    };
    for (const auto& f : functions) {
        napi_value value = nullptr;
        napi_create_function(env, f.name, NAPI_AUTO_LENGTH, f.callback, nullptr, &value);
        napi_set_named_property(env, exports, f.name, value);
    }
    napi_add_env_cleanup_hook(env, hostinput::PipeEnvCleanup, env);
    return exports;
}
