// SetEntriesInAclW: explicit entries merged into an ACL, for trustees named by SID.
#include <aclapi.h>

#include "security_model.h"

namespace {
// Builds a new ACL from an optional old ACL plus explicit-access entries, applied one after
// another so each entry sees the result of the earlier ones. Only SID trustees are accepted. The
// old entries are read with aclEntries, and the result is serialised with aclOf and returned
// through localCopy. Any failure returns before *newAcl is set, so it stays null and the entries
// already applied are discarded.
const sim::FaultPointOf<DWORD> kSetEntriesInAclW{"SetEntriesInAclW", sim::FailsWith::HResult};
}  // namespace

DWORD WINAPI SetEntriesInAclW(ULONG count, PEXPLICIT_ACCESS_W entries, PACL oldAcl, PACL* newAcl) {
    SIM_FAULT(kSetEntriesInAclW);
    using namespace sim::security;
    if (!newAcl || (count && !entries)) return ERROR_INVALID_PARAMETER;
    *newAcl = nullptr;
    std::vector<Ace> aces;
    if (oldAcl) {
        auto old = aclEntries(oldAcl);
        if (!old) return ERROR_INVALID_ACL;
        aces = std::move(*old);
    }
    for (ULONG i = 0; i < count; i++) {
        const EXPLICIT_ACCESS_W& e = entries[i];
        // Trustees by name, object entries and audit modes are not modelled.
        if (e.Trustee.TrusteeForm != TRUSTEE_IS_SID || e.Trustee.pMultipleTrustee ||
            e.Trustee.MultipleTrusteeOperation != NO_MULTIPLE_TRUSTEE)
            return ERROR_INVALID_PARAMETER;
        const void* sid = e.Trustee.ptstrName;
        if (!sid || !validSid(sid)) return ERROR_INVALID_SID;
        SidBytes trustee(static_cast<const uint8_t*>(sid),
                         static_cast<const uint8_t*>(sid) + sidLength(sid));
        // The low five bits of grfInheritance become the entry's ACE flags.
        uint8_t flags = uint8_t(e.grfInheritance & 0x1F);
        switch (e.grfAccessMode) {
            case GRANT_ACCESS: {
                // Joins the trustee's explicit allow entry of the same inheritance, if any.
                bool merged = false;
                for (auto& a : aces) {
                    if (a.type == ACCESS_ALLOWED_ACE_TYPE && !(a.flags & INHERITED_ACE) &&
                        a.flags == flags && a.sid == trustee) {
                        a.mask |= e.grfAccessPermissions;
                        merged = true;
                        break;
                    }
                }
                if (!merged) {
                    Ace a;
                    a.type = ACCESS_ALLOWED_ACE_TYPE;
                    a.flags = flags;
                    a.mask = e.grfAccessPermissions;
                    a.sid = trustee;
                    // Explicit allow entries go after explicit deny ones, before inherited ones.
                    auto at = aces.begin();
                    while (at != aces.end() && !(at->flags & INHERITED_ACE)) at++;
                    // The walk stops at the first inherited entry, so the new allow entry lands
                    // after every explicit entry, explicit allow entries included.
                    aces.insert(at, std::move(a));
                }
                break;
            }
            case SET_ACCESS:
            case DENY_ACCESS:
            // Every explicit entry for the trustee is removed, whatever its type, and inherited
            // entries stay. REVOKE_ACCESS stops there; DENY_ACCESS then puts a deny entry at the
            // front, and SET_ACCESS puts an allow entry after the leading explicit denies.
            case REVOKE_ACCESS: {
                std::vector<Ace> kept;
                for (auto& a : aces) {
                    if ((a.flags & INHERITED_ACE) || a.sid != trustee) kept.push_back(std::move(a));
                }
                aces = std::move(kept);
                if (e.grfAccessMode == REVOKE_ACCESS) break;
                Ace a;
                a.type = e.grfAccessMode == DENY_ACCESS ? ACCESS_DENIED_ACE_TYPE
                                                        : ACCESS_ALLOWED_ACE_TYPE;
                a.flags = flags;
                a.mask = e.grfAccessPermissions;
                a.sid = trustee;
                auto at = aces.begin();
                // Example: with [deny X, allow Y, inherited allow Z], SET_ACCESS for W stops at
                // allow Y and gives [deny X, allow W, allow Y, inherited allow Z].
                if (a.type == ACCESS_ALLOWED_ACE_TYPE) {
                    while (at != aces.end() && !(at->flags & INHERITED_ACE) &&
                           at->type == ACCESS_DENIED_ACE_TYPE)
                        at++;
                }
                aces.insert(at, std::move(a));
                break;
            }
            default:
                return ERROR_INVALID_PARAMETER;
        }
    }
    *newAcl = static_cast<PACL>(localCopy(aclOf(aces)));
    // A failed copy is reported as ERROR_NOT_ENOUGH_MEMORY.
    return *newAcl ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}
