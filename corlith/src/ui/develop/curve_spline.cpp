/*
 * Evaluates a tone curve as a piecewise cubic through its points and samples it into a polyline.
 * evaluate finds the segment holding x, takes end slopes from the neighbouring secants, limits
 * them and blends the two ends.
 */
#include "ui/develop/curve_spline.hpp"

#include <algorithm>
#include <cmath>

namespace corlith::ui {

namespace {

constexpr double kEps = 1e-6;

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Needs k below the last index. Points closer in x than kEps count as level, which avoids dividing
// by almost nothing.
double secant(const models::CurvePoints& p, std::size_t k) {
    const double dx = p[k + 1].x - p[k].x;
    return std::fabs(dx) > kEps ? (p[k + 1].y - p[k].y) / dx : 0.0;
}

double tangent(const models::CurvePoints& p, std::size_t k) {
    const std::size_t n = p.size();
    if (k == 0) return secant(p, 0);
    if (k == n - 1) return secant(p, n - 2);
    const double a = secant(p, k - 1);
    const double b = secant(p, k);
    // Secants 2 and 0.5 give 1.25; 2 and -1 mark a turn and give 0.
    return a * b > 0 ? (a + b) / 2 : 0.0;
}

}  // namespace

double CurveSpline::evaluate(const models::CurvePoints& p, double x) {
    const std::size_t n = p.size();
    if (n == 0) return clamp01(x);
    if (n == 1) return clamp01(p[0].y);
    const double t = clamp01(x);
    if (t <= p[0].x) return clamp01(p[0].y);
    if (t >= p[n - 1].x) return clamp01(p[n - 1].y);
    if (n == 2) {
        const double d = p[1].x - p[0].x;
        const double u = std::fabs(d) > kEps ? (t - p[0].x) / d : 0.5;
        return clamp01(p[0].y + u * (p[1].y - p[0].y));
    }
    std::size_t i = 0;
    for (std::size_t k = 0; k + 1 < n; ++k) {
        if (p[k].x <= t && t <= p[k + 1].x) {
            i = k;
            break;
        }
    }
    double m0 = tangent(p, i);
    double m1 = tangent(p, i + 1);
    const double delta = secant(p, i);
    // A level segment needs level ends, and delta is the divisor below.
    if (std::fabs(delta) < kEps) {
        m0 = 0;
        m1 = 0;
    } else {
        const double alpha = m0 / delta;
        const double beta = m1 / delta;
        const double ab = alpha * alpha + beta * beta;
        // Keeps the pair within a circle of radius 3: slopes of 4 and 3 times delta have ab = 25
        // and tau = 0.6, and become 2.4 and 1.8 times delta.
        if (ab > 9) {
            const double tau = 3 / std::sqrt(ab);
            m0 = tau * alpha * delta;
            m1 = tau * beta * delta;
        }
    }
    const double h = p[i + 1].x - p[i].x;
    const double u = std::fabs(h) > kEps ? (t - p[i].x) / h : 0.0;
    const double u2 = u * u;
    const double u3 = u2 * u;
    const double y = (2 * u3 - 3 * u2 + 1) * p[i].y + (u3 - 2 * u2 + u) * h * m0 + (-2 * u3 + 3 * u2) * p[i + 1].y +
                     (u3 - u2) * h * m1;
    return clamp01(y);
}

models::CurvePoints CurveSpline::computeSplinePoints(const models::CurvePoints& points) {
    if (points.empty()) return models::identityCurve();
    models::CurvePoints out;
    out.reserve(kSamples);
    for (int i = 0; i < kSamples; ++i) {
        const double x = i / double(kSamples - 1);
        out.push_back({x, evaluate(points, x)});
    }
    return out;
}

}  // namespace corlith::ui
