// Run loops and the mach ports that feed them. A port here is a file descriptor the run loop
// waits on (event taps receive their events through a socket); its source calls the port's
// handler when the descriptor is readable, on the thread that runs the loop.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <mutex>
#include <vector>

#include "cf_object.h"

struct __CFMachPort : sim::cf::Object {
    explicit __CFMachPort(int fd);
    ~__CFMachPort() override;
    // Called by the run loop that holds the port's source when `fd` is readable.
    virtual void handleMessage() = 0;
    // Called once, by CFMachPortInvalidate or when the last reference goes.
    virtual void invalidated() {}

    int fd;
    std::atomic<bool> valid{true};
    std::mutex sourcesMutex;
    std::vector<CFRunLoopSourceRef> sources;  // not retained: a source retains its port
};
