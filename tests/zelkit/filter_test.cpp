/*
 * Compares the Fourier transform and the point filters with direct sums in double, closed forms or
 * hand-computed points. Seeded generators supply the noisy input, so a run can be repeated. In the
 * spectral tests the line through the end points is removed, the rest is sine transformed, and the
 * low-pass build takes those coefficients together with the Laplacian eigenvalues. Refused calls
 * are recognised by the text of the failed condition, which the local message_of cuts out of the
 * full message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/zelkit/support.h"
#include "zelkit/src/zel1_xy_bezier.h"
#include "zelkit/src/zel1_xy_filter.h"

namespace {

using support::pts;
constexpr double pi = support::k_pi;

// The condition text only; the line belongs to the source layout.
std::string message_of(const std::function<void()>& f)
{
    const std::string w = support::message_of(f);
    // Without the marker, find returns npos and substr keeps the whole text, so a message raised
    // in another source fails the comparison with its full wording on show.
    return w.substr(0, w.find(", file zelkit/src/zel1_xy_filter, line "));
}

// Points along y = x / 2 at unit steps, with Gaussian noise on both coordinates, end points
// included. A braced list is evaluated left to right, so x is drawn before y and the sequence of
// draws is fixed.
pts noisy_line(std::mt19937& rng, int n, float noise)
{
    std::normal_distribution<float> g(0.0f, noise);
    pts p(n);
    for (int i = 0; i < n; ++i)
        p[i] = {float(i) + g(rng), 0.5f * float(i) + g(rng)};
    return p;
}

TEST(Zel1Fourier, MatchesDirectTransform)
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int N : {1, 2, 4, 8, 32, 256}) {
        for (int sign : {1, -1}) {
            std::vector<float> data(2 * N);
            for (float& v : data)
                v = u(rng);
            // Starts at zero and gathers the plain O(N^2) sum. For N = 4, j = 1, k = 1 the factor
            // has angle pi / 2, which is i; a negative sign turns it into -i.
            std::vector<std::complex<double>> want(N);
            for (int k = 0; k < N; ++k)
                for (int j = 0; j < N; ++j)
                    want[k] +=
                        std::complex<double>(data[2 * j], data[2 * j + 1]) * std::polar(1.0, sign * 2 * pi * j * k / N);
            std::vector<float> got = data;
            if (sign > 0)
                zel1_fourier_transform::transform(got.begin(), got.end());
            else
                zel1_fourier_transform::inverse_transform(got.begin(), got.end());
            for (int k = 0; k < N; ++k) {
                // The sum is unscaled while the library divides by sqrt(N), so for N = 4 the
                // reference is halved.
                EXPECT_NEAR(got[2 * k], want[k].real() / std::sqrt(N), 1e-4) << N << " " << k;
                EXPECT_NEAR(got[2 * k + 1], want[k].imag() / std::sqrt(N), 1e-4) << N << " " << k;
            }
            // unitary on both sides: the pair restores the input
            if (sign > 0)
                zel1_fourier_transform::inverse_transform(got.begin(), got.end());
            else
                zel1_fourier_transform::transform(got.begin(), got.end());
            for (int i = 0; i < 2 * N; ++i)
                EXPECT_NEAR(got[i], data[i], 1e-5);
        }
    }
}

TEST(Zel1Fourier, RefusesLengthsThatAreNotAPowerOfTwo)
{
    std::vector<float> data(12, 1.0f);
    EXPECT_EQ(message_of([&] { zel1_fourier_transform::fourier(data.begin(), 12, 1); }), "is_power_of_two(n)");
    EXPECT_EQ(message_of([&] { zel1_fourier_transform::transform(data.begin(), data.end()); }), "is_power_of_two(n)");
    // The length has to be tested before the first write: a refused call leaves the data as it
    // was.
    for (float v : data)
        EXPECT_EQ(v, 1.0f);
}

// A weight of 0 leaves the points alone and a weight of 1 puts a point at the mean of its two
// neighbours. The last argument is true for an open line with fixed ends and false for a closed
// one, where the two ends are neighbours.
TEST(Zel1Filter, UmbrellaPass)
{
    const pts orig{{0, 0}, {1, 3}, {2, -1}, {5, 2}, {6, 0}};
    pts p = orig;
    zel1_xy_filter::gaussian_filter(p.begin(), p.end(), 0.0f, true);
    for (std::size_t i = 0; i < p.size(); ++i)
        EXPECT_EQ(p[i].x, orig[i].x);
    zel1_xy_filter::gaussian_filter(p.begin(), p.end(), 1.0f, true);
    EXPECT_EQ(p[0].x, 0.0f);
    EXPECT_EQ(p[4].y, 0.0f);
    // p[2].y must be (3 + 2) / 2 = 2.5. Had p[1].y been read after its change to -0.5, the result
    // would be 0.75.
    for (std::size_t i = 1; i + 1 < p.size(); ++i) {  // from the old neighbours, not the updated ones
        EXPECT_FLOAT_EQ(p[i].x, (orig[i - 1].x + orig[i + 1].x) * 0.5f) << i;
        EXPECT_FLOAT_EQ(p[i].y, (orig[i - 1].y + orig[i + 1].y) * 0.5f) << i;
    }
    pts c = orig;
    zel1_xy_filter::gaussian_filter(c.begin(), c.end(), 1.0f, false);
    EXPECT_FLOAT_EQ(c[0].x, (orig[4].x + orig[1].x) * 0.5f);
    EXPECT_FLOAT_EQ(c[0].y, (orig[4].y + orig[1].y) * 0.5f);
    EXPECT_FLOAT_EQ(c[4].x, (orig[3].x + orig[0].x) * 0.5f);
    EXPECT_FLOAT_EQ(c[2].y, (orig[1].y + orig[3].y) * 0.5f);
    // A single closed point is its own neighbour on both sides and must not move.
    pts one{{3, 3}};
    zel1_xy_filter::gaussian_filter(one.begin(), one.end(), 1.0f, false);
    EXPECT_EQ(one[0].x, 3.0f);
}

TEST(Zel1Filter, LambdaMuIsShrinkThenInflate)
{
    std::mt19937 rng(2);
    const pts orig = noisy_line(rng, 12, 0.5f);
    pts once = orig;
    // One iteration is only half of a shrink and inflate pair and changes nothing, hence the exact
    // comparison.
    zel1_xy_filter::lambda_mu_filter(once.begin(), once.end(), 0.1f, 0.1f, 1, true);
    for (std::size_t i = 0; i < orig.size(); ++i)
        EXPECT_EQ(once[i].x, orig[i].x);

    // reference weights from the closed form in double
    const double kp = 0.1, s = 0.1;
    // With both inputs 0.1, d is about 13.688 and its root 3.700, so lambda = (0.09 - 3.700) /
    // -7.6 = 0.475 and mu = (0.09 + 3.700) / -7.6 = -0.4987. The two satisfy 1 / lambda + 1 / mu =
    // kp.
    const double d = (((s - 1) * kp + 8) * kp - 16) * (s - 1);
    const double lambda = ((1 - s) * kp - std::sqrt(d)) / ((kp - 2) * 4);
    const double mu = ((1 - s) * kp + std::sqrt(d)) / ((kp - 2) * 4);
    EXPECT_NEAR(lambda, 0.475, 1e-3);
    EXPECT_NEAR(mu, -0.4987, 1e-3);
    pts want = orig;
    // Two pairs are the reference for the 5 iterations requested below, since the odd one is
    // dropped. Within a pair the positive weight comes first.
    for (int pass = 0; pass < 2; ++pass) {
        zel1_xy_filter::gaussian_filter(want.begin(), want.end(), float(lambda), true);
        zel1_xy_filter::gaussian_filter(want.begin(), want.end(), float(mu), true);
    }
    pts got = orig;
    zel1_xy_filter::lambda_mu_filter(got.begin(), got.end(), 0.1f, 0.1f, 5, true);
    for (std::size_t i = 0; i < orig.size(); ++i) {
        EXPECT_NEAR(got[i].x, want[i].x, 1e-5);
        EXPECT_NEAR(got[i].y, want[i].y, 1e-5);
    }
    EXPECT_EQ(got.front().x, orig.front().x);
    EXPECT_EQ(got.back().y, orig.back().y);
}

TEST(Zel1Filter, UpSampleCases)
{
    const pts two{{0, 0}, {2, 2}};
    pts out(3);
    EXPECT_EQ(zel1_xy_filter::up_sample(two.begin(), two.end(), out.begin(), 3), out.end());
    EXPECT_EQ(out[1].x, 1.0f);
    EXPECT_EQ(out[1].y, 1.0f);
    EXPECT_EQ(out[2].x, 2.0f);

    const pts one{{4, 5}};
    pts four(4);
    zel1_xy_filter::up_sample(one.begin(), one.end(), four.begin(), 4);
    for (const auto& p : four)
        EXPECT_EQ(p.y, 5.0f);

    // Three points have two gaps, and five outputs would fill both. That is refused, although
    // filling the only gap of a two-point line is accepted.
    const pts three{{0, 0}, {1, 0}, {2, 0}};
    pts five(5);
    EXPECT_EQ(message_of([&] { zel1_xy_filter::up_sample(three.begin(), three.end(), five.begin(), 5); }),
              "0 < c && c < (l - f)");
    pts two_out(2, zel1_xy_point{9, 9});
    EXPECT_EQ(message_of([&] { zel1_xy_filter::up_sample(three.begin(), three.end(), two_out.begin(), 2); }),
              "r == r0");
    EXPECT_EQ(two_out[1].x, 9.0f);
    const pts none;
    EXPECT_EQ(zel1_xy_filter::up_sample(none.begin(), none.end(), out.begin(), 0), out.begin());
    EXPECT_EQ(message_of([&] { zel1_xy_filter::up_sample(none.begin(), none.end(), out.begin(), 2); }), "m == 0");
}

// The smoothing resamples in place; a forward copy would overwrite input
// points before they are moved.
TEST(Zel1Filter, UpSampleInPlaceEqualsSeparateOutput)
{
    std::mt19937 rng(3);
    for (int n = 2; n <= 300; ++n) {
        const int m = zel1_xy_bezier::smoothing_size(n);
        const pts in = noisy_line(rng, n, 1.0f);
        pts separate(m);
        zel1_xy_filter::up_sample(in.begin(), in.end(), separate.begin(), m);
        // Sized for the output with the input in the first n slots, so reading and writing share
        // the front of the buffer.
        pts inplace(m);
        std::copy(in.begin(), in.end(), inplace.begin());
        zel1_xy_filter::up_sample(inplace.cbegin(), inplace.cbegin() + n, inplace.begin(), m);
        // every input point appears in order; every other point is the midpoint of its neighbours
        std::size_t next = 0;
        // next counts the input points met so far. An output that differs from in[next] must be
        // the midpoint of in[next - 1] and in[next].
        for (int i = 0; i < m; ++i) {
            ASSERT_EQ(inplace[i].x, separate[i].x) << n << " " << i;
            ASSERT_EQ(inplace[i].y, separate[i].y) << n << " " << i;
            if (next < in.size() && separate[i].x == in[next].x && separate[i].y == in[next].y) {
                ++next;
            } else {
                // The first output has to be the first input point, which also guarantees next >=
                // 1 before in[next - 1] is read.
                ASSERT_GT(i, 0);
                EXPECT_EQ(separate[i].x, (in[next - 1].x + in[next].x) * 0.5f) << n << " " << i;
            }
        }
        EXPECT_EQ(next, in.size()) << n;
    }
}

TEST(Zel1Filter, LaplacianEigenvalues)
{
    std::vector<float> e(5, 7.0f);
    zel1_xy_filter::laplacian_eigenvalues(e.begin(), 1, true);
    EXPECT_EQ(e[0], 0.0f);
    EXPECT_EQ(e[1], 7.0f);
    zel1_xy_filter::laplacian_eigenvalues(e.begin(), 4, false);
    // In natural order 1 - cos(2 pi i / 4) runs 0, 1, 2, 1; the closed layout puts the equal pair
    // side by side and the largest value last.
    const float closed[] = {0, 1, 1, 2};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(e[i], closed[i], 1e-6);
    // For an open line of 5 the values are 1 - cos(pi i / 4), that is 0, 0.293, 1 and 1.707. The
    // last slot gets 0 and not 2.
    zel1_xy_filter::laplacian_eigenvalues(e.begin(), 5, true);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(e[i], 1 - std::cos(i * pi / 4), 1e-6);
    EXPECT_EQ(e[4], 0.0f);
    EXPECT_EQ(message_of([&] { zel1_xy_filter::laplacian_eigenvalues(e.begin(), 0, true); }), "n > 0");
}

TEST(Zel1Filter, LineRemovalRoundTrip)
{
    std::mt19937 rng(4);
    const pts orig = noisy_line(rng, 9, 2.0f);
    pts p = orig;
    zel1_xy_filter::dc_transform(p.begin(), p.end());
    EXPECT_EQ(p.front().x, orig.front().x);
    EXPECT_EQ(p.back().y, orig.back().y);
    zel1_xy_filter::inverse_dc_transform(p.begin(), p.end());
    for (std::size_t i = 0; i < p.size(); ++i) {
        EXPECT_NEAR(p[i].x, orig[i].x, 1e-4);
        EXPECT_NEAR(p[i].y, orig[i].y, 1e-4);
    }
    pts one{{1, 1}};
    EXPECT_EQ(message_of([&] { zel1_xy_filter::dc_transform(one.begin(), one.end()); }), "1 < n");
    EXPECT_EQ(message_of([&] { zel1_xy_filter::inverse_dc_transform(one.begin(), one.end()); }), "1 < n");
}

TEST(Zel1Filter, SpectralTransformIsTheScaledSineTransform)
{
    std::mt19937 rng(5);
    // Each n - 1 is a power of two, as the transform requires. With n = 2 there is no inner point,
    // so only the ends and the round trip are checked.
    for (int n : {2, 3, 5, 9, 17, 65}) {
        const pts orig = noisy_line(rng, n, 3.0f);
        pts p = orig;
        zel1_xy_filter::fourier_transform(p.begin(), p.end(), true);
        // reference: detrend in double, then 2/sqrt(2n-2) sum P_j sin(pi j k / (n-1))
        std::vector<double> dx(n), dy(n);
        for (int j = 0; j < n; ++j) {
            const double a = double(j) / (n - 1);
            dx[j] = orig[j].x - ((1 - a) * orig[0].x + a * orig[n - 1].x);
            dy[j] = orig[j].y - ((1 - a) * orig[0].y + a * orig[n - 1].y);
        }
        for (int k = 1; k + 1 < n; ++k) {
            double cx = 0, cy = 0;
            for (int j = 1; j + 1 < n; ++j) {
                cx += dx[j] * std::sin(pi * j * k / (n - 1));
                cy += dy[j] * std::sin(pi * j * k / (n - 1));
            }
            // This equals sqrt(2 / (n - 1)), the factor that makes the sine transform its own
            // inverse; for n = 5 it is 0.707.
            const double s = 2 / std::sqrt(2.0 * n - 2);
            EXPECT_NEAR(p[k].x, s * cx, 1e-3) << n << " " << k;
            EXPECT_NEAR(p[k].y, s * cy, 1e-3) << n << " " << k;
        }
        // Slots 0 and n - 1 carry the end points, not coefficients; the inverse needs them to add
        // the line back.
        EXPECT_EQ(p.front().x, orig.front().x);
        EXPECT_EQ(p.back().y, orig.back().y);
        zel1_xy_filter::inverse_fourier_transform(p.begin(), p.end(), true);
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(p[i].x, orig[i].x, 1e-3) << n;
            EXPECT_NEAR(p[i].y, orig[i].y, 1e-3) << n;
        }
    }
    pts line(9);
    for (int i = 0; i < 9; ++i)
        line[i] = {2.0f * i, 1.0f - i};
    zel1_xy_filter::fourier_transform(line.begin(), line.end(), true);
    for (int i = 1; i < 8; ++i) {
        EXPECT_NEAR(line[i].x, 0.0f, 1e-5);
        EXPECT_NEAR(line[i].y, 0.0f, 1e-5);
    }
}

TEST(Zel1Filter, SpectralTransformPreconditions)
{
    pts one{{1, 1}};
    pts none;
    pts five(5);
    pts six(6);
    EXPECT_EQ(message_of([&] { zel1_xy_filter::fourier_transform(one.begin(), one.end(), true); }), "1 < n");
    EXPECT_EQ(message_of([&] { zel1_xy_filter::inverse_fourier_transform(one.begin(), one.end(), true); }), "1 < n");
    // The size is tested before the kind of line: an empty closed input reports 0 < n, while five
    // closed points reach the condition that refuses closed lines.
    EXPECT_EQ(message_of([&] { zel1_xy_filter::fourier_transform(none.begin(), none.end(), false); }), "0 < n");
    EXPECT_EQ(message_of([&] { zel1_xy_filter::fourier_transform(five.begin(), five.end(), false); }), "false");
    EXPECT_EQ(message_of([&] { zel1_xy_filter::inverse_fourier_transform(five.begin(), five.end(), false); }), "false");
    EXPECT_EQ(message_of([&] { zel1_xy_filter::fourier_transform(six.begin(), six.end(), true); }),
              "is_power_of_two(n - 1)");
    EXPECT_EQ(message_of([&] { zel1_xy_filter::low_pass_filter(five.begin(), five.end(), 0.5f, false); }), "false");
    std::vector<float> e(5);
    EXPECT_EQ(
        message_of([&] { zel1_xy_filter::low_pass_filter_build(five.begin(), five.end(), e.begin(), 0.5f, false); }),
        "false");
}

// Sum of squares over the upper half of the sine coefficients. It transforms a copy, needs a size
// of 2^k + 1, and leaves out the last slot because that holds an end point: for 33 points it adds
// slots 16 to 31.
double high_band_energy(const pts& p)
{
    pts c = p;
    zel1_xy_filter::fourier_transform(c.begin(), c.end(), true);
    double e = 0;
    for (std::size_t i = c.size() / 2; i + 1 < c.size(); ++i)
        e += double(c[i].x) * c[i].x + double(c[i].y) * c[i].y;
    return e;
}

TEST(Zel1Filter, LowPassKeepsOrRemovesEnergyAsAsked)
{
    std::mt19937 rng(6);
    const pts orig = noisy_line(rng, 33, 1.0f);
    // f >= 1 disables, f <= 0 keeps everything (a negative fraction used to
    // make the band edge NaN and zero every coefficient)
    for (float f : {1.0f, 2.0f, 0.0f, -0.5f, -100.0f}) {
        pts p = orig;
        zel1_xy_filter::low_pass_filter(p.begin(), p.end(), f, true);
        for (std::size_t i = 0; i < p.size(); ++i) {
            ASSERT_NEAR(p[i].x, orig[i].x, 1e-3) << f << " " << i;
            ASSERT_NEAR(p[i].y, orig[i].y, 1e-3) << f << " " << i;
        }
    }
    // The upper half must lose more than four fifths of its energy. The ends are kept, so both
    // measurements subtract the same line and stay comparable.
    pts p = orig;
    zel1_xy_filter::low_pass_filter(p.begin(), p.end(), 0.5f, true);
    EXPECT_EQ(p.front().x, orig.front().x);
    EXPECT_EQ(p.back().y, orig.back().y);
    EXPECT_LT(high_band_energy(p), 0.2 * high_band_energy(orig));

    std::vector<float> e(2);
    // Two points have no inner coefficients to filter. The first number is then 2, the largest
    // value that 1 - cos can take, and the second is 0.
    pts two{{0, 0}, {1, 1}};
    const auto filter = zel1_xy_filter::low_pass_filter_build(two.begin(), two.end(), e.begin(), 0.5f, true);
    EXPECT_EQ(filter.first, 2.0f);
    EXPECT_EQ(filter.second, 0.0f);
}

TEST(Zel1Filter, LowPassBandEdgeStaysWithinItsStep)
{
    std::mt19937 rng(7);
    const pts orig = noisy_line(rng, 17, 1.0f);
    for (float f : {-1.0f, 0.0f, 0.01f, 0.3f, 0.9f, 0.999f}) {
        pts c = orig;
        zel1_xy_filter::fourier_transform(c.begin(), c.end(), true);
        std::vector<float> e(17);
        // The build reads finished coefficients and their eigenvalues, so the transform and this
        // call have to come first.
        zel1_xy_filter::laplacian_eigenvalues(e.begin(), 17, true);
        const auto [lp, k] = zel1_xy_filter::low_pass_filter_build(c.begin(), c.end(), e.begin(), f, true);
        EXPECT_TRUE(std::isfinite(lp)) << f;
        EXPECT_GE(lp, 0.0f) << f;
        EXPECT_GT(k, 0.0f) << f;
    }
}

}  // namespace
