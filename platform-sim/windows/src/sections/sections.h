// What other families ask of named sections: the qualified name of an object in its namespace
// and the record the machine keeps of a named section.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "platform_sim/machine.h"

namespace sim::sections {

// "Global\X" stays; "Local\X" and "X" become "Session\<id>\X" for the calling process. Empty
// when the name is not a valid object name.
std::optional<std::wstring> qualifiedName(LPCWSTR name);

// The machine's record of the named section behind a handle (name, size, owner, creator).
std::optional<Json> sectionRecord(HANDLE handle);

}  // namespace sim::sections
