// The calls a thread makes into the stand-ins, and the end of a Windows process.
//
// On Windows a process ends in this order: the program's own exit-time functions and static
// destructors run (the C runtime's exit), then ExitProcess ends every other thread of the
// process, and only then do the libraries' exit-time functions and static destructors run (at
// DLL_PROCESS_DETACH). A library's clean-up therefore never races with its own threads: they are
// gone. Here a process ends through glibc's exit, which runs every exit-time function while the
// other threads still run; this file puts the Windows order back, for processes that hold
// Windows code (a program of the system or an addon, `noteWindowsModule`):
// - when the main thread begins to exit, the program's own exit-time functions run first;
// - then every other thread stops: a thread inside a stand-in finishes that call (as a system
//   call completes) and stops before it returns, one that waits in a stand-in stops in the wait,
//   and one in its own code stops at its next call into the platform. Thread handles read as
//   ended, with the process's exit code. The exit goes on once no other thread is inside a
//   stand-in (at most two seconds: a thread that does not come back, running the system's code
//   in a callback, stops at its next call);
// - then the libraries' exit-time functions and destructors run.
// A thread's own code between two platform calls is not stopped, so it may still change the
// process's memory; nothing it does reaches the machine any more.
#pragma once

namespace sim {

struct ThreadCalls;
ThreadCalls& threadCalls();
void enterCall(ThreadCalls& thread);
void leaveCall(ThreadCalls& thread);

// Opened by SIM_FAULT, for the whole of every stand-in.
class PlatformCall {
  public:
    PlatformCall() : thread_(threadCalls()) { enterCall(thread_); }
    ~PlatformCall() { leaveCall(thread_); }
    PlatformCall(const PlatformCall&) = delete;
    PlatformCall& operator=(const PlatformCall&) = delete;

  private:
    ThreadCalls& thread_;
};

// Around a blocking host call inside a stand-in (a read of standard input, a wait for another
// process): the thread does not hold up an exit while it blocks there.
class BlockedInCall {
  public:
    BlockedInCall();
    ~BlockedInCall();
    BlockedInCall(const BlockedInCall&) = delete;
    BlockedInCall& operator=(const BlockedInCall&) = delete;

  private:
    ThreadCalls& thread_;
};

// Whether the calling thread is to stop where it waits inside a stand-in: its process is
// exiting on another thread.
bool stopsInWait();

// Called when the process begins to exit, before any library's exit-time function, once the
// other threads have been told to stop, with the process's exit code. A family marks what the
// ended threads leave behind (their handles signalled). Registered from static initialisers.
using ProcessExitObserver = void (*)(int exitCode, unsigned long exitingThread);
void addProcessExitObserver(ProcessExitObserver observer);

}  // namespace sim

// A module of Windows code (a program or an addon) has loaded; `dsoHandle` is its __dso_handle.
// Called by the marker that every such module links (windows/src/crt/module_marker.cc).
extern "C" __attribute__((visibility("default"))) void platform_sim_windows_module(void* dsoHandle);
