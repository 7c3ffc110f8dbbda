#include "pointer_mapping.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pipe_protocol.h"

namespace {

int32_t toInt32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return int32_t(v);  // toward zero
}

}  // namespace

bool absolutePointer(uint32_t kind, double x, double y, const RECT& monitor,
                     const RECT& virtualScreen, LONG& dx, LONG& dy) {
    double vx = virtualScreen.left, vy = virtualScreen.top;
    double vw = double(virtualScreen.right) - virtualScreen.left;
    double vh = double(virtualScreen.bottom) - virtualScreen.top;
    if (vw < 2 || vh < 2) return false;
    if (kind == kInputPointer) {
        double mw = double(monitor.right) - monitor.left, mh = double(monitor.bottom) - monitor.top;
        // No captured monitor yet: a normalised position has nothing to be relative to.
        if (mw < 1 || mh < 1) return false;
        double px = (mw - 1) * x + monitor.left;
        double py = (mh - 1) * y + monitor.top;
        dx = toInt32((px - vx) * 65535.0 / (vw - 1));
        dy = toInt32((py - vy) * 65535.0 / (vh - 1));
        return true;
    }
    dx = LONG(std::round(std::clamp((x - vx) * 65535.0 / (vw - 1), 0.0, 65535.0)));
    dy = LONG(std::round(std::clamp((y - vy) * 65535.0 / (vh - 1), 0.0, 65535.0)));
    return true;
}
