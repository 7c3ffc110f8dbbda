/*
 * Maps a Mac /tmp/<name> path into the machine's macos/tmp folder, making it sticky and
 * world-writable when first created.
 */
#include "mac_files.h"

#include <sys/stat.h>

#include <filesystem>

#include "platform_sim/machine.h"

namespace sim::macos {

std::string hostPathOfTmpFile(const char* macPath) {
    std::filesystem::path folder = sim::rootPath() / "macos" / "tmp";
    std::error_code ec;
    if (std::filesystem::create_directories(folder, ec)) chmod(folder.c_str(), 01777);
    return (folder / (macPath + 5)).string();
}

}  // namespace sim::macos
