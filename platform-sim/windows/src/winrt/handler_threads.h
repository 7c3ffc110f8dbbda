// The threads of the Windows Runtime on which event handlers and asynchronous work run: a few
// workers shared by every family, so that handlers of one event can run at once and never on
// the thread that caused them.
#pragma once

#include <functional>

namespace sim::winrt {

void postToRuntimeThread(std::function<void()> job);

}  // namespace sim::winrt
