// The sharpening and clarity passes, in parallel. Each writes every pixel of its output and hands each
// finished row, or piece of a row, to an epilogue, so the stages after zone A can run on it while it
// is in cache.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "domain/dag/node_params.hpp"
#include "domain/dag/parallel.hpp"
#include "domain/dag/pixel_math.hpp"
#include "domain/dag/zone_a.hpp"

namespace corlith::dag::detail {

// Rows per work item of the clarity pass: at least 32 and at least the window's height, so starting
// the running sums of a block costs at most about one window per output row whatever the radius. The
// split depends only on the image, so the pass starts its sums at the same rows whatever the number
// of workers, and a parallel run equals a serial one bit for bit.
inline std::int64_t clarity_rows_per_chunk(std::int64_t radius) { return std::max<std::int64_t>(32, 2 * radius + 1); }

// Values the running sums of the clarity pass leave out: NaN, the infinities and magnitudes above
// 2^20. Adding a value v to a double sum and taking it off again leaves an error of about
// |v| × 2^-52; up to 2^20 that is 2^-32, far below the float resolution (2^-24) of values near 1.
// A larger value would wipe out its neighbours' low bits for good, and an infinity or NaN would
// never leave the sums again. Windows that hold such a value are summed directly instead.
inline constexpr float kClarityOrdinaryLimit = 0x1p20f;

// One row of the clarity pass over output columns [xa, xb), from column sums of columns starting at
// c0 (four doubles a column); run with the widest lanes the processor has.
struct ClarityRow {
    const double* col;
    const float* line;
    float* dst;
    std::int64_t xa, xb, c0, r;
    double inv_area;
    float amount;
};
// Adds `add` to the column sums and takes `sub` off (when given), leaving out values that are not
// ordinary; returns whether `add` held such a value in any channel. `sub_odd` says whether `sub`
// did, when it was added.
bool clarity_columns_add(double* col, const float* add, const float* sub, bool sub_odd, std::size_t n);
// The same with vectors of `lanes` floats (4, 8 where the processor has AVX2, 16 where it has
// AVX-512); the width never changes a result.
bool clarity_columns_add_lanes(double* col, const float* add, const float* sub, bool sub_odd, std::size_t n,
                               int lanes);
void clarity_row_out(const ClarityRow& row, double* sums, float* means);

// An R, G or B value of the clarity pass's input that the running sums leave out.
struct ClarityOddValue {
    std::int64_t x, y;
    std::uint8_t channel;
    std::uint8_t kind;  // 0 NaN, 1 +inf, 2 −inf, 3 a huge finite value
};

inline std::uint8_t clarity_odd_kind(float v) {
    if (v != v) return 0;
    if (std::isinf(v)) return v > 0.0f ? 1 : 2;
    return 3;
}

// The odd values of the clarity pass in the rows of the current window, counted per column,
// channel and kind, so that the windows holding any of them are found in one sweep along the row.
class ClarityOddWindow {
public:
    ClarityOddWindow(std::int64_t c0, std::size_t ncols) : c0_(c0), ncols_(ncols) {}

    // Row y entered the window (columns [c0, c0 + ncols) at `row`) and held odd values.
    void add_row(const float* row, std::int64_t y) {
        if (counts_.empty()) counts_.assign(ncols_ * 12, 0);
        for (std::size_t i = 0; i < ncols_; ++i) {
            for (std::uint8_t ch = 0; ch < 3; ++ch) {
                const float v = row[i * 4 + ch];
                if (std::fabs(v) <= kClarityOrdinaryLimit) continue;
                const ClarityOddValue o{c0_ + std::int64_t(i), y, ch, clarity_odd_kind(v)};
                odd_.push_back(o);
                ++counts_[slot(o)];
            }
        }
    }
    // Rows above `top` left the window.
    void drop_above(std::int64_t top) {
        while (from_ < odd_.size() && odd_[from_].y < top) --counts_[slot(odd_[from_++])];
        if (from_ == odd_.size()) {
            odd_.clear();
            from_ = 0;
        }
    }
    bool empty() const { return from_ == odd_.size(); }
    const std::uint32_t* counts() const { return counts_.data(); }

private:
    std::size_t slot(const ClarityOddValue& o) const {
        return std::size_t(o.x - c0_) * 12 + std::size_t(o.channel) * 4 + o.kind;
    }
    std::int64_t c0_;
    std::size_t ncols_;
    std::vector<ClarityOddValue> odd_;
    std::size_t from_ = 0;
    std::vector<std::uint32_t> counts_;
};

// Output pixels [xa, xb) of row y whose window holds odd values (`counts`, per column from c0 = xa − r,
// of rows y − r to y + r; `top` is row y − r of the input, the rows below it following at the row
// stride): each channel with such a value gets the direct formula, its window summed
// in float, rows outer and columns inner, and the sum divided by the area. Among ordinary values NaN
// and the infinities give the same sum in any order (ordinary sums cannot overflow), so those windows
// need no summing; a window with a huge finite value is summed value by value. The other channels
// keep the running sums' result.
inline void clarity_fix_row(const float* top, std::int64_t w, std::int64_t r, std::int64_t xa, std::int64_t xb,
                            const std::uint32_t* counts, float c, const float* line, float* dst) {
    const float area = static_cast<float>((2 * r + 1) * (2 * r + 1));
    const std::size_t stride = std::size_t(w) * 4;
    auto finish = [&](std::int64_t x, std::size_t ch, float sum) {
        const float* px = line + std::size_t(x) * 4;
        const float wt = 1.0f - 2.0f * std::fabs(luminance(px[0], px[1], px[2]) - 0.5f);
        const float mean = sum / area;
        dst[std::size_t(x) * 4 + ch] = clamp01(px[ch] + wt * ((px[ch] - mean) * c));
    };
    // Windows with a huge value, summed eight at a time so that their additions overlap.
    constexpr std::size_t kBlock = 8;
    std::int64_t at_x[kBlock];
    std::size_t at_ch[kBlock];
    std::size_t pending = 0;
    auto sum_pending = [&] {
        if (pending == 0) return;
        std::size_t base[kBlock];
        float sums[kBlock];
        for (std::size_t j = 0; j < kBlock; ++j) {
            const std::size_t q = std::min(j, pending - 1);
            base[j] = std::size_t(at_x[q] - r) * 4 + at_ch[q];
            sums[j] = 0.0f;
        }
        for (std::int64_t dy = 0; dy <= 2 * r; ++dy) {
            for (std::int64_t dx = 0; dx <= 2 * r; ++dx) {
                const std::size_t o = std::size_t(dy) * stride + std::size_t(dx) * 4;
                for (std::size_t j = 0; j < kBlock; ++j) sums[j] += top[base[j] + o];
            }
        }
        for (std::size_t j = 0; j < pending; ++j) finish(at_x[j], at_ch[j], sums[j]);
        pending = 0;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Counts over the window's columns [x − r, x + r], moved along the row.
    std::uint32_t run[12] = {};
    const std::int64_t c0 = xa - r;
    for (std::int64_t k = 0; k <= 2 * r; ++k) {
        for (std::size_t i = 0; i < 12; ++i) run[i] += counts[std::size_t(k) * 12 + i];
    }
    for (std::int64_t x = xa; x < xb; ++x) {
        if (x > xa) {
            const std::uint32_t* in = counts + std::size_t(x + r - c0) * 12;
            const std::uint32_t* out = counts + std::size_t(x - r - 1 - c0) * 12;
            for (std::size_t i = 0; i < 12; ++i) run[i] = run[i] + in[i] - out[i];
        }
        for (std::size_t ch = 0; ch < 3; ++ch) {
            const std::uint32_t* k = run + ch * 4;
            if (k[0] + k[1] + k[2] + k[3] == 0) continue;
            if (k[0] != 0) {
                finish(x, ch, nan);
            } else if (k[3] != 0) {
                at_x[pending] = x;
                at_ch[pending] = ch;
                if (++pending == kBlock) sum_pending();
            } else if (k[1] != 0 && k[2] != 0) {
                finish(x, ch, nan);
            } else {
                finish(x, ch, k[1] != 0 ? inf : -inf);
            }
        }
    }
    sum_pending();
}

// Epilogue: ep(index of the first pixel, pointer to it, number of pixels), a run within one row.
// Rows reach the passes through accessors: src(y) is row y of the input, dst(y) where row y of the
// output is written, each a pointer to the row's first pixel. A pass writes an output row (or its
// piece of it) whole and hands it to the epilogue before it writes the next, so dst may give every
// row of a thread the same storage.
template <typename Src, typename Dst, typename Ep>
void copy_rows(Src&& src, Dst&& dst, std::int64_t w, std::int64_t y0, std::int64_t y1, Ep& ep) {
    for (std::int64_t y = y0; y < y1; ++y) {
        float* out = dst(y);
        std::memcpy(out, src(y), std::size_t(w) * 4 * sizeof(float));
        ep(std::size_t(y) * std::size_t(w), out, std::size_t(w));
    }
}

// The sharpening pass's constants for an image: each row is independent of the others' results.
struct SharpenPlan {
    SharpenPlan(std::uint32_t width, std::uint32_t height, const NodeParams& params)
        : w(width), h(height), amount(params.sharpening_amount * 0.01f) {
        r = saturating_i32(params.sharpening_radius);
        // A radius below 1 would reach outside the image; it keeps a one-pixel border like the default.
        if (r < 1) r = 1;
        active = r < h - r && r < w - r;
    }
    // Whether row y is sharpened (it reads rows y − 1 and y + 1); the others are copied.
    bool sharpens(std::int64_t y) const { return active && y >= r && y < h - r; }
    std::int64_t w, h, r;
    bool active;
    float amount;
};

template <typename Src, typename Dst, typename Ep>
void sharpen_row(const SharpenPlan& p, std::int64_t y, Src&& src, Dst&& dst, Ep& ep) {
    if (!p.sharpens(y)) {
        copy_rows(src, dst, p.w, y, y + 1, ep);
        return;
    }
    const float* line = src(y);
    const float* up = src(y - 1);
    const float* down = src(y + 1);
    float* out = dst(y);
    std::memcpy(out, line, std::size_t(p.w) * 4 * sizeof(float));
    for (std::int64_t x = p.r; x < p.w - p.r; ++x) {
        const std::size_t i = std::size_t(x) * 4;
        for (std::size_t c = 0; c < 3; ++c) {
            const float cv = line[i + c];
            const float sum = up[i + c] + down[i + c] + line[i - 4 + c] + line[i + 4 + c];
            out[i + c] = clamp01((sum * (-0.25f) + cv) * p.amount + cv);
        }
    }
    ep(std::size_t(y) * std::size_t(p.w), out, std::size_t(p.w));
}

template <typename Ep>
void sharpen_rows(const float* s, float* o, std::uint32_t width, std::uint32_t height, const NodeParams& params,
                  Ep&& ep) {
    const SharpenPlan plan(width, height, params);
    const std::size_t stride = std::size_t(width) * 4;
    auto src = [&](std::int64_t y) { return s + std::size_t(y) * stride; };
    auto dst = [&](std::int64_t y) { return o + std::size_t(y) * stride; };
    // Rows are independent here, so they are handed out one by one.
    for_each_chunk(std::size_t(height), [&](std::size_t row) { sharpen_row(plan, std::int64_t(row), src, dst, ep); });
}

// Output columns per work item of the clarity pass: items are blocks of rows × strips of columns,
// so wide images split into enough items for every worker; a strip keeps column sums for its own
// columns and the window's reach on both sides.
inline std::int64_t clarity_cols_per_strip(std::int64_t radius) { return std::max<std::int64_t>(512, 4 * radius); }

// The clarity pass's constants for an image and its items. An item reads the input rows of its
// chunk and r rows on either side (those within the image), nothing else, so a caller holding only
// those rows runs it exactly as the whole pass does.
struct ClarityPlan {
    ClarityPlan(std::uint32_t width, std::uint32_t height, const NodeParams& params)
        : r(clarity_radius(width)), w(width), h(height), c(params.clarity * 0.01f) {
        active = r < h - r && r < w - r;
        const std::int64_t side = 2 * r + 1;
        // The mean as the double sum times the reciprocal of the window's area, rounded once to float.
        inv_area = 1.0 / static_cast<double>(side * side);
        rows_per_chunk = clarity_rows_per_chunk(r);
        chunks = std::size_t((h + rows_per_chunk - 1) / rows_per_chunk);
        cols_per_strip = clarity_cols_per_strip(r);
        const std::int64_t inner = active ? w - 2 * r : 0;  // output columns [r, w - r)
        strips = active ? std::size_t((inner + cols_per_strip - 1) / cols_per_strip) : 1;
    }
    std::int64_t r, w, h;
    float c;
    bool active;
    double inv_area;
    std::int64_t rows_per_chunk, cols_per_strip;
    std::size_t chunks, strips;
};

// Box sums by running column sums and a running row sum, in double so that the mean matches the
// direct window sum up to float rounding; the cost per pixel does not depend on the radius. Values
// that are not ordinary stay out of the sums, and only the windows that hold one get the direct
// formula, so such a value changes nothing beyond its reach. An item's sums start at its own rows
// and columns, which depend only on the image, so items run in any order and on any thread give
// the same bits. The input rows an item reads lie in one block at the row stride (clarity_fix_row
// reads a window through its top row).
template <typename Src, typename Dst, typename Ep>
void clarity_item(const ClarityPlan& p, std::size_t chunk, std::size_t strip, Src&& src, Dst&& dst, Ep& ep) {
    const std::int64_t r = p.r, w = p.w, h = p.h;
    const std::int64_t y0 = std::int64_t(chunk) * p.rows_per_chunk;
    const std::int64_t y1 = std::min(y0 + p.rows_per_chunk, h);
    if (!p.active) {
        copy_rows(src, dst, w, y0, y1, ep);
        return;
    }
    const std::int64_t first = std::max(y0, r);
    const std::int64_t last = std::min(y1, h - r);
    // Rows outside the window's reach are copied whole, by the first strip.
    if (strip == 0) {
        copy_rows(src, dst, w, y0, std::min(first, y1), ep);
        copy_rows(src, dst, w, std::max(last, y0), y1, ep);
    }
    if (first >= last) return;
    const std::int64_t xa = r + std::int64_t(strip) * p.cols_per_strip;
    const std::int64_t xb = std::min(xa + p.cols_per_strip, w - r);
    // Column sums of the four channels (alpha rides along, unused) for columns [xa - r, xb + r).
    const std::int64_t c0 = xa - r;
    const std::size_t ncols = std::size_t(xb + r - c0);
    std::vector<double> col(ncols * 4, 0.0);
    std::vector<double> sums(std::size_t(xb - xa) * 4);
    std::vector<float> means(std::size_t(xb - xa) * 4);
    ClarityOddWindow odd(c0, ncols);
    // Whether each row read, from first - r on, held a value that is not ordinary (in any channel;
    // only R, G and B ones are noted).
    std::vector<std::uint8_t> row_odd(std::size_t(last - first + 2 * r));
    auto add_row = [&](std::int64_t yy, std::int64_t gone) {
        const float* add = src(yy) + std::size_t(c0) * 4;
        const float* sub = gone < 0 ? nullptr : src(gone) + std::size_t(c0) * 4;
        const bool sub_odd = gone >= 0 && row_odd[std::size_t(gone - (first - r))] != 0;
        const bool add_odd = clarity_columns_add(col.data(), add, sub, sub_odd, ncols * 4);
        row_odd[std::size_t(yy - (first - r))] = add_odd;
        if (add_odd) odd.add_row(add, yy);
    };
    for (std::int64_t yy = first - r; yy <= first + r; ++yy) add_row(yy, -1);
    for (std::int64_t y = first; y < last; ++y) {
        if (y > first) add_row(y + r, y - r - 1);
        const float* line = src(y);
        float* out = dst(y);
        // The border columns of the row, by the strips at the ends.
        if (strip == 0) std::memcpy(out, line, std::size_t(r) * 4 * sizeof(float));
        if (xb == w - r) {
            std::memcpy(out + std::size_t(w - r) * 4, line + std::size_t(w - r) * 4, std::size_t(r) * 4 * sizeof(float));
        }
        clarity_row_out({col.data(), line, out, xa, xb, c0, r, p.inv_area, p.c}, sums.data(), means.data());
        odd.drop_above(y - r);
        if (!odd.empty()) clarity_fix_row(src(y - r), w, r, xa, xb, odd.counts(), p.c, line, out);
        // This strip's piece of the row is finished, with the border columns at either end.
        const std::int64_t from = strip == 0 ? 0 : xa;
        const std::int64_t to = xb == w - r ? w : xb;
        ep(std::size_t(y) * std::size_t(w) + std::size_t(from), out + std::size_t(from) * 4, std::size_t(to - from));
    }
}

template <typename Ep>
void clarity_rows(const float* s, float* o, std::uint32_t width, std::uint32_t height, const NodeParams& params,
                  Ep&& ep) {
    const ClarityPlan plan(width, height, params);
    const std::size_t stride = std::size_t(width) * 4;
    auto src = [&](std::int64_t y) { return s + std::size_t(y) * stride; };
    auto dst = [&](std::int64_t y) { return o + std::size_t(y) * stride; };
    for_each_chunk(plan.chunks * plan.strips, [&](std::size_t item) {
        clarity_item(plan, item / plan.strips, item % plan.strips, src, dst, ep);
    });
}

}  // namespace corlith::dag::detail
