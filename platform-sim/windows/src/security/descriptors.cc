// Security descriptors: SDDL, the self-relative binary form, and reading ACLs entry by entry.
#include <cstring>
#include <cwctype>

#include "security_model.h"

namespace sim::security {

namespace {

// Converts security descriptors between three forms: SDDL text, a parsed Descriptor (owner, group,
// optional DACL and SACL of Ace records, and control bits), and the self-relative binary form. The
// descriptor and ACL entry points are built on these conversions. parseSddl splits SDDL into its
// O, G, D and S parts, and each ACL goes through parseAcl and parseAce using the code tables;
// toSddl and aclSddl write text back. selfRelative and aclBytes lay out the bytes, and
// readDescriptor and readAcl read them back with bound checks. The public entry points accept only
// self-relative descriptors, which they validate by measuring the extent and reading it in full.
struct Code {
    const wchar_t* name;
    uint32_t value;
};
// SDDL entry type codes. Lookups compare the uppercased text against these names, so "a" and "A"
// both match; codeName maps a type value back to its code.
constexpr Code kAceTypes[] = {
    {L"A", ACCESS_ALLOWED_ACE_TYPE},
    {L"D", ACCESS_DENIED_ACE_TYPE},
    {L"OA", ACCESS_ALLOWED_OBJECT_ACE_TYPE},
    {L"OD", ACCESS_DENIED_OBJECT_ACE_TYPE},
    {L"AU", SYSTEM_AUDIT_ACE_TYPE},
    {L"AL", SYSTEM_ALARM_ACE_TYPE},
    {L"OU", SYSTEM_AUDIT_OBJECT_ACE_TYPE},
    {L"OL", SYSTEM_ALARM_OBJECT_ACE_TYPE},
    {L"ML", SYSTEM_MANDATORY_LABEL_ACE_TYPE},
    {L"XA", ACCESS_ALLOWED_CALLBACK_ACE_TYPE},
    {L"XD", ACCESS_DENIED_CALLBACK_ACE_TYPE},
    {L"ZA", ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE},
    {L"XU", SYSTEM_AUDIT_CALLBACK_ACE_TYPE},
    {L"RA", SYSTEM_RESOURCE_ATTRIBUTE_ACE_TYPE},
    {L"SP", SYSTEM_SCOPED_POLICY_ID_ACE_TYPE},
};
// Entry flag codes, all two letters long. parseFlags matches them in this order and aclSddl writes
// them in this order.
constexpr Code kAceFlags[] = {
    {L"OI", OBJECT_INHERIT_ACE},
    {L"CI", CONTAINER_INHERIT_ACE},
    {L"NP", NO_PROPAGATE_INHERIT_ACE},
    {L"IO", INHERIT_ONLY_ACE},
    {L"ID", INHERITED_ACE},
    {L"SA", SUCCESSFUL_ACCESS_ACE_FLAG},
    {L"FA", FAILED_ACCESS_ACE_FLAG},
};
// Right codes, which parseRights reads two letters at a time and ORs into one mask. Some codes set
// several bits at once.
constexpr Code kRights[] = {
    {L"GA", GENERIC_ALL},
    {L"GR", GENERIC_READ},
    {L"GW", GENERIC_WRITE},
    {L"GX", GENERIC_EXECUTE},
    {L"RC", READ_CONTROL},
    {L"SD", DELETE},
    {L"WD", WRITE_DAC},
    {L"WO", WRITE_OWNER},
    {L"RP", 0x10},
    {L"WP", 0x20},
    {L"CC", 0x1},
    {L"DC", 0x2},
    {L"LC", 0x4},
    {L"SW", 0x8},
    {L"LO", 0x80},
    {L"DT", 0x40},
    {L"CR", 0x100},
    {L"FA", FILE_ALL_ACCESS},
    {L"FR", FILE_GENERIC_READ},
    {L"FW", FILE_GENERIC_WRITE},
    {L"FX", FILE_GENERIC_EXECUTE},
    {L"KA", 0xF003F},
    {L"KR", 0x20019},
    {L"KW", 0x20006},
    {L"KX", 0x20019},
    {L"NW", 0x1},
    {L"NR", 0x2},
    {L"NX", 0x4},
};

// Only the text is uppercased, so name must already be uppercase. Lengths must match, so "GA"
// never equals "GAX".
bool equalsUpper(std::wstring_view text, const wchar_t* name) {
    size_t n = std::wcslen(name);
    if (text.size() != n) return false;
    for (size_t i = 0; i < n; i++) {
        if (wchar_t(towupper(text[i])) != name[i]) return false;
    }
    return true;
}

// Strips whitespace from both ends, as iswspace judges it.
std::wstring_view trim(std::wstring_view s) {
    while (!s.empty() && iswspace(s.front())) s.remove_prefix(1);
    while (!s.empty() && iswspace(s.back())) s.remove_suffix(1);
    return s;
}

// Consumes the text from the front, taking the first table code that matches there; any leftover
// that matches no code fails. Example: "OICI" gives OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
// and empty text gives 0.
bool parseFlags(std::wstring_view text, const Code* table, size_t count, uint32_t* value) {
    *value = 0;
    text = trim(text);
    while (!text.empty()) {
        bool found = false;
        for (size_t i = 0; i < count; i++) {
            size_t n = std::wcslen(table[i].name);
            if (text.size() >= n && equalsUpper(text.substr(0, n), table[i].name)) {
                *value |= table[i].value;
                text.remove_prefix(n);
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

bool parseRights(std::wstring_view text, uint32_t* mask) {
    text = trim(text);
    // Hex needs at least one digit after the prefix. A bare "0x" falls through to the decimal
    // branch and fails at the x.
    if (text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
        uint64_t v = 0;
        for (wchar_t c : text.substr(2)) {
            int d = iswdigit(c)                ? c - L'0'
                    : (c >= L'a' && c <= L'f') ? c - L'a' + 10
                    : (c >= L'A' && c <= L'F') ? c - L'A' + 10
                                               : -1;
            if (d < 0) return false;
            v = v * 16 + uint64_t(d);
            // The check runs after every digit, so any value past 32 bits is refused rather than
            // wrapped.
            if (v > 0xFFFFFFFFull) return false;
        }
        *mask = uint32_t(v);
        return true;
    }
    if (!text.empty() && iswdigit(text[0])) {
        uint64_t v = 0;
        for (wchar_t c : text) {
            if (!iswdigit(c)) return false;
            v = v * 10 + uint64_t(c - L'0');
            if (v > 0xFFFFFFFFull) return false;
        }
        *mask = uint32_t(v);
        return true;
    }
    // Two-letter rights; "FA" as a right is file-all (the flag table is another table).
    *mask = 0;
    // Letters are read in pairs, so an odd length fails. "GRGW" gives GENERIC_READ |
    // GENERIC_WRITE, and empty text gives a zero mask.
    while (!text.empty()) {
        if (text.size() < 2) return false;
        bool found = false;
        for (const auto& r : kRights) {
            if (equalsUpper(text.substr(0, 2), r.name)) {
                *mask |= r.value;
                found = true;
                break;
            }
        }
        if (!found) return false;
        text.remove_prefix(2);
    }
    return true;
}

bool parseGuid(std::wstring_view text, GUID* guid) {
    text = trim(text);
    // Takes only the bare 36-character form, then adds the braces that CLSIDFromString expects.
    if (text.size() != 36) return false;
    std::wstring braced = L"{" + std::wstring(text) + L"}";
    sim::InternalCall internal;
    return CLSIDFromString(braced.c_str(), guid) == S_OK;
}

// Splits the six fields (type, flags, rights, object type, inherited object type and SID) on
// semicolons; whatever follows the semicolon after the SID is the condition. Example: "A;;GA;;;LS"
// gives the fields A, empty, GA, empty, empty and LS, with no condition.
std::optional<Ace> parseAce(std::wstring_view body) {
    std::vector<std::wstring_view> f;
    // The resource attribute of a callback entry may hold semicolons inside its parentheses.
    size_t pos = 0;
    // Fewer than five semicolons means the entry is malformed.
    for (int i = 0; i < 5; i++) {
        size_t semi = body.find(L';', pos);
        if (semi == std::wstring_view::npos) return std::nullopt;
        f.push_back(body.substr(pos, semi - pos));
        pos = semi + 1;
    }
    std::wstring_view rest = body.substr(pos);
    size_t semi = rest.find(L';');
    f.push_back(semi == std::wstring_view::npos ? rest : rest.substr(0, semi));
    std::wstring_view condition =
        semi == std::wstring_view::npos ? std::wstring_view() : rest.substr(semi + 1);

    Ace ace;
    uint32_t type = 0, flags = 0;
    bool typeFound = false;
    for (const auto& t : kAceTypes) {
        if (equalsUpper(trim(f[0]), t.name)) {
            type = t.value;
            typeFound = true;
        }
    }
    if (!typeFound) return std::nullopt;
    if (!parseFlags(f[1], kAceFlags, std::size(kAceFlags), &flags)) return std::nullopt;
    if (!parseRights(f[2], &ace.mask)) return std::nullopt;
    auto sid = parseSid(trim(f[5]));
    if (!sid) return std::nullopt;
    ace.type = uint8_t(type);
    ace.flags = uint8_t(flags);
    ace.sid = *sid;
    // Only object types may fill the two GUID fields; a plain type with either field set is
    // refused. The object part is a 4-byte presence mask followed by each present GUID at 16 bytes
    // apiece, which is the layout readAcl expects.
    bool object = type == ACCESS_ALLOWED_OBJECT_ACE_TYPE || type == ACCESS_DENIED_OBJECT_ACE_TYPE ||
                  type == SYSTEM_AUDIT_OBJECT_ACE_TYPE || type == SYSTEM_ALARM_OBJECT_ACE_TYPE ||
                  type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE;
    if (object) {
        uint32_t objectFlags = 0;
        GUID objectType{}, inherited{};
        if (!trim(f[3]).empty()) {
            if (!parseGuid(f[3], &objectType)) return std::nullopt;
            objectFlags |= ACE_OBJECT_TYPE_PRESENT;
        }
        if (!trim(f[4]).empty()) {
            if (!parseGuid(f[4], &inherited)) return std::nullopt;
            objectFlags |= ACE_INHERITED_OBJECT_TYPE_PRESENT;
        }
        ace.objectPart.resize(4);
        std::memcpy(ace.objectPart.data(), &objectFlags, 4);
        auto append = [&](const GUID& g) {
            auto* p = reinterpret_cast<const uint8_t*>(&g);
            ace.objectPart.insert(ace.objectPart.end(), p, p + sizeof g);
        };
        if (objectFlags & ACE_OBJECT_TYPE_PRESENT) append(objectType);
        if (objectFlags & ACE_INHERITED_OBJECT_TYPE_PRESENT) append(inherited);
    } else if (!trim(f[3]).empty() || !trim(f[4]).empty()) {
        return std::nullopt;
    }
    bool callback =
        type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE || type == ACCESS_DENIED_CALLBACK_ACE_TYPE ||
        type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE || type == SYSTEM_AUDIT_CALLBACK_ACE_TYPE;
    if (callback) {
        // The condition is kept as its text behind the "artx" mark of a conditional entry; no
        // family evaluates it, so a callback entry never matches in an access check.
        const uint8_t mark[4] = {'a', 'r', 't', 'x'};
        ace.applicationData.assign(mark, mark + 4);
        std::string text = toUtf8(trim(condition));
        // The text is padded to a multiple of four: a six-byte condition gives 4 + 6 = 10 bytes,
        // padded to 12.
        ace.applicationData.insert(ace.applicationData.end(), text.begin(), text.end());
        while (ace.applicationData.size() % 4) ace.applicationData.push_back(0);
    }
    return ace;
}

// "P", "AI", "AR", "NO_ACCESS_CONTROL" before an ACL's entries.
bool parseAcl(std::wstring_view text, bool sacl, Descriptor* sd) {
    // The text before the first parenthesis holds the ACL flags, in any order and any mix. When
    // there are no entries, it is the whole text.
    size_t open = text.find(L'(');
    std::wstring_view flags = trim(text.substr(0, open));
    bool nullAcl = false;
    while (!flags.empty()) {
        if (flags.size() >= 17 && equalsUpper(flags.substr(0, 17), L"NO_ACCESS_CONTROL")) {
            nullAcl = true;
            flags.remove_prefix(17);
        } else if (equalsUpper(flags.substr(0, 1), L"P")) {
            sd->control |= sacl ? SE_SACL_PROTECTED : SE_DACL_PROTECTED;
            flags.remove_prefix(1);
        } else if (flags.size() >= 2 && equalsUpper(flags.substr(0, 2), L"AI")) {
            sd->control |= sacl ? SE_SACL_AUTO_INHERITED : SE_DACL_AUTO_INHERITED;
            flags.remove_prefix(2);
        } else if (flags.size() >= 2 && equalsUpper(flags.substr(0, 2), L"AR")) {
            sd->control |= sacl ? SE_SACL_AUTO_INHERIT_REQ : SE_DACL_AUTO_INHERIT_REQ;
            flags.remove_prefix(2);
        } else {
            return false;
        }
    }
    std::vector<Ace> aces;
    while (open != std::wstring_view::npos) {
        // An entry ends at the parenthesis that closes it (a condition nests parentheses).
        int depth = 0;
        size_t close = open;
        // Counting depth keeps a condition's own parentheses inside the entry. An entry that is
        // never closed fails.
        for (; close < text.size(); close++) {
            if (text[close] == L'(') depth++;
            if (text[close] == L')' && --depth == 0) break;
        }
        if (close >= text.size()) return false;
        auto ace = parseAce(text.substr(open + 1, close - open - 1));
        if (!ace) return false;
        aces.push_back(std::move(*ace));
        // Only whitespace may separate entries; any other text between them fails.
        std::wstring_view between = trim(text.substr(close + 1));
        if (between.empty()) break;
        if (between[0] != L'(') return false;
        open = text.find(L'(', close + 1);
    }
    // NO_ACCESS_CONTROL yields a null ACL (no vector), which accessCheck treats as granting
    // whatever is asked. "D:" with no entries yields an empty vector, which allows nothing beyond
    // the owner's implicit rights, so the two cases must stay distinct.
    if (nullAcl && !aces.empty()) return false;
    auto& present = sacl ? sd->saclPresent : sd->daclPresent;
    auto& acl = sacl ? sd->sacl : sd->dacl;
    present = true;
    if (nullAcl)
        acl.reset();
    else
        acl = std::move(aces);
    return true;
}

// Entries are appended first and the header is written last, once the total size is known.
// Example: one entry with a 12-byte SID takes 8 + 12 = 20 bytes, giving an AclSize of 8 + 20 = 28.
std::vector<uint8_t> aclBytes(const std::vector<Ace>& aces) {
    std::vector<uint8_t> out(sizeof(ACL));
    for (const auto& a : aces) {
        size_t size = 8 + a.objectPart.size() + a.sid.size() + a.applicationData.size();
        size_t at = out.size();
        out.resize(at + size);
        ACE_HEADER h{a.type, a.flags, WORD(size)};
        std::memcpy(&out[at], &h, 4);
        std::memcpy(&out[at + 4], &a.mask, 4);
        size_t p = at + 8;
        if (!a.objectPart.empty()) std::memcpy(&out[p], a.objectPart.data(), a.objectPart.size());
        p += a.objectPart.size();
        if (!a.sid.empty()) std::memcpy(&out[p], a.sid.data(), a.sid.size());
        p += a.sid.size();
        if (!a.applicationData.empty())
            std::memcpy(&out[p], a.applicationData.data(), a.applicationData.size());
    }
    bool object = false;
    for (const auto& a : aces) object |= !a.objectPart.empty();
    // Any entry with an object part raises the ACL to ACL_REVISION_DS.
    ACL acl{BYTE(object ? ACL_REVISION_DS : ACL_REVISION), 0, WORD(out.size()), WORD(aces.size()),
            0};
    std::memcpy(out.data(), &acl, sizeof acl);
    return out;
}

// The types whose binary entries carry the flags-and-GUIDs part, callback object types included.
bool objectType(uint8_t type) {
    return type == ACCESS_ALLOWED_OBJECT_ACE_TYPE || type == ACCESS_DENIED_OBJECT_ACE_TYPE ||
           type == SYSTEM_AUDIT_OBJECT_ACE_TYPE || type == SYSTEM_ALARM_OBJECT_ACE_TYPE ||
           type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE ||
           type == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE ||
           type == SYSTEM_AUDIT_CALLBACK_OBJECT_ACE_TYPE ||
           type == SYSTEM_ALARM_CALLBACK_OBJECT_ACE_TYPE;
}

// Every step is bounded by AclSize, which is itself checked against size. Each header must fit,
// each entry must be at least 8 bytes and end inside the ACL, and the SID must be valid in what
// remains. Bytes between the SID and the end of the entry are kept as application data, so
// aclBytes writes the entry back at the same size.
std::optional<std::vector<Ace>> readAcl(const uint8_t* base, size_t size) {
    if (size < sizeof(ACL)) return std::nullopt;
    ACL acl;
    std::memcpy(&acl, base, sizeof acl);
    if (acl.AclSize < sizeof(ACL) || acl.AclSize > size) return std::nullopt;
    std::vector<Ace> aces;
    size_t at = sizeof(ACL);
    for (WORD i = 0; i < acl.AceCount; i++) {
        if (at + 8 > acl.AclSize) return std::nullopt;
        ACE_HEADER h;
        std::memcpy(&h, base + at, 4);
        if (h.AceSize < 8 || at + h.AceSize > acl.AclSize) return std::nullopt;
        Ace a;
        a.type = h.AceType;
        a.flags = h.AceFlags;
        std::memcpy(&a.mask, base + at + 4, 4);
        size_t p = at + 8, end = at + h.AceSize;
        if (objectType(h.AceType)) {
            if (p + 4 > end) return std::nullopt;
            uint32_t flags;
            std::memcpy(&flags, base + p, 4);
            size_t n = 4 + ((flags & ACE_OBJECT_TYPE_PRESENT) ? 16 : 0) +
                       ((flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) ? 16 : 0);
            if (p + n > end) return std::nullopt;
            a.objectPart.assign(base + p, base + p + n);
            p += n;
        }
        if (!validSid(base + p, end - p)) return std::nullopt;
        size_t sl = sidLength(base + p);
        a.sid.assign(base + p, base + p + sl);
        a.applicationData.assign(base + p + sl, base + end);
        aces.push_back(std::move(a));
        at = end;
    }
    return aces;
}

// Unknown values come back as an empty code.
std::wstring codeName(const Code* table, size_t n, uint32_t value) {
    for (size_t i = 0; i < n; i++) {
        if (table[i].value == value) return table[i].name;
    }
    return L"";
}

// Rights are always written as hex, so an entry parsed from "GA" comes back as the hex value of
// GENERIC_ALL. Flags come out in kAceFlags order.
std::wstring aclSddl(const std::vector<Ace>& aces) {
    std::wstring out;
    for (const auto& a : aces) {
        wchar_t mask[16];
        swprintf(mask, 16, L"0x%x", a.mask);
        std::wstring flags;
        for (const auto& f : kAceFlags) {
            if (a.flags & f.value) flags += f.name;
        }
        out += L"(" + codeName(kAceTypes, std::size(kAceTypes), a.type) + L";" + flags + L";" +
               mask + L";;;" + sidString(a.sid.data()) + L")";
    }
    return out;
}

}  // namespace

std::vector<uint8_t> aclOf(const std::vector<Ace>& aces) {
    return aclBytes(aces);
}

// The extent handed to readAcl is the ACL's own AclSize.
std::optional<std::vector<Ace>> aclEntries(const void* acl) {
    if (!acl) return std::nullopt;
    ACL header;
    std::memcpy(&header, acl, sizeof header);
    return readAcl(static_cast<const uint8_t*>(acl), header.AclSize);
}

std::optional<Descriptor> parseSddl(std::wstring_view sddl) {
    Descriptor sd;
    // Components begin with "O:", "G:", "D:" or "S:"; find each start outside parentheses.
    struct Part {
        wchar_t key;
        size_t start;
    };
    std::vector<Part> parts;
    int depth = 0;
    // A key is one of the letters O, G, D or S followed by a colon, outside any parentheses.
    // Example: "O:BAD:P(A;;GA;;;LS)" gives O starting at 2 and D at 6, so the owner body is "BA"
    // and the DACL body is "P(A;;GA;;;LS)".
    for (size_t i = 0; i + 1 < sddl.size(); i++) {
        wchar_t c = sddl[i];
        if (c == L'(') depth++;
        if (c == L')') depth--;
        if (depth == 0 && sddl[i + 1] == L':' && (c == L'O' || c == L'G' || c == L'D' || c == L'S'))
            parts.push_back({c, i + 2});
    }
    // Blank text gives a descriptor with no owner, no group and no ACLs; any other text must start
    // with a key.
    if (trim(sddl).empty()) return sd;
    if (parts.empty() || trim(sddl.substr(0, parts[0].start - 2)).size() != 0) return std::nullopt;
    for (size_t i = 0; i < parts.size(); i++) {
        // Each body ends at the letter of the next key.
        size_t end = i + 1 < parts.size() ? parts[i + 1].start - 2 : sddl.size();
        std::wstring_view body = sddl.substr(parts[i].start, end - parts[i].start);
        switch (parts[i].key) {
            case L'O':
            case L'G': {
                auto sid = parseSid(trim(body));
                if (!sid) return std::nullopt;
                (parts[i].key == L'O' ? sd.owner : sd.group) = *sid;
                break;
            }
            case L'D':
                if (!parseAcl(body, false, &sd)) return std::nullopt;
                break;
            case L'S':
                if (!parseAcl(body, true, &sd)) return std::nullopt;
                break;
        }
    }
    return sd;
}

std::wstring toSddl(const Descriptor& sd) {
    std::wstring out;
    // Parts are written in the order O, G, D, S, with ACL flags as P, AR, AI. parseAcl accepts
    // that order as well as any other.
    if (sd.owner) out += L"O:" + sidString(sd.owner->data());
    if (sd.group) out += L"G:" + sidString(sd.group->data());
    auto acl = [&](wchar_t key, bool present, const std::optional<std::vector<Ace>>& aces,
                   uint16_t p, uint16_t ai, uint16_t ar) {
        if (!present) return;
        out += key;
        out += L':';
        if (sd.control & p) out += L"P";
        if (sd.control & ar) out += L"AR";
        if (sd.control & ai) out += L"AI";
        if (!aces)
            out += L"NO_ACCESS_CONTROL";
        else
            out += aclSddl(*aces);
    };
    acl(L'D', sd.daclPresent, sd.dacl, SE_DACL_PROTECTED, SE_DACL_AUTO_INHERITED,
        SE_DACL_AUTO_INHERIT_REQ);
    acl(L'S', sd.saclPresent, sd.sacl, SE_SACL_PROTECTED, SE_SACL_AUTO_INHERITED,
        SE_SACL_AUTO_INHERIT_REQ);
    return out;
}

// The header goes first but is filled in last, once the SACL, DACL, owner and group are appended
// and their offsets are known. Offsets count from the start of the buffer, and since the header
// sits at 0, a zero offset means absent. A present but null ACL sets its present bit with offset
// 0. Example: a 20-byte header plus a 28-byte DACL puts the owner at 48.
std::vector<uint8_t> selfRelative(const Descriptor& sd) {
    std::vector<uint8_t> out(sizeof(SECURITY_DESCRIPTOR_RELATIVE));
    SECURITY_DESCRIPTOR_RELATIVE h{};
    h.Revision = SECURITY_DESCRIPTOR_REVISION;
    h.Control = WORD(sd.control | SE_SELF_RELATIVE);
    auto place = [&](const std::vector<uint8_t>& bytes) {
        DWORD at = DWORD(out.size());
        out.insert(out.end(), bytes.begin(), bytes.end());
        return at;
    };
    if (sd.saclPresent) {
        h.Control |= SE_SACL_PRESENT;
        if (sd.sacl) h.Sacl = place(aclBytes(*sd.sacl));
    }
    if (sd.daclPresent) {
        h.Control |= SE_DACL_PRESENT;
        if (sd.dacl) h.Dacl = place(aclBytes(*sd.dacl));
    }
    if (sd.owner) h.Owner = place(*sd.owner);
    if (sd.group) h.Group = place(*sd.group);
    std::memcpy(out.data(), &h, sizeof h);
    return out;
}

std::optional<Descriptor> readDescriptor(const void* data, size_t size) {
    if (!data || size < sizeof(SECURITY_DESCRIPTOR_RELATIVE)) return std::nullopt;
    auto* base = static_cast<const uint8_t*>(data);
    SECURITY_DESCRIPTOR_RELATIVE h;
    std::memcpy(&h, base, sizeof h);
    if (h.Revision != SECURITY_DESCRIPTOR_REVISION || !(h.Control & SE_SELF_RELATIVE))
        return std::nullopt;
    Descriptor sd;
    // The present and self-relative bits are dropped because daclPresent, saclPresent and the
    // layout carry that information; selfRelative sets them again.
    sd.control = WORD(h.Control & ~(SE_SELF_RELATIVE | SE_DACL_PRESENT | SE_SACL_PRESENT));
    auto sidAt = [&](DWORD at) -> std::optional<SidBytes> {
        // Each offset is checked against size before its SID or ACL is read.
        if (at >= size || !validSid(base + at, size - at)) return std::nullopt;
        return SidBytes(base + at, base + at + sidLength(base + at));
    };
    if (h.Owner) {
        sd.owner = sidAt(h.Owner);
        if (!sd.owner) return std::nullopt;
    }
    if (h.Group) {
        sd.group = sidAt(h.Group);
        if (!sd.group) return std::nullopt;
    }
    if (h.Control & SE_DACL_PRESENT) {
        sd.daclPresent = true;
        if (h.Dacl) {
            if (h.Dacl >= size) return std::nullopt;
            sd.dacl = readAcl(base + h.Dacl, size - h.Dacl);
            if (!sd.dacl) return std::nullopt;
        }
    }
    if (h.Control & SE_SACL_PRESENT) {
        sd.saclPresent = true;
        if (h.Sacl) {
            if (h.Sacl >= size) return std::nullopt;
            sd.sacl = readAcl(base + h.Sacl, size - h.Sacl);
            if (!sd.sacl) return std::nullopt;
        }
    }
    return sd;
}

namespace {
// The extent of a self-relative descriptor: its header and every part it points to.
size_t descriptorExtent(const void* data) {
    // Sizes are taken from the parts themselves, the SIDs' lengths and the ACLs' AclSize, before
    // anything is validated. The caller then validates the descriptor within exactly this extent.
    auto* base = static_cast<const uint8_t*>(data);
    SECURITY_DESCRIPTOR_RELATIVE h;
    std::memcpy(&h, base, sizeof h);
    size_t end = sizeof h;
    auto extend = [&](DWORD at, size_t len) { end = std::max(end, size_t(at) + len); };
    if (h.Owner) extend(h.Owner, sidLength(base + h.Owner));
    if (h.Group) extend(h.Group, sidLength(base + h.Group));
    ACL acl;
    if ((h.Control & SE_DACL_PRESENT) && h.Dacl) {
        std::memcpy(&acl, base + h.Dacl, sizeof acl);
        extend(h.Dacl, acl.AclSize);
    }
    if ((h.Control & SE_SACL_PRESENT) && h.Sacl) {
        std::memcpy(&acl, base + h.Sacl, sizeof acl);
        extend(h.Sacl, acl.AclSize);
    }
    return end;
}

// Looks only at the header: the revision and the self-relative bit.
bool isSelfRelative(const void* sd) {
    if (!sd) return false;
    auto* h = static_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(sd);
    return h->Revision == SECURITY_DESCRIPTOR_REVISION && (h->Control & SE_SELF_RELATIVE);
}
}  // namespace

// Returns a copy of the descriptor's bytes, or an empty vector for an absolute or unreadable
// descriptor. The entry points below rely on that empty result to judge validity and length.
std::vector<uint8_t> selfRelative(PSECURITY_DESCRIPTOR sd) {
    if (!isSelfRelative(sd)) return {};
    size_t n = descriptorExtent(sd);
    if (!readDescriptor(sd, n)) return {};
    auto* b = static_cast<const uint8_t*>(sd);
    return std::vector<uint8_t>(b, b + n);
}

}  // namespace sim::security

using namespace sim::security;

namespace {
const sim::FaultPointOf<BOOL> kGetAce{"GetAce", sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kIsValidSecurityDescriptor{"IsValidSecurityDescriptor",
                                                         sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<DWORD> kGetSecurityDescriptorLength{"GetSecurityDescriptorLength",
                                                            sim::FailsWith::Value, 0, "returns 0"};
const sim::FaultPointOf<BOOL> kGetSecurityDescriptorOwner{"GetSecurityDescriptorOwner",
                                                          sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kGetSecurityDescriptorDacl{"GetSecurityDescriptorDacl",
                                                         sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kConvertStringSecurityDescriptorToSecurityDescriptorW{
    "ConvertStringSecurityDescriptorToSecurityDescriptorW", sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kConvertSecurityDescriptorToStringSecurityDescriptorW{
    "ConvertSecurityDescriptorToStringSecurityDescriptorW", sim::FailsWith::LastError, FALSE};
}  // namespace

// Steps through the entries from the first by their AceSize, checking each header against AclSize,
// and returns a pointer into the ACL itself. Example: index 2 skips over entries 0 and 1.
BOOL WINAPI GetAce(PACL acl, DWORD index, LPVOID* ace) {
    SIM_FAULT(kGetAce);
    if (!acl || !ace || index >= acl->AceCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* base = reinterpret_cast<uint8_t*>(acl);
    size_t at = sizeof(ACL);
    for (DWORD i = 0;; i++) {
        if (at + sizeof(ACE_HEADER) > acl->AclSize) {
            SetLastError(ERROR_INVALID_ACL);
            return FALSE;
        }
        ACE_HEADER h;
        std::memcpy(&h, base + at, sizeof h);
        if (h.AceSize < sizeof(ACE_HEADER) || at + h.AceSize > acl->AclSize) {
            SetLastError(ERROR_INVALID_ACL);
            return FALSE;
        }
        if (i == index) {
            *ace = base + at;
            return TRUE;
        }
        at += h.AceSize;
    }
}

BOOL WINAPI IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR sd) {
    SIM_FAULT(kIsValidSecurityDescriptor);
    // A descriptor counts as valid when it is self-relative and readable in full within its
    // measured extent.
    return !selfRelative(sd).empty();
}

DWORD WINAPI GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR sd) {
    SIM_FAULT(kGetSecurityDescriptorLength);
    // Zero for anything IsValidSecurityDescriptor would reject.
    return DWORD(selfRelative(sd).size());
}

BOOL WINAPI GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR sd, PSID* owner, LPBOOL defaulted) {
    SIM_FAULT(kGetSecurityDescriptorOwner);
    if (!isSelfRelative(sd) || !owner || !defaulted) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    // The owner is returned as a pointer into the descriptor, or null when the owner offset is 0.
    auto* h = static_cast<SECURITY_DESCRIPTOR_RELATIVE*>(sd);
    *owner = h->Owner ? static_cast<uint8_t*>(sd) + h->Owner : nullptr;
    *defaulted = (h->Control & SE_OWNER_DEFAULTED) != 0;
    return TRUE;
}

BOOL WINAPI GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR sd, LPBOOL present, PACL* dacl,
                                      LPBOOL defaulted) {
    SIM_FAULT(kGetSecurityDescriptorDacl);
    if (!isSelfRelative(sd) || !present || !dacl || !defaulted) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    // A present DACL with offset 0 is a null DACL; it comes back as a null pointer with present
    // set.
    auto* h = static_cast<SECURITY_DESCRIPTOR_RELATIVE*>(sd);
    *present = (h->Control & SE_DACL_PRESENT) != 0;
    *dacl = (*present && h->Dacl) ? reinterpret_cast<PACL>(static_cast<uint8_t*>(sd) + h->Dacl)
                                  : nullptr;
    *defaulted = (h->Control & SE_DACL_DEFAULTED) != 0;
    return TRUE;
}

BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD revision,
                                                                 PSECURITY_DESCRIPTOR* sd,
                                                                 PULONG size) {
    SIM_FAULT(kConvertStringSecurityDescriptorToSecurityDescriptorW);
    if (!text || !sd) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (revision != SDDL_REVISION_1) {
        SetLastError(ERROR_UNKNOWN_REVISION);
        return FALSE;
    }
    // Any SDDL that parseSddl rejects is reported as ERROR_INVALID_PARAMETER.
    auto parsed = parseSddl(text);
    if (!parsed) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The result is a self-relative descriptor placed in memory by localCopy, and size receives
    // its byte count.
    auto bytes = selfRelative(*parsed);
    *sd = localCopy(bytes);
    if (!*sd) return FALSE;
    if (size) *size = ULONG(bytes.size());
    return TRUE;
}

BOOL WINAPI ConvertSecurityDescriptorToStringSecurityDescriptorW(PSECURITY_DESCRIPTOR sd,
                                                                 DWORD revision,
                                                                 SECURITY_INFORMATION info,
                                                                 LPWSTR* text, PULONG length) {
    SIM_FAULT(kConvertSecurityDescriptorToStringSecurityDescriptorW);
    if (!text) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (revision != SDDL_REVISION_1) {
        SetLastError(ERROR_UNKNOWN_REVISION);
        return FALSE;
    }
    auto bytes = selfRelative(sd);
    auto parsed = bytes.empty() ? std::nullopt : readDescriptor(bytes.data(), bytes.size());
    if (!parsed) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    // Parts not named in info are dropped before writing. With only DACL_SECURITY_INFORMATION,
    // "O:BAD:(...)" comes back with just its D: part.
    if (!(info & OWNER_SECURITY_INFORMATION)) parsed->owner.reset();
    if (!(info & GROUP_SECURITY_INFORMATION)) parsed->group.reset();
    if (!(info & DACL_SECURITY_INFORMATION)) parsed->daclPresent = false;
    if (!(info & SACL_SECURITY_INFORMATION)) parsed->saclPresent = false;
    std::wstring s = toSddl(*parsed);
    *text = localString(s);
    if (!*text) return FALSE;
    // The length includes the terminating null.
    if (length) *length = ULONG(s.size() + 1);
    return TRUE;
}
