/*
 * Tests the editing operations of zel1_xy_edit_curve: estimating a tangent, refitting, erasing,
 * closing, redrawing with a stroke and bridging two curves. A typical test builds a curve and a
 * stroke from the fixtures, runs one static operation, and then measures the result by its ends,
 * length, turning direction and distance to chosen points. The operations return raw pointers that
 * the caller owns, so results go straight into curve_ptr or are deleted. In the stroke operations
 * the number after the stroke is the tangent window, followed by the capture distances for the
 * stroke's start and end. The static ratio _ejt is shared by all tests, and those that change it
 * hold an ejt_guard.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/zelkit/support.h"
#include "zelkit/src/zel1_xy_curve.h"

namespace {

using support::curve_msg;
using support::expect_near;
using support::k_pi;
using support::message_of;
using support::pts;
using curve_ptr = std::unique_ptr<zel1_xy_edit_curve>;

// Fitting tolerance of the fixture curves; several limits below are multiples of it.
constexpr float k_pt = 0.25f;

// ---- fixtures ---------------------------------------------------------------------

// A curve fitted through points, as a pen stroke is.
zel1_xy_curve fitted(const pts& p, bool open = true, int degree = 3)
{
    // The settings after the degree match those of the control-point fixtures, so curves from both
    // can be joined. The degree can be chosen because a join refuses curves whose degrees differ.
    return zel1_xy_curve(p, {}, {}, degree, open, k_pt, -1.0f, 0.0f, 0, 0.01f, 2.0f);
}

// Points every `step` along the straight segments through the corners.
pts polyline(const pts& corners, float step = 2.0f)
{
    pts out{corners.front()};
    for (std::size_t i = 0; i + 1 < corners.size(); ++i) {
        const zel1_xy_point a = corners[i], b = corners[i + 1];
        // Rounding up keeps the spacing at or below step: a segment of length 5 at step 2 gets 3
        // parts. The minimum of 1 keeps the end of a segment of length 0 and avoids dividing by
        // zero.
        const int n = std::max(1, static_cast<int>(std::ceil(zel1_xy_distance(a, b) / step)));
        // Starts at 1 because the segment's first point is already in out, so corners are not
        // doubled.
        for (int k = 1; k <= n; ++k)
            out.push_back(a + (float(k) / n) * (b - a));
    }
    return out;
}

// Points of a circular arc, angles in degrees (to < from runs clockwise).
pts arc_points(zel1_xy_point c, float r, float from, float to, float step = 2.0f)
{
    pts p;
    // Here step is in degrees. An arc from 0 to 350 at step 2 gets 175 intervals and 176 points,
    // since both ends are included.
    const int n = std::max(1, static_cast<int>(std::ceil(std::fabs(to - from) / step)));
    for (int k = 0; k <= n; ++k) {
        const double a = (from + (to - from) * k / n) * k_pi / 180.0;
        p.push_back({static_cast<float>(c.x + r * std::cos(a)), static_cast<float>(c.y + r * std::sin(a))});
    }
    return p;
}

// y = 15 sin(pi x / 50) over [0, 200], ten exact cubic pieces (Hermite form).
zel1_xy_curve wave()
{
    auto f = [](double x) { return 15 * std::sin(k_pi * x / 50); };
    auto df = [](double x) { return 15 * k_pi / 50 * std::cos(k_pi * x / 50); };
    pts p{{0, 0}};
    for (int i = 0; i < 10; ++i) {
        // The inner control points sit a third of the way in from each end, at the height the
        // slope there gives. That matches value and slope at both ends and makes x run linearly
        // with the parameter. Each piece is 20 wide, so h is 20 / 3.
        const double x0 = 20.0 * i, x1 = x0 + 20, h = (x1 - x0) / 3;
        p.push_back({float(x0 + h), float(f(x0) + h * df(x0))});
        p.push_back({float(x1 - h), float(f(x1) - h * df(x1))});
        p.push_back({float(x1), float(f(x1))});
    }
    return zel1_xy_curve(p, 3, true, k_pt, -1.0f, 0.0f, 0, 0.01f, 2.0f);
}

// The straight curve from (x0, 0) to (x1, 0) in `pieces` cubic pieces.
zel1_xy_curve straight(float x0, float x1, int pieces = 8)
{
    pts p;
    // Evenly spaced control points on the x axis make each piece run at constant speed, so length
    // and x differ only by x0. Eight pieces take 25 points.
    for (int i = 0; i <= 3 * pieces; ++i)
        p.push_back({x0 + (x1 - x0) * i / (3.0f * pieces), 0.0f});
    return zel1_xy_curve(p, 3, true, k_pt, -1.0f, 0.0f, 0, 0.01f, 2.0f);
}

// The circle of radius 100 about the origin, counter-clockwise from (100, 0).
zel1_xy_curve circle()
{
    return fitted(arc_points({0, 0}, 100, 0, 360), false);
}

// ---- measurements -----------------------------------------------------------------

const zel1_xy_curve& as_curve(const zel1_xy_edit_curve* c)
{
    // The samples _s and points() are read through zel1_xy_curve. The reference cast throws if a
    // result is of another type, and c must not be null.
    return dynamic_cast<const zel1_xy_curve&>(*c);
}

// find() gives the length along c at which it comes nearest to p, and point() turns that length
// back into a position.
float gap_to(const zel1_xy_edit_curve* c, const zel1_xy_point& p)
{
    return zel1_xy_distance(c->point(c->find(p)), p);
}

zel1_xy_point start_of(const zel1_xy_edit_curve* c)
{
    return c->point(0);
}

zel1_xy_point end_of(const zel1_xy_edit_curve* c)
{
    return c->point(c->length());
}

// Largest distance from the samples of a to the curve b.
double deviation(const zel1_xy_edit_curve* a, const zel1_xy_edit_curve* b)
{
    // One-sided: it sees where a strays from b, but not a stretch of b that a lacks. Tests that
    // need the latter also check ends or length.
    double worst = 0;
    for (const zel1_lb_xy_point& s : as_curve(a)._s)
        worst = std::max(worst, double(gap_to(b, s.p)));
    return worst;
}

// Twice the signed area enclosed by the sample polygon: positive when the
// curve turns counter-clockwise.
double signed_area(const zel1_xy_edit_curve* c)
{
    const auto& s = as_curve(c)._s;
    double a = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The index wraps, so the last sample is joined to the first; an open arc is closed by its
        // chord. A unit square run counter-clockwise gives 2.
        const zel1_xy_point p = s[i].p, q = s[(i + 1) % s.size()].p;
        a += double(p.x) * q.y - double(q.x) * p.y;
    }
    return a;
}

pts control_points(const zel1_xy_edit_curve* c)
{
    pts p;
    as_curve(c).points(p);
    return p;
}

// Compares floats exactly on purpose: this tells a copied piece from one that was fitted again and
// came out merely close.
bool same_points(const pts& a, const pts& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y)
            return false;
    return true;
}

// The sizes are tested first, so the iterators stay in range; a list that is too short counts as
// different.
bool same_prefix(const pts& a, const pts& b, std::size_t n)
{
    return a.size() >= n && b.size() >= n && same_points(pts(a.begin(), a.begin() + n), pts(b.begin(), b.begin() + n));
}

bool same_suffix(const pts& a, const pts& b, std::size_t n)
{
    return a.size() >= n && b.size() >= n && same_points(pts(a.end() - n, a.end()), pts(b.end() - n, b.end()));
}

// Keeps _ejt as it was for the next test.
struct ejt_guard {
    // Saved on construction and put back by the destructor, so the value also returns when a
    // failing ASSERT leaves the test early.
    float saved = zel1_xy_edit_curve::_ejt;
    ~ejt_guard() { zel1_xy_edit_curve::_ejt = saved; }
};

// ---- tangent estimate --------------------------------------------------------------

TEST(Zel1XyEditDerivative, CollapsedWindowAveragesTheOneSidedDerivatives)
{
    // A corner between two straight pieces at (10, 0).
    const zel1_xy_curve c(pts{{0, 0}, {3, 0}, {7, 0}, {10, 0}, {10, 4}, {10, 8}, {10, 12}}, 3, true, k_pt, -1, 0, 0,
                          0.01f, 2.0f);
    // The first piece is 10 long, so the upper end of the piece around length 5 is the corner.
    const float corner = c.upper_l(5.0f);
    ASSERT_NEAR(corner, 10.0f, 1e-3);
    const zel1_xy_point lower = c.lower_derivative(corner);
    const zel1_xy_point upper = c.upper_derivative(corner);
    // Makes sure the two one-sided derivatives really come from different pieces: along x before
    // the corner, along y after it.
    ASSERT_GT(lower.x, 0.0f);
    ASSERT_GT(upper.y, 0.0f);
    // With a window of 0 both ends of the difference fall on the same length and the quotient
    // would be 0 / 0, hence the average.
    const zel1_xy_point d = zel1_xy_edit_curve::derivative(&c, corner, 0.0f);
    EXPECT_FLOAT_EQ(d.x, 0.5f * (lower.x + upper.x));
    EXPECT_FLOAT_EQ(d.y, 0.5f * (lower.y + upper.y));
    // Both ends of a curve of length 0 collapse too.
    const zel1_xy_curve dot;
    const zel1_xy_point z = zel1_xy_edit_curve::derivative(&dot, 0.0f, 5.0f);
    EXPECT_TRUE(std::isfinite(z.x) && std::isfinite(z.y));
}

TEST(Zel1XyEditDerivative, WindowIsClippedToTheCurve)
{
    const zel1_xy_curve c = wave();
    const float len = c.length();
    struct Case {
        float l, window, lo, hi;
    };
    // The estimate reaches 2 * window to either side of l and is then cut to the curve: l = 2 with
    // window 3 gives -4 to 8, cut to 0 to 8. At l = -5 the range -11 to 1 still leaves 0 to 1.
    const Case cases[] = {
        {100.0f, 3.0f, 94.0f, 106.0f},  // inside
        {0.0f, 3.0f, 0.0f, 6.0f},       // one-sided at the start
        {len, 3.0f, len - 6.0f, len},   // and at the end
        {2.0f, 3.0f, 0.0f, 8.0f},       // clipped below
        {-5.0f, 3.0f, 0.0f, 1.0f},      // slightly outside still estimates
        {len, 500.0f, 0.0f, len},       // the window covers everything
    };
    for (const Case& k : cases) {
        // Expected is the chord between the two clipped ends divided by the length between them.
        const zel1_xy_point d = zel1_xy_edit_curve::derivative(&c, k.l, k.window);
        const zel1_xy_point ph = c.point(k.hi), pl = c.point(k.lo);
        EXPECT_FLOAT_EQ(d.x, (ph.x - pl.x) / (k.hi - k.lo)) << "l " << k.l;
        EXPECT_FLOAT_EQ(d.y, (ph.y - pl.y) / (k.hi - k.lo)) << "l " << k.l;
    }
    // Too far outside, the window leaves the curve.
    EXPECT_EQ(message_of([&] { zel1_xy_edit_curve::derivative(&c, -7.0f, 3.0f); }),
              curve_msg("0 <= l && l <= length()", 343));
    // The window's lower end is len + 7 - 6 = len + 1, past the end of the curve.
    EXPECT_EQ(message_of([&] { zel1_xy_edit_curve::derivative(&c, len + 7.0f, 3.0f); }),
              curve_msg("0 <= l && l <= length()", 343));
}

// ---- whole-curve refit ---------------------------------------------------------

TEST(Zel1XyEditRefit, WholeCurveRefitIgnoresTheToleranceAndKeepsTheShape)
{
    const zel1_xy_curve c = wave();
    const pts before = control_points(&c);
    // The tolerances differ by a factor of 100000, yet the control points must be identical. The
    // fit works with the curve's own tolerance instead.
    const curve_ptr a(zel1_xy_edit_curve::refit(&c, 0.001f));
    const curve_ptr b(zel1_xy_edit_curve::refit(&c, 100.0f));
    EXPECT_TRUE(same_points(control_points(a.get()), control_points(b.get())));
    EXPECT_TRUE(same_points(control_points(&c), before));  // the argument is untouched
    EXPECT_LT(deviation(a.get(), &c), 2 * k_pt);
    expect_near(start_of(a.get()), start_of(&c), 1e-3, "start");
    expect_near(end_of(a.get()), end_of(&c), 1e-3, "end");
}

// ---- stroke capture, refit and erase ---------------------------------------------

TEST(Zel1XyEditCapture, FarStrokeChangesNothing)
{
    const zel1_xy_curve c = wave();
    // The wave stays within 15 of the x axis and the stroke starts at y = 60, so both ends are far
    // beyond the capture distance of 5.
    const zel1_xy_curve s = fitted(polyline({{50, 60}, {120, 70}}));
    const curve_ptr r(zel1_xy_edit_curve::refit(&c, &s, 2.0f, 5.0f, 5.0f));
    EXPECT_TRUE(same_points(control_points(r.get()), control_points(&c)));
    const auto e = zel1_xy_edit_curve::erase(&c, &s, 2.0f, 5.0f, 5.0f);
    const curve_ptr first(e.first), second(e.second);
    ASSERT_NE(first, nullptr);
    // Even an unchanged curve comes back as a new object, because the caller deletes the result.
    EXPECT_NE(first.get(), static_cast<const zel1_xy_edit_curve*>(&c));
    EXPECT_EQ(second, nullptr);
    EXPECT_TRUE(same_points(control_points(first.get()), control_points(&c)));
}

TEST(Zel1XyEditCapture, CaptureDistanceIsStrict)
{
    const zel1_xy_curve c = straight(0, 200);
    // Starts 4 above the curve at x = 60 and runs up, away from it.
    const zel1_xy_curve s = fitted(polyline({{60, 4}, {60, 60}}));
    const float g = gap_to(&c, start_of(&s));
    ASSERT_NEAR(g, 4.0f, 1e-3);
    // The capture distance equals the gap itself, so a strict comparison leaves the start
    // uncaptured. The stroke's other end is about 60 away and plays no part.
    const auto not_captured = zel1_xy_edit_curve::erase(&c, &s, 2.0f, g, 1.0f);
    const curve_ptr a(not_captured.first), b(not_captured.second);
    EXPECT_NEAR(a->length(), c.length(), 1e-3);  // a plain copy
    // The smallest float above the gap is enough to capture.
    const auto captured = zel1_xy_edit_curve::erase(&c, &s, 2.0f, std::nextafter(g, 100.0f), 1.0f);
    const curve_ptr d(captured.first), e(captured.second);
    ASSERT_NE(d, nullptr);
    // The cut leaves 60 or 140 of the 200, so the limit of 150 holds whichever side is kept.
    EXPECT_LT(d->length(), c.length() - 50);  // cut at x = 60
}

TEST(Zel1XyEditErase, OpenCurveBothEndsLeavesThePartsOutsideTheStroke)
{
    const zel1_xy_curve c = wave();
    for (bool backwards : {false, true}) {
        // point() takes a length, not an x, so these ends are provisional and are replaced just
        // below by points that lie on the curve.
        pts p = polyline({{60, c.point(60.0f).y}, {100, 40}, {140, c.point(140.0f).y}});
        // The curve's points nearest to x = 60 and x = 140.
        p.front() = c.point(c.find({60, 0}));
        p.back() = c.point(c.find({140, 0}));
        if (backwards)
            std::reverse(p.begin(), p.end());
        const zel1_xy_curve s = fitted(p);
        // Ordered along the curve, so the expected lengths are the same for a stroke drawn either
        // way.
        const float lo = std::min(c.find(start_of(&s)), c.find(end_of(&s)));
        const float hi = std::max(c.find(start_of(&s)), c.find(end_of(&s)));
        const auto e = zel1_xy_edit_curve::erase(&c, &s, 2.0f, 1.0f, 1.0f);
        const curve_ptr first(e.first), second(e.second);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        // The kept parts run from 0 to lo and from hi to the end.
        EXPECT_NEAR(first->length(), lo, 0.05 * lo);
        EXPECT_NEAR(second->length(), c.length() - hi, 0.05 * (c.length() - hi));
        expect_near(start_of(first.get()), start_of(&c), 1e-3, "first starts where the curve does");
        expect_near(end_of(second.get()), end_of(&c), 1e-3, "second ends where the curve does");
        EXPECT_LT(end_of(first.get()).x, 62.0f);
        EXPECT_GT(start_of(second.get()).x, 138.0f);
        EXPECT_TRUE(first->open() && second->open());
    }
}

TEST(Zel1XyEditErase, StrokeOverTheWholeCurveLeavesTwoEmptyPieces)
{
    const zel1_xy_curve c = straight(0, 200);
    // Both ends of the stroke lie 0.5 from the curve's ends, within the capture distance of 1, so
    // nothing remains outside it.
    const zel1_xy_curve s = fitted(polyline({{0, 0.5f}, {100, 30}, {200, 0.5f}}));
    const auto e = zel1_xy_edit_curve::erase(&c, &s, 2.0f, 1.0f, 1.0f);
    const curve_ptr first(e.first), second(e.second);
    // With both ends captured on an open curve two curves come back, even if they have length 0. A
    // null second is how a single remaining piece is reported.
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->length(), 0.0f);
    EXPECT_EQ(second->length(), 0.0f);
}

TEST(Zel1XyEditErase, OpenCurveOneEndFollowsTheStrokeDirection)
{
    const zel1_xy_curve c = straight(0, 200);
    struct Case {
        const char* what;
        pts stroke;
        float kept_from, kept_to;  // x range of what remains
    };
    // What counts is the sign of the product of the two tangents at the captured end. The curve
    // runs along +x, so a stroke heading by (30, 40) runs with it and one heading by (-30, 40)
    // runs against it.
    const Case cases[] = {
        {"leaves forwards: what lies ahead is erased", polyline({{100, 0}, {130, 40}}), 0, 100},
        {"leaves backwards: what lies behind is erased", polyline({{100, 0}, {70, 40}}), 100, 200},
        {"arrives forwards: what lies behind is erased", polyline({{70, 40}, {100, 0}}), 100, 200},
        {"arrives backwards: what lies ahead is erased", polyline({{130, 40}, {100, 0}}), 0, 100},
    };
    for (const Case& k : cases) {
        const zel1_xy_curve s = fitted(k.stroke);
        const auto e = zel1_xy_edit_curve::erase(&c, &s, 2.0f, 1.0f, 1.0f);
        const curve_ptr first(e.first), second(e.second);
        ASSERT_NE(first, nullptr) << k.what;
        EXPECT_EQ(second, nullptr) << k.what;
        EXPECT_NEAR(start_of(first.get()).x, k.kept_from, 0.01) << k.what;
        EXPECT_NEAR(end_of(first.get()).x, k.kept_to, 0.01) << k.what;
    }
}

TEST(Zel1XyEditErase, PerpendicularStrokeCountsAsRunningWithTheCurve)
{
    // Straight pieces evaluate exactly, so the tangent product is exactly 0.
    const zel1_xy_curve c = straight(0, 200);
    // Built from control points because a fitted stroke could lean slightly to one side, and the
    // sign of a tiny product would then decide the case.
    const zel1_xy_curve up(pts{{100, 0}, {100, 20}, {100, 40}, {100, 60}}, 3, true, k_pt, -1, 0, 0, 0.01f, 2.0f);
    // Asserted first, since the rest of the test only means something if the product is 0.
    ASSERT_EQ(zel1_xy_dot(zel1_xy_edit_curve::derivative(&up, 0, 2), zel1_xy_edit_curve::derivative(&c, 100, 2)), 0.0f);
    const auto e = zel1_xy_edit_curve::erase(&c, &up, 2.0f, 1.0f, 1.0f);
    const curve_ptr first(e.first), second(e.second);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    // As for a stroke leaving forwards: what lies ahead is erased.
    EXPECT_NEAR(start_of(first.get()).x, 0, 1e-3);
    EXPECT_NEAR(end_of(first.get()).x, 100, 1e-3);
}

TEST(Zel1XyEditErase, ClosedCurveKeepsTheArcTheStrokeDidNotCover)
{
    const zel1_xy_curve c = circle();
    for (bool backwards : {false, true}) {
        // Just outside the circle from 30 to 80 degrees.
        pts p = arc_points({0, 0}, 103, 30, 80);
        if (backwards)
            std::reverse(p.begin(), p.end());
        // Radius 103 puts both ends 3 outside the circle, within the capture distance of 5.
        const zel1_xy_curve s = fitted(p);
        const auto e = zel1_xy_edit_curve::erase(&c, &s, 2.0f, 5.0f, 5.0f);
        const curve_ptr first(e.first), second(e.second);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(second, nullptr);
        EXPECT_TRUE(first->open());
        // Of the 360 degrees 50 are erased, so 310 remain, about 541 long.
        EXPECT_NEAR(first->length(), 2 * k_pi * 100 * 310 / 360, 3.0);
        // Runs counter-clockwise, from 80 degrees round to 30.
        EXPECT_GT(signed_area(first.get()), 0.0);
        expect_near(start_of(first.get()),
                    {float(100 * std::cos(80 * k_pi / 180)), float(100 * std::sin(80 * k_pi / 180))}, 1.5, "start");
        expect_near(end_of(first.get()),
                    {float(100 * std::cos(30 * k_pi / 180)), float(100 * std::sin(30 * k_pi / 180))}, 1.5, "end");
        // The middle of the erased arc is 25 degrees from either end of the result, about 43 away,
        // so only an arc kept by mistake comes within 20.
        EXPECT_GT(gap_to(first.get(), {float(100 * std::cos(55 * k_pi / 180)), float(100 * std::sin(55 * k_pi / 180))}),
                  20.0f);
    }
    // One captured end erases the whole loop.
    const zel1_xy_curve s = fitted(polyline({{100, 0}, {150, 20}}));
    // With one end on a loop there is no second cut to bound a remaining arc, so both results are
    // null.
    const auto e = zel1_xy_edit_curve::erase(&c, &s, 2.0f, 5.0f, 5.0f);
    EXPECT_EQ(e.first, nullptr);
    EXPECT_EQ(e.second, nullptr);
}

TEST(Zel1XyEditRefit, OpenCurveKeepsThePiecesTheStrokeDidNotCover)
{
    const zel1_xy_curve c = wave();
    const pts original = control_points(&c);
    struct Case {
        const char* what;
        pts stroke;
        bool head_kept, tail_kept;
    };
    // Gives the curve's point nearest to (x, 0), which need not have that x, so strokes that use
    // it begin or end on the curve.
    auto on = [&](float x) { return c.point(c.find({x, 0})); };
    const Case cases[] = {
        {"both ends", {on(70), {100, 40}, on(130)}, true, true},
        // The wave rises at x = 100 with slope 0.94: these strokes run with
        // it or against it by a clear margin.
        {"start only, leaving forwards", {on(100), {160, 20}}, true, false},
        {"start only, leaving backwards", {on(100), {40, 20}}, false, true},
        {"end only, arriving forwards", {{40, 20}, on(100)}, false, true},
        {"end only, arriving backwards", {{160, 20}, on(100)}, true, false},
    };
    for (const Case& k : cases) {
        const zel1_xy_curve s = fitted(polyline(k.stroke));
        // The part of the curve the stroke accounts for is fitted again and the rest is kept. With
        // one captured end that part reaches to one end of the curve, chosen by the tangents as in
        // erasing.
        const curve_ptr r(zel1_xy_edit_curve::refit(&c, &s, 2.0f, 1.0f, 1.0f));
        const pts got = control_points(r.get());
        // The first and the last piece (4 control points) away from the stroke.
        EXPECT_EQ(same_prefix(got, original, 4), k.head_kept) << k.what;
        // Compared with EXPECT_EQ so both answers are tested: a kept end piece must be identical,
        // and one inside the refitted part must have changed.
        EXPECT_EQ(same_suffix(got, original, 4), k.tail_kept) << k.what;
        EXPECT_TRUE(r->open()) << k.what;
        EXPECT_LT(deviation(r.get(), &c), 4 * k_pt) << k.what;
        expect_near(start_of(r.get()), start_of(&c), 0.5, k.what);
        expect_near(end_of(r.get()), end_of(&c), 0.5, k.what);
    }
}

TEST(Zel1XyEditRefit, ClosedCurveRefitsTheCoveredArcOrEverything)
{
    const zel1_xy_curve c = circle();
    // Both ends captured: a closed result starting again near (100, 0).
    for (bool backwards : {false, true}) {
        // The stroke covers 100 to 160 degrees, well away from the circle's start, so that start
        // can be recognised in the result.
        pts p = arc_points({0, 0}, 103, 100, 160);
        if (backwards)
            std::reverse(p.begin(), p.end());
        const zel1_xy_curve s = fitted(p);
        const curve_ptr r(zel1_xy_edit_curve::refit(&c, &s, 2.0f, 5.0f, 5.0f));
        EXPECT_FALSE(r->open());
        expect_near(start_of(r.get()), {100, 0}, 1.0, "start");
        EXPECT_GT(signed_area(r.get()), 0.0);
        EXPECT_LT(deviation(r.get(), &c), 1.0);
        EXPECT_NEAR(r->length(), c.length(), 1.0);
    }
    // One end captured: the whole-curve refit.
    const zel1_xy_curve s = fitted(polyline({{0, 100}, {0, 150}}));
    const curve_ptr one(zel1_xy_edit_curve::refit(&c, &s, 2.0f, 5.0f, 5.0f));
    // The tolerance of 0 is harmless here because the whole-curve refit ignores that argument.
    const curve_ptr whole(zel1_xy_edit_curve::refit(&c, 0.0f));
    EXPECT_TRUE(same_points(control_points(one.get()), control_points(whole.get())));
    EXPECT_FALSE(one->open());
}

// ---- closing -----------------------------------------------------------------------

TEST(Zel1XyEditClose, NearlyClosedStrokeIsClosed)
{
    const zel1_xy_curve c = fitted(arc_points({0, 0}, 100, 0, 350));
    // The chord across the missing 10 degrees: 2 * 100 * sin(5 degrees) = 17.4.
    const float g = zel1_xy_distance(start_of(&c), end_of(&c));
    ASSERT_NEAR(g, 17.4f, 0.2f);
    // Closing needs a gap below the close distance, here 17.4 against 20, and a length above the
    // ratio times that distance, here about 611 against 3 * 20.
    const curve_ptr r(zel1_xy_edit_curve::edit(&c, 2.0f, 20.0f));
    EXPECT_FALSE(r->open());
    EXPECT_TRUE(c.open());
    expect_near(start_of(r.get()), end_of(r.get()), 1e-3, "ends meet");
    // The bridge across the gap stays near the circle the arc was taken from.
    for (const zel1_lb_xy_point& q : as_curve(r.get())._s)
        EXPECT_NEAR(std::hypot(q.p.x, q.p.y), 100.0, g / 2);
    // Ends exactly close_distance apart are not closed.
    const curve_ptr same(zel1_xy_edit_curve::edit(&c, 2.0f, g));
    EXPECT_TRUE(same->open());
    EXPECT_TRUE(same_points(control_points(same.get()), control_points(&c)));
}

TEST(Zel1XyEditClose, WideGapClosesToTheWholeLoop)
{
    // Ends 100 apart on a stroke of 524: closed, as the ratio allows up to a
    // third of the length. It used to close to a single point.
    const zel1_xy_curve c = fitted(arc_points({0, 0}, 100, 0, 300));
    ASSERT_NEAR(zel1_xy_distance(start_of(&c), end_of(&c)), 100.0f, 0.1f);
    const curve_ptr r(zel1_xy_edit_curve::edit(&c, 2.0f, 120.0f));
    EXPECT_FALSE(r->open());
    // The gap adds about 100 to a stroke of 524, against a full circle of 628, so 4 percent leaves
    // room for the shape of the bridge.
    EXPECT_NEAR(r->length(), 2 * k_pi * 100, 0.04 * 2 * k_pi * 100);
    expect_near(start_of(r.get()), end_of(r.get()), 1e-3, "ends meet");
    for (const zel1_lb_xy_point& q : as_curve(r.get())._s)
        EXPECT_NEAR(std::hypot(q.p.x, q.p.y), 100.0, 12.0);
    // The loop above would accept a result shrunk to one point on the circle. Walking round the
    // full circle also demands that each part of it is there.
    for (int a = 0; a < 360; a += 10) {
        const zel1_xy_point q{static_cast<float>(100 * std::cos(a * k_pi / 180)),
                              static_cast<float>(100 * std::sin(a * k_pi / 180))};
        // A straight bridge would fail: the middle of that chord is 13.4 inside the circle, so the
        // bridge has to bulge outwards.
        EXPECT_LT(gap_to(r.get(), q), 12.0f) << a;
    }
}

TEST(Zel1XyEditClose, LengthMustExceedTheRatioTimesTheDistance)
{
    // Writable, and 3 until someone changes it (every test puts it back).
    EXPECT_EQ(zel1_xy_edit_curve::_ejt, 3.0f);
    const ejt_guard guard;
    const zel1_xy_curve c = fitted(arc_points({0, 0}, 100, 0, 350));
    const float cd = 20.0f;
    // A ratio that puts the length exactly at cd * ratio.
    float ratio = c.length() / cd;
    while (cd * ratio < c.length())
        ratio = std::nextafter(ratio, 1e9f);
    while (cd * ratio > c.length())
        ratio = std::nextafter(ratio, 0.0f);
    // Without exact equality the next check would not tell a strict comparison from a loose one.
    ASSERT_EQ(cd * ratio, c.length());
    zel1_xy_edit_curve::_ejt = ratio;
    // Equality is not enough, so the curve stays open. The temporary curve_ptr frees the result at
    // the end of the statement.
    EXPECT_TRUE(curve_ptr(zel1_xy_edit_curve::edit(&c, 2.0f, cd))->open());
    zel1_xy_edit_curve::_ejt = std::nextafter(ratio, 0.0f);
    EXPECT_FALSE(curve_ptr(zel1_xy_edit_curve::edit(&c, 2.0f, cd))->open());
    // At 0 only a positive length counts.
    zel1_xy_edit_curve::_ejt = 0.0f;
    EXPECT_FALSE(curve_ptr(zel1_xy_edit_curve::edit(&c, 2.0f, cd))->open());
}

TEST(Zel1XyEditClose, EndsPointingAgainstEachOtherStayOpen)
{
    // A hairpin: out along y = 0, back along y = 6; the ends are 6 apart.
    pts p = polyline({{0, 0}, {100, 0}});
    // The half circle from (100, 0) to (100, 6) joins the two straight runs. Its first point and
    // that of the way back are skipped, as p already ends there.
    const pts turn = arc_points({100, 3}, 3, -90, 90, 10);
    p.insert(p.end(), turn.begin() + 1, turn.end());
    const pts back = polyline({{100, 6}, {0, 6}});
    p.insert(p.end(), back.begin() + 1, back.end());
    const zel1_xy_curve c = fitted(p);
    // Gap and length pass, with 6 below 10 and over 200 above 30. The end runs along -x and the
    // start along +x, so the tangents alone keep it open.
    const curve_ptr r(zel1_xy_edit_curve::edit(&c, 2.0f, 10.0f));
    EXPECT_TRUE(r->open());
}

TEST(Zel1XyEditClose, PerpendicularEndsAreClosed)
{
    // Three sides of a square and most of the fourth: it leaves along +x and
    // ends along -y, 5 short of its start; straight pieces evaluate exactly.
    pts p{{0, 0}};
    const pts corners{{100, 0}, {100, 100}, {0, 100}, {0, 5}};
    for (const zel1_xy_point& q : corners) {
        const zel1_xy_point a = p.back();
        // Control points at the thirds of each side give straight cubic pieces, so the tangents
        // have no fitting error.
        p.push_back(a + (1.0f / 3) * (q - a));
        p.push_back(a + (2.0f / 3) * (q - a));
        p.push_back(q);
    }
    const zel1_xy_curve c(p, 3, true, k_pt, -1, 0, 0, 0.01f, 2.0f);
    // Fixes the boundary case: the product of the end and start tangents is 0, and that must still
    // count as agreeing.
    ASSERT_EQ(zel1_xy_dot(zel1_xy_edit_curve::derivative(&c, c.length(), 2), zel1_xy_edit_curve::derivative(&c, 0, 2)),
              0.0f);
    EXPECT_FALSE(curve_ptr(zel1_xy_edit_curve::edit(&c, 2.0f, 10.0f))->open());
}

TEST(Zel1XyEditClose, ClosedCurveThatPassesTheTestsFailsToJoin)
{
    const zel1_xy_curve c = circle();
    // A loop has a gap of 0, ample length and agreeing tangents, so it gets past the closing tests
    // and meets the condition of the join that the curve be open.
    EXPECT_EQ(message_of([&] { curve_ptr(zel1_xy_edit_curve::edit(&c, 2.0f, 5.0f)); }), curve_msg("open()", 253));
    EXPECT_FALSE(c.open());
}

// ---- redrawing ---------------------------------------------------------------------

TEST(Zel1XyEditRedraw, OpenCurve)
{
    const zel1_xy_curve c = straight(0, 200);
    const zel1_xy_point bulge{100, 30};
    struct Case {
        const char* what;
        pts stroke;
        bool first, second;
        zel1_xy_point start, end;  // of the result
        zel1_xy_point on;          // a point on the result
        zel1_xy_point off;         // a point of the curve no longer on it
    };
    // With one curve the flags count attached ends: first is set if either end is attached, second
    // only if both are. The result follows the curve's direction, so a stroke may be reversed in
    // it: the third one arrives at (80, 0) heading towards -x, and the result runs from (0, 0) to
    // (80, 0) and back along the stroke to (150, 60).
    const Case cases[] = {
        {"leaves forwards, end far", polyline({{80, 0}, {150, 60}}), true, false, {0, 0}, {150, 60}, {40, 0}, {180, 0}},
        {"leaves backwards, end far",
         polyline({{80, 0}, {10, 60}}),
         true,
         false,
         {10, 60},
         {200, 0},
         {150, 0},
         {40, 0}},
        {"start far, arrives forwards",
         polyline({{150, 60}, {80, 0}}),
         true,
         false,
         {0, 0},
         {150, 60},
         {40, 0},
         {180, 0}},
        {"replaces a stretch", polyline({{60, 0}, bulge, {140, 0}}), true, true, {0, 0}, {200, 0}, bulge, {100, 0}},
        {"replaces a stretch, drawn backwards",
         polyline({{140, 0}, bulge, {60, 0}}),
         true,
         true,
         {0, 0},
         {200, 0},
         bulge,
         {100, 0}},
    };
    for (const Case& k : cases) {
        const zel1_xy_curve s = fitted(k.stroke);
        const auto r = zel1_xy_edit_curve::edit(&c, &s, 2.0f, 1.0f, 1.0f);
        const curve_ptr got(r.curve);
        ASSERT_NE(got, nullptr) << k.what;
        EXPECT_EQ(r.first, k.first) << k.what;
        EXPECT_EQ(r.second, k.second) << k.what;
        EXPECT_TRUE(got->open()) << k.what;
        expect_near(start_of(got.get()), k.start, 0.5, k.what);
        expect_near(end_of(got.get()), k.end, 0.5, k.what);
        // on shows that the right part or the stroke is present, off that the replaced part is
        // gone; checking the ends alone would not show either.
        EXPECT_LT(gap_to(got.get(), k.on), 1.0f) << k.what;
        EXPECT_GT(gap_to(got.get(), k.off), 20.0f) << k.what;
    }
}

TEST(Zel1XyEditRedraw, StrokeComingBackBehindItsStartMakesALoop)
{
    const zel1_xy_curve c = straight(0, 200);
    // Counter-clockwise round (100, 50) from (150, 0) over the top to (50, 0).
    const zel1_xy_curve s = fitted(arc_points({100, 50}, std::hypot(50.0f, 50.0f), -45, 225));
    const auto r = zel1_xy_edit_curve::edit(&c, &s, 2.0f, 1.0f, 1.0f);
    const curve_ptr got(r.curve);
    EXPECT_TRUE(r.first);
    EXPECT_TRUE(r.second);
    // The result meets itself, but it is still an open curve.
    EXPECT_FALSE(got->open());
    // The kept stretch of 100 plus the stroke, which is 270 degrees of a circle of radius 70.7.
    EXPECT_NEAR(got->length(), 100 + s.length(), 5.0);
    EXPECT_LT(gap_to(got.get(), {100, 0}), 1.0f);    // the part from e to s
    EXPECT_LT(gap_to(got.get(), {100, 120}), 1.0f);  // the stroke
    EXPECT_GT(gap_to(got.get(), {10, 0}), 20.0f);    // the rest is dropped
    EXPECT_GT(gap_to(got.get(), {190, 0}), 20.0f);
}

TEST(Zel1XyEditRedraw, StrokeNearNeitherEndIsReturnedReversed)
{
    const zel1_xy_curve c = straight(0, 200);
    const zel1_xy_curve s = fitted(polyline({{20, 50}, {90, 80}, {160, 50}}));
    const auto r = zel1_xy_edit_curve::edit(&c, &s, 2.0f, 5.0f, 5.0f);
    const curve_ptr got(r.curve);
    EXPECT_FALSE(r.first);
    EXPECT_FALSE(r.second);
    // Expected is a reversed copy of the stroke. Bridging differs here: it returns an unattached
    // stroke as it was drawn.
    zel1_xy_curve reversed(s);
    reversed.reverse(0);
    EXPECT_TRUE(same_points(control_points(got.get()), control_points(&reversed)));
    expect_near(start_of(got.get()), end_of(&s), 1e-3, "starts at the stroke's last point");
}

TEST(Zel1XyEditRedraw, ClosedCurve)
{
    const zel1_xy_curve c = circle();
    auto at = [](double deg, double r = 100) {
        return zel1_xy_point{float(r * std::cos(deg * k_pi / 180)), float(r * std::sin(deg * k_pi / 180))};
    };
    // Start on the circle, end far away: the whole loop opened there, then
    // the stroke. At 90 degrees the circle runs towards -x: a stroke leaving
    // towards +x runs against it, and the result is turned to the circle's
    // direction, ending where the stroke left.
    for (bool against : {false, true}) {
        // Both targets are equally far from the circle's top, so the two runs differ only in
        // whether the stroke goes with the circle or against it.
        const zel1_xy_point far{against ? 40.0f : -40.0f, 200.0f};
        const zel1_xy_curve s = fitted(polyline({at(90), far}));
        const auto r = zel1_xy_edit_curve::edit(&c, &s, 2.0f, 1.0f, 1.0f);
        const curve_ptr got(r.curve);
        EXPECT_TRUE(r.first);
        EXPECT_FALSE(r.second);
        EXPECT_TRUE(got->open());
        expect_near(start_of(got.get()), against ? far : at(90), 0.5, "start");
        expect_near(end_of(got.get()), against ? at(90) : far, 0.5, "end");
        // Nothing of the loop is lost: about 628 for the circle and 108 for the stroke.
        EXPECT_NEAR(got->length(), c.length() + s.length(), 3.0);
    }
    // Both ends on the circle: the stroke replaces the arc between them, and
    // the closed result starts again at the circle's start and turns its way.
    for (bool backwards : {false, true}) {
        pts p = {at(30), at(60, 130), at(90)};
        if (backwards)
            std::reverse(p.begin(), p.end());
        const zel1_xy_curve s = fitted(polyline(p));
        const auto r = zel1_xy_edit_curve::edit(&c, &s, 2.0f, 1.0f, 1.0f);
        const curve_ptr got(r.curve);
        EXPECT_TRUE(r.first);
        EXPECT_TRUE(r.second);
        EXPECT_FALSE(got->open());
        // The replaced arc runs from 30 to 90 degrees, so the circle's own start is still on the
        // result.
        expect_near(start_of(got.get()), at(0), 1.0, "start");
        EXPECT_GT(signed_area(got.get()), 0.0);
        EXPECT_LT(gap_to(got.get(), at(60, 130)), 1.0f);
        // The stroke passes 30 outside this point, so a result that still follows the old arc
        // fails here.
        EXPECT_GT(gap_to(got.get(), at(60)), 20.0f);
        EXPECT_LT(gap_to(got.get(), at(200)), 1.0f);
    }
}

// ---- bridging ----------------------------------------------------------------------

TEST(Zel1XyEditBridge, JoinsThePiecesTheStrokeReaches)
{
    const zel1_xy_curve a = straight(0, 100);
    const zel1_xy_curve b = straight(150, 250);
    struct Case {
        const char* what;
        pts stroke;
        bool first, second;
        zel1_xy_point start, end;
        float length;  // of the result, roughly
    };
    // Here the flags name the curves: first for a, second for b. The lengths are sums of the
    // parts: for both, 100 + 2 * 32 + 100 = 264; leaving a backwards from x = 60 gives 40 + 45 +
    // 117 + 100 = 302.
    const Case cases[] = {
        {"both", polyline({{100, 0}, {125, 20}, {150, 0}}), true, true, {0, 0}, {250, 0}, 264},
        {"first only", polyline({{100, 0}, {150, 80}}), true, false, {0, 0}, {150, 80}, 194},
        {"second only", polyline({{100, 80}, {150, 0}}), false, true, {100, 80}, {250, 0}, 194},
        {"neither", polyline({{100, 50}, {150, 50}}), false, false, {100, 50}, {150, 50}, 50},
        // Leaving a against its direction keeps a's part after sa, reversed.
        {"leaves first backwards", polyline({{60, 0}, {40, 40}, {150, 0}}), true, true, {100, 0}, {250, 0}, 302},
        // Arriving against b's direction keeps b's part before sb, reversed.
        {"arrives at second backwards", polyline({{100, 0}, {230, 40}, {200, 0}}), true, true, {0, 0}, {150, 0}, 336},
    };
    for (const Case& k : cases) {
        const zel1_xy_curve s = fitted(k.stroke);
        const auto r = zel1_xy_edit_curve::edit(&a, &b, &s, 2.0f, 1.0f, 1.0f);
        const curve_ptr got(r.curve);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(r.first, k.first) << k.what;
        EXPECT_EQ(r.second, k.second) << k.what;
        EXPECT_TRUE(got->open()) << k.what;
        expect_near(start_of(got.get()), k.start, 0.5, k.what);
        expect_near(end_of(got.get()), k.end, 0.5, k.what);
        // Fitting rounds the stroke's corners, so the lengths agree only to about 3 percent.
        EXPECT_NEAR(got->length(), k.length, 0.03 * k.length) << k.what;
        // With nothing attached the stroke comes back unchanged and in its own direction.
        if (!k.first && !k.second) {
            EXPECT_TRUE(same_points(control_points(got.get()), control_points(&s))) << k.what;
        }
    }
}

TEST(Zel1XyEditBridge, ClosedFirstCurveJoinsWholeOpenedAtTheStroke)
{
    const zel1_xy_curve a = circle();
    const zel1_xy_curve b = straight(150, 250);
    // Starts on the circle at (100, 0) and ends at the start of b.
    const zel1_xy_curve s = fitted(polyline({{100, 0}, {150, 0}}));
    const auto r = zel1_xy_edit_curve::edit(&a, &b, &s, 2.0f, 1.0f, 1.0f);
    const curve_ptr got(r.curve);
    EXPECT_TRUE(r.first);
    EXPECT_TRUE(r.second);
    // The loop enters at its full length, opened where the stroke leaves it, so the result both
    // begins at (100, 0) and passes it again before the bridge.
    EXPECT_NEAR(got->length(), a.length() + 50 + 100, 5.0);
    expect_near(start_of(got.get()), {100, 0}, 0.5, "start");
    expect_near(end_of(got.get()), {250, 0}, 0.5, "end");
}

TEST(Zel1XyEditBridge, RatioDecidesWhetherAPieceIsLongEnough)
{
    const ejt_guard guard;
    const zel1_xy_curve a = straight(0, 100);
    const zel1_xy_curve b = straight(150, 250);
    // Both ends 4 away from the curves; pieces of length 100.
    const zel1_xy_curve s = fitted(polyline({{104, 0}, {125, 10}, {146, 0}}));
    struct Case {
        float ejt;
        bool joined;
    };
    // The piece's length of 100 is compared with the ratio times the actual gap of 4: 24 * 4 = 96
    // joins and 26 * 4 = 104 does not. With the capture distance of 5 in place of the gap, 24
    // would give 120 and refuse.
    for (const Case& k : {Case{3.0f, true}, Case{24.0f, true}, Case{26.0f, false}, Case{0.0f, true}}) {
        zel1_xy_edit_curve::_ejt = k.ejt;
        const auto r = zel1_xy_edit_curve::edit(&a, &b, &s, 2.0f, 5.0f, 5.0f);
        const curve_ptr got(r.curve);
        EXPECT_EQ(r.first, k.joined) << k.ejt;
        EXPECT_EQ(r.second, k.joined) << k.ejt;
    }
}

// ---- failures ----------------------------------------------------------------------
// The build with -DZSUITE_SANITIZE=ON runs these under LeakSanitizer: a
// working curve left behind by a throw fails the run.

TEST(Zel1XyEditFailure, DegreeMismatchPassesThroughAndFreesEverything)
{
    const zel1_xy_curve c = straight(0, 200);
    const zel1_xy_curve a = straight(0, 100);
    const zel1_xy_curve b = straight(150, 250);
    const std::string degree = curve_msg("degree() == a->degree()", 273);
    // These strokes have degree 2 and the curves degree 3. They reach the join by different ways:
    // both ends on one curve, one end only, and a bridge between two curves.
    const zel1_xy_curve along = fitted(polyline({{60, 0}, {100, 30}, {140, 0}}), true, 2);
    const zel1_xy_curve away = fitted(polyline({{80, 0}, {150, 60}}), true, 2);
    const zel1_xy_curve bridge = fitted(polyline({{100, 0}, {125, 20}, {150, 0}}), true, 2);
    // The throw comes before a result is returned, so the test has nothing to delete and the
    // operation must free its own working curves.
    EXPECT_EQ(message_of([&] { zel1_xy_edit_curve::edit(&c, &along, 2.0f, 1.0f, 1.0f); }), degree);
    EXPECT_EQ(message_of([&] { zel1_xy_edit_curve::edit(&c, &away, 2.0f, 1.0f, 1.0f); }), degree);
    EXPECT_EQ(message_of([&] { zel1_xy_edit_curve::edit(&a, &b, &bridge, 2.0f, 1.0f, 1.0f); }), degree);
    // Neither end attached: the stroke alone, no failure.
    const auto r = zel1_xy_edit_curve::edit(&a, &b, &away, 2.0f, 0.0f, 0.0f);
    EXPECT_FALSE(r.first);
    delete r.curve;
}

TEST(Zel1XyEditFailure, RefusedFitPassesThroughAndFreesEverything)
{
    // Curves made from control points with fitting tolerance 0: every refit
    // or join reaches the fitting, which refuses the tolerance, while copies
    // and cut pieces are held by the operation.
    const std::string fit =
        support::msg("zel1_xy_bezier",
                     "!s.empty() && 0 <= d && d <= _max_d && 0 < pt && -1 <= ct && ct <= 1 && 0 <= st && 0 <= fn", 152);
    // Builds straight cubic pieces from corner to corner out of control points. No fitting happens
    // here, so the tolerance of 0 is accepted until an operation tries to fit.
    auto strict = [](const pts& corners, bool open = true) {
        pts p{corners.front()};
        for (std::size_t i = 0; i + 1 < corners.size(); ++i)
            for (int k = 1; k <= 3; ++k)
                p.push_back(corners[i] + (k / 3.0f) * (corners[i + 1] - corners[i]));
        return zel1_xy_curve(p, 3, open, 0.0f, -1, 0, 0, 0.01f, 2.0f);
    };
    const zel1_xy_curve line = strict({{0, 0}, {50, 0}, {100, 0}, {150, 0}, {200, 0}});
    const zel1_xy_curve square = strict({{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}}, false);
    // Ends 4 short of its start, at a right angle to its first side, and is about 396 long. It
    // passes the closing tests, so the call goes on to the fitting.
    const zel1_xy_curve nearly = strict({{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 4}});
    const zel1_xy_curve over = strict({{60, 0}, {100, 30}, {140, 0}});
    const zel1_xy_curve leave = strict({{80, 0}, {150, 60}});
    // Starts and ends on the right side of the square, so both ends are captured.
    const zel1_xy_curve side = strict({{100, 20}, {130, 50}, {100, 80}});
    // Each call deletes what it gets. That matters only if nothing is thrown: the comparison of
    // messages then fails, but no curve leaks.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"whole refit", [&] { delete zel1_xy_edit_curve::refit(&line, 1.0f); }},
        {"refit, both ends", [&] { delete zel1_xy_edit_curve::refit(&line, &over, 2.0f, 1.0f, 1.0f); }},
        {"refit, one end", [&] { delete zel1_xy_edit_curve::refit(&line, &leave, 2.0f, 1.0f, 1.0f); }},
        {"refit of a closed curve", [&] { delete zel1_xy_edit_curve::refit(&square, &side, 2.0f, 1.0f, 1.0f); }},
        {"close", [&] { delete zel1_xy_edit_curve::edit(&nearly, 2.0f, 10.0f); }},
        {"redraw", [&] { delete zel1_xy_edit_curve::edit(&line, &over, 2.0f, 1.0f, 1.0f).curve; }},
    };
    for (const auto& [what, call] : calls)
        EXPECT_EQ(message_of(call), fit) << what;
}

}  // namespace
