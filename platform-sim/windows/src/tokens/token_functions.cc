// DuplicateTokenEx, SetTokenInformation (the session of a token), impersonation on the calling
// thread, and the security of process and token objects (GetSecurityInfo, SetSecurityInfo).
#include <aclapi.h>
#include <windows.h>

#include <optional>

#include "../process/process_object.h"
#include "../security/security_model.h"
#include "model/processes.h"
#include "platform_sim/live.h"
#include "tokens.h"

namespace {

const sim::FaultPointOf<BOOL> kDuplicateTokenEx{"DuplicateTokenEx", sim::FailsWith::LastError,
                                                FALSE};
const sim::FaultPointOf<BOOL> kSetTokenInformation{"SetTokenInformation", sim::FailsWith::LastError,
                                                   FALSE};
const sim::FaultPointOf<BOOL> kImpersonateLoggedOnUser{"ImpersonateLoggedOnUser",
                                                       sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kRevertToSelf{"RevertToSelf", sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<DWORD> kSetSecurityInfo{"SetSecurityInfo", sim::FailsWith::HResult};

constexpr GENERIC_MAPPING kProcessMapping = {0x20410, 0x20BEA, 0x121000, PROCESS_ALL_ACCESS};
constexpr GENERIC_MAPPING kTokenMapping = {0x20008, 0x200E0, 0x20000, TOKEN_ALL_ACCESS};
constexpr const char* kLocalSystem = "S-1-5-18";

thread_local std::optional<sim::ProcessIdentity> impersonation;

bool holdsTcbPrivilege() {
    return sim::currentProcess().userSid == kLocalSystem;
}

// What Windows gives a new process and its token: full control for LocalSystem and the owner;
// for LocalSystem's own processes, Administrators may read limited information and wait.
std::wstring defaultSddl(const std::string& userSid, bool token) {
    std::wstring user = sim::fromUtf8(userSid.empty() ? kLocalSystem : userSid);
    std::wstring all = token ? L"0xf01ff" : L"0x1fffff";
    std::wstring sddl = L"O:" + user + L"D:(A;;" + all + L";;;SY)";
    if (userSid == kLocalSystem || userSid.empty())
        sddl += token ? L"(A;;0x20008;;;BA)" : L"(A;;0x121411;;;BA)";
    else
        sddl += L"(A;;" + all + L";;;" + user + L")";
    return sddl;
}

std::string storedSddl(uint32_t pid, const char* kind) {
    sim::Json live = sim::live::read(sim::live::Area::processes);
    const sim::Json* at = &live;
    for (const std::string& key :
         {std::to_string(pid), std::string("security"), std::string(kind)}) {
        if (!at->is_object() || !at->contains(key)) return {};
        at = &(*at)[key];
    }
    return at->is_string() ? at->get<std::string>() : std::string();
}

// Where one handle's security is and whether the handle may read or change it.
struct Target {
    uint32_t pid = 0;  // 0: a token of no process
    bool token = false;
    DWORD access = 0;
    std::string userSid;
    std::shared_ptr<sim::tokens::TokenObject> tokenObject;
};

std::optional<Target> targetOf(HANDLE handle) {
    Target t;
    if (handle == GetCurrentProcess()) {
        t.pid = GetCurrentProcessId();
        t.access = PROCESS_ALL_ACCESS;
        t.userSid = sim::currentProcess().userSid;
        return t;
    }
    auto object = sim::kernel::lookup(handle);
    if (auto p = std::dynamic_pointer_cast<sim::process::ProcessObject>(object)) {
        t.pid = p->pid;
        t.access = p->access;
        auto running = sim::model::findRunning(p->pid);
        t.userSid = running ? running->userSid : std::string();
        return t;
    }
    if (auto tok = std::dynamic_pointer_cast<sim::tokens::TokenObject>(object)) {
        t.pid = tok->processPid;
        t.token = true;
        t.access = tok->access;
        t.userSid = tok->identity.userSid;
        t.tokenObject = tok;
        return t;
    }
    return std::nullopt;
}

std::wstring currentSddl(const Target& t) {
    if (t.pid == 0) {
        if (!t.tokenObject->sddl.empty()) return t.tokenObject->sddl;
        return defaultSddl(t.userSid, true);
    }
    std::string stored = storedSddl(t.pid, t.token ? "token" : "process");
    return stored.empty() ? defaultSddl(t.userSid, t.token) : sim::fromUtf8(stored);
}

}  // namespace

namespace sim::tokens {

const ProcessIdentity* impersonated() {
    return impersonation ? &*impersonation : nullptr;
}

bool daclGrants(uint32_t pid, const char* kind, DWORD desired) {
    std::string stored = storedSddl(pid, kind);
    if (stored.empty()) return false;
    auto sd = security::parseSddl(fromUtf8(stored));
    if (!sd) return false;
    bool token = std::string(kind) == "token";
    DWORD granted = 0;
    if (security::accessCheck(*sd, currentProcess(), desired,
                              token ? kTokenMapping : kProcessMapping, &granted) != ERROR_SUCCESS)
        return false;
    auto target = model::findRunning(pid);
    if (!target) return false;
    if (model::integrityRank(currentProcess().integrity) <
        model::integrityRank(target->integrity)) {
        DWORD crossing = token ? (TOKEN_QUERY | TOKEN_QUERY_SOURCE | READ_CONTROL)
                               : (PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE);
        if (granted & ~crossing) return false;
    }
    return true;
}

std::optional<DWORD> kernelObjectSecurity(HANDLE handle, SECURITY_INFORMATION info, PSID* owner,
                                          PSID* group, PACL* dacl, PACL* sacl,
                                          PSECURITY_DESCRIPTOR* descriptor) {
    auto t = targetOf(handle);
    if (!t) return std::nullopt;
    if ((info & SACL_SECURITY_INFORMATION) || !(t->access & READ_CONTROL))
        return DWORD(ERROR_ACCESS_DENIED);
    auto sd = security::parseSddl(currentSddl(*t));
    if (!sd) return DWORD(ERROR_INVALID_HANDLE);
    return security::securityInfoAnswer(*sd, info, owner, group, dacl, sacl, descriptor);
}

}  // namespace sim::tokens

using sim::tokens::TokenObject;

BOOL WINAPI DuplicateTokenEx(HANDLE existing, DWORD access, LPSECURITY_ATTRIBUTES,
                             SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type, PHANDLE token) {
    SIM_FAULT(kDuplicateTokenEx);
    if (!token) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *token = nullptr;
    auto source = sim::kernel::lookupAs<TokenObject>(existing);
    if (!source) return FALSE;
    if (!(source->access & TOKEN_DUPLICATE)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if ((type != TokenPrimary && type != TokenImpersonation) || level < SecurityAnonymous ||
        level > SecurityDelegation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // An impersonation token cannot be raised above its own level.
    if (!source->primary && level > source->level) {
        SetLastError(ERROR_BAD_IMPERSONATION_LEVEL);
        return FALSE;
    }
    auto copy = std::make_shared<TokenObject>();
    copy->identity = source->identity;
    copy->access = access == 0                  ? source->access
                   : (access & MAXIMUM_ALLOWED) ? TOKEN_ALL_ACCESS
                                                : access;
    copy->primary = type == TokenPrimary;
    copy->level = level;
    *token = sim::kernel::insert(std::move(copy));
    return TRUE;
}

BOOL WINAPI SetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS type, LPVOID info,
                                DWORD length) {
    SIM_FAULT(kSetTokenInformation);
    auto object = sim::kernel::lookupAs<TokenObject>(token);
    if (!object) return FALSE;
    // Only the session of a token is modelled.
    if (type != TokenSessionId) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!info || length != sizeof(DWORD)) {
        SetLastError(ERROR_BAD_LENGTH);
        return FALSE;
    }
    if ((object->access & (TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID)) !=
        (TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Moving a token into another session takes the Act as part of the operating system
    // privilege.
    if (!holdsTcbPrivilege()) {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    object->identity.sessionId = *static_cast<const DWORD*>(info);
    return TRUE;
}

BOOL WINAPI ImpersonateLoggedOnUser(HANDLE token) {
    SIM_FAULT(kImpersonateLoggedOnUser);
    auto object = sim::kernel::lookupAs<TokenObject>(token);
    if (!object) return FALSE;
    DWORD needed = TOKEN_QUERY | (object->primary ? TOKEN_DUPLICATE : TOKEN_IMPERSONATE);
    if ((object->access & needed) != needed) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    impersonation = object->identity;
    return TRUE;
}

BOOL WINAPI RevertToSelf(void) {
    SIM_FAULT(kRevertToSelf);
    impersonation.reset();
    return TRUE;
}

DWORD WINAPI SetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID,
                             PSID, PACL dacl, PACL) {
    SIM_FAULT(kSetSecurityInfo);
    if (type != SE_KERNEL_OBJECT) return ERROR_INVALID_PARAMETER;
    auto t = targetOf(handle);
    if (!t) return ERROR_INVALID_HANDLE;
    // Only a process's or a token's DACL can be changed here.
    if (info != DACL_SECURITY_INFORMATION) return ERROR_INVALID_PARAMETER;
    if (!(t->access & WRITE_DAC)) return ERROR_ACCESS_DENIED;
    auto sd = sim::security::parseSddl(currentSddl(*t));
    if (!sd) return ERROR_INVALID_HANDLE;
    sd->daclPresent = true;
    if (dacl) {
        auto entries = sim::security::aclEntries(dacl);
        if (!entries) return ERROR_INVALID_ACL;
        sd->dacl = std::move(*entries);
    } else {
        sd->dacl.reset();
    }
    std::wstring sddl = sim::security::toSddl(*sd);
    if (t->pid == 0) {
        t->tokenObject->sddl = sddl;
        return ERROR_SUCCESS;
    }
    sim::live::update(sim::live::Area::processes, [&](sim::Json& live) {
        live[std::to_string(t->pid)]["security"][t->token ? "token" : "process"] =
            sim::toUtf8(sddl);
    });
    return ERROR_SUCCESS;
}
