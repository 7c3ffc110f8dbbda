// OpenProcessToken and GetTokenInformation over the process identities of the machine.
#include "tokens.h"

#include <wtsapi32.h>

#include <cstring>
#include <fstream>

#include "../process/process_object.h"
#include "../security/security_model.h"
#include "model/sessions.h"

namespace sim::tokens {

std::unique_ptr<ProcessIdentity> processBehind(HANDLE process, DWORD needed) {
    uint32_t pid = 0;
    if (process == GetCurrentProcess()) {
        return std::make_unique<ProcessIdentity>(currentProcess());
    }
    auto object = kernel::lookupAs<process::ProcessObject>(process);
    if (!object) return nullptr;
    if (!(object->access & needed)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    pid = object->pid;
    auto who = std::make_unique<ProcessIdentity>(processIdentity(pid));
    // Simulated processes carry their identity in the description.
    if (object->simulated) {
        if (auto p = model::findRunning(pid)) {
            who->imagePath = p->imagePath;
            who->userSid = p->userSid;
            who->sessionId = p->sessionId;
            who->integrity = p->integrity;
        }
    }
    return who;
}

std::wstring commandLineOf(const ProcessIdentity& who) {
    if (!who.commandLine.empty()) return who.commandLine;
    std::wstring line = who.imagePath.find(L' ') != std::wstring::npos
                            ? L"\"" + who.imagePath + L"\""
                            : who.imagePath;
    std::ifstream in("/proc/" + std::to_string(who.pid) + "/cmdline", std::ios::binary);
    std::string arg;
    bool first = true;
    while (std::getline(in, arg, '\0')) {
        if (first) {
            first = false;
            continue;
        }
        std::wstring w = fromUtf8(arg);
        line += L" " + (w.find(L' ') != std::wstring::npos || w.empty() ? L"\"" + w + L"\"" : w);
    }
    return line;
}

}  // namespace sim::tokens

using namespace sim::tokens;

namespace {
const sim::FaultPointOf<BOOL> kOpenProcessToken{"OpenProcessToken", sim::FailsWith::LastError,
                                                FALSE};
const sim::FaultPointOf<BOOL> kGetTokenInformation{"GetTokenInformation", sim::FailsWith::LastError,
                                                   FALSE};

// A token's default DACL lets LocalSystem and the token's own user in; other users are refused.
bool mayOpenToken(const sim::ProcessIdentity& caller, const sim::ProcessIdentity& owner) {
    return caller.userSid == "S-1-5-18" || caller.userSid == owner.userSid;
}
}  // namespace

BOOL WINAPI OpenProcessToken(HANDLE process, DWORD access, PHANDLE token) {
    SIM_FAULT(kOpenProcessToken);
    if (!token) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *token = nullptr;
    auto who =
        processBehind(process, PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION);
    if (!who) return FALSE;
    if (!mayOpenToken(sim::currentProcess(), *who) && !daclGrants(who->pid, "token", access)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    auto object = std::make_shared<TokenObject>();
    object->identity = *who;
    object->access = access;
    object->primary = true;
    object->processPid = who->pid;
    *token = sim::kernel::insert(std::move(object));
    return TRUE;
}

BOOL WINAPI GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS type, LPVOID info,
                                DWORD length, PDWORD returned) {
    SIM_FAULT(kGetTokenInformation);
    auto object = sim::kernel::lookupAs<TokenObject>(token);
    if (!object) return FALSE;
    if (!(object->access & TOKEN_QUERY)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!returned) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto& who = object->identity;
    std::vector<uint8_t> out;
    auto withSid = [&](size_t head, const sim::security::SidBytes& sid, DWORD attributes) {
        // SID_AND_ATTRIBUTES first, the SID it points to after it, in the caller's buffer.
        out.assign(head + sid.size(), 0);
        std::memcpy(out.data() + head, sid.data(), sid.size());
        SID_AND_ATTRIBUTES sa{nullptr, attributes};
        std::memcpy(out.data(), &sa, sizeof sa);
    };
    switch (type) {
        case TokenUser:
            withSid(sizeof(TOKEN_USER), sim::security::sidOf(who.userSid), 0);
            break;
        case TokenIntegrityLevel: {
            const char* label = who.integrity == "system" ? "S-1-16-16384"
                                : who.integrity == "high" ? "S-1-16-12288"
                                : who.integrity == "low"  ? "S-1-16-4096"
                                                          : "S-1-16-8192";
            withSid(sizeof(TOKEN_MANDATORY_LABEL), sim::security::sidOf(label),
                    0x20 /* SE_GROUP_INTEGRITY */);
            break;
        }
        case TokenSessionId:
            out.resize(sizeof(DWORD));
            std::memcpy(out.data(), &who.sessionId, sizeof(DWORD));
            break;
        case TokenElevation: {
            TOKEN_ELEVATION e{who.integrity == "high" || who.integrity == "system" ? 1u : 0u};
            out.resize(sizeof e);
            std::memcpy(out.data(), &e, sizeof e);
            break;
        }
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
    }
    *returned = DWORD(out.size());
    if (!info || length < out.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(info, out.data(), out.size());
    if (type == TokenUser || type == TokenIntegrityLevel) {
        auto* sa = static_cast<SID_AND_ATTRIBUTES*>(info);
        sa->Sid = static_cast<uint8_t*>(info) +
                  (type == TokenUser ? sizeof(TOKEN_USER) : sizeof(TOKEN_MANDATORY_LABEL));
    }
    return TRUE;
}

namespace {
const sim::FaultPointOf<BOOL> kWTSQueryUserToken{"WTSQueryUserToken", sim::FailsWith::LastError,
                                                 FALSE};
}  // namespace

// Only LocalSystem may ask (it needs the Act as part of the operating system privilege); a session
// without a signed-in user has no token.
BOOL WINAPI WTSQueryUserToken(ULONG session, PHANDLE token) {
    SIM_FAULT(kWTSQueryUserToken);
    if (!token) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *token = nullptr;
    if (sim::currentProcess().userSid != "S-1-5-18") {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    std::string sid = sim::model::sessionUserSid(session);
    if (sid.empty()) {
        SetLastError(ERROR_NO_TOKEN);
        return FALSE;
    }
    auto object = std::make_shared<TokenObject>();
    object->identity.userSid = sid;
    object->identity.sessionId = session;
    object->identity.integrity = "medium";
    object->access = TOKEN_ALL_ACCESS;
    object->primary = true;
    *token = sim::kernel::insert(std::move(object));
    return TRUE;
}
