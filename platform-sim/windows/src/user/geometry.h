// The model's geometry as Win32 structures.
#pragma once

#include <minwindef.h>

#include "model/geometry.h"

namespace sim::win32 {

inline RECT rect(const model::Rect& r) {
    return RECT{LONG(r.left), LONG(r.top), LONG(r.right), LONG(r.bottom)};
}
inline POINT point(const model::Point& p) {
    return POINT{LONG(p.x), LONG(p.y)};
}
inline model::Point modelPoint(const POINT& p) {
    return model::Point{int32_t(p.x), int32_t(p.y)};
}

}  // namespace sim::win32
