// Queued injection: input batches go to the system one SendInput call each, in the order they
// were queued, from one sender thread.
#pragma once

#include <windows.h>

#include <initializer_list>
#include <span>

#include "process_state.h"
#include "stuck_button_watchdog.h"

namespace hostinput {

// Queues a copy of the batch, with the held-button change it carries; an empty batch is
// dropped. The first batch starts the sender thread. Any JavaScript thread may call it.
void EnqueueInputBatch(std::span<const INPUT> batch, HeldButtonChange change = {});
inline void EnqueueInputBatch(std::initializer_list<INPUT> batch, HeldButtonChange change = {}) {
    EnqueueInputBatch(std::span<const INPUT>(batch.begin(), batch.size()), change);
}
// Queues the release of every button held now, behind any press still waiting to be sent, and
// empties the mask in the same step: a press can be neither overtaken nor lost.
void EnqueueHeldButtonRelease();

INPUT MouseRecord(LONG dx, LONG dy, DWORD mouseData, DWORD flags, ULONG_PTR extraInfo);
INPUT KeyRecord(WORD vk, WORD scan, DWORD flags, ULONG_PTR extraInfo);

}  // namespace hostinput
