#include "segmentation/heuristic_masks.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "ai_runtime/fast_exp.hpp"
#include "ai_runtime/image_ops.hpp"
#include "ai_runtime/lanes.hpp"
#include "ai_runtime/mask_buffer.hpp"
#include "ai_runtime/pixel_bytes.hpp"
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

using ai_runtime::byte_value;
using ai_runtime::PixelWord;

// One pixel's red, green and blue values. An 8-bit pixel is one 32-bit word and each byte b becomes
// b / 255.0f, the value the float pixels carry for it, so both kinds of input give the same masks bit
// for bit.

struct Rgb {
    float r, g, b;
};

inline Rgb rgb_at(const float* px, std::size_t x) { return {px[4 * x], px[4 * x + 1], px[4 * x + 2]}; }

inline Rgb rgb_at(const std::uint8_t* px, std::size_t x) {
    const std::uint32_t p = reinterpret_cast<const PixelWord*>(px)[x];
    return {byte_value(static_cast<float>(p & 0xffu)), byte_value(static_cast<float>((p >> 8) & 0xffu)),
            byte_value(static_cast<float>((p >> 16) & 0xffu))};
}

// Sums of one row's red, green and blue values, in four interleaved partial sums added up in a fixed
// order (so the loop can use vector lanes and the result does not depend on the machine).
template <typename Pixel>
[[gnu::always_inline]] inline void row_sums_body(const Pixel* __restrict px, std::size_t width, double* __restrict sums) {
    double acc[4][4] = {};
    std::size_t x = 0;
    for (; x + 4 <= width; x += 4)
        for (std::size_t j = 0; j < 4; ++j) {
            const Rgb v = rgb_at(px, x + j);
            acc[j][0] += v.r;
            acc[j][1] += v.g;
            acc[j][2] += v.b;
        }
    for (; x < width; ++x) {
        const Rgb v = rgb_at(px, x);
        acc[0][0] += v.r;
        acc[0][1] += v.g;
        acc[0][2] += v.b;
    }
    for (std::size_t k = 0; k < 3; ++k) sums[k] = (acc[0][k] + acc[1][k]) + (acc[2][k] + acc[3][k]);
}

// The row sums of 8-bit pixels from whole numbers. Each value b / 255.0f is k(b) · 2^-31 with
// k(b) = 8421504 · b + bit_floor(b): b / 255 · 2^31 is 8421504 · b (b's bits three times over) plus
// a rest b · 128 / 255, and the float's last place for b is bit_floor(b) of these units, to which
// that rest (from half of it to just over it) rounds. The assertion below checks every byte. So a
// row's sum is (8421504 · Σb + Σ bit_floor(b)) · 2^-31, exact in double while the row has fewer
// than 2^22 pixels: the exact sum row_sums_body makes of the same values in double, in whatever
// order. Wider rows take row_sums_body.
constexpr std::size_t kExactSumPixels = std::size_t{1} << 22;
constexpr std::uint64_t kByteUnits = 8421504;

namespace detail {
constexpr bool every_byte_value_is_its_units() {
    for (std::uint32_t b = 0; b < 256; ++b)
        if (static_cast<double>(byte_value(static_cast<float>(b))) !=
            static_cast<double>(kByteUnits * b + std::bit_floor(b)) * 0x1p-31)
            return false;
    return true;
}
}  // namespace detail
static_assert(detail::every_byte_value_is_its_units());

// Adds the red, green and blue bytes of pixels [from, to) and their bit_floors to the totals.
inline void add_byte_totals(const std::uint8_t* px, std::size_t from, std::size_t to, std::uint64_t* bytes,
                            std::uint64_t* floors) {
    for (std::size_t x = from; x < to; ++x)
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint8_t v = px[4 * x + k];
            bytes[k] += v;
            floors[k] += std::bit_floor(v);
        }
}

// 1 - m clamped to 0..1, written as two plain selects so the loops vectorise.
inline float inverted_value(float m) {
    float v = 1.0f - m;
    v = v > 0.0f ? v : 0.0f;
    return v < 1.0f ? v : 1.0f;
}

// The plain row loops, for processors without the vector lanes below.
// The logistic's argument z of one row's mask values 1 / (1 + e^-z), from the mean colour, with cx
// the columns' factors of the centre weight and cy the row's.
template <typename Pixel>
[[gnu::always_inline]] inline void centre_colour_row_body(const Pixel* __restrict px, const float* __restrict cx,
                                                          float cy, float mr, float mg, float mb, std::size_t width,
                                                          float* __restrict out) {
    for (std::size_t x = 0; x < width; ++x) {
        const float c = cx[x] * cy;
        const Rgb p = rgb_at(px, x);
        const float r = p.r - mr, g = p.g - mg, b = p.b - mb;
        const float dist = 2.5f * std::sqrt(r * r + g * g + b * b);
        // d is in 0..1 whatever the colours (a NaN or infinite distance fails the comparison and
        // gives 1) and c in 0..1, so z lies in [-3.6, 4.4].
        const float d = dist < 1.0f ? dist : 1.0f;
        out[x] = 8.0f * (0.4f * c + 0.6f * d - 0.45f);
    }
}

template <typename Pixel>
[[gnu::always_inline]] inline void point_row_body(const Pixel* __restrict px, const float* __restrict dx2, float dy2, float sr, float sg,
                           float sb, std::size_t width, float* __restrict out) {
    for (std::size_t x = 0; x < width; ++x) {
        const Rgb p = rgb_at(px, x);
        const float r = p.r - sr, g = p.g - sg, b = p.b - sb;
        const float s = std::sqrt(r * r + g * g + b * b);
        const float v = exp_f32(-10.0f * (dx2[x] + dy2) - 4.0f * s);
        out[x] = v < 1.0f ? v : 1.0f;
    }
}

// Each built for the widest vector set the processor has, for both kinds of pixel.
#define CORLITH_PIXEL_KERNELS(Pixel)                                                                               \
    CORLITH_AI_CLONES void row_sums(const Pixel* __restrict px, std::size_t width, double* __restrict sums) {      \
        row_sums_body(px, width, sums);                                                                            \
    }                                                                                                              \
    CORLITH_AI_CLONES void centre_colour_z_row(const Pixel* __restrict px, const float* __restrict cx, float cy,   \
                                               float mr, float mg, float mb, std::size_t width,                   \
                                               float* __restrict out) {                                           \
        centre_colour_row_body(px, cx, cy, mr, mg, mb, width, out);                                                \
    }                                                                                                              \
    CORLITH_AI_CLONES void plain_point_row(const Pixel* __restrict px, const float* __restrict dx2, float dy2,     \
                                           float sr, float sg, float sb, std::size_t width, float* __restrict out) { \
        point_row_body(px, dx2, dy2, sr, sg, sb, width, out);                                                      \
    }

CORLITH_PIXEL_KERNELS(float)
CORLITH_PIXEL_KERNELS(std::uint8_t)
#undef CORLITH_PIXEL_KERNELS

template <ai_runtime::MapTransform T, typename Pixel>
void plain_centre_colour_row(const Pixel* px, const float* cx, float cy, float mr, float mg, float mb,
                             std::size_t width, float* out) {
    centre_colour_z_row(px, cx, cy, mr, mg, mb, width, out);
    ai_runtime::transform_values(out, width, T);
}

#if CORLITH_AI_LANES
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw")
namespace rows16 {
using namespace ai_runtime::lanes16;
#include "segmentation/heuristic_row_lanes.inc"
}  // namespace rows16
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace rows8 {
using namespace ai_runtime::lanes8;
#include "segmentation/heuristic_row_lanes.inc"
}  // namespace rows8
#pragma GCC pop_options
#endif

// A mask's row: pixels, a value per column, one for the row, a colour, the width and the output row.
template <typename Pixel>
using RowKernel = void (*)(const Pixel*, const float*, float, float, float, float, std::size_t, float*);

template <typename Pixel>
RowKernel<Pixel> centre_colour_kernel(bool inverted) {
    using ai_runtime::MapTransform;
#if CORLITH_AI_LANES
    if (ai_runtime::lanes16_supported())
        return inverted ? &rows16::centre_colour_row<true, Pixel> : &rows16::centre_colour_row<false, Pixel>;
    if (ai_runtime::lanes8_supported())
        return inverted ? &rows8::centre_colour_row<true, Pixel> : &rows8::centre_colour_row<false, Pixel>;
#endif
    return inverted ? &plain_centre_colour_row<MapTransform::InvertedSigmoid, Pixel>
                    : &plain_centre_colour_row<MapTransform::Sigmoid, Pixel>;
}

template <typename Pixel>
RowKernel<Pixel> point_kernel() {
#if CORLITH_AI_LANES
    if (ai_runtime::lanes16_supported()) return &rows16::point_row<Pixel>;
    if (ai_runtime::lanes8_supported()) return &rows8::point_row<Pixel>;
#endif
    return &plain_point_row;
}

// The row sums as row_sums gives them, the byte rows' from whole numbers where that gives the same
// sums.
void sums_of_row(const float* px, std::size_t width, double* sums) { row_sums(px, width, sums); }
void sums_of_row(const std::uint8_t* px, std::size_t width, double* sums) {
    if (width >= kExactSumPixels) return row_sums(px, width, sums);
    std::uint64_t bytes[3] = {0, 0, 0}, floors[3] = {0, 0, 0};
#if CORLITH_AI_LANES
    if (ai_runtime::lanes16_supported())
        rows16::byte_row_totals(px, width, bytes, floors);
    else if (ai_runtime::lanes8_supported())
        rows8::byte_row_totals(px, width, bytes, floors);
    else
#endif
        add_byte_totals(px, 0, width, bytes, floors);
    for (std::size_t k = 0; k < 3; ++k) sums[k] = static_cast<double>(kByteUnits * bytes[k] + floors[k]) * 0x1p-31;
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

namespace {

template <typename Pixel>
model::MaskValues centre_colour(std::span<const Pixel> pixels, std::uint32_t width, std::uint32_t height,
                                bool inverted) {
    const std::size_t n = static_cast<std::size_t>(width) * height;
    if (n == 0 || pixels.size() / 4 < n) return new_float_buffer(n);
    model::MaskValues out = new_float_buffer_for_overwrite(n);  // the second pass writes every value
    // First pass: each row's colour sums. The mean colour comes from the row sums in double, added in
    // row order: an f32 running sum over millions of pixels would lose the low digits of every value
    // once the sum is large.
    std::vector<double> sums(3 * static_cast<std::size_t>(height));
    for_rows(height, width, [&](std::uint32_t y) {
        sums_of_row(pixels.data() + static_cast<std::size_t>(y) * width * 4, width, sums.data() + 3 * y);
    });
    double total[3] = {0, 0, 0};
    for (std::uint32_t y = 0; y < height; ++y)
        for (int k = 0; k < 3; ++k) total[k] += sums[3 * y + k];
    const float mr = static_cast<float>(total[0] / static_cast<double>(n));
    const float mg = static_cast<float>(total[1] / static_cast<double>(n));
    const float mb = static_cast<float>(total[2] / static_cast<double>(n));

    // The centre weight e^((dx² + dy²) / -0.1225) as the product of a column's and a row's factor,
    // e^(dx² / -0.1225) · e^(dy² / -0.1225): a few units in the last place from the single
    // exponential, and one exponential a pixel fewer. Both arguments lie in [-4.5, 0] (pixel centres
    // are inside the image).
    std::vector<float> cx(width);
    for (std::uint32_t x = 0; x < width; ++x) {
        const float dx = centre(x, width) - 0.5f;
        cx[x] = ai_runtime::exp_f32_in_range((dx * dx) / -0.1225f);
    }
    // Inverted: 1 - m, as invert_mask would store it (the logistic never exceeds 1).
    const RowKernel<Pixel> row = centre_colour_kernel<Pixel>(inverted);
    for_rows(height, width, [&](std::uint32_t y) {
        const std::size_t at = static_cast<std::size_t>(y) * width;
        const float dy = centre(y, height) - 0.5f;
        const float cy = ai_runtime::exp_f32_in_range((1.2f * (dy * dy)) / -0.1225f);
        row(pixels.data() + at * 4, cx.data(), cy, mr, mg, mb, width, out.data() + at);
    });
    return out;
}

template <typename Pixel>
model::MaskValues point(std::span<const Pixel> pixels, std::uint32_t width, std::uint32_t height,
                        std::string_view rest) {
    const std::size_t n = static_cast<std::size_t>(width) * height;
    const std::vector<std::string_view> parts = split_commas(rest);
    if (parts.size() != 2 || n == 0 || pixels.size() / 4 < n) return new_float_buffer(n);
    model::MaskValues out = new_float_buffer_for_overwrite(n);  // every row is written below
    const float px = parse_hint_number(parts[0]).value_or(0.5f);
    const float py = parse_hint_number(parts[1]).value_or(0.5f);
    auto seed_index = [](float fraction, std::uint32_t size) -> std::uint32_t {
        const float f = std::floor(fraction * static_cast<float>(size));
        if (!(f > 0.0f)) return 0;
        return f >= static_cast<float>(size - 1) ? size - 1 : static_cast<std::uint32_t>(f);
    };
    const Rgb seed = rgb_at(pixels.data(), static_cast<std::size_t>(seed_index(py, height)) * width + seed_index(px, width));

    std::vector<float> dx2(width);
    for (std::uint32_t x = 0; x < width; ++x) {
        const float dx = centre(x, width) - px;
        dx2[x] = dx * dx;
    }
    const RowKernel<Pixel> row = point_kernel<Pixel>();
    for_rows(height, width, [&](std::uint32_t y) {
        const float dy = centre(y, height) - py;
        const std::size_t at = static_cast<std::size_t>(y) * width;
        row(pixels.data() + at * 4, dx2.data(), dy * dy, seed.r, seed.g, seed.b, width, out.data() + at);
    });
    return out;
}

}  // namespace

model::MaskValues centre_colour_mask(std::span<const float> pixels, std::uint32_t width, std::uint32_t height,
                                     bool inverted) {
    return centre_colour(pixels, width, height, inverted);
}

model::MaskValues centre_colour_mask(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                                     bool inverted) {
    return centre_colour(pixels, width, height, inverted);
}

model::MaskValues point_mask(std::span<const float> pixels, std::uint32_t width, std::uint32_t height,
                              std::string_view rest) {
    return point(pixels, width, height, rest);
}

model::MaskValues point_mask(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                              std::string_view rest) {
    return point(pixels, width, height, rest);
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

CORLITH_AI_CLONES
void invert_values(float* __restrict m, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) m[i] = inverted_value(m[i]);
}

}  // namespace

void invert_mask(model::MaskValues& mask) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, mask.size(), 16384),
                      [&](const tbb::blocked_range<std::size_t>& r) { invert_values(mask.data() + r.begin(), r.size()); });
}

}  // namespace corlith::segmentation
