/*
 * Resamples 8-bit RGB pictures by averaging the source area under each destination pixel.
 * area_taps turns one axis into lists of weights, and both resamplers apply them as a horizontal
 * pass and then a vertical one, in float, rounding to bytes once at the end. resize_area keeps the
 * whole horizontal result in memory, while RowResampler adds each incoming row to running sums
 * held per destination row. RowResampler needs its rows from top to bottom, followed by one call
 * of finish.
 */
#include "domain/image/area_resample.hpp"

#include <algorithm>
#include <cmath>

namespace corlith::image {

namespace {

// For each destination index: the source indexes it covers and their weights (summing to 1).
struct Tap {
    std::uint32_t first;
    // weights[k] belongs to source index first + k.
    std::vector<float> weights;
};

// Destination d covers the source span from d * scale to (d + 1) * scale, and each source index is
// weighted by its overlap with that span. With src 5 and dst 2 the scale is 2.5: d = 0 starts at
// index 0 with weights 0.4, 0.4, 0.2, and d = 1 starts at index 2 with 0.2, 0.4, 0.4. src must be
// at least 1, or the clamp bounds below cross.
std::vector<Tap> area_taps(std::uint32_t src, std::uint32_t dst) {
    std::vector<Tap> taps(dst);
    const double scale = static_cast<double>(src) / static_cast<double>(dst);
    for (std::uint32_t d = 0; d < dst; ++d) {
        const double lo = d * scale;
        const double hi = (d + 1) * scale;
        auto first = static_cast<std::uint32_t>(std::floor(lo));
        auto last = static_cast<std::uint32_t>(std::ceil(hi));
        // Rounding in the products can push a bound past the true span; these two lines keep it
        // inside the source and at least one index long.
        first = std::min(first, src - 1);
        last = std::clamp(last, first + 1, src);
        Tap& t = taps[d];
        t.first = first;
        double total = 0.0;
        for (std::uint32_t s = first; s < last; ++s) {
            const double w = std::min(hi, s + 1.0) - std::max(lo, static_cast<double>(s));
            t.weights.push_back(static_cast<float>(std::max(w, 0.0)));
            total += std::max(w, 0.0);
        }
        // Dividing by the summed overlap, not by scale, keeps flat areas at their value even where
        // a clamp has cut the span.
        for (float& w : t.weights) w = total > 0.0 ? static_cast<float>(w / total) : 0.0f;
    }
    return taps;
}

// Rounds to the nearest integer, halves away from zero, so 127.5 gives 128. The clamp comes before
// the narrowing cast, which would wrap.
std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

// The smaller ratio decides, so the longer side lands on edge: 6000 x 4000 into 256 gives 256 x
// 171. The minimum of 1 saves thin images: 10000 x 10 into 256 would otherwise round to 0 rows.
// Neither side may be 0.
std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t edge) {
    const double factor = std::min(static_cast<double>(edge) / width, static_cast<double>(edge) / height);
    const double w = std::round(width * factor);
    const double h = std::round(height * factor);
    return {static_cast<std::uint32_t>(std::max(w, 1.0)), static_cast<std::uint32_t>(std::max(h, 1.0))};
}

Rgb8Image resize_area(const Rgb8Image& src, std::uint32_t width, std::uint32_t height) {
    const auto xt = area_taps(src.width, width);
    const auto yt = area_taps(src.height, height);
    // Horizontal pass into floats, then vertical.
    std::vector<float> rows(static_cast<std::size_t>(src.height) * width * 3);
    // Rows stay in float between the passes so that rounding happens once, in to_byte.
    for (std::uint32_t y = 0; y < src.height; ++y) {
        const std::uint8_t* in = src.rgb.data() + static_cast<std::size_t>(y) * src.width * 3;
        float* out = rows.data() + static_cast<std::size_t>(y) * width * 3;
        for (std::uint32_t x = 0; x < width; ++x) {
            float acc[3] = {0, 0, 0};
            const Tap& t = xt[x];
            for (std::size_t k = 0; k < t.weights.size(); ++k) {
                const std::uint8_t* p = in + (t.first + k) * 3;
                acc[0] += t.weights[k] * p[0];
                acc[1] += t.weights[k] * p[1];
                acc[2] += t.weights[k] * p[2];
            }
            out[x * 3 + 0] = acc[0];
            out[x * 3 + 1] = acc[1];
            out[x * 3 + 2] = acc[2];
        }
    }
    Rgb8Image dst{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    for (std::uint32_t y = 0; y < height; ++y) {
        const Tap& t = yt[y];
        std::uint8_t* out = dst.rgb.data() + static_cast<std::size_t>(y) * width * 3;
        // The vertical weight is the same for the three channels, so the row is treated as width *
        // 3 plain samples.
        for (std::uint32_t i = 0; i < width * 3; ++i) {
            float acc = 0;
            for (std::size_t k = 0; k < t.weights.size(); ++k) {
                acc += t.weights[k] * rows[(t.first + k) * static_cast<std::size_t>(width) * 3 + i];
            }
            out[i] = to_byte(acc);
        }
    }
    return dst;
}

// The sums start at zero because add_row only ever adds to them.
RowResampler::RowResampler(std::uint32_t src_w, std::uint32_t src_h, std::uint32_t dst_w, std::uint32_t dst_h)
    : dst_w_(dst_w), dst_h_(dst_h), across_(static_cast<std::size_t>(dst_w) * 3),
      sums_(static_cast<std::size_t>(dst_h) * dst_w * 3, 0.0f),
      out_{dst_w, dst_h, std::vector<std::uint8_t>(static_cast<std::size_t>(dst_w) * dst_h * 3)} {
    auto flatten = [](const std::vector<Tap>& taps, FlatTaps& f) {
        for (const Tap& t : taps) {
            f.first.push_back(t.first);
            f.count.push_back(static_cast<std::uint32_t>(t.weights.size()));
            // Taken before the insert, so it points at this tap's first weight.
            f.offset.push_back(static_cast<std::uint32_t>(f.weights.size()));
            f.weights.insert(f.weights.end(), t.weights.begin(), t.weights.end());
        }
    };
    flatten(area_taps(src_w, dst_w), xt_);
    flatten(area_taps(src_h, dst_h), yt_);
}

// Rows are known only by the order of the calls, so a skipped or repeated row shifts the ones
// after it. With 5 source and 2 destination rows, row 2 is added to both at weight 0.2.
void RowResampler::add_row(const std::uint8_t* rgb) {
    const std::uint32_t y = next_row_++;
    // Destination rows before `open_` take no more source rows.
    while (open_ < dst_h_ && yt_.first[open_] + yt_.count[open_] <= y) finish_row(open_++);
    if (open_ == dst_h_ || yt_.first[open_] > y) return;
    resample_across(rgb);
    const std::size_t n = static_cast<std::size_t>(dst_w_) * 3;
    // When enlarging, one source row can feed several destination rows. first never falls as d
    // grows, so the loop may stop at the first row that starts later.
    for (std::uint32_t d = open_; d < dst_h_ && yt_.first[d] <= y; ++d) {
        if (y >= yt_.first[d] + yt_.count[d]) continue;
        const float w = yt_.weights[yt_.offset[d] + (y - yt_.first[d])];
        float* sum = sums_.data() + static_cast<std::size_t>(d) * n;
        for (std::size_t i = 0; i < n; ++i) sum[i] += w * across_[i];
    }
}

// add_row closes a destination row only when a later source row arrives, so the last ones are
// still open here. The picture is moved out, which leaves the resampler spent.
Rgb8Image RowResampler::finish() {
    while (open_ < dst_h_) finish_row(open_++);
    return std::move(out_);
}

void RowResampler::resample_across(const std::uint8_t* in) {
    for (std::uint32_t x = 0; x < dst_w_; ++x) {
        const std::uint8_t* p = in + static_cast<std::size_t>(xt_.first[x]) * 3;
        const float* w = xt_.weights.data() + xt_.offset[x];
        float acc[3] = {0, 0, 0};
        for (std::uint32_t k = 0; k < xt_.count[x]; ++k, p += 3) {
            acc[0] += w[k] * p[0];
            acc[1] += w[k] * p[1];
            acc[2] += w[k] * p[2];
        }
        across_[x * 3 + 0] = acc[0];
        across_[x * 3 + 1] = acc[1];
        across_[x * 3 + 2] = acc[2];
    }
}

// Run only once no more source rows will reach d: later additions to its sums would not show in
// out_.
void RowResampler::finish_row(std::uint32_t d) {
    const std::size_t n = static_cast<std::size_t>(dst_w_) * 3;
    const float* sum = sums_.data() + static_cast<std::size_t>(d) * n;
    std::uint8_t* out = out_.rgb.data() + static_cast<std::size_t>(d) * n;
    for (std::size_t i = 0; i < n; ++i) out[i] = to_byte(sum[i]);
}

}  // namespace corlith::image
