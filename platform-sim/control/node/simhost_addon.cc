// simhost.node: the control API for node tests. It links the same platform library as the
// system's addons, so that in one node process both see one machine.
#include <node_api.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform_sim/control.h"

namespace {

using simctl::Json;

// Builds the JS value by dumping the Json to text and calling the script's own JSON.parse on it,
// so objects, arrays, numbers and strings all arrive as plain JS values; a bare Json string, such
// as currentRoot's path, comes back as a JS string because dump quotes it.
napi_value toJs(napi_env env, const Json& value) {
    napi_value global, jsonObject, parse, text, result;
    napi_get_global(env, &global);
    napi_get_named_property(env, global, "JSON", &jsonObject);
    napi_get_named_property(env, jsonObject, "parse", &parse);
    std::string s = value.dump();
    napi_create_string_utf8(env, s.data(), s.size(), &text);
    napi_call_function(env, jsonObject, parse, 1, &text, &result);
    return result;
}

// The first call, with no buffer, only measures: it gives the UTF-8 length in bytes without the
// terminator (6 for "héllo") and fails for any non-string, which becomes an invalid_argument that
// guarded turns into a JS error.
std::string stringArg(napi_env env, napi_value v) {
    size_t len = 0;
    if (napi_get_value_string_utf8(env, v, nullptr, 0, &len) != napi_ok) {
        throw std::invalid_argument("expected a string");
    }
    std::string s(len, '\0');
    // len + 1 makes room for the NUL that N-API writes; std::string keeps a terminator slot after
    // its len characters, so the write fits.
    napi_get_value_string_utf8(env, v, s.data(), len + 1, &len);
    return s;
}

double numberArg(napi_env env, napi_value v) {
    double d;
    // A number inside a string ("5") is not a number here and throws.
    if (napi_get_value_double(env, v, &d) != napi_ok)
        throw std::invalid_argument("expected a number");
    return d;
}

// A whole number within [min, max]: window handles, messages and their parameters.
double integerArg(napi_env env, napi_value v, double min, double max) {
    double d = numberArg(env, v);
    // The range test is negated so that NaN, for which every comparison is false, fails too; it
    // runs first so the int64_t cast stays in range. The second test rejects fractions: 2.5
    // becomes 2, and 2.0 != 2.5.
    if (!(d >= min && d <= max) || d != double(int64_t(d)))
        throw std::invalid_argument("expected a whole number from " + std::to_string(int64_t(min)) +
                                    " to " + std::to_string(int64_t(max)));
    return d;
}
constexpr double kMaxSafe = 9007199254740991.0;  // the largest integer a double holds exactly
uint64_t handleArg(napi_env env, napi_value v) {
    // Handles are returned to scripts as doubles, so any handle a script holds is a whole number
    // in [0, kMaxSafe] and converts exactly.
    return uint64_t(integerArg(env, v, 0, kMaxSafe));
}

Json jsonArg(napi_env env, napi_value v) {
    napi_valuetype type;
    napi_typeof(env, v, &type);
    // A JS string is taken as JSON text itself: "{\"a\":1}" gives an object, while plain "abc"
    // throws nlohmann's parse error, which guarded reports.
    if (type == napi_string) return Json::parse(stringArg(env, v));
    napi_value global, jsonObject, stringify, text;
    napi_get_global(env, &global);
    napi_get_named_property(env, global, "JSON", &jsonObject);
    napi_get_named_property(env, jsonObject, "stringify", &stringify);
    // Any other value goes through JSON.stringify; undefined stringifies to undefined, which
    // stringArg then rejects as "expected a string".
    napi_call_function(env, jsonObject, stringify, 1, &v, &text);
    return Json::parse(stringArg(env, text));
}

// count enters as the capacity of values and comes back as the number of arguments the script
// passed; N-API fills unused slots with undefined.
struct Args {
    size_t count = 8;
    napi_value values[8];
    Args(napi_env env, napi_callback_info info) {
        napi_get_cb_info(env, info, &count, values, nullptr, nullptr);
    }
    napi_value at(size_t i) const {
        // A missing argument reaches the script as a JS error with this message.
        if (i >= count) throw std::invalid_argument("missing argument");
        return values[i];
    }
};

// Every exported function runs inside this, so no C++ exception crosses into node; after
// napi_throw_error, returning nullptr lets the pending JS exception surface to the caller.
template <typename F>
napi_value guarded(napi_env env, F body) {
    try {
        return body();
    } catch (const std::exception& e) {
        napi_throw_error(env, nullptr, e.what());
        return nullptr;
    }
}

napi_value undefined(napi_env env) {
    napi_value u;
    napi_get_undefined(env, &u);
    return u;
}

// Each use expands to the napi_callback signature that ENTRY in the module's init expects.
#define SIM_FUNCTION(name) napi_value name(napi_env env, napi_callback_info info)

SIM_FUNCTION(createRoot) {
    return guarded(env, [&] {
        Args a(env, info);
        // createRoot(root[, description]): with one argument the root gets the built-in default
        // machine.
        Json d = a.count > 1 ? jsonArg(env, a.at(1)) : simctl::defaultDescription();
        simctl::createRoot(stringArg(env, a.at(0)), d);
        return undefined(env);
    });
}
SIM_FUNCTION(useRoot) {
    return guarded(env, [&] {
        Args a(env, info);
        simctl::useRoot(stringArg(env, a.at(0)));
        return undefined(env);
    });
}
SIM_FUNCTION(currentRoot) {
    return guarded(env, [&] { return toJs(env, simctl::currentRoot().string()); });
}
SIM_FUNCTION(defaultDescription) {
    return guarded(env, [&] { return toJs(env, simctl::defaultDescription()); });
}
SIM_FUNCTION(clockNowMs) {
    // Nanoseconds to milliseconds as a double: 1500000 ns reads 1.5.
    return guarded(env, [&] { return toJs(env, double(simctl::clockNowNs()) / 1e6); });
}
SIM_FUNCTION(advanceClock) {
    return guarded(env, [&] {
        Args a(env, info);
        // Milliseconds to nanoseconds: 2.5 becomes 2500000; anything under a nanosecond is
        // truncated toward zero by the cast.
        simctl::advanceClock(int64_t(numberArg(env, a.at(0)) * 1e6));
        return undefined(env);
    });
}
SIM_FUNCTION(setClockManual) {
    return guarded(env, [&] {
        Args a(env, info);
        bool manual = false;
        // The status is not checked, so a non-boolean argument leaves manual at false.
        napi_get_value_bool(env, a.at(0), &manual);
        simctl::setClockManual(manual);
        return undefined(env);
    });
}
// setSessionLocked(locked[, session]): the person at the machine locks or unlocks a session.
SIM_FUNCTION(setSessionLocked) {
    return guarded(env, [&] {
        Args a(env, info);
        bool locked = false;
        napi_get_value_bool(env, a.at(0), &locked);
        std::optional<uint32_t> session;
        napi_valuetype type = napi_undefined;
        if (a.count > 1) napi_typeof(env, a.at(1), &type);
        // Only a number selects a session; an absent, undefined or null second argument leaves it
        // empty, which means the console session.
        if (type == napi_number) session = uint32_t(numberArg(env, a.at(1)));
        simctl::setSessionLocked(locked, session);
        return undefined(env);
    });
}
SIM_FUNCTION(injectFault) {
    return guarded(env, [&] {
        Args a(env, info);
        uint32_t after = a.count > 3 ? uint32_t(numberArg(env, a.at(3))) : 0;
        simctl::injectFault(stringArg(env, a.at(0)), uint32_t(numberArg(env, a.at(1))),
                            uint32_t(int64_t(numberArg(env, a.at(2)))), after);
        return undefined(env);
    });
}
SIM_FUNCTION(clearFaults) {
    return guarded(env, [&] {
        simctl::clearFaults();
        return undefined(env);
    });
}
SIM_FUNCTION(faultPoints) {
    return guarded(env, [&] {
        Json list = Json::array();
        // The records are gathered into one Json array so toJs makes a single JS array; moving
        // avoids copying each record.
        for (auto& p : simctl::faultPoints()) list.push_back(std::move(p));
        return toJs(env, list);
    });
}
SIM_FUNCTION(journal) {
    return guarded(env, [&] {
        Args a(env, info);
        Json list = Json::array();
        for (auto& r : simctl::journal(stringArg(env, a.at(0)))) list.push_back(std::move(r));
        return toJs(env, list);
    });
}
SIM_FUNCTION(clearJournal) {
    return guarded(env, [&] {
        Args a(env, info);
        simctl::clearJournal(stringArg(env, a.at(0)));
        return undefined(env);
    });
}
// pendingPipeReads(name): the reads waiting on this process's ends of a named pipe.
SIM_FUNCTION(pendingPipeReads) {
    return guarded(env, [&] {
        Args a(env, info);
        napi_value v;
        napi_create_int32(env, simctl::pendingPipeReads(stringArg(env, a.at(0))), &v);
        return v;
    });
}
// Built when simhost.node is loaded, so destroyed after everything loaded later (the system's
// addons) has run its exit-time destructors: its record says that they have.
struct ExitMarker {
    // Only once journalAtExit has set this does the destructor append its record.
    std::atomic<bool> wanted{false};
    ~ExitMarker() {
        if (wanted) simctl::appendJournal("exit", {{"event", "exit-destructors-done"}});
    }
} exitMarker;

SIM_FUNCTION(journalAtExit) {
    return guarded(env, [&] {
        // Nothing is recorded now; the "exit" journal gets its record only when the process's
        // static objects are destroyed.
        exitMarker.wanted = true;
        return undefined(env);
    });
}
SIM_FUNCTION(liveState) {
    // Takes no area: the script gets the whole object of every non-empty area.
    return guarded(env, [&] { return toJs(env, simctl::liveState()); });
}
SIM_FUNCTION(setLive) {
    return guarded(env, [&] {
        Args a(env, info);
        // The value may be a JS value or JSON text, as jsonArg reads either.
        simctl::setLive(stringArg(env, a.at(0)), jsonArg(env, a.at(1)));
        return undefined(env);
    });
}
SIM_FUNCTION(setProcessIdentity) {
    return guarded(env, [&] {
        Args a(env, info);
        simctl::setProcessIdentity(uint32_t(numberArg(env, a.at(0))), jsonArg(env, a.at(1)));
        return undefined(env);
    });
}
SIM_FUNCTION(processIdentity) {
    return guarded(env, [&] {
        Args a(env, info);
        return toJs(env, simctl::processIdentity(uint32_t(numberArg(env, a.at(0)))));
    });
}

SIM_FUNCTION(liveCFObjects) {
    return guarded(env, [&] {
        napi_value v;
        // The count goes back as a double, exact up to 2^53.
        napi_create_double(env, double(simctl::liveCFObjects()), &v);
        return v;
    });
}
SIM_FUNCTION(localInput) {
    return guarded(env, [&] {
        Args a(env, info);
        simctl::localInput(jsonArg(env, a.at(0)));
        return undefined(env);
    });
}
SIM_FUNCTION(createWindow) {
    return guarded(env, [&] {
        Args a(env, info);
        // With no spec the window gets the defaults of an empty object, as createRecordingWindow
        // describes them.
        Json spec = a.count > 0 ? jsonArg(env, a.at(0)) : Json::object();
        napi_value v;
        // The handle goes back as a double; handleArg accepts exactly this range back.
        napi_create_double(env, double(simctl::createRecordingWindow(spec)), &v);
        return v;
    });
}
SIM_FUNCTION(windowMessages) {
    return guarded(env, [&] {
        Args a(env, info);
        return toJs(env, simctl::recordedMessages(uint64_t(numberArg(env, a.at(0)))));
    });
}
// pumpMessages([limit]): at most `limit` messages.
SIM_FUNCTION(pumpMessages) {
    return guarded(env, [&] {
        Args a(env, info);
        // Absent means no practical limit; 0 is accepted and dispatches nothing.
        int limit = a.count > 0 ? int(integerArg(env, a.at(0), 0, INT32_MAX)) : INT32_MAX;
        napi_value v;
        napi_create_int32(env, simctl::pumpMessages(limit), &v);
        return v;
    });
}
// sendMessage(window, message, wParam, lParam) and postMessage(...): lParam may be negative.
struct MessageArgs {
    uint64_t hwnd;
    uint32_t message;
    uint64_t wParam;
    int64_t lParam;
};
// A braced list evaluates left to right, so the error names the first bad argument. lParam accepts
// negatives: -1 arrives as int64 -1.
MessageArgs messageArgs(napi_env env, const Args& a) {
    return {handleArg(env, a.at(0)), uint32_t(integerArg(env, a.at(1), 0, UINT32_MAX)),
            uint64_t(integerArg(env, a.at(2), 0, kMaxSafe)),
            int64_t(integerArg(env, a.at(3), -kMaxSafe, kMaxSafe))};
}
SIM_FUNCTION(sendMessage) {
    return guarded(env, [&] {
        MessageArgs m = messageArgs(env, Args(env, info));
        napi_value v;
        // napi_create_int64 gives a JS number, so an answer past 2^53 comes back rounded.
        napi_create_int64(env, simctl::sendMessage(m.hwnd, m.message, m.wParam, m.lParam), &v);
        return v;
    });
}
SIM_FUNCTION(postMessage) {
    return guarded(env, [&] {
        MessageArgs m = messageArgs(env, Args(env, info));
        napi_value v;
        napi_get_boolean(env, simctl::postMessage(m.hwnd, m.message, m.wParam, m.lParam), &v);
        return v;
    });
}
SIM_FUNCTION(setCapture) {
    return guarded(env, [&] {
        Args a(env, info);
        napi_value v;
        // The window that held the capture, or 0, as a double.
        napi_create_double(env, double(simctl::setCapture(handleArg(env, a.at(0)))), &v);
        return v;
    });
}
SIM_FUNCTION(setThreadDpiAwareness) {
    return guarded(env, [&] {
        Args a(env, info);
        // The previous awareness name comes back as a JS string.
        return toJs(env, simctl::setThreadDpiAwareness(stringArg(env, a.at(0))));
    });
}
SIM_FUNCTION(destroyWindow) {
    return guarded(env, [&] {
        Args a(env, info);
        napi_value v;
        napi_get_boolean(env, simctl::destroyWindow(uint64_t(numberArg(env, a.at(0)))), &v);
        return v;
    });
}
SIM_FUNCTION(processWindows) {
    return guarded(env, [&] { return toJs(env, simctl::processWindows()); });
}
SIM_FUNCTION(macLocalInput) {
    return guarded(env, [&] {
        Args a(env, info);
        napi_value v;
        napi_get_boolean(env, simctl::macLocalInput(jsonArg(env, a.at(0))), &v);
        return v;
    });
}
SIM_FUNCTION(macTapNotice) {
    return guarded(env, [&] {
        Args a(env, info);
        // A script passes 4294967295 for 0xFFFFFFFF; the uint32 cast keeps it.
        simctl::macTapNotice(uint32_t(numberArg(env, a.at(0))));
        return undefined(env);
    });
}
SIM_FUNCTION(wifiSetPeer) {
    return guarded(env, [&] {
        Args a(env, info);
        simctl::wifiSetPeer(stringArg(env, a.at(0)), jsonArg(env, a.at(1)));
        return undefined(env);
    });
}
SIM_FUNCTION(wifiPeer) {
    return guarded(env, [&] {
        Args a(env, info);
        return toJs(env, simctl::wifiPeer(stringArg(env, a.at(0))));
    });
}
SIM_FUNCTION(wifiConnect) {
    return guarded(env, [&] {
        Args a(env, info);
        simctl::wifiConnect(stringArg(env, a.at(0)));
        return undefined(env);
    });
}
// wifiDisconnect(name[, device]): every device of the peer, or the one with that number.
SIM_FUNCTION(wifiDisconnect) {
    return guarded(env, [&] {
        Args a(env, info);
        // 0 when absent: every device of the peer.
        int64_t device = a.count > 1 ? int64_t(numberArg(env, a.at(1))) : 0;
        simctl::wifiDisconnect(stringArg(env, a.at(0)), device);
        return undefined(env);
    });
}
SIM_FUNCTION(wifiAdvertisements) {
    return guarded(env, [&] { return toJs(env, simctl::wifiAdvertisements()); });
}
SIM_FUNCTION(wifiSetRadio) {
    return guarded(env, [&] {
        Args a(env, info);
        simctl::wifiSetRadio(jsonArg(env, a.at(0)));
        return undefined(env);
    });
}
SIM_FUNCTION(wifiAbort) {
    return guarded(env, [&] {
        Args a(env, info);
        // The int32 cast keeps a negative error such as an HRESULT as the script wrote it.
        simctl::wifiAbort(int32_t(numberArg(env, a.at(0))));
        return undefined(env);
    });
}

}  // namespace

// Each ENTRY exports a function under its C++ name, so the JS names follow the names in this file,
// not simctl's: clockNowMs, createWindow and windowMessages differ from the calls they make.
NAPI_MODULE_INIT() {
    const napi_property_descriptor functions[] = {
#define ENTRY(name) {#name, nullptr, name, nullptr, nullptr, nullptr, napi_enumerable, nullptr}
        ENTRY(createRoot),
        ENTRY(useRoot),
        ENTRY(currentRoot),
        ENTRY(defaultDescription),
        ENTRY(clockNowMs),
        ENTRY(advanceClock),
        ENTRY(setClockManual),
        ENTRY(injectFault),
        ENTRY(clearFaults),
        ENTRY(journal),
        ENTRY(clearJournal),
        ENTRY(pendingPipeReads),
        ENTRY(liveState),
        ENTRY(setLive),
        ENTRY(setProcessIdentity),
        ENTRY(processIdentity),
        ENTRY(faultPoints),
        ENTRY(liveCFObjects),
        ENTRY(macLocalInput),
        ENTRY(macTapNotice),
        ENTRY(journalAtExit),
        ENTRY(wifiSetPeer),
        ENTRY(wifiPeer),
        ENTRY(wifiConnect),
        ENTRY(wifiDisconnect),
        ENTRY(wifiAdvertisements),
        ENTRY(wifiSetRadio),
        ENTRY(wifiAbort),
        ENTRY(localInput),
        // Windows of the calling thread, and of the process.
        ENTRY(createWindow),
        ENTRY(windowMessages),
        ENTRY(pumpMessages),
        ENTRY(destroyWindow),
        ENTRY(processWindows),
        ENTRY(sendMessage),
        ENTRY(postMessage),
        ENTRY(setCapture),
        ENTRY(setThreadDpiAwareness),
        ENTRY(setSessionLocked),
#undef ENTRY
    };
    // The count comes from the array itself, so a function needs only its SIM_FUNCTION and an
    // ENTRY line to be reachable.
    napi_define_properties(env, exports, sizeof functions / sizeof functions[0], functions);
    return exports;
}
