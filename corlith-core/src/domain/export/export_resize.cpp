/*
 * Works out the size of an exported image from the profile's resize variant and resamples to it.
 * Each variant reduces to one scale factor for both sides, which is then rounded per side and held
 * within its bound. An image already at that size skips the resampling.
 */
#include "domain/export/export_resize.hpp"

#include <algorithm>
#include <cmath>

#include "domain/export/lanczos.hpp"

namespace corlith::exporting {

namespace {

std::uint32_t scaled(std::uint32_t side, double s) {
    const double v = std::round(static_cast<double>(side) * s);
    // The lower bound keeps a very thin image from losing a side: 2 pixels at scale 0.1 round to 0
    // and become 1.
    return static_cast<std::uint32_t>(std::clamp(v, 1.0, static_cast<double>(side)));
}

// The size at scale s (at most 1); the side that sets the bound keeps its exact value.
Size at_scale(std::uint32_t w, std::uint32_t h, double s) {
    // Written as a negation so that a NaN scale, like one of 1 or more, keeps the size.
    if (!(s < 1.0)) return {w, h};
    return {scaled(w, s), scaled(h, s)};
}

struct Visitor {
    std::uint32_t w, h;
    Size operator()(const model::ResizeOriginal&) const { return {w, h}; }
    Size operator()(const model::ResizeByPixels& r) const {
        // The tighter bound wins: 4000 x 3000 into 1000 x 1000 gives 0.25 and 0.333, so the result
        // is 1000 x 750.
        double s = 1.0;
        if (r.width > 0) s = std::min(s, static_cast<double>(r.width) / w);
        if (r.height > 0) s = std::min(s, static_cast<double>(r.height) / h);
        Size out = at_scale(w, h, s);
        // Rounding must not step out of the box.
        if (r.width > 0) out.width = std::min(out.width, r.width);
        if (r.height > 0) out.height = std::min(out.height, r.height);
        out.width = std::max<std::uint32_t>(out.width, 1);
        out.height = std::max<std::uint32_t>(out.height, 1);
        return out;
    }
    Size operator()(const model::ResizeByPercentage& r) const {
        if (!(r.percent > 0.0f) || !std::isfinite(r.percent)) return {w, h};
        return at_scale(w, h, static_cast<double>(r.percent) / 100.0);
    }
    Size operator()(const model::ResizeByLongEdge& r) const {
        if (r.pixels == 0) return {w, h};
        const std::uint32_t longer = std::max(w, h);
        Size out = at_scale(w, h, static_cast<double>(r.pixels) / longer);
        if (w >= h) out.width = std::min(out.width, r.pixels);
        else out.height = std::min(out.height, r.pixels);
        return out;
    }
};

}  // namespace

Size fit_export_size(const model::ProfileResize& resize, std::uint32_t width, std::uint32_t height) {
    // The visitor divides by the sides, so an empty image must be settled first.
    if (width == 0 || height == 0) return {width, height};
    return std::visit(Visitor{width, height}, resize);
}

model::Rgba8Image apply_export_resize(model::Rgba8Image image, const model::ProfileResize& resize) {
    const Size size = fit_export_size(resize, image.width, image.height);
    if (size.width == image.width && size.height == image.height) return image;
    return resample_lanczos3(image, size.width, size.height);
}

}  // namespace corlith::exporting
