#include "segmentation/heuristic_masks.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "ai_runtime/fast_exp.hpp"
#include "ai_runtime/mask_buffer.hpp"
#include "ai_runtime/vector_clones.hpp"

namespace corlith::segmentation {

using ai_runtime::exp_f32;
using ai_runtime::new_float_buffer;
using ai_runtime::new_float_buffer_for_overwrite;

namespace {

template <typename F>
void for_rows(std::uint32_t rows, std::uint32_t width, F&& f) {
    const std::size_t grain = std::max<std::size_t>(1, 8192 / std::max<std::uint32_t>(width, 1));
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, rows, grain),
                      [&](const tbb::blocked_range<std::uint32_t>& r) {
                          for (std::uint32_t y = r.begin(); y != r.end(); ++y) f(y);
                      });
}

// Sums of one row's red, green and blue values, in four interleaved partial sums added up in a fixed
// order (so the loop can use vector lanes and the result does not depend on the machine).
CORLITH_AI_CLONES
void row_sums(const float* __restrict px, std::size_t width, double* __restrict sums) {
    double acc[4][4] = {};
    std::size_t x = 0;
    for (; x + 4 <= width; x += 4)
        for (std::size_t j = 0; j < 4; ++j)
            for (std::size_t k = 0; k < 3; ++k) acc[j][k] += px[4 * (x + j) + k];
    for (; x < width; ++x)
        for (std::size_t k = 0; k < 3; ++k) acc[0][k] += px[4 * x + k];
    for (std::size_t k = 0; k < 3; ++k) sums[k] = (acc[0][k] + acc[1][k]) + (acc[2][k] + acc[3][k]);
}

// The centre weight c = e^((dx² + dy²) / -0.1225) of one row, which needs no mean colour, so it is
// computed in the pass that sums the colours and kept in the output until the second pass.
CORLITH_AI_CLONES
void centre_weight_row(const float* __restrict dx2, float dy2, std::size_t width, float* __restrict out) {
    // The argument lies in [-4.5, 0]: pixel centres are inside the image.
    for (std::size_t x = 0; x < width; ++x) out[x] = ai_runtime::exp_f32_in_range((dx2[x] + dy2) / -0.1225f);
}

// The second pass: the colour term from the mean and the final value, over the row's centre weights.
CORLITH_AI_CLONES
void centre_colour_row(const float* __restrict px, float mr, float mg, float mb, std::size_t width,
                       float* __restrict out) {
    for (std::size_t x = 0; x < width; ++x) {
        const float c = out[x];
        const float r = px[4 * x] - mr, g = px[4 * x + 1] - mg, b = px[4 * x + 2] - mb;
        const float dist = 2.5f * std::sqrt(r * r + g * g + b * b);
        // d is in 0..1 whatever the colours (a NaN or infinite distance fails the comparison and
        // gives 1) and c in 0..1, so the exponential's argument lies in [-4.4, 3.6].
        const float d = dist < 1.0f ? dist : 1.0f;
        const float v = 1.0f / (1.0f + ai_runtime::exp_f32_in_range(-8.0f * (0.4f * c + 0.6f * d - 0.45f)));
        out[x] = v < 1.0f ? v : 1.0f;
    }
}

CORLITH_AI_CLONES
void point_row(const float* __restrict px, const float* __restrict dx2, float dy2, float sr, float sg, float sb,
               std::size_t width, float* __restrict out) {
    for (std::size_t x = 0; x < width; ++x) {
        const float r = px[4 * x] - sr, g = px[4 * x + 1] - sg, b = px[4 * x + 2] - sb;
        const float s = std::sqrt(r * r + g * g + b * b);
        const float v = exp_f32(-10.0f * (dx2[x] + dy2) - 4.0f * s);
        out[x] = v < 1.0f ? v : 1.0f;
    }
}

// Splits at every comma.
std::vector<std::string_view> split_commas(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t comma = text.find(',');
        parts.push_back(text.substr(0, comma));
        if (comma == std::string_view::npos) return parts;
        text.remove_prefix(comma + 1);
    }
}

// The centre of pixel i along an axis of n pixels, as a fraction: (i + 0.5) / n.
inline float centre(std::uint32_t i, std::uint32_t n) { return (static_cast<float>(i) + 0.5f) / static_cast<float>(n); }

}  // namespace

std::optional<float> parse_hint_number(std::string_view part) {
    std::string_view digits = part;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // from_chars also reads "inf" and "nan", which are no decimal numbers.
    if (digits.empty() || !(std::isdigit(static_cast<unsigned char>(digits.front())) || digits.front() == '.'))
        return std::nullopt;
    float v = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return negative ? -v : v;
}

model::MaskValues centre_colour_mask(std::span<const float> pixels, std::uint32_t width, std::uint32_t height) {
    const std::size_t n = static_cast<std::size_t>(width) * height;
    model::MaskValues out = new_float_buffer(n);
    if (n == 0 || pixels.size() / 4 < n) return out;
    std::vector<float> dx2(width);
    for (std::uint32_t x = 0; x < width; ++x) {
        const float dx = centre(x, width) - 0.5f;
        dx2[x] = dx * dx;
    }
    // First pass: each row's colour sums and its centre weights. The mean colour comes from the row
    // sums in double, added in row order: an f32 running sum over millions of pixels would lose the
    // low digits of every value once the sum is large.
    std::vector<double> sums(3 * static_cast<std::size_t>(height));
    for_rows(height, width, [&](std::uint32_t y) {
        const std::size_t at = static_cast<std::size_t>(y) * width;
        row_sums(pixels.data() + at * 4, width, sums.data() + 3 * y);
        const float dy = centre(y, height) - 0.5f;
        centre_weight_row(dx2.data(), 1.2f * (dy * dy), width, out.data() + at);
    });
    double total[3] = {0, 0, 0};
    for (std::uint32_t y = 0; y < height; ++y)
        for (int k = 0; k < 3; ++k) total[k] += sums[3 * y + k];
    const float mr = static_cast<float>(total[0] / static_cast<double>(n));
    const float mg = static_cast<float>(total[1] / static_cast<double>(n));
    const float mb = static_cast<float>(total[2] / static_cast<double>(n));

    for_rows(height, width, [&](std::uint32_t y) {
        const std::size_t at = static_cast<std::size_t>(y) * width;
        centre_colour_row(pixels.data() + at * 4, mr, mg, mb, width, out.data() + at);
    });
    return out;
}

model::MaskValues point_mask(std::span<const float> pixels, std::uint32_t width, std::uint32_t height,
                              std::string_view rest) {
    const std::size_t n = static_cast<std::size_t>(width) * height;
    model::MaskValues out = new_float_buffer(n);
    const std::vector<std::string_view> parts = split_commas(rest);
    if (parts.size() != 2 || n == 0 || pixels.size() / 4 < n) return out;
    const float px = parse_hint_number(parts[0]).value_or(0.5f);
    const float py = parse_hint_number(parts[1]).value_or(0.5f);
    auto seed_index = [](float fraction, std::uint32_t size) -> std::uint32_t {
        const float f = std::floor(fraction * static_cast<float>(size));
        if (!(f > 0.0f)) return 0;
        return f >= static_cast<float>(size - 1) ? size - 1 : static_cast<std::uint32_t>(f);
    };
    const std::size_t seed = (static_cast<std::size_t>(seed_index(py, height)) * width + seed_index(px, width)) * 4;
    const float sr = pixels[seed], sg = pixels[seed + 1], sb = pixels[seed + 2];

    std::vector<float> dx2(width);
    for (std::uint32_t x = 0; x < width; ++x) {
        const float dx = centre(x, width) - px;
        dx2[x] = dx * dx;
    }
    for_rows(height, width, [&](std::uint32_t y) {
        const float dy = centre(y, height) - py;
        const std::size_t at = static_cast<std::size_t>(y) * width;
        point_row(pixels.data() + at * 4, dx2.data(), dy * dy, sr, sg, sb, width, out.data() + at);
    });
    return out;
}

model::MaskValues box_mask(std::uint32_t width, std::uint32_t height, std::string_view rest) {
    const std::size_t n = static_cast<std::size_t>(width) * height;
    const std::vector<std::string_view> parts = split_commas(rest);
    if (parts.size() != 4 || n == 0) return new_float_buffer(n, 0.0f);
    const float x0 = parse_hint_number(parts[0]).value_or(0.0f);
    const float y0 = parse_hint_number(parts[1]).value_or(0.0f);
    const float x1 = parse_hint_number(parts[2]).value_or(1.0f);
    const float y1 = parse_hint_number(parts[3]).value_or(1.0f);
    // Every row inside the box is the same row of ones and zeros: built once, then copied.
    std::vector<float> inside_row(width);
    for (std::uint32_t x = 0; x < width; ++x) {
        const float u = centre(x, width);
        inside_row[x] = x0 <= u && u <= x1 ? 1.0f : 0.0f;
    }
    model::MaskValues out = new_float_buffer_for_overwrite(n);  // each row is written below
    for_rows(height, width, [&](std::uint32_t y) {
        const float v = centre(y, height);
        float* row = out.data() + static_cast<std::size_t>(y) * width;
        if (y0 <= v && v <= y1)
            std::memcpy(row, inside_row.data(), std::size_t{width} * sizeof(float));
        else
            std::memset(row, 0, std::size_t{width} * sizeof(float));
    });
    return out;
}

model::MaskValues filled_mask(std::uint32_t width, std::uint32_t height, float value) {
    return new_float_buffer(static_cast<std::size_t>(width) * height, value);
}

namespace {

// Two plain selects, so the loop vectorises.
CORLITH_AI_CLONES
void invert_values(float* __restrict m, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        float v = 1.0f - m[i];
        v = v > 0.0f ? v : 0.0f;
        m[i] = v < 1.0f ? v : 1.0f;
    }
}

}  // namespace

void invert_mask(model::MaskValues& mask) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, mask.size(), 16384),
                      [&](const tbb::blocked_range<std::size_t>& r) { invert_values(mask.data() + r.begin(), r.size()); });
}

}  // namespace corlith::segmentation
