/*
 * Smooths runs of points in place, by neighbour averaging or by damping high frequencies, and
 * stretches a run to a larger count. The spectral path has a fixed order: subtract the line
 * between the ends, sine-transform the interior through the FFT, pick a band edge from the
 * coefficients' energy, damp what lies above it, then transform back and add the line again.
 * Throughout, the first and last elements still hold the real end points, which the way back
 * reads. The coefficients overwrite the points, and no state survives a call.
 */
#include "zelkit/src/zel1_xy_filter.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr const char* k_file = "zelkit/src/zel1_xy_filter";
constexpr double k_pi = 3.14159265358979323846;

// Clearing the lowest set bit leaves 0 only for a power of two: 8 & 7 is 0, 6 & 5 is 4. Zero would
// pass that test, hence n > 0.
bool is_power_of_two(int n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

}  // namespace

// ---- FFT -------------------------------------------------------------------------

void zel1_fourier_transform::fourier(float_iterator data, int n, int isign)
{
    // n counts floats, two per complex value, so n = 2 is a single value and its own transform.
    if (n < 3)
        return;
    ZEL1_REQUIRE(is_power_of_two(n), "is_power_of_two(n)", k_file, __LINE__);
    // 1-based indexing as in the classic routine.
    float_iterator d = data - 1;
    // j follows i in bit-reversed order, and j > i swaps a pair once rather than twice. For n = 8,
    // j runs 1, 5, 3, 7 while i runs 1, 3, 5, 7, so only the values at 3 and 5 change places.
    int j = 1;
    for (int i = 1; i < n; i += 2) {
        if (j > i) {
            std::swap(d[j], d[i]);
            std::swap(d[j + 1], d[i + 1]);
        }
        int m = n / 2;
        while (m >= 2 && j > m) {
            j -= m;
            m /= 2;
        }
        j += m;
    }
    int mmax = 2;
    while (n > mmax) {
        const int istep = 2 * mmax;
        const float theta = static_cast<float>(isign * (2.0 * k_pi / mmax));
        const float wtemp = std::sin(0.5f * theta);
        // wpr is cos(theta) - 1, written through the half angle because subtracting 1 from a
        // cosine near 1 would lose the digits that small angles need.
        const float wpr = -2.0f * wtemp * wtemp;
        const float wpi = std::sin(theta);
        float wr = 1.0f;
        float wi = 0.0f;
        for (int m = 1; m < mmax; m += 2) {
            for (int i = m; i <= n; i += istep) {
                const int k = i + mmax;
                const float tr = wr * d[k] - wi * d[k + 1];
                const float ti = wr * d[k + 1] + wi * d[k];
                d[k] = d[i] - tr;
                d[k + 1] = d[i + 1] - ti;
                d[i] += tr;
                d[i + 1] += ti;
            }
            // The old wr has to be saved, since the update of wi still needs it after wr is
            // overwritten.
            const float w = wr;
            wr = w * wpr - wi * wpi + wr;
            wi = wi * wpr + w * wpi + wi;
        }
        mmax = istep;
    }
}

namespace {

// Dividing by the root of the number of complex values in both directions makes a forward and an
// inverse pass cancel without further scaling.
void scaled_fourier(std::vector<float>::iterator first, std::vector<float>::iterator last, int isign)
{
    const int n = static_cast<int>(last - first);
    zel1_fourier_transform::fourier(first, n, isign);
    const float s = std::sqrt(static_cast<float>(n / 2));
    for (auto it = first; it != last; ++it)
        *it /= s;
}

}  // namespace

void zel1_fourier_transform::transform(float_iterator first, float_iterator last)
{
    scaled_fourier(first, last, 1);
}

void zel1_fourier_transform::inverse_transform(float_iterator first, float_iterator last)
{
    scaled_fourier(first, last, -1);
}

// ---- smoothing -------------------------------------------------------------------

void zel1_xy_filter::gaussian_filter(iterator first, iterator last, float t, bool open)
{
    const auto n = last - first;
    if (n < 2)
        return;
    const zel1_xy_point old_first = first[0];
    const zel1_xy_point old_last = first[n - 1];
    const zel1_xy_point old_second = first[1];
    // Moves p by the fraction t toward the midpoint of its neighbours: with t = 0.5, p at 4 and
    // both neighbours at 0 it lands on 2. A negative t pushes it away.
    auto move = [t](const zel1_xy_point& prev, const zel1_xy_point& p, const zel1_xy_point& next) {
        return zel1_xy_point{p.x + t * ((prev.x + next.x) * 0.5f - p.x), p.y + t * ((prev.y + next.y) * 0.5f - p.y)};
    };
    // prev holds the value of the previous point before this pass.
    zel1_xy_point prev = old_first;
    for (std::ptrdiff_t i = 1; i + 1 < n; ++i) {
        const zel1_xy_point cur = first[i];
        first[i] = move(prev, cur, first[i + 1]);
        prev = cur;
    }
    // An open run keeps its ends fixed. A closed one wraps around, using the saved points because
    // the loop has already overwritten first[1].
    if (!open) {
        first[n - 1] = move(prev, old_last, old_first);
        first[0] = move(old_last, old_first, old_second);
    }
}

void zel1_xy_filter::lambda_mu_filter(iterator first, iterator last, float passband, float stopband, int n, bool open)
{
    if (first == last)
        return;
    const float kp = passband;
    const float s = stopband;
    // A pass with factor t scales a wave of eigenvalue k by 1 - t * k. The two factors are solved
    // so that one pair of passes has gain 1 at k = passband and gain stopband at k = 2, the
    // highest frequency. For 0.1 and 0.5, lambda is about 0.356 and mu about -0.369.
    const float dd = (((s - 1.0f) * kp + 8.0f) * kp - 16.0f) * (s - 1.0f);
    const float root = std::sqrt(dd);
    const float lambda = ((1.0f - s) * kp - root) / ((kp - 2.0f) * 4.0f);
    const float mu = ((1.0f - s) * kp + root) / ((kp - 2.0f) * 4.0f);
    // n counts single passes and they run in pairs, so n = 5 performs four.
    for (int i = 0; i < n / 2; ++i) {
        gaussian_filter(first, last, lambda, open);
        gaussian_filter(first, last, mu, open);
    }
}

zel1_xy_filter::iterator zel1_xy_filter::up_sample(const_iterator first, const_iterator last, iterator out, int m)
{
    const int n = static_cast<int>(last - first);
    if (n == 0) {
        ZEL1_REQUIRE(m == 0, "m == 0", k_file, __LINE__);
        return out;
    }
    if (n == 1) {
        const zel1_xy_point p = *first;
        std::fill(out, out + std::max(m, 0), p);
        return out + std::max(m, 0);
    }
    ZEL1_REQUIRE(m >= n, "r == r0", k_file, __LINE__);
    const int c = m - n;
    // Filled from the end toward out. With out == first the output overlaps
    // the input at or above each source, so runs are copied backwards and a
    // midpoint is formed before its slot is written.
    int hi = n;  // input points [hi, n) are placed
    int w = m;   // output slots [w, m) are written
    // Spreads c midpoints evenly over the gaps, last one first. For n = 4 and m = 6, pos is 2 and
    // then 1, giving p0, mid, p1, mid, p2, p3.
    for (int k = 0; k < c; ++k) {
        const float q = static_cast<float>(c - k) * static_cast<float>(n - 1) / static_cast<float>(c + 1);
        const int pos = static_cast<int>(std::floor(static_cast<double>(q) + 0.5));
        // pos must fall strictly, so a gap takes at most one midpoint; n = 3 with m = 5 picks gap
        // 1 twice and fails here.
        ZEL1_REQUIRE(0 < pos && pos < hi, "0 < c && c < (l - f)", k_file, __LINE__);
        const zel1_xy_point a = first[pos - 1];
        const zel1_xy_point b = first[pos];
        std::copy_backward(first + pos, first + hi, out + w);
        w -= hi - pos;
        hi = pos;
        --w;
        out[w] = zel1_xy_point{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f};
    }
    std::copy_backward(first, first + hi, out + w);
    w -= hi;
    ZEL1_REQUIRE(w == 0, "r == r0", k_file, __LINE__);
    return out + m;
}

// ---- spectral filter -------------------------------------------------------------

void zel1_xy_filter::laplacian_eigenvalues(float_iterator out, int n, bool open)
{
    ZEL1_REQUIRE(n > 0, "n > 0", k_file, __LINE__);
    if (!open) {
        // The integer division i / 2 gives the two waves of one frequency the same value: n = 4
        // yields 0, 1, 1, 2.
        const float w = static_cast<float>(2.0 * k_pi / n);
        for (int i = 1; i <= n; ++i)
            out[i - 1] = 1.0f - std::cos(static_cast<float>(i / 2) * w);
        return;
    }
    const float w = static_cast<float>(k_pi) / static_cast<float>(n - 1);
    for (int i = 0; i + 1 < n; ++i)
        out[i] = 1.0f - std::cos(static_cast<float>(i) * w);
    // Slot n - 1 holds the end point, not a coefficient, so it gets 0 like slot 0 and stays below
    // the band edge.
    out[n - 1] = 0.0f;
}

namespace {

// Applies the straight line between the two ends to every interior point:
// combine(coordinate, share of the first end, share of the last end).
template <typename Combine>
void apply_end_line(zel1_xy_filter::iterator first, zel1_xy_filter::iterator last, Combine combine)
{
    const auto n = last - first;
    ZEL1_REQUIRE(1 < n, "1 < n", k_file, __LINE__);
    const float d = static_cast<float>(n - 1);
    const zel1_xy_point a{first[0].x / d, first[0].y / d};
    const zel1_xy_point b{first[n - 1].x / d, first[n - 1].y / d};
    for (std::ptrdiff_t i = 1; i + 1 < n; ++i) {
        const float di = d - static_cast<float>(i);
        const float fi = static_cast<float>(i);
        first[i].x = combine(first[i].x, di * a.x, fi * b.x);
        first[i].y = combine(first[i].y, di * a.y, fi * b.y);
    }
}

}  // namespace

// Leaves the interior as offsets from the end line, which suits a sine series because that is zero
// at both ends. With ends 0 and 4, a middle value of 5 becomes 3.
void zel1_xy_filter::dc_transform(iterator first, iterator last)
{
    apply_end_line(first, last, [](float v, float from_first, float from_last) { return v - from_first - from_last; });
}

void zel1_xy_filter::inverse_dc_transform(iterator first, iterator last)
{
    apply_end_line(first, last, [](float v, float from_first, float from_last) { return from_first + v + from_last; });
}

namespace {

// Odd extension of the interior of one coordinate, transformed; the
// imaginary parts of elements 1 .. n-2 are written back.
void sine_transform(zel1_xy_filter::iterator first, int n)
{
    // An odd sequence has a purely imaginary transform, so the imaginary parts carry the whole
    // result. With this length and the root scaling the operation is its own inverse, which is why
    // both directions call it.
    const int len = 2 * n - 2;  // complex values
    std::vector<float> xs(2 * static_cast<std::size_t>(len), 0.0f);
    std::vector<float> ys(2 * static_cast<std::size_t>(len), 0.0f);
    for (int i = 1; i + 1 < n; ++i) {
        xs[2 * i] = first[i].x;
        ys[2 * i] = first[i].y;
        xs[2 * (len - i)] = -first[i].x;
        ys[2 * (len - i)] = -first[i].y;
    }
    zel1_fourier_transform::transform(xs.begin(), xs.end());
    zel1_fourier_transform::transform(ys.begin(), ys.end());
    for (int i = 1; i + 1 < n; ++i)
        first[i] = zel1_xy_point{xs[2 * i + 1], ys[2 * i + 1]};
}

// Only open runs get through; a closed one fails unconditionally. Accepted sizes are one more than
// a power of two, such as 3, 5, 9 or 17.
void check_spectral(std::ptrdiff_t n, bool open)
{
    if (open) {
        ZEL1_REQUIRE(1 < n, "1 < n", k_file, __LINE__);
    } else {
        ZEL1_REQUIRE(0 < n, "0 < n", k_file, __LINE__);
        ZEL1_REQUIRE(false, "false", k_file, __LINE__);
    }
    // 2n - 2 complex values must be a power of two for the FFT.
    ZEL1_REQUIRE(is_power_of_two(static_cast<int>(n - 1)), "is_power_of_two(n - 1)", k_file, __LINE__);
}

}  // namespace

void zel1_xy_filter::fourier_transform(iterator first, iterator last, bool open)
{
    const auto n = last - first;
    check_spectral(n, open);
    dc_transform(first, last);
    sine_transform(first, static_cast<int>(n));
}

void zel1_xy_filter::inverse_fourier_transform(iterator first, iterator last, bool open)
{
    const auto n = last - first;
    check_spectral(n, open);
    // Reverse order of the forward path: the offsets must be recovered before the line is added to
    // them.
    sine_transform(first, static_cast<int>(n));
    inverse_dc_transform(first, last);
}

// Expects coefficients from fourier_transform and their eigenvalues, and returns the band edge and
// the steepness of the fall beyond it. f is the share of the interior energy to give up.
std::pair<float, float> zel1_xy_filter::low_pass_filter_build(iterator first, iterator last, float_iterator eigen,
                                                              float f, bool open)
{
    ZEL1_REQUIRE(open, "false", k_file, __LINE__);
    const auto n = last - first;
    auto energy = [&](std::ptrdiff_t i) {
        const float len = zel1_xy_length(first[i]);
        return len * len;
    };
    float e = 0.0f;
    for (std::ptrdiff_t i = 1; i + 1 < n; ++i)
        e += energy(i);
    const float keep = 1.0f - f;
    // With no interior, no energy, or f of 1 or more, the edge is set to 2. No eigenvalue exceeds
    // that, so nothing is damped.
    if (n < 3 || !(static_cast<double>(e) * (1.0 - static_cast<double>(f)) > 0.0))
        return {2.0f, 0.0f};
    float s = 0.0f;
    std::ptrdiff_t j = 1;
    // Stops at the first j where the running energy reaches the share to keep; the bound n - 2
    // ends the search if rounding keeps the sum short.
    for (;; ++j) {
        s += energy(j);
        if (s >= e * keep || j == n - 2)
            break;
    }
    // r is the gain at which coefficient j supplies just the energy still needed. With energies 6
    // and 4 and f = 0.2, the target is 8, j is 2 and r = sqrt(1 - 2 / 4), about 0.71.
    const float r = std::sqrt(1.0f - (s - keep * e) / energy(j));
    // r above 1 (nothing reached the energy share, f <= 0) keeps everything;
    // unclamped it would make the band edge NaN and zero every coefficient.
    const float floor_x = static_cast<float>(std::pow(10.0, -0.5));
    const float x = r > floor_x ? std::min(r, 1.0f) : floor_x;
    const float step = eigen[j] - eigen[j - 1];
    // Makes the gain fall by 10 dB one eigenvalue step beyond the edge. As x is at least 10^-0.5,
    // also 10 dB, the edge lies no lower than eigen[j - 1], up to rounding, and coefficient j gets
    // gain x.
    const float k = 10.0f / (step * step);
    const float lp = eigen[j] - std::sqrt(-20.0f * std::log10(x) / k);
    return {lp, k};
}

void zel1_xy_filter::low_pass_filter_apply(iterator first, iterator last, float_iterator eigen,
                                           const std::pair<float, float>& filter)
{
    const float lp = filter.first;
    const float k = filter.second;
    for (auto it = first; it != last; ++it, ++eigen) {
        const float e = *eigen;
        if (lp >= e)
            continue;
        const float g = -k * (e - lp) * (e - lp);
        // g is in decibels. Below -1000 the gain would be under 10^-50, too small for a float, so
        // pow is skipped.
        const float gain = g >= -1000.0f ? static_cast<float>(std::pow(10.0, static_cast<double>(g) / 20.0)) : 0.0f;
        it->x *= gain;
        it->y *= gain;
    }
}

void zel1_xy_filter::low_pass_filter(iterator first, iterator last, float f, bool open)
{
    const auto n = last - first;
    // Fewer than three points have no interior to filter, so they return unchanged before the size
    // and open checks.
    if (n < 3)
        return;
    fourier_transform(first, last, open);
    std::vector<float> eigen(static_cast<std::size_t>(n));
    laplacian_eigenvalues(eigen.begin(), static_cast<int>(n), open);
    const std::pair<float, float> filter = low_pass_filter_build(first, last, eigen.begin(), f, open);
    low_pass_filter_apply(first, last, eigen.begin(), filter);
    inverse_fourier_transform(first, last, open);
}
