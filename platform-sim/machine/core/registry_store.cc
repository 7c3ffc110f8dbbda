// The registry's store: <root>/registry/<hive>.json, one document per hive.
#include "platform_sim/registry_store.h"

#include <fstream>
#include <stdexcept>

#include "internal.h"

namespace sim::registry_store {
namespace {

core::fs::path hiveFile(std::string_view hive, const char* suffix) {
    if (hive != "HKEY_LOCAL_MACHINE" && hive != "HKEY_USERS")
        throw std::invalid_argument("no registry hive named " + std::string(hive));
    return core::machine().root / "registry" / (std::string(hive) + suffix);
}

Json readHive(const core::fs::path& path) {
    std::ifstream in(path);
    if (!in) return Json::object();
    Json j = Json::parse(in, nullptr, false);
    return j.is_object() ? j : Json::object();
}

}  // namespace

Json read(std::string_view hive) {
    core::FileLock lock(hiveFile(hive, ".lock"));
    return readHive(hiveFile(hive, ".json"));
}

void update(std::string_view hive, const std::function<void(Json&)>& change) {
    {
        core::FileLock lock(hiveFile(hive, ".lock"));
        Json j = readHive(hiveFile(hive, ".json"));
        change(j);
        core::writeFileAtomically(hiveFile(hive, ".json"), j.dump());
    }
    // The hives' generation is the registry area's: a change wakes that area's waiters.
    core::bumpArea(live::Area::registry);
}

uint32_t generation() {
    return live::generation(live::Area::registry);
}

}  // namespace sim::registry_store
