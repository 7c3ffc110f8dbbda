// Hiding the system cursors and reading the current cursor's shape. setCursorVisible only posts
// the wanted state to a worker thread of its own, which replaces every standard cursor with a
// blank one or reloads the user's scheme; requests that arrive while it works are merged into
// the latest. The cursors are put back when the process or an environment that used this ends.
#include <windows.h>

#include <node_api.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "arguments.h"
#include "environment_cleanups.h"
#include "functions.h"

namespace hostinput {
namespace {

constexpr DWORD kReplacedIds[] = {32512, 32513, 32514, 32515, 32516, 32642, 32643,
                                  32644, 32645, 32646, 32648, 32649, 32650, 32651};

struct Shape {
    WORD id;
    const char* css;
};
constexpr Shape kShapes[] = {
    {32512, "default"},   {32513, "text"},        {32649, "pointer"},     {32644, "ew-resize"},
    {32645, "ns-resize"}, {32642, "nwse-resize"}, {32643, "nesw-resize"}, {32646, "move"},
    {32514, "wait"},      {32650, "progress"},    {32515, "crosshair"},   {32648, "not-allowed"},
    {32651, "help"},
};

// The worker waits on these. Never destroyed: the detached worker outlives the exit-time
// destructors.
struct CursorState {
    std::mutex mutex;
    std::condition_variable wake;
    bool requestedHidden = false;
    bool applied = false;
    bool workerRunning = false;
    EnvironmentCleanups restores;
};
CursorState& state() {
    static auto* s = new CursorState();
    return *s;
}

// Read and written by the worker, restoreSystemCursors and the clean-ups, outside the mutex.
std::atomic<bool> cursorsReplaced{false};
// Set by every request to hide, cleared only when the scheme is put back: a process that ends
// while the worker is still replacing cursors (or is about to) puts them back too.
std::atomic<bool> hideAsked{false};

void ReloadCursorScheme() {
    SystemParametersInfoW(SPI_SETCURSORS, 0, nullptr, 0);
}

void HideCursors() {
    // 32 x 32, one bit a pixel: every AND bit set and no XOR bit, so nothing is drawn.
    static uint8_t andPlane[128];
    static const uint8_t xorPlane[128] = {};
    for (auto& b : andPlane) b = 0xFF;
    HMODULE module = GetModuleHandleW(nullptr);
    for (DWORD id : kReplacedIds) {
        HCURSOR blank = CreateCursor(module, 0, 0, 32, 32, andPlane, xorPlane);
        if (!blank) continue;
        if (SetSystemCursor(blank, id)) {
            // The system owns it now. Marked at once: whatever ends now must put it back.
            cursorsReplaced = true;
        } else {
            DestroyCursor(blank);
        }
    }
}

void CursorWorkerThread() {
    CursorState& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        s.wake.wait(lock, [&] { return s.requestedHidden != s.applied || !s.workerRunning; });
        if (!s.workerRunning) return;
        bool hide = s.requestedHidden;
        lock.unlock();
        if (hide && !cursorsReplaced) {
            HideCursors();
        } else if (!hide && cursorsReplaced) {
            cursorsReplaced = false;
            ReloadCursorScheme();
        }
        lock.lock();
        s.applied = hide;
    }
}

// Whether anything may be hidden: a cursor replaced, or a hide asked for that the worker may
// still be acting on. Clears both.
bool TakeHiddenState() {
    bool replaced = cursorsReplaced.exchange(false);
    bool asked = hideAsked.exchange(false);
    return replaced || asked;
}

// Puts the cursors back if they may be hidden, and forgets the request to hide them, so that a
// later request to hide is acted on (the worker compares the request with what it last did).
void RestoreCursorsNow(bool always) {
    bool hidden = TakeHiddenState();
    {
        CursorState& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.requestedHidden = false;
        s.applied = false;
    }
    if (hidden || always) ReloadCursorScheme();
}

// The worker is gone by now, perhaps half-way through replacing the cursors: so the scheme goes
// back whenever a hide was asked for. No lock is taken: the worker may have ended holding it.
void RestoreCursorsAtExit() {
    if (TakeHiddenState()) ReloadCursorScheme();
}

void RestoreCursorsAtEnvEnd(void* env) {
    {
        CursorState& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.restores.Forget(static_cast<napi_env>(env));
    }
    RestoreCursorsNow(false);
}

// Every environment that asks for a state gets its own clean-up, so that the cursors come back
// whichever environment ends while they are hidden.
void RegisterCleanups(napi_env env) {
    CursorState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.restores.Register(env, RestoreCursorsAtExit, RestoreCursorsAtEnvEnd);
}

}  // namespace

napi_value setCursorVisible(napi_env env, napi_callback_info info) {
    Arguments a = readArguments(env, info, 1);
    bool visible = true;
    napi_valuetype type = napi_undefined;
    if (a.count >= 1 && napi_typeof(env, a.values[0], &type) == napi_ok &&
        (type == napi_boolean || type == napi_number)) {
        visible = flagArgument(env, a.values[0]);
    }
    RegisterCleanups(env);
    CursorState& s = state();
    if (!visible) hideAsked = true;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.requestedHidden = !visible;
        if (!s.workerRunning) {
            try {
                std::thread(CursorWorkerThread).detach();
                s.workerRunning = true;
            } catch (const std::system_error&) {
                // The next request tries again.
            }
        }
    }
    s.wake.notify_all();
    return booleanResult(env, true);
}

napi_value restoreSystemCursors(napi_env env, napi_callback_info) {
    RestoreCursorsNow(true);
    return booleanResult(env, true);
}

napi_value cursorShape(napi_env env, napi_callback_info) {
    const char* css = "default";
    CURSORINFO info{};
    info.cbSize = sizeof info;
    if (GetCursorInfo(&info) && info.hCursor) {
        for (const auto& shape : kShapes) {
            if (info.hCursor == LoadCursorA(nullptr, MAKEINTRESOURCEA(shape.id))) {
                css = shape.css;
                break;
            }
        }
    }
    napi_value result = nullptr;
    napi_create_string_utf8(env, css, NAPI_AUTO_LENGTH, &result);
    return result;
}

}  // namespace hostinput
