// Independent double-precision references for the geometry tests: closed-form
// Bernstein evaluation, derivatives and Gauss-Legendre arc length.
#ifndef TESTS_ZELKIT_ORACLE_H
#define TESTS_ZELKIT_ORACLE_H

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "zelkit/src/zel1_xy_point.h"

namespace oracle {

struct P {
    double x = 0;
    double y = 0;
};

inline double binom(int n, int k)
{
    double r = 1;
    for (int i = 1; i <= k; ++i)
        r = r * (n - k + i) / i;
    return r;
}

// Point of the Bezier piece with control points c at t, sum of B_i^n(t) c_i.
inline P bernstein(const std::vector<zel1_xy_point>& c, double t)
{
    const int n = static_cast<int>(c.size()) - 1;
    P r;
    for (int i = 0; i <= n; ++i) {
        const double w = binom(n, i) * std::pow(t, i) * std::pow(1 - t, n - i);
        r.x += w * c[i].x;
        r.y += w * c[i].y;
    }
    return r;
}

// d/dt of the piece: n * sum B_i^{n-1}(t) (c_{i+1} - c_i).
inline P bernstein_derivative(const std::vector<zel1_xy_point>& c, double t)
{
    const int n = static_cast<int>(c.size()) - 1;
    P r;
    for (int i = 0; i < n; ++i) {
        const double w = n * binom(n - 1, i) * std::pow(t, i) * std::pow(1 - t, n - 1 - i);
        r.x += w * (double(c[i + 1].x) - c[i].x);
        r.y += w * (double(c[i + 1].y) - c[i].y);
    }
    return r;
}

inline std::vector<zel1_xy_point> piece(const std::vector<zel1_xy_point>& p, int d, int k)
{
    return std::vector<zel1_xy_point>(p.begin() + k * d, p.begin() + k * d + d + 1);
}

// Arc length of a piece by adaptive 5-point Gauss-Legendre quadrature.
inline double gl5(const std::vector<zel1_xy_point>& c, double a, double b)
{
    static const double x[5] = {0.0, -0.5384693101056831, 0.5384693101056831, -0.9061798459386640, 0.9061798459386640};
    static const double w[5] = {0.5688888888888889, 0.4786286704993665, 0.4786286704993665, 0.2369268850561891,
                                0.2369268850561891};
    double s = 0;
    for (int i = 0; i < 5; ++i) {
        const double t = 0.5 * (a + b) + 0.5 * (b - a) * x[i];
        const P d = bernstein_derivative(c, t);
        s += w[i] * std::hypot(d.x, d.y);
    }
    return 0.5 * (b - a) * s;
}

inline double arc_length(const std::vector<zel1_xy_point>& c, double a = 0, double b = 1, int depth = 0)
{
    const double whole = gl5(c, a, b);
    const double m = 0.5 * (a + b);
    const double halves = gl5(c, a, m) + gl5(c, m, b);
    if (depth > 20 || std::fabs(whole - halves) < 1e-12 * (1 + std::fabs(halves)))
        return halves;
    return arc_length(c, a, m, depth + 1) + arc_length(c, m, b, depth + 1);
}

inline double dist(P a, P b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Distance from q to the segment a-b.
inline double segment_distance(P q, P a, P b)
{
    const double ex = b.x - a.x, ey = b.y - a.y;
    const double ee = ex * ex + ey * ey;
    double w = ee > 0 ? ((q.x - a.x) * ex + (q.y - a.y) * ey) / ee : 0;
    w = std::fmax(0, std::fmin(1, w));
    return std::hypot(q.x - (a.x + w * ex), q.y - (a.y + w * ey));
}

inline P to_p(const zel1_xy_point& p)
{
    return {p.x, p.y};
}

}  // namespace oracle

#endif
