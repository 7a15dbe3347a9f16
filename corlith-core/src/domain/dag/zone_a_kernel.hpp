// The zone A per-pixel kernel with its per-render constants, for the stages that run it inside
// their own loops.
#pragma once

#include <array>
#include <cmath>
#include <vector>

#include "domain/dag/composite.hpp"
#include "domain/dag/node_params.hpp"
#include "domain/dag/pixel_math.hpp"
#include "domain/dag/zone_a.hpp"

namespace corlith::dag::detail {

constexpr float kCurveEps = 1.1920929e-7f;

inline float secant(const CurvePoints& p, std::size_t j) {
    const float dx = p[j + 1].x - p[j].x;
    return std::fabs(dx) > kCurveEps ? (p[j + 1].y - p[j].y) / dx : 0.0f;
}

// A curve with the end tangents of every segment worked out once per render; evaluating it gives
// exactly what eval_curve gives.
class PreparedCurve {
public:
    PreparedCurve() = default;
    explicit PreparedCurve(const CurvePoints& pts) : pts_(&pts) {
        const std::size_t n = pts.size();
        if (n < 3) return;
        std::vector<float> tangent(n);
        for (std::size_t i = 0; i < n; ++i) tangent[i] = curve_tangents(pts, i);
        seg_.resize(n - 1);
        for (std::size_t i = 0; i + 1 < n; ++i) {
            Segment& s = seg_[i];
            s.h = pts[i + 1].x - pts[i].x;
            const float delta = std::fabs(s.h) > kCurveEps ? (pts[i + 1].y - pts[i].y) / s.h : 0.0f;
            float m0 = tangent[i];
            float m1 = tangent[i + 1];
            if (std::fabs(delta) < kCurveEps) {
                m0 = 0.0f;
                m1 = 0.0f;
            } else {
                const float alpha = m0 / delta;
                const float beta = m1 / delta;
                const float ab = alpha * alpha + beta * beta;
                if (ab > 9.0f) {
                    const float tau = 3.0f / std::sqrt(ab);
                    m0 = delta * alpha * tau;
                    m1 = delta * beta * tau;
                }
            }
            s.m0 = m0;
            s.m1 = m1;
        }
    }

    bool empty() const { return pts_ == nullptr || pts_->empty(); }

    struct Segment {
        float h;
        float m0;
        float m1;
    };
    // For the multi-pixel evaluation, which must follow operator() step by step.
    const CurvePoints& points() const { return *pts_; }
    const Segment& segment(std::size_t i) const { return seg_[i]; }

    float operator()(float x) const {
        const CurvePoints& p = *pts_;
        const std::size_t n = p.size();
        float y;
        if (n == 1 || x <= p[0].x) {
            y = p[0].y;
        } else if (x >= p[n - 1].x) {
            y = p[n - 1].y;
        } else if (n == 2) {
            const float dx = p[1].x - p[0].x;
            const float t = std::fabs(dx) > kCurveEps ? (x - p[0].x) / dx : 0.5f;
            y = p[0].y + (p[1].y - p[0].y) * t;
        } else {
            std::size_t i = 0;
            for (std::size_t j = 0; j + 1 < n; ++j) {
                if (p[j].x <= x && x <= p[j + 1].x) {
                    i = j;
                    break;
                }
            }
            const Segment& s = seg_[i];
            const float t = std::fabs(s.h) > kCurveEps ? (x - p[i].x) / s.h : 0.0f;
            const float t2 = t * t;
            const float t3 = t2 * t;
            const float h00 = 2.0f * t3 - 3.0f * t2 + 1.0f;
            const float h10 = t3 - 2.0f * t2 + t;
            const float h01 = 3.0f * t2 - 2.0f * t3;
            const float h11 = t3 - t2;
            y = h00 * p[i].y + h10 * s.h * s.m0 + h01 * p[i + 1].y + h11 * s.h * s.m1;
        }
        return clamp01(y);
    }

private:
    const CurvePoints* pts_ = nullptr;
    std::vector<Segment> seg_;
};

struct Band {
    float centre;
    float width;
};
constexpr std::array<Band, 8> kBands = {{
    {0.0f, 45.0f}, {35.0f, 45.0f}, {60.0f, 45.0f}, {120.0f, 70.0f},
    {180.0f, 60.0f}, {240.0f, 60.0f}, {280.0f, 50.0f}, {320.0f, 50.0f},
}};

// Everything of NodeParams the kernel needs, with the per-render constants computed once. Each
// constant is the same expression the kernel would evaluate per pixel, so results are unchanged.
struct KernelPlan {
    bool wb;
    float wb_r, wb_g, wb_b;
    bool exposure;
    float exposure_f;
    bool contrast;
    float contrast_c;
    bool hs;
    float k_high, k_shadow;
    bool wbk;
    float blacks, whites, blacks_neg_mul, whites_pos_mul;
    bool vibrance;
    float vib;
    bool saturation;
    float sat_mul;
    bool dehaze;
    float dehaze_k, dehaze_1mk;
    bool curves;
    PreparedCurve master, cr, cg, cb;
    bool hsl;
    std::array<float, 8> band_hue, band_sat, band_lum;
    bool grading;
    bool cg_global;
    float cg_global_turn, cg_global_sat_mul;
    std::array<Rgb, 3> tint_offset;
    float cg_one_minus_half_bal, cg_half_bal, cg_blend;

    explicit KernelPlan(const NodeParams& p) {
        wb = !(p.temperature == 0.0f && p.tint == 0.0f);
        const float a = (p.temperature * 0.01f) * 0.5f;
        const float b = (p.tint * 0.01f) * 0.3f;
        wb_r = 1.0f + a;
        wb_g = 1.0f + b;
        wb_b = 1.0f - a;
        exposure = p.exposure != 0.0f;
        exposure_f = std::exp2(p.exposure);
        contrast = p.contrast != 0.0f;
        const float q = (p.contrast + 100.0f) / 100.0f;
        contrast_c = q * q;
        hs = !(p.highlights == 0.0f && p.shadows == 0.0f);
        k_high = p.highlights * (-0.01f) + 1.0f;
        k_shadow = p.shadows * 0.01f + 1.0f;
        wbk = !(p.whites == 0.0f && p.blacks == 0.0f);
        blacks = p.blacks;
        whites = p.whites;
        blacks_neg_mul = 0.01f * p.blacks + 1.0f;
        whites_pos_mul = 0.005f * p.whites + 1.0f;
        vibrance = p.vibrance != 0.0f;
        vib = p.vibrance;
        saturation = p.saturation != 0.0f;
        sat_mul = p.saturation * 0.01f + 1.0f;
        dehaze = p.dehaze != 0.0f;
        dehaze_k = p.dehaze * 0.01f;
        dehaze_1mk = 1.0f - dehaze_k;
        curves = p.tone_curve_enabled;
        if (curves) {
            master = PreparedCurve(p.tone_curve_points);
            cr = PreparedCurve(p.tone_curve_r);
            cg = PreparedCurve(p.tone_curve_g);
            cb = PreparedCurve(p.tone_curve_b);
        }
        hsl = p.hsl_enabled;
        const std::array<std::array<float, 3>, 8> bands = {{
            {p.hsl_red_hue, p.hsl_red_saturation, p.hsl_red_luminance},
            {p.hsl_orange_hue, p.hsl_orange_saturation, p.hsl_orange_luminance},
            {p.hsl_yellow_hue, p.hsl_yellow_saturation, p.hsl_yellow_luminance},
            {p.hsl_green_hue, p.hsl_green_saturation, p.hsl_green_luminance},
            {p.hsl_aqua_hue, p.hsl_aqua_saturation, p.hsl_aqua_luminance},
            {p.hsl_blue_hue, p.hsl_blue_saturation, p.hsl_blue_luminance},
            {p.hsl_purple_hue, p.hsl_purple_saturation, p.hsl_purple_luminance},
            {p.hsl_magenta_hue, p.hsl_magenta_saturation, p.hsl_magenta_luminance},
        }};
        for (std::size_t i = 0; i < 8; ++i) {
            band_hue[i] = bands[i][0];
            band_sat[i] = bands[i][1] * 0.01f;
            band_lum[i] = bands[i][2] * 0.01f;
        }
        grading = p.color_grading_enabled;
        cg_global = !(p.cg_global_hue == 0.0f && p.cg_global_saturation == 0.0f);
        cg_global_turn = p.cg_global_hue / 360.0f;
        cg_global_sat_mul = p.cg_global_saturation * 0.01f + 1.0f;
        const std::array<std::array<float, 2>, 3> tints = {{
            {p.cg_shadow_hue, p.cg_shadow_saturation},
            {p.cg_midtone_hue, p.cg_midtone_saturation},
            {p.cg_highlight_hue, p.cg_highlight_saturation},
        }};
        for (std::size_t i = 0; i < 3; ++i) {
            const float hue = tints[i][0];
            const float sat = tints[i][1];
            if (sat > 0.0f) {
                float s = sat * 0.01f;
                s = s < 1.0f ? s : 1.0f;
                const Rgb c = hsl_to_rgb(wrap_positive(hue / 360.0f, 1.0f), s, 0.5f);
                tint_offset[i] = {c.r - 0.5f, c.g - 0.5f, c.b - 0.5f};
            } else {
                tint_offset[i] = {0.0f, 0.0f, 0.0f};
            }
        }
        const float bal = 1.0f + p.cg_balance * 0.01f;
        cg_one_minus_half_bal = 1.0f - 0.5f * bal;
        cg_half_bal = 0.5f * bal;
        cg_blend = p.cg_blending * 0.01f;
    }
};

inline void apply_kernel(const KernelPlan& k, float* px) {
    float r = px[0];
    float g = px[1];
    float b = px[2];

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
        r = clamp01((r - 0.5f) * k.contrast_c + 0.5f);
        g = clamp01((g - 0.5f) * k.contrast_c + 0.5f);
        b = clamp01((b - 0.5f) * k.contrast_c + 0.5f);
    }
    if (k.hs) {
        const float y = luminance(r, g, b);
        float kk;
        float w;
        if (y > 0.5f) {
            kk = k.k_high;
            w = y - 0.5f;
        } else {
            kk = k.k_shadow;
            w = 0.5f - y;
        }
        const float ww = w + w;
        r = r + (r * kk - r) * ww;
        g = g + (g * kk - g) * ww;
        b = b + (b * kk - b) * ww;
    }
    if (k.wbk) {
        auto tone = [&k](float v) {
            if (k.blacks > 0.0f) v = v + ((1.0f - v) * k.blacks) * 0.01f;
            else v = v * k.blacks_neg_mul;
            if (k.whites > 0.0f) v = k.whites_pos_mul * v;
            else v = ((0.0f - v) * k.whites) * (-0.01f) + v;
            return v;
        };
        r = clamp01(tone(r));
        g = clamp01(tone(g));
        b = clamp01(tone(b));
    }
    if (k.vibrance) {
        Hsl c = rgb_to_hsl(r, g, b);
        const float kk = c.s < 0.5f ? 0.01f : 0.005f;
        c.s = clamp01(((k.vib * (1.0f - c.s)) * kk) + c.s);
        const Rgb o = hsl_to_rgb(c.h, c.s, c.l);
        r = o.r;
        g = o.g;
        b = o.b;
    }
    if (k.saturation) {
        Hsl c = rgb_to_hsl(r, g, b);
        c.s = clamp01(k.sat_mul * c.s);
        const Rgb o = hsl_to_rgb(c.h, c.s, c.l);
        r = o.r;
        g = o.g;
        b = o.b;
    }
    if (k.dehaze) {
        const float y = luminance(r, g, b);
        const float yp = y < 0.5f ? k.dehaze_1mk * y : ((k.dehaze_k * (1.0f - y)) * 0.5f) + y;
        if (y > 0.0f) {
            const float f = yp / y;
            r = r * f;
            g = g * f;
            b = b * f;
        }
    }
    if (k.curves) {
        if (!k.master.empty()) {
            const float y = luminance(r, g, b);
            const float cy = k.master(y);
            if (y > 0.0f) {
                const float f = cy / y;
                r = r * f;
                g = g * f;
                b = b * f;
            } else if (cy > 0.0f) {
                r = cy;
                g = cy;
                b = cy;
            }
        }
        if (!k.cr.empty()) r = k.cr(r);
        if (!k.cg.empty()) g = k.cg(g);
        if (!k.cb.empty()) b = k.cb(b);
        r = clamp01(r);
        g = clamp01(g);
        b = clamp01(b);
    }
    if (k.hsl) {
        const Hsl c = rgb_to_hsl(r, g, b);
        const float hdeg = c.h * 360.0f;
        float lf = 1.0f;
        float sf = 1.0f;
        float hs = 0.0f;
        float ws = 0.0f;
        for (std::size_t i = 0; i < kBands.size(); ++i) {
            const float a = std::fabs(hdeg - kBands[i].centre);
            const float d = a < 360.0f ? a : std::fmod(a, 360.0f);
            const float other = 360.0f - d;
            const float dist = other < d ? other : d;
            if (dist < kBands[i].width) {
                const float w = dist / (-kBands[i].width) + 1.0f;
                hs += k.band_hue[i] * w;
                ws += w;
                lf += k.band_lum[i] * w;
                sf += k.band_sat[i] * w;
            }
        }
        const float shift = ws > 0.0f ? hs / ws : hs;
        const float hp = wrap_positive(c.h + shift / 360.0f, 1.0f);
        const float sp = clamp01(c.s * (sf > 0.0f ? sf : 0.0f));
        const float lp = clamp01(c.l * (lf > 0.0f ? lf : 0.0f));
        const Rgb o = hsl_to_rgb(hp, sp, lp);
        r = o.r;
        g = o.g;
        b = o.b;
    }
    if (k.grading) {
        if (k.cg_global) {
            const Hsl c = rgb_to_hsl(r, g, b);
            const float hp = wrap_positive(k.cg_global_turn + c.h, 1.0f);
            const float sp = clamp01(k.cg_global_sat_mul * c.s);
            const Rgb o = hsl_to_rgb(hp, sp, c.l);
            r = o.r;
            g = o.g;
            b = o.b;
        }
        const float y = luminance(r, g, b);
        const float iy = 1.0f - y;
        float ws = k.cg_one_minus_half_bal * (iy * iy);
        ws = ws + ws;
        float wh = (y * y) * k.cg_half_bal;
        wh = wh + wh;
        const float wm = clamp01(1.0f - ws - wh);
        const Rgb& os = k.tint_offset[0];
        const Rgb& om = k.tint_offset[1];
        const Rgb& oh = k.tint_offset[2];
        const float bl = k.cg_blend;
        r = clamp01(r + os.r * ws * bl + om.r * wm * bl + oh.r * wh * bl);
        g = clamp01(g + os.g * ws * bl + om.g * wm * bl + oh.g * wh * bl);
        b = clamp01(b + os.b * ws * bl + om.b * wm * bl + oh.b * wh * bl);
    }
    px[0] = r;
    px[1] = g;
    px[2] = b;
}

}  // namespace corlith::dag::detail
