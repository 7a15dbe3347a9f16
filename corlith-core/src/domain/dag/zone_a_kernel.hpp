// The per-render constants of the zone A per-pixel kernel (the kernel itself is zone_a_lanes.inc).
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

// A curve with the end tangents of every segment worked out once per render, for its evaluation on
// lanes (vcurve in zone_a_lanes.inc, which eval_curve runs on one value).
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
    const CurvePoints& points() const { return *pts_; }
    const Segment& segment(std::size_t i) const { return seg_[i]; }

private:
    const CurvePoints* pts_ = nullptr;
    std::vector<Segment> seg_;
};

// A curve that leaves every value of [0, 1] where it is: empty, or strictly rising x on the diagonal
// from x <= 0 to x >= 1 (the default curve (0, 0), (1, 1) among them). Such curves only clamp.
inline bool is_identity_curve(const CurvePoints& pts) {
    if (pts.empty()) return true;
    if (pts.size() < 2 || !(pts.front().x <= 0.0f) || !(pts.back().x >= 1.0f)) return false;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        if (!(pts[i].x == pts[i].y)) return false;
        if (i > 0 && !(pts[i - 1].x < pts[i].x)) return false;
    }
    return true;
}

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
    // Steps 3 to 11 (contrast to colour grading) are written around a mid-grey of 0.5: they see
    // display-encoded values, from just after exposure to the end of the kernel. With every one of
    // them at its neutral values (at most a clamp, an untouched curve or a round through HSL left) the
    // values stay linear, so such settings give exactly what they gave before.
    bool display;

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

        const bool curves_bend = curves && !(is_identity_curve(p.tone_curve_points) && is_identity_curve(p.tone_curve_r) &&
                                             is_identity_curve(p.tone_curve_g) && is_identity_curve(p.tone_curve_b));
        bool hsl_moves = false;
        for (const std::array<float, 3>& band : bands) hsl_moves = hsl_moves || band[0] != 0.0f || band[1] != 0.0f || band[2] != 0.0f;
        bool tinted = false;
        for (const std::array<float, 2>& t : tints) tinted = tinted || t[1] > 0.0f;
        display = contrast || hs || wbk || vibrance || saturation || dehaze || curves_bend || (hsl && hsl_moves) ||
                  (grading && (cg_global || tinted));
    }
};

}  // namespace corlith::dag::detail
