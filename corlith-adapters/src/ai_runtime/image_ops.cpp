#include "ai_runtime/image_ops.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

#include "ai_runtime/fast_exp.hpp"
#include "ai_runtime/lanes.hpp"
#include "ai_runtime/mask_buffer.hpp"
#include "ai_runtime/pixel_bytes.hpp"
#include "ai_runtime/vector_clones.hpp"

namespace corlith::ai_runtime {

namespace {

constexpr float kMean[3] = {0.485f, 0.456f, 0.406f};
constexpr float kStd[3] = {0.229f, 0.224f, 0.225f};

// The neighbours and weight of every output position along one axis: f = i · s with
// s = (in - 1) / (out - 1) (0 for fewer than two outputs), i0 = floor(f), i1 = min(i0 + 1, in - 1),
// t = f - i0.
struct Axis {
    std::vector<std::uint64_t> i0, i1;
    std::vector<float> t;
    bool inside = true;  // every i0 < in
};

Axis aligned_axis(std::uint64_t in, std::uint32_t out) {
    Axis a;
    a.i0.resize(out);
    a.i1.resize(out);
    a.t.resize(out);
    const float s = out >= 2 ? static_cast<float>(in - 1) / static_cast<float>(out - 1) : 0.0f;
    for (std::uint32_t i = 0; i < out; ++i) {
        const float f = static_cast<float>(i) * s;
        const std::uint64_t i0 = static_cast<std::uint64_t>(f);  // f >= 0: truncation is the floor
        a.i0[i] = i0;
        a.i1[i] = std::min<std::uint64_t>(i0 + 1, in - 1);
        a.t[i] = f - static_cast<float>(i0);
        if (i0 >= in) a.inside = false;
    }
    return a;
}

inline float mix(float a, float b, float c, float d, float tx, float ty) {
    return (1.0f - ty) * ((1.0f - tx) * a + tx * b) + ty * ((1.0f - tx) * c + tx * d);
}

template <typename F>
void for_rows(std::uint32_t rows, std::size_t row_cost, F&& f) {
    const std::size_t grain = std::max<std::size_t>(1, 16384 / std::max<std::size_t>(row_cost, 1));
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, rows, grain),
                      [&](const tbb::blocked_range<std::uint32_t>& r) {
                          for (std::uint32_t y = r.begin(); y != r.end(); ++y) f(y);
                      });
}

// Four lanes of 32-bit floats, one pixel's red, green, blue and alpha: the bilinear taps read whole
// pixels, so one row of the input costs four loads a pixel instead of twelve single-value gathers.
// Each lane is computed exactly as the scalar formula would.
typedef float Lanes4 __attribute__((vector_size(16)));

inline Lanes4 load_pixel(const float* p) {
    Lanes4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// One output row of the model input from whole pixel rows r0 and r1 (4 floats a pixel), x0 and x1
// being the offsets of the left and right taps' pixels. The mixed pixels go to a small block first,
// then each channel is normalised and stored into its plane, whole lanes at a time.
CORLITH_AI_CLONES
void input_row(const float* __restrict r0, const float* __restrict r1, const std::int32_t* __restrict x0,
               const std::int32_t* __restrict x1, const float* __restrict tx, float ty, std::size_t w,
               float* __restrict red, float* __restrict green, float* __restrict blue) {
    constexpr std::size_t kBlock = 128;
    alignas(64) float mixed[4 * kBlock];
    const float uy = 1.0f - ty;
    const Lanes4 uyl = {uy, uy, uy, uy}, tyl = {ty, ty, ty, ty};
    for (std::size_t c0 = 0; c0 < w; c0 += kBlock) {
        const std::size_t n = std::min(kBlock, w - c0);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t c = c0 + i;
            const std::int32_t a = x0[c], b = x1[c];
            const float t = tx[c], u = 1.0f - t;
            const Lanes4 tl = {t, t, t, t}, ul = {u, u, u, u};
            const Lanes4 top = ul * load_pixel(r0 + a) + tl * load_pixel(r0 + b);
            const Lanes4 bottom = ul * load_pixel(r1 + a) + tl * load_pixel(r1 + b);
            const Lanes4 v = uyl * top + tyl * bottom;
            std::memcpy(mixed + 4 * i, &v, sizeof v);
        }
        for (std::size_t i = 0; i < n; ++i) {
            red[c0 + i] = (mixed[4 * i] - kMean[0]) / kStd[0];
            green[c0 + i] = (mixed[4 * i + 1] - kMean[1]) / kStd[1];
            blue[c0 + i] = (mixed[4 * i + 2] - kMean[2]) / kStd[2];
        }
    }
}

// 8-bit values as the floats b / 255.0f, in whole lanes: where input_lanes cannot run, the rows of
// 8-bit pixels the input reads are converted first and then go through input_row, so both kinds of
// pixel share its formula.
CORLITH_AI_CLONES
void byte_values(const std::uint8_t* __restrict in, std::size_t n, float* __restrict out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = byte_value(static_cast<float>(in[i]));
}

#if CORLITH_AI_LANES
// One output row of the model input straight from rows r0 and r1 of 8-bit pixels, 16 output
// columns at a time: only the four taps each column reads are fetched (as 32-bit pixel words, x0
// and x1 being pixel offsets), their three channels widened to b / 255.0f and mixed with the same
// products and sums as input_row, so the result is the float path's bit for bit. Chosen at run
// time, so sanitizer builds check it too; processors without these vector sets take the plain path.
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw")
namespace input_lanes {

// The channel in byte k of every pixel word, as b / 255.0f.
template <int K>
inline __m512 channel(__m512i words) {
    __m512i b;
    if constexpr (K == 0) {
        b = _mm512_and_si512(words, _mm512_set1_epi32(0xff));
    } else {
        // Byte K of each word to its low byte, the other three cleared (a set top bit clears).
        constexpr char z = static_cast<char>(0x80);
        b = _mm512_shuffle_epi8(words, _mm512_set_epi8(z, z, z, 12 + K, z, z, z, 8 + K, z, z, z, 4 + K, z, z, z, K,
                                                       z, z, z, 12 + K, z, z, z, 8 + K, z, z, z, 4 + K, z, z, z, K,
                                                       z, z, z, 12 + K, z, z, z, 8 + K, z, z, z, 4 + K, z, z, z, K,
                                                       z, z, z, 12 + K, z, z, z, 8 + K, z, z, z, 4 + K, z, z, z, K));
    }
    return (__m512)lanes16::byte_lanes((lanes16::U)b);
}

template <int K>
inline void mix_store(__m512i w00, __m512i w01, __m512i w10, __m512i w11, __m512 u, __m512 t, __m512 uy, __m512 ty,
                      float* out, __mmask16 m) {
    const __m512 top = _mm512_add_ps(_mm512_mul_ps(u, channel<K>(w00)), _mm512_mul_ps(t, channel<K>(w01)));
    const __m512 bottom = _mm512_add_ps(_mm512_mul_ps(u, channel<K>(w10)), _mm512_mul_ps(t, channel<K>(w11)));
    const __m512 v = _mm512_add_ps(_mm512_mul_ps(uy, top), _mm512_mul_ps(ty, bottom));
    const __m512 n = _mm512_div_ps(_mm512_sub_ps(v, _mm512_set1_ps(kMean[K])), _mm512_set1_ps(kStd[K]));
    _mm512_mask_storeu_ps(out, m, n);
}

// The pixel words at offsets d (0 to 63) of a 64-pixel window held in four vectors.
inline __m512i from_window(const __m512i (&win)[4], __m512i d, __mmask16 upper) {
    const __m512i lo = _mm512_permutex2var_epi32(win[0], d, win[1]);
    const __m512i hi = _mm512_permutex2var_epi32(win[2], d, win[3]);
    return _mm512_mask_blend_epi32(upper, lo, hi);
}

// The 64 pixel words of row from `base` on; those at or past the row's end (`avail` on) read 0.
inline void load_window(const std::uint8_t* row, std::size_t avail, __m512i (&win)[4]) {
    if (avail >= 64) {
        for (std::size_t k = 0; k < 4; ++k) win[k] = _mm512_loadu_si512(row + 64 * k);
        return;
    }
    for (std::size_t k = 0; k < 4; ++k) {
        const std::size_t left = avail > 16 * k ? avail - 16 * k : 0;
        const __mmask16 m = left >= 16 ? __mmask16(0xffff) : __mmask16((1u << left) - 1);
        win[k] = _mm512_maskz_loadu_epi32(m, row + 64 * k);
    }
}

// x0 and x1 are pixel offsets within rows of `width` pixels. A block of 16 output columns whose
// taps lie within 64 neighbouring pixels (always, for a shrink by less than 4 and for any
// enlargement) reads them from one window of the two rows with lane permutes; other blocks gather.
void input_row_bytes(const std::uint8_t* r0, const std::uint8_t* r1, std::size_t width,
                     const std::int32_t* __restrict x0, const std::int32_t* __restrict x1,
                     const float* __restrict tx, float ty, std::size_t w, float* __restrict red,
                     float* __restrict green, float* __restrict blue) {
    const __m512 uy = _mm512_set1_ps(1.0f - ty), tyv = _mm512_set1_ps(ty), one = _mm512_set1_ps(1.0f);
    for (std::size_t c = 0; c < w; c += 16) {
        // The last block reads and writes only the columns left.
        const std::size_t n = std::min<std::size_t>(16, w - c);
        const __mmask16 m = n == 16 ? __mmask16(0xffff) : __mmask16((1u << n) - 1);
        const __m512i i0 = _mm512_maskz_loadu_epi32(m, x0 + c), i1 = _mm512_maskz_loadu_epi32(m, x1 + c);
        const __m512 t = _mm512_maskz_loadu_ps(m, tx + c), u = _mm512_sub_ps(one, t);
        __m512i w00, w01, w10, w11;
        const std::int32_t base = x0[c];
        if (x1[c + n - 1] - base < 64) {
            const __m512i b = _mm512_set1_epi32(base), d0 = _mm512_sub_epi32(i0, b), d1 = _mm512_sub_epi32(i1, b);
            const __mmask16 up0 = _mm512_test_epi32_mask(d0, _mm512_set1_epi32(32));
            const __mmask16 up1 = _mm512_test_epi32_mask(d1, _mm512_set1_epi32(32));
            const std::size_t avail = width - static_cast<std::size_t>(base);
            __m512i win[4];
            load_window(r0 + 4 * static_cast<std::size_t>(base), avail, win);
            w00 = from_window(win, d0, up0);
            w01 = from_window(win, d1, up1);
            load_window(r1 + 4 * static_cast<std::size_t>(base), avail, win);
            w10 = from_window(win, d0, up0);
            w11 = from_window(win, d1, up1);
        } else {
            const __m512i zero = _mm512_setzero_si512();
            w00 = _mm512_mask_i32gather_epi32(zero, m, i0, r0, 4);
            w01 = _mm512_mask_i32gather_epi32(zero, m, i1, r0, 4);
            w10 = _mm512_mask_i32gather_epi32(zero, m, i0, r1, 4);
            w11 = _mm512_mask_i32gather_epi32(zero, m, i1, r1, 4);
        }
        mix_store<0>(w00, w01, w10, w11, u, t, uy, tyv, red + c, m);
        mix_store<1>(w00, w01, w10, w11, u, t, uy, tyv, green + c, m);
        mix_store<2>(w00, w01, w10, w11, u, t, uy, tyv, blue + c, m);
    }
}

}  // namespace input_lanes
#pragma GCC pop_options
#endif

inline float value_of(float v) { return v; }
inline float value_of(std::uint8_t b) { return byte_value(static_cast<float>(b)); }

// Written as plain selects so the row loops vectorise; a NaN fails every comparison and ends as 0.
inline float finish(float v, MapTransform transform) {
    if (transform == MapTransform::Sharpen) {
        const float s = 1.0f / (1.0f + exp_f32(-16.0f * (v - 0.35f)));
        float m = s > 0.98f ? 1.0f : s;
        m = s < 0.02f ? 0.0f : m;
        return s == s ? m : 0.0f;
    }
    float m = sigmoid_f32(v);
    if (transform == MapTransform::InvertedSigmoid) m = 1.0f - m;
    m = m > 0.0f ? m : 0.0f;
    return m < 1.0f ? m : 1.0f;
}

// The map is resampled in two steps with the formula's own terms: each source row first along x,
// h(y, c) = (1 - tx) · v(y, x0) + tx · v(y, x1), then each output value (1 - ty) · h(y0, c) + ty · h(y1, c).
CORLITH_AI_CLONES
void map_row_along_x(const float* __restrict row, const std::int32_t* __restrict x0, const std::int32_t* __restrict x1,
                     const float* __restrict tx, std::size_t w, float* __restrict out) {
    for (std::size_t c = 0; c < w; ++c) out[c] = (1.0f - tx[c]) * row[x0[c]] + tx[c] * row[x1[c]];
}

// GCC only: the two-source lane permute with offsets known at run time is its builtin.
#if CORLITH_AI_LANES
typedef float Lanes16 __attribute__((vector_size(64)));
typedef std::int32_t Offsets16 __attribute__((vector_size(64)));

// The same when the map is enlarged along x (in_width <= out_width): the taps of 16 neighbouring
// outputs then lie within 32 neighbouring values of the row, which two loads and a lane permute
// reach without gathers. Blocks that do not fit take the plain loop.
__attribute__((target("avx512f"))) void map_row_along_x_enlarged(const float* __restrict row, std::size_t in_width,
                                                                  const std::int32_t* __restrict x0,
                                                                  const std::int32_t* __restrict x1,
                                                                  const float* __restrict tx, std::size_t w,
                                                                  float* __restrict out) {
    std::size_t c = 0;
    // Near the row's end the window is the row's last 32 values, so that it never reads past the row.
    const std::int32_t last_window = in_width >= 32 ? static_cast<std::int32_t>(in_width - 32) : -1;
    for (; c + 16 <= w; c += 16) {
        const std::int32_t base = std::min(x0[c], last_window);
        if (base < 0 || x1[c + 15] - base > 31) break;
        Lanes16 lo, hi, t;
        Offsets16 i0, i1;
        std::memcpy(&lo, row + base, sizeof lo);
        std::memcpy(&hi, row + base + 16, sizeof hi);
        std::memcpy(&i0, x0 + c, sizeof i0);
        std::memcpy(&i1, x1 + c, sizeof i1);
        std::memcpy(&t, tx + c, sizeof t);
        i0 -= base;
        i1 -= base;
        const Lanes16 a = __builtin_shuffle(lo, hi, i0), b = __builtin_shuffle(lo, hi, i1);
        const Lanes16 v = (1.0f - t) * a + t * b;
        std::memcpy(out + c, &v, sizeof v);
    }
    for (; c < w; ++c) out[c] = (1.0f - tx[c]) * row[x0[c]] + tx[c] * row[x1[c]];
}
#endif

template <MapTransform T>
inline void map_row_body(const float* __restrict h0, const float* __restrict h1, float ty, std::size_t w,
                         float* __restrict out) {
    for (std::size_t c = 0; c < w; ++c) out[c] = finish((1.0f - ty) * h0[c] + ty * h1[c], T);
}

CORLITH_AI_CLONES
void map_row_sigmoid(const float* __restrict h0, const float* __restrict h1, float ty, std::size_t w,
                     float* __restrict out) {
    map_row_body<MapTransform::Sigmoid>(h0, h1, ty, w, out);
}

CORLITH_AI_CLONES
void map_row_inverted(const float* __restrict h0, const float* __restrict h1, float ty, std::size_t w,
                      float* __restrict out) {
    map_row_body<MapTransform::InvertedSigmoid>(h0, h1, ty, w, out);
}

CORLITH_AI_CLONES
void map_row_sharpen(const float* __restrict h0, const float* __restrict h1, float ty, std::size_t w,
                     float* __restrict out) {
    map_row_body<MapTransform::Sharpen>(h0, h1, ty, w, out);
}

#if CORLITH_AI_LANES
// The output rows on the two widest vector sets, built for each here rather than by target clones:
// the reciprocal estimate is a different instruction on each.
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw")
namespace rows16 {
using namespace lanes16;
#include "ai_runtime/map_row_lanes.inc"
}  // namespace rows16
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace rows8 {
using namespace lanes8;
#include "ai_runtime/map_row_lanes.inc"
}  // namespace rows8
#pragma GCC pop_options
#endif

// Signed 32-bit offsets, which the vector gathers take.
std::vector<std::int32_t> narrowed(const std::vector<std::uint64_t>& v, std::uint32_t scale) {
    std::vector<std::int32_t> n(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) n[i] = static_cast<std::int32_t>(v[i] * scale);
    return n;
}

template <typename Pixel>
model::MaskValues planar_input(std::span<const Pixel> pixels, std::uint32_t width, std::uint32_t height,
                               std::uint32_t out_width, std::uint32_t out_height) {
    const std::size_t plane = static_cast<std::size_t>(out_width) * out_height;
    model::MaskValues out = new_float_buffer_for_overwrite(3 * plane);  // every path below writes every value
    if (plane == 0) return out;
    if (width == 0 || height == 0) {
        // No pixel to read: every sample is 0.
        for (int k = 0; k < 3; ++k) std::fill_n(out.begin() + k * plane, plane, (0.0f - kMean[k]) / kStd[k]);
        return out;
    }
    const Axis ys = aligned_axis(height, out_height);
    const Axis xs = aligned_axis(width, out_width);
    const std::uint64_t values = 4ull * width * height;
    const bool dense = pixels.size() >= values && xs.inside && ys.inside &&
                       4ull * width < std::numeric_limits<std::int32_t>::max();
    if (dense) {
        const std::vector<std::int32_t> x0 = narrowed(xs.i0, 4), x1 = narrowed(xs.i1, 4);
        auto row = [&](std::uint32_t r, const float* r0, const float* r1) {
            const std::size_t at = static_cast<std::size_t>(r) * out_width;
            input_row(r0, r1, x0.data(), x1.data(), xs.t.data(), ys.t[r], out_width, out.data() + at,
                      out.data() + plane + at, out.data() + 2 * plane + at);
        };
        if constexpr (std::is_same_v<Pixel, float>) {
            for_rows(out_height, out_width * 16, [&](std::uint32_t r) {
                row(r, pixels.data() + ys.i0[r] * width * 4, pixels.data() + ys.i1[r] * width * 4);
            });
        } else {
#if CORLITH_AI_LANES
            // Straight from the bytes, reading only the pixels each output column mixes.
            if (lanes16_supported()) {
                const std::vector<std::int32_t> p0 = narrowed(xs.i0, 1), p1 = narrowed(xs.i1, 1);
                const std::size_t row_bytes = 4 * static_cast<std::size_t>(width);
                for_rows(out_height, out_width * 16, [&](std::uint32_t r) {
                    const std::size_t at = static_cast<std::size_t>(r) * out_width;
                    input_lanes::input_row_bytes(pixels.data() + ys.i0[r] * row_bytes,
                                                 pixels.data() + ys.i1[r] * row_bytes, width, p0.data(), p1.data(),
                                                 xs.t.data(), ys.t[r], out_width, out.data() + at,
                                                 out.data() + plane + at, out.data() + 2 * plane + at);
                });
                return out;
            }
#endif
            // Each task converts the two pixel rows an output row reads into a scratch of its own
            // (kept while the next output row reads the same rows, as when the image is enlarged).
            const std::size_t row_values = 4 * static_cast<std::size_t>(width);
            const std::size_t grain = std::max<std::size_t>(1, 16384 / std::max<std::size_t>(out_width * 16, 1));
            tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, out_height, static_cast<std::uint32_t>(grain)),
                              [&](const tbb::blocked_range<std::uint32_t>& band) {
                                  const std::unique_ptr<float[]> scratch(new float[2 * row_values]);
                                  float* const f0 = scratch.get();
                                  float* const f1 = scratch.get() + row_values;
                                  std::uint64_t held0 = std::numeric_limits<std::uint64_t>::max(), held1 = held0;
                                  for (std::uint32_t r = band.begin(); r != band.end(); ++r) {
                                      if (held0 != ys.i0[r]) {
                                          byte_values(pixels.data() + ys.i0[r] * row_values, row_values, f0);
                                          held0 = ys.i0[r];
                                      }
                                      if (held1 != ys.i1[r]) {
                                          byte_values(pixels.data() + ys.i1[r] * row_values, row_values, f1);
                                          held1 = ys.i1[r];
                                      }
                                      row(r, f0, f1);
                                  }
                              });
        }
        return out;
    }
    // Short pixel lists (or an axis that rounds past its end) read through the bounds check.
    auto p = [&](std::uint64_t y, std::uint64_t x, int k) -> float {
        const unsigned __int128 i = (static_cast<unsigned __int128>(y) * width + x) * 4 + static_cast<unsigned>(k);
        return i < pixels.size() ? value_of(pixels[static_cast<std::size_t>(i)]) : 0.0f;
    };
    for (std::uint32_t r = 0; r < out_height; ++r) {
        for (std::uint32_t c = 0; c < out_width; ++c) {
            for (int k = 0; k < 3; ++k) {
                const float v = mix(p(ys.i0[r], xs.i0[c], k), p(ys.i0[r], xs.i1[c], k), p(ys.i1[r], xs.i0[c], k),
                                    p(ys.i1[r], xs.i1[c], k), xs.t[c], ys.t[r]);
                out[k * plane + static_cast<std::size_t>(r) * out_width + c] = (v - kMean[k]) / kStd[k];
            }
        }
    }
    return out;
}

}  // namespace

model::MaskValues build_planar_input(std::span<const float> pixels, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t out_width, std::uint32_t out_height) {
    return planar_input(pixels, width, height, out_width, out_height);
}

model::MaskValues build_planar_input(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t out_width, std::uint32_t out_height) {
    return planar_input(pixels, width, height, out_width, out_height);
}

void transform_values(float* values, std::size_t n, MapTransform transform) {
    for (std::size_t i = 0; i < n; ++i) values[i] = finish(values[i], transform);
}

model::MaskValues resample_map(std::span<const float> map, std::uint64_t map_width, std::uint64_t map_height,
                                std::uint32_t out_width, std::uint32_t out_height, MapTransform transform) {
    const std::size_t n = static_cast<std::size_t>(out_width) * out_height;
    if (map_width == 0 || map_height == 0) return new_float_buffer(n, finish(0.0f, transform));
    model::MaskValues out = new_float_buffer_for_overwrite(n);  // every path below writes every value
    if (n == 0) return out;
    const Axis ys = aligned_axis(map_height, out_height);
    const Axis xs = aligned_axis(map_width, out_width);
    const bool dense = map_width < std::numeric_limits<std::int32_t>::max() && xs.inside && ys.inside &&
                       map_height <= map.size() / map_width;
    if (dense) {
        const std::vector<std::int32_t> x0 = narrowed(xs.i0, 1), x1 = narrowed(xs.i1, 1);
#if CORLITH_AI_LANES
        const bool permute = map_width <= out_width && __builtin_cpu_supports("avx512f");
#endif
        auto along_x = [&](std::uint64_t y, float* at) {
            const float* row = map.data() + y * map_width;
#if CORLITH_AI_LANES
            if (permute) return map_row_along_x_enlarged(row, map_width, x0.data(), x1.data(), xs.t.data(), out_width, at);
#endif
            map_row_along_x(row, x0.data(), x1.data(), xs.t.data(), out_width, at);
        };
        auto row = transform == MapTransform::Sigmoid           ? &map_row_sigmoid
                   : transform == MapTransform::InvertedSigmoid ? &map_row_inverted
                                                                : &map_row_sharpen;
#if CORLITH_AI_LANES
        if (lanes16_supported())
            row = rows16::map_row_for(transform);
        else if (lanes8_supported())
            row = rows8::map_row_for(transform);
#endif
        // Each task takes a band of output rows and keeps the two source rows its current row reads,
        // resampled along x, in a small scratch that stays in the cache; neighbouring output rows
        // mostly read the same source rows, so each is resampled about once per band.
        const std::size_t grain = std::max<std::size_t>(4, 65536 / std::max<std::size_t>(out_width, 1));
        tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, out_height, static_cast<std::uint32_t>(grain)),
                          [&](const tbb::blocked_range<std::uint32_t>& band) {
                              const std::unique_ptr<float[]> scratch(new float[2 * static_cast<std::size_t>(out_width)]);
                              float* slot[2] = {scratch.get(), scratch.get() + out_width};
                              std::uint64_t held[2] = {std::numeric_limits<std::uint64_t>::max(),
                                                       std::numeric_limits<std::uint64_t>::max()};
                              // The slot holding source row y, filled on first need; it never evicts
                              // the row `keep`, the other one the output row reads.
                              auto ensure = [&](std::uint64_t y, std::uint64_t keep) -> const float* {
                                  for (int i = 0; i < 2; ++i)
                                      if (held[i] == y) return slot[i];
                                  const int victim = held[0] == keep ? 1 : 0;
                                  along_x(y, slot[victim]);
                                  held[victim] = y;
                                  return slot[victim];
                              };
                              for (std::uint32_t r = band.begin(); r != band.end(); ++r) {
                                  const float* h0 = ensure(ys.i0[r], ys.i1[r]);
                                  const float* h1 = ensure(ys.i1[r], ys.i0[r]);
                                  row(h0, h1, ys.t[r], out_width, out.data() + static_cast<std::size_t>(r) * out_width);
                              }
                          });
        return out;
    }
    // A map shorter than its stated size: positions past its end read as 0.
    auto v = [&](std::uint64_t y, std::uint64_t x) -> float {
        const unsigned __int128 i = static_cast<unsigned __int128>(y) * map_width + x;
        return i < map.size() ? map[static_cast<std::size_t>(i)] : 0.0f;
    };
    for (std::uint32_t r = 0; r < out_height; ++r)
        for (std::uint32_t c = 0; c < out_width; ++c)
            out[static_cast<std::size_t>(r) * out_width + c] =
                finish(mix(v(ys.i0[r], xs.i0[c]), v(ys.i0[r], xs.i1[c]), v(ys.i1[r], xs.i0[c]),
                           v(ys.i1[r], xs.i1[c]), xs.t[c], ys.t[r]),
                       transform);
    return out;
}

}  // namespace corlith::ai_runtime
