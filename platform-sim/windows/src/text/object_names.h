// Names of system objects (desktops, services) compare without regard to letter case, as the
// window manager and the service control manager compare them.
#pragma once

#include <cwctype>
#include <string_view>

namespace sim::text {

inline bool sameObjectName(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (std::towlower(wint_t(a[i])) != std::towlower(wint_t(b[i]))) return false;
    }
    return true;
}

}  // namespace sim::text
