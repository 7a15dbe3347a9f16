/*
 * Picks one screen area, by overlap with the saved frame or else by the first start's origin, and
 * clamps the window into it.
 */
#include "window_place.hpp"

#include <algorithm>

namespace corlith::host {

QRect fitInto(QRect window, QRect area) {
    const int w = std::min(window.width(), area.width());
    const int h = std::min(window.height(), area.height());
    // The size is cut first, so the upper bound never falls below the lower one, as std::clamp
    // requires: width 1000 in an area 800 wide at 0 gives w 800, x 0.
    const int x = std::clamp(window.x(), area.x(), area.x() + area.width() - w);
    const int y = std::clamp(window.y(), area.y(), area.y() + area.height() - h);
    return QRect(x, y, w, h);
}

QRect windowPlace(std::optional<QRect> saved, QRect firstStart, const std::vector<QRect>& areas) {
    if (areas.empty()) return saved.value_or(firstStart);
    if (saved && saved->isValid()) {
        const QRect* best = nullptr;
        long long shown = 0;
        for (const QRect& a : areas) {
            const QRect common = a.intersected(*saved);
            const long long size = common.isEmpty() ? 0 : static_cast<long long>(common.width()) * common.height();
            // Strictly greater: on a tie the earlier area wins, and no overlap leaves best null.
            if (size > shown) {
                shown = size;
                best = &a;
            }
        }
        if (best != nullptr) return fitInto(*saved, *best);
    }
    const auto under = std::find_if(areas.begin(), areas.end(), [&](const QRect& a) { return a.contains(firstStart.topLeft()); });
    return fitInto(firstStart, under != areas.end() ? *under : areas.front());
}

}  // namespace corlith::host
