// Windows paths on the machine's drives: <root>/drives/<letter>/..., found without regard to case.
#include <cwctype>

#include "platform_sim/machine.h"

namespace sim {
namespace fs = std::filesystem;

fs::path hostPath(std::wstring_view windowsPath) {
    if (windowsPath.size() < 2 || windowsPath[1] != L':') return {};
    wchar_t letter = windowsPath[0];
    if (letter >= L'a' && letter <= L'z') letter = wchar_t(letter - L'a' + L'A');
    if (letter < L'A' || letter > L'Z') return {};
    fs::path drive = rootPath() / "drives" / std::string(1, char(letter));
    if (!fs::is_directory(drive)) return {};
    fs::path current = drive;
    size_t pos = 2;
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

}  // namespace sim
