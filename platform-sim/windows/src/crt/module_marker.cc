// Linked into every module of Windows code (a program, an addon, a library the system loads):
// tells the platform that this process holds Windows code, and which module this is, so that the
// process ends in the Windows order (platform_sim/calls.h).
extern "C" void* __dso_handle;
extern "C" void platform_sim_windows_module(void* dsoHandle);

namespace {
struct WindowsModule {
    WindowsModule() { platform_sim_windows_module(&__dso_handle); }
} windowsModule;
}  // namespace
