// Whether the machine trusts this process for accessibility, as the families that depend on it
// ask (event taps, posting events): the same answer as AXIsProcessTrusted, without its fault
// point, since a fault hits only the system's own calls.
#pragma once

namespace sim::macos {

bool processTrusted();

}  // namespace sim::macos
