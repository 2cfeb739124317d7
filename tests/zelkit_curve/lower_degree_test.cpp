/*
 * Checks how zel1_xy_bezier lowers Bezier pieces and chains to a smaller degree within a
 * tolerance. Covered are the number of parts and its error bound, the step down by one degree, the
 * descent through several degrees, and the member function that replaces a chain in place. Control
 * points are written by hand or drawn from seeded generators. Results are compared with
 * double-precision evaluation from oracle and with two-sided polyline distances from support, so
 * the reference does not share the float rounding of the code under test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <random>
#include <vector>

#include "tests/zelkit/oracle.h"
#include "tests/zelkit_curve/support.h"
#include "zelkit/src/zel1_xy_bezier.h"

namespace {

using support::bezier_msg;
using support::message_of;
using support::pts;

// Gives the n + 1 control points of one piece of degree n. The callers seed the generator with a
// constant, so an extra draw changes all the pieces drawn after it.
pts random_piece(std::mt19937& rng, int n, float scale = 50.0f)
{
    std::uniform_real_distribution<float> u(-scale, scale);
    pts p(static_cast<std::size_t>(n) + 1);
    for (auto& q : p)
        q = {u(rng), u(rng)};
    return p;
}

// Larger component of the n-th forward difference, in double.
double nth_difference(const pts& p)
{
    std::vector<oracle::P> q;
    for (const auto& x : p)
        q.push_back(oracle::to_p(x));
    // Differences are taken in place, one order per pass, until q[0] holds the n-th. For (0,0),
    // (10,20), (20,0) the passes give (10,20), (10,-20) and then (0,-40), so the result is 40. An
    // empty p is not allowed, because size() - 1 would wrap.
    for (std::size_t m = q.size() - 1; m >= 1; --m)
        for (std::size_t i = 0; i < m; ++i)
            q[i] = {q[i + 1].x - q[i].x, q[i + 1].y - q[i].y};
    return std::fmax(std::fabs(q[0].x), std::fabs(q[0].y));
}

TEST(Zel1LowerDegree, LineRaisedToCubicComesBackAsTheLine)
{
    zel1_xy_bezier c(pts{{0, 0}, {3, 6}, {9, 6}, {9, -3}}, 1);
    c.raise_degree(3);
    // Three cubics that share their joints: 3 * 3 + 1 points.
    ASSERT_EQ(c.points().size(), 10u);
    // Pieces that lower without error must give the same chain for any of these tolerances. Even
    // 100, larger than the whole chain, may not merge lines or drop a joint.
    for (const float t : {1e-3f, 1.0f, 100.0f}) {
        zel1_xy_bezier l = c;
        l.lower_degree(1, t);
        EXPECT_EQ(l.degree(), 1);
        const pts want{{0, 0}, {3, 6}, {9, 6}, {9, -3}};
        ASSERT_EQ(l.points().size(), want.size()) << t;
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_NEAR(l.points()[i].x, want[i].x, 1e-5) << t << " " << i;
            EXPECT_NEAR(l.points()[i].y, want[i].y, 1e-5) << t << " " << i;
        }
    }
}

TEST(Zel1LowerDegree, QuadraticBelowItsBoundNeedsSeveralParts)
{
    const pts q{{0, 0}, {10, 20}, {20, 0}};
    const double m = nth_difference(q);  // 40
    struct Case {
        double share;  // tolerance as a fraction of 0.35355 M
        int parts;
    };
    // The bound for k parts is 0.35355 M / k^2, so a share s needs the smallest k with 1 / k^2 <=
    // s. For instance 0.2 lies between 1/9 and 1/4 and gives 3, and 0.01 is 1/10^2 and gives 10.
    const Case cases[] = {{1.5, 1}, {0.9, 2}, {0.2, 3}, {0.1, 4}, {0.01, 10}};
    for (const Case& c : cases) {
        const float t = static_cast<float>(0.35355339 * m * c.share);
        EXPECT_EQ(zel1_xy_bezier::lower_degree_size(q.begin(), q.end(), t), c.parts) << c.share;
        pts out;
        const float e = zel1_xy_bezier::lower_degree_one(q.begin(), q.end(), t, out);
        EXPECT_LE(e, t);
        ASSERT_EQ(out.size(), static_cast<std::size_t>(c.parts) + 1);
        EXPECT_EQ(out.front().x, 0.0f);
        EXPECT_EQ(out.back().x, 20.0f);
        EXPECT_EQ(out.back().y, 0.0f);
        // Every vertex of the polyline lies on the parabola at j / k.
        for (int j = 0; j <= c.parts; ++j) {
            const oracle::P want = oracle::bernstein(q, double(j) / c.parts);
            EXPECT_NEAR(out[j].x, want.x, 1e-4) << c.share << " " << j;
            EXPECT_NEAR(out[j].y, want.y, 1e-4) << c.share << " " << j;
        }
        // The true distance is smaller than the bound: a single chord is 10 away from the middle
        // of this parabola, against a bound of 14.14. The factor only covers rounding.
        EXPECT_LE(support::hausdorff(support::dense(q, 2), support::dense(out, 1)), t * 1.0001);
    }
}

TEST(Zel1LowerDegree, SizeIsTheSmallestCountWhoseBoundMeetsTheTolerance)
{
    std::mt19937 rng(7);
    // Indexed by the degree n: the bound for one part as a multiple of M. Entry 1 is 0 because a
    // line is expected to have no error; entry 0 only fills the index.
    const double factor[] = {0, 0, 0.35355339, 0.068041, 0.088388, 0.012649};
    for (int n = 1; n <= 5; ++n) {
        for (int rep = 0; rep < 20; ++rep) {
            const pts p = random_piece(rng, n);
            const double m = nth_difference(p);
            EXPECT_NEAR(zel1_xy_bezier::lower_degree_tolerance(p.begin(), p.end(), 1), factor[n] * m,
                        1e-4 * (1 + factor[n] * m))
                << n;
            for (const float t : {10.0f, 1.0f, 0.1f, 0.01f}) {
                const int k = zel1_xy_bezier::lower_degree_size(p.begin(), p.end(), t);
                if (n == 1) {
                    EXPECT_EQ(k, 1);
                    EXPECT_EQ(zel1_xy_bezier::lower_degree_tolerance(p.begin(), p.end(), k), 0.0f);
                    continue;
                }
                EXPECT_LE(zel1_xy_bezier::lower_degree_tolerance(p.begin(), p.end(), k), t * 1.0001f) << n;
                if (k > 1) {
                    // Together with the check above this pins k from both sides: one part fewer
                    // must miss the tolerance. The factors near 1 admit a bound that equals t up
                    // to rounding.
                    EXPECT_GT(zel1_xy_bezier::lower_degree_tolerance(p.begin(), p.end(), k - 1), t * 0.9999f) << n;
                }
                // The bound falls with the n-th power of the count.
                const double e1 = zel1_xy_bezier::lower_degree_tolerance(p.begin(), p.end(), 1);
                const double ek = zel1_xy_bezier::lower_degree_tolerance(p.begin(), p.end(), k);
                EXPECT_NEAR(ek, e1 / std::pow(k, n), 1e-5 * e1) << n;
            }
        }
    }
}

TEST(Zel1LowerDegree, RandomPiecesStayWithinTheTolerance)
{
    std::mt19937 rng(11);
    for (int n = 2; n <= 5; ++n) {
        for (int d = 0; d < n; ++d) {
            for (const float t : {5.0f, 0.5f, 0.05f}) {
                const pts p = random_piece(rng, n);
                zel1_xy_bezier c(p, n);
                c.lower_degree(d, t);
                ASSERT_EQ(c.degree(), d);
                const pts& r = c.points();
                // Degree 0 leaves no curve to measure, only the last control point. The branch
                // must also come before the remainder below, which would divide by zero.
                if (d == 0) {
                    ASSERT_EQ(r.size(), 1u);
                    EXPECT_EQ(r.front().x, p.back().x);
                    EXPECT_EQ(r.front().y, p.back().y);
                    continue;
                }
                ASSERT_EQ((r.size() - 1) % d, 0u);
                EXPECT_EQ(r.front().x, p.front().x);
                EXPECT_EQ(r.front().y, p.front().y);
                EXPECT_EQ(r.back().x, p.back().x);
                EXPECT_EQ(r.back().y, p.back().y);
                const double h = support::hausdorff(support::dense(p, n, 600), support::dense(r, d, 60));
                // Both curves are measured as sampled polylines, so the limit has a small relative
                // and a small absolute allowance; the latter matters most at t = 0.05.
                EXPECT_LE(h, t * 1.001 + 1e-4) << "n " << n << " d " << d << " t " << t;
            }
        }
    }
}

TEST(Zel1LowerDegree, CubicToLineSharesTheToleranceBetweenTheSteps)
{
    const pts c{{0, 0}, {0, 30}, {40, 30}, {40, 0}};
    const float t = 0.5f;
    pts quad;
    // Builds the expected chain by hand: half the tolerance for cubic to quadratic, then the
    // remainder t - e for each quadratic. Since e is at most t / 2, the second step gets at least
    // half.
    const float e = zel1_xy_bezier::lower_degree_one(c.begin(), c.end(), t / 2, quad);
    EXPECT_LE(e, t / 2);
    pts want;
    // Neighbouring quadratics share a joint, so i moves by 2 while each call reads 3 points. The
    // results collect in want.
    for (std::size_t i = 0; i + 2 < quad.size(); i += 2)
        zel1_xy_bezier::lower_degree(quad.cbegin() + i, quad.cbegin() + i + 3, 1, t - e, want);
    pts got;
    zel1_xy_bezier::lower_degree(c.begin(), c.end(), 1, t, got);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].x, want[i].x);
        EXPECT_EQ(got[i].y, want[i].y);
    }
    EXPECT_LE(support::hausdorff(support::dense(c, 3), support::dense(got, 1, 4)), t * 1.0001);
}

TEST(Zel1LowerDegree, PartsOfAnExactlyRaisedPieceFollowTheOriginal)
{
    // A quadratic raised to a cubic: every part is lowered exactly, whatever
    // the number of parts, and the joints land on the original curve.
    const pts quad{{0, 0}, {16, 32}, {32, -8}};
    pts cubic;
    zel1_xy_bezier::raise_degree(quad.begin(), quad.end(), 3, std::back_inserter(cubic));
    for (int k = 1; k <= 6; ++k) {
        // The iterator form writes into storage that already exists, so out is sized for k
        // quadratics with shared joints, and the returned end must match it.
        pts out(2 * static_cast<std::size_t>(k) + 1);
        const auto end = zel1_xy_bezier::lower_degree_one(cubic.cbegin(), cubic.cend(), k, out.begin());
        ASSERT_EQ(end, out.end());
        for (int j = 0; j < k; ++j) {
            const pts part = oracle::piece(out, 2, j);
            for (const double s : {0.0, 0.3, 0.5, 1.0}) {
                const oracle::P got = oracle::bernstein(part, s);
                // Part j covers the range from j / k to (j + 1) / k of the original: with k = 4, j
                // = 1 and s = 0.5 the parameter is 0.375.
                const oracle::P want = oracle::bernstein(quad, (j + s) / k);
                EXPECT_NEAR(got.x, want.x, 2e-4) << k << " " << j << " " << s;
                EXPECT_NEAR(got.y, want.y, 2e-4) << k << " " << j << " " << s;
            }
        }
    }
}

TEST(Zel1LowerDegree, ChainOfLinesToDegreeZeroKeepsItsLastPoint)
{
    zel1_xy_bezier c(pts{{0, 0}, {1, 2}, {5, 5}, {-3, 4}}, 1);
    c.lower_degree(0, 1.0f);
    EXPECT_EQ(c.degree(), 0);
    ASSERT_EQ(c.points().size(), 1u);
    EXPECT_EQ(c.points()[0].x, -3.0f);
    EXPECT_EQ(c.points()[0].y, 4.0f);
    // A lone point counts as no pieces, although points() still holds it.
    EXPECT_EQ(c.size(), 0u);
}

TEST(Zel1LowerDegree, ZeroToleranceIsExactForExactPiecesAndBoundedOtherwise)
{
    zel1_xy_bezier exact(pts{{0, 0}, {3, 6}}, 1);
    exact.raise_degree(4);
    exact.lower_degree(1, 0.0f);
    ASSERT_EQ(exact.points().size(), 2u);
    EXPECT_NEAR(exact.points()[1].x, 3.0f, 1e-6);

    // A bent cubic asked for no error at all: the count is bounded and the
    // result meets what float rounding allows.
    const pts c{{0, 0}, {0, 300}, {400, 300}, {400, 0}};
    // By the cube-root rule, 1e-30 would ask for about 3.8e10 parts (M is 800 here), more than a
    // 32-bit int holds, and 0 has no finite count at all. Both must end at a bounded count.
    for (const float t : {0.0f, 1e-30f}) {
        zel1_xy_bezier b(c, 3);
        b.lower_degree(2, t);
        EXPECT_LT(b.points().size(), 20000u);
        EXPECT_EQ(b.points().back().x, 400.0f);
        EXPECT_LE(support::hausdorff(support::dense(c, 3, 2000), support::dense(b.points(), 2, 8)), 5e-3);
    }
    zel1_xy_bezier line(c, 3);
    line.lower_degree(1, 0.0f);
    EXPECT_LT(line.points().size(), 200000u);
    EXPECT_EQ(line.points().back().y, 0.0f);
    EXPECT_LE(zel1_xy_bezier::lower_degree_size(c.begin(), c.end(), 0.0f), zel1_xy_bezier::_max_k);
}

TEST(Zel1LowerDegree, PreconditionsAndNoOps)
{
    const pts p{{0, 0}, {1, 5}, {2, 5}, {3, 0}};
    zel1_xy_bezier c(p, 3);
    const std::string text = bezier_msg("0 <= d && d <= _d && 0 <= t", 432);
    EXPECT_EQ(message_of([&] { c.lower_degree(4, 1.0f); }), text);
    EXPECT_EQ(message_of([&] { c.lower_degree(-1, 1.0f); }), text);
    EXPECT_EQ(message_of([&] { c.lower_degree(2, -0.5f); }), text);
    // Comparisons with NaN are false, so 0 <= t rejects it as well.
    EXPECT_EQ(message_of([&] { c.lower_degree(2, NAN); }), text);
    // The refused calls must leave the chain as it was.
    ASSERT_EQ(c.points().size(), 4u);
    EXPECT_EQ(c.degree(), 3);

    c.lower_degree(3, 0.1f);
    EXPECT_EQ(c.degree(), 3);
    EXPECT_EQ(c.points()[1].y, 5.0f);

    zel1_xy_bezier single(pts{{4, 4}}, 3);
    single.lower_degree(1, 0.1f);
    EXPECT_EQ(single.points().size(), 1u);

    // A single point cannot be lowered; out keeps what it held.
    pts kept{{7, 7}};
    EXPECT_NE(message_of([&] { zel1_xy_bezier::lower_degree_one(p.begin(), p.begin() + 1, 1.0f, kept); }),
              "<no assertion>");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].x, 7.0f);
    // Four points are already of degree 3. The member function takes its own degree as a no-op,
    // but this form refuses it, and kept must not change.
    EXPECT_NE(message_of([&] { zel1_xy_bezier::lower_degree(p.begin(), p.end(), 3, 1.0f, kept); }), "<no assertion>");
    ASSERT_EQ(kept.size(), 1u);

    const pts empty;
    pts out(1);
    EXPECT_EQ(message_of([&] { zel1_xy_bezier::lower_degree_one(empty.begin(), empty.end(), 1, out.begin()); }),
              bezier_msg("f < l", 731));
}

}  // namespace
