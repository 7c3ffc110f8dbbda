// Windows paths on the machine's drives, <root>/drives/<letter>/..., and on its network shares,
// <root>/shares/<server>/<share>/... (names in lower case), found without regard to case.
#include <cwctype>

#include "platform_sim/machine.h"

namespace sim {
namespace fs = std::filesystem;

namespace {

fs::path walk(const fs::path& drive, std::wstring_view windowsPath, size_t pos) {
    fs::path current = drive;
    while (pos < windowsPath.size()) {
        while (pos < windowsPath.size() && (windowsPath[pos] == L'\\' || windowsPath[pos] == L'/'))
            pos++;
        size_t end = pos;
        while (end < windowsPath.size() && windowsPath[end] != L'\\' && windowsPath[end] != L'/')
            end++;
        if (end == pos) break;
        std::string part = toUtf8(windowsPath.substr(pos, end - pos));
        pos = end;
        if (part == ".") continue;
        if (part == "..") {
            if (current != drive) current = current.parent_path();
            continue;
        }
        fs::path exact = current / part;
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(exact, ec))) {
            std::wstring want = fromUtf8(part);
            for (auto& c : want) c = wchar_t(towlower(c));
            for (const auto& entry : fs::directory_iterator(current, ec)) {
                std::wstring have = fromUtf8(entry.path().filename().string());
                for (auto& c : have) c = wchar_t(towlower(c));
                if (have == want) {
                    exact = entry.path();
                    break;
                }
            }
        }
        current = exact;
    }
    return current;
}

// \\server\share\...: the share is <root>/shares/<server>/<share>, when it exists.
fs::path sharePath(std::wstring_view windowsPath) {
    size_t serverEnd = windowsPath.find_first_of(L"\\/", 2);
    if (serverEnd == std::wstring_view::npos || serverEnd == 2) return {};
    size_t shareEnd = windowsPath.find_first_of(L"\\/", serverEnd + 1);
    if (shareEnd == std::wstring_view::npos) shareEnd = windowsPath.size();
    if (shareEnd == serverEnd + 1) return {};
    std::wstring server(windowsPath.substr(2, serverEnd - 2));
    std::wstring share(windowsPath.substr(serverEnd + 1, shareEnd - serverEnd - 1));
    for (auto* part : {&server, &share}) {
        for (auto& c : *part) c = wchar_t(towlower(c));
    }
    fs::path root = rootPath() / "shares" / toUtf8(server) / toUtf8(share);
    if (!fs::is_directory(root)) return {};
    return walk(root, windowsPath, shareEnd);
}

// A drive of the machine at `root` that a path with a drive letter names, when it exists.
fs::path driveOf(const fs::path& root, std::wstring_view windowsPath) {
    if (windowsPath.size() < 2 || windowsPath[1] != L':') return {};
    wchar_t letter = windowsPath[0];
    if (letter >= L'a' && letter <= L'z') letter = wchar_t(letter - L'a' + L'A');
    if (letter < L'A' || letter > L'Z') return {};
    fs::path drive = root / "drives" / std::string(1, char(letter));
    if (!fs::is_directory(drive)) return {};
    return drive;
}

}  // namespace

fs::path hostPath(std::wstring_view windowsPath) {
    if (windowsPath.size() > 2 && (windowsPath[0] == L'\\' || windowsPath[0] == L'/') &&
        (windowsPath[1] == L'\\' || windowsPath[1] == L'/')) {
        // Device and long-path names (\\.\, \\?\) are no shares.
        if (windowsPath[2] == L'.' || windowsPath[2] == L'?') return {};
        return sharePath(windowsPath);
    }
    fs::path drive = driveOf(rootPath(), windowsPath);
    return drive.empty() ? drive : walk(drive, windowsPath, 2);
}

void makeFolderIn(const fs::path& root, std::wstring_view windowsPath) {
    fs::path drive = driveOf(root, windowsPath);
    if (drive.empty()) return;
    std::error_code ec;
    fs::create_directories(walk(drive, windowsPath, 2), ec);
}

}  // namespace sim
