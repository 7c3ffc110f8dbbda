// The owners and DACLs of the machine's files, and GetNamedSecurityInfoW over them.
//
// Description section "fileSecurity" (live state "/fileSecurity" overrides it entry by entry):
//   { "C:\\Program Files\\Orvendelia":
//   "O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)" }
// An entry belongs to the file its path names; a path is looked up by the file it resolves to
// (its links followed, "." and ".." and the letter case of its names as the drive has them), so a
// path through a link, or spelled differently, gives the security of the file it reaches, and a
// link's own entry describes the link itself (what an open of the link with
// FILE_FLAG_OPEN_REPARSE_POINT checks). A file without an entry gets a descriptor made from its
// POSIX owner and mode: root owns as Administrators, any other owner is the console user; the
// DACL allows SYSTEM and Administrators full control, the owner what its mode bits give, and
// Users (group bits) and Everyone (other bits) read, write and execute rights as their bits say.
#include <sys/stat.h>

#include <aclapi.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <optional>
#include <vector>

#include "model/sessions.h"
#include "platform_sim/description.h"
#include "security_model.h"

namespace sim::security {

namespace {

std::wstring normalised(std::wstring_view path) {
    std::wstring out;
    for (wchar_t c : path) out += c == L'/' ? L'\\' : wchar_t(towlower(c));
    while (out.size() > 3 && out.back() == L'\\') out.pop_back();
    return out;
}

// Described entries by normalised path.
using FileEntries = std::vector<std::pair<std::wstring, std::string>>;
FileEntries parseFileSecurity(const desc::Field& section) {
    FileEntries out;
    if (!section.present()) return out;
    if (!section.json().is_object()) section.fail("expected an object of paths and SDDL strings");
    for (const auto& [path, sddl] : section.json().items())
        out.emplace_back(normalised(fromUtf8(path)), section[path].string());
    return out;
}
const desc::Section<FileEntries> kFileSecurity{"fileSecurity", parseFileSecurity};

namespace fs = std::filesystem;

// The Windows path of a host path on the machine's drives or shares, normalised; empty when it
// lies outside them.
std::wstring windowsPathOf(const fs::path& host) {
    std::error_code ec;
    fs::path root = fs::canonical(rootPath(), ec);
    if (ec) return {};
    // The names of `host` below `base`; nullopt when it does not lie below it.
    auto below = [&](const fs::path& base) -> std::optional<std::vector<std::wstring>> {
        auto [b, h] = std::mismatch(base.begin(), base.end(), host.begin(), host.end());
        if (b != base.end()) return std::nullopt;
        std::vector<std::wstring> names;
        for (; h != host.end(); ++h) names.push_back(fromUtf8(h->string()));
        return names;
    };
    std::wstring out;
    std::vector<std::wstring> names;
    if (auto drive = below(root / "drives"); drive && !drive->empty()) {
        out = (*drive)[0] + L":";
        names.assign(drive->begin() + 1, drive->end());
    } else if (auto share = below(root / "shares"); share && share->size() >= 2) {
        out = L"\\\\" + (*share)[0] + L"\\" + (*share)[1];
        names.assign(share->begin() + 2, share->end());
    } else {
        return {};
    }
    for (const auto& name : names) out += L"\\" + name;
    if (out.size() == 2) out += L"\\";
    return normalised(out);
}

// The normalised Windows path of the file `path` reaches: every link on the way followed (the
// last one only when `followLast`); empty when it does not exist or leaves the machine.
std::wstring resolvedPath(std::wstring_view path, bool followLast) {
    auto host = hostPath(path);
    if (host.empty()) return {};
    std::error_code ec;
    fs::path real = followLast ? fs::canonical(host, ec)
                               : fs::canonical(host.parent_path(), ec) / host.filename();
    if (ec) return {};
    return windowsPathOf(real);
}

// Where an entry's key leads: the file it names (itself, should it be a link), else its text.
std::wstring entryPath(const std::wstring& key) {
    std::wstring resolved = resolvedPath(key, false);
    return resolved.empty() ? normalised(key) : resolved;
}

std::optional<std::string> sddlEntry(const std::wstring& want) {
    auto find = [&](const Json& section) -> std::optional<std::string> {
        if (!section.is_object()) return std::nullopt;
        for (const auto& [key, value] : section.items()) {
            if (value.is_string() && entryPath(fromUtf8(key)) == want)
                return value.get<std::string>();
        }
        return std::nullopt;
    };
    if (auto e = find(live::read(live::Area::fileSecurity))) return e;
    for (const auto& [entry, sddl] : kFileSecurity.get())
        if (entryPath(entry) == want) return sddl;
    return std::nullopt;
}

std::string consoleUserSid() {
    return model::sessionUserSid(model::consoleSessionId());
}

DWORD rightsFromBits(unsigned bits, bool directory) {
    DWORD mask = 0;
    if (bits & 4) mask |= FILE_GENERIC_READ;
    if (bits & 2) mask |= FILE_GENERIC_WRITE | (directory ? FILE_DELETE_CHILD : 0);
    if (bits & 1) mask |= FILE_GENERIC_EXECUTE;
    return mask;
}

Descriptor fromPosix(const struct stat& st) {
    Descriptor sd;
    bool directory = S_ISDIR(st.st_mode);
    SidBytes owner = st.st_uid == 0 ? sidOf("S-1-5-32-544") : sidOf(consoleUserSid());
    sd.owner = owner;
    sd.group = sidOf("S-1-5-18");
    sd.daclPresent = true;
    sd.control = SE_DACL_PROTECTED;
    std::vector<Ace> aces;
    auto allow = [&](std::string_view sid, DWORD mask) {
        if (!mask) return;
        Ace a;
        a.mask = mask;
        a.sid = sidOf(sid);
        aces.push_back(a);
    };
    allow("S-1-5-18", FILE_ALL_ACCESS);
    allow("S-1-5-32-544", FILE_ALL_ACCESS);
    if (st.st_uid != 0) {
        DWORD mask = rightsFromBits((st.st_mode >> 6) & 7, directory);
        if (mask & FILE_WRITE_DATA) mask |= DELETE;
        Ace a;
        a.mask = mask | READ_CONTROL;
        a.sid = owner;
        if (mask) aces.push_back(a);
    }
    allow("S-1-5-32-545", rightsFromBits((st.st_mode >> 3) & 7, directory));
    allow("S-1-1-0", rightsFromBits(st.st_mode & 7, directory));
    sd.dacl = std::move(aces);
    return sd;
}

}  // namespace

std::optional<Descriptor> fileSecurity(std::wstring_view windowsPath, DWORD* error,
                                       bool linkItself) {
    auto host = hostPath(windowsPath);
    struct stat st {};
    // The security of a path is the security of the file it opens: a link's target's, unless
    // the link itself is opened.
    int found = host.empty() ? -1
                : linkItself ? ::lstat(host.c_str(), &st)
                             : ::stat(host.c_str(), &st);
    if (found != 0) {
        struct stat parent {};
        bool parentExists = !host.empty() && ::stat(host.parent_path().c_str(), &parent) == 0;
        *error = parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
        return std::nullopt;
    }
    std::wstring file = resolvedPath(windowsPath, !linkItself);
    if (auto entry = sddlEntry(file.empty() ? normalised(windowsPath) : file)) {
        auto sd = parseSddl(fromUtf8(*entry));
        if (sd) return sd;
    }
    return fromPosix(st);
}

Descriptor partsOf(const Descriptor& sd, SECURITY_INFORMATION info) {
    Descriptor out;
    out.control = sd.control;
    if (info & OWNER_SECURITY_INFORMATION) out.owner = sd.owner;
    if (info & GROUP_SECURITY_INFORMATION) out.group = sd.group;
    if (info & DACL_SECURITY_INFORMATION) {
        out.daclPresent = sd.daclPresent;
        out.dacl = sd.dacl;
    }
    if (info & SACL_SECURITY_INFORMATION) {
        out.saclPresent = sd.saclPresent;
        out.sacl = sd.sacl;
    }
    return out;
}

DWORD rightsToRead(SECURITY_INFORMATION info) {
    DWORD rights = 0;
    if (info & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION))
        rights |= READ_CONTROL;
    if (info & SACL_SECURITY_INFORMATION) rights |= ACCESS_SYSTEM_SECURITY;
    return rights;
}

bool copyParts(const Descriptor& sd, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR buffer,
               DWORD size, DWORD* needed) {
    auto bytes = selfRelative(partsOf(sd, info));
    *needed = DWORD(bytes.size());
    if (!buffer || size < bytes.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    return true;
}

DWORD securityInfoAnswer(const Descriptor& sd, SECURITY_INFORMATION info, PSID* owner, PSID* group,
                         PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
    Descriptor out = partsOf(sd, info);
    if (!descriptor) return ERROR_SUCCESS;
    auto bytes = selfRelative(out);
    void* block = localCopy(bytes);
    if (!block) return ERROR_NOT_ENOUGH_MEMORY;
    *descriptor = block;
    auto* h = static_cast<SECURITY_DESCRIPTOR_RELATIVE*>(block);
    auto* base = static_cast<uint8_t*>(block);
    if (owner && h->Owner) *owner = base + h->Owner;
    if (group && h->Group) *group = base + h->Group;
    if (dacl && (h->Control & SE_DACL_PRESENT) && h->Dacl)
        *dacl = reinterpret_cast<PACL>(base + h->Dacl);
    if (sacl && (h->Control & SE_SACL_PRESENT) && h->Sacl)
        *sacl = reinterpret_cast<PACL>(base + h->Sacl);
    return ERROR_SUCCESS;
}

}  // namespace sim::security

using namespace sim::security;

namespace {
// Returns the injected code as its result, as it returns every failure.
const sim::FaultPointOf<DWORD> kGetNamedSecurityInfoW{
    "GetNamedSecurityInfoW", sim::FailsWith::HResult, ERROR_SUCCESS, "returns the code"};
}  // namespace

DWORD WINAPI GetNamedSecurityInfoW(LPCWSTR name, SE_OBJECT_TYPE type, SECURITY_INFORMATION info,
                                   PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                                   PSECURITY_DESCRIPTOR* descriptor) {
    SIM_FAULT(kGetNamedSecurityInfoW);
    if (owner) *owner = nullptr;
    if (group) *group = nullptr;
    if (dacl) *dacl = nullptr;
    if (sacl) *sacl = nullptr;
    if (descriptor) *descriptor = nullptr;
    if (!name) return ERROR_INVALID_PARAMETER;
    if (!sim::isUtf16(name)) return ERROR_INVALID_NAME;
    // Only files and folders of the machine have named security here.
    if (type != SE_FILE_OBJECT) return ERROR_INVALID_PARAMETER;
    // Pointers into a descriptor need the descriptor to live in.
    if (!descriptor && (owner || group || dacl || sacl)) return ERROR_INVALID_PARAMETER;
    DWORD error = ERROR_SUCCESS;
    auto sd = fileSecurity(name, &error);
    if (!sd) return error;
    // Reading the owner, group or DACL needs READ_CONTROL; the SACL needs ACCESS_SYSTEM_SECURITY.
    DWORD desired = rightsToRead(info);
    DWORD granted = 0;
    if (DWORD check = accessCheck(*sd, sim::currentProcess(), desired, kFileMapping, &granted))
        return check;
    return securityInfoAnswer(*sd, info, owner, group, dacl, sacl, descriptor);
}
