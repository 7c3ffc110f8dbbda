// The access check that families run when a process opens an object with a DACL.
#include <algorithm>

#include "security_model.h"

namespace sim::security {

// Decides the rights a process identity gets to an object. tokenSids lists the SIDs the identity
// holds, mapGeneric turns generic rights into the object's own rights, and accessCheck walks the
// DACL in order against those SIDs. The raw-bytes overload parses a self-relative descriptor first
// and reports an unreadable one as ERROR_INVALID_SECURITY_DESCR. A missing or null DACL grants the
// request, while an empty DACL grants only the owner's implicit rights.
std::vector<SidBytes> tokenSids(const ProcessIdentity& who) {
    std::vector<SidBytes> sids;
    auto add = [&](std::string_view s) {
        SidBytes b = sidOf(s);
        // Unparsable SIDs are skipped and each SID is kept once, so an extra group that names a
        // built-in SID changes nothing.
        if (!b.empty() && std::find(sids.begin(), sids.end(), b) == sids.end()) sids.push_back(b);
    };
    add(who.userSid);
    add("S-1-1-0");   // Everyone
    add("S-1-2-0");   // Local
    add("S-1-5-11");  // Authenticated Users
    // LocalSystem holds Administrators but neither Interactive nor Users. Any other user gets
    // Interactive only outside session 0, and Administrators only at high or system integrity.
    bool system = who.userSid == "S-1-5-18";
    if (!system && who.sessionId != 0) add("S-1-5-4");  // Interactive
    if (system || who.integrity == "high" || who.integrity == "system") add("S-1-5-32-544");
    if (!system) add("S-1-5-32-545");
    if (who.extra.is_object() && who.extra.contains("groups") && who.extra["groups"].is_array()) {
        for (const auto& g : who.extra["groups"]) {
            if (g.is_string()) add(g.get<std::string>());
        }
    }
    return sids;
}

// The four generic bits are cleared and replaced by the mapping's rights, and every other bit
// passes through. For example, GENERIC_READ | SYNCHRONIZE becomes m.GenericRead | SYNCHRONIZE.
DWORD mapGeneric(DWORD mask, const GENERIC_MAPPING& m) {
    DWORD out = mask & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
    if (mask & GENERIC_READ) out |= m.GenericRead;
    if (mask & GENERIC_WRITE) out |= m.GenericWrite;
    if (mask & GENERIC_EXECUTE) out |= m.GenericExecute;
    if (mask & GENERIC_ALL) out |= m.GenericAll;
    return out;
}

DWORD accessCheck(const Descriptor& sd, const ProcessIdentity& who, DWORD desired,
                  const GENERIC_MAPPING& mapping, DWORD* granted) {
    const bool maximum = (desired & MAXIMUM_ALLOWED) != 0;
    DWORD want = mapGeneric(desired & ~MAXIMUM_ALLOWED, mapping);
    DWORD all = mapping.GenericAll | STANDARD_RIGHTS_ALL;
    // Auditing rights need a privilege that only LocalSystem holds here.
    if ((want & ACCESS_SYSTEM_SECURITY) && who.userSid != "S-1-5-18") {
        if (granted) *granted = 0;
        return ERROR_ACCESS_DENIED;
    }
    if (!sd.daclPresent || !sd.dacl) {
        if (granted) *granted = maximum ? (all | want) : want;
        return ERROR_SUCCESS;
    }
    auto sids = tokenSids(who);
    auto holds = [&](const SidBytes& s) {
        return std::find(sids.begin(), sids.end(), s) != sids.end();
    };
    DWORD allowed = 0, denied = 0;
    const SidBytes ownerRights = sidOf("S-1-3-4");
    bool ownerRightsEntry = std::any_of(sd.dacl->begin(), sd.dacl->end(), [&](const Ace& a) {
        return !(a.flags & INHERIT_ONLY_ACE) && a.sid == ownerRights;
    });
    bool isOwner = sd.owner && holds(*sd.owner);
    // The owner gets READ_CONTROL and WRITE_DAC implicitly unless an effective OWNER RIGHTS entry
    // exists; that entry then applies to the owner instead.
    if (isOwner && !ownerRightsEntry) allowed |= READ_CONTROL | WRITE_DAC;
    // For each bit, the first decision wins. Example: want is the mapped read rights and a deny
    // entry for a held SID covers them first, so denied takes those bits, the loop stops and the
    // check fails; with the allow entry first, the loop stops as soon as want is covered.
    for (const auto& ace : *sd.dacl) {
        if (ace.flags & INHERIT_ONLY_ACE) continue;
        bool applies = holds(ace.sid) || (isOwner && ace.sid == ownerRights);
        if (!applies) continue;
        DWORD mask = mapGeneric(ace.mask, mapping);
        if (ace.type == ACCESS_ALLOWED_ACE_TYPE)
            allowed |= mask & ~denied;
        else if (ace.type == ACCESS_DENIED_ACE_TYPE)
            denied |= mask & ~allowed;
        // Object entries apply to directory objects only, callback entries need a resource
        // manager that evaluates their condition: neither grants or denies here.
        if (!maximum && (want & ~allowed) == 0) break;
        if (!maximum && (want & denied)) break;
    }
    DWORD result = maximum ? (allowed | (want & allowed)) : (want & allowed);
    // MAXIMUM_ALLOWED on its own fails only when nothing at all was allowed.
    if ((want & ~allowed) || (maximum && result == 0 && want == 0 && allowed == 0)) {
        if (granted) *granted = 0;
        return ERROR_ACCESS_DENIED;
    }
    if (granted) *granted = result;
    return ERROR_SUCCESS;
}

DWORD accessCheck(const void* data, size_t size, const ProcessIdentity& who, DWORD desired,
                  const GENERIC_MAPPING& mapping, DWORD* granted) {
    auto sd = readDescriptor(data, size);
    if (!sd) {
        if (granted) *granted = 0;
        return ERROR_INVALID_SECURITY_DESCR;
    }
    return accessCheck(*sd, who, desired, mapping, granted);
}

}  // namespace sim::security
