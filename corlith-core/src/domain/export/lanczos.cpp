/*
 * Scales RGBA8 images with a separable three-lobe Lanczos filter, whole or for one window of the
 * result. Weights for the window's columns and rows are computed first, from the full source and
 * target sizes. One parallel pass then filters the needed source rows horizontally into
 * premultiplied floats, and a second combines those rows vertically and divides the alpha out
 * again. The whole-image call is the window call with a window covering everything, so both share
 * one path.
 */
#include "domain/export/lanczos.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace corlith::exporting {

namespace {

constexpr double kLobes = 3.0;

double sinc(double x) {
    // The limit at 0, where the formula below would divide 0 by 0.
    if (x == 0.0) return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

// The kernel: 1 at the centre, negative in its second lobe and 0 from distance 3 on.
double lanczos3(double x) {
    x = std::fabs(x);
    return x < kLobes ? sinc(x) * sinc(x / kLobes) : 0.0;
}

// The source taps of one output position: the first source index and the normalised weights.
struct Taps {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    std::size_t offset = 0;  // into Filter::weights
};

// Weights of all outputs lie end to end in one array; taps[k] belongs to output begin + k, not to
// output k.
struct Filter {
    std::vector<Taps> taps;
    std::vector<float> weights;
};

// Taps for the outputs [begin, end) of a source_size -> target_size scale. Taps outside the
// source are left out and the rest renormalised, so edges keep their level.
Filter make_filter(std::uint32_t source_size, std::uint32_t target_size, std::uint32_t begin, std::uint32_t end) {
    Filter f;
    const double ratio = static_cast<double>(source_size) / static_cast<double>(target_size);
    // When shrinking, the kernel is stretched by the ratio so that no source pixel is stepped
    // over; when enlarging it keeps its own width. From 400 to 100 pixels the ratio is 4 and the
    // support 12.
    const double widen = std::max(1.0, ratio);
    const double support = kLobes * widen;
    f.taps.reserve(end - begin);
    std::vector<double> w;
    for (std::uint32_t o = begin; o < end; ++o) {
        // Maps pixel centre to pixel centre. In the 400 to 100 case output 0 has its centre at
        // 1.5, so its taps would span -10.5 to 13.5 and are cut to source pixels 0 to 13.
        const double centre = (static_cast<double>(o) + 0.5) * ratio - 0.5;
        const auto lo = static_cast<std::int64_t>(std::max(0.0, std::ceil(centre - support)));
        const auto hi = static_cast<std::int64_t>(std::min(static_cast<double>(source_size) - 1.0, std::floor(centre + support)));
        w.clear();
        double sum = 0.0;
        for (std::int64_t i = lo; i <= hi; ++i) {
            const double v = lanczos3((static_cast<double>(i) - centre) / widen);
            w.push_back(v);
            sum += v;
        }
        Taps t;
        t.offset = f.weights.size();
        if (w.empty() || sum == 0.0) {
            // Cannot happen for sizes >= 1, but never leave an output without a tap.
            t.first = static_cast<std::uint32_t>(std::clamp<std::int64_t>(std::llround(centre), 0, source_size - 1));
            t.count = 1;
            f.weights.push_back(1.0f);
        } else {
            t.first = static_cast<std::uint32_t>(lo);
            t.count = static_cast<std::uint32_t>(w.size());
            // Dividing by the sum makes the weights add up to 1, so a flat area keeps its value.
            for (double v : w) f.weights.push_back(static_cast<float>(v / sum));
        }
        f.taps.push_back(t);
    }
    return f;
}

// The kernel's negative lobes can push a sum below 0 or above 255 next to hard edges, so results
// are saturated before the cast; NaN gives 0.
std::uint8_t to_byte(float v) {
    const float r = std::round(v);
    if (!(r > 0.0f)) return 0;
    return r >= 255.0f ? 255 : static_cast<std::uint8_t>(r);
}

}  // namespace

Rgba8Image resample_lanczos3(const Rgba8Image& image, std::uint32_t target_width, std::uint32_t target_height) {
    return resample_lanczos3_window(image, target_width, target_height, {0, 0, target_width, target_height});
}

Rgba8Image resample_lanczos3_window(const Rgba8Image& image, std::uint32_t target_width,
                                    std::uint32_t target_height, Window window) {
    target_width = std::max<std::uint32_t>(target_width, 1);
    target_height = std::max<std::uint32_t>(target_height, 1);
    // Clips by comparing with the room left instead of adding x and width, which could wrap. With
    // a target of 100, x = 90 and width = 50 give columns 90 to 99.
    const std::uint32_t x0 = std::min(window.x, target_width);
    const std::uint32_t y0 = std::min(window.y, target_height);
    const std::uint32_t x1 = x0 + std::min(window.width, target_width - x0);
    const std::uint32_t y1 = y0 + std::min(window.height, target_height - y0);
    Rgba8Image out;
    out.width = x1 - x0;
    out.height = y1 - y0;
    const std::uint32_t sw = image.width, sh = image.height;
    // These cases yield a transparent image of the clipped size. Leaving early also guarantees
    // that both filters below have at least one tap entry, which front() and back() need.
    if (out.width == 0 || out.height == 0 || sw == 0 || sh == 0 ||
        image.pixels.size() < static_cast<std::size_t>(sw) * sh * 4) {
        out.pixels.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
        return out;
    }
    // The scale comes from the full target size and only the output range from the window; this is
    // what makes a window match the same part of the whole image.
    const Filter fx = make_filter(sw, target_width, x0, x1);
    const Filter fy = make_filter(sh, target_height, y0, y1);
    // The source rows the window's vertical taps reach.
    const std::uint32_t row_lo = fy.taps.front().first;
    // One past the last row. First and last taps suffice because the tap ranges only move forward
    // as the output position grows.
    const std::uint32_t row_hi = fy.taps.back().first + fy.taps.back().count;

    // Pass 1: each needed source row filtered horizontally into premultiplied floats.
    const std::size_t ow = out.width;
    // Holds only the rows from row_lo on, so later accesses subtract row_lo from the source row.
    std::vector<float> mid(static_cast<std::size_t>(row_hi - row_lo) * ow * 4);
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(row_lo, row_hi), [&](const tbb::blocked_range<std::uint32_t>& r) {
        // Each task has its own scratch row, reused for all rows of its range.
        std::vector<float> pre(static_cast<std::size_t>(sw) * 4);
        for (std::uint32_t y = r.begin(); y != r.end(); ++y) {
            const std::uint8_t* src = image.pixels.data() + static_cast<std::size_t>(y) * sw * 4;
            for (std::uint32_t x = 0; x < sw; ++x) {
                const float a = src[x * 4 + 3];
                // Colours are scaled by alpha as a fraction, while alpha itself stays on the 0 to
                // 255 scale.
                const float k = a / 255.0f;
                pre[x * 4 + 0] = src[x * 4 + 0] * k;
                pre[x * 4 + 1] = src[x * 4 + 1] * k;
                pre[x * 4 + 2] = src[x * 4 + 2] * k;
                pre[x * 4 + 3] = a;
            }
            float* dst = mid.data() + static_cast<std::size_t>(y - row_lo) * ow * 4;
            for (std::size_t o = 0; o < ow; ++o) {
                const Taps& t = fx.taps[o];
                const float* w = fx.weights.data() + t.offset;
                const float* p = pre.data() + static_cast<std::size_t>(t.first) * 4;
                float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
                for (std::uint32_t i = 0; i < t.count; ++i, p += 4) {
                    s0 += w[i] * p[0];
                    s1 += w[i] * p[1];
                    s2 += w[i] * p[2];
                    s3 += w[i] * p[3];
                }
                dst[o * 4 + 0] = s0;
                dst[o * 4 + 1] = s1;
                dst[o * 4 + 2] = s2;
                dst[o * 4 + 3] = s3;
            }
        }
    });

    // Pass 2: vertically, then back to straight alpha.
    out.pixels.resize(ow * out.height * 4);
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, out.height), [&](const tbb::blocked_range<std::uint32_t>& r) {
        std::vector<float> acc(ow * 4);
        for (std::uint32_t oy = r.begin(); oy != r.end(); ++oy) {
            const Taps& t = fy.taps[oy];
            const float* w = fy.weights.data() + t.offset;
            // The buffer is reused between output rows, so the previous sums must be cleared.
            std::fill(acc.begin(), acc.end(), 0.0f);
            for (std::uint32_t i = 0; i < t.count; ++i) {
                const float* row = mid.data() + static_cast<std::size_t>(t.first + i - row_lo) * ow * 4;
                const float wi = w[i];
                for (std::size_t k = 0; k < ow * 4; ++k) acc[k] += wi * row[k];
            }
            std::uint8_t* dst = out.pixels.data() + static_cast<std::size_t>(oy) * ow * 4;
            for (std::size_t o = 0; o < ow; ++o) {
                const float a = acc[o * 4 + 3];
                const std::uint8_t alpha = to_byte(a);
                // Besides writing clean transparent black, this keeps a zero or negative alpha sum
                // away from the division below.
                if (alpha == 0) {
                    dst[o * 4 + 0] = dst[o * 4 + 1] = dst[o * 4 + 2] = dst[o * 4 + 3] = 0;
                    continue;
                }
                // Undoes the premultiplication with the unrounded alpha: at a = 51 the factor is
                // 5, so a premultiplied 40 becomes 200 again.
                const float unpre = 255.0f / a;
                dst[o * 4 + 0] = to_byte(acc[o * 4 + 0] * unpre);
                dst[o * 4 + 1] = to_byte(acc[o * 4 + 1] * unpre);
                dst[o * 4 + 2] = to_byte(acc[o * 4 + 2] * unpre);
                dst[o * 4 + 3] = alpha;
            }
        }
    });
    return out;
}

}  // namespace corlith::exporting
