/*
 * Checks how a chain of Bezier pieces is turned into samples under a flatness tolerance ft and a
 * length tolerance lt. The larger of the two size estimates gives the number of intervals of a
 * piece, subject to caps per piece and per chain, and neighbouring pieces share the sample at
 * their joint. Each sample holds a chain parameter b, whose whole numbers are the joints, a length
 * l and a point p. The derivative samplers store a derivative in p and use the same b values as
 * the point sampler, so their outputs can be paired by index. Results are compared with
 * hand-computed values and with the double-precision reference in oracle.
 */
#include <gtest/gtest.h>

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
using samples = std::vector<zel1_lb_xy_point>;

TEST(Zel1Sampling, SinglePointGivesOneSample)
{
    const zel1_xy_bezier c(pts{{2, 3}}, 3);
    samples s;
    c.sample_points(10, 50, s);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].l, 0.0f);
    EXPECT_EQ(s[0].b, 0.0f);
    EXPECT_EQ(s[0].p.x, 2.0f);
    EXPECT_EQ(s[0].p.y, 3.0f);
    using member_t = void (zel1_xy_bezier::*)(float, float, samples&) const;
    const member_t members[] = {&zel1_xy_bezier::sample_lower_derivatives, &zel1_xy_bezier::sample_upper_derivatives};
    for (member_t member : members) {
        // Starts with five entries to show that the call replaces the old contents instead of
        // appending. A single point has no direction, so its derivative is zero.
        samples d(5);
        (c.*member)(10, 50, d);
        ASSERT_EQ(d.size(), 1u);
        EXPECT_TRUE(zel1_xy_is_zero(d[0].p));
        EXPECT_EQ(d[0].b, 0.0f);
    }
}

TEST(Zel1Sampling, StraightCubicSampledByLength)
{
    // Evenly spaced control points make x = 3b. The length of 3 with lt = 1 needs three intervals,
    // hence four samples at thirds, while ft = 10 asks for no more.
    const zel1_xy_bezier c(pts{{0, 0}, {1, 0}, {2, 0}, {3, 0}}, 3);
    samples s;
    c.sample_points(10, 1, s);
    ASSERT_EQ(s.size(), 4u);
    const float b[] = {0, 1.0f / 3, 2.0f / 3, 1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(s[i].b, b[i]) << i;
        EXPECT_NEAR(s[i].p.x, float(i), 1e-6) << i;
        EXPECT_EQ(s[i].p.y, 0.0f);
        EXPECT_NEAR(s[i].l, float(i), 1e-6) << i;
    }
    EXPECT_EQ(s.back().l, 3.0f);
}

// A tolerance of zero means no limit, not infinitely fine sampling, so each piece gets one
// interval. The joints are then control points 0, 2 and 4.
TEST(Zel1Sampling, ZeroTolerancesSampleOnlyTheJoints)
{
    const zel1_xy_bezier c(pts{{0, 0}, {5, 9}, {9, 0}, {20, -7}, {30, 0}}, 2);
    samples s;
    c.sample_points(0, 0, s);
    ASSERT_EQ(s.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s[i].b, float(i));
        EXPECT_EQ(s[i].p.x, c.points()[2 * i].x);
    }
}

TEST(Zel1Sampling, NegativeOrNanTolerancesAreRefused)
{
    const zel1_xy_bezier c(pts{{0, 0}, {1, 1}}, 1);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Member {
        void (zel1_xy_bezier::*f)(float, float, samples&) const;
        int line;
    };
    const Member members[] = {{&zel1_xy_bezier::sample_points, 277},
                              {&zel1_xy_bezier::sample_lower_derivatives, 303},
                              {&zel1_xy_bezier::sample_upper_derivatives, 338}};
    // Comparisons with NaN are false, so the condition 0 <= ft && 0 <= lt refuses NaN as well as
    // negative values.
    const std::pair<float, float> bad[] = {{-1, 1}, {1, -1}, {nan, 1}, {1, nan}};
    for (const Member& m : members) {
        for (auto [ft, lt] : bad) {
            samples out(3);  // left untouched by a refused call
            EXPECT_EQ(message_of([&] { (c.*m.f)(ft, lt, out); }),
                      "0 <= ft && 0 <= lt, file zelkit/src/zel1_xy_bezier, line " + std::to_string(m.line));
            EXPECT_EQ(out.size(), 3u);
        }
    }
}

TEST(Zel1Sampling, JointDerivativesTakeTheirOwnSide)
{
    const zel1_xy_bezier c(pts{{0, 0}, {1, 1}, {2, 0}, {4, 3}, {6, 0}}, 2);
    samples pos, lo, up;
    c.sample_points(0.05f, 0.5f, pos);
    c.sample_lower_derivatives(0.05f, 0.5f, lo);
    c.sample_upper_derivatives(0.05f, 0.5f, up);
    ASSERT_EQ(pos.size(), lo.size());
    ASSERT_EQ(pos.size(), up.size());
    std::size_t joint = 0;
    for (std::size_t i = 0; i < pos.size(); ++i) {
        EXPECT_EQ(lo[i].b, pos[i].b);
        EXPECT_EQ(up[i].b, pos[i].b);
        EXPECT_EQ(lo[i].l, 0.0f);
        // The joint is the one place where the two samplers may differ, so it is skipped here and
        // checked by itself below.
        if (pos[i].b == 1.0f) {
            joint = i;
            continue;
        }
        EXPECT_EQ(lo[i].p.x, up[i].p.x) << i;
        EXPECT_EQ(lo[i].p.y, up[i].p.y) << i;
        const float b = pos[i].b;
        // The piece index is subtracted from b to get the local parameter. The chain end b = 2
        // thus becomes t = 1 on piece 1.
        const int k = b >= 1.0f ? 1 : 0;
        const oracle::P d = oracle::bernstein_derivative(oracle::piece(c.points(), 2, k), double(b) - k);
        EXPECT_NEAR(lo[i].p.x, d.x, 1e-4);
        EXPECT_NEAR(lo[i].p.y, d.y, 1e-4);
    }
    // Index 0 is the start value of joint, so this fails if no sample fell exactly on b = 1.
    ASSERT_GT(joint, 0u);
    // The lower side is the end of the first piece, 2 * ((2,0) - (1,1)) = (2,-2). The upper side
    // is the start of the second, 2 * ((4,3) - (2,0)) = (4,6).
    EXPECT_EQ(lo[joint].p.x, 2.0f);
    EXPECT_EQ(lo[joint].p.y, -2.0f);
    EXPECT_EQ(up[joint].p.x, 4.0f);
    EXPECT_EQ(up[joint].p.y, 6.0f);
    // No piece follows the last sample, so its upper derivative comes from the piece that ends
    // there: 2 * ((6,0) - (4,3)) = (4,-6).
    EXPECT_EQ(up.back().p.x, 4.0f);  // end derivative of the last piece
    EXPECT_EQ(up.back().p.y, -6.0f);
}

TEST(Zel1Sampling, SizeEstimates)
{
    const pts line{{0, 0}, {10, 0}};
    // 10 / 4 = 2.5 rounds up to 3 intervals. A zero tolerance gives 1, and so does a straight line
    // for any flatness tried.
    EXPECT_EQ(zel1_xy_bezier::length_size(line.begin(), line.end(), 4), 3);
    EXPECT_EQ(zel1_xy_bezier::length_size(line.begin(), line.end(), 0), 1);
    for (float ft : {0.0f, 0.001f, 1.0f, 100.0f})
        EXPECT_EQ(zel1_xy_bezier::flatness_size(line.begin(), line.end(), ft), 1);
    // Quadratic with second difference (0, -8): sqrt(2 * 8 / (8 ft)) intervals.
    const pts quad{{0, 0}, {5, 4}, {10, 0}};
    // sqrt(16 / 4) = 2 exactly, and sqrt(16 / 0.08) is about 14.14, which rounds up to 15.
    EXPECT_EQ(zel1_xy_bezier::flatness_size(quad.begin(), quad.end(), 0.5f), 2);
    EXPECT_EQ(zel1_xy_bezier::flatness_size(quad.begin(), quad.end(), 0.01f), 15);
    EXPECT_EQ(zel1_xy_bezier::flatness_size(quad.begin(), quad.end(), 0), 1);
}

TEST(Zel1Sampling, SampleCountsAreCappedPerPiece)
{
    // Squares of these coordinates overflow float, so the estimates have to end at the cap even
    // when an intermediate value is infinite.
    const pts huge{{0, 0}, {3e30f, 1e30f}, {-2e30f, 4e30f}, {1e30f, 0}};
    EXPECT_EQ(zel1_xy_bezier::flatness_size(huge.begin(), huge.end(), 1e-30f), zel1_xy_bezier::_max_n);
    EXPECT_EQ(zel1_xy_bezier::length_size(huge.begin(), huge.end(), 1e-30f), zel1_xy_bezier::_max_n);
    const pts inf{{0, 0}, {std::numeric_limits<float>::infinity(), 0}};
    EXPECT_EQ(zel1_xy_bezier::length_size(inf.begin(), inf.end(), 1), zel1_xy_bezier::_max_n);
    const zel1_xy_bezier c(huge, 3);
    samples s;
    c.sample_points(1e-30f, 1e-30f, s);
    EXPECT_EQ(s.size(), std::size_t(zel1_xy_bezier::_max_n) + 1);
}

TEST(Zel1Sampling, SampleCountsAreCappedPerChain)
{
    pts p{{0, 0}};
    for (int k = 0; k < 100; ++k) {
        const float x = 3e6f * k;
        p.push_back({x + 1e6f, 2e6f});
        p.push_back({x + 2e6f, -2e6f});
        p.push_back({x + 3e6f, 0});
    }
    const zel1_xy_bezier c(p, 3);
    samples s;
    c.sample_points(1e-3f, 1e-3f, s);
    EXPECT_LE(s.size(), std::size_t(zel1_xy_bezier::_max_total_n) + 1);
    // The cap is shared among 100 pieces, and the bound leaves room for two intervals lost per
    // piece. The last sample must still reach b = 100, so the chain is thinned and not cut short.
    EXPECT_GT(s.size(), std::size_t(zel1_xy_bezier::_max_total_n) - 200);
    EXPECT_EQ(s.back().b, 100.0f);
    samples d;
    c.sample_upper_derivatives(1e-3f, 1e-3f, d);
    EXPECT_EQ(d.size(), s.size());
}

TEST(Zel1Sampling, PiecesShareTheirJointSample)
{
    const zel1_xy_bezier c(pts{{0, 0}, {1, 4}, {2, 0}, {10, 0}, {30, 0}}, 2);
    // Repeats the choice of interval count for each piece from the public estimates. Pieces with
    // n0 and n1 intervals would have n0 + 1 and n1 + 1 samples, and sharing the joint removes one.
    const int n0 = std::max(zel1_xy_bezier::flatness_size(c.points().begin(), c.points().begin() + 3, 0.1f),
                            zel1_xy_bezier::length_size(c.points().begin(), c.points().begin() + 3, 3));
    const int n1 = std::max(zel1_xy_bezier::flatness_size(c.points().begin() + 2, c.points().end(), 0.1f),
                            zel1_xy_bezier::length_size(c.points().begin() + 2, c.points().end(), 3));
    samples s;
    c.sample_points(0.1f, 3, s);
    EXPECT_EQ(s.size(), std::size_t(n0 + n1 + 1));
    EXPECT_EQ(s.back().b, 2.0f);
    for (std::size_t i = 1; i < s.size(); ++i) {
        // The strict increase would fail if the joint were stored twice.
        EXPECT_GT(s[i].b, s[i - 1].b);
        EXPECT_GE(s[i].l, s[i - 1].l);
    }
}

// The polyline through the samples stays within ft of the curve, every
// interval is at most about lt long, and the last length approaches the
// arc length.
TEST(Zel1Sampling, TolerancesHoldAgainstIndependentReference)
{
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> u(-100.0f, 100.0f);
    for (int d = 2; d <= 5; ++d) {
        for (int trial = 0; trial < 5; ++trial) {
            // Two pieces of degree d share one control point, which gives 2 * d + 1 points.
            pts p(2 * d + 1);
            for (auto& q : p)
                q = {u(rng), u(rng)};
            const zel1_xy_bezier c(p, d);
            const float ft = 0.25f, lt = 5.0f;
            samples s;
            c.sample_points(ft, lt, s);
            double reference_length = 0;
            for (int k = 0; k < 2; ++k)
                reference_length += oracle::arc_length(oracle::piece(p, d, k));
            for (std::size_t i = 1; i < s.size(); ++i) {
                const oracle::P a = oracle::to_p(s[i - 1].p), b = oracle::to_p(s[i].p);
                EXPECT_LE(oracle::dist(a, b), lt * 1.001) << d;
                // The left end of the interval picks the piece, so an interval starting at the
                // joint b = 1 belongs to piece 1.
                const int k = s[i - 1].b >= 1.0f ? 1 : 0;
                const pts piece = oracle::piece(p, d, k);
                // Seven inner parameters of the interval are tested against its chord. The ends
                // are left out because they are samples themselves.
                for (int j = 1; j < 8; ++j) {
                    const double t = (s[i - 1].b - k) + (double(s[i].b) - s[i - 1].b) * j / 8.0;
                    EXPECT_LE(oracle::segment_distance(oracle::bernstein(piece, t), a, b), ft * 1.01) << d;
                }
            }
            // A polyline through points of the curve cannot be longer than the curve, so only
            // rounding is allowed above the reference. The next check limits the shortfall to 0.2
            // percent.
            EXPECT_LE(s.back().l, reference_length * (1 + 1e-5));
            EXPECT_NEAR(s.back().l, reference_length, reference_length * 2e-3) << d;
        }
    }
}

}  // namespace
