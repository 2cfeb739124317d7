/*
 * Fits Bezier chains to sampled points and judges them from outside the library. The usual path is
 * a fit, then dense, which turns the chain into fine polylines, then distance_to for the samples,
 * with expect_within asserting the worst distance. Other tests look at the control points: in a
 * chain of degree d the joints sit at multiples of d, and a chain of no pieces is one point. The
 * last tests call the static steps of the fit directly on samples that carry a position and a
 * running length.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/zelkit/oracle.h"
#include "tests/zelkit/support.h"
#include "zelkit/src/zel1_xy_bezier.h"

namespace {

using support::message_of;
using support::pts;
using lcd = std::vector<zel1_lcd_xy_point>;
constexpr double pi = support::k_pi;

// Shorthand with zero end derivatives, so no end direction is imposed. The defaults ct = -1 and st
// = 0 switch corner detection and smoothing off, which leaves the degree d and the tolerance pt as
// the usual variables.
zel1_xy_bezier fit(const pts& p, int d, float pt, float ct = -1, float st = 0, int fn = 0)
{
    return zel1_xy_bezier(p, zel1_xy_point{}, zel1_xy_point{}, d, pt, ct, st, fn);
}

// The chain as dense double-precision polylines, 400 intervals per piece,
// each with the bounding box of its control points (which holds the piece).
struct DensePiece {
    std::vector<oracle::P> poly;
    double x0, y0, x1, y1;
};

// A chain without pieces still yields one entry, with a single vertex and a box of no size, so
// distance_to has something to measure against. Other pieces get 401 vertices, both ends included.
std::vector<DensePiece> dense(const zel1_xy_bezier& c)
{
    std::vector<DensePiece> out;
    const int d = c.degree();
    const unsigned pieces = c.size();
    for (unsigned k = 0; k < std::max(pieces, 1u); ++k) {
        const pts piece = pieces ? oracle::piece(c.points(), d, int(k)) : pts{c.points()[0]};
        // The box starts inverted, so the first control point sets all four sides.
        DensePiece dp{{}, 1e300, 1e300, -1e300, -1e300};
        for (const auto& q : piece) {
            dp.x0 = std::min(dp.x0, double(q.x));
            dp.y0 = std::min(dp.y0, double(q.y));
            dp.x1 = std::max(dp.x1, double(q.x));
            dp.y1 = std::max(dp.y1, double(q.y));
        }
        for (int i = 0; i <= (pieces ? 400 : 0); ++i)
            dp.poly.push_back(oracle::bernstein(piece, i / 400.0));
        out.push_back(std::move(dp));
    }
    return out;
}

// Distance from q to the chain, by projection on the dense polylines (an
// upper bound that exceeds the true distance by well under 1e-3 here).
double distance_to(const std::vector<DensePiece>& chain, oracle::P q)
{
    // nearest boxes first; stop at the first box farther than the best distance
    std::vector<std::pair<double, const DensePiece*>> order;
    for (const DensePiece& dp : chain) {
        // Gap between q and the box along x, zero when q lies within it. For a box from 2 to 5 and
        // q.x = 7 it is max(-5, 0, 2) = 2.
        const double bx = std::max({dp.x0 - q.x, 0.0, q.x - dp.x1});
        const double by = std::max({dp.y0 - q.y, 0.0, q.y - dp.y1});
        order.emplace_back(std::hypot(bx, by), &dp);
    }
    std::sort(order.begin(), order.end());
    double best = 1e300;
    for (const auto& [box, dp] : order) {
        // A polyline lies inside its box, so the box distance is a lower bound. With the boxes
        // sorted, the later ones cannot improve on best either.
        if (box >= best)
            break;
        // The first vertex is measured on its own because a single-point chain has no segment for
        // the loop below.
        best = std::min(best, oracle::dist(q, dp->poly[0]));
        for (std::size_t i = 1; i < dp->poly.size(); ++i)
            best = std::min(best, oracle::segment_distance(q, dp->poly[i - 1], dp->poly[i]));
    }
    return best;
}

// Measures from the samples to the chain, not the other way round. The small slack absorbs float
// rounding and the error of the polylines: a tolerance of 0.5 is checked as 0.50015.
void expect_within(const zel1_xy_bezier& c, const pts& p, double tol)
{
    const std::vector<DensePiece> chain = dense(c);
    double worst = 0;
    for (const zel1_xy_point& q : p)
        worst = std::max(worst, distance_to(chain, oracle::to_p(q)));
    EXPECT_LE(worst, tol * (1 + 1e-4) + 1e-4);
}

// Looks at each joint, both chain ends included: two cubic pieces have 7 points with joints at 0,
// 3 and 6. Exact comparison works because a joint is a copy of an input sample, not a computed
// point.
bool is_joint(const zel1_xy_bezier& c, const zel1_xy_point& q)
{
    for (unsigned k = 0; k <= c.size(); ++k) {
        const zel1_xy_point j = c.points()[k * c.degree()];
        if (j.x == q.x && j.y == q.y)
            return true;
    }
    return false;
}

// Samples a circle counterclockwise from (radius, 0), with spacing measured along the arc.
// arc(100, 1, 300) ends at 2.99 radians, about 171 degrees, after 299 intervals.
pts arc(double radius, double spacing, int count)
{
    pts p;
    for (int i = 0; i < count; ++i) {
        const double a = i * spacing / radius;
        p.push_back({float(radius * std::cos(a)), float(radius * std::sin(a))});
    }
    return p;
}

TEST(Zel1Fit, SinglePointAndTwoPoints)
{
    for (int d = 0; d <= 5; ++d) {
        const zel1_xy_bezier one = fit(pts{{3, 4}}, d, 0.5f);
        ASSERT_EQ(one.points().size(), 1u) << d;
        EXPECT_EQ(one.points()[0].x, 3.0f);
        EXPECT_EQ(one.size(), 0u);
    }
    const zel1_xy_bezier two = fit(pts{{0, 0}, {3, 6}}, 3, 0.5f);
    ASSERT_EQ(two.points().size(), 4u);
    // A straight cubic has its handles at the thirds of the chord: (0, 0), (1, 2), (2, 4), (3, 6).
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(two.points()[i].x, i, 1e-5);
        EXPECT_NEAR(two.points()[i].y, 2 * i, 1e-5);
    }
    // repeats collapse: these are two distinct points
    const zel1_xy_bezier dup = fit(pts{{0, 0}, {0, 0}, {3, 6}, {3, 6}, {3, 6}}, 1, 0.5f);
    ASSERT_EQ(dup.points().size(), 2u);
    EXPECT_EQ(dup.points()[1].y, 6.0f);
    const zel1_xy_bezier same = fit(pts{{1, 1}, {1, 1}, {1, 1}}, 3, 0.5f);
    EXPECT_EQ(same.points().size(), 1u);
}

TEST(Zel1Fit, StraightLineGivesCollinearControlPoints)
{
    pts p;
    for (int i = 0; i < 30; ++i)
        p.push_back({float(i), 2.0f * i + 1});
    const zel1_xy_bezier c = fit(p, 3, 0.5f);
    EXPECT_EQ(c.size(), 1u);
    for (const auto& q : c.points())
        EXPECT_NEAR(q.y, 2 * q.x + 1, 1e-3);
}

TEST(Zel1Fit, ThreePointsAreFittedAsARaisedQuadratic)
{
    const zel1_xy_bezier c = fit(pts{{0, 0}, {1, 1}, {2, 0}}, 3, 10.0f);
    ASSERT_EQ(c.points().size(), 4u);
    const auto& q = c.points();
    // the middle handle of the quadratic, recovered from both sides
    const double mx0 = q[0].x + 1.5 * (q[1].x - q[0].x), my0 = q[0].y + 1.5 * (q[1].y - q[0].y);
    // Raising a quadratic with middle handle m to a cubic puts q[1] two thirds of the way from
    // q[0] to m, so a factor of 1.5 recovers m. With m = (1, 2), q[1] is (2/3, 4/3). A general
    // cubic would give two different answers.
    const double mx1 = q[3].x + 1.5 * (q[2].x - q[3].x), my1 = q[3].y + 1.5 * (q[2].y - q[3].y);
    EXPECT_NEAR(mx0, mx1, 1e-5);
    EXPECT_NEAR(my0, my1, 1e-5);
}

TEST(Zel1Fit, ArcWithinToleranceMeasuredIndependently)
{
    const pts p = arc(100, 1, 300);
    for (int d = 2; d <= 5; ++d) {
        const zel1_xy_bezier c = fit(p, d, 0.5f);
        EXPECT_GE(c.size(), 2u);  // 300 samples need at least two spans
        expect_within(c, p, 0.5);
        // every joint is an input sample
        for (unsigned k = 0; k <= c.size(); ++k) {
            const zel1_xy_point j = c.points()[k * d];
            bool found = false;
            for (const auto& q : p)
                found = found || (q.x == j.x && q.y == j.y);
            EXPECT_TRUE(found) << d << " joint " << k;
        }
    }
}

TEST(Zel1Fit, NoisyCurvesWithinToleranceForEveryDegree)
{
    std::mt19937 rng(17);
    std::normal_distribution<float> g(0, 0.4f);
    // A spiral whose radius grows from 0 to about 399, so curvature and sample spacing change
    // along it. The tolerance of 0.5 is close to the noise of 0.4, while 2.5 is well above it.
    pts p;
    for (int i = 0; i < 500; ++i) {
        const double a = i * 0.02;
        p.push_back({float(40 * a * std::cos(a)) + g(rng), float(40 * a * std::sin(a)) + g(rng)});
    }
    for (int d = 1; d <= 5; ++d)
        for (float tol : {0.5f, 2.5f}) {
            SCOPED_TRACE(testing::Message() << "d=" << d << " tol=" << tol);
            expect_within(fit(p, d, tol), p, tol);
        }
}

TEST(Zel1Fit, CornerOfAnLShapeBecomesAJoint)
{
    pts p;
    for (int i = 0; i <= 10; ++i)
        p.push_back({float(i), 0});
    for (int i = 1; i <= 10; ++i)
        p.push_back({10, float(i)});
    const zel1_xy_bezier c = fit(p, 3, 1.0f, 0.5f);
    EXPECT_TRUE(is_joint(c, zel1_xy_point{10, 0}));
    expect_within(c, p, 1.0);
    // both arms are straight: each piece's handles stay on its arm
    for (unsigned k = 0; k < c.size(); ++k) {
        const pts piece = oracle::piece(c.points(), 3, int(k));
        // A piece belongs to the lower arm when both its ends have y = 0. A piece starting at the
        // corner (10, 0) and going up has only one such end, so it is checked against x = 10.
        const bool horizontal = piece[0].y == 0 && piece[3].y == 0;
        for (const auto& q : piece)
            EXPECT_NEAR(horizontal ? q.y : q.x, horizontal ? 0.0 : 10.0, 1e-3) << k;
    }
}

TEST(Zel1Fit, MarkedCornerKeepsOneSidedDerivatives)
{
    // a V whose arms curve slightly; the corner is given, detection is off
    lcd s;
    for (int i = -10; i <= 10; ++i) {
        zel1_lcd_xy_point q;
        q.p = {float(i), float(std::abs(i)) + 0.01f * i * i};
        q.c = i == 0 ? zel1_cut_corner : zel1_cut_no;
        s.push_back(q);
    }
    const zel1_xy_bezier c(s, 3, 0.1f, -1, 0, 0);
    ASSERT_TRUE(is_joint(c, zel1_xy_point{0, 0}));
    // Finds the joint at the corner. The assertion above makes sure the loop ends, and k is at
    // least 1 because the chain starts at x = -10.
    unsigned k = 0;
    while (c.points()[k * 3].x != 0.0f)
        ++k;
    // At a whole parameter the lower derivative comes from the piece ending there and the upper
    // one from the piece starting there. Treating the corner as smooth would give both the same
    // direction, and the opposite signs of y below would fail.
    const zel1_xy_point lo = c.lower_derivative(float(k)), up = c.upper_derivative(float(k));
    // left arm goes down-right into the corner, right arm leaves up-right
    EXPECT_GT(lo.x, 0);
    EXPECT_LT(lo.y, 0);
    EXPECT_GT(up.x, 0);
    EXPECT_GT(up.y, 0);
    pts positions;
    for (const auto& q : s)
        positions.push_back(q.p);
    expect_within(c, positions, 0.1);
}

TEST(Zel1Fit, LongRunsAreCutEveryTwoHundredIntervals)
{
    pts p;
    for (int i = 0; i < 301; ++i)
        p.push_back({float(i), 0.5f * i});
    // One cubic could hold all 300 intervals of this straight line, so the second piece comes from
    // the length limit alone. The cut falls at sample 200, which is (200, 100), and leaves 100
    // intervals for the rest.
    const zel1_xy_bezier c = fit(p, 3, 0.5f);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c.points()[3].x, 200.0f);
    EXPECT_EQ(c.points()[3].y, 100.0f);
}

TEST(Zel1Fit, GivenEndDerivativesAreFollowed)
{
    const pts p = arc(50, 1, 60);
    const zel1_xy_point u0{1, 2}, u1{-3, 1};
    const zel1_xy_bezier c(p, u0, u1, 3, 0.5f, -1, 0, 0);
    const auto& q = c.points();
    // The handle next to each end must be parallel to the given derivative. The arc leaves (50, 0)
    // straight up, so following (1, 2) cannot come from the samples alone.
    const zel1_xy_point h0 = q[1] - q[0];
    const zel1_xy_point h1 = q[q.size() - 2] - q.back();
    // The cross product is |h| |u| sin(angle). Scaling the bound by |h| makes it a limit on the
    // angle, however long the handle is; the sign of the direction is not tested.
    EXPECT_NEAR(h0.x * u0.y - h0.y * u0.x, 0.0f, 1e-3 * zel1_xy_length(h0));
    EXPECT_NEAR(h1.x * u1.y - h1.y * u1.x, 0.0f, 1e-3 * zel1_xy_length(h1));
    EXPECT_EQ(q.front().x, p.front().x);
    EXPECT_EQ(q.back().y, p.back().y);
}

TEST(Zel1Fit, ArgumentsAreChecked)
{
    const pts p{{0, 0}, {1, 1}};
    // Comparisons with NaN are false, so conditions written as what must hold refuse it without a
    // separate test.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const pts* points;
        int d;
        float pt, ct, st;
        int fn;
    };
    const pts empty;
    const Case cases[] = {{&p, 3, 0, 0, 0, 0},    {&p, 6, 1, 0, 0, 0},     {&p, -1, 1, 0, 0, 0},
                          {&p, 3, 1, 1.5f, 0, 0}, {&p, 3, 1, -1.5f, 0, 0}, {&p, 3, 1, 0, -1, 0},
                          {&p, 3, 1, 0, 0, -1},   {&empty, 3, 1, 0, 0, 0}, {&p, 3, nan, 0, 0, 0},
                          {&p, 3, 1, nan, 0, 0},  {&p, 3, 1, 0, nan, 0},   {&p, 3, -1, 0, 0, 0}};
    // Each case below breaks one term of this condition. The two constructors test it in different
    // places, so the expected endings differ and have to follow when code moves in that source.
    const std::string text =
        "!s.empty() && 0 <= d && d <= _max_d && 0 < pt && -1 <= ct && ct <= 1 && 0 <= st && "
        "0 <= fn, file zelkit/src/zel1_xy_bezier, line ";
    for (const Case& c : cases) {
        EXPECT_EQ(message_of([&] { zel1_xy_bezier b(*c.points, {}, {}, c.d, c.pt, c.ct, c.st, c.fn); }), text + "152");
        lcd s;
        for (const auto& q : *c.points)
            s.push_back(zel1_xy_point_to_lcd_xy_point()(q));
        EXPECT_EQ(message_of([&] { zel1_xy_bezier b(s, c.d, c.pt, c.ct, c.st, c.fn); }), text + "209");
    }
}

// Smoothing resamples each run to 2^k + 1 samples; runs whose n - 1 is a
// power of two used to make the constructor throw.
TEST(Zel1Fit, SmoothedRunsOfEveryLength)
{
    // All of these lengths but 4 are already of the form 2^k + 1. Smoothing must leave the end
    // points exactly in place for each of them.
    for (int n : {2, 3, 4, 5, 9, 17, 33, 65}) {
        pts p;
        for (int i = 0; i < n; ++i)
            p.push_back({float(i), std::sin(0.7f * i)});
        const zel1_xy_bezier c = fit(p, 3, 0.5f, -1, 0.2f, 0);
        EXPECT_EQ(c.points().front().x, 0.0f) << n;
        EXPECT_EQ(c.points().back().x, float(n - 1)) << n;
        // with corners cut into runs as well
        const zel1_xy_bezier d = fit(p, 3, 0.5f, 0.0f, 0.2f, 4);
        EXPECT_EQ(d.points().back().x, float(n - 1)) << n;
    }
}

// Ranges of two samples are accepted as they stand, so the recursion ends
// even where rounding makes no piece acceptable.
TEST(Zel1Fit, RecursionEndsForEveryInput)
{
    // Near 3e7 neighbouring floats are 2 apart, so the tolerance of 1e-3 used below is far finer
    // than the coordinates can express. Splitting must then stop at pairs of samples instead of
    // waiting for a good fit.
    pts far;
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> u(-1, 1);
    for (int i = 0; i < 400; ++i)
        far.push_back({3.0e7f + 4.0f * i, -2.0e7f + 64.0f * u(rng)});
    const zel1_xy_bezier c = fit(far, 3, 1e-3f);
    EXPECT_EQ(c.points().front().x, far.front().x);
    EXPECT_EQ(c.points().back().x, far.back().x);

    // degree 0: a single point never covers two distant samples
    const zel1_xy_bezier z = fit(pts{{0, 0}, {10, 0}, {20, 5}}, 0, 0.5f);
    EXPECT_EQ(z.degree(), 0);
    // still a valid chain: a degree-0 chain is exactly one point
    EXPECT_EQ(z.points().size(), 1u);
    EXPECT_EQ(z.size(), 0u);
}

TEST(Zel1Fit, StaticPieceFitReproducesACubic)
{
    const pts cubic{{0, 0}, {10, 30}, {40, -20}, {50, 10}};
    lcd s;
    for (int i = 0; i <= 40; ++i) {
        zel1_lcd_xy_point q;
        q.p = zel1_xy_bezier::point(cubic.begin(), cubic.end(), i / 40.0f);
        s.push_back(q);
    }
    // Fills in the running lengths from 0. It has to come before the fit, which derives its
    // parameters from them.
    zel1_lcd_xy_point_assign_l(s.begin(), s.end(), 0);
    pts out;
    zel1_xy_bezier::fit_samples(s.cbegin(), s.cend(), zel1_xy_point{}, zel1_xy_point{}, 3, std::back_inserter(out));
    ASSERT_EQ(out.size(), 4u);
    // chord-length parameters differ from the true ones, so only closeness is expected
    const zel1_xy_bezier fitted(out, 3);
    std::vector<zel1_xy_point> samples;
    for (const auto& q : s)
        samples.push_back(q.p);
    expect_within(fitted, samples, 1.0);
    // This test accepts at 1, while the interpolating one below is given 3 because it does not
    // look for the nearest point of the curve. Both must still refuse 1e-4.
    EXPECT_TRUE(zel1_xy_bezier::fit_acceptable1(s.cbegin(), s.cend(), out.cbegin(), out.cend(), 1.0f));
    EXPECT_FALSE(zel1_xy_bezier::fit_acceptable1(s.cbegin(), s.cend(), out.cbegin(), out.cend(), 1e-4f));
    // the interpolating test compares at equal relative arc length only
    EXPECT_TRUE(zel1_xy_bezier::fit_acceptable(s.cbegin(), s.cend(), out.cbegin(), out.cend(), 3.0f));
    EXPECT_FALSE(zel1_xy_bezier::fit_acceptable(s.cbegin(), s.cend(), out.cbegin(), out.cend(), 1e-4f));
    // The same cubic moved up by 100, far outside the tolerance. An empty sample range is accepted
    // even against this curve.
    const pts far{{0, 100}, {10, 130}, {40, 80}, {50, 110}};
    EXPECT_FALSE(zel1_xy_bezier::fit_acceptable1(s.cbegin(), s.cend(), far.cbegin(), far.cend(), 1.0f));
    EXPECT_FALSE(zel1_xy_bezier::fit_acceptable(s.cbegin(), s.cend(), far.cbegin(), far.cend(), 1.0f));
    EXPECT_TRUE(zel1_xy_bezier::fit_acceptable1(s.cbegin(), s.cbegin(), far.cbegin(), far.cend(), 1.0f));
}

// Repeats left by the filters can give a range whose end samples share one
// length: there is no chord-length parameter (0 / 0), so the piece is the
// chord, never NaN control points.
TEST(Zel1Fit, RangeWithoutLengthGivesTheChord)
{
    lcd s(5);
    for (int i = 0; i < 5; ++i) {
        s[i].p = {float(i), float(i * i)};
        s[i].l = 7.0f;
    }
    for (int d = 2; d <= 5; ++d) {
        pts out;
        // The end derivatives given here are not zero, yet they must not bend the result. For d =
        // 4 the output is (0, 0), (1, 4), (2, 8), (3, 12), (4, 16).
        zel1_xy_bezier::fit_samples(s.cbegin(), s.cend(), zel1_xy_point{1, 0}, zel1_xy_point{0, 1}, d,
                                    std::back_inserter(out));
        ASSERT_EQ(out.size(), std::size_t(d) + 1);
        for (int i = 0; i <= d; ++i) {
            // on the chord from (0, 0) to (4, 16), evenly spaced
            EXPECT_NEAR(out[i].x, 4.0 * i / d, 1e-5) << d << " " << i;
            EXPECT_NEAR(out[i].y, 16.0 * i / d, 1e-4) << d << " " << i;
        }
    }
}

TEST(Zel1Fit, BasisIsBernsteinWithFoldedEnds)
{
    for (int n = 2; n <= 5; ++n) {
        for (float t : {0.0f, 0.25f, 0.6f, 1.0f}) {
            std::vector<float> w(n + 1);
            zel1_xy_bezier::basis(n, t, w.begin());
            std::vector<double> b(n + 1);
            for (int i = 0; i <= n; ++i)
                b[i] = oracle::binom(n, i) * std::pow(t, i) * std::pow(1 - t, n - i);
            // With a handle written as its end point plus an offset, the end point collects the
            // handle's weight as well. For n = 3 and t = 0.25 the plain weights 0.4219, 0.4219,
            // 0.1406, 0.0156 become 0.8438, 0.4219, 0.1406, 0.1563. For n = 2 the middle weight
            // goes to both ends.
            b[0] += b[1];
            b[n] += b[n - 1];
            for (int i = 0; i <= n; ++i)
                EXPECT_NEAR(w[i], b[i], 1e-6) << n << " " << t << " " << i;
        }
    }
}

TEST(Zel1Fit, DerivativeEstimateFollowsTheCurve)
{
    const pts p = arc(100, 1, 100);
    lcd s;
    zel1_xy_bezier::construct_samples(s, p, {}, {});
    for (int m : {0, 20, 50, 99}) {
        const zel1_xy_point d = zel1_xy_bezier::fit_derivative(s.cbegin(), s.cbegin() + m, s.cend(), 4.0f);
        // Sample m of this arc lies at angle m / 100, where the unit tangent is (-sin, cos). The
        // normalised dot product is the cosine between it and the estimate, so length is ignored
        // but a reversed direction fails.
        const double a = m / 100.0;
        const double tx = -std::sin(a), ty = std::cos(a);
        EXPECT_NEAR((d.x * tx + d.y * ty) / zel1_xy_length(d), 1.0, 1e-4) << m;
    }
    // A window of no width gives no direction, which is reported as a zero vector; the negative
    // width below ends the same way.
    EXPECT_TRUE(zel1_xy_is_zero(zel1_xy_bezier::fit_derivative(s.cbegin(), s.cbegin() + 5, s.cend(), 0)));
    // repeats left by the filters: a window whose samples share one length
    lcd same(4);
    for (int i = 0; i < 4; ++i)
        same[i].p = {float(i), 0};
    EXPECT_TRUE(zel1_xy_is_zero(zel1_xy_bezier::fit_derivative(same.cbegin(), same.cbegin() + 1, same.cend(), 2.0f)));
    EXPECT_TRUE(zel1_xy_is_zero(zel1_xy_bezier::fit_derivative(s.cbegin(), s.cbegin() + 5, s.cend(), -1)));
}

}  // namespace
