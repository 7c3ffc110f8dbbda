// What a person watching the machine sees: debugger output and the event log.
//
// Journals: "debugger" {"text"} for each OutputDebugStringW; "eventlog" {"log": "Application",
// "source", "type", "category", "eventId", "userSid" (or null), "strings", "data" (hex)} for each
// ReportEventW.
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>

#include "../kernel/objects.h"
#include "../security/security_model.h"

namespace {

const sim::FaultPointOf<HANDLE> kRegisterEventSourceW{"RegisterEventSourceW",
                                                      sim::FailsWith::LastError, nullptr};
const sim::FaultPointOf<BOOL> kReportEventW{"ReportEventW", sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kDeregisterEventSource{"DeregisterEventSource",
                                                     sim::FailsWith::LastError, FALSE};

struct EventSource : sim::kernel::Object {
    std::string name;
    const char* typeName() const override { return "EventSource"; }
};

}  // namespace

void WINAPI OutputDebugStringW(LPCWSTR text) {
    // No fault point: the function has no way to fail. Nor has it a way to refuse text that is no
    // UTF-16 (no Windows caller could pass it): such text reaches no debugger.
    sim::PlatformCall platformCall;
    std::optional<std::string> utf8 = sim::utf8FromUtf16(text ? text : L"");
    if (utf8) sim::journal("debugger", {{"text", *utf8}});
}

HANDLE WINAPI RegisterEventSourceW(LPCWSTR server, LPCWSTR source) {
    SIM_FAULT(kRegisterEventSourceW);
    if (!source || !sim::isUtf16(source)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Only the local computer's log is modelled.
    if (server && *server) {
        SetLastError(1722 /* RPC_S_SERVER_UNAVAILABLE */);
        return nullptr;
    }
    auto object = std::make_shared<EventSource>();
    object->name = sim::toUtf8(source);
    return sim::kernel::insert(std::move(object));
}

BOOL WINAPI ReportEventW(HANDLE log, WORD type, WORD category, DWORD id, PVOID userSid, WORD count,
                         DWORD dataSize, LPCWSTR* strings, LPVOID data) {
    SIM_FAULT(kReportEventW);
    auto source = sim::kernel::lookupAs<EventSource>(log);
    if (!source) return FALSE;
    if ((count && !strings) || (dataSize && !data) ||
        (userSid && !sim::security::validSid(userSid))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    sim::Json texts = sim::Json::array();
    for (WORD i = 0; i < count; i++) {
        std::optional<std::string> text = sim::utf8FromUtf16(strings[i] ? strings[i] : L"");
        if (!text) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        texts.push_back(*text);
    }
    std::string hex;
    for (DWORD i = 0; i < dataSize; i++) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", static_cast<const uint8_t*>(data)[i]);
        hex += b;
    }
    sim::journal("eventlog",
                 {{"log", "Application"},
                  {"source", source->name},
                  {"type", type},
                  {"category", category},
                  {"eventId", id},
                  {"userSid", userSid ? sim::Json(sim::toUtf8(sim::security::sidString(userSid)))
                                      : sim::Json(nullptr)},
                  {"strings", texts},
                  {"data", hex}});
    return TRUE;
}

BOOL WINAPI DeregisterEventSource(HANDLE log) {
    SIM_FAULT(kDeregisterEventSource);
    if (!sim::kernel::lookupAs<EventSource>(log)) return FALSE;
    return sim::kernel::close(log);
}
