// Mach absolute time on the machine clock. The time base is the machine's (Apple silicon
// counts 24 MHz ticks: 125/3 ns a tick), so callers that forget to convert are caught.
//
// Description section "mach" (optional): { "timebase": [numer, denom] }.
#include <mach/mach_time.h>

#include "platform_sim/description.h"
#include "platform_sim/machine.h"

namespace {

__extension__ typedef unsigned __int128 Wide;

mach_timebase_info_data_t parseTimebase(const sim::desc::Field& section) {
    mach_timebase_info_data_t t{125, 3};
    auto base = section["timebase"].items();
    if (base.empty()) return t;
    if (base.size() != 2) section["timebase"].fail("expected [numer, denom]");
    for (auto* part : {&base[0], &base[1]}) {
        int64_t v = part->integer();
        if (v <= 0 || v > UINT32_MAX) part->fail("expected a positive 32-bit count");
    }
    t.numer = uint32_t(base[0].integer());
    t.denom = uint32_t(base[1].integer());
    return t;
}
const sim::desc::Section<mach_timebase_info_data_t> kMach{"mach", parseTimebase};

mach_timebase_info_data_t timebase() {
    return kMach.get();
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
