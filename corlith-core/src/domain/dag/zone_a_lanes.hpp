// The zone A kernel on several pixels at once (four with the baseline instruction set, eight where
// the processor has AVX2). Every lane goes through exactly the operations of the one-pixel kernel,
// in the same order (both sides of a condition are computed and one is kept), so the results are
// the same bits; only the rare values that need a floating remainder fall back to the one-pixel
// helpers per lane.
#pragma once

#include <cstddef>
#include <cstdint>

#include "domain/dag/zone_a_kernel.hpp"

#define CORLITH_LANES_INLINE [[gnu::always_inline]] inline

// The eight-lane helpers are only ever inlined into the AVX2 function, so the note about passing
// AVX vectors without AVX does not apply.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wunknown-warning-option"
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace corlith::dag::detail {

#if defined(__GNUC__)
// GCC and clang vector extensions; other compilers run the one-pixel kernel.
#define CORLITH_VECTOR_LANES 1

typedef float V4 __attribute__((vector_size(16)));
typedef std::int32_t M4 __attribute__((vector_size(16)));
typedef float V8 __attribute__((vector_size(32)));
typedef std::int32_t M8 __attribute__((vector_size(32)));

template <typename V>
struct MaskOf;
template <>
struct MaskOf<V4> {
    using type = M4;
};
template <>
struct MaskOf<V8> {
    using type = M8;
};
template <typename V>
using Mask = typename MaskOf<V>::type;
template <typename V>
inline constexpr int kLanes = int(sizeof(V) / sizeof(float));

template <typename V>
CORLITH_LANES_INLINE V splat(float x) {
    V v;
    for (int i = 0; i < kLanes<V>; ++i) v[i] = x;
    return v;
}
template <typename M, typename V>
CORLITH_LANES_INLINE V sel(M m, V a, V b) {
    return m ? a : b;
}
template <typename M>
CORLITH_LANES_INLINE bool any(M m) {
    std::int32_t acc = 0;
    for (int i = 0; i < int(sizeof(M) / sizeof(std::int32_t)); ++i) acc |= m[i];
    return acc != 0;
}
template <typename V>
CORLITH_LANES_INLINE V vabs(V x) {
    return (V)((Mask<V>)x & 0x7fffffff);
}
template <typename V>
CORLITH_LANES_INLINE V vclamp01(V x) {
    x = sel(x > 0.0f, x, splat<V>(0.0f));
    return sel(x < 1.0f, x, splat<V>(1.0f));
}
template <typename V>
CORLITH_LANES_INLINE V vluminance(V r, V g, V b) {
    return (0.7152f * g + 0.2126f * r) + 0.0722f * b;
}
template <typename V>
CORLITH_LANES_INLINE V vmax_number(V a, V b) {
    return sel(b != b, a, sel(a != a, b, sel(a > b, a, b)));
}
template <typename V>
CORLITH_LANES_INLINE V vmin_number(V a, V b) {
    return sel(b != b, a, sel(a != a, b, sel(a < b, a, b)));
}

template <typename V>
CORLITH_LANES_INLINE V vwrap_positive(V x, float m) {
    if (!any(!((x >= 0.0f) & (x < m)))) return x;
    V out;
    for (int i = 0; i < kLanes<V>; ++i) out[i] = wrap_positive(x[i], m);
    return out;
}

template <typename V>
struct HslV {
    V h, s, l;
};
template <typename V>
struct RgbV {
    V r, g, b;
};

template <typename V>
CORLITH_LANES_INLINE HslV<V> vrgb_to_hsl(V r, V g, V b) {
    const V mx = vmax_number(vmax_number(r, g), b);
    const V mn = vmin_number(vmin_number(r, g), b);
    const V l = (mx + mn) * 0.5f;
    const V d = mx - mn;
    const Mask<V> neutral = vabs(d) < 0.0001f;
    // Operands are selected before dividing: each lane divides exactly what its branch divides,
    // with one division instead of one per branch.
    const V s = d / sel(l > 0.5f, 2.0f - mx - mn, mx + mn);
    const Mask<V> red = vabs(mx - r) < 0.0001f;
    const Mask<V> green = vabs(mx - g) < 0.0001f;
    const V q = sel(red, g - b, sel(green, b - r, r - g)) / d;
    const V hr = sel(g < b, q + 6.0f, q);
    const V h = sel(red, hr, sel(green, q + 2.0f, q + 4.0f)) / 6.0f;
    return {sel(neutral, splat<V>(0.0f), h), sel(neutral, splat<V>(0.0f), s), l};
}

template <typename V>
CORLITH_LANES_INLINE V vhue_channel(V p, V q, V t) {
    t = sel(t < 0.0f, t + 1.0f, t);
    t = sel(t > 1.0f, t - 1.0f, t);
    const V rising = ((q - p) * 6.0f) * t + p;
    const V falling = ((0.6666667f - t) * (q - p)) * 6.0f + p;
    const V upper = sel(t < 0.6666667f, falling, p);
    const V middle = sel(t < 0.5f, q, upper);
    return sel(t < 0.16666667f, rising, middle);
}

template <typename V>
CORLITH_LANES_INLINE RgbV<V> vhsl_to_rgb(V h, V s, V l) {
    const Mask<V> grey = vabs(s) < 0.0001f;
    const V q = sel(l < 0.5f, (s + 1.0f) * l, (s + l) - s * l);
    const V p = (l + l) - q;
    return {sel(grey, l, vhue_channel(p, q, h + 0.33333334f)), sel(grey, l, vhue_channel(p, q, h)),
            sel(grey, l, vhue_channel(p, q, h - 0.33333334f))};
}

// PreparedCurve::operator() on every lane without branches on pixel values: each segment test and
// each case is evaluated and selected, the lowest matching segment winning as in its search.
template <typename V>
CORLITH_LANES_INLINE V vcurve(const PreparedCurve& c, V x) {
    const CurvePoints& p = c.points();
    const std::size_t n = p.size();
    if (n == 1) return splat<V>(clamp01(p[0].y));
    V y;
    if (n == 2) {
        const float dx = p[1].x - p[0].x;
        const V t = std::fabs(dx) > kCurveEps ? (x - p[0].x) / dx : splat<V>(0.5f);
        y = p[0].y + (p[1].y - p[0].y) * t;
    } else {
        using M = Mask<V>;
        V px = splat<V>(p[0].x), py = splat<V>(p[0].y), py1 = splat<V>(p[1].y);
        const PreparedCurve::Segment& s0 = c.segment(0);
        V sh = splat<V>(s0.h), m0 = splat<V>(s0.m0), m1 = splat<V>(s0.m1);  // no segment matches: the first
        for (std::size_t j = n - 1; j-- > 0;) {
            const M in = (p[j].x <= x) & (x <= p[j + 1].x);
            const PreparedCurve::Segment& s = c.segment(j);
            px = sel(in, splat<V>(p[j].x), px);
            py = sel(in, splat<V>(p[j].y), py);
            py1 = sel(in, splat<V>(p[j + 1].y), py1);
            sh = sel(in, splat<V>(s.h), sh);
            m0 = sel(in, splat<V>(s.m0), m0);
            m1 = sel(in, splat<V>(s.m1), m1);
        }
        const V t = sel(vabs(sh) > kCurveEps, (x - px) / sh, splat<V>(0.0f));
        const V t2 = t * t;
        const V t3 = t2 * t;
        const V h00 = 2.0f * t3 - 3.0f * t2 + 1.0f;
        const V h10 = t3 - 2.0f * t2 + t;
        const V h01 = 3.0f * t2 - 2.0f * t3;
        const V h11 = t3 - t2;
        y = h00 * py + h10 * sh * m0 + h01 * py1 + h11 * sh * m1;
    }
    y = sel(x >= p[n - 1].x, splat<V>(p[n - 1].y), y);
    y = sel(x <= p[0].x, splat<V>(p[0].y), y);
    return vclamp01(y);
}

template <typename V>
CORLITH_LANES_INLINE V vtone(const KernelPlan& k, V v) {
    if (k.blacks > 0.0f) v = v + ((1.0f - v) * k.blacks) * 0.01f;
    else v = v * k.blacks_neg_mul;
    if (k.whites > 0.0f) v = k.whites_pos_mul * v;
    else v = ((0.0f - v) * k.whites) * (-0.01f) + v;
    return v;
}

// kLanes<V> consecutive RGBA pixels at px; alpha is left alone.
template <typename V>
CORLITH_LANES_INLINE void apply_kernel_lanes(const KernelPlan& k, float* px) {
    using M = Mask<V>;
    constexpr int n = kLanes<V>;
    V r, g, b;
    for (int i = 0; i < n; ++i) {
        r[i] = px[i * 4];
        g[i] = px[i * 4 + 1];
        b[i] = px[i * 4 + 2];
    }

    if (k.wb) {
        r = r * k.wb_r;
        g = g * k.wb_g;
        b = b * k.wb_b;
    }
    if (k.exposure) {
        r = r * k.exposure_f;
        g = g * k.exposure_f;
        b = b * k.exposure_f;
    }
    if (k.contrast) {
        r = vclamp01((r - 0.5f) * k.contrast_c + 0.5f);
        g = vclamp01((g - 0.5f) * k.contrast_c + 0.5f);
        b = vclamp01((b - 0.5f) * k.contrast_c + 0.5f);
    }
    if (k.hs) {
        const V y = vluminance(r, g, b);
        const M bright = y > 0.5f;
        const V kk = sel(bright, splat<V>(k.k_high), splat<V>(k.k_shadow));
        const V w = sel(bright, y - 0.5f, 0.5f - y);
        const V ww = w + w;
        r = r + (r * kk - r) * ww;
        g = g + (g * kk - g) * ww;
        b = b + (b * kk - b) * ww;
    }
    if (k.wbk) {
        r = vclamp01(vtone(k, r));
        g = vclamp01(vtone(k, g));
        b = vclamp01(vtone(k, b));
    }
    if (k.vibrance) {
        HslV<V> c = vrgb_to_hsl(r, g, b);
        const V kk = sel(c.s < 0.5f, splat<V>(0.01f), splat<V>(0.005f));
        c.s = vclamp01(((k.vib * (1.0f - c.s)) * kk) + c.s);
        const RgbV<V> o = vhsl_to_rgb(c.h, c.s, c.l);
        r = o.r;
        g = o.g;
        b = o.b;
    }
    if (k.saturation) {
        HslV<V> c = vrgb_to_hsl(r, g, b);
        c.s = vclamp01(k.sat_mul * c.s);
        const RgbV<V> o = vhsl_to_rgb(c.h, c.s, c.l);
        r = o.r;
        g = o.g;
        b = o.b;
    }
    if (k.dehaze) {
        const V y = vluminance(r, g, b);
        const V yp = sel(y < 0.5f, k.dehaze_1mk * y, ((k.dehaze_k * (1.0f - y)) * 0.5f) + y);
        const M lit = y > 0.0f;
        const V f = yp / y;
        r = sel(lit, r * f, r);
        g = sel(lit, g * f, g);
        b = sel(lit, b * f, b);
    }
    if (k.curves) {
        if (!k.master.empty()) {
            const V y = vluminance(r, g, b);
            const V cy = vcurve(k.master, y);
            const M lit = y > 0.0f;
            const M lift = cy > 0.0f;
            const V f = cy / y;
            r = sel(lit, r * f, sel(lift, cy, r));
            g = sel(lit, g * f, sel(lift, cy, g));
            b = sel(lit, b * f, sel(lift, cy, b));
        }
        if (!k.cr.empty()) r = vcurve(k.cr, r);
        if (!k.cg.empty()) g = vcurve(k.cg, g);
        if (!k.cb.empty()) b = vcurve(k.cb, b);
        r = vclamp01(r);
        g = vclamp01(g);
        b = vclamp01(b);
    }
    if (k.hsl) {
        const HslV<V> c = vrgb_to_hsl(r, g, b);
        const V hdeg = c.h * 360.0f;
        V lf = splat<V>(1.0f);
        V sf = splat<V>(1.0f);
        V hs = splat<V>(0.0f);
        V ws = splat<V>(0.0f);
        for (std::size_t i = 0; i < kBands.size(); ++i) {
            V d = vabs(hdeg - kBands[i].centre);
            if (any(!(d < 360.0f))) {
                for (int j = 0; j < n; ++j) d[j] = d[j] < 360.0f ? d[j] : std::fmod(d[j], 360.0f);
            }
            const V other = 360.0f - d;
            const V dist = sel(other < d, other, d);
            const M in = dist < kBands[i].width;
            if (!any(in)) continue;  // every lane keeps its sums
            const V w = dist / (-kBands[i].width) + 1.0f;
            hs = sel(in, hs + k.band_hue[i] * w, hs);
            ws = sel(in, ws + w, ws);
            lf = sel(in, lf + k.band_lum[i] * w, lf);
            sf = sel(in, sf + k.band_sat[i] * w, sf);
        }
        const V shift = sel(ws > 0.0f, hs / ws, hs);
        const V hp = vwrap_positive(c.h + shift / 360.0f, 1.0f);
        const V sp = vclamp01(c.s * sel(sf > 0.0f, sf, splat<V>(0.0f)));
        const V lp = vclamp01(c.l * sel(lf > 0.0f, lf, splat<V>(0.0f)));
        const RgbV<V> o = vhsl_to_rgb(hp, sp, lp);
        r = o.r;
        g = o.g;
        b = o.b;
    }
    if (k.grading) {
        if (k.cg_global) {
            const HslV<V> c = vrgb_to_hsl(r, g, b);
            const V hp = vwrap_positive(k.cg_global_turn + c.h, 1.0f);
            const V sp = vclamp01(k.cg_global_sat_mul * c.s);
            const RgbV<V> o = vhsl_to_rgb(hp, sp, c.l);
            r = o.r;
            g = o.g;
            b = o.b;
        }
        const V y = vluminance(r, g, b);
        const V iy = 1.0f - y;
        V ws = k.cg_one_minus_half_bal * (iy * iy);
        ws = ws + ws;
        V wh = (y * y) * k.cg_half_bal;
        wh = wh + wh;
        const V wm = vclamp01(1.0f - ws - wh);
        const Rgb& os = k.tint_offset[0];
        const Rgb& om = k.tint_offset[1];
        const Rgb& oh = k.tint_offset[2];
        const float bl = k.cg_blend;
        r = vclamp01(r + os.r * ws * bl + om.r * wm * bl + oh.r * wh * bl);
        g = vclamp01(g + os.g * ws * bl + om.g * wm * bl + oh.g * wh * bl);
        b = vclamp01(b + os.b * ws * bl + om.b * wm * bl + oh.b * wh * bl);
    }
    for (int i = 0; i < n; ++i) {
        px[i * 4] = r[i];
        px[i * 4 + 1] = g[i];
        px[i * 4 + 2] = b[i];
    }
}

#endif  // __GNUC__

inline bool kernel_does_anything(const KernelPlan& k) {
    return k.wb || k.exposure || k.contrast || k.hs || k.wbk || k.vibrance || k.saturation || k.dehaze || k.curves ||
           k.hsl || k.grading;
}

// The kernel on pixels [0, count) of `px` with blocks of `lanes` pixels (4 or 8; 8 only where the
// processor has AVX2), the rest one by one. The lane count never changes a result.
void apply_kernel_range_lanes(const KernelPlan& k, float* px, std::size_t count, int lanes);
// The same with the widest blocks this processor runs.
void apply_kernel_range(const KernelPlan& k, float* px, std::size_t count);
// Whether eight-pixel blocks are available.
bool wide_lanes_available();

}  // namespace corlith::dag::detail

#if defined(__clang__)
#pragma clang diagnostic pop
#elif defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
