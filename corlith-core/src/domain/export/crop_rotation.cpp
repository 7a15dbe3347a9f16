/*
 * Builds the cropped, turned and flipped image, for 8-bit and float RGBA alike. The two public
 * overloads hand back unusable or unchanged input as a copy and otherwise run one shared template,
 * which finds the whole-pixel crop, reduces the angle and then either copies pixels for quarter
 * turns or resamples for other angles. Both branches walk the output and map each pixel back
 * through the flips and then the turn to its source. Rows run in parallel, which needs no lock
 * because the source is only read and each task writes its own rows.
 */
#include "domain/export/crop_rotation.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corlith::exporting {

namespace {

struct Rect {
    std::uint32_t left = 0, top = 0, width = 0, height = 0;
};

// [round(from * size), round(to * size)) clamped to the image, at least one pixel.
void span_of(float from, float length, std::uint32_t size, std::uint32_t& begin, std::uint32_t& count) {
    // Both edges are rounded, not the length: with size 10, from 0.26 and length 0.48 the edges
    // 2.6 and 7.4 become 3 and 7, so count is 4 although 4.8 alone would round to 5. The size must
    // be at least 1, or the clamp bounds would cross.
    const double s = size;
    double b = std::round(static_cast<double>(from) * s);
    double e = std::round((static_cast<double>(from) + static_cast<double>(length)) * s);
    b = std::clamp(b, 0.0, s - 1.0);
    // b is at most s - 1 here, so b + 1 never passes s and the count is at least 1, even for a
    // zero or negative length.
    e = std::clamp(e, b + 1.0, s);
    begin = static_cast<std::uint32_t>(b);
    count = static_cast<std::uint32_t>(e - b);
}

Rect crop_rect(const edit::CropRect& c, std::uint32_t w, std::uint32_t h) {
    // One value that is not finite discards the whole rectangle, because NaN would pass through
    // the clamps and has no defined conversion to an integer.
    if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.width) || !std::isfinite(c.height)) {
        return {0, 0, w, h};
    }
    Rect r;
    span_of(c.x, c.width, w, r.left, r.width);
    span_of(c.y, c.height, h, r.top, r.height);
    return r;
}

// Pixel access over the two element types, with bilinear blending of premultiplied colour.
template <typename T>
struct Traits;

template <>
struct Traits<std::uint8_t> {
    // Brings a stored alpha to the 0 to 1 scale, the form in which it weights colours.
    static float alpha_unit(float a) { return a / 255.0f; }
    static std::uint8_t store(float v) {
        const float r = std::round(v);
        // The negated test also sends NaN to 0, which the cast below could not convert.
        if (!(r > 0.0f)) return 0;
        return r >= 255.0f ? 255 : static_cast<std::uint8_t>(r);
    }
};

template <>
struct Traits<float> {
    // Float samples are neither rounded nor clamped, so values above 1 survive the step.
    static float alpha_unit(float a) { return a; }
    static float store(float v) { return v; }
};

// Borrows the source pixels and addresses them relative to the crop. Coordinates are not checked,
// so callers keep x and y below the rectangle's width and height.
template <typename T>
struct View {
    const T* data;
    std::uint32_t stride;  // pixels per row of the whole image
    Rect rect;
    const T* at(std::uint32_t x, std::uint32_t y) const {
        return data + (static_cast<std::size_t>(rect.top + y) * stride + rect.left + x) * 4;
    }
};

// Output pixel (ox, oy) of a w x h result taken from crop pixel (sx, sy) of a quarter turn q.
void quarter_source(int q, std::uint32_t cw, std::uint32_t ch, std::uint32_t ox, std::uint32_t oy, std::uint32_t& sx,
                    std::uint32_t& sy) {
    // cw and ch are the crop's size before the turn. For a 3 x 2 crop and q = 1 the result is 2 x
    // 3, and its pixel (0, 0) reads crop pixel (0, 1): the bottom left corner moves to the top
    // left, a clockwise turn.
    switch (q) {
        case 0: sx = ox; sy = oy; break;
        case 1: sx = oy; sy = ch - 1 - ox; break;
        case 2: sx = cw - 1 - ox; sy = ch - 1 - oy; break;
        default: sx = cw - 1 - oy; sy = ox; break;
    }
}

template <typename T>
void sample_bilinear(const View<T>& v, double sx, double sy, T* out) {
    // Pixel centres lie at half positions, so sx = 2.5 gives u = 2 and a blend of pixel 2 alone.
    const double u = sx - 0.5, w = sy - 0.5;
    const double fx0 = std::floor(u), fy0 = std::floor(w);
    const auto fx = static_cast<float>(u - fx0), fy = static_cast<float>(w - fy0);
    const auto clampi = [](double i, std::uint32_t n) {
        return static_cast<std::uint32_t>(std::clamp(i, 0.0, static_cast<double>(n) - 1.0));
    };
    // Neighbours are clamped to the crop, not the image, so pixels cut away never bleed in. At sx
    // = 0.2 both columns become 0 and the edge pixel is repeated.
    const std::uint32_t x0 = clampi(fx0, v.rect.width), x1 = clampi(fx0 + 1, v.rect.width);
    const std::uint32_t y0 = clampi(fy0, v.rect.height), y1 = clampi(fy0 + 1, v.rect.height);
    const T* p[4] = {v.at(x0, y0), v.at(x1, y0), v.at(x0, y1), v.at(x1, y1)};
    const float k[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
    float acc[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        const float a = static_cast<float>(p[i][3]);
        // Weighting by alpha keeps hidden colour out: 200 at full alpha blended half and half with
        // a transparent pixel sums to 100, and dividing by the alpha sum 0.5 restores 200.
        const float weight = k[i] * Traits<T>::alpha_unit(a);
        acc[0] += weight * static_cast<float>(p[i][0]);
        acc[1] += weight * static_cast<float>(p[i][1]);
        acc[2] += weight * static_cast<float>(p[i][2]);
        acc[3] += k[i] * a;
    }
    const float alpha_sum = Traits<T>::alpha_unit(acc[3]);
    for (int c = 0; c < 3; ++c) out[c] = alpha_sum > 0 ? Traits<T>::store(acc[c] / alpha_sum) : T{};
    out[3] = Traits<T>::store(acc[3]);
}

template <typename T>
void apply(const T* src, std::uint32_t w, std::uint32_t h, const edit::CropRotation& g, std::vector<T>& out,
           std::uint32_t& out_w, std::uint32_t& out_h) {
    const Rect rect = crop_rect(g.crop, w, h);
    const View<T> view{src, w, rect};
    // Reduces the angle to a turn from 0 up to 360, so -90 becomes 270; an angle that is not
    // finite counts as no turn.
    double degrees = std::fmod(static_cast<double>(g.rotation_degrees), 360.0);
    if (!std::isfinite(degrees)) degrees = 0.0;
    if (degrees < 0) degrees += 360.0;
    const bool quarter = std::fmod(degrees, 90.0) == 0.0;
    const bool flip_h = g.flip_horizontal, flip_v = g.flip_vertical;

    if (quarter) {
        // A tiny negative angle plus 360 can round to exactly 360, which gives 4 here; the
        // remainder brings it back to 0.
        const int q = static_cast<int>(degrees / 90.0) % 4;
        out_w = q % 2 == 0 ? rect.width : rect.height;
        out_h = q % 2 == 0 ? rect.height : rect.width;
        out.resize(static_cast<std::size_t>(out_w) * out_h * 4);
        tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, out_h), [&](const tbb::blocked_range<std::uint32_t>& r) {
            for (std::uint32_t y = r.begin(); y != r.end(); ++y) {
                // Flipping the output coordinate before mapping back makes the mirror act on the
                // turned result, not on the crop.
                const std::uint32_t oy = flip_v ? out_h - 1 - y : y;
                T* dst = out.data() + static_cast<std::size_t>(y) * out_w * 4;
                for (std::uint32_t x = 0; x < out_w; ++x) {
                    const std::uint32_t ox = flip_h ? out_w - 1 - x : x;
                    std::uint32_t sx, sy;
                    quarter_source(q, rect.width, rect.height, ox, oy, sx, sy);
                    std::copy_n(view.at(sx, sy), 4, dst + static_cast<std::size_t>(x) * 4);
                }
            }
        });
        return;
    }

    const double theta = degrees * std::numbers::pi / 180.0;
    const double c = std::cos(theta), s = std::sin(theta);
    const double cw = rect.width, ch = rect.height;
    // The bounding box, less a hair so that rounding noise does not add a column.
    const double bw = std::fabs(cw * c) + std::fabs(ch * s);
    const double bh = std::fabs(cw * s) + std::fabs(ch * c);
    out_w = static_cast<std::uint32_t>(std::max(1.0, std::ceil(bw - 1e-6)));
    out_h = static_cast<std::uint32_t>(std::max(1.0, std::ceil(bh - 1e-6)));
    // The zero fill matters: pixels skipped below are never written and stay transparent.
    out.assign(static_cast<std::size_t>(out_w) * out_h * 4, T{});
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, out_h), [&](const tbb::blocked_range<std::uint32_t>& r) {
        for (std::uint32_t y = r.begin(); y != r.end(); ++y) {
            const std::uint32_t oy = flip_v ? out_h - 1 - y : y;
            // Offsets are measured from the output's centre to the pixel's centre, so the crop's
            // centre lands in the middle of the bounding box.
            const double dy = oy + 0.5 - out_h / 2.0;
            T* dst = out.data() + static_cast<std::size_t>(y) * out_w * 4;
            for (std::uint32_t x = 0; x < out_w; ++x) {
                const std::uint32_t ox = flip_h ? out_w - 1 - x : x;
                const double dx = ox + 0.5 - out_w / 2.0;
                // Undo the clockwise turn (y points down).
                const double sx = cw / 2.0 + dx * c + dy * s;
                const double sy = ch / 2.0 - dx * s + dy * c;
                if (sx < 0.0 || sy < 0.0 || sx >= cw || sy >= ch) continue;
                sample_bilinear(view, sx, sy, dst + static_cast<std::size_t>(x) * 4);
            }
        }
    });
}

}  // namespace

// The angle is reduced as in apply, so 360 degrees or a value that is not finite counts as no turn
// in both places.
bool is_identity(const edit::CropRotation& g) {
    const edit::CropRect full{};
    const double degrees = std::fmod(static_cast<double>(g.rotation_degrees), 360.0);
    return g.crop == full && (degrees == 0.0 || !std::isfinite(degrees)) && !g.flip_horizontal && !g.flip_vertical;
}

model::Rgba8Image apply_crop_rotation(const model::Rgba8Image& image, const edit::CropRotation& geometry) {
    // Zero sides must not reach span_of, and a buffer shorter than width * height * 4 would be
    // read past its end.
    if (image.width == 0 || image.height == 0 || image.pixels.size() < static_cast<std::size_t>(image.width) * image.height * 4 ||
        is_identity(geometry)) {
        return image;
    }
    model::Rgba8Image out;
    apply(image.pixels.data(), image.width, image.height, geometry, out.pixels, out.width, out.height);
    return out;
}

image::FloatImage apply_crop_rotation(const image::FloatImage& image, const edit::CropRotation& geometry) {
    // Pixel addressing steps by four values, so an image with another channel count is returned as
    // it is.
    if (image.channels != 4 || image.width == 0 || image.height == 0 ||
        image.pixels.size() < static_cast<std::size_t>(image.width) * image.height * 4 || is_identity(geometry)) {
        return image;
    }
    image::FloatImage out;
    out.channels = 4;
    apply(image.pixels.data(), image.width, image.height, geometry, out.pixels, out.width, out.height);
    return out;
}

}  // namespace corlith::exporting
