// timeBeginPeriod and timeEndPeriod. The machine's timers already run on its clock at any
// resolution, so a request changes no timing; each one is counted per process and journaled
// ("timer-resolution"), so that a test sees every raise matched by its end.
#include <timeapi.h>
#include <windows.h>

#include <map>
#include <mutex>

#include "platform_sim/machine.h"

namespace {
const sim::FaultPointOf<MMRESULT> ktimeBeginPeriod{"timeBeginPeriod", sim::FailsWith::HResult,
                                                   TIMERR_NOERROR, "returns the code"};
const sim::FaultPointOf<MMRESULT> ktimeEndPeriod{"timeEndPeriod", sim::FailsWith::HResult,
                                                 TIMERR_NOERROR, "returns the code"};
}  // namespace

namespace {

// Periods from 1 ms to 1000000 ms, as timeGetDevCaps reports on Windows.
constexpr UINT kMinPeriod = 1;
constexpr UINT kMaxPeriod = 1000000;

std::mutex& periodsMutex() {
    static auto* m = new std::mutex();
    return *m;
}
std::map<UINT, int>& periods() {
    static auto* p = new std::map<UINT, int>();
    return *p;
}

}  // namespace

MMRESULT WINAPI timeBeginPeriod(UINT period) {
    SIM_FAULT(ktimeBeginPeriod);
    if (period < kMinPeriod || period > kMaxPeriod) return TIMERR_NOCANDO;
    {
        std::lock_guard<std::mutex> guard(periodsMutex());
        periods()[period]++;
    }
    sim::journal("timer-resolution", {{"event", "begin"}, {"period", period}});
    return TIMERR_NOERROR;
}

MMRESULT WINAPI timeEndPeriod(UINT period) {
    SIM_FAULT(ktimeEndPeriod);
    {
        std::lock_guard<std::mutex> guard(periodsMutex());
        auto it = periods().find(period);
        if (it == periods().end()) return TIMERR_NOCANDO;
        if (--it->second == 0) periods().erase(it);
    }
    sim::journal("timer-resolution", {{"event", "end"}, {"period", period}});
    return TIMERR_NOERROR;
}
