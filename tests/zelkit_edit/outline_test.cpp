/*
 * Checks the outlines that the library draws around a brush polygon carried along a list of
 * placements. Small helpers build closed brushes and placement matrices, the library turns them
 * into outline points, and geometry code in double, with Clipper for polygon unions and
 * differences, measures the result. Single placements and short hand-made trajectories pin down
 * points, cut marks and error texts, while the parameterised strokes compare whole regions by area
 * and by containment. Brushes and full outlines both end with a copy of their first point, which
 * the checks have to skip or tolerate. The tests share no mutable state, so their order does not
 * matter.
 */
#include <gtest/gtest.h>

#include <clipper.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/zelkit/support.h"
#include "zelkit/src/zel1_xy_outline.h"

namespace {

using Brush = std::vector<zel1_lcd_xy_point>;
using Trajectory = std::vector<zel1_xy_matrix>;
using Outline = std::vector<zel1_lcd_xy_point>;

using support::k_pi;
using support::message_of;

// Regular k-gon of radius r, closed by a repeat of its first vertex; ld and
// ud are the directions of the edges arriving at and leaving each vertex.
Brush polygon_brush(int k, float r, bool counter_clockwise = true, float squash = 1.0f)
{
    std::vector<zel1_xy_point> v;
    for (int i = 0; i < k; ++i) {
        // The sign of the angle step sets the winding, and the offset of 0.3 radians tilts the
        // polygon. With k = 4 the vertices sit near 17, 107, 197 and 287 degrees, so no edge of
        // the square is parallel to an axis and the lowest and highest vertices are unique.
        const double a = (counter_clockwise ? 1 : -1) * 2 * k_pi * i / k + 0.3;
        v.push_back({static_cast<float>(r * std::cos(a)), static_cast<float>(squash * r * std::sin(a))});
    }
    Brush b;
    for (int i = 0; i < k; ++i) {
        zel1_lcd_xy_point q;
        q.p = v[i];
        // Adding k before the modulo keeps the index from going below zero: for k = 7, vertex 0
        // takes its arriving edge from vertex 6.
        q.ld = v[i] - v[(i + k - 1) % k];
        q.ud = v[(i + 1) % k] - v[i];
        b.push_back(q);
    }
    // The closing point copies ld and ud as well, so both ends of the brush carry the same edge
    // directions. This needs k of at least 1. A k-gon therefore has k + 1 entries.
    b.push_back(b.front());
    return b;
}

// A point maps to x' = a*x + c*y + tx and y' = b*x + d*y + ty, so sx and sy stretch along the
// brush's own axes, which then turn with it. With angle pi/2 and sx = 2, the point (1, 0) becomes
// (2, 0) and then (0, 2), before the translation is added.
zel1_xy_matrix placement(double x, double y, double angle = 0, double sx = 1, double sy = 1)
{
    // Scale first, then rotate, in the row-vector convention of the library.
    zel1_xy_matrix m;
    const double c = std::cos(angle), s = std::sin(angle);
    m.a = static_cast<float>(sx * c);
    m.b = static_cast<float>(sx * s);
    m.c = static_cast<float>(-sy * s);
    m.d = static_cast<float>(sy * c);
    m.tx = static_cast<float>(x);
    m.ty = static_cast<float>(y);
    return m;
}

// Returns each distinct brush vertex once, in brush order and without the closing copy. Exact
// comparisons against outline points work because both are float values, not recomputed in double.
std::vector<zel1_xy_point> placed(const Brush& b, const zel1_xy_matrix& m)
{
    std::vector<zel1_xy_point> out;
    // Writing i + 1 < size() instead of i < size() - 1 makes an empty brush give an empty result,
    // since the unsigned subtraction would wrap around.
    for (std::size_t i = 0; i + 1 < b.size(); ++i)
        out.push_back(zel1_xy_apply(m, b[i].p));
    return out;
}

// ---- independent geometry in double ---------------------------------------------

double distance_to_segment(const zel1_xy_point& p, const zel1_xy_point& a, const zel1_xy_point& b)
{
    const double vx = b.x - a.x, vy = b.y - a.y;
    const double wx = p.x - a.x, wy = p.y - a.y;
    const double vv = vx * vx + vy * vy;
    // A segment of zero length gives t = 0 and so the distance to its single point. That case does
    // occur: the wrap-around edge of a closed outline joins two equal points. Clamping handles
    // points past an end: from (0, 0) to (10, 0), the point (13, 4) has t = 1.3, clamped to 1, and
    // distance 5.
    double t = vv > 0 ? (wx * vx + wy * vy) / vv : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(wx - t * vx, wy - t * vy);
}

// Winding number of the closed polygon o around p.
int winding(const Outline& o, const zel1_xy_point& p)
{
    int w = 0;
    for (std::size_t i = 0; i < o.size(); ++i) {
        const zel1_xy_point& a = o[i].p;
        const zel1_xy_point& b = o[(i + 1) % o.size()].p;
        const double side = (double(b.x) - a.x) * (double(p.y) - a.y) - (double(p.x) - a.x) * (double(b.y) - a.y);
        // Each edge includes its lower end and excludes its upper end, so a ray passing exactly
        // through a vertex is not counted twice, and horizontal edges count for nothing. An upward
        // edge adds 1 when p is on its left, a downward edge subtracts 1 when p is on its right.
        // For p exactly on the boundary the answer can go either way, so callers pair this with
        // distance_to_outline.
        if (a.y <= p.y) {
            if (b.y > p.y && side > 0)
                ++w;
        } else if (b.y <= p.y && side < 0) {
            --w;
        }
    }
    return w;
}

double distance_to_outline(const Outline& o, const zel1_xy_point& p)
{
    // An outline with no points leaves this huge start value as the result, which fails any
    // tolerance check.
    double d = 1e300;
    for (std::size_t i = 0; i < o.size(); ++i)
        d = std::min(d, distance_to_segment(p, o[i].p, o[(i + 1) % o.size()].p));
    return d;
}

constexpr double k_scale = 1000.0;  // clipper works on integers

// Snaps coordinates to a grid of 0.001 units. Rounding rather than truncating keeps the error at
// half a step and does not pull negative values towards zero: -0.0007 becomes -1, not 0.
ClipperLib::Path to_path(const std::vector<zel1_xy_point>& v)
{
    ClipperLib::Path path;
    for (const zel1_xy_point& p : v)
        path.push_back(ClipperLib::IntPoint(static_cast<ClipperLib::cInt>(std::llround(p.x * k_scale)),
                                            static_cast<ClipperLib::cInt>(std::llround(p.y * k_scale))));
    return path;
}

// The non-zero rule keeps overlaps filled, where an even-odd rule would punch holes in them. It
// relies on the polygons of one call winding the same way, since opposite windings could cancel
// where they overlap; stamps of one brush with positive scales do, and so do the hulls. It also
// fills an outline that crosses over itself.
ClipperLib::Paths union_of(const std::vector<std::vector<zel1_xy_point>>& polygons)
{
    ClipperLib::Clipper c;
    for (const auto& v : polygons)
        c.AddPath(to_path(v), ClipperLib::ptSubject, true);
    ClipperLib::Paths out;
    c.Execute(ClipperLib::ctUnion, out, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    return out;
}

// Gives the part of a outside b. The order matters, so the sweep test needs one call for stamps
// missing from the outline and another for outline beyond the sweep.
ClipperLib::Paths difference_of(const ClipperLib::Paths& a, const ClipperLib::Paths& b)
{
    ClipperLib::Clipper c;
    c.AddPaths(a, ClipperLib::ptSubject, true);
    c.AddPaths(b, ClipperLib::ptClip, true);
    ClipperLib::Paths out;
    c.Execute(ClipperLib::ctDifference, out, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    return out;
}

// Clipper's areas are signed by winding and holes wind opposite to their outer path, so the plain
// sum subtracts holes. The absolute value has to come after the sum for that reason. Both axes are
// scaled, hence the square: a 10 by 10 square measures 1e8 on the grid and 100 here.
double area_of(const ClipperLib::Paths& paths)
{
    double a = 0;
    for (const auto& p : paths)
        a += ClipperLib::Area(p);
    return std::fabs(a) / (k_scale * k_scale);
}

// Builds the hull as two chains over the points sorted by x and then y, giving counter-clockwise
// order without a closing copy. Turns of zero are popped too, which removes collinear points and
// duplicates, such as vertices shared by two placements. The input must not be empty.
std::vector<zel1_xy_point> convex_hull(std::vector<zel1_xy_point> p)
{
    std::sort(p.begin(), p.end(),
              [](const zel1_xy_point& a, const zel1_xy_point& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    auto turn = [](const zel1_xy_point& o, const zel1_xy_point& a, const zel1_xy_point& b) {
        return (double(a.x) - o.x) * (double(b.y) - o.y) - (double(a.y) - o.y) * (double(b.x) - o.x);
    };
    std::vector<zel1_xy_point> h(2 * p.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        while (k >= 2 && turn(h[k - 2], h[k - 1], p[i]) <= 0)
            --k;
        h[k++] = p[i];
    }
    // The upper chain runs back from the point before the last, which is already on the lower
    // chain. The limit t stops it from popping anything of that lower chain. For the corners of a
    // unit square the first pass leaves k = 3, so t = 4, and this pass ends with k = 5.
    for (std::size_t i = p.size() - 1, t = k + 1; i-- > 0;) {
        while (k >= t && turn(h[k - 2], h[k - 1], p[i]) <= 0)
            --k;
        h[k++] = p[i];
    }
    // The upper chain ends on the starting point again, so the last entry is dropped.
    h.resize(k - 1);
    return h;
}

std::vector<zel1_xy_point> positions(const Outline& o)
{
    std::vector<zel1_xy_point> v;
    for (const auto& q : o)
        v.push_back(q.p);
    return v;
}

// ---- a single placement -------------------------------------------------------

TEST(Zel1XyOutline, OnePlacementGivesEveryPlacedVertexOnceAndCloses)
{
    // The brush may wind either way, and the same expectations must hold for both.
    for (bool ccw : {true, false}) {
        const Brush b = polygon_brush(7, 3.0f, ccw);
        const zel1_xy_matrix m = placement(10, -4, 0.7, 1.5, 0.8);
        for (float bt : {-1.0f, 0.0f}) {
            Outline o;
            zel1_xy_outline::outline({m}, b, 0.0f, bt, o);
            ASSERT_EQ(o.size(), b.size());  // 7 vertices plus the closing point
            EXPECT_EQ(o.front().p.x, o.back().p.x);
            EXPECT_EQ(o.front().p.y, o.back().p.y);
            std::vector<zel1_xy_point> want = placed(b, m);
            // Starts at 1 because point 0 equals the last point. Erasing each match from want
            // means a vertex returned twice fails on its second appearance, and the size check
            // above then makes the match complete.
            for (std::size_t i = 1; i < o.size(); ++i) {
                auto it = std::find_if(want.begin(), want.end(),
                                       [&](const zel1_xy_point& p) { return p.x == o[i].p.x && p.y == o[i].p.y; });
                ASSERT_NE(it, want.end()) << "point " << i << " is not a placed vertex, or repeated";
                want.erase(it);
                EXPECT_EQ(o[i].l, 0.0f);
            }
            // The lowest and the highest placed vertex are the smooth joints
            // between the two halves, unless no bend counts as sharp.
            const auto lowest =
                *std::min_element(o.begin(), o.end(), [](const auto& p, const auto& q) { return p.p.y < q.p.y; });
            const auto highest =
                *std::max_element(o.begin(), o.end(), [](const auto& p, const auto& q) { return p.p.y < q.p.y; });
            int smooth = 0;
            for (std::size_t i = 1; i < o.size(); ++i)
                if (o[i].c == zel1_cut_smooth) {
                    ++smooth;
                    EXPECT_TRUE(o[i].p.y == lowest.p.y || o[i].p.y == highest.p.y);
                }
            EXPECT_EQ(smooth, bt == -1.0f ? 0 : 2);
            // The outline begins, and so also closes, at the lowest placed vertex.
            EXPECT_EQ(o.front().p.y, lowest.p.y);
        }
    }
}

TEST(Zel1XyOutline, OutlineChecksItsArguments)
{
    const Brush b = polygon_brush(5, 1.0f);
    const Trajectory t{placement(0, 0)};
    // The expected text stops just before the line number, and the check below only asks that the
    // message starts with it, so moving code inside the library does not break the test.
    const std::string text =
        "0 < t.size() && 1 < b.size() && 0 <= pt && -1 <= bt && bt <= 1, file "
        "zelkit/src/zel1_xy_outline, line ";
    Outline o;
    // Each call breaks one condition of the checked expression. The NaN case is refused because 0
    // <= pt is false for NaN; a check written as pt < 0 would let it through.
    const std::function<void()> bad[] = {
        [&] { zel1_xy_outline::outline(t, b, 0.0f, 1.5f, o); },
        [&] { zel1_xy_outline::outline(t, b, -1.0f, 0.0f, o); },
        [&] { zel1_xy_outline::outline(t, b, 0.0f, -1.01f, o); },
        [&] { zel1_xy_outline::outline({}, b, 0.0f, 0.0f, o); },
        [&] { zel1_xy_outline::outline(t, Brush(1), 0.0f, 0.0f, o); },
        [&] { zel1_xy_outline::outline(t, b, std::nanf(""), 0.0f, o); },
    };
    for (const auto& f : bad)
        EXPECT_EQ(message_of(f).rfind(text, 0), 0u) << message_of(f);
    // The one-side entry points check nothing of their own, but an empty
    // brush is refused rather than walked.
    EXPECT_NE(message_of([&] { zel1_xy_outline::right_outline(t, Brush{}, 0.0f, 0.0f, o); }).find("1 < b.size()"),
              std::string::npos);
}

TEST(Zel1XyOutline, RightmostRefusesAStartOutsideTheBrush)
{
    const Brush b = polygon_brush(6, 1.0f);
    const Brush other = polygon_brush(6, 1.0f);
    const zel1_xy_matrix m = placement(0, 0);
    const std::string w = message_of([&] {
        zel1_xy_outline_generator::rightmost(b.begin(), b.end() - 1, other.begin(), m, zel1_xy_point{1, 0});
    });
    EXPECT_EQ(w.rfind("f <= l && f <= p && p <= l, file zelkit/src/zel1_xy_outline, line ", 0), 0u) << w;
}

TEST(Zel1XyOutline, RightmostFindsTheExtremeVertexFromAnyStart)
{
    const Brush b = polygon_brush(11, 2.0f, true, 0.5f);
    const zel1_xy_matrix m = placement(5, 5, 0.4, 1.0, 2.0);
    for (int k = 0; k < 16; ++k) {
        const double a = 2 * k_pi * k / 16;
        const zel1_xy_point d{static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
        // Brute force: the largest signed distance to the right of d.
        double best = -1e300;
        for (std::size_t i = 0; i + 1 < b.size(); ++i) {
            // Subtracting the translation leaves only the rotated and scaled vertex, so the value
            // is measured from the brush origin. With d = (0, 1) and q = (2, 0) it is 2*1 - 0*0 =
            // 2, positive because q lies to the right of d.
            const zel1_xy_point q = zel1_xy_apply(m, b[i].p) - zel1_xy_point{m.tx, m.ty};
            best = std::max(best, double(q.x) * d.y - double(q.y) * d.x);
        }
        for (auto p = b.begin(); p != b.end(); ++p) {  // the closing duplicate included
            const auto r = zel1_xy_outline_generator::rightmost(b.begin(), b.end() - 1, p, m, d);
            EXPECT_NEAR(r.second, best, 1e-5) << "direction " << k;
            // Starting from the closing copy is allowed, but the result must name one of the 11
            // distinct vertices and not that copy.
            EXPECT_LT(r.first, b.end() - 1);
        }
    }
    // No direction: the start with value 0.
    const auto r = zel1_xy_outline_generator::rightmost(b.begin(), b.end() - 1, b.begin() + 3, m, zel1_xy_point{});
    EXPECT_EQ(r.first, b.begin() + 3);
    EXPECT_EQ(r.second, 0.0f);
}

// ---- swept strokes --------------------------------------------------------------

struct Stroke {
    const char* name;
    int vertices;
    bool counter_clockwise;
    std::function<zel1_xy_matrix(double)> at;  // placement at s in [0, 1]
    // Must be at least 2, because the test divides by placements - 1 to spread s from 0 to 1.
    int placements;
};

// The strokes cover straight motion, arcs to both sides, a turning brush, a growing brush and
// sharp corners. Placement counts must stay dense enough for the stamps alone to cover nearly the
// whole sweep, as the test compares those areas too.
const Stroke k_strokes[] = {
    {"straight", 9, true, [](double s) { return placement(100 * s, 20 * s); }, 60},
    {"left arc, rotating brush", 12, true,
     [](double s) { return placement(40 * std::cos(2.5 * s), 40 * std::sin(2.5 * s), 3 * s, 1.0, 0.4); }, 240},
    {"right arc", 8, true,
     [](double s) { return placement(40 * std::cos(-2.5 * s), 40 * std::sin(-2.5 * s), -s, 1.2, 0.6); }, 90},
    {"zigzag", 10, true,
     [](double s) {
         const double x = 120 * s;
         // A triangle wave: y is 25 at s = 0, 0.5 and 1, and 0 at s = 0.25 and 0.75. With 241
         // placements s moves in steps of 1/240, so placements 60, 120 and 180 land on the turning
         // points and the tips are not cut off.
         const double y = 25 * std::fabs(std::fmod(4 * s, 2.0) - 1);
         return placement(x, y, 0.5, 1.0, 0.5);
     },
     241},
    {"growing brush", 9, true, [](double s) { return placement(30 * s, 0, 0, 1 + 6 * s, 1 + 6 * s); }, 40},
    {"sharp right turns", 6, true,
     [](double s) {
         // Around a square, clockwise.
         const double u = 4 * s;
         // At s = 1, u is 4, and side 4 would read past the end of the corner arrays. Capping it
         // at 3 gives f = 1, which is the end of the last side.
         const int side = std::min(3, static_cast<int>(u));
         const double f = u - side;
         const double xs[] = {0, 50, 50, 0, 0}, ys[] = {0, 0, -50, -50, 0};
         return placement(xs[side] + f * (xs[side + 1] - xs[side]), ys[side] + f * (ys[side + 1] - ys[side]), 0.2, 1.0,
                          0.7);
     },
     241},
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter in
// failure messages, instead of dumping the bytes of the struct. It has to stay in the namespace of
// Stroke.
void PrintTo(const Stroke& s, std::ostream* os)
{
    *os << s.name;
}

class SweptStroke : public ::testing::TestWithParam<Stroke> {};

TEST_P(SweptStroke, OutlineHoldsEveryPlacementAndMatchesTheSweptArea)
{
    const Stroke& s = GetParam();
    const Brush b = polygon_brush(s.vertices, 4.0f, s.counter_clockwise);
    Trajectory t;
    for (int i = 0; i < s.placements; ++i)
        t.push_back(s.at(double(i) / (s.placements - 1)));

    Outline o;
    // A zero cut tolerance keeps the corners on the inside of turns, so the outline may overlap
    // itself there. That is harmless to the checks below, which use non-zero winding.
    zel1_xy_outline::outline(t, b, 0.0f, 0.5f, o);
    ASSERT_GE(o.size(), 4u);
    EXPECT_EQ(o.front().p.x, o.back().p.x);
    EXPECT_EQ(o.front().p.y, o.back().p.y);

    // Every placed brush vertex lies inside the outline or on it. Where a
    // brush edge runs almost parallel to the motion while the brush turns,
    // the hull of two placements can zigzag between both copies of that edge;
    // the outline follows one copy, leaving out a sliver far thinner than the
    // brush: "on it" therefore allows 1% of the brush radius.
    std::vector<std::vector<zel1_xy_point>> placed_polygons;
    for (std::size_t i = 0; i < t.size(); ++i) {
        placed_polygons.push_back(placed(b, t[i]));
        for (const zel1_xy_point& p : placed_polygons.back())
            EXPECT_TRUE(winding(o, p) != 0 || distance_to_outline(o, p) < 0.04)
                << s.name << ": placement " << i << ", vertex (" << p.x << ", " << p.y << ") outside, distance "
                << distance_to_outline(o, p);
    }

    // Between two placements the brush sweeps the hull of the pair; the
    // outline's region is the union of those hulls.
    std::vector<std::vector<zel1_xy_point>> hulls;
    // Relies on placed_polygons having one entry per placement in the same order as t, so that
    // neighbours in the list are neighbours along the stroke.
    for (std::size_t i = 0; i + 1 < t.size(); ++i) {
        std::vector<zel1_xy_point> both = placed_polygons[i];
        both.insert(both.end(), placed_polygons[i + 1].begin(), placed_polygons[i + 1].end());
        hulls.push_back(convex_hull(both));
    }
    const ClipperLib::Paths region = union_of({positions(o)});
    const ClipperLib::Paths swept = union_of(hulls);
    const ClipperLib::Paths stamps = union_of(placed_polygons);
    const double a_region = area_of(region);
    const double a_swept = area_of(swept);
    const double a_stamps = area_of(stamps);
    EXPECT_NEAR(a_region, a_swept, 0.002 * a_swept) << s.name;
    // Dense placements: the stamps alone nearly fill the sweep.
    EXPECT_NEAR(a_region, a_stamps, 0.03 * a_stamps) << s.name;
    // Equal areas alone would not notice an outline that is too large in one place and too small
    // in another. These two differences check both directions: no stamp sticks out of the region,
    // and the region does not reach beyond the sweep.
    EXPECT_LT(area_of(difference_of(stamps, region)), 1e-4 * a_stamps) << s.name;
    EXPECT_LT(area_of(difference_of(region, swept)), 2e-3 * a_swept) << s.name;
}

// Test names may hold only letters, digits and underscores, while the stroke names contain spaces
// and commas, so the index is used. Reordering k_strokes therefore renames the tests.
INSTANTIATE_TEST_SUITE_P(Strokes, SweptStroke, ::testing::ValuesIn(k_strokes),
                         [](const ::testing::TestParamInfo<Stroke>& i) { return std::to_string(i.index); });

TEST(Zel1XyOutline, RepeatedTranslationsCountOnce)
{
    const Brush b = polygon_brush(8, 2.0f);
    const Trajectory t{placement(0, 0), placement(10, 0), placement(20, 5)};
    // The repeats differ in their linear parts: only the first of a run counts.
    const Trajectory r{placement(0, 0),       placement(0, 0, 1.0, 3, 3), placement(10, 0),
                       placement(10, 0, 0.5), placement(10, 0),           placement(20, 5)};
    // r holds runs of 2, 3 and 1 placements at the three positions of t, and the first of each run
    // equals the matching entry of t. Both sides must therefore come out identical, point by point
    // and mark by mark.
    for (bool right : {true, false}) {
        Outline a, c;
        if (right) {
            zel1_xy_outline::right_outline(t, b, 0.0f, 0.0f, a);
            zel1_xy_outline::right_outline(r, b, 0.0f, 0.0f, c);
        } else {
            zel1_xy_outline::left_outline(t, b, 0.0f, 0.0f, a);
            zel1_xy_outline::left_outline(r, b, 0.0f, 0.0f, c);
        }
        ASSERT_EQ(a.size(), c.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].p.x, c[i].p.x);
            EXPECT_EQ(a[i].p.y, c[i].p.y);
            EXPECT_EQ(a[i].c, c[i].c);
        }
    }
}

TEST(Zel1XyOutline, FilterKeepsTheLargerOfTwoPlacementsAtOnePlace)
{
    const Brush b = polygon_brush(8, 2.0f);
    // The second placement is stretched only in x, by second_scale. As the angle is 0, the field a
    // of the surviving matrix is its x scale and tells which of the two was kept.
    struct Case {
        double first_scale, second_scale;
        double kept_scale;
    };
    const Case cases[] = {{1.0, 2.0, 2.0}, {2.0, 1.0, 2.0}, {1.0, 1.0, 1.0}};
    for (const Case& k : cases) {
        Trajectory t{placement(3, 4, 0, k.first_scale, k.first_scale), placement(3, 4, 0, k.second_scale, 1.0)};
        Outline o;
        zel1_xy_outline::right_left_outline(t, b, 0.0f, 0.0f, o, true);
        // The call edits the trajectory passed to it, so the filter's effect is read from t
        // itself.
        ASSERT_EQ(t.size(), 1u);
        EXPECT_FLOAT_EQ(t[0].a, static_cast<float>(k.kept_scale));
        // One placement left: half its boundary.
        EXPECT_EQ(o.size(), 4u);
    }
    // A placement inside its successor is dropped even mid-stroke.
    Trajectory t{placement(0, 0), placement(1, 0, 0, 5, 5), placement(30, 0, 0, 5, 5)};
    Outline o;
    zel1_xy_outline::right_left_outline(t, b, 0.0f, 0.0f, o, true);
    // The first brush reaches 2 units from its centre, 1 unit away from the second, whose octagon
    // of radius 10 extends at least 9.2 in every direction. It is therefore covered completely.
    // The check on tx below confirms that the small placement went and the large one stayed.
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].tx, 1.0f);
}

TEST(Zel1XyOutline, InnerCornerIsKeptOrDroppedByTheCutTolerance)
{
    // A sharp right turn: the right side is on the inside.
    const Trajectory t{placement(0, 0), placement(20, 0), placement(20, -20)};
    // Corners counts the points marked zel1_cut_corner: the trajectory has a single turn, which
    // yields 2 when the corner is kept and 0 when it is dropped.
    struct Case {
        int vertices;
        float pt;
        int corners;
    };
    // The square's two corner ends share an edge: each lies on the other's
    // tangent line, so any positive tolerance drops them. The octagon's lie
    // two edges apart.
    for (const Case& k :
         {Case{8, 0.0f, 2}, Case{8, 0.01f, 2}, Case{8, 50.0f, 0}, Case{4, 0.0f, 2}, Case{4, 0.01f, 0}}) {
        const Brush b = polygon_brush(k.vertices, 3.0f);
        Outline r;
        zel1_xy_outline::right_outline(t, b, k.pt, 0.0f, r);
        int corners = 0;
        for (const auto& q : r)
            if (q.c == zel1_cut_corner) {
                ++corners;
                // One side of a corner has no direction.
                EXPECT_TRUE(zel1_xy_is_zero(q.ld) != zel1_xy_is_zero(q.ud));
            }
        EXPECT_EQ(corners, k.corners) << k.vertices << " vertices, pt " << k.pt;
        // The outer (left) side of the same turn has no corner.
        Outline l;
        zel1_xy_outline::left_outline(t, b, k.pt, 0.0f, l);
        for (const auto& q : l)
            EXPECT_NE(q.c, zel1_cut_corner);
    }
}

TEST(Zel1XyOutline, SharpOuterBendsAreMarkedSmooth)
{
    const Brush b = polygon_brush(16, 3.0f);
    // The sharp turns change direction by about 120 degrees, with a cosine of -0.5, and the gentle
    // one by about 10 degrees, with a cosine of 0.985. They fall on either side of the 0.5 used
    // for bt.
    struct Case {
        const char* what;
        Trajectory t;
        float bt;
        int joint_marks;  // at the bend around placement 1
    };
    const Case cases[] = {
        {"sharp left turn", {placement(0, 0), placement(20, 0), placement(10, 17.32)}, 0.5f, 2},
        {"sharp left turn, no bend threshold", {placement(0, 0), placement(20, 0), placement(10, 17.32)}, -1.0f, 0},
        {"gentle left turn", {placement(0, 0), placement(20, 0), placement(39.7, 3.5)}, 0.5f, 0},
    };
    for (const Case& k : cases) {
        Outline r;
        zel1_xy_outline::right_outline(k.t, b, 0.0f, k.bt, r);
        int joint = 0, cap = 0;
        for (const auto& q : r) {
            if (q.c != zel1_cut_smooth)
                continue;
            // Vertices placed around (20, 0) are 3 units from it, and the small excess absorbs
            // float rounding. The other two placements are about 20 units away, so their vertices
            // are at least 17 units off and count as cap.
            if (zel1_xy_distance(q.p, {20, 0}) < 3.01f)
                ++joint;
            else
                ++cap;
        }
        EXPECT_EQ(joint, k.joint_marks) << k.what;
        // The end cap turns back on itself: sharp unless nothing is.
        EXPECT_EQ(cap, k.bt == -1.0f ? 0 : 2) << k.what;
    }
}

TEST(Zel1XyOutline, JoinOutlinesStartsWhereTheLeftSideEnds)
{
    zel1_lcd_xy_point p, q, s;
    p.p = {1, 1};
    q.p = {2, 2};
    s.p = {3, 3};
    // The stale point in o shows that joining two empty sides clears the output instead of leaving
    // it or adding a closing point.
    Outline o{p};
    zel1_xy_outline::join_outlines({}, {}, o);
    EXPECT_TRUE(o.empty());
    // With no second side the start is taken from the end of the first, giving q, p, q.
    zel1_xy_outline::join_outlines({p, q}, {}, o);
    ASSERT_EQ(o.size(), 3u);
    EXPECT_EQ(o[0].p.x, 2.0f);
    // The last point of the second side is put in front, giving s, p, q, s, so the joined outline
    // is closed.
    zel1_xy_outline::join_outlines({p}, {q, s}, o);
    ASSERT_EQ(o.size(), 4u);
    EXPECT_EQ(o[0].p.x, 3.0f);
    EXPECT_EQ(o[1].p.x, 1.0f);
    EXPECT_EQ(o[3].p.x, 3.0f);
    // o may be one of the sides.
    Outline r{p, q};
    // The result must be s, p, q, s again, which fails if the output is cleared or overwritten
    // before the first side has been read.
    zel1_xy_outline::join_outlines(r, {s}, r);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].p.x, 3.0f);
    EXPECT_EQ(r[2].p.x, 2.0f);
}

}  // namespace
