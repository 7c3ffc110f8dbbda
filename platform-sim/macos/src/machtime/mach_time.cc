// Mach absolute time on the machine clock. The time base is the machine's (Apple silicon
// counts 24 MHz ticks: 125/3 ns a tick), so callers that forget to convert are caught.
//
// Description section "mach" (optional): { "timebase": [numer, denom] }.
#include <mach/mach_time.h>

#include "platform_sim/machine.h"

namespace {

__extension__ typedef unsigned __int128 Wide;

mach_timebase_info_data_t timebase() {
    mach_timebase_info_data_t t{125, 3};
    const auto& d = sim::description();
    if (d.contains("mach") && d["mach"].contains("timebase") && d["mach"]["timebase"].is_array() &&
        d["mach"]["timebase"].size() == 2) {
        t.numer = d["mach"]["timebase"][0].get<uint32_t>();
        t.denom = d["mach"]["timebase"][1].get<uint32_t>();
    }
    return t;
}

}  // namespace

namespace {
const sim::FaultPointOf<kern_return_t> kmach_timebase_info{"mach_timebase_info",
                                                           sim::FailsWith::OSStatus};
}  // namespace

extern "C" {

uint64_t mach_absolute_time(void) {
    auto t = timebase();
    if (t.numer == 0) return 0;
    return uint64_t(Wide(uint64_t(sim::clockNowNs())) * t.denom / t.numer);
}

kern_return_t mach_timebase_info(mach_timebase_info_t info) {
    SIM_FAULT(kmach_timebase_info);
    if (info == nullptr) return KERN_FAILURE;
    *info = timebase();
    return KERN_SUCCESS;
}

}  // extern "C"
