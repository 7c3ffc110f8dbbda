// Binary SIDs: their string forms, the well-known ones and the functions that compare them.
#include <cstring>
#include <cwctype>

#include "security_model.h"

namespace sim::security {

namespace {

// Pairs a two-letter SDDL alias with the SID text it expands to. parseSid upper-cases its input
// before comparing, so only upper-case names here can match.
struct Alias {
    const wchar_t* name;
    const char* sid;
};
// The SDDL aliases of domain-independent SIDs.
constexpr Alias kAliases[] = {
    {L"AN", "S-1-5-7"},      {L"AO", "S-1-5-32-548"}, {L"AU", "S-1-5-11"},
    {L"BA", "S-1-5-32-544"}, {L"BG", "S-1-5-32-546"}, {L"BO", "S-1-5-32-551"},
    {L"BU", "S-1-5-32-545"}, {L"CG", "S-1-3-1"},      {L"CO", "S-1-3-0"},
    {L"ED", "S-1-5-9"},      {L"HI", "S-1-16-12288"}, {L"IU", "S-1-5-4"},
    {L"LS", "S-1-5-19"},     {L"LW", "S-1-16-4096"},  {L"ME", "S-1-16-8192"},
    {L"MP", "S-1-16-8448"},  {L"NO", "S-1-5-32-556"}, {L"NS", "S-1-5-20"},
    {L"NU", "S-1-5-2"},      {L"OW", "S-1-3-4"},      {L"PS", "S-1-5-10"},
    {L"PU", "S-1-5-32-547"}, {L"RC", "S-1-5-12"},     {L"RD", "S-1-5-32-555"},
    {L"SI", "S-1-16-16384"}, {L"SU", "S-1-5-6"},      {L"SY", "S-1-5-18"},
    {L"WD", "S-1-1-0"},      {L"WR", "S-1-5-33"},     {L"AC", "S-1-15-2-1"},
};

struct WellKnown {
    WELL_KNOWN_SID_TYPE type;
    const char* sid;
};
// The only types wellKnownSid knows. Any other type yields an empty SID, so IsWellKnownSid returns
// FALSE and CreateWellKnownSid fails with ERROR_INVALID_PARAMETER.
constexpr WellKnown kWellKnown[] = {
    {WinNullSid, "S-1-0-0"},
    {WinWorldSid, "S-1-1-0"},
    {WinLocalSid, "S-1-2-0"},
    {WinCreatorOwnerSid, "S-1-3-0"},
    {WinCreatorGroupSid, "S-1-3-1"},
    {WinNetworkSid, "S-1-5-2"},
    {WinInteractiveSid, "S-1-5-4"},
    {WinAuthenticatedUserSid, "S-1-5-11"},
    {WinLocalSystemSid, "S-1-5-18"},
    {WinLocalServiceSid, "S-1-5-19"},
    {WinNetworkServiceSid, "S-1-5-20"},
    {WinBuiltinDomainSid, "S-1-5-32"},
    {WinBuiltinAdministratorsSid, "S-1-5-32-544"},
    {WinBuiltinUsersSid, "S-1-5-32-545"},
    {WinBuiltinGuestsSid, "S-1-5-32-546"},
    {WinLowLabelSid, "S-1-16-4096"},
    {WinMediumLabelSid, "S-1-16-8192"},
    {WinHighLabelSid, "S-1-16-12288"},
    {WinSystemLabelSid, "S-1-16-16384"},
};

// One decimal (or 0x hexadecimal) component of a SID string.
bool parseNumber(std::wstring_view text, uint64_t limit, uint64_t* value) {
    // An empty component, as from "S-1--5" or a trailing dash, is rejected here.
    if (text.empty()) return false;
    int base = 10;
    // The prefix counts only when a digit follows it, so a bare "0x" stays decimal and fails at
    // the x.
    if (text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    uint64_t v = 0;
    for (wchar_t c : text) {
        int digit;
        if (c >= L'0' && c <= L'9')
            digit = c - L'0';
        else if (base == 16 && c >= L'a' && c <= L'f')
            digit = c - L'a' + 10;
        else if (base == 16 && c >= L'A' && c <= L'F')
            digit = c - L'A' + 10;
        else
            return false;
        // Checking the limit after every digit keeps v from wrapping: the largest limit,
        // 0xFFFFFFFFFFFF, times 16 plus 15 is far below 2^64. With a limit of 0xFFFFFFFF,
        // "4294967296" passes until its last digit puts v one past the limit.
        v = v * uint64_t(base) + uint64_t(digit);
        if (v > limit) return false;
    }
    *value = v;
    return true;
}

}  // namespace

std::optional<SidBytes> parseSid(std::wstring_view text) {
    // A two-character string can only be an alias. "ba" and "BA" both give S-1-5-32-544, because
    // the alias's SID text is parsed by this same function. An unknown pair, or "S-", yields
    // nothing.
    if (text.size() == 2) {
        for (const auto& a : kAliases) {
            if (wchar_t(towupper(text[0])) == a.name[0] && wchar_t(towupper(text[1])) == a.name[1])
                return parseSid(fromUtf8(a.sid));
        }
        return std::nullopt;
    }
    // Anything other than an alias needs "S-" plus at least two more characters; "S" and "s" both
    // start a SID.
    if (text.size() < 4 || (text[0] != L'S' && text[0] != L's') || text[1] != L'-')
        return std::nullopt;
    // Splits everything after "S-" at each dash and keeps empty parts, so a doubled or trailing
    // dash fails in parseNumber. "S-1-5-18" gives "1", "5" and "18".
    std::vector<std::wstring_view> parts;
    size_t pos = 2;
    while (true) {
        size_t dash = text.find(L'-', pos);
        parts.push_back(text.substr(pos, dash == std::wstring_view::npos ? dash : dash - pos));
        if (dash == std::wstring_view::npos) break;
        pos = dash + 1;
    }
    // Revision, authority, then up to fifteen sub-authorities.
    if (parts.size() < 2 || parts.size() > 2 + SID_MAX_SUB_AUTHORITIES) return std::nullopt;
    uint64_t revision = 0, authority = 0;
    // The revision must fit a byte and equal SID_REVISION; the authority may use the full 48 bits.
    if (!parseNumber(parts[0], 255, &revision) || revision != SID_REVISION) return std::nullopt;
    if (!parseNumber(parts[1], 0xFFFFFFFFFFFFull, &authority)) return std::nullopt;
    // Layout: a revision byte, a sub-authority count byte, six authority bytes with the most
    // significant first, then four bytes per sub-authority in machine byte order. "S-1-5-18" is 12
    // bytes: 01 01 00 00 00 00 00 05, then 18 in four bytes.
    SidBytes sid(8 + 4 * (parts.size() - 2));
    sid[0] = SID_REVISION;
    sid[1] = uint8_t(parts.size() - 2);
    for (int i = 0; i < 6; i++) sid[2 + i] = uint8_t(authority >> (8 * (5 - i)));
    for (size_t i = 2; i < parts.size(); i++) {
        uint64_t sub = 0;
        if (!parseNumber(parts[i], 0xFFFFFFFFull, &sub)) return std::nullopt;
        uint32_t v = uint32_t(sub);
        std::memcpy(&sid[8 + 4 * (i - 2)], &v, 4);
    }
    return sid;
}

// Parses narrow text, as the tables hold it. An unparsable string gives an empty vector, which
// callers treat as unknown.
SidBytes sidOf(std::string_view text) {
    auto sid = parseSid(fromUtf8(text));
    return sid ? *sid : SidBytes();
}

// A SID passes when its eight-byte header fits, its revision is SID_REVISION, it claims at most
// fifteen sub-authorities, and the length that count implies fits in the available bytes.
bool validSid(const void* sid, size_t available) {
    if (!sid || available < 8) return false;
    auto* b = static_cast<const uint8_t*>(sid);
    return b[0] == SID_REVISION && b[1] <= SID_MAX_SUB_AUTHORITIES &&
           8 + 4 * size_t(b[1]) <= available;
}

// Trusts the count byte, so every caller in this file runs validSid first.
size_t sidLength(const void* sid) {
    return 8 + 4 * size_t(static_cast<const uint8_t*>(sid)[1]);
}

// Expects a valid SID. An authority needing more than 32 bits is written as 0x and twelve
// upper-case hex digits, anything smaller in decimal: 0x10 gives "S-1-16", and 0xFFFFFFFFFFFF
// stays hexadecimal.
std::wstring sidString(const void* sid) {
    auto* b = static_cast<const uint8_t*>(sid);
    uint64_t authority = 0;
    for (int i = 0; i < 6; i++) authority = (authority << 8) | b[2 + i];
    std::wstring text = L"S-1-";
    if (authority >> 32) {
        wchar_t hex[20];
        swprintf(hex, 20, L"0x%012llX", static_cast<unsigned long long>(authority));
        text += hex;
    } else {
        text += std::to_wstring(authority);
    }
    for (size_t i = 0; i < b[1]; i++) {
        uint32_t v;
        // Copied out because a sub-authority can sit at any alignment in the caller's buffer.
        std::memcpy(&v, b + 8 + 4 * i, 4);
        text += L"-" + std::to_wstring(v);
    }
    return text;
}

// Searches kWellKnown and builds the SID from its text; an unknown type yields an empty vector.
SidBytes wellKnownSid(WELL_KNOWN_SID_TYPE type) {
    for (const auto& w : kWellKnown) {
        if (w.type == type) return sidOf(w.sid);
    }
    return {};
}

void* localAllocate(UINT flags, size_t bytes) {
    // Movable memory is not modelled: every block is fixed, its handle is its address.
    void* p = (flags & LMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1)
                                      : std::malloc(bytes ? bytes : 1);
    // Zero-byte requests were raised to one byte, so null here only means the allocation failed.
    if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return p;
}

// Copies the bytes into a fixed block the caller releases. On failure it returns null, with the
// error already set.
void* localCopy(const std::vector<uint8_t>& bytes) {
    void* p = localAllocate(LMEM_FIXED, bytes.size());
    if (p) std::memcpy(p, bytes.data(), bytes.size());
    return p;
}

// Copies the text together with its terminating nul.
wchar_t* localString(const std::wstring& text) {
    auto* out =
        static_cast<wchar_t*>(localAllocate(LMEM_FIXED, (text.size() + 1) * sizeof(wchar_t)));
    if (out) std::wmemcpy(out, text.c_str(), text.size() + 1);
    return out;
}

}  // namespace sim::security

using namespace sim::security;

namespace {
// Each fault point names its API and how an injected failure shows: through the last error, or as
// a plain return value described by its note. Every function below checks its fault point with
// SIM_FAULT before anything else.
const sim::FaultPointOf<HANDLE> kLocalAlloc{"LocalAlloc", sim::FailsWith::LastError, nullptr};
const sim::FaultPointOf<BOOL> kIsValidSid{"IsValidSid", sim::FailsWith::Value, FALSE,
                                          "returns FALSE"};
const sim::FaultPointOf<DWORD> kGetLengthSid{"GetLengthSid", sim::FailsWith::Value, 0, "returns 0"};
const sim::FaultPointOf<BOOL> kEqualSid{"EqualSid", sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kCopySid{"CopySid", sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kIsWellKnownSid{"IsWellKnownSid", sim::FailsWith::Value, FALSE,
                                              "returns FALSE"};
const sim::FaultPointOf<BOOL> kCreateWellKnownSid{"CreateWellKnownSid", sim::FailsWith::LastError,
                                                  FALSE};
const sim::FaultPointOf<BOOL> kConvertStringSidToSidW{"ConvertStringSidToSidW",
                                                      sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kConvertSidToStringSidW{"ConvertSidToStringSidW",
                                                      sim::FailsWith::LastError, FALSE};
}  // namespace

// The returned handle is the block's address, since localAllocate makes every block fixed.
HANDLE WINAPI LocalAlloc(UINT flags, SIZE_T bytes) {
    SIM_FAULT(kLocalAlloc);
    return localAllocate(flags, bytes);
}

BOOL WINAPI IsValidSid(PSID sid) {
    SIM_FAULT(kIsValidSid);
    return validSid(sid) ? TRUE : FALSE;
}

// An invalid SID gives 0, a length no valid SID has, since the header alone is eight bytes.
DWORD WINAPI GetLengthSid(PSID sid) {
    SIM_FAULT(kGetLengthSid);
    return validSid(sid) ? DWORD(sidLength(sid)) : 0;
}

// Compares lengths first, then every byte from the revision through the last sub-authority. The
// last error is set to ERROR_SUCCESS for valid input, so a FALSE for different SIDs can be told
// from one for an invalid SID.
BOOL WINAPI EqualSid(PSID a, PSID b) {
    SIM_FAULT(kEqualSid);
    if (!validSid(a) || !validSid(b)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return sidLength(a) == sidLength(b) && std::memcmp(a, b, sidLength(a)) == 0;
}

// A null or too-small destination fails with ERROR_INSUFFICIENT_BUFFER, and the needed size is not
// reported back. Success leaves the last error as it was.
BOOL WINAPI CopySid(DWORD size, PSID destination, PSID source) {
    SIM_FAULT(kCopySid);
    if (!validSid(source)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    if (!destination || size < sidLength(source)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(destination, source, sidLength(source));
    return TRUE;
}

// An invalid SID, or a type outside kWellKnown, gives FALSE. Otherwise the SID must equal the
// known one byte for byte.
BOOL WINAPI IsWellKnownSid(PSID sid, WELL_KNOWN_SID_TYPE type) {
    SIM_FAULT(kIsWellKnownSid);
    if (!validSid(sid)) return FALSE;
    SidBytes known = wellKnownSid(type);
    return !known.empty() && known.size() == sidLength(sid) &&
           std::memcmp(known.data(), sid, known.size()) == 0;
}

// Works as a size query. Any domain SID, unknown type or null size fails first with
// ERROR_INVALID_PARAMETER. A null or short buffer then fails with ERROR_INSUFFICIENT_BUFFER and
// writes the needed size, 12 for WinWorldSid.
BOOL WINAPI CreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID domain, PSID sid, DWORD* size) {
    SIM_FAULT(kCreateWellKnownSid);
    SidBytes known = wellKnownSid(type);
    // Only domain-independent SIDs are modelled; they take no domain.
    if (known.empty() || domain || !size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!sid || *size < known.size()) {
        *size = DWORD(known.size());
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(sid, known.data(), known.size());
    *size = DWORD(known.size());
    return TRUE;
}

// On success the SID is in a new block the caller releases with LocalFree. A parse failure gives
// ERROR_INVALID_SID and leaves *sid unchanged. An allocation failure returns FALSE with *sid null.
BOOL WINAPI ConvertStringSidToSidW(LPCWSTR text, PSID* sid) {
    SIM_FAULT(kConvertStringSidToSidW);
    if (!text || !sid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto bytes = parseSid(text);
    if (!bytes) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    *sid = localCopy(*bytes);
    return *sid != nullptr;
}

// On success the text is in a new nul-terminated block the caller releases with LocalFree. An
// allocation failure returns FALSE with *text null and ERROR_NOT_ENOUGH_MEMORY set.
BOOL WINAPI ConvertSidToStringSidW(PSID sid, LPWSTR* text) {
    SIM_FAULT(kConvertSidToStringSidW);
    if (!text) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!validSid(sid)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    *text = localString(sidString(sid));
    return *text != nullptr;
}
