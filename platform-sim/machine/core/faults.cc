#include "platform_sim/faults.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace sim {
namespace {

// Filled while the library loads (one entry per point), read afterwards.
struct Registry {
    std::mutex mutex;
    std::map<std::string, const FaultPoint*, std::less<>> points;
};
Registry& registry() {
    static auto* r = new Registry();
    return *r;
}

thread_local int internalDepth = 0;

const char* howName(FailsWith how) {
    switch (how) {
        case FailsWith::LastError:
            return "last-error";
        case FailsWith::HResult:
            return "hresult";
        case FailsWith::NtStatus:
            return "ntstatus";
        case FailsWith::OSStatus:
            return "osstatus";
        case FailsWith::Value:
            return "value";
    }
    return "?";
}

const char* defaultFailure(FailsWith how) {
    switch (how) {
        case FailsWith::LastError:
            return "returns its failure value, the code as last error";
        case FailsWith::HResult:
            return "returns the code";
        case FailsWith::NtStatus:
            return "returns the code";
        case FailsWith::OSStatus:
            return "returns the code";
        case FailsWith::Value:
            return "returns its failure value";
    }
    return "";
}

}  // namespace

FaultPoint::FaultPoint(const char* name, FailsWith how, const char* failure)
    : name_(name), how_(how), failure_(failure ? failure : defaultFailure(how)) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.points.emplace(name, this).second) {
        std::fprintf(stderr, "platform-sim: two fault points named \"%s\"\n", name);
        std::abort();
    }
}

std::optional<uint32_t> FaultPoint::takeSlow() const {
    if (internalDepth > 0) return std::nullopt;
    return takePendingFault(name_);
}

bool inInternalCall() {
    return internalDepth > 0;
}

InternalCall::InternalCall() {
    internalDepth++;
}
InternalCall::~InternalCall() {
    internalDepth--;
}

std::vector<FaultPointInfo> faultPoints() {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::vector<FaultPointInfo> out;
    out.reserve(r.points.size());
    for (const auto& [name, point] : r.points)
        out.push_back({name, howName(point->how()), point->failure()});
    return out;
}

bool isFaultPoint(std::string_view name) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.points.find(name) != r.points.end();
}

const FaultPoint& faultPoint(std::string_view name) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.points.find(name);
    if (it == r.points.end()) {
        std::fprintf(stderr, "platform-sim: no fault point named \"%.*s\"\n", int(name.size()),
                     name.data());
        std::abort();
    }
    return *it->second;
}

}  // namespace sim
