/*
 * Exercises the steps that turn raw points into samples ready for curve fitting: building samples,
 * filtering noise, summing directions, marking corners and smoothing. Each sample carries a
 * position p, a running length l, a cut mark c and the derivatives ld and ud on its lower and
 * upper side. Construction drops repeated neighbours and computes l, and the steps that move
 * points must compute l again. Corner marks matter to the later smoothing, which treats the
 * stretches between cuts as separate runs, so corners are found before smoothing where both are
 * used.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/zelkit/support.h"
#include "zelkit/src/zel1_xy_bezier.h"

namespace {

using support::message_of;
using support::pts;
using lcd = std::vector<zel1_lcd_xy_point>;

// Passes zero end derivatives, so a nonzero ld or ud seen later was set by the test or by the step
// under test.
lcd samples_of(const pts& p)
{
    lcd s;
    zel1_xy_bezier::construct_samples(s, p, zel1_xy_point{}, zel1_xy_point{});
    return s;
}

// Samples one unit apart along two arms meeting at a right angle at (arm, 0).
pts right_angle(int arm)
{
    pts p;
    for (int i = 0; i <= arm; ++i)
        p.push_back({float(i), 0});
    // Starts at 1 so the corner is not added twice. The result has 2 * arm + 1 points with the
    // corner at index arm, for example 21 points and index 10 for arm = 10.
    for (int i = 1; i <= arm; ++i)
        p.push_back({float(arm), float(i)});
    return p;
}

// Five points collapse to (0,0), (3,4) and (6,8), each step being 5 long, hence lengths 0, 5 and
// 10. The first given derivative goes to ud of the first sample and the second to ld of the last;
// the other sides stay zero.
TEST(Zel1Prepare, ConstructionDropsRepeatsAndSetsEndDerivatives)
{
    lcd s;
    zel1_xy_bezier::construct_samples(s, pts{{0, 0}, {0, 0}, {3, 4}, {3, 4}, {6, 8}}, {1, 0}, {0, 1});
    ASSERT_EQ(s.size(), 3u);
    const float l[] = {0, 5, 10};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s[i].l, l[i]);
        EXPECT_EQ(s[i].c, zel1_cut_no);
    }
    EXPECT_EQ(s[0].ud.x, 1.0f);
    EXPECT_TRUE(zel1_xy_is_zero(s[0].ld));
    EXPECT_EQ(s[2].ld.y, 1.0f);
    EXPECT_TRUE(zel1_xy_is_zero(s[2].ud));
    EXPECT_TRUE(zel1_xy_is_zero(s[1].ld));
    EXPECT_TRUE(zel1_xy_is_zero(s[1].ud));

    // When all points coincide, the one remaining sample is both first and last and receives both
    // derivatives.
    lcd single;
    zel1_xy_bezier::construct_samples(single, pts{{2, 2}, {2, 2}}, {1, 0}, {0, 1});
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].ud.x, 1.0f);
    EXPECT_EQ(single[0].ld.y, 1.0f);
}

TEST(Zel1Prepare, SampleConstructionKeepsTheFirstOfARun)
{
    lcd in(4);
    in[0].p = {0, 0};
    in[1].p = {1, 0};
    in[1].c = zel1_cut_corner;
    in[1].ud = {5, 5};
    in[2].p = {1, 0};
    // This sample repeats the position before it, so it is dropped together with its smooth mark,
    // and the corner mark of the first one stays.
    in[2].c = zel1_cut_smooth;
    in[3].p = {1, 2};
    in[3].l = 99;  // recomputed
    lcd s;
    zel1_xy_bezier::construct_samples(s, in);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[1].c, zel1_cut_corner);
    EXPECT_EQ(s[1].ud.x, 5.0f);
    // Length 1 to the second point plus 2 to the last, whatever l the input held.
    EXPECT_EQ(s[2].l, 3.0f);
}

TEST(Zel1Prepare, NoiseFilterKeepsEndsAndReassignsLengths)
{
    std::mt19937 rng(8);
    std::normal_distribution<float> g(0, 0.3f);
    pts p;
    for (int i = 0; i < 40; ++i)
        p.push_back({float(i), g(rng)});
    const lcd orig = samples_of(p);
    // Filter sizes 0 and 1 must leave the heights exactly as they were.
    for (int fn : {0, 1}) {
        lcd s = orig;
        zel1_xy_bezier::noise_filter_samples(s, 0.1f, 0.1f, fn);
        for (std::size_t i = 0; i < s.size(); ++i)
            EXPECT_EQ(s[i].p.y, orig[i].p.y);
    }
    lcd s = orig;
    s[5].c = zel1_cut_corner;
    zel1_xy_bezier::noise_filter_samples(s, 0.1f, 0.1f, 10);
    EXPECT_EQ(s.front().p.y, orig.front().p.y);
    EXPECT_EQ(s.back().p.y, orig.back().p.y);
    EXPECT_EQ(s[5].c, zel1_cut_corner);
    // Roughness is the sum of absolute second differences of y, which is zero for evenly spaced
    // points on a line. Filtering has to remove more than half of it.
    double rough_before = 0, rough_after = 0;
    for (std::size_t i = 1; i + 1 < s.size(); ++i) {
        rough_before += std::fabs(orig[i - 1].p.y - 2 * orig[i].p.y + orig[i + 1].p.y);
        rough_after += std::fabs(s[i - 1].p.y - 2 * s[i].p.y + s[i + 1].p.y);
    }
    EXPECT_LT(rough_after, 0.5 * rough_before);
    EXPECT_EQ(s[0].l, 0.0f);
    for (std::size_t i = 1; i < s.size(); ++i)
        EXPECT_FLOAT_EQ(s[i].l, s[i - 1].l + zel1_xy_distance(s[i - 1].p, s[i].p));
}

TEST(Zel1Prepare, WeightedDerivativeSumsUnitVectors)
{
    // The distances 3, 5 and 2 from the origin do not affect the sum, and the sample lying on the
    // origin has no direction and adds zero.
    const lcd s = samples_of(pts{{3, 0}, {0, 0}, {0, 5}, {0, -2}});
    const zel1_xy_point w = zel1_xy_bezier::weighted_derivative(s.begin(), s.end(), zel1_xy_point{0, 0});
    EXPECT_FLOAT_EQ(w.x, 1.0f);  // (1,0) + (0,0) + (0,1) + (0,-1)
    EXPECT_FLOAT_EQ(w.y, 0.0f);
    const zel1_xy_point none = zel1_xy_bezier::weighted_derivative(s.begin(), s.begin(), zel1_xy_point{});
    EXPECT_TRUE(zel1_xy_is_zero(none));
}

TEST(Zel1Prepare, CornersAtARightAngle)
{
    struct Case {
        float ct;
        bool corner;
    };
    // The directions on both sides of the bend are perpendicular, so their cosine is 0. A corner
    // needs a cosine strictly below ct: 0 < 0.5 marks it, while 0 < 0 does not.
    for (const Case c : {Case{0.5f, true}, Case{0.0f, false}, Case{0.9f, true}, Case{-0.5f, false}}) {
        lcd s = samples_of(right_angle(10));
        zel1_xy_bezier::find_corners(s, 1.0f, c.ct);
        for (std::size_t i = 0; i < s.size(); ++i)
            EXPECT_EQ(s[i].c, (c.corner && i == 10) ? zel1_cut_corner : zel1_cut_no) << c.ct << " " << i;
    }
}

TEST(Zel1Prepare, NoCornersOnAStraightLineOrNearTheEnds)
{
    pts line;
    for (int i = 0; i < 20; ++i)
        line.push_back({float(i), 2.0f * i});
    lcd s = samples_of(line);
    zel1_xy_bezier::find_corners(s, 1.5f, 0.99f);
    for (const auto& q : s)
        EXPECT_EQ(q.c, zel1_cut_no);

    // a sharp fold two samples from the start: the window does not reach pt there
    lcd near = samples_of(pts{{0, 0}, {1, 0}, {2, 0}, {1, 0.1f}, {0, 0.2f}, {-1, 0.3f}, {-2, 0.4f}, {-3, 0.5f}});
    zel1_xy_bezier::find_corners(near, 3.0f, 0.5f);
    for (int i = 0; i <= 2; ++i)
        EXPECT_EQ(near[i].c, zel1_cut_no) << i;
    // Built afresh so that no mark from the first pass remains. With a window of 1, the fold at
    // length 2 has enough curve on both sides.
    near = samples_of(pts{{0, 0}, {1, 0}, {2, 0}, {1, 0.1f}, {0, 0.2f}, {-1, 0.3f}, {-2, 0.4f}, {-3, 0.5f}});
    zel1_xy_bezier::find_corners(near, 1.0f, 0.5f);
    EXPECT_EQ(near[2].c, zel1_cut_corner);
}

TEST(Zel1Prepare, CornerDetectionOffKeepsMarks)
{
    lcd s = samples_of(right_angle(5));
    s[3].c = zel1_cut_smooth;
    s[7].c = zel1_cut_corner;
    // Either ct = -1, which no cosine can be below, or pt = 0 switches detection off. Existing
    // marks then survive, and the real corner at index 5 stays unmarked.
    for (auto [pt, ct] : {std::pair{1.0f, -1.0f}, std::pair{0.0f, 0.5f}}) {
        lcd t = s;
        zel1_xy_bezier::find_corners(t, pt, ct);
        EXPECT_EQ(t[3].c, zel1_cut_smooth);
        EXPECT_EQ(t[7].c, zel1_cut_corner);
        EXPECT_EQ(t[5].c, zel1_cut_no);
    }
    // An active pass replaces old marks: those at 3 and 7 are cleared and the bend at 5 is set.
    zel1_xy_bezier::find_corners(s, 1.0f, 0.5f);
    EXPECT_EQ(s[3].c, zel1_cut_no);
    EXPECT_EQ(s[7].c, zel1_cut_no);
    EXPECT_EQ(s[5].c, zel1_cut_corner);
}

TEST(Zel1Prepare, SmoothingSizeIsThePowerOfTwoAboveNMinusOnePlusOne)
{
    // The result is the smallest power of two plus one that is not below n. For n = 6, 5 rounds up
    // to 8 and gives 9; for n = 5, 4 is already a power of two and gives 5.
    const std::pair<int, int> cases[] = {{2, 2},   {3, 3},   {4, 5},   {5, 5},       {6, 9},      {9, 9},
                                         {10, 17}, {17, 17}, {18, 33}, {1025, 1025}, {1026, 2049}};
    for (auto [n, m] : cases)
        EXPECT_EQ(zel1_xy_bezier::smoothing_size(n), m) << n;
}

TEST(Zel1Prepare, SmoothingRebuildsRunsWithFixedEnds)
{
    pts p;
    for (int i = 0; i < 6; ++i)
        p.push_back({float(i), i % 2 ? 0.5f : -0.5f});
    const lcd orig = samples_of(p);
    lcd s = orig;
    // A negligible smoothing factor leaves the run at its 6 samples, whereas 0.5 below resamples
    // it to smoothing_size(6) = 9.
    zel1_xy_bezier::smooth_samples(s, 1e-6f);
    ASSERT_EQ(s.size(), orig.size());
    s = orig;
    zel1_xy_bezier::smooth_samples(s, 0.5f);
    ASSERT_EQ(s.size(), 9u);
    EXPECT_EQ(s.front().p.x, orig.front().p.x);
    EXPECT_EQ(s.front().p.y, orig.front().p.y);
    EXPECT_EQ(s.back().p.x, orig.back().p.x);
    EXPECT_EQ(s.back().p.y, orig.back().p.y);
    for (std::size_t i = 1; i < s.size(); ++i)
        EXPECT_FLOAT_EQ(s[i].l, s[i - 1].l + zel1_xy_distance(s[i - 1].p, s[i].p));
}

// Runs whose n - 1 is a power of two used to be resampled to twice the size,
// which the up-sampler refuses.
TEST(Zel1Prepare, SmoothingAcceptsRunsOfEveryLength)
{
    // Apart from 4 and 100, these lengths are already a power of two plus one and must keep their
    // size. 4 grows to 5 and 100 to 129.
    for (int n : {2, 3, 4, 5, 9, 17, 33, 100, 257}) {
        pts p;
        for (int i = 0; i < n; ++i)
            p.push_back({float(i), std::sin(float(i))});
        lcd s = samples_of(p);
        zel1_xy_bezier::smooth_samples(s, 0.3f);
        EXPECT_EQ(s.size(), std::size_t(zel1_xy_bezier::smoothing_size(n))) << n;
        EXPECT_EQ(s.back().p.x, float(n - 1)) << n;
    }
}

TEST(Zel1Prepare, SmoothingStopsAtCutsAndKeepsThem)
{
    lcd s = samples_of(right_angle(6));  // 13 samples, corner at 6
    zel1_xy_bezier::find_corners(s, 1.0f, 0.5f);
    ASSERT_EQ(s[6].c, zel1_cut_corner);
    // Distinct values on the two sides show that smoothing carries both derivatives over to the
    // corner's new index, 8.
    s[6].ld = {1, 0};
    s[6].ud = {0, 1};
    zel1_xy_bezier::smooth_samples(s, 0.4f);
    ASSERT_EQ(s.size(), 17u);  // two runs of 7 samples, each resampled to 9, sharing the corner
    EXPECT_EQ(s[8].c, zel1_cut_corner);
    EXPECT_EQ(s[8].p.x, 6.0f);
    EXPECT_EQ(s[8].p.y, 0.0f);
    EXPECT_EQ(s[8].ld.x, 1.0f);
    EXPECT_EQ(s[8].ud.y, 1.0f);
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (i != 8) {
            EXPECT_EQ(s[i].c, zel1_cut_no);
            EXPECT_TRUE(zel1_xy_is_zero(s[i].ud));
        }
    }
    EXPECT_EQ(s.back().p.y, 6.0f);
}

TEST(Zel1Prepare, SmoothingRangeNeedsTwoSamples)
{
    lcd s = samples_of(pts{{0, 0}, {1, 1}, {2, 0}});
    // The half-open range holds one sample, so f equals l - 1 and the strict check fails. The
    // overload for the whole vector accepts a single sample and leaves it alone.
    EXPECT_EQ(message_of([&] { zel1_xy_bezier::smooth_samples(s, s.begin() + 1, s.begin() + 2, 0.5f); }),
              "f < l - 1, file zelkit/src/zel1_xy_bezier, line 874");
    lcd one = samples_of(pts{{4, 4}});
    zel1_xy_bezier::smooth_samples(one, 0.5f);
    EXPECT_EQ(one.size(), 1u);
}

}  // namespace
