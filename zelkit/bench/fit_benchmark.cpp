// Speed of the whole fitting constructor on generated strokes, beside
// lib2geom's bezier_fit_cubic_r fitting the same points at the same tolerance.
//
// Counters per run:
//   per_1k_pts  time per 1,000 input points (seconds; "m" = milliseconds)
//   pieces      number of cubic pieces produced
//   max_dist    largest distance from an input point to the fitted curve,
//               measured by an independent double-precision projection
//   tol         the tolerance asked for
//
// Inputs: 0 = noisy circle, 1 = spiral, 2 = polyline with corners; each
// sampled about one unit apart. Arguments: input, point count, tolerance x 10.
#include <benchmark/benchmark.h>

#include <2geom/bezier-utils.h>
#include <2geom/point.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "zelkit/src/zel1_xy_bezier.h"

namespace {

constexpr double k_pi = 3.14159265358979323846;

// Double-precision point for the measuring code, so that float rounding in the measurement is not
// mistaken for an error of the fit.
struct P {
    double x, y;
};
using cubic = std::array<P, 4>;

// The seed depends on kind alone, so the two benchmarks, which each call this for themselves, fit
// identical points for the same arguments. Coordinates are computed in double and rounded to float
// once, when stored.
std::vector<zel1_xy_point> make_input(int kind, int n)
{
    std::mt19937 rng(1234 + kind);
    std::vector<zel1_xy_point> p;
    p.reserve(n);
    if (kind == 0) {
        std::normal_distribution<double> noise(0.0, 0.3);
        // Makes the circumference n units long, so n samples lie about one unit apart; n = 1000
        // gives a radius of about 159.2.
        const double r = n / (2 * k_pi);
        for (int i = 0; i < n; ++i) {
            const double a = 2 * k_pi * i / n;
            p.push_back({float(r * std::cos(a) + noise(rng)), float(r * std::sin(a) + noise(rng))});
        }
    } else if (kind == 1) {
        // r = c * a, spaced about one unit along the curve
        const double c = 3.0;
        double a = 1.0;
        for (int i = 0; i < n; ++i) {
            p.push_back({float(c * a * std::cos(a)), float(c * a * std::sin(a))});
            // The arc length of r = c * a grows by c * sqrt(1 + a * a) per radian, so one unit
            // divided by that is the angle step. At a = 1 it is 1 / 4.24, about 0.236 radians.
            a += 1.0 / (c * std::sqrt(1 + a * a));
        }
    } else {
        std::uniform_real_distribution<double> len(20, 60);
        std::uniform_real_distribution<double> turn(0.6, 2.2);
        double x = 0, y = 0, h = 0;
        while (int(p.size()) < n) {
            const int steps = int(len(rng));
            // The size is tested here as well as in the outer loop, so the last side is cut short
            // and exactly n points result. A side ends by moving x and y to the next corner
            // without storing it; the next side stores it as its first point, so no corner is
            // doubled.
            for (int s = 0; s < steps && int(p.size()) < n; ++s) {
                p.push_back({float(x), float(y)});
                x += std::cos(h);
                y += std::sin(h);
            }
            h += (rng() & 1 ? 1 : -1) * turn(rng);
        }
    }
    return p;
}

P eval(const cubic& c, double t)
{
    const double u = 1 - t;
    const double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
    return {b0 * c[0].x + b1 * c[1].x + b2 * c[2].x + b3 * c[3].x,
            b0 * c[0].y + b1 * c[1].y + b2 * c[2].y + b3 * c[3].y};
}

double dist(P a, P b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Scans 65 evenly spaced parameters for the closest one, then narrows the interval between its two
// neighbours by golden section. The scan comes first because the distance along a cubic can have
// several local minima, while golden section follows just one.
double piece_distance(const cubic& c, P q)
{
    int best_i = 0;
    double best = 1e300;
    for (int i = 0; i <= 64; ++i) {
        const double d = dist(eval(c, i / 64.0), q);
        if (d < best) {
            best = d;
            best_i = i;
        }
    }
    // The bracket is clamped to the piece, so a best index of 0 searches [0, 1/64]. Sixty steps
    // shrink it by 0.618 each, down to the limit of double precision.
    double lo = std::max(0.0, (best_i - 1) / 64.0), hi = std::min(1.0, (best_i + 1) / 64.0);
    const double g = (std::sqrt(5.0) - 1) / 2;
    for (int it = 0; it < 60; ++it) {
        const double m1 = hi - g * (hi - lo), m2 = lo + g * (hi - lo);
        if (dist(eval(c, m1), q) < dist(eval(c, m2), q))
            hi = m2;
        else
            lo = m1;
    }
    // Keeping the scanned value guards against a bracket with two dips, where the search may
    // settle in the worse one.
    return std::min(best, dist(eval(c, 0.5 * (lo + hi)), q));
}

// Largest distance from an input point to the nearest piece.
double max_distance(const std::vector<cubic>& pieces, const std::vector<zel1_xy_point>& pts)
{
    // A Bezier piece lies inside the box of its control points, so the distance to that box is a
    // lower bound for the distance to the piece.
    std::vector<std::array<double, 4>> boxes;
    for (const cubic& c : pieces) {
        std::array<double, 4> b{1e300, 1e300, -1e300, -1e300};
        for (const P& q : c) {
            b[0] = std::min(b[0], q.x);
            b[1] = std::min(b[1], q.y);
            b[2] = std::max(b[2], q.x);
            b[3] = std::max(b[3], q.y);
        }
        boxes.push_back(b);
    }
    double worst = 0;
    std::size_t hint = 0;
    for (const zel1_xy_point& s : pts) {
        const P q{s.x, s.y};
        // Consecutive inputs usually lie near the same piece, so starting with the last winner
        // gives a small bound at once and lets the box test skip most others. This reads pieces[0]
        // for the first point, so the list must not be empty.
        double best = piece_distance(pieces[hint], q);
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            const auto& b = boxes[k];
            const double bx = std::max({b[0] - q.x, 0.0, q.x - b[2]});
            const double by = std::max({b[1] - q.y, 0.0, q.y - b[3]});
            if (k == hint || std::hypot(bx, by) >= best)
                continue;
            const double d = piece_distance(pieces[k], q);
            if (d < best) {
                best = d;
                hint = k;
            }
        }
        worst = std::max(worst, best);
    }
    return worst;
}

void report(benchmark::State& state, const std::vector<cubic>& pieces, const std::vector<zel1_xy_point>& pts, float tol)
{
    // The value is multiplied by the iteration count, divided by the time and then inverted. With
    // 10,000 points each iteration counts as 10, so 20 ms per iteration reads as 2 ms.
    state.counters["per_1k_pts"] = benchmark::Counter(
        double(pts.size()) / 1000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["pieces"] = double(pieces.size());
    state.counters["max_dist"] = pieces.empty() ? 0.0 : max_distance(pieces, pts);
    state.counters["tol"] = tol;
}

void zel1_fit(benchmark::State& state)
{
    const int kind = int(state.range(0));
    const std::vector<zel1_xy_point> pts = make_input(kind, int(state.range(1)));
    const float tol = float(state.range(2)) / 10.0f;
    const float ct = kind == 2 ? 0.5f : -1.0f;  // corner detection where there are corners
    for (auto _ : state) {
        // The default-constructed end tangents leave both directions to be estimated by the fit,
        // and the two trailing zeros switch off smoothing and noise filtering.
        zel1_xy_bezier c(pts, zel1_xy_point{}, zel1_xy_point{}, 3, tol, ct, 0.0f, 0);
        benchmark::DoNotOptimize(c._p.data());
    }
    // Fits once more outside the timed loop to obtain a curve to measure.
    const zel1_xy_bezier c(pts, zel1_xy_point{}, zel1_xy_point{}, 3, tol, ct, 0.0f, 0);
    std::vector<cubic> pieces;
    for (unsigned k = 0; k < c.size(); ++k) {
        cubic q;
        // Neighbouring pieces share their joint, so piece k starts at point 3 * k and not at 4 *
        // k.
        for (int i = 0; i < 4; ++i)
            q[i] = {c.points()[3 * k + i].x, c.points()[3 * k + i].y};
        pieces.push_back(q);
    }
    report(state, pieces, pts, tol);
}

void geom_fit(benchmark::State& state)
{
    const int kind = int(state.range(0));
    const std::vector<zel1_xy_point> pts = make_input(kind, int(state.range(1)));
    const float tol = float(state.range(2)) / 10.0f;
    std::vector<Geom::Point> data;
    for (const zel1_xy_point& q : pts)
        data.emplace_back(q.x, q.y);
    const int n = int(data.size());
    // Room for n pieces of four control points each, matching the piece limit passed as the last
    // argument of the call. Allocated before the loop so that it is not timed.
    std::vector<Geom::Point> out(4 * static_cast<std::size_t>(n));
    // lib2geom takes the squared distance as its error bound
    const double error = double(tol) * tol;
    int count = 0;
    for (auto _ : state) {
        count = Geom::bezier_fit_cubic_r(out.data(), data.data(), n, error, unsigned(n));
        benchmark::DoNotOptimize(out.data());
    }
    std::vector<cubic> pieces;
    // Pieces do not share points here, hence the stride of 4. A negative count runs no pass, and
    // report then shows zero pieces.
    for (int k = 0; k < count; ++k) {
        cubic q;
        for (int i = 0; i < 4; ++i)
            q[i] = {out[4 * k + i][Geom::X], out[4 * k + i][Geom::Y]};
        pieces.push_back(q);
    }
    report(state, pieces, pts, tol);
}

// Twelve combinations for each fitter; tol_x10 values of 5 and 25 mean tolerances of 0.5 and 2.5,
// since benchmark arguments are integers.
void arguments(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"input", "points", "tol_x10"});
    for (int kind : {0, 1, 2})
        for (int n : {1000, 10000})
            for (int tol : {5, 25})
                b->Args({kind, n, tol});
    b->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(zel1_fit)->Apply(arguments);
BENCHMARK(geom_fit)->Apply(arguments);

BENCHMARK_MAIN();
