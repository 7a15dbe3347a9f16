// The sharpening and clarity passes, in parallel. Each writes every pixel of its output and hands each
// finished row, or piece of a row, to an epilogue, so the stages after zone A can run on it while it
// is in cache.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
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
void clarity_columns_add(double* col, const float* add, const float* sub, std::size_t n);
void clarity_row_out(const ClarityRow& row, double* sums, float* means);

// Epilogue: ep(index of the first pixel, pointer to it, number of pixels), a run within one row.
template <typename Ep>
void copy_rows(const float* s, float* o, std::int64_t w, std::int64_t y0, std::int64_t y1, Ep& ep) {
    const std::size_t stride = std::size_t(w) * 4;
    for (std::int64_t y = y0; y < y1; ++y) {
        std::memcpy(o + std::size_t(y) * stride, s + std::size_t(y) * stride, stride * sizeof(float));
        ep(std::size_t(y) * std::size_t(w), o + std::size_t(y) * stride, std::size_t(w));
    }
}

template <typename Ep>
void sharpen_rows(const float* s, float* o, std::uint32_t width, std::uint32_t height, const NodeParams& params,
                  Ep&& ep) {
    std::int64_t r = saturating_i32(params.sharpening_radius);
    // A radius below 1 would reach outside the image; it keeps a one-pixel border like the default.
    if (r < 1) r = 1;
    const std::int64_t w = width;
    const std::int64_t h = height;
    const bool active = r < h - r && r < w - r;
    const float amount = params.sharpening_amount * 0.01f;
    const std::size_t stride = std::size_t(w) * 4;
    // Rows are independent here, so they are handed out one by one.
    for_each_chunk(std::size_t(h), [&](std::size_t row) {
        const std::int64_t y = std::int64_t(row);
        if (!active || y < r || y >= h - r) {
            copy_rows(s, o, w, y, y + 1, ep);
            return;
        }
        const float* line = s + std::size_t(y) * stride;
        const float* up = line - stride;
        const float* down = line + stride;
        float* dst = o + std::size_t(y) * stride;
        std::memcpy(dst, line, stride * sizeof(float));
        for (std::int64_t x = r; x < w - r; ++x) {
            const std::size_t i = std::size_t(x) * 4;
            for (std::size_t c = 0; c < 3; ++c) {
                const float cv = line[i + c];
                const float sum = up[i + c] + down[i + c] + line[i - 4 + c] + line[i + 4 + c];
                dst[i + c] = clamp01((sum * (-0.25f) + cv) * amount + cv);
            }
        }
        ep(std::size_t(y) * std::size_t(w), dst, std::size_t(w));
    });
}

// Output columns per work item of the clarity pass: items are blocks of rows × strips of columns,
// so wide images split into enough items for every worker; a strip keeps column sums for its own
// columns and the window's reach on both sides.
inline std::int64_t clarity_cols_per_strip(std::int64_t radius) { return std::max<std::int64_t>(512, 4 * radius); }

template <typename Ep>
void clarity_rows(const float* s, float* o, std::uint32_t width, std::uint32_t height, const NodeParams& params,
                  Ep&& ep) {
    const std::int64_t r = clarity_radius(width);
    const std::int64_t w = width;
    const std::int64_t h = height;
    const bool active = r < h - r && r < w - r;
    const float c = params.clarity * 0.01f;
    const std::int64_t side = 2 * r + 1;
    // The mean as the double sum times the reciprocal of the window's area, rounded once to float.
    const double inv_area = 1.0 / static_cast<double>(side * side);
    const std::size_t stride = std::size_t(w) * 4;
    const std::int64_t rows_per_chunk = clarity_rows_per_chunk(r);
    const std::size_t chunks = std::size_t((h + rows_per_chunk - 1) / rows_per_chunk);
    const std::int64_t inner = active ? w - 2 * r : 0;  // output columns [r, w - r)
    const std::int64_t cols_per_strip = clarity_cols_per_strip(r);
    const std::size_t strips = active ? std::size_t((inner + cols_per_strip - 1) / cols_per_strip) : 1;
    // Box sums by running column sums and a running row sum, in double so that the mean matches the
    // direct window sum up to float rounding; the cost per pixel does not depend on the radius. The
    // items depend only on the image, so a parallel run equals a serial one bit for bit.
    for_each_chunk(chunks * strips, [&](std::size_t item) {
        const std::size_t chunk = item / strips;
        const std::size_t strip = item % strips;
        const std::int64_t y0 = std::int64_t(chunk) * rows_per_chunk;
        const std::int64_t y1 = std::min(y0 + rows_per_chunk, h);
        if (!active) {
            copy_rows(s, o, w, y0, y1, ep);
            return;
        }
        const std::int64_t first = std::max(y0, r);
        const std::int64_t last = std::min(y1, h - r);
        // Rows outside the window's reach are copied whole, by the first strip.
        if (strip == 0) {
            copy_rows(s, o, w, y0, std::min(first, y1), ep);
            copy_rows(s, o, w, std::max(last, y0), y1, ep);
        }
        if (first >= last) return;
        const std::int64_t xa = r + std::int64_t(strip) * cols_per_strip;
        const std::int64_t xb = std::min(xa + cols_per_strip, w - r);
        // Column sums of the four channels (alpha rides along, unused) for columns [xa - r, xb + r).
        const std::int64_t c0 = xa - r;
        const std::size_t ncols = std::size_t(xb + r - c0);
        std::vector<double> col(ncols * 4, 0.0);
        std::vector<double> sums(std::size_t(xb - xa) * 4);
        std::vector<float> means(std::size_t(xb - xa) * 4);
        for (std::int64_t yy = first - r; yy <= first + r; ++yy) {
            clarity_columns_add(col.data(), s + std::size_t(yy) * stride + std::size_t(c0) * 4, nullptr, ncols * 4);
        }
        for (std::int64_t y = first; y < last; ++y) {
            if (y > first) {
                clarity_columns_add(col.data(), s + std::size_t(y + r) * stride + std::size_t(c0) * 4,
                                    s + std::size_t(y - r - 1) * stride + std::size_t(c0) * 4, ncols * 4);
            }
            const float* line = s + std::size_t(y) * stride;
            float* dst = o + std::size_t(y) * stride;
            // The border columns of the row, by the strips at the ends.
            if (strip == 0) std::memcpy(dst, line, std::size_t(r) * 4 * sizeof(float));
            if (xb == w - r) {
                std::memcpy(dst + std::size_t(w - r) * 4, line + std::size_t(w - r) * 4,
                            std::size_t(r) * 4 * sizeof(float));
            }
            clarity_row_out({col.data(), line, dst, xa, xb, c0, r, inv_area, c}, sums.data(), means.data());
            // This strip's piece of the row is finished, with the border columns at either end.
            const std::int64_t from = strip == 0 ? 0 : xa;
            const std::int64_t to = xb == w - r ? w : xb;
            ep(std::size_t(y) * std::size_t(w) + std::size_t(from), dst + std::size_t(from) * 4, std::size_t(to - from));
        }
    });
}

}  // namespace corlith::dag::detail
