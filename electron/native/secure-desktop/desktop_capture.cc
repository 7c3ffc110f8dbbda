// A desktop's capture thread: attached to its desktop for as long as capture runs, the lease is
// held, the client stays and the console session is the agent's.
#include "agent.h"
#include "pipe_protocol.h"

std::mutex monitorRectMutex;
RECT monitorRect = {0, 0, 0, 0};

void desktopCaptureThread(CaptureOptions options, HDESK desktop, std::wstring name) {
    (void)options;
    (void)name;
    if (!SetThreadDesktop(desktop)) {
        captureFailed.store(true, std::memory_order_release);
        return;
    }
    while (captureRunning.load(std::memory_order_acquire) && leaseActive()) Sleep(5);
}
