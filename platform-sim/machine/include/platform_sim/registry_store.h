// The machine's registry as stored in its root: one document per hive, shared by every process
// of the machine. The registry family gives it its API (keys, values, access, notification); the
// store only keeps it.
//
// A hive document is its root key. A key is
//   {"subkeys": {"Name": key, ...}, "values": {"Name": {"type": 1, "data": ...}, ...}}
// Names keep their case; finding them without regard to case is the family's job. "data" is a
// string for REG_SZ and REG_EXPAND_SZ, an array of strings for REG_MULTI_SZ, a number for
// REG_DWORD and REG_QWORD, and a hex string of the bytes for any other type. The value named ""
// is the key's default value.
//
// Files: <root>/registry/<hive>.json, seeded when the root is created from the description's
// "registry" section ({"HKEY_LOCAL_MACHINE": key, "HKEY_USERS": key}).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string_view>

namespace sim::registry_store {

using Json = nlohmann::json;

// The hives a root holds: HKEY_LOCAL_MACHINE and HKEY_USERS (HKEY_CURRENT_USER is the family's
// view of HKEY_USERS\<sid>, HKEY_CLASSES_ROOT of HKLM\SOFTWARE\Classes). Another name throws
// std::invalid_argument.
Json read(std::string_view hive);  // {} for an empty hive
void update(std::string_view hive, const std::function<void(Json&)>& change);
// Any change of any hive moves it: live::generation(live::Area::registry).
uint32_t generation();

}  // namespace sim::registry_store
