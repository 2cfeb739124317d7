/*
 * Exercises zel1_xy_bezier, a chain of Bezier pieces of one degree in which neighbouring pieces
 * share a joint point. With degree d, n pieces need n * d + 1 points, and the parameter b runs
 * from 0 to n, its whole part choosing the piece. Curve values are compared with a separate
 * Bernstein evaluation from oracle within a tolerance, while copied or exactly computed points
 * must match bit for bit in value. Refused arguments are checked by comparing the text from
 * message_of with the one bezier_msg builds. The random shapes use fixed seeds, so a failure can
 * be repeated.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/zelkit/oracle.h"
#include "tests/zelkit/support.h"
#include "zelkit/src/zel1_xy_bezier.h"

namespace {

using support::bezier_msg;
using support::message_of;
using support::pts;

// The generator is taken by reference, so successive calls continue one sequence and give
// different shapes within a test.
pts random_points(std::mt19937& rng, std::size_t n)
{
    std::uniform_real_distribution<float> u(-50.0f, 50.0f);
    pts p(n);
    for (auto& q : p)
        q = {u(rng), u(rng)};
    return p;
}

void expect_same(const pts& a, const pts& b)
{
    // A fatal size mismatch leaves this helper before b is indexed out of range, but the calling
    // test carries on. The comparison has no tolerance, so it suits only points that were copied
    // or computed without rounding.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].x, b[i].x) << i;
        EXPECT_EQ(a[i].y, b[i].y) << i;
    }
}

TEST(Zel1Bezier, DefaultChainIsTheOrigin)
{
    // With one point and no pieces, b = 0 is the only valid parameter. Derivatives there are zero,
    // and 0.5 is already past size().
    const zel1_xy_bezier c;
    EXPECT_EQ(c.size(), 0u);
    EXPECT_EQ(c.degree(), 0);
    ASSERT_EQ(c.points().size(), 1u);
    EXPECT_EQ(c.point(0).x, 0.0f);
    EXPECT_TRUE(zel1_xy_is_zero(c.lower_derivative(0)));
    EXPECT_TRUE(zel1_xy_is_zero(c.upper_derivative(0)));
    EXPECT_EQ(message_of([&] { (void)c.point(0.5f); }), bezier_msg("0 <= b && b <= size()", 245));
}

TEST(Zel1Bezier, ConstructorChecksPointCountAgainstDegree)
{
    struct Case {
        std::size_t points;
        int degree;
        bool ok;
        unsigned size;
    };
    // Five points of degree 2 give (5 - 1) / 2 = 2 pieces, while four leave a remainder and are
    // refused. A single point is valid for a higher degree too and gives size 0. Seven points of
    // degree 6 divide evenly but exceed the highest degree. An empty list must be refused even for
    // degree 1, where size() - 1 wraps around and the remainder alone would accept it.
    const Case cases[] = {
        {3, 2, true, 1},  {5, 2, true, 2},   {4, 2, false, 0}, {1, 3, true, 0},  {1, 0, true, 0},  {2, 0, false, 0},
        {7, 6, false, 0}, {2, -1, false, 0}, {0, 1, false, 0}, {0, 0, false, 0}, {16, 5, true, 3}, {4, 3, true, 1},
    };
    const std::string text =
        bezier_msg("(d == 0 ? p.size() == 1 : (p.size() - 1) % d == 0) && 0 <= d && d <= _max_d", 130);
    for (const Case& c : cases) {
        const pts p(c.points, zel1_xy_point{1, 2});
        if (c.ok) {
            const zel1_xy_bezier b(p, c.degree);
            EXPECT_EQ(b.size(), c.size) << c.points << "/" << c.degree;
        } else {
            EXPECT_EQ(message_of([&] { zel1_xy_bezier b(p, c.degree); }), text) << c.points << "/" << c.degree;
        }
    }
}

TEST(Zel1Bezier, PointAndDerivativesMatchBernsteinForm)
{
    std::mt19937 rng(7);
    for (int d = 1; d <= 5; ++d) {
        const int pieces = 3;
        const zel1_xy_bezier c(random_points(rng, pieces * d + 1), d);
        for (int i = 0; i <= 60; ++i) {
            const float b = pieces * (i / 60.0f);
            // The end of the chain belongs to the last piece: b = 3 has floor 3, which is clamped
            // to piece 2 with local parameter 1. Inside the chain, b = 1.5 gives piece 1 and local
            // parameter 0.5.
            const int k = std::min(int(std::floor(b)), pieces - 1);
            const pts piece = oracle::piece(c.points(), d, k);
            const oracle::P want = oracle::bernstein(piece, double(b) - k);
            const zel1_xy_point got = c.point(b);
            EXPECT_NEAR(got.x, want.x, 1e-3) << d << " " << b;
            EXPECT_NEAR(got.y, want.y, 1e-3) << d << " " << b;
            // At a whole b the two derivatives belong to different pieces and may differ, so they
            // are compared with one value only inside a piece.
            if (b != std::floor(b)) {
                const oracle::P dv = oracle::bernstein_derivative(piece, double(b) - k);
                const zel1_xy_point lo = c.lower_derivative(b), up = c.upper_derivative(b);
                // The tolerance grows with the size of the derivative, since float rounding error
                // does too.
                EXPECT_NEAR(lo.x, dv.x, 2e-3 * (1 + std::fabs(dv.x))) << d << " " << b;
                EXPECT_NEAR(lo.y, dv.y, 2e-3 * (1 + std::fabs(dv.y))) << d << " " << b;
                // the two sides form the local parameter differently: equal up to rounding
                EXPECT_NEAR(lo.x, up.x, 1e-3 * (1 + std::fabs(up.x)));
                EXPECT_NEAR(lo.y, up.y, 1e-3 * (1 + std::fabs(up.y)));
            }
        }
    }
}

TEST(Zel1Bezier, WholeParametersHitControlPointsExactly)
{
    std::mt19937 rng(11);
    const zel1_xy_bezier c(random_points(rng, 3 * 4 + 1), 4);
    // Parameter k lands on point 4 * k. The loop includes size(), so the last point, index 12, is
    // checked as well as the joints.
    for (unsigned k = 0; k <= c.size(); ++k) {
        const zel1_xy_point p = c.point(float(k));
        EXPECT_EQ(p.x, c.points()[k * 4].x) << k;
        EXPECT_EQ(p.y, c.points()[k * 4].y) << k;
    }
}

TEST(Zel1Bezier, DerivativesAtAKinkTakeTheirOwnSide)
{
    // Two quadratics meeting at (2, 0) with different tangents.
    const pts p{{0, 0}, {1, 1}, {2, 0}, {4, 3}, {6, 0}};
    const zel1_xy_bezier c(p, 2);
    const zel1_xy_point lo = c.lower_derivative(1), up = c.upper_derivative(1);
    EXPECT_EQ(lo.x, 2.0f);  // 2 (P2 - P1)
    EXPECT_EQ(lo.y, -2.0f);
    EXPECT_EQ(up.x, 4.0f);  // 2 (P3 - P2)
    EXPECT_EQ(up.y, 6.0f);
    // ends: lower at 0 is the start of piece 0, upper at size() the end of the last piece
    EXPECT_EQ(c.lower_derivative(0).x, 2.0f);
    EXPECT_EQ(c.lower_derivative(0).y, 2.0f);
    EXPECT_EQ(c.upper_derivative(2).x, 4.0f);
    EXPECT_EQ(c.upper_derivative(2).y, -6.0f);
}

TEST(Zel1Bezier, ParametersOutsideTheChainAreRefused)
{
    const zel1_xy_bezier c(pts{{0, 0}, {1, 1}, {2, 0}}, 2);
    // The chain has one piece, so the valid range is 0 to 1. Every comparison with NaN is false,
    // so the condition in its positive form refuses it, where a test for b < 0 or b > size() would
    // let it pass.
    const float bad[] = {-0.0001f, 1.0001f, std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity()};
    for (float b : bad) {
        EXPECT_EQ(message_of([&] { (void)c.point(b); }), bezier_msg("0 <= b && b <= size()", 245)) << b;
        EXPECT_EQ(message_of([&] { (void)c.lower_derivative(b); }), bezier_msg("0 <= b && b <= size()", 255));
        EXPECT_EQ(message_of([&] { (void)c.upper_derivative(b); }), bezier_msg("0 <= b && b <= size()", 265));
    }
}

TEST(Zel1Bezier, SplitOneCubicInTheMiddle)
{
    const pts p{{0, 0}, {1, 3}, {3, 3}, {4, 0}};
    zel1_xy_bezier c(p, 3), a;
    // This must be read before the split, which cuts c down to its left part. The value is (2,
    // 2.25), which float holds exactly, so the checks below can ask for equality.
    const zel1_xy_point mid = c.point(0.5f);
    c.split(0.5f, a);
    ASSERT_EQ(c.points().size(), 4u);
    ASSERT_EQ(a.points().size(), 4u);
    // The target began as a default chain of degree 0 and takes over the degree of the chain being
    // split.
    EXPECT_EQ(a.degree(), 3);
    EXPECT_EQ(c.points().back().x, a.points().front().x);
    EXPECT_EQ(c.points().back().y, a.points().front().y);
    EXPECT_EQ(c.points().back().x, mid.x);
    EXPECT_EQ(c.points().back().y, mid.y);
    EXPECT_EQ(c.points().front().x, 0.0f);
    EXPECT_EQ(a.points().back().x, 4.0f);
}

TEST(Zel1Bezier, SplitPartsTraceTheOriginalCurve)
{
    std::mt19937 rng(3);
    for (int d = 1; d <= 5; ++d) {
        const zel1_xy_bezier orig(random_points(rng, 4 * d + 1), d);
        // The cut falls in piece 2 at local parameter 0.3. The left part keeps pieces 0 and 1 plus
        // the start of piece 2, and the right part gets the rest of piece 2 plus piece 3.
        const float b = 2.3f;
        zel1_xy_bezier left = orig, right;
        left.split(b, right);
        EXPECT_EQ(left.size(), 3u);
        EXPECT_EQ(right.size(), 2u);
        const float t = b - 2.0f;
        for (int i = 0; i <= 10; ++i) {
            const float s = i / 10.0f;
            const zel1_xy_point l = left.point(2.0f + s), r = right.point(s);
            // Each part runs its cut piece from 0 to 1 again, so s must be mapped back to the
            // original piece. With t = 0.3, s = 0.5 is 0.15 on the left and 0.65 on the right.
            const oracle::P wl = oracle::bernstein(oracle::piece(orig.points(), d, 2), double(s) * t);
            const oracle::P wr = oracle::bernstein(oracle::piece(orig.points(), d, 2), t + double(s) * (1 - t));
            EXPECT_NEAR(l.x, wl.x, 1e-3);
            EXPECT_NEAR(l.y, wl.y, 1e-3);
            EXPECT_NEAR(r.x, wr.x, 1e-3);
            EXPECT_NEAR(r.y, wr.y, 1e-3);
        }
        // pieces away from the split are copied unchanged
        for (int i = 0; i <= 2 * d; ++i)
            EXPECT_EQ(left.points()[i].x, orig.points()[i].x);
        EXPECT_EQ(right.points().back().x, orig.points().back().x);
    }
}

TEST(Zel1Bezier, SplitAtWholeParametersThenJoinRestoresTheChain)
{
    std::mt19937 rng(5);
    const zel1_xy_bezier orig(random_points(rng, 3 * 3 + 1), 3);
    // The two end values leave one side with a single point and no pieces, while 1 and 2 cut
    // exactly at a joint.
    for (float b : {0.0f, 1.0f, 2.0f, 3.0f}) {
        zel1_xy_bezier left = orig, right;
        left.split(b, right);
        EXPECT_EQ(left.points().back().x, right.points().front().x);
        if (b == 0.0f) {
            EXPECT_EQ(left.points().size(), 1u);
            EXPECT_EQ(left.size(), 0u);
            expect_same(right.points(), orig.points());
        }
        if (b == 3.0f) {
            EXPECT_EQ(right.points().size(), 1u);
            expect_same(left.points(), orig.points());
        }
        // join accepts only chains of equal degree, so even a part cut down to one point must keep
        // degree 3. The points that meet are equal, so their midpoint is the same point and the
        // chain comes back exactly.
        left.join(right);
        expect_same(left.points(), orig.points());
    }
}

TEST(Zel1Bezier, SplitWithItselfIsRefusedAndLeavesTheChain)
{
    zel1_xy_bezier c(pts{{0, 0}, {1, 0}, {2, 0}}, 2);
    zel1_xy_bezier other;
    EXPECT_EQ(message_of([&] { c.split(0.5f, c); }), bezier_msg("0 <= b && b <= size() && this != &a", 374));
    EXPECT_EQ(message_of([&] { c.split(1.5f, other); }), bezier_msg("0 <= b && b <= size() && this != &a", 374));
    // Both refusals come before any change, so the chain keeps its points and the target is still
    // the default single point.
    EXPECT_EQ(c.points().size(), 3u);
    EXPECT_EQ(other.points().size(), 1u);
}

TEST(Zel1Bezier, ReverseSwapsDirectionAndDerivativeSides)
{
    std::mt19937 rng(9);
    const zel1_xy_bezier orig(random_points(rng, 2 * 3 + 1), 3);
    zel1_xy_bezier r = orig;
    r.reverse();
    for (int i = 0; i <= 20; ++i) {
        const float b = i / 10.0f;
        // The chain has two pieces, so parameter b of the reversed chain corresponds to 2 - b of
        // the original.
        const zel1_xy_point p = r.point(b), q = orig.point(2.0f - b);
        EXPECT_NEAR(p.x, q.x, 1e-3);
        EXPECT_NEAR(p.y, q.y, 1e-3);
    }
    // Reversal swaps the sides of the joint and flips the direction of travel, so the lower
    // derivative becomes the negated upper one.
    const zel1_xy_point lo = r.lower_derivative(1), up = orig.upper_derivative(1);
    EXPECT_NEAR(lo.x, -up.x, 1e-3);
    EXPECT_NEAR(lo.y, -up.y, 1e-3);
    r.reverse();
    // Reversing only reorders points, so doing it twice must restore them without rounding.
    expect_same(r.points(), orig.points());
}

TEST(Zel1Bezier, RaiseDegreeKeepsTheCurve)
{
    zel1_xy_bezier line(pts{{0, 0}, {3, 0}}, 1);
    line.raise_degree(3);
    EXPECT_EQ(line.degree(), 3);
    // A straight line raised to degree 3 has its control points at equal thirds.
    expect_same(line.points(), pts{{0, 0}, {1, 0}, {2, 0}, {3, 0}});

    std::mt19937 rng(13);
    for (int d = 1; d <= 4; ++d) {
        const zel1_xy_bezier orig(random_points(rng, 2 * d + 1), d);
        // Starting at d includes raising to the current degree, which must change nothing.
        for (int to = d; to <= 5; ++to) {
            zel1_xy_bezier r = orig;
            r.raise_degree(to);
            EXPECT_EQ(r.size(), 2u);
            EXPECT_EQ(r.degree(), to);
            // The joint between the two pieces moves from index d to index to, but its value must
            // be copied, not recomputed with rounding.
            EXPECT_EQ(r.points()[to].x, orig.points()[d].x);  // joint kept
            for (int i = 0; i <= 20; ++i) {
                const float b = i / 10.0f;
                const zel1_xy_point p = r.point(b), q = orig.point(b);
                EXPECT_NEAR(p.x, q.x, 1e-3) << d << "->" << to;
                EXPECT_NEAR(p.y, q.y, 1e-3) << d << "->" << to;
            }
        }
    }
}

TEST(Zel1Bezier, RaiseDegreeRefusesLowerOrTooHigh)
{
    zel1_xy_bezier c(pts{{0, 0}, {1, 1}, {2, 0}}, 2);
    EXPECT_EQ(message_of([&] { c.raise_degree(1); }), bezier_msg("_d <= d && d <= _max_d", 409));
    EXPECT_EQ(message_of([&] { c.raise_degree(6); }), bezier_msg("_d <= d && d <= _max_d", 409));
    EXPECT_EQ(c.degree(), 2);
    // A single point has no piece to raise. The call is accepted, yet both the degree and the
    // point stay as they were.
    zel1_xy_bezier single(pts{{4, 4}}, 1);
    single.raise_degree(4);
    EXPECT_EQ(single.degree(), 1);
    EXPECT_EQ(single.points().size(), 1u);
}

TEST(Zel1Bezier, StaticRaiseDegreeWorksInPlace)
{
    // The last two slots are room for the result: degree 4 needs five points, and the function
    // writes through the iterator without growing the buffer.
    pts buf{{0, 0}, {2, 2}, {4, 0}, {}, {}};
    // Output starts where the input does, so no input point may be overwritten while it is still
    // needed.
    zel1_xy_bezier::raise_degree(buf.begin(), buf.begin() + 3, 4, buf.begin());
    const zel1_xy_bezier raised(buf, 4);
    // The original is built from its own literal, because buf now holds the raised points.
    const zel1_xy_bezier orig(pts{{0, 0}, {2, 2}, {4, 0}}, 2);
    for (int i = 0; i <= 10; ++i) {
        EXPECT_NEAR(raised.point(i / 10.0f).x, orig.point(i / 10.0f).x, 1e-5);
        EXPECT_NEAR(raised.point(i / 10.0f).y, orig.point(i / 10.0f).y, 1e-5);
    }
}

TEST(Zel1Bezier, StaticPieceOperationsRefuseRangesBeyondTheBuffer)
{
    const pts seven(7, zel1_xy_point{1, 1});
    const pts one(1, zel1_xy_point{1, 1});
    // The refused ranges are seven points, which would be degree 6, an empty range, and a
    // derivative over one point, which has no difference to take. Only the presence of an
    // assertion is checked, not its text.
    EXPECT_NE(message_of([&] { (void)zel1_xy_bezier::point(seven.begin(), seven.end(), 0.5f); }), "<no assertion>");
    EXPECT_NE(message_of([&] { (void)zel1_xy_bezier::point(one.begin(), one.begin(), 0.5f); }), "<no assertion>");
    EXPECT_NE(message_of([&] { (void)zel1_xy_bezier::derivative(one.begin(), one.end(), 0.5f); }), "<no assertion>");
}

TEST(Zel1Bezier, JoinMeetsAtTheMidpoint)
{
    zel1_xy_bezier a(pts{{0, 0}, {2, 0}}, 1);
    const zel1_xy_bezier b(pts{{4, 0}, {6, 0}}, 1);
    a.join(b);
    // The end (2, 0) and the start (4, 0) merge into (3, 0), so two chains of two points give
    // three points, not four.
    expect_same(a.points(), pts{{0, 0}, {3, 0}, {6, 0}});
    EXPECT_EQ(b.points().size(), 2u);

    const zel1_xy_bezier q(pts{{0, 0}, {1, 1}, {2, 0}}, 2);
    EXPECT_EQ(message_of([&] { a.join(q); }), bezier_msg("this != &a && _d == a._d", 403));
    EXPECT_EQ(message_of([&] { a.join(a); }), bezier_msg("this != &a && _d == a._d", 403));

    // Without an argument, join closes the chain on itself: the first point (0, 0) and the last
    // (2, 4) both move to their midpoint (1, 2).
    zel1_xy_bezier loop(pts{{0, 0}, {5, 5}, {2, 4}}, 1);
    loop.join();
    EXPECT_EQ(loop.points().front().x, 1.0f);
    EXPECT_EQ(loop.points().front().y, 2.0f);
    EXPECT_EQ(loop.points().back().x, 1.0f);
    EXPECT_EQ(loop.points().back().y, 2.0f);
}

TEST(Zel1Bezier, TransformAppliesTheMatrixToEveryPoint)
{
    zel1_xy_bezier c(pts{{0, 0}, {1, 2}, {3, -1}}, 2);
    // The first four entries are the identity and the last two a shift, so (1, 2) moves to (6, 1).
    c.transform(zel1_xy_matrix{1, 0, 0, 1, 5, -1});
    expect_same(c.points(), pts{{5, -1}, {6, 1}, {8, -2}});
    // x' = a x + c y + tx, y' = b x + d y + ty
    c.transform(zel1_xy_matrix{0, 1, -1, 0, 0, 0});
    // This matrix gives x' = -y and y' = x, a quarter turn applied to the already shifted points:
    // (5, -1) becomes (1, 5).
    expect_same(c.points(), pts{{1, 5}, {-1, 6}, {2, 8}});
    EXPECT_EQ(c.degree(), 2);
}

TEST(Zel1Bezier, SwapExchangesPointsAndDegree)
{
    zel1_xy_bezier a(pts{{0, 0}, {1, 1}}, 1), b(pts{{0, 0}, {1, 1}, {2, 2}, {3, 3}}, 3);
    a.swap(b);
    EXPECT_EQ(a.degree(), 3);
    EXPECT_EQ(b.degree(), 1);
    EXPECT_EQ(a.points().size(), 4u);
    // Swapping a chain with itself must not lose its points or degree.
    a.swap(a);
    EXPECT_EQ(a.degree(), 3);
    EXPECT_EQ(a.points().size(), 4u);
}

}  // namespace
