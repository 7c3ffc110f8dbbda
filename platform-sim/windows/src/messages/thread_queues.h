// Each thread's message queue. A thread gets its queue the first time it calls a function that
// needs one (retrieving messages, installing a hook), as on Windows, and loses it when it ends.
// Other threads post messages into it, and the platform sends it calls (a low-level hook's turn
// to see an event): the thread runs a sent call while it retrieves messages, before it looks at
// its posted messages, and the sender waits for the answer.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace sim::messages {

// Makes sure the calling thread has a queue.
void ensureQueue();
bool hasQueue(DWORD threadId);

// Runs `call` on thread `threadId` the next time it retrieves messages, and waits for its result
// until machine time `deadlineNs`. Nothing when the thread has no queue or did not answer in
// time; a call that has not begun by then is withdrawn, one that has begun finishes unheard.
std::optional<LRESULT> sendToThread(DWORD threadId, std::function<LRESULT()> call,
                                    int64_t deadlineNs);

}  // namespace sim::messages
