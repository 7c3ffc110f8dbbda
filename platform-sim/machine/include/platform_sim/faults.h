// Fault points: every stand-in function declares one, under the name the system calls it by, and
// checks it first. A test injects failures by that name (simctl::injectFault, `simhost fault`);
// an unknown name is refused, so a misspelt fault cannot silently never fire. The registered
// points are the inventory of what the machine stands in for (`simhost faults`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <string_view>
#include <vector>

#include "platform_sim/calls.h"

namespace sim {

// Machine-wide: whether any injected failure is pending, in any process (one load).
bool faultsPending();
// Consumes one injected failure for `function` if one is pending and returns its code.
std::optional<uint32_t> takePendingFault(std::string_view function);

// How a stand-in reports an injected failure: its own documented way of failing.
enum class FailsWith : uint8_t {
    LastError,  // returns its failure value; the code becomes the thread's last error
    HResult,    // returns the code as its HRESULT
    NtStatus,   // returns the code as its NTSTATUS
    OSStatus,   // returns the code as its OSStatus
    Value,      // returns its failure value; the code is not an error code (or the stand-in
                // reads it itself: a count, a state)
};

// Sets the calling thread's Win32 last error (the Windows kernel family keeps it).
void setThreadLastError(uint32_t code);

class FaultPoint {
  public:
    // Registers the point for the life of the process. Two points of one name abort the load.
    FaultPoint(const char* name, FailsWith how, const char* failure = nullptr);
    FaultPoint(const FaultPoint&) = delete;
    FaultPoint& operator=(const FaultPoint&) = delete;

    // Consumes one failure injected for this point and returns its code. Nothing pending costs
    // one load. Calls made under an InternalCall on this thread consume nothing.
    std::optional<uint32_t> take() const {
        if (!faultsPending()) return std::nullopt;
        return takeSlow();
    }
    const char* name() const { return name_; }
    FailsWith how() const { return how_; }
    // What the failure looks like, for the inventory ("returns NULL").
    const char* failure() const { return failure_; }

  private:
    std::optional<uint32_t> takeSlow() const;
    const char* name_;
    FailsWith how_;
    const char* failure_;
};

// A point of a stand-in that returns R: `fail(code)` is what the stand-in returns.
template <typename R>
class FaultPointOf : public FaultPoint {
  public:
    FaultPointOf(const char* name, FailsWith how, R failValue = R{}, const char* failure = nullptr)
        : FaultPoint(name, how, failure), failValue_(failValue) {}
    R fail(uint32_t code) const {
        switch (how()) {
            case FailsWith::LastError:
                setThreadLastError(code);
                return failValue_;
            case FailsWith::HResult:
            case FailsWith::NtStatus:
            case FailsWith::OSStatus:
                if constexpr (std::is_integral_v<R>) return R(int32_t(code));
                return failValue_;
            case FailsWith::Value:
                break;
        }
        return failValue_;
    }

  private:
    R failValue_;
};

// The one check, the first statement of every stand-in; it also marks the thread as inside a
// stand-in until the stand-in returns (platform_sim/calls.h: how a process ends).
#define SIM_FAULT_CONCAT_(a, b) a##b
#define SIM_FAULT_CALL_(line) SIM_FAULT_CONCAT_(simPlatformCall_, line)
#define SIM_FAULT(point)                                                              \
    ::sim::PlatformCall SIM_FAULT_CALL_(__LINE__);                                    \
    do {                                                                              \
        if (auto simFaultCode_ = (point).take()) return (point).fail(*simFaultCode_); \
    } while (0)

// While one lives on a thread, the simulation is calling its own stand-ins (a frame pool making
// its buffers): those calls consume no injected failure, which is meant for the system's calls.
class InternalCall {
  public:
    InternalCall();
    ~InternalCall();
    InternalCall(const InternalCall&) = delete;
    InternalCall& operator=(const InternalCall&) = delete;
};

struct FaultPointInfo {
    std::string name;
    std::string how;  // "last-error", "hresult", "ntstatus", "osstatus", "value"
    std::string failure;
};
// Every registered point, sorted by name.
std::vector<FaultPointInfo> faultPoints();
bool isFaultPoint(std::string_view name);
// The registered point of that name, for a family macro that names its points by text; an
// unknown name aborts (a misspelt point must not go unnoticed).
const FaultPoint& faultPoint(std::string_view name);

// The next `count` calls of the point `function` (in any process of the machine) fail with
// `code`, once the `after` calls before them have gone through untouched. An unknown name throws
// std::invalid_argument.
void injectFault(std::string_view function, uint32_t count, uint32_t code, uint32_t after = 0);
void clearFaults();

}  // namespace sim
