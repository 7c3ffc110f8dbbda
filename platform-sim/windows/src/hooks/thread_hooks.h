// Hooks of one thread (WH_KEYBOARD): called on that thread when it takes a key message from its
// queue. The message queues run them; the system's code installs them with SetWindowsHookExW.
#pragma once

#include <windows.h>

namespace sim::hooks {

// Runs the calling thread's WH_KEYBOARD hooks, the most recently installed first, for a key
// message it is taking (HC_ACTION) or peeking at (HC_NOREMOVE); true when one swallowed it.
bool runKeyboardHooks(int code, WPARAM vk, LPARAM keyFlags);

}  // namespace sim::hooks
