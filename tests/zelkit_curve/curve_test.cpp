/*
 * Tests a curve that pairs a chain of Bezier pieces with a table of samples, which hold arc length
 * l, chain parameter b and point p. Callers give positions as arc lengths, which l_to_b turns into
 * chain parameters, while find goes from a point back to an arc length. Results are judged against
 * double-precision references built from the same control points, or against a copy taken before
 * the call. Refused calls are recognised by their assertion text, and several tests then compare
 * tables to show that the failure changed nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "tests/zelkit/oracle.h"
#include "tests/zelkit_curve/support.h"
#include "zelkit/src/zel1_xy_curve.h"

namespace {

using support::curve_msg;
using support::expect_near;
using support::message_of;
using support::pts;

// Three cubic pieces: a smooth joint at (120, 0), a corner at (240, 0).
const pts k_chain{{0, 0},     {30, 60}, {90, 60},  {120, 0},  {150, -60},
                  {210, -60}, {240, 0}, {240, 60}, {300, 90}, {330, 30}};

// Ten control points at degree 3 make three pieces, so the chain parameter runs from 0 to 3. Tests
// pass larger ft and lt where a coarser table will do.
zel1_xy_curve chain_curve(bool open = true, float ft = 0.01f, float lt = 2.0f)
{
    return zel1_xy_curve(k_chain, 3, open, 0.5f, -1.0f, 0.0f, 0, ft, lt);
}

// Arc length along the chain to the point at chain parameter b, in double.
struct true_chain {
    std::vector<pts> pieces;
    std::vector<double> start;  // arc length at the start of each piece
    double total = 0;

    explicit true_chain(const pts& p, int d)
    {
        // Neighbouring pieces share a joint, so k advances by d and not d + 1. For ten points at
        // degree 3 it takes 0, 3 and 6, and stops at 9, where no further point follows.
        for (std::size_t k = 0; k + 1 < p.size(); k += d) {
            pieces.push_back(oracle::piece(p, d, static_cast<int>(k) / d));
            // Stored before the piece's own length is added, so start[k] sums the earlier pieces
            // only.
            start.push_back(total);
            total += oracle::arc_length(pieces.back());
        }
    }

    // Point at arc length l, by bisection on the parameter.
    oracle::P at(double l) const
    {
        std::size_t k = 0;
        // A length exactly on a joint goes to the later piece. The bound on k keeps the total
        // length in the last piece instead of running past it.
        while (k + 1 < pieces.size() && start[k + 1] <= l)
            ++k;
        double lo = 0, hi = 1;
        const double want = l - start[k];
        // Arc length does not fall as the parameter rises, so bisection applies. Sixty halvings
        // shrink the interval to about the limit of double precision.
        for (int i = 0; i < 60; ++i) {
            const double mid = 0.5 * (lo + hi);
            (oracle::arc_length(pieces[k], 0, mid) < want ? lo : hi) = mid;
        }
        return oracle::bernstein(pieces[k], 0.5 * (lo + hi));
    }
};

// Point of the sample polyline at arc length l, in double.
oracle::P polyline_at(const std::vector<zel1_lb_xy_point>& s, double l)
{
    // Needs a non-empty table with ascending l. The first segment whose end reaches l is taken, so
    // a length on a shared sample resolves to the earlier segment.
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        if (l <= s[i + 1].l) {
            const double span = s[i + 1].l - s[i].l;
            // Two samples may have the same length; t = 0 then picks the first of them instead of
            // dividing by zero.
            const double t = span > 0 ? (l - s[i].l) / span : 0;
            return {s[i].p.x + t * (double(s[i + 1].p.x) - s[i].p.x), s[i].p.y + t * (double(s[i + 1].p.y) - s[i].p.y)};
        }
    }
    // Reached for a table of one sample or an l beyond the last one.
    return oracle::to_p(s.back().p);
}

void expect_same_table(const std::vector<zel1_lb_xy_point>& a, const std::vector<zel1_lb_xy_point>& b)
{
    // Sizes must match before the loop indexes b by a's size. A failed ASSERT leaves this helper
    // only, and the calling test goes on.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].l, b[i].l) << i;
        EXPECT_EQ(a[i].b, b[i].b) << i;
        EXPECT_EQ(a[i].p.x, b[i].p.x) << i;
        EXPECT_EQ(a[i].p.y, b[i].p.y) << i;
    }
}

// A curve of another kind, for the argument checks.
class other_curve : public zel1_xy_edit_curve {
public:
    // The overrides do no real work, because the tests need just the dynamic type of this class:
    // one that derives from the common base but is not a zel1_xy_curve.
    zel1_xy_edit_curve* construct() const override { return new other_curve; }
    zel1_xy_edit_curve* construct(const zel1_xy_edit_curve*) const override { return new other_curve; }
    void assign(const zel1_xy_edit_curve*) override {}
    void swap(zel1_xy_edit_curve*) override {}
    bool open() const override { return true; }
    float length() const override { return 1; }
    zel1_xy_point point(float) const override { return {}; }
    zel1_xy_point lower_derivative(float) const override { return {}; }
    zel1_xy_point upper_derivative(float) const override { return {}; }
    float find(const zel1_xy_point&) const override { return 0; }
    float distance(const zel1_xy_point&, float) const override { return 0; }
    float distance(const zel1_xy_edit_curve*) const override { return 0; }
    float reverse(float) override { return 0; }
    void rejoin() override {}
    void join() override {}
    void join(const zel1_xy_edit_curve*) override {}
    float split(float, float) override { return 0; }
    float split(float, zel1_xy_edit_curve*, float) override { return 0; }
    void refit(const zel1_xy_point&, const zel1_xy_point&) override {}
};

TEST(Zel1Curve, DefaultCurveIsAnOpenPointAtTheOrigin)
{
    const zel1_xy_curve c;
    EXPECT_TRUE(c.open());
    EXPECT_EQ(c.degree(), 0);
    EXPECT_EQ(c.length(), 0.0f);
    // Even a default curve holds one sample, so the front and back of the table can be read
    // without a check for emptiness.
    ASSERT_EQ(c._s.size(), 1u);
    EXPECT_EQ(c._s[0].l, 0.0f);
    EXPECT_EQ(c._s[0].b, 0.0f);
    pts p;
    c.points(p);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(c.point(0).x, 0.0f);
    // With a single point on the curve, the nearest position is 0 whatever the query.
    EXPECT_EQ(c.find({5, 7}), 0.0f);
    EXPECT_EQ(c.l_to_b(0), 0.0f);
    EXPECT_EQ(c._pt, 0.0f);
    EXPECT_EQ(c._lt, 0.0f);
    // The length is 0, so the smallest step beyond it is already out of range. The text is that of
    // the range check in l_to_b, which point goes through.
    EXPECT_EQ(message_of([&] { (void)c.point(0.001f); }), curve_msg("0 <= l && l <= length()", 343));
}

TEST(Zel1Curve, ConstructorsBuildTheChainFirst)
{
    const zel1_xy_curve c = chain_curve(false);
    EXPECT_FALSE(c.open());
    EXPECT_EQ(c.degree(), 3);
    pts p;
    c.points(p);
    ASSERT_EQ(p.size(), k_chain.size());
    EXPECT_EQ(c._s.front().p.x, 0.0f);
    EXPECT_EQ(c._s.back().p.x, 330.0f);
    // The last sample carries the exact piece count, not a rounded value near it.
    EXPECT_EQ(c._s.back().b, 3.0f);

    // Two points cannot form a cubic chain, as (2 - 1) % 3 is 1. The text names the Bezier class,
    // so the chain's own check does the refusing.
    EXPECT_EQ(message_of([] {
                  zel1_xy_curve(pts{{0, 0}, {1, 1}}, 3, true, 0.5f, -1, 0, 0, 0.1f, 1);
              }),
              support::msg("zel1_xy_bezier",
                           "(d == 0 ? p.size() == 1 : (p.size() - 1) % d == 0) && 0 <= d && d <= _max_d", 130));
    // These control points are valid, so construction gets as far as the check on ft.
    EXPECT_EQ(message_of([] { zel1_xy_curve(k_chain, 3, true, 0.5f, -1, 0, 0, -0.1f, 1); }),
              support::msg("zel1_xy_bezier", "0 <= ft && 0 <= lt", 277));

    // Fitted from points: ends kept, every input point near the curve.
    pts arc;
    // Sixty-one points at steps of 0.05 radian cover 3 radians of a circle of radius 100.
    for (int i = 0; i <= 60; ++i)
        arc.push_back({100 * std::cos(i * 0.05f), 100 * std::sin(i * 0.05f)});
    const zel1_xy_curve f(arc, {}, {}, 3, true, 0.5f, -1, 0, 0, 0.01f, 1);
    expect_near(f.point(0), arc.front(), 1e-4);
    expect_near(f.point(f.length()), arc.back(), 1e-3);
    // The bound is the fitting tolerance 0.5 plus 0.1 of slack, and the cap of 1e9 is too large to
    // affect the distance.
    for (const auto& q : arc)
        EXPECT_LE(f.distance(q, 1e9f), 0.6f);
    std::vector<zel1_lcd_xy_point> in;
    for (const auto& q : arc)
        in.push_back(zel1_xy_point_to_lcd_xy_point()(q));
    // The ends of this arc lie about 199 apart, yet the length must stay within 0.5 of the open
    // curve's. The closed flag therefore adds no closing segment.
    const zel1_xy_curve g(in, 3, false, 0.5f, -1, 0, 0, 0.01f, 1);
    EXPECT_FALSE(g.open());
    EXPECT_NEAR(g.length(), f.length(), 0.5f);
}

TEST(Zel1Curve, PointFollowsTheTrueArcLength)
{
    const zel1_xy_curve c = chain_curve();
    const true_chain truth(k_chain, 3);
    EXPECT_NEAR(c.length(), truth.total, 0.02);
    for (int i = 0; i <= 40; ++i) {
        // Rounding in the product could put l just above the length, which point refuses, so it is
        // clamped.
        const float l = std::min(c.length(), c.length() * static_cast<float>(i) / 40.0f);
        const oracle::P want = truth.at(l);
        const zel1_xy_point got = c.point(l);
        EXPECT_LT(oracle::dist(oracle::to_p(got), want), 0.03) << l;
    }
}

TEST(Zel1Curve, ArcLengthToParameterAtTheEndsAndOutside)
{
    const zel1_xy_curve c = chain_curve();
    EXPECT_EQ(c.l_to_b(0), 0.0f);
    EXPECT_EQ(c.l_to_b(c.length()), 3.0f);
    const std::string text = curve_msg("0 <= l && l <= length()", 343);
    // NaN belongs with the out-of-range values: every ordered comparison with it is false, so the
    // condition 0 <= l && l <= length() fails.
    for (const float l : {-1e-3f, c.length() * 1.001f, NAN})
        EXPECT_EQ(message_of([&] { (void)c.l_to_b(l); }), text) << l;
    EXPECT_EQ(message_of([&] { (void)c.upper_derivative(-1); }), text);
    // Inside, the parameter rises with the arc length.
    float prev = 0;
    for (int i = 1; i <= 100; ++i) {
        const float b = c.l_to_b(std::min(c.length(), c.length() * i / 100.0f));
        // Neighbouring lengths may map to the same parameter, so equality is allowed and only a
        // fall is an error.
        EXPECT_GE(b, prev);
        prev = b;
    }
}

TEST(Zel1Curve, PieceBoundsAreTheEnclosingJoints)
{
    const zel1_xy_curve c = chain_curve();
    // Joints are the samples whose b is a whole number. This relies on the table having a sample
    // exactly at each joint, and three pieces must give four of them.
    std::vector<float> joint;
    for (const auto& s : c._s)
        if (s.b == std::floor(s.b))
            joint.push_back(s.l);
    ASSERT_EQ(joint.size(), 4u);
    for (int k = 0; k < 3; ++k) {
        for (const float f : {0.1f, 0.5f, 0.9f}) {
            const float l = joint[k] + f * (joint[k + 1] - joint[k]);
            EXPECT_EQ(c.lower_l(l), joint[k]) << k << " " << f;
            EXPECT_EQ(c.upper_l(l), joint[k + 1]) << k << " " << f;
        }
    }
    // On a joint both bounds return the joint itself, so a caller gets an empty interval there and
    // not one of the adjoining pieces.
    for (const float j : joint) {
        EXPECT_EQ(c.lower_l(j), j);
        EXPECT_EQ(c.upper_l(j), j);
    }
    // The two bounds make range checks of their own, separate from the one in l_to_b.
    EXPECT_EQ(message_of([&] { (void)c.lower_l(-1); }), curve_msg("0 <= l && l <= length()", 357));
    EXPECT_EQ(message_of([&] { (void)c.upper_l(c.length() + 1); }), curve_msg("0 <= l && l <= length()", 367));

    // A single piece has no inner joint, so the bounds are the two ends of the curve.
    const zel1_xy_curve one(pts{{0, 0}, {10, 40}, {50, 40}, {60, 0}}, 3, true, 0.5f, -1, 0, 0, 0.01f, 1);
    for (const float f : {0.01f, 0.5f, 0.99f}) {
        EXPECT_EQ(one.lower_l(f * one.length()), 0.0f);
        EXPECT_EQ(one.upper_l(f * one.length()), one.length());
    }
}

TEST(Zel1Curve, DerivativesAtACornerComeFromEitherSide)
{
    const zel1_xy_curve c = chain_curve();
    // The negative start value marks the corner as not found, and the ASSERT after the loop
    // catches that.
    float corner = -1;
    for (const auto& s : c._s)
        if (s.b == 2.0f)
            corner = s.l;
    ASSERT_GT(corner, 0.0f);
    // The parameter must be exactly 2, since a value slightly to one side would give both
    // derivatives from the same piece.
    EXPECT_EQ(c.l_to_b(corner), 2.0f);
    // Chain parameter 2 is the end of piece 1 and also the start of piece 2. The derivatives there
    // are 3 * (30, 60) = (90, 180) from below and 3 * (0, 60) = (0, 180) from above, which is why
    // the last check compares x and not y.
    const oracle::P lo = oracle::bernstein_derivative(oracle::piece(k_chain, 3, 1), 1.0);
    const oracle::P hi = oracle::bernstein_derivative(oracle::piece(k_chain, 3, 2), 0.0);
    expect_near(c.lower_derivative(corner), {float(lo.x), float(lo.y)}, 1e-3);
    expect_near(c.upper_derivative(corner), {float(hi.x), float(hi.y)}, 1e-3);
    EXPECT_NE(c.lower_derivative(corner).x, c.upper_derivative(corner).x);
}

TEST(Zel1Curve, FindMatchesABruteForceProjection)
{
    const zel1_xy_curve c = chain_curve(true, 0.05f, 5.0f);
    const std::vector<oracle::P> truth = support::dense(k_chain, 3, 2000);
    // The fixed seed gives the same points on each run. The ranges reach beyond the chain on all
    // sides, so projections past the ends occur as well.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> ux(-60, 400), uy(-120, 150);
    for (int i = 0; i < 300; ++i) {
        const zel1_xy_point p{ux(rng), uy(rng)};
        // Nearest point of the sample polyline, by projection on every segment.
        double best = INFINITY;
        for (std::size_t j = 0; j + 1 < c._s.size(); ++j)
            best = std::fmin(
                best, oracle::segment_distance(oracle::to_p(p), oracle::to_p(c._s[j].p), oracle::to_p(c._s[j + 1].p)));
        const float l = c.find(p);
        ASSERT_GE(l, 0.0f);
        ASSERT_LE(l, c.length());
        // Distances are compared, not arc lengths, because two far apart places can be almost
        // equally near p. The polyline is the reference since find works on the samples, and the
        // tolerance grows with the distance to allow for float rounding.
        EXPECT_NEAR(oracle::dist(polyline_at(c._s, l), oracle::to_p(p)), best, 1e-3 * (1 + best)) << p.x << "," << p.y;
        // And the curve there is as near as the true curve allows.
        const double on_curve = oracle::dist(oracle::to_p(c.point(l)), oracle::to_p(p));
        // One-sided on purpose: only a result farther away than the true nearest point is wrong.
        // The margin of 0.06 is slightly above the curve's ft of 0.05.
        EXPECT_LE(on_curve, support::polyline_distance(oracle::to_p(p), truth) + 0.06) << p.x << "," << p.y;
        // The reported distance is measured to the curve point at find(p), not to the polyline.
        EXPECT_FLOAT_EQ(c.distance(p, 1e9f), static_cast<float>(on_curve));
    }
}

TEST(Zel1Curve, FindBeyondTheEndsAndOnEqualCandidates)
{
    const zel1_xy_curve line(pts{{0, 0}, {10, 0}}, 1, true, 0.5f, -1, 0, 0, 0, 1);
    // A projection that falls before the start or past the end is clamped to that end.
    EXPECT_EQ(line.find({-5, 3}), 0.0f);
    EXPECT_EQ(line.find({25, -3}), line.length());
    EXPECT_NEAR(line.find({4, 8}), 4.0f, 1e-5);
    // Both ends of a closed square are equally near its start; the first wins.
    const zel1_xy_curve square(pts{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, 1, false, 0.5f, -1, 0, 0, 0, 100);
    EXPECT_EQ(square.find({-1, -1}), 0.0f);
}

TEST(Zel1Curve, DistanceToAPointIsCapped)
{
    const zel1_xy_curve line(pts{{0, 0}, {10, 0}}, 1, true, 0.5f, -1, 0, 0, 0, 1);
    // The second argument is an upper bound on the result. The true distance is 3, so caps of 0,
    // 100, 2 and 3 give 0, 3, 2 and 3.
    EXPECT_EQ(line.distance({5, 3}, 0), 0.0f);
    EXPECT_NEAR(line.distance({5, 3}, 100), 3.0f, 1e-5);
    EXPECT_EQ(line.distance({5, 3}, 2), 2.0f);
    EXPECT_EQ(line.distance({5, 3}, 3), 3.0f);
}

TEST(Zel1Curve, DistanceBetweenCurvesComparesEqualFractions)
{
    const zel1_xy_curve c = chain_curve(true, 0.05f, 5.0f);
    const std::unique_ptr<zel1_xy_edit_curve> copy(c.construct(&c));
    EXPECT_LT(c.distance(copy.get()), 1e-6f);

    zel1_xy_curve moved = c;
    moved.transform(zel1_xy_matrix{1, 0, 0, 1, 3, 4});
    const float n = static_cast<float>(c._s.size());
    // The result is a sum of squared distances over the samples, neither averaged nor rooted: a
    // shift by (3, 4) adds 25 for each of the n samples.
    EXPECT_NEAR(c.distance(&moved), n * 25.0f, n * 25.0f * 1e-3f);

    // The shape is the same, but equal fractions now pair the start of one curve with the end of
    // the other, so the sum is large.
    zel1_xy_curve back = c;
    back.reverse(0);
    EXPECT_GT(c.distance(&back), n * 100.0f);
    // Not symmetric: the sum runs over this curve's samples.
    const zel1_xy_curve coarse = chain_curve(true, 1.0f, 50.0f);
    EXPECT_NE(c.distance(&coarse), coarse.distance(&c));

    const zel1_xy_curve empty;
    // With a length of 0 a fraction of the length has no meaning, and the result must still be 0
    // and not NaN.
    EXPECT_EQ(empty.distance(&empty), 0.0f);
    // The one sample of the empty curve lies at the origin, where c also starts.
    EXPECT_NEAR(empty.distance(&c), 0.0f, 1e-6);
}

TEST(Zel1Curve, ReverseMapsPositions)
{
    zel1_xy_curve c = chain_curve();
    const zel1_xy_curve before = c;
    const float len = c.length();
    // The return value is where the position passed in lies after reversal, so the old start is
    // now at the full length.
    EXPECT_NEAR(c.reverse(0), c.length(), 1e-4);
    EXPECT_NEAR(c.length(), len, 0.01f);
    expect_near(c.point(0), before.point(len), 1e-4);
    for (const float m : {0.0f, 50.0f, 200.0f, len}) {
        zel1_xy_curve r = before;
        const float at = r.reverse(m);
        ASSERT_GE(at, 0.0f);
        ASSERT_LE(at, r.length());
        // Compares the points themselves, so the returned length must be right on the reversed
        // curve's own table.
        expect_near(r.point(at), before.point(m), 0.05, std::to_string(m));
    }
    zel1_xy_curve r = before;
    // The old end must become exactly 0, with no rounding remainder.
    EXPECT_EQ(r.reverse(len), 0.0f);
    // This is the second reversal of r, and it must bring back the original control points
    // exactly, hence the tolerance of 0 below.
    r.reverse(0);
    pts a, b;
    r.points(a);
    before.points(b);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        expect_near(a[i], b[i], 0);
}

TEST(Zel1Curve, OpeningALoop)
{
    zel1_xy_curve open = chain_curve();
    const zel1_xy_curve saved = open;
    EXPECT_EQ(message_of([&] { open.split(10, 10); }), curve_msg("!open() && 0 <= m && m <= length()", 283));
    expect_same_table(open._s, saved._s);

    // Seven points at degree 3 form two pieces, and the last point repeats the first so that the
    // loop meets.
    pts ring{{0, 0}, {50, -30}, {100, 30}, {100, 100}, {50, 130}, {0, 100}, {0, 0}};
    const zel1_xy_curve loop(ring, 3, false, 0.5f, -1, 0, 0, 0.01f, 2);
    const float len = loop.length();
    for (const float l : {0.0f, len * 0.3f, len * 0.5f, len}) {
        for (const float m : {0.0f, len * 0.1f, len * 0.5f, len * 0.9f}) {
            zel1_xy_curve c = loop;
            // Opens the loop at l and returns where the old position m now lies. The cases include
            // m before l, which is reached only after passing the loop's old start.
            const float at = c.split(l, m);
            EXPECT_TRUE(c.open());
            EXPECT_NEAR(c.length(), len, 0.05f);
            expect_near(c.point(0), loop.point(l), 0.01, "start");
            expect_near(c.point(c.length()), loop.point(l), 0.01, "end");
            ASSERT_GE(at, 0.0f);
            // The returned length may exceed the curve by rounding, so a little slack is allowed
            // and the value is clamped before point is called.
            ASSERT_LE(at, c.length() * 1.0001f);
            if (m != l)
                expect_near(c.point(std::min(at, c.length())), loop.point(m), 0.05,
                            std::to_string(l) + " " + std::to_string(m));
        }
        zel1_xy_curve c = loop;
        // The cut point is now both ends of the curve; the start is the one returned.
        EXPECT_EQ(c.split(l, l), 0.0f);
    }
    zel1_xy_curve c = loop;
    EXPECT_EQ(message_of([&] { c.split(len + 1, 0); }), curve_msg("0 <= l && l <= length()", 343));
    EXPECT_EQ(message_of([&] { c.split(0, len + 1); }), curve_msg("!open() && 0 <= m && m <= length()", 283));
    // Both refusals must come before the loop is opened or its table is touched.
    EXPECT_FALSE(c.open());
    expect_same_table(c._s, loop._s);
}

TEST(Zel1Curve, CuttingAnOpenCurve)
{
    // The target of the cut starts as a default curve, whose _pt and _lt are 0, so the settings
    // checked below must be taken over from the curve being cut.
    const zel1_xy_curve whole(k_chain, 3, true, 0.25f, 0.5f, 0.1f, 2, 0.01f, 2.0f);
    const float len = whole.length();
    // Cuts at 0 and at the full length leave one side without length, and both sides must still be
    // usable curves.
    for (const float l : {0.0f, 70.0f, 200.0f, len}) {
        for (const float m : {0.0f, 30.0f, 150.0f, 300.0f, len}) {
            zel1_xy_curve c = whole;
            zel1_xy_curve rest;
            // The curve keeps the part up to l and rest receives the remainder.
            const float at = c.split(l, &rest, m);
            EXPECT_TRUE(rest.open());
            EXPECT_EQ(rest._pt, 0.25f);
            EXPECT_EQ(rest._ct, 0.5f);
            EXPECT_EQ(rest._st, 0.1f);
            EXPECT_EQ(rest._fn, 2);
            EXPECT_EQ(rest._ft, 0.01f);
            EXPECT_EQ(rest._lt, 2.0f);
            EXPECT_NEAR(c.length() + rest.length(), len, 0.05f);
            expect_near(c.point(c.length()), whole.point(l), 0.01, "cut");
            expect_near(rest.point(0), whole.point(l), 0.01, "cut");
            expect_near(rest.point(rest.length()), whole.point(len), 1e-4, "end");
            // The returned length belongs to the part that holds m. For a cut at 70, m = 30 stays
            // on c at about 30, while m = 150 lies on rest at about 80. A position equal to the
            // cut counts as the start of rest.
            const zel1_xy_curve& holder = m < l ? c : rest;
            ASSERT_LE(at, holder.length() * 1.0001f);
            expect_near(holder.point(std::min(at, holder.length())), whole.point(m), 0.05,
                        std::to_string(l) + " " + std::to_string(m));
        }
        zel1_xy_curve c = whole;
        zel1_xy_curve rest;
        EXPECT_EQ(c.split(l, &rest, l), 0.0f);
    }
    zel1_xy_curve closed = chain_curve(false);
    zel1_xy_curve rest;
    EXPECT_EQ(message_of([&] { closed.split(1, &rest, 0); }), curve_msg("open() && 0 <= m && m <= length()", 296));
    zel1_xy_curve c = whole;
    // The same object cannot receive the part cut from it. The test asks for some assertion
    // without fixing its text.
    EXPECT_NE(message_of([&] { c.split(1, &c, 0); }), "<no assertion>");
    EXPECT_EQ(message_of([&] { c.split(len + 1, &rest, 0); }), curve_msg("0 <= l && l <= length()", 343));
    // After the refused calls the source has its old table and rest was not filled.
    expect_same_table(c._s, whole._s);
    EXPECT_EQ(rest.length(), 0.0f);
}

TEST(Zel1Curve, ArgumentsOfAnotherKindOrNullAreRefused)
{
    zel1_xy_curve c = chain_curve();
    other_curve other;
    // The calls that pass null expect the same kind of text as a wrong type, since a pointer
    // dynamic_cast gives null in both cases. The delete frees the result should construct return
    // one.
    const std::vector<std::function<void()>> calls = {
        [&] { delete c.construct(&other); },
        [&] { c.assign(&other); },
        [&] { c.swap(&other); },
        [&] { (void)c.distance(static_cast<const zel1_xy_edit_curve*>(&other)); },
        [&] { c.join(&other); },
        [&] { c.split(1, &other, 0); },
        [&] { c.join(static_cast<const zel1_xy_edit_curve*>(nullptr)); },
        [&] { c.assign(nullptr); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const std::string m = message_of(calls[i]);
        EXPECT_NE(m.find("dynamic_cast<"), std::string::npos) << i << ": " << m;
    }
    // A freshly built curve serves as the reference for c being unchanged.
    EXPECT_EQ(c.length(), chain_curve().length());
}

TEST(Zel1Curve, CopiesAssignAndSwap)
{
    const zel1_xy_curve a = chain_curve(false, 0.02f, 3.0f);
    zel1_xy_curve b(pts{{1, 1}, {2, 2}}, 1, true, 1, 0, 0, 1, 0.5f, 0.5f);
    // Without an argument construct gives a default curve, not a copy: a itself is closed and has
    // length.
    const std::unique_ptr<zel1_xy_edit_curve> empty(a.construct());
    EXPECT_TRUE(empty->open());
    EXPECT_EQ(empty->length(), 0.0f);
    // The copy is made of the argument, not of the object it is called on. The caller owns the
    // result.
    const std::unique_ptr<zel1_xy_edit_curve> copy(b.construct(&a));
    EXPECT_FALSE(copy->open());
    EXPECT_EQ(copy->length(), a.length());

    zel1_xy_curve c = b;
    c.assign(&a);
    EXPECT_FALSE(c.open());
    EXPECT_EQ(c._ft, 0.02f);
    expect_same_table(c._s, a._s);
    // Self-assignment must not empty the table before reading from it.
    c.assign(&c);
    expect_same_table(c._s, a._s);

    zel1_xy_curve d = b;
    // c held a's state until here, so the open flag, the settings and the tables must all change
    // places.
    c.swap(&d);
    EXPECT_TRUE(c.open());
    EXPECT_EQ(c._fn, 1);
    expect_same_table(c._s, b._s);
    EXPECT_FALSE(d.open());
    expect_same_table(d._s, a._s);
}

TEST(Zel1Curve, DegreeChangesAndTransform)
{
    zel1_xy_curve c = chain_curve();
    const zel1_xy_curve before = c;
    // Changing to the degree the curve already has must do nothing, not even rebuild slightly
    // different samples.
    c.raise_degree(3);
    c.lower_degree(3, 0.1f);
    expect_same_table(c._s, before._s);

    // Raising the degree keeps the shape, so points at equal lengths still agree within sampling
    // error.
    c.raise_degree(5);
    EXPECT_EQ(c.degree(), 5);
    EXPECT_NEAR(c.length(), before.length(), 0.02f);
    for (int i = 0; i <= 20; ++i) {
        const float l = before.length() * i / 20.0f;
        expect_near(c.point(std::min(l, c.length())), before.point(l), 0.05);
    }
    c.lower_degree(2, 0.1f);
    EXPECT_EQ(c.degree(), 2);
    // Lowering from 5 to 2 can only approximate the shape. The old samples may be off by the given
    // tolerance of 0.1, plus 0.02 for sampling.
    for (const auto& s : before._s)
        EXPECT_LE(c.distance(s.p, 1e9f), 0.1f + 0.02f);
    // Degree 1 is below the current 2, and raise_degree refuses to go down.
    EXPECT_EQ(message_of([&] { c.raise_degree(1); }), support::msg("zel1_xy_bezier", "_d <= d && d <= _max_d", 409));
    EXPECT_EQ(c.degree(), 2);

    zel1_xy_curve t = before;
    // Scales by 2 and then shifts by 5 in x, so the length doubles and the start moves to exactly
    // (5, 0).
    t.transform(zel1_xy_matrix{2, 0, 0, 2, 5, 0});
    EXPECT_NEAR(t.length(), 2 * before.length(), 0.1f);
    expect_near(t.point(0), {5, 0}, 0);
}

TEST(Zel1Curve, FilletBridgesWithHalfChordHandles)
{
    // The point already in the output must be replaced, not added to.
    pts out{{9, 9}};
    // The chord is 10, so both handles are 5 long whatever the length of the directions. The inner
    // points are (0, 0) + 5 * (1, 0) = (5, 0) and (10, 0) - 5 * (0, -1) = (10, 5).
    zel1_xy_curve::fillet({0, 0}, {2, 0}, {10, 0}, {0, -3}, out);
    ASSERT_EQ(out.size(), 4u);
    expect_near(out[0], {0, 0}, 0);
    expect_near(out[1], {5, 0}, 1e-6);
    expect_near(out[2], {10, 5}, 1e-6);
    expect_near(out[3], {10, 0}, 0);

    // A zero direction cannot be normalised, so its handle has no length and the inner point stays
    // on the end point.
    zel1_xy_curve::fillet({0, 0}, {0, 0}, {10, 0}, {1, 0}, out);
    expect_near(out[1], {0, 0}, 0);
    expect_near(out[2], {5, 0}, 1e-6);

    // Equal ends make the chord 0, which puts the four points in one place.
    zel1_xy_curve::fillet({3, 4}, {1, 1}, {3, 4}, {1, -1}, out);
    for (const auto& p : out)
        expect_near(p, {3, 4}, 0);
}

TEST(Zel1Curve, SampleTablesAndDerivativeSamples)
{
    const zel1_xy_curve c = chain_curve();
    std::vector<zel1_lb_xy_point> s, lo, hi;
    c.samples(s);
    expect_same_table(s, c._s);
    c.sample_lower_derivatives(lo);
    c.sample_upper_derivatives(hi);
    // The derivative tables line up with the sample table index by index.
    ASSERT_EQ(lo.size(), s.size());
    ASSERT_EQ(hi.size(), s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The corner is the sample to test, because the two sides differ there and swapped tables
        // would show.
        if (s[i].b == 2.0f) {
            expect_near(lo[i].p, c.lower_derivative(s[i].l), 1e-3);
            expect_near(hi[i].p, c.upper_derivative(s[i].l), 1e-3);
        }
    }
}

}  // namespace
