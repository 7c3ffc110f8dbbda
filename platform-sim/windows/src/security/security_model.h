// The security family's model of SIDs, ACLs and security descriptors, and the access check
// that other families run when an object is opened. Internal to platform-sim.
#pragma once

#include <windows.h>
#include <sddl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform_sim/machine.h"

namespace sim::security {

using SidBytes = std::vector<uint8_t>;

// "S-1-5-18" or an SDDL alias ("SY", "BA", "WD", ...).
std::optional<SidBytes> parseSid(std::wstring_view text);
std::wstring sidString(const void* sid);
// Whether `sid` is a well-formed SID that fits in `available` bytes.
bool validSid(const void* sid, size_t available = SECURITY_MAX_SID_SIZE);
size_t sidLength(const void* sid);
SidBytes wellKnownSid(WELL_KNOWN_SID_TYPE type);  // empty for a type not modelled
SidBytes sidOf(std::string_view text);            // parseSid or empty

struct Ace {
    uint8_t type = ACCESS_ALLOWED_ACE_TYPE;
    uint8_t flags = 0;
    uint32_t mask = 0;
    SidBytes sid;
    // What an object ACE carries between its mask and its SID (flags, GUIDs), and what a
    // callback ACE carries after its SID (the condition).
    std::vector<uint8_t> objectPart;
    std::vector<uint8_t> applicationData;
};

struct Descriptor {
    uint16_t control = 0;  // SE_* bits other than the presence and self-relative bits
    std::optional<SidBytes> owner, group;
    bool daclPresent = false;
    std::optional<std::vector<Ace>> dacl;  // present but empty optional: a null DACL
    bool saclPresent = false;
    std::optional<std::vector<Ace>> sacl;
};

// An ACL's binary form and back (nullopt for a malformed ACL).
std::vector<uint8_t> aclOf(const std::vector<Ace>& aces);
std::optional<std::vector<Ace>> aclEntries(const void* acl);

// SDDL ("O:BAG:SYD:PAI(A;OICI;FA;;;SY)...") to a descriptor; nullopt when malformed.
std::optional<Descriptor> parseSddl(std::wstring_view sddl);
std::wstring toSddl(const Descriptor& sd);
// The self-relative binary form, the one every Windows function here returns.
std::vector<uint8_t> selfRelative(const Descriptor& sd);
// A copy of a self-relative descriptor's bytes (for storing across processes); empty when `sd`
// is no valid self-relative descriptor.
std::vector<uint8_t> selfRelative(PSECURITY_DESCRIPTOR sd);
std::optional<Descriptor> readDescriptor(const void* selfRelativeSd, size_t size);
// LocalAlloc for the platform's own blocks (no fault point), and copies into such blocks.
void* localAllocate(UINT flags, size_t bytes);
void* localCopy(const std::vector<uint8_t>& bytes);
// A null-terminated copy of `text` in a LocalAlloc block.
wchar_t* localString(const std::wstring& text);

// The SIDs a process's token holds: its user, then its groups (Everyone, Local, Authenticated
// Users, Interactive in a session, Users or, for LocalSystem, Administrators; Administrators
// too at high or system integrity; plus any listed under the identity's extra "groups").
std::vector<SidBytes> tokenSids(const ProcessIdentity& who);

// Checks `desired` (generic rights mapped through `mapping`; MAXIMUM_ALLOWED asks for all that
// can be granted) against the descriptor's DACL for `who`, as the system does when an object is
// opened: a null DACL grants everything, an empty one nothing; inherit-only entries are skipped;
// deny entries win over later allow entries; the owner holds READ_CONTROL and WRITE_DAC unless an
// OWNER RIGHTS entry says otherwise. Returns ERROR_SUCCESS (and the granted rights) or
// ERROR_ACCESS_DENIED.
DWORD accessCheck(const Descriptor& sd, const ProcessIdentity& who, DWORD desired,
                  const GENERIC_MAPPING& mapping, DWORD* granted);
DWORD accessCheck(const void* selfRelativeSd, size_t size, const ProcessIdentity& who,
                  DWORD desired, const GENERIC_MAPPING& mapping, DWORD* granted);

// `mask` with its generic rights replaced by what `mapping` gives for them.
DWORD mapGeneric(DWORD mask, const GENERIC_MAPPING& mapping);

// The mapping of file (and pipe) objects.
inline constexpr GENERIC_MAPPING kFileMapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE,
                                                 FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};

// The security of a file of the machine: the SDDL entry of the description's or the live
// state's "fileSecurity" section for the file the path resolves to (a link's target, unless
// `linkItself`), else one made from the POSIX owner and mode. nullopt (with the Win32 error) when
// the path does not exist.
std::optional<Descriptor> fileSecurity(std::wstring_view windowsPath, DWORD* error,
                                       bool linkItself = false);

// The parts of `sd` that `info` names (owner, group, DACL, SACL), with its control bits.
Descriptor partsOf(const Descriptor& sd, SECURITY_INFORMATION info);
// The rights a handle needs to read those parts: READ_CONTROL, ACCESS_SYSTEM_SECURITY for the
// SACL.
DWORD rightsToRead(SECURITY_INFORMATION info);

// What QueryServiceObjectSecurity and GetUserObjectSecurity hand out: the parts of `sd` that
// `info` names, copied into the caller's buffer as a self-relative descriptor. False with
// ERROR_INSUFFICIENT_BUFFER (and the size in `needed`) when it does not fit.
bool copyParts(const Descriptor& sd, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR buffer,
               DWORD size, DWORD* needed);

// What GetNamedSecurityInfoW and GetSecurityInfo hand out once access is checked: the parts of
// `sd` that `info` names in one LocalAlloc block, and pointers into it.
DWORD securityInfoAnswer(const Descriptor& sd, SECURITY_INFORMATION info, PSID* owner, PSID* group,
                         PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor);

}  // namespace sim::security
