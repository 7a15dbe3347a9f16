/*
 * Runs the first stage of pixel work: a per-pixel kernel driven by a KernelPlan, then optional
 * sharpening and clarity passes that work on whole frames. The kernel and the clarity helpers are
 * compiled several times from the same .inc sources, once per instruction set, and the dispatch
 * functions choose a version from the requested lane count and what the CPU supports. run_zone_a
 * ties it together: it builds one plan, shares it read-only among the parallel ranges, and then
 * feeds each finished frame to the next pass.
 */
#include "domain/dag/zone_a.hpp"

#include "domain/dag/lanes_target.hpp"
#include "domain/dag/neighbourhood.hpp"
#include "domain/dag/zone_a_lanes.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "domain/dag/composite.hpp"
#include "domain/dag/parallel.hpp"
#include "domain/dag/pixel_math.hpp"

namespace corlith::dag {
namespace {

using detail::apply_kernel;
using detail::KernelPlan;
using detail::PreparedCurve;
using detail::secant;

// The fallback that needs no CPU check. The template arguments name the block types from widest to
// a single float, as in the wider versions below.
void kernel_range_4(const KernelPlan& k, const float* in, float* px, std::size_t count) {
#ifdef CORLITH_VECTOR_LANES
    detail::kernel_blocks<detail::V4, float>(k, in, px, count);
#else
    detail::kernel_blocks<float>(k, in, px, count);
#endif
}

#if defined(__x86_64__) && defined(CORLITH_VECTOR_LANES)
#define CORLITH_HAVE_WIDE_LANES 1
#endif

}  // namespace

namespace detail {
#ifdef CORLITH_HAVE_WIDE_LANES
// Code from here to CORLITH_TARGET_END may use AVX2 instructions, so callers must check
// cpu_has_avx2 first. The .inc files are included inside the namespace so that each instruction
// set gets its own distinct functions.
CORLITH_TARGET_BEGIN(CORLITH_AVX2_TARGET)
namespace wide8 {
// The test collects one sign bit per lane, which works because a comparison sets all the bits of a
// lane or none. An ordinary float vector is not a valid argument.
[[gnu::always_inline]] inline bool any(M8 m) { return _mm256_movemask_ps((__m256)m) != 0; }
typedef double D4 __attribute__((vector_size(32)));
// Lanes 0 to 3 go to lo and 4 to 7 to hi. Widening a float to a double is exact, so no rounding
// happens here.
[[gnu::always_inline]] inline void widen_halves(V8 v, D4& lo, D4& hi) {
    lo = (D4)_mm256_cvtps_pd(_mm256_castps256_ps128((__m256)v));
    hi = (D4)_mm256_cvtps_pd(_mm256_extractf128_ps((__m256)v, 1));
}
#include "domain/dag/lane_ops.inc"
#include "domain/dag/planes_lanes.inc"
#include "domain/image/srgb_lanes.inc"
#include "domain/dag/zone_a_lanes.inc"
#include "domain/dag/clarity_lanes.inc"
void kernel_range_8(const KernelPlan& k, const float* in, float* px, std::size_t count) {
    wide8::kernel_blocks<V8, float>(k, in, px, count);
}
}  // namespace wide8
CORLITH_TARGET_END
#endif

#ifdef CORLITH_HAVE_WIDE_LANES
CORLITH_TARGET_BEGIN(CORLITH_AVX512_TARGET)
namespace wide16 {
// Whether any lane of a mask is set, in one test instead of a lane-by-lane reduction.
[[gnu::always_inline]] inline bool any(M16 m) { return _mm512_test_epi32_mask((__m512i)m, (__m512i)m) != 0; }
// The 16-lane kernel also steps down to V8 blocks, so this namespace needs the 8-lane test as
// well.
[[gnu::always_inline]] inline bool any(M8 m) { return _mm256_movemask_ps((__m256)m) != 0; }

// Blocks of sixteen pixels in step (a pair of them, or a pair of pairs): each operation is two
// independent register operations, so the long chain of dependent steps of one block overlaps with
// the others'.
[[gnu::always_inline]] inline V16 pick(M16 m, V16 x, V16 y) { return m ? x : y; }

// The comparison result for a Pair, one mask per half. For a pair of pairs HM is itself a PairM,
// so the operators below recurse until they reach real registers.
template <typename HM>
struct PairM {
    HM a, b;
};
template <typename H>
struct Pair {
    using HM = Mask<H>;
    H a, b;
    Pair() = default;
    [[gnu::always_inline]] Pair(H x, H y) : a(x), b(y) {}
    // Reinterprets the mask bits as float lanes without converting numbers; the operator below
    // goes the other way. Both are explicit, so a mask does not slip into arithmetic unnoticed.
    [[gnu::always_inline]] explicit Pair(PairM<HM> m) : a((H)m.a), b((H)m.b) {}
    // Counts lanes straight through both halves: in a pair of V16, index 20 is lane 4 of b. This
    // depends on the halves lying next to each other without padding.
    [[gnu::always_inline]] float& operator[](int i) { return reinterpret_cast<float*>(this)[i]; }
    [[gnu::always_inline]] float operator[](int i) const { return reinterpret_cast<const float*>(this)[i]; }
    [[gnu::always_inline]] explicit operator PairM<HM>() const { return {(HM)a, (HM)b}; }
};
}  // namespace wide16

// Makes Mask<Pair<H>> a PairM. It has to come before the operators that use that type, and wide16
// is closed around it because a specialisation cannot be declared inside an unrelated namespace.
template <typename H>
struct MaskOf<wide16::Pair<H>> {
    using type = wide16::PairM<Mask<H>>;
};

namespace wide16 {
// Defines three forms of each operator: pair with pair, pair with float, and float with pair. R is
// the result type, so arithmetic returns a Pair while comparisons return a mask.
#define CORLITH_PAIR_OP(op, R)                                                                            \
    template <typename H>                                                                                 \
    [[gnu::always_inline]] inline R operator op(const Pair<H>& x, const Pair<H>& y) {                    \
        return {x.a op y.a, x.b op y.b};                                                                  \
    }                                                                                                     \
    template <typename H>                                                                                 \
    [[gnu::always_inline]] inline R operator op(const Pair<H>& x, float y) {                             \
        return {x.a op y, x.b op y};                                                                      \
    }                                                                                                     \
    template <typename H>                                                                                 \
    [[gnu::always_inline]] inline R operator op(float x, const Pair<H>& y) {                             \
        return {x op y.a, x op y.b};                                                                      \
    }
CORLITH_PAIR_OP(+, Pair<H>)
CORLITH_PAIR_OP(-, Pair<H>)
CORLITH_PAIR_OP(*, Pair<H>)
CORLITH_PAIR_OP(/, Pair<H>)
CORLITH_PAIR_OP(<, Mask<Pair<H>>)
CORLITH_PAIR_OP(<=, Mask<Pair<H>>)
CORLITH_PAIR_OP(>, Mask<Pair<H>>)
CORLITH_PAIR_OP(>=, Mask<Pair<H>>)
CORLITH_PAIR_OP(==, Mask<Pair<H>>)
CORLITH_PAIR_OP(!=, Mask<Pair<H>>)
#undef CORLITH_PAIR_OP
template <typename HM>
[[gnu::always_inline]] inline PairM<HM> operator&(const PairM<HM>& x, const PairM<HM>& y) {
    return {x.a & y.a, x.b & y.b};
}
template <typename HM>
[[gnu::always_inline]] inline PairM<HM> operator|(const PairM<HM>& x, const PairM<HM>& y) {
    return {x.a | y.a, x.b | y.b};
}
// A set lane is all ones, so the result holds y in the set lanes and 0 in the others.
template <typename HM>
[[gnu::always_inline]] inline PairM<HM> operator&(const PairM<HM>& x, std::int32_t y) {
    return {x.a & y, x.b & y};
}
template <typename HM>
[[gnu::always_inline]] inline PairM<HM> operator!(const PairM<HM>& x) {
    return {!x.a, !x.b};
}
// H is deduced from x and y. For a P4 the call goes through P2 down to the V16 version above,
// which makes four register selections.
template <typename H>
[[gnu::always_inline]] inline Pair<H> pick(const Mask<Pair<H>>& m, const Pair<H>& x, const Pair<H>& y) {
    return {pick(m.a, x.a, y.a), pick(m.b, x.b, y.b)};
}
template <typename H>
[[gnu::always_inline]] inline Pair<H> sel(const Mask<Pair<H>>& m, const Pair<H>& x, const Pair<H>& y) {
    return pick(m, x, y);
}
// Merges the halves before testing, so a P4 mask costs three register ORs and a single test.
template <typename HM>
[[gnu::always_inline]] inline bool any(const PairM<HM>& m) {
    return any(m.a | m.b);
}

using P2 = Pair<V16>;
using P4 = Pair<P2>;
// Guards the lane indexing in Pair: two or four 64-byte registers with no padding between them.
static_assert(sizeof(P2) == 128 && sizeof(P4) == 256);
}  // namespace wide16

namespace wide16 {
typedef double D8 __attribute__((vector_size(64)));
// The zero-masking forms with every lane selected: the plain ones start from an undefined value
// that GCC 12 warns about once inlined.
[[gnu::always_inline]] inline void widen_halves(V16 v, D8& lo, D8& hi) {
    lo = (D8)_mm512_maskz_cvtps_pd(0xff, (__m256)__builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7));
    hi = (D8)_mm512_maskz_cvtps_pd(0xff, (__m256)__builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15));
}
#include "domain/dag/lane_ops.inc"
#include "domain/dag/planes_lanes.inc"
#include "domain/image/srgb_lanes.inc"
#include "domain/dag/zone_a_lanes.inc"
#include "domain/dag/clarity_lanes.inc"

// The sRGB transfer works on a register's bits, which a pair of blocks does not offer: each half
// on its own (found by argument lookup when the kernel is instantiated for pairs).
template <typename H>
[[gnu::always_inline]] inline Pair<H> srgb_encode_lanes(const Pair<H>& x) {
    return {srgb_encode_lanes(x.a), srgb_encode_lanes(x.b)};
}
template <typename H>
[[gnu::always_inline]] inline Pair<H> srgb_decode_lanes(const Pair<H>& x) {
    return {srgb_decode_lanes(x.a), srgb_decode_lanes(x.b)};
}

// The second half starts kLanes<H> pixels further on, at four floats each: for V16 that is px +
// 64, and for P2 it is px + 128. store_pair must use the same offsets.
template <typename H>
[[gnu::always_inline]] inline Planes<Pair<H>> load_pair(const float* px) {
    const Planes<H> x = load_planes<H>(px), y = load_planes<H>(px + kLanes<H> * 4);
    Planes<Pair<H>> p;
    p.r = {x.r, y.r};
    p.g = {x.g, y.g};
    p.b = {x.b, y.b};
    p.a = {x.a, y.a};
    return p;
}
template <typename H>
[[gnu::always_inline]] inline void store_pair(float* px, const Planes<Pair<H>>& p) {
    Planes<H> x, y;
    x.r = p.r.a, x.g = p.g.a, x.b = p.b.a, x.a = p.a.a;
    y.r = p.r.b, y.g = p.g.b, y.b = p.b.b, y.a = p.a.b;
    store_planes<H>(px, x);
    store_planes<H>(px + kLanes<H> * 4, y);
}
// These specialisations must be declared before anything instantiates the general template for the
// same type. The P2 ones therefore precede the P4 ones, whose load_pair<P2> and store_pair<P2>
// call them.
template <>
[[gnu::always_inline]] inline Planes<P2> load_planes<P2>(const float* px) { return load_pair<V16>(px); }
template <>
[[gnu::always_inline]] inline void store_planes<P2>(float* px, const Planes<P2>& p) { store_pair<V16>(px, p); }
template <>
[[gnu::always_inline]] inline Planes<P4> load_planes<P4>(const float* px) { return load_pair<P2>(px); }
template <>
[[gnu::always_inline]] inline void store_planes<P4>(float* px, const Planes<P4>& p) { store_pair<P2>(px, p); }

// The block types hold 64, 32, 16, 8 and 1 pixels. The caller must have checked for AVX-512.
void kernel_range_16(const KernelPlan& k, const float* in, float* px, std::size_t count) {
    wide16::kernel_blocks<P4, P2, V16, V8, float>(k, in, px, count);
}
}  // namespace wide16
CORLITH_TARGET_END
#endif


namespace base {
#include "domain/dag/clarity_lanes.inc"
}  // namespace base

// The lanes argument is a request, not a guarantee: 16 on a CPU with AVX2 but no AVX-512 runs the
// 8-lane version, and values below 8 run the base one.
bool clarity_columns_add_lanes(double* col, const float* add, const float* sub, bool sub_odd, std::size_t n,
                               int lanes) {
#ifdef CORLITH_HAVE_WIDE_LANES
    if (lanes == 16 && cpu_has_avx512()) return wide16::clarity_columns<V16>(col, add, sub, sub_odd, n);
    if (lanes >= 8 && cpu_has_avx2()) return wide8::clarity_columns<V8>(col, add, sub, sub_odd, n);
#endif
    (void)lanes;
#ifdef CORLITH_VECTOR_LANES
    return base::clarity_columns<V4>(col, add, sub, sub_odd, n);
#else
    return base::clarity_columns<float>(col, add, sub, sub_odd, n);
#endif
}

bool clarity_columns_add(double* col, const float* add, const float* sub, bool sub_odd, std::size_t n) {
    return clarity_columns_add_lanes(col, add, sub, sub_odd, n, 16);
}

// Tries the widest version first and takes no lane count, unlike clarity_columns_add_lanes.
void clarity_row_out(const ClarityRow& row, double* sums, float* means) {
#ifdef CORLITH_HAVE_WIDE_LANES
    if (cpu_has_avx512()) return wide16::clarity_row<V16>(row, sums, means);
    if (cpu_has_avx2()) return wide8::clarity_row<V8>(row, sums, means);
#endif
#ifdef CORLITH_VECTOR_LANES
    base::clarity_row<V4>(row, sums, means);
#else
    base::clarity_row<float>(row, sums, means);
#endif
}

// True when the AVX2 code was both built in and is supported by the running CPU.
bool wide_lanes_available() {
#ifdef CORLITH_HAVE_WIDE_LANES
    return cpu_has_avx2();
#else
    return false;
#endif
}

bool widest_lanes_available() {
#ifdef CORLITH_HAVE_WIDE_LANES
    return cpu_has_avx512();
#else
    return false;
#endif
}

void apply_kernel_range_lanes(const KernelPlan& k, const float* in, float* px, std::size_t count, int lanes) {
    if (!kernel_does_anything(k)) {
        // With nothing to compute, the pixels still have to reach px unless the call is in place.
        // memcpy requires that in and px do not partly overlap, and the count test avoids calling
        // it for an empty range, whose pointers may be null.
        if (in != px && count > 0) std::memcpy(px, in, count * 4 * sizeof(float));
        return;
    }
#ifdef CORLITH_HAVE_WIDE_LANES
    if (lanes == 16 && widest_lanes_available()) {
        wide16::kernel_range_16(k, in, px, count);
        return;
    }
    if (lanes >= 8 && wide_lanes_available()) {
        wide8::kernel_range_8(k, in, px, count);
        return;
    }
#endif
    (void)lanes;
    // Reached for small lane requests and whenever the CPU checks above fail.
    kernel_range_4(k, in, px, count);
}

void apply_kernel_range_lanes(const KernelPlan& k, float* px, std::size_t count, int lanes) {
    apply_kernel_range_lanes(k, px, px, count, lanes);
}

void apply_kernel_range(const KernelPlan& k, float* px, std::size_t count) {
    apply_kernel_range_lanes(k, px, px, count, 16);
}

void apply_kernel_range(const KernelPlan& k, const float* in, float* px, std::size_t count) {
    apply_kernel_range_lanes(k, in, px, count, 16);
}

}  // namespace detail

// The slope at point i is the mean of the slopes on either side, and the end points take their one
// neighbouring slope. Where the two slopes differ in sign or one is zero, the result is 0, which
// keeps a peak, dip or plateau flat at that point. Slopes 1 and 3 give 2; slopes 1 and -2 give 0.
float curve_tangents(const CurvePoints& points, std::size_t i) {
    const std::size_t n = points.size();
    if (n < 2) return 0.0f;
    if (i == 0) return secant(points, 0);
    if (i >= n - 1) return secant(points, n - 2);
    const float d0 = secant(points, i - 1);
    const float d1 = secant(points, i);
    if (d0 * d1 <= 0.0f) return 0.0f;
    return (d0 + d1) * 0.5f;
}

float eval_curve(float x, const CurvePoints& points) {
    if (points.empty()) return clamp01(x);
    // The curve is prepared anew on each call, so a loop over many values should build one
    // PreparedCurve and reuse it.
    return detail::vcurve(PreparedCurve(points), x);
}

// Works in place on one pixel and builds a plan each time; for a range, build the plan once and
// use apply_kernel_range.
void zone_a_pixel(const NodeParams& params, float* rgb) {
    const KernelPlan plan(params);
    apply_kernel(plan, rgb);
}

std::vector<float> sharpen_pass(std::span<const float> src, std::uint32_t width, std::uint32_t height,
                                const NodeParams& params) {
    std::vector<float> out(src.size());
    // width and height must describe src, at four floats per pixel. The output is a separate
    // buffer because neighbouring pixels must be read unsharpened. The empty callback means
    // finished pieces need no further work.
    if (out.empty()) return out;
    detail::sharpen_rows(src.data(), out.data(), width, height, params, [](std::size_t, float*, std::size_t) {});
    return out;
}

// About 2% of the width, truncated, and at least 2: width 1920 gives 38.4 and so 38, while width
// 40 gives 0 and is raised to 2.
std::int64_t clarity_radius(std::uint32_t width) {
    std::int64_t r = saturating_i32(static_cast<float>(width) * 0.02f);
    if (r < 3) r = 2;
    return r;
}

std::vector<float> clarity_pass(std::span<const float> src, std::uint32_t width, std::uint32_t height,
                                const NodeParams& params) {
    // An inactive plan returns a plain copy, which also spares the values the rounding of an sRGB
    // round trip.
    if (!detail::ClarityPlan(width, height, params).active) return {src.begin(), src.end()};
    // The contrast around mid-grey works on display-encoded values: the input encoded once, each
    // finished piece decoded once.
    std::vector<float> encoded(src.begin(), src.end());
    // b and e count pixels, hence the factor of 4 for the float offset.
    for_each_pixel_range(encoded.size() / 4, [&](std::size_t b, std::size_t e) { encode_srgb_pixels(encoded.data() + b * 4, e - b); });
    std::vector<float> out(src.size());
    detail::clarity_rows(encoded.data(), out.data(), width, height, params,
                         [](std::size_t, float* px, std::size_t n) { decode_srgb_pixels(px, n); });
    return out;
}

std::vector<float> run_zone_a(std::span<const float> source, std::uint32_t width, std::uint32_t height,
                              const NodeParams& params) {
    // Widening before the product avoids 32-bit overflow: 70000 by 70000 is 4.9 billion pixels.
    // source must hold at least n * 4 floats, since its size is not checked here.
    const std::size_t n = std::size_t{width} * height;
    std::vector<float> out(n * 4);
    const KernelPlan plan(params);
    const float* in = source.data();
    float* o = out.data();
    // Each item reads its source pixels and writes its own.
    for_each_pixel_range(n, [&](std::size_t b, std::size_t e) {
        detail::apply_kernel_range(plan, in + b * 4, o + b * 4, e - b);
    });
    // Sharpening runs for positive amounts, whereas clarity runs for either sign. Clarity takes
    // the sharpened frame as its input, so swapping the two would change the result.
    if (params.sharpening_amount > 0.0f) out = sharpen_pass(out, width, height, params);
    if (params.clarity != 0.0f) out = clarity_pass(out, width, height, params);
    return out;
}

}  // namespace corlith::dag
