// The zone A kernel on four pixels at once. Every lane goes through exactly the operations of the
// one-pixel kernel, in the same order (both sides of a condition are computed and one is kept), so
// the results are the same bits; only the rare values that need a floating remainder fall back to
// the one-pixel helpers per lane.
#pragma once

#include <cstdint>

#include "domain/dag/zone_a_kernel.hpp"

namespace corlith::dag::detail {

// Loads four RGBA pixels into one vector per colour channel, runs the enabled adjustments of a
// KernelPlan over them in a fixed order and writes the three channels back. Comparisons give lane
// masks, and sel uses them to choose between two results that are both already computed, in place
// of branches. Each step works on r, g and b as the step before left them, so the steps can't be
// swapped. Those that need hue or saturation go through Hsl4 and return through Rgb4. The range
// function leaves up to three last pixels to the one-pixel kernel.
typedef float V4 __attribute__((vector_size(16)));
typedef std::int32_t M4 __attribute__((vector_size(16)));

inline V4 splat(float x) { return V4{x, x, x, x}; }
// Both a and b are computed before the choice, so a division by zero in a lane that is not chosen
// only makes an infinity or NaN that is dropped here.
inline V4 sel(M4 m, V4 a, V4 b) { return m ? a : b; }
inline bool any(M4 m) { return (m[0] | m[1] | m[2] | m[3]) != 0; }
inline V4 vabs(V4 x) { return (V4)((M4)x & 0x7fffffff); }
inline V4 vclamp01(V4 x) {
    // A NaN fails this comparison and becomes 0, so the result is within [0, 1] for every input.
    x = sel(x > 0.0f, x, splat(0.0f));
    return sel(x < 1.0f, x, splat(1.0f));
}
inline V4 vluminance(V4 r, V4 g, V4 b) { return (0.7152f * g + 0.2126f * r) + 0.0722f * b; }
// b != b holds only for NaN: a NaN on one side gives the other side, and the result is NaN only
// when both are.
inline V4 vmax_number(V4 a, V4 b) { return sel(b != b, a, sel(a != a, b, sel(a > b, a, b))); }
inline V4 vmin_number(V4 a, V4 b) { return sel(b != b, a, sel(a != a, b, sel(a < b, a, b))); }

inline V4 vwrap_positive(V4 x, float m) {
    // The test is negated so that a NaN lane also takes the per-lane path.
    if (!any(!((x >= 0.0f) & (x < m)))) return x;
    V4 out;
    for (int i = 0; i < 4; ++i) out[i] = wrap_positive(x[i], m);
    return out;
}

struct Hsl4 {
    V4 h, s, l;
};
struct Rgb4 {
    V4 r, g, b;
};

[[gnu::always_inline]] inline Hsl4 vrgb_to_hsl(V4 r, V4 g, V4 b) {
    const V4 mx = vmax_number(vmax_number(r, g), b);
    const V4 mn = vmin_number(vmin_number(r, g), b);
    const V4 l = (mx + mn) * 0.5f;
    const V4 d = mx - mn;
    // With max and min this close, the divisions by d below may give infinities or NaN; the last
    // line replaces hue and saturation with 0 in such lanes.
    const M4 neutral = vabs(d) < 0.0001f;
    // For (0.8, 0.4, 0.4), l is 0.6 and s is 0.4 / (2 - 1.2) = 0.5.
    const V4 s = sel(l > 0.5f, d / (2.0f - mx - mn), d / (mx + mn));
    V4 hr = (g - b) / d;
    // Keeps the hue from going negative: (1, 0, 0.5) gives -0.5, then 5.5, and 5.5 / 6 is about
    // 0.917.
    hr = sel(g < b, hr + 6.0f, hr);
    const V4 hg = (b - r) / d + 2.0f;
    const V4 hb = (r - g) / d + 4.0f;
    // On a tie for the maximum, red wins over green and green over blue.
    const V4 h = sel(vabs(mx - r) < 0.0001f, hr, sel(vabs(mx - g) < 0.0001f, hg, hb)) / 6.0f;
    return {sel(neutral, splat(0.0f), h), sel(neutral, splat(0.0f), s), l};
}

[[gnu::always_inline]] inline V4 vhue_channel(V4 p, V4 q, V4 t) {
    // The callers shift the hue by at most a third, so for a hue in [0, 1] one step either way is
    // enough.
    t = sel(t < 0.0f, t + 1.0f, t);
    t = sel(t > 1.0f, t - 1.0f, t);
    const V4 rising = ((q - p) * 6.0f) * t + p;
    const V4 falling = ((0.6666667f - t) * (q - p)) * 6.0f + p;
    const V4 upper = sel(t < 0.6666667f, falling, p);
    const V4 middle = sel(t < 0.5f, q, upper);
    return sel(t < 0.16666667f, rising, middle);
}

[[gnu::always_inline]] inline Rgb4 vhsl_to_rgb(V4 h, V4 s, V4 l) {
    const M4 grey = vabs(s) < 0.0001f;
    // q and p are the highest and lowest channel of the result: l = 0.6 and s = 0.5 give q = 0.8
    // and p = 0.4.
    const V4 q = sel(l < 0.5f, (s + 1.0f) * l, (s + l) - s * l);
    const V4 p = (l + l) - q;
    return {sel(grey, l, vhue_channel(p, q, h + 0.33333334f)), sel(grey, l, vhue_channel(p, q, h)),
            sel(grey, l, vhue_channel(p, q, h - 0.33333334f))};
}

inline V4 vcurve(const PreparedCurve& c, V4 x) {
    V4 y;
    for (int i = 0; i < 4; ++i) y[i] = c(x[i]);
    return y;
}

// Pixels px[0..15]: four RGBA pixels; alpha is left alone.
inline void apply_kernel4(const KernelPlan& k, float* px) {
    V4 r = {px[0], px[4], px[8], px[12]};
    V4 g = {px[1], px[5], px[9], px[13]};
    V4 b = {px[2], px[6], px[10], px[14]};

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
        // Mid-grey stays put: contrast 50 makes contrast_c 2.25, which moves 0.6 to 0.725.
        r = vclamp01((r - 0.5f) * k.contrast_c + 0.5f);
        g = vclamp01((g - 0.5f) * k.contrast_c + 0.5f);
        b = vclamp01((b - 0.5f) * k.contrast_c + 0.5f);
    }
    if (k.hs) {
        const V4 y = vluminance(r, g, b);
        const M4 bright = y > 0.5f;
        const V4 kk = sel(bright, splat(k.k_high), splat(k.k_shadow));
        const V4 w = sel(bright, y - 0.5f, 0.5f - y);
        // The weight is 0 at mid-grey and reaches 1 at luminance 0 or 1. With highlights 50,
        // k_high is 0.5, so a pixel of luminance 0.75 has its channels scaled by 0.75.
        const V4 ww = w + w;
        r = r + (r * kk - r) * ww;
        g = g + (g * kk - g) * ww;
        b = b + (b * kk - b) * ww;
    }
    if (k.wbk) {
        auto tone = [&k](V4 v) {
            // Positive blacks lift towards 1 (20 takes 0 to 0.2 and leaves 1 alone), negative ones
            // scale down (-20 multiplies by 0.8). Whites then act on that result: 20 multiplies by
            // 1.1, -20 by 0.8.
            if (k.blacks > 0.0f) v = v + ((1.0f - v) * k.blacks) * 0.01f;
            else v = v * k.blacks_neg_mul;
            if (k.whites > 0.0f) v = k.whites_pos_mul * v;
            else v = ((0.0f - v) * k.whites) * (-0.01f) + v;
            return v;
        };
        r = vclamp01(tone(r));
        g = vclamp01(tone(g));
        b = vclamp01(tone(b));
    }
    if (k.vibrance) {
        Hsl4 c = vrgb_to_hsl(r, g, b);
        // Weak colours gain more: vibrance 50 takes saturation 0.2 to 0.6, but 0.8 only to 0.85.
        const V4 kk = sel(c.s < 0.5f, splat(0.01f), splat(0.005f));
        c.s = vclamp01(((k.vib * (1.0f - c.s)) * kk) + c.s);
        const Rgb4 o = vhsl_to_rgb(c.h, c.s, c.l);
        r = o.r;
        g = o.g;
        b = o.b;
    }
    if (k.saturation) {
        Hsl4 c = vrgb_to_hsl(r, g, b);
        c.s = vclamp01(k.sat_mul * c.s);
        const Rgb4 o = vhsl_to_rgb(c.h, c.s, c.l);
        r = o.r;
        g = o.g;
        b = o.b;
    }
    if (k.dehaze) {
        const V4 y = vluminance(r, g, b);
        // Dehaze 20 darkens luminance 0.4 to 0.32 and raises 0.8 to 0.82; scaling all channels by
        // the one ratio keeps their proportions.
        const V4 yp = sel(y < 0.5f, k.dehaze_1mk * y, ((k.dehaze_k * (1.0f - y)) * 0.5f) + y);
        const M4 lit = y > 0.0f;
        const V4 f = yp / y;
        r = sel(lit, r * f, r);
        g = sel(lit, g * f, g);
        b = sel(lit, b * f, b);
    }
    if (k.curves) {
        if (!k.master.empty()) {
            const V4 y = vluminance(r, g, b);
            const V4 cy = vcurve(k.master, y);
            const M4 lit = y > 0.0f;
            const M4 lift = cy > 0.0f;
            const V4 f = cy / y;
            // Without luminance there is no ratio to scale by, so such a lane becomes a grey of
            // the curve's value when that is above 0, and otherwise stays as it is.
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
        const Hsl4 c = vrgb_to_hsl(r, g, b);
        const V4 hdeg = c.h * 360.0f;
        V4 lf = splat(1.0f);
        V4 sf = splat(1.0f);
        V4 hs = splat(0.0f);
        V4 ws = splat(0.0f);
        for (std::size_t i = 0; i < kBands.size(); ++i) {
            V4 d = vabs(hdeg - kBands[i].centre);
            if (any(!(d < 360.0f))) {
                for (int j = 0; j < 4; ++j) d[j] = d[j] < 360.0f ? d[j] : std::fmod(d[j], 360.0f);
            }
            const V4 other = 360.0f - d;
            // The shorter way round the hue circle: hue 350 lies 10 from the band at 0, not 350,
            // and gets the weight 1 - 10 / 45, about 0.78.
            const V4 dist = sel(other < d, other, d);
            const M4 in = dist < kBands[i].width;
            const V4 w = dist / (-kBands[i].width) + 1.0f;
            hs = sel(in, hs + k.band_hue[i] * w, hs);
            ws = sel(in, ws + w, ws);
            lf = sel(in, lf + k.band_lum[i] * w, lf);
            sf = sel(in, sf + k.band_sat[i] * w, sf);
        }
        // Bands overlap, so the hue shift is their weighted mean, while the luminance and
        // saturation factors add up. Hue 20, for example, falls within the bands centred at 0, 35
        // and 60.
        const V4 shift = sel(ws > 0.0f, hs / ws, hs);
        const V4 hp = vwrap_positive(c.h + shift / 360.0f, 1.0f);
        const V4 sp = vclamp01(c.s * sel(sf > 0.0f, sf, splat(0.0f)));
        const V4 lp = vclamp01(c.l * sel(lf > 0.0f, lf, splat(0.0f)));
        const Rgb4 o = vhsl_to_rgb(hp, sp, lp);
        r = o.r;
        g = o.g;
        b = o.b;
    }
    if (k.grading) {
        if (k.cg_global) {
            const Hsl4 c = vrgb_to_hsl(r, g, b);
            const V4 hp = vwrap_positive(k.cg_global_turn + c.h, 1.0f);
            const V4 sp = vclamp01(k.cg_global_sat_mul * c.s);
            const Rgb4 o = vhsl_to_rgb(hp, sp, c.l);
            r = o.r;
            g = o.g;
            b = o.b;
        }
        const V4 y = vluminance(r, g, b);
        const V4 iy = 1.0f - y;
        // At balance 0 the weights are (1 - y)², y² and the rest for the midtones: 0.25, 0.25 and
        // 0.5 at y = 0.5. Balance 100 brings the shadow weight to 0.
        V4 ws = k.cg_one_minus_half_bal * (iy * iy);
        ws = ws + ws;
        V4 wh = (y * y) * k.cg_half_bal;
        wh = wh + wh;
        const V4 wm = vclamp01(1.0f - ws - wh);
        const Rgb& os = k.tint_offset[0];
        const Rgb& om = k.tint_offset[1];
        const Rgb& oh = k.tint_offset[2];
        const float bl = k.cg_blend;
        r = vclamp01(r + os.r * ws * bl + om.r * wm * bl + oh.r * wh * bl);
        g = vclamp01(g + os.g * ws * bl + om.g * wm * bl + oh.g * wh * bl);
        b = vclamp01(b + os.b * ws * bl + om.b * wm * bl + oh.b * wh * bl);
    }
    for (int i = 0; i < 4; ++i) {
        px[i * 4] = r[i];
        px[i * 4 + 1] = g[i];
        px[i * 4 + 2] = b[i];
    }
}

// The kernel on pixels [0, count) of `px`, four at a time where it can.
inline void apply_kernel_range(const KernelPlan& k, float* px, std::size_t count) {
    if (!(k.wb || k.exposure || k.contrast || k.hs || k.wbk || k.vibrance || k.saturation || k.dehaze || k.curves ||
          k.hsl || k.grading)) {
        return;
    }
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) apply_kernel4(k, px + i * 4);
    for (; i < count; ++i) apply_kernel(k, px + i * 4);
}

}  // namespace corlith::dag::detail
