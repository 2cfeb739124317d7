#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "tests/zelkit/oracle.h"
#include "tests/zelkit_curve/support.h"
#include "zelkit/src/zel1_xy_curve.h"

namespace {

using support::curve_msg;
using support::expect_near;
using support::expect_same_point;
using support::message_of;
using support::pts;

const std::string k_fit_text =
    support::msg("zel1_xy_bezier",
                 "!s.empty() && 0 <= d && d <= _max_d && 0 < pt && -1 <= ct && ct <= 1 && 0 <= st && 0 <= fn", 152);

constexpr float k_r = 100.0f;

// Points of the circle of radius k_r around the origin, angles in degrees,
// about `step` apart, from `from` to `to` both included.
pts circle_points(float from, float to, float step = 2.0f)
{
    const int n = std::max(1, static_cast<int>(std::lround((to - from) / step)));
    pts p;
    for (int i = 0; i <= n; ++i) {
        const double r = (from + (to - from) * i / n) * M_PI / 180.0;
        p.push_back({static_cast<float>(k_r * std::cos(r)), static_cast<float>(k_r * std::sin(r))});
    }
    return p;
}

// An arc fitted through circle points, tolerance pt.
zel1_xy_curve arc(float from, float to, float pt = 0.25f, float ct = -1, float st = 0, int fn = 0, float ft = 0.01f,
                  float lt = 2.0f)
{
    return zel1_xy_curve(circle_points(from, to), {}, {}, 3, true, pt, ct, st, fn, ft, lt);
}

// An arc given as exact control points: one cubic piece per `step` degrees.
zel1_xy_curve arc_pieces(float from, float to, float step, float pt = 0.25f)
{
    const double h = 4.0 / 3.0 * std::tan(step * M_PI / 180.0 / 4.0) * k_r;
    pts p;
    for (float a = from; a < to - 1e-3f; a += step) {
        const double a0 = a * M_PI / 180.0;
        const double a1 = (a + step) * M_PI / 180.0;
        if (p.empty())
            p.push_back({static_cast<float>(k_r * std::cos(a0)), static_cast<float>(k_r * std::sin(a0))});
        p.push_back({static_cast<float>(k_r * std::cos(a0) - h * std::sin(a0)),
                     static_cast<float>(k_r * std::sin(a0) + h * std::cos(a0))});
        p.push_back({static_cast<float>(k_r * std::cos(a1) + h * std::sin(a1)),
                     static_cast<float>(k_r * std::sin(a1) - h * std::cos(a1))});
        p.push_back({static_cast<float>(k_r * std::cos(a1)), static_cast<float>(k_r * std::sin(a1))});
    }
    return zel1_xy_curve(p, 3, true, pt, -1, 0, 0, 0.01f, 2.0f);
}

// Largest distance of the curve's samples from the circle.
double off_circle(const zel1_xy_curve& c)
{
    double worst = 0;
    for (const auto& s : c._s)
        worst = std::fmax(worst, std::fabs(std::hypot(double(s.p.x), double(s.p.y)) - k_r));
    return worst;
}

// Shortest piece of the curve, measured along its samples.
float shortest_piece(const zel1_xy_curve& c)
{
    float best = INFINITY;
    float start = 0;
    for (const auto& s : c._s) {
        if (s.b != 0.0f && s.b == std::floor(s.b)) {
            best = std::min(best, s.l - start);
            start = s.l;
        }
    }
    return best;
}

void expect_unchanged(const zel1_xy_curve& c, const zel1_xy_curve& before)
{
    EXPECT_EQ(c.open(), before.open());
    EXPECT_EQ(c.degree(), before.degree());
    ASSERT_EQ(c._bezier._p.size(), before._bezier._p.size());
    for (std::size_t i = 0; i < c._bezier._p.size(); ++i)
        expect_same_point(c._bezier._p[i], before._bezier._p[i]);
    ASSERT_EQ(c._s.size(), before._s.size());
    EXPECT_EQ(c.length(), before.length());
}

TEST(Zel1Join, ClosingNeedsAnOpenCurve)
{
    zel1_xy_curve c = arc(0, 90);
    c.rejoin();
    const zel1_xy_curve closed = c;
    EXPECT_EQ(message_of([&] { c.rejoin(); }), curve_msg("open()", 246));
    EXPECT_EQ(message_of([&] { c.join(); }), curve_msg("open()", 253));
    zel1_xy_curve other = arc(90, 180);
    EXPECT_EQ(message_of([&] { c.join(&other); }), curve_msg("open() && a->open()", 266));
    EXPECT_EQ(message_of([&] { other.join(&c); }), curve_msg("open() && a->open()", 266));
    expect_unchanged(c, closed);
}

TEST(Zel1Join, RejoinMovesBothEndsToTheirMidpoint)
{
    zel1_xy_curve c = arc(0, 300);
    const zel1_xy_point first = c._bezier._p.front();
    const zel1_xy_point last = c._bezier._p.back();
    const zel1_xy_point mid = 0.5f * (first + last);
    c.rejoin();
    EXPECT_FALSE(c.open());
    expect_same_point(c._bezier._p.front(), mid);
    expect_same_point(c._bezier._p.back(), mid);
    expect_same_point(c.point(0), mid);
    expect_same_point(c._s.front().p, mid);
}

TEST(Zel1Join, ClosingAnEmptyCurveOnlyMarksItClosed)
{
    zel1_xy_curve c;
    c.join();
    EXPECT_FALSE(c.open());
    EXPECT_EQ(c.length(), 0.0f);
    ASSERT_EQ(c._s.size(), 1u);
}

TEST(Zel1Join, ClosingACircleWhoseEndsTouch)
{
    // Thirty-six exact pieces of ten degrees; the ends meet (gap 0), so the
    // reach is the fitting tolerance.
    zel1_xy_curve c = arc_pieces(0, 360, 10, 0.5f);
    const zel1_xy_curve before = c;
    const float r = before._pt;
    const float bsp = before.upper_l(2 * r);
    c.join();
    EXPECT_FALSE(c.open());
    EXPECT_NEAR(c.length(), 2 * M_PI * k_r, 0.5);
    EXPECT_LE(off_circle(c), r + 0.05);
    // The closed curve starts where the refitted stretch ends.
    expect_near(c.point(0), before.point(bsp), 1e-3);
    expect_near(c.point(c.length()), c.point(0), 0.01);
    // No sliver piece where the kept middle meets the refitted stretch.
    EXPECT_GT(shortest_piece(c), 5.0f);
    // Pieces away from the seam are carried over exactly: the control
    // points from the start up to the seam's far side are the old ones.
    const auto& old = before._bezier._p;
    const auto& now = c._bezier._p;
    std::size_t start = 0;
    while (start < old.size() && (old[start].x != now[0].x || old[start].y != now[0].y))
        ++start;
    ASSERT_LT(start, old.size());
    const std::size_t kept = old.size() - start - 3 * 2;  // all but the pieces within 2r of the seam
    for (std::size_t i = 0; i < kept; ++i)
        expect_same_point(now[i], old[start + i], std::to_string(i));
}

TEST(Zel1Join, ClosingBridgesAGap)
{
    // A gap of two degrees: the reach is three gaps, so about fourteen
    // degrees of circle are bridged by a cubic with half-chord handles, which
    // bulges outward by less than half a unit before the refit.
    zel1_xy_curve c = arc(1, 359, 0.25f, -1, 0, 0, 0.01f, 1.0f);
    const zel1_xy_point first = c.point(0);
    c.join();
    EXPECT_FALSE(c.open());
    EXPECT_LE(off_circle(c), 0.25 + 0.5);
    EXPECT_NEAR(c.length(), 2 * M_PI * k_r, 1.0);
    expect_near(c.point(c.length()), c.point(0), 0.01);
    // The former gap is crossed near the circle at 0 degrees.
    EXPECT_LT(c.distance({k_r, 0}, 1e9f), 0.75f);
    // The curve now starts where the refitted stretch ends, past the old start.
    EXPECT_GT(zel1_xy_distance(c.point(0), first), 5.0f);
}

// Whether the control points of `part`, from index `from` on, appear in
// `whole` as one run (pieces carried over unchanged).
bool carried_over(const pts& whole, const pts& part, std::size_t from, std::size_t to)
{
    for (std::size_t s = 0; s + (to - from) <= whole.size(); ++s) {
        std::size_t i = 0;
        while (from + i < to && whole[s + i].x == part[from + i].x && whole[s + i].y == part[from + i].y)
            ++i;
        if (from + i == to)
            return true;
    }
    return false;
}

TEST(Zel1Join, ClosingAWideGapKeepsTheLoop)
{
    // Arcs of five-degree pieces. The reach is three gaps, but never more
    // than a sixth of the length: beyond that the dropped and transition
    // stretches ate the whole curve (290 and 300 degrees closed to a point,
    // 320 to a loop of 340 round a flat bridge).
    struct Case {
        float degrees;
        bool capped;  // three gaps exceed a sixth of the length
        double off;   // how far the refit through the bridge may leave the circle
    };
    const Case cases[] = {{290, true, 16}, {300, true, 12}, {320, true, 4}, {345, false, 9}, {355, false, 2.5}};
    for (const Case& k : cases) {
        zel1_xy_curve c = arc_pieces(0, k.degrees, 5);
        const zel1_xy_curve before = c;
        const float len = before.length();
        const float gap = zel1_xy_distance(before.point(0), before.point(len));
        const float r = k.capped ? len / 6 : 3 * gap;
        ASSERT_EQ(k.capped, 3 * gap > len / 6) << k.degrees;
        c.join();
        EXPECT_FALSE(c.open());
        EXPECT_NEAR(c.length(), 2 * M_PI * k_r, 0.04 * 2 * M_PI * k_r) << k.degrees;
        EXPECT_LE(off_circle(c), k.off) << k.degrees;
        // It runs all the way round, the former gap included.
        for (int a = 0; a < 360; a += 10) {
            const zel1_xy_point q{static_cast<float>(k_r * std::cos(a * M_PI / 180)),
                                  static_cast<float>(k_r * std::sin(a * M_PI / 180))};
            EXPECT_LE(c.distance(q, 1e9f), k.off) << k.degrees << " at " << a;
        }
        expect_near(c.point(c.length()), c.point(0), 0.01);
        // The reach: the loop starts where the transition after the dropped
        // start ends, and the pieces between the transitions are the old ones.
        const float bsp = before.upper_l(2 * r);
        const float asp = before.lower_l(len - 2 * r);
        expect_near(c.point(0), before.point(bsp), 1e-3);
        const std::size_t first = 3 * static_cast<std::size_t>(std::lround(bsp / len * before._bezier.size()));
        const std::size_t last = 3 * static_cast<std::size_t>(std::lround(asp / len * before._bezier.size())) + 1;
        ASSERT_LT(first + 3, last) << k.degrees;
        EXPECT_TRUE(carried_over(c._bezier._p, before._bezier._p, first, last)) << k.degrees;
    }
}

TEST(Zel1Join, ClosingASinglePieceRefitsItWhole)
{
    // One cubic piece whose ends nearly touch: the reach is below half its
    // length, so a joint is added in the middle and everything but it is
    // refitted through the bridge.
    zel1_xy_curve c(pts{{0, 0}, {-120, 150}, {120, 150}, {2, 0}}, 3, true, 0.5f, -1, 0, 0, 0.01f, 2);
    const zel1_xy_point top = c.point(c.length() * 0.5f);
    c.join();
    EXPECT_FALSE(c.open());
    EXPECT_LT(c.distance(top, 1e9f), 1.0f);
    expect_near(c.point(c.length()), c.point(0), 0.01);
    EXPECT_GT(c._bezier.size(), 1u);
}

TEST(Zel1Join, JoiningTwoArcsKeepsTheEndsAndStaysOnTheCircle)
{
    struct Case {
        float gap;     // degrees between the arcs
        double bulge;  // how far the half-chord bridge may leave the circle
    };
    const Case cases[] = {{0.0f, 0.05}, {1.0f, 0.2}, {3.0f, 0.9}};
    for (const Case& k : cases) {
        zel1_xy_curve a = arc(0, 120, 0.25f);
        const zel1_xy_curve b = arc(120 + k.gap, 240, 0.25f);
        const zel1_xy_point start = a._bezier._p.front();
        const zel1_xy_point end = b._bezier._p.back();
        a.join(&b);
        EXPECT_TRUE(a.open());
        expect_same_point(a._bezier._p.front(), start);
        expect_same_point(a._bezier._p.back(), end);
        EXPECT_LE(off_circle(a), 0.25 + k.bulge) << k.gap;
        EXPECT_NEAR(a.length(), 240 * M_PI / 180 * k_r, 1.0) << k.gap;
        // The bridge runs along the circle through the former gap.
        const double mid = (120 + k.gap / 2) * M_PI / 180;
        const zel1_xy_point gap{static_cast<float>(k_r * std::cos(mid)), static_cast<float>(k_r * std::sin(mid))};
        EXPECT_LT(a.distance(gap, 1e9f), 0.25 + k.bulge) << k.gap;
        // Smooth across the former gap: no corner in the sample directions.
        for (std::size_t i = 1; i + 1 < a._s.size(); ++i) {
            const zel1_xy_point u = a._s[i].p - a._s[i - 1].p;
            const zel1_xy_point v = a._s[i + 1].p - a._s[i].p;
            const float lu = zel1_xy_length(u), lv = zel1_xy_length(v);
            if (lu > 0.2f && lv > 0.2f) {
                EXPECT_GT(zel1_xy_dot(u, v) / (lu * lv), 0.99f) << k.gap << " at " << a._s[i].l;
            }
        }
    }
}

TEST(Zel1Join, JoiningRefitsOnlyTheStretchAroundTheGap)
{
    // Pieces of ten degrees (17.45 long), a gap of one degree: the reach is
    // 5.2, so only the last piece of a and the first piece of b lie within
    // twice the reach of the gap and are refitted.
    zel1_xy_curve a = arc_pieces(0, 120, 10);
    const zel1_xy_curve b = arc_pieces(121, 241, 10);
    const zel1_xy_curve a0 = a;
    a.join(&b);
    const auto& now = a._bezier._p;
    const auto& pa = a0._bezier._p;
    const auto& pb = b._bezier._p;
    const std::size_t keep_a = pa.size() - 3;
    const std::size_t keep_b = pb.size() - 3;
    ASSERT_GT(now.size(), keep_a + keep_b);
    for (std::size_t i = 0; i < keep_a; ++i)
        expect_same_point(now[i], pa[i], "a " + std::to_string(i));
    for (std::size_t i = 0; i < keep_b; ++i)
        expect_same_point(now[now.size() - 1 - i], pb[pb.size() - 1 - i], "b " + std::to_string(i));
    EXPECT_GT(shortest_piece(a), 5.0f);
    // The refitted stretch closes the gap on the circle.
    EXPECT_LE(off_circle(a), 0.25 + 0.1);
    EXPECT_LT(a.distance({static_cast<float>(k_r * std::cos(120.5 * M_PI / 180)),
                          static_cast<float>(k_r * std::sin(120.5 * M_PI / 180))},
                         1e9f),
              0.3f);
}

TEST(Zel1Join, JoiningAcrossAWideGapKeepsBothCurves)
{
    // Three gaps of reach ran past the shorter curve, which was dropped with
    // the stretch of the other next to the gap (0-120 and 190-240 degrees
    // gave a curve of 173 instead of 419). The reach stops at half the
    // shorter curve, so each keeps a full transition stretch.
    struct Case {
        float a0, a1, b0, b1;  // degrees
    };
    const Case cases[] = {{0, 120, 150, 240}, {0, 120, 190, 240}, {0, 60, 100, 300}, {0, 200, 260, 300}};
    for (const Case& k : cases) {
        const std::string what = std::to_string(k.a1) + "+" + std::to_string(k.b0);
        zel1_xy_curve a = arc_pieces(k.a0, k.a1, 5);
        const zel1_xy_curve b = arc_pieces(k.b0, k.b1, 5);
        const zel1_xy_curve a0 = a;
        const float gap = zel1_xy_distance(a.point(a.length()), b.point(0));
        const float r = std::min(a.length(), b.length()) / 2;
        ASSERT_GT(3 * gap, r) << what;
        a.join(&b);
        EXPECT_TRUE(a.open());
        expect_same_point(a._bezier._p.front(), a0._bezier._p.front(), what);
        expect_same_point(a._bezier._p.back(), b._bezier._p.back(), what);
        // Gaps of up to seventy degrees are bridged by a cubic with half-chord
        // handles, which bulges; a fifth of the radius is the bound.
        const double span = (k.b1 - k.a0) * M_PI / 180 * k_r;
        EXPECT_NEAR(a.length(), span, 0.04 * span) << what;
        EXPECT_LE(off_circle(a), 0.2 * k_r) << what;
        for (float d = k.a0; d <= k.b1; d += 5) {
            const zel1_xy_point q{static_cast<float>(k_r * std::cos(d * M_PI / 180)),
                                  static_cast<float>(k_r * std::sin(d * M_PI / 180))};
            EXPECT_LE(a.distance(q, 1e9f), 0.2f * k_r) << what << " at " << d;
        }
        // a's pieces before its transition and b's after its own are kept
        // (none of the shorter one, which is all transition).
        const std::size_t keep_a =
            3 *
            static_cast<std::size_t>(std::lround(a0.lower_l(a0.length() - 2 * r) / a0.length() * a0._bezier.size()));
        const std::size_t from_b =
            3 * static_cast<std::size_t>(std::lround(b.upper_l(2 * r) / b.length() * b._bezier.size()));
        for (std::size_t i = 0; i < keep_a; ++i)
            expect_same_point(a._bezier._p[i], a0._bezier._p[i], what + " a " + std::to_string(i));
        const std::size_t tail = b._bezier._p.size() - from_b;
        EXPECT_GT(keep_a + tail, 10u) << what;
        for (std::size_t i = 0; i < tail; ++i)
            expect_same_point(a._bezier._p[a._bezier._p.size() - tail + i], b._bezier._p[from_b + i],
                              what + " b " + std::to_string(i));
    }
}

TEST(Zel1Join, JoiningTakesTheSmallerTolerancesAndTheLargerFilterCount)
{
    zel1_xy_curve a = arc(0, 120, 0.5f, 0.8f, 0.0f, 0, 0.02f, 2.0f);
    const zel1_xy_curve b = arc(125, 240, 0.7f, 0.5f, 0.1f, 1, 0.01f, 3.0f);
    a.join(&b);
    EXPECT_EQ(a._pt, 0.5f);
    EXPECT_EQ(a._ct, 0.5f);
    EXPECT_EQ(a._st, 0.0f);
    EXPECT_EQ(a._fn, 1);
    EXPECT_EQ(a._ft, 0.01f);
    EXPECT_EQ(a._lt, 2.0f);
}

TEST(Zel1Join, JoiningWithAnEmptyCurve)
{
    const zel1_xy_curve b = arc(0, 90, 0.7f, 0.5f, 0.1f, 1, 0.01f, 3.0f);
    zel1_xy_curve empty;
    empty.join(&b);
    EXPECT_TRUE(empty.open());
    EXPECT_EQ(empty.degree(), 3);
    EXPECT_EQ(empty._pt, 0.7f);
    EXPECT_EQ(empty._fn, 1);
    EXPECT_EQ(empty._lt, 3.0f);
    EXPECT_EQ(empty.length(), b.length());
    EXPECT_EQ(empty._bezier._p.size(), b._bezier._p.size());

    zel1_xy_curve c = b;
    const zel1_xy_curve nothing;
    c.join(&nothing);
    expect_unchanged(c, b);
    EXPECT_EQ(c._pt, 0.7f);

    // Degrees must agree only when both have length.
    zel1_xy_curve quad(circle_points(0, 90), {}, {}, 2, true, 0.5f, -1, 0, 0, 0.01f, 2);
    const zel1_xy_curve quad0 = quad;
    EXPECT_EQ(message_of([&] { quad.join(&b); }), curve_msg("degree() == a->degree()", 273));
    expect_unchanged(quad, quad0);
    quad.join(&nothing);
    EXPECT_EQ(quad.degree(), 2);
}

TEST(Zel1Join, AFailureInsideAJoinLeavesBothCurvesAsTheyWere)
{
    // Curves made from control points with fitting tolerance 0: the joins get
    // as far as the fitting of the bridge, which refuses the tolerance. The
    // working curves are freed on the way out (checked in the sanitizer build).
    zel1_xy_curve a = arc_pieces(0, 120, 10, 0.0f);
    const zel1_xy_curve b = arc_pieces(130, 250, 10, 0.0f);
    const zel1_xy_curve a0 = a;
    EXPECT_EQ(message_of([&] { a.join(&b); }), k_fit_text);
    expect_unchanged(a, a0);
    EXPECT_TRUE(a.open());

    zel1_xy_curve loop = arc_pieces(0, 300, 10, 0.0f);
    const zel1_xy_curve loop0 = loop;
    EXPECT_EQ(message_of([&] { loop.join(); }), k_fit_text);
    expect_unchanged(loop, loop0);

    // join1 on a closed curve fails in its first cut, after copying.
    zel1_xy_curve closed = arc(0, 300);
    closed.rejoin();
    EXPECT_EQ(message_of([&] { delete zel1_xy_curve::join1(&closed); }),
              curve_msg("open() && 0 <= m && m <= length()", 296));
    EXPECT_EQ(message_of([&] { delete zel1_xy_curve::join1(&a0, &closed); }),
              curve_msg("open() && 0 <= m && m <= length()", 296));
}

TEST(Zel1Join, Join1LeavesItsArgumentsAlone)
{
    const zel1_xy_curve a = arc(0, 120);
    const zel1_xy_curve b = arc(125, 240);
    const zel1_xy_curve a0 = a;
    const zel1_xy_curve b0 = b;
    const std::unique_ptr<zel1_xy_curve> open(zel1_xy_curve::join1(&a, &b));
    const std::unique_ptr<zel1_xy_curve> closed(zel1_xy_curve::join1(&a));
    EXPECT_TRUE(open->open());
    EXPECT_FALSE(closed->open());
    expect_unchanged(a, a0);
    expect_unchanged(b, b0);
}

TEST(Zel1Join, RefitKeepsTheEndsAndTheShape)
{
    zel1_xy_curve c = arc(0, 200, 0.25f);
    const zel1_xy_curve before = c;
    c.refit({}, {});
    EXPECT_TRUE(c.open());
    expect_near(c.point(0), before.point(0), 1e-4);
    expect_near(c.point(c.length()), before.point(before.length()), 1e-4);
    for (const auto& s : before._s)
        EXPECT_LE(c.distance(s.p, 1e9f), 0.3f);
    EXPECT_EQ(c._pt, before._pt);

    // A given start direction is taken.
    zel1_xy_curve d = arc(0, 90, 0.25f);
    d.refit({1, 1}, {});
    const zel1_xy_point t = d.upper_derivative(0);
    EXPECT_NEAR(t.x, t.y, 1e-3f * std::fabs(t.x));
    EXPECT_GT(t.x, 0.0f);

    zel1_xy_curve bad(circle_points(0, 90), 3, true, 0.0f, -1, 0, 0, 0.01f, 2);
    bad = zel1_xy_curve(pts{{0, 0}, {1, 1}, {2, 1}, {3, 0}}, 3, true, 0.0f, -1, 0, 0, 0.01f, 2);
    const zel1_xy_curve bad0 = bad;
    EXPECT_EQ(message_of([&] { bad.refit({}, {}); }), k_fit_text);
    expect_unchanged(bad, bad0);
}

}  // namespace
