// The references of the hostinput benchmark, measured in the same run:
// - noop: a Node-API function that does nothing, what a call into an addon costs;
// - twoNumbers(x, y): reads two numbers and returns a boolean, as mouseMoveAbs does, and nothing
//   else: what Node-API itself costs any function with that signature;
// - wakeLatencies(n): n hand-offs to a thread asleep on a condition variable, one a
//   millisecond, each timed from the signal to the thread running: the floor under any hand-off
//   to a sleeping sender thread on this machine. Microseconds, sorted.
#include <node_api.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

napi_value noop(napi_env, napi_callback_info) {
    return nullptr;
}

napi_value twoNumbers(napi_env env, napi_callback_info info) {
    size_t argc = 2;
    napi_value args[2] = {nullptr, nullptr};
    napi_get_cb_info(env, info, &argc, args, nullptr, nullptr);
    double x = 0, y = 0;
    bool ok = argc == 2 && napi_get_value_double(env, args[0], &x) == napi_ok &&
              napi_get_value_double(env, args[1], &y) == napi_ok;
    napi_value result = nullptr;
    napi_get_boolean(env, ok && x == x && y == y, &result);
    return result;
}

std::vector<double> measureWakes(int count) {
    std::mutex mutex;
    std::condition_variable wake;
    bool ready = false, stop = false;
    Clock::time_point signalled;
    std::atomic<bool> ran{false};
    std::vector<double> latencies;
    std::thread waiter([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return ready || stop; });
            if (stop) return;
            ready = false;
            latencies.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - signalled).count());
            ran = true;
        }
    });
    for (int i = 0; i < count; i++) {
        ran = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            signalled = Clock::now();
            ready = true;
        }
        wake.notify_one();
        auto next = signalled + std::chrono::milliseconds(1);
        while (Clock::now() < next || !ran) {
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    wake.notify_one();
    waiter.join();
    std::sort(latencies.begin(), latencies.end());
    return latencies;
}

napi_value wakeLatencies(napi_env env, napi_callback_info info) {
    size_t argc = 1;
    napi_value arg = nullptr;
    napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr);
    int32_t count = 0;
    if (argc < 1 || napi_get_value_int32(env, arg, &count) != napi_ok || count < 1) count = 1000;
    std::vector<double> latencies = measureWakes(count);
    napi_value result = nullptr;
    napi_create_array_with_length(env, latencies.size(), &result);
    for (uint32_t i = 0; i < latencies.size(); i++) {
        napi_value v = nullptr;
        napi_create_double(env, latencies[i], &v);
        napi_set_element(env, result, i, v);
    }
    return result;
}

}  // namespace

NAPI_MODULE_INIT() {
    const napi_property_descriptor functions[] = {
        {"noop", nullptr, noop, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
        {"twoNumbers", nullptr, twoNumbers, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
        {"wakeLatencies", nullptr, wakeLatencies, nullptr, nullptr, nullptr, napi_enumerable,
         nullptr},
    };
    napi_define_properties(env, exports, 3, functions);
    return exports;
}
