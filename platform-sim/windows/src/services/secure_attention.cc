// sas.dll's SendSAS, found by name: the secure attention sequence, as a service asks for it on
// behalf of a session. It takes effect when the caller runs as a service (or as LocalSystem),
// the machine's policy lets services generate it (SoftwareSASGeneration 1 or 3 under
// HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System), and the session it is for (the
// impersonated token's, else the caller's) is attached to the console: the input desktop
// becomes Winlogon. Every call is journaled ("sas": session, asUser, honoured).
#include <windows.h>

#include <strings.h>

#include <cctype>

#include "../loader/loader.h"
#include "../tokens/tokens.h"
#include "model/sessions.h"
#include "platform_sim/live.h"
#include "platform_sim/registry_store.h"

namespace {

const sim::FaultPoint kSendSAS{"SendSAS", sim::FailsWith::Value,
                               "does nothing (the call has no result)"};

// Descends a registry key by names compared without regard to case.
const sim::Json* subkey(const sim::Json& key, const std::string& name) {
    if (!key.is_object() || !key.contains("subkeys")) return nullptr;
    for (const auto& [k, v] : key["subkeys"].items()) {
        if (k.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < k.size() && same; i++)
            same = std::tolower(static_cast<unsigned char>(k[i])) ==
                   std::tolower(static_cast<unsigned char>(name[i]));
        if (same) return &v;
    }
    return nullptr;
}

uint32_t softwareSasPolicy() {
    sim::Json hive = sim::registry_store::read("HKEY_LOCAL_MACHINE");
    const sim::Json* key = &hive;
    for (const char* name :
         {"SOFTWARE", "Microsoft", "Windows", "CurrentVersion", "Policies", "System"}) {
        key = subkey(*key, name);
        if (!key) return 0;
    }
    if (!key->contains("values")) return 0;
    for (const auto& [name, value] : (*key)["values"].items()) {
        if (name.size() == 21 && strcasecmp(name.c_str(), "SoftwareSASGeneration") == 0 &&
            value.is_object() && value.contains("data") && value["data"].is_number())
            return value["data"].get<uint32_t>();
    }
    return 0;
}

void WINAPI sendSas(BOOL asUser) {
    sim::PlatformCall platformCall;
    if (kSendSAS.take()) return;
    const sim::ProcessIdentity& self = sim::currentProcess();
    const sim::ProcessIdentity* as = sim::tokens::impersonated();
    uint32_t session = as ? as->sessionId : self.sessionId;
    bool service = self.extra.is_object() && self.extra.contains("service");
    uint32_t policy = softwareSasPolicy();
    bool allowed = asUser
                       ? (policy == 2 || policy == 3)
                       : ((service || self.userSid == "S-1-5-18") && (policy == 1 || policy == 3));
    bool honoured = allowed && session == sim::model::consoleSessionId();
    if (honoured) {
        sim::live::update(sim::live::Area::desktops,
                          [](sim::Json& live) { live["input"] = "Winlogon"; });
    }
    sim::journal("sas",
                 {{"session", session}, {"asUser", asUser != FALSE}, {"honoured", honoured}});
}

const sim::loader::Export kSendSASExport{
    "sas.dll", "SendSAS", reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&sendSas))};

}  // namespace
