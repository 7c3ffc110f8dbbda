// Screen geometry in the machine's own terms: whole pixels of the virtual screen, right and
// bottom exclusive. The Windows families turn these into RECT and POINT, the macOS ones into
// CGRect and CGPoint.
#pragma once

#include <cstdint>

namespace sim::model {

struct Point {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    bool contains(Point p) const {
        return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
    }
    friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace sim::model
