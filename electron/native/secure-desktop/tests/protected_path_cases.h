// The protected-path rule as a table of (owner and DACL, expected verdict), shared by every copy
// of the rule (the agent's, the service's and the input addon's tests run it).
#pragma once

struct ProtectedPathCase {
    const char* name;
    const char* sddl;  // the path's owner and DACL
    bool protectedPath;
};

inline constexpr ProtectedPathCase kProtectedPathCases[] = {
    {"admin owned, system and admins full, users read",
     "O:BAG:SYD:PAI(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)", true},
    {"system owned", "O:SYD:(A;;FA;;;SY)", true},
    {"trusted installer owned",
     "O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464D:(A;;FA;;;S-1-5-80-"
     "956008885-3418522649-"
     "1831038044-1853292631-2271478464)(A;;0x1200a9;;;SY)",
     true},
    {"user owned", "O:S-1-5-21-1004336348-1177238915-682003330-1001D:(A;;FA;;;SY)(A;;FA;;;BA)",
     false},
    {"everyone owned", "O:WDD:(A;;FA;;;SY)", false},
    {"users write data", "O:BAD:(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200ab;;;BU)", false},
    {"users write attributes only", "O:BAD:(A;;FA;;;SY)(A;;0x100;;;BU)", false},
    {"users delete only", "O:BAD:(A;;FA;;;SY)(A;;SD;;;BU)", false},
    {"users append", "O:BAD:(A;;0x4;;;BU)", false},
    {"users write extended attributes", "O:BAD:(A;;0x10;;;BU)", false},
    {"users delete child", "O:BAD:(A;;0x40;;;BU)", false},
    {"users write dac", "O:BAD:(A;;WD;;;BU)", false},
    {"users write owner", "O:BAD:(A;;WO;;;BU)", false},
    {"users generic write", "O:BAD:(A;;GW;;;BU)", false},
    {"users generic all", "O:BAD:(A;;GA;;;BU)", false},
    {"users generic read and execute", "O:BAD:(A;;GRGX;;;BU)", true},
    {"users read control and synchronize", "O:BAD:(A;;0x120000;;;BU)", true},
    {"inherit-only everyone full control", "O:BAD:(A;;FA;;;SY)(A;OICIIO;FA;;;WD)", true},
    {"inherit-only object entry", "O:BAD:(OA;IO;CR;ab721a53-1e2f-11d0-9819-00aa0040529b;;WD)",
     true},
    {"deny everyone", "O:BAD:(A;;FA;;;SY)(D;;FA;;;WD)", true},
    {"empty dacl", "O:BAD:", true},
    {"null dacl", "O:BAD:NO_ACCESS_CONTROL", false},
    {"no owner", "D:(A;;FA;;;SY)", false},
    {"object allow entry", "O:BAD:(A;;FA;;;SY)(OA;;CR;ab721a53-1e2f-11d0-9819-00aa0040529b;;AU)",
     false},
    {"callback allow entry", "O:BAD:(A;;FA;;;SY)(XA;;FR;;;BU;(WIN://SYSAPPID))", false},
    {"callback deny entry", "O:BAD:(XD;;FW;;;BU;(WIN://SYSAPPID))", false},
    {"object deny entry", "O:BAD:(OD;;CR;ab721a53-1e2f-11d0-9819-00aa0040529b;;AU)", false},
    {"write grant to trusted installer",
     "O:BAD:(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)", true},
};
