/*
 * Stores a curve of Bezier pieces of one degree _d as a single control point list _p in which
 * neighbouring pieces share their joint, and evaluates, edits, samples and fits such curves. A
 * curve parameter b selects piece floor(b) at local parameter b - floor(b), and the member
 * functions hand that piece's point range to static functions that work on one piece. The fitting
 * constructors pass one working sample list through noise filtering, corner detection and
 * smoothing, in that order, because each step reads the lengths and flags left by the one before.
 * The recursive fit_samples then appends pieces to _p from left to right, halving a range until
 * its piece passes the tolerance test. Code that appends a piece first removes the last stored
 * point, since the new piece brings the joint again.
 */
#include "zelkit/src/zel1_xy_bezier.h"

#include "zelkit/src/zel1_linear_solve.h"
#include "zelkit/src/zel1_xy_filter.h"

#include <cmath>
#include <iterator>
#include <numeric>
#include <utility>

namespace {

constexpr const char* k_file = "zelkit/src/zel1_xy_bezier";

}  // namespace

// ---- construction and access ---------------------------------------------------

zel1_xy_bezier::zel1_xy_bezier() : _p(1), _d(0) {}

// A valid list holds d * pieces + 1 points: 7 points at degree 3 make two cubics, 6 points are
// refused. The d == 0 branch also keeps the remainder from dividing by zero.
zel1_xy_bezier::zel1_xy_bezier(const point_vector& p, int d) : _p(p), _d(d)
{
    // The empty list is tested first: (p.size() - 1) % d would wrap around.
    ZEL1_REQUIRE(!p.empty() && 0 <= d && d <= _max_d && (d == 0 ? p.size() == 1 : (p.size() - 1) % d == 0),
                 "(d == 0 ? p.size() == 1 : (p.size() - 1) % d == 0) && 0 <= d && d <= _max_d", k_file, 130);
}

void zel1_xy_bezier::swap(zel1_xy_bezier& a)
{
    _p.swap(a._p);
    std::swap(_d, a._d);
}

zel1_xy_point zel1_xy_bezier::point(const_iterator f, const_iterator l, float t)
{
    buffer q;
    const int n = load(f, l, q);
    return casteljau(q, n, t);
}

zel1_xy_point zel1_xy_bezier::derivative(const_iterator f, const_iterator l, float t)
{
    buffer q;
    const int n = load(f, l, q);
    // The derivative is a curve of degree n - 1 built from n differences, so a single control
    // point has none to offer.
    ZEL1_REQUIRE(n >= 1, "l - f >= 2", k_file, __LINE__);
    return derivative(q, n, t);
}

// ---- evaluation ------------------------------------------------------------------

zel1_xy_point zel1_xy_bezier::point(float b) const
{
    // A NaN parameter fails both comparisons and is refused here, before floor and the conversion
    // to unsigned.
    ZEL1_REQUIRE(0 <= b && b <= size(), "0 <= b && b <= size()", k_file, 245);
    if (b == 0.0f)
        return _p.front();
    // At the far end floor(b) would name a piece past the last one. Returning the stored point
    // also makes the end exact.
    if (_d > 0 && b == static_cast<float>(size()))
        return _p.back();
    const float k = std::floor(b);
    const unsigned ki = static_cast<unsigned>(k);
    return point(piece_begin(ki), piece_end(ki), b - k);
}

// Derivative from the left. At a joint it belongs to the piece that ends there: b = 2 gives c = 2,
// piece 1 and local parameter 1, while b = 1.25 gives piece 1 at 0.25.
zel1_xy_point zel1_xy_bezier::lower_derivative(float b) const
{
    ZEL1_REQUIRE(0 <= b && b <= size(), "0 <= b && b <= size()", k_file, 255);
    if (_p.size() == 1)
        return {};
    // Nothing lies to the left of the start, and ceil(0) - 1 would wrap around as unsigned, so the
    // first piece answers.
    if (b == 0.0f)
        return derivative(piece_begin(0), piece_end(0), 0.0f);
    const float c = std::ceil(b);
    const unsigned k = static_cast<unsigned>(c) - 1;
    return derivative(piece_begin(k), piece_end(k), (b + 1.0f) - c);
}

// Derivative from the right. At a joint it belongs to the piece that starts there, so b = 2 gives
// piece 2 at 0; it differs from lower_derivative where the pieces meet at an angle.
zel1_xy_point zel1_xy_bezier::upper_derivative(float b) const
{
    ZEL1_REQUIRE(0 <= b && b <= size(), "0 <= b && b <= size()", k_file, 265);
    if (_p.size() == 1)
        return {};
    // No piece starts at the far end, so the last one answers at local parameter 1.
    if (b == static_cast<float>(size())) {
        const float c = std::ceil(b);
        const unsigned k = static_cast<unsigned>(c) - 1;
        return derivative(piece_begin(k), piece_end(k), (b + 1.0f) - c);
    }
    const float k = std::floor(b);
    const unsigned ki = static_cast<unsigned>(k);
    return derivative(piece_begin(ki), piece_end(ki), b - k);
}

// ---- editing ---------------------------------------------------------------------

void zel1_xy_bezier::split(float b, zel1_xy_bezier& a)
{
    ZEL1_REQUIRE(0 <= b && b <= size() && this != &a, "0 <= b && b <= size() && this != &a", k_file, 374);
    point_vector left;
    point_vector right;
    if (b == 0.0f) {
        left.assign(1, _p.front());
        right = _p;
    } else if (_d > 0 && b == static_cast<float>(size())) {
        right.assign(1, _p.back());
        a._p.swap(right);
        a._d = _d;
        return;
    } else if (b == std::floor(b)) {
        // A cut at a joint needs no subdivision: with degree 3 and b = 1 the joint is point 3,
        // which is copied to both sides.
        const auto joint = _p.cbegin() + static_cast<std::ptrdiff_t>(b) * _d;
        left.assign(_p.cbegin(), joint + 1);
        right.assign(joint, _p.cend());
    } else {
        const float kf = std::floor(b);
        const unsigned k = static_cast<unsigned>(kf);
        std::array<zel1_xy_point, 2 * _max_d + 1> parts;
        // Subdivision yields 2 * _d + 1 points, with the cut point at index _d belonging to both
        // halves.
        split(piece_begin(k), piece_end(k), b - kf, parts.begin());
        const auto d = static_cast<std::ptrdiff_t>(_d);
        left.reserve(k * _d + _d + 1);
        left.assign(_p.cbegin(), piece_begin(k));
        left.insert(left.end(), parts.begin(), parts.begin() + d + 1);
        right.reserve(_p.size() - k * _d);
        // Stops one short of the subdivided piece's last point; the next insert supplies it from
        // the original list, so the old joint stays exact. Cutting two cubics (7 points) at 0.5
        // leaves 4 points here and 3 + 4 = 7 in a.
        right.assign(parts.begin() + d, parts.begin() + 2 * d);
        right.insert(right.end(), piece_end(k) - 1, _p.cend());
    }
    _p.swap(left);
    a._p.swap(right);
    a._d = _d;
}

void zel1_xy_bezier::raise_degree(int d)
{
    ZEL1_REQUIRE(_d <= d && d <= _max_d, "_d <= d && d <= _max_d", k_file, 409);
    if (d == _d || _p.size() == 1)
        return;
    const unsigned n = size();
    point_vector q;
    q.reserve(static_cast<std::size_t>(n) * d + 1);
    for (unsigned k = 0; k < n; ++k) {
        // The next piece starts with the joint that the previous one ended with, so one copy is
        // dropped. Two quadratics raised to cubics give 4 + 4 - 1 = 7 points.
        if (!q.empty())
            q.pop_back();
        raise_degree(piece_begin(k), piece_end(k), d, std::back_inserter(q));
    }
    _p.swap(q);
    _d = d;
}

// Mapping the control points maps the whole curve as long as m is affine, because each curve point
// is a weighted mean of them.
void zel1_xy_bezier::transform(const zel1_xy_matrix& m)
{
    for (zel1_xy_point& p : _p)
        p = zel1_xy_apply(m, p);
}

void zel1_xy_bezier::reverse()
{
    std::reverse(_p.begin(), _p.end());
}

void zel1_xy_bezier::join()
{
    // Computed before either end is written, since both ends take part in it. Only the two end
    // control points move, so the directions at the ends can change.
    const zel1_xy_point m = 0.5f * (_p.front() + _p.back());
    _p.front() = m;
    _p.back() = m;
}

// Appends a to this curve. The two meeting ends become one joint at their midpoint, which is why
// the first point of a is skipped in the insert.
void zel1_xy_bezier::join(const zel1_xy_bezier& a)
{
    ZEL1_REQUIRE(this != &a && _d == a._d, "this != &a && _d == a._d", k_file, 403);
    _p.reserve(_p.size() + a._p.size() - 1);
    _p.back() = 0.5f * (_p.back() + a._p.front());
    _p.insert(_p.end(), a._p.begin() + 1, a._p.end());
}

// ---- lowering the degree ------------------------------------------------------------

namespace {

// Error constant of lowering a piece of degree n by one.
constexpr float k_alpha[zel1_xy_bezier::_max_d + 1] = {0.0f, 0.0f, 2.0f, 1.5396f, 8.0f, 4.57947f};

// Blend weights per degree: 0 takes the forward formula, 1 the backward one.
// The first half of the new points comes from the start of the part, the
// second half from its end.
constexpr float k_l1[] = {0.5f};
constexpr float k_l2[] = {0.0f, 1.0f};
constexpr float k_l3[] = {0.0f, 0.5f, 1.0f};
constexpr float k_l4[] = {0.0f, 0.0f, 1.0f, 1.0f};
constexpr float k_l5[] = {0.0f, 0.0f, 0.5f, 1.0f, 1.0f};
// Indexed by the degree being lowered. Row n has n weights, one for each control point of the
// lowered piece; degree 0 has no row.
constexpr const float* k_lambda[zel1_xy_bezier::_max_d + 1] = {nullptr, k_l1, k_l2, k_l3, k_l4, k_l5};

}  // namespace

const float* zel1_xy_bezier::lower_degree_lambda(int n)
{
    return k_lambda[n];
}

// Size of the n-th forward difference, taken as the larger of its two components. It is zero
// exactly when the piece is really of lower degree. For x values 0, 1, 3, 8 the differences are 1,
// 2, 5, then 1, 3, then 2.
float zel1_xy_bezier::lower_degree_difference(const_iterator f, const_iterator l)
{
    buffer q;
    const int n = load(f, l, q);
    for (int m = n; m >= 1; --m)
        for (int i = 0; i < m; ++i)
            q[i] = q[i + 1] - q[i];
    return std::max(std::fabs(q[0].x), std::fabs(q[0].y));
}

// Number of equal parts needed for the error of lowering by one degree to stay within t. That
// error falls with the n-th power of the part count, hence the n-th root. For a cubic with
// difference 100 and t = 0.1, base is about 68, its cube root about 4.08, and the result 5.
int zel1_xy_bezier::lower_degree_size(const_iterator f, const_iterator l, float t)
{
    const int n = static_cast<int>(l - f) - 1;
    const float mx = lower_degree_difference(f, l);
    if (n <= 1)
        return 1;
    float extent = 0.0f;
    for (const_iterator i = f; i != l; ++i)
        extent = std::max({extent, std::fabs(i->x), std::fabs(i->y)});
    const float floor_t = extent * _lower_degree_resolution;
    // Keeps the tolerance above what float can resolve at the size of these coordinates. Written
    // as a negated test so that NaN is replaced too; zero and negative tolerances also end up
    // here.
    if (!(t >= floor_t))
        t = floor_t;
    const float c = (1.4142135f * k_alpha[n]) * std::ldexp(1.0f, 1 - 2 * n);
    const float base = mx * c / t;
    const float k = std::ceil(std::pow(base, 1.0f / static_cast<float>(n)));
    // NaN (0 / 0 for a piece at the origin) and anything up to 1 give one part.
    if (!(k > 1.0f))
        return 1;
    // Tested before the conversion, because a float beyond the range of int has no defined result.
    if (k >= static_cast<float>(_max_k))
        return _max_k;
    return static_cast<int>(k);
}

// Error bound that k parts achieve, the reverse of lower_degree_size. Its example with 5 parts
// gives 6.8 / 125, about 0.054, which is less than the 0.1 allowed; lower_degree hands the
// difference on to later steps.
float zel1_xy_bezier::lower_degree_tolerance(const_iterator f, const_iterator l, int k)
{
    const int n = static_cast<int>(l - f) - 1;
    const float mx = lower_degree_difference(f, l);
    float kn = 1.0f;
    for (int i = 0; i < n; ++i)
        kn *= static_cast<float>(k);
    const double e = static_cast<double>(k_alpha[n]) * std::sqrt(2.0) * std::ldexp(1.0, 1 - 2 * n) *
                     static_cast<double>(mx) / static_cast<double>(kn);
    return static_cast<float>(e);
}

float zel1_xy_bezier::lower_degree_one(const_iterator f, const_iterator l, float t, point_vector& out)
{
    // Checked before out is touched: a single point has no degree to lose.
    ZEL1_REQUIRE(2 <= l - f && l - f <= _max_d + 1, "2 <= l - f && l - f <= _max_d + 1", k_file, __LINE__);
    const int k = lower_degree_size(f, l, t);
    const int n = static_cast<int>(l - f) - 1;
    if (!out.empty())
        out.pop_back();
    const std::size_t first = out.size();
    // k parts of degree n - 1 that share joints need (n - 1) * k + 1 points, so a cubic split into
    // 5 quadratics takes 11.
    out.resize(first + static_cast<std::size_t>(n - 1) * static_cast<std::size_t>(k) + 1);
    lower_degree_one(f, l, k, out.begin() + static_cast<std::ptrdiff_t>(first));
    return lower_degree_tolerance(f, l, k);
}

void zel1_xy_bezier::lower_degree(const_iterator f, const_iterator l, int d, float t, point_vector& out)
{
    const int n = static_cast<int>(l - f) - 1;
    ZEL1_REQUIRE(0 <= d && d < n && n <= _max_d, "0 <= d && d < l - f - 1 && l - f - 1 <= _max_d", k_file, __LINE__);
    if (n == d + 1) {
        lower_degree_one(f, l, t, out);
        return;
    }
    point_vector tmp;
    // The first of n - d steps gets an equal share of t, and the remaining steps get whatever its
    // error bound did not use. Going from degree 5 to 3 with t = 0.2, the first step may spend
    // 0.1; if its bound is 0.06, 0.14 is left for the second.
    const float e = lower_degree_one(f, l, t / static_cast<float>(n - d), tmp);
    // tmp holds pieces of degree n - 1 (n points each) sharing their joints.
    const std::size_t step = static_cast<std::size_t>(n - 1);
    for (std::size_t i = 0; i + step < tmp.size(); i += step) {
        const auto pf = tmp.cbegin() + static_cast<std::ptrdiff_t>(i);
        lower_degree(pf, pf + static_cast<std::ptrdiff_t>(step) + 1, d, t - e, out);
    }
}

void zel1_xy_bezier::lower_degree(int d, float t)
{
    ZEL1_REQUIRE(0 <= d && d <= _d && 0 <= t, "0 <= d && d <= _d && 0 <= t", k_file, 432);
    if (d == _d || _p.size() == 1)
        return;
    point_vector q;
    const unsigned n = size();
    // Each piece gets the full tolerance, since the error is a distance at a point and does not
    // add up along the curve. The lowered pieces collect in q, so _p stays readable throughout.
    for (unsigned k = 0; k < n; ++k)
        lower_degree(piece_begin(k), piece_end(k), d, t, q);
    _p.swap(q);
    _d = d;
}

// ---- sampling --------------------------------------------------------------------

int zel1_xy_bezier::clamp_count(float v)
{
    // NaN and anything at or below 1 give one interval; the cap keeps the
    // conversion to int defined.
    if (!(v > 1.0f))
        return 1;
    const float c = std::ceil(v);
    if (c >= static_cast<float>(_max_n))
        return _max_n;
    return static_cast<int>(c);
}

// Number of equal parameter steps that keeps the chords within ft of the piece. The bound is m *
// (m - 1) / 8 times the largest second difference, divided by the square of the step count. For a
// cubic with second difference 12 and ft = 0.25 that gives 36, so 6 steps. An ft of 0 means no
// limit.
int zel1_xy_bezier::flatness_size(const_iterator f, const_iterator l, float ft)
{
    const int m = static_cast<int>(l - f) - 1;
    if (ft == 0.0f || m < 2)
        return 1;
    float mx = 0.0f;
    float my = 0.0f;
    for (int i = 0; i + 2 <= m; ++i) {
        const zel1_xy_point d = (f[i + 2] - 2.0f * f[i + 1]) + f[i];
        mx = std::max(mx, std::fabs(d.x));
        my = std::max(my, std::fabs(d.y));
    }
    const float v = static_cast<float>((m - 1) * m) * std::sqrt(mx * mx + my * my) / ft * 0.125f;
    return clamp_count(std::sqrt(v));
}

// The speed of the piece is at most m times its largest first difference, so this many steps keep
// each one within lt. For a cubic with difference 4 and lt = 2 the result is 6; an lt of 0 means
// no limit.
int zel1_xy_bezier::length_size(const_iterator f, const_iterator l, float lt)
{
    const int m = static_cast<int>(l - f) - 1;
    if (lt == 0.0f || m < 1)
        return 1;
    float mx = 0.0f;
    float my = 0.0f;
    for (int i = 0; i + 1 <= m; ++i) {
        const zel1_xy_point d = f[i + 1] - f[i];
        mx = std::max(mx, std::fabs(d.x));
        my = std::max(my, std::fabs(d.y));
    }
    const float v = static_cast<float>(m) * std::sqrt(mx * mx + my * my) / lt;
    return clamp_count(v);
}

int zel1_xy_bezier::piece_size(unsigned k, float ft, float lt) const
{
    return std::max(
        {1, flatness_size(piece_begin(k), piece_end(k), ft), length_size(piece_begin(k), piece_end(k), lt)});
}

// Step counts for each piece, scaled down in proportion when their sum passes _max_total_n. Every
// piece keeps at least one step, so its end point is not lost.
std::vector<int> zel1_xy_bezier::piece_sizes(float ft, float lt) const
{
    const unsigned pieces = size();
    std::vector<int> n(pieces);
    long long total = 0;
    for (unsigned k = 0; k < pieces; ++k) {
        n[k] = piece_size(k, ft, lt);
        total += n[k];
    }
    if (total > _max_total_n)
        for (int& c : n)
            c = static_cast<int>(std::max(1LL, c * _max_total_n / total));
    return n;
}

void zel1_xy_bezier::sample_points(float ft, float lt, std::vector<zel1_lb_xy_point>& out) const
{
    ZEL1_REQUIRE(0 <= ft && 0 <= lt, "0 <= ft && 0 <= lt", k_file, 277);
    out.clear();
    if (_p.size() == 1) {
        zel1_lb_xy_point s;
        s.p = _p.front();
        out.push_back(s);
        return;
    }
    float l0 = 0.0f;
    float b0 = 0.0f;
    const std::vector<int> sizes = piece_sizes(ft, lt);
    out.reserve(1 + std::accumulate(sizes.begin(), sizes.end(), std::size_t{0}));
    for (unsigned k = 0; k < sizes.size(); ++k) {
        const int n = sizes[k];
        // The joint was stored by the previous piece and is produced again by this one. The length
        // and parameter read back below let the next piece continue the running values instead of
        // restarting at 0.
        if (!out.empty())
            out.pop_back();
        sample_points(piece_begin(k), piece_end(k), l0, b0, n, std::back_inserter(out));
        l0 = out.back().l;
        b0 = out.back().b;
    }
}

// A joint has two derivatives, one from each adjoining piece, but gets one sample. KeepLeft
// decides which stays: true keeps that of the earlier piece, false that of the later one.
template <bool KeepLeft>
void zel1_xy_bezier::sample_derivatives(float ft, float lt, std::vector<zel1_lb_xy_point>& out) const
{
    out.clear();
    if (_p.size() == 1) {
        out.push_back(zel1_lb_xy_point{});
        return;
    }
    float b0 = 0.0f;
    const std::vector<int> sizes = piece_sizes(ft, lt);
    out.reserve(1 + std::accumulate(sizes.begin(), sizes.end(), std::size_t{0}));
    for (unsigned k = 0; k < sizes.size(); ++k) {
        const int n = sizes[k];
        bool remembered = false;
        zel1_lb_xy_point joint;
        if (!out.empty()) {
            joint = out.back();
            remembered = true;
            out.pop_back();
        }
        // Taken after the pop, so this is the index at which the new piece's first sample lands
        // and where the remembered joint is put back.
        const std::size_t first = out.size();
        sample_derivatives(piece_begin(k), piece_end(k), b0, n, std::back_inserter(out));
        if (KeepLeft && remembered)
            out[first] = joint;
        b0 = out.back().b;
    }
}

void zel1_xy_bezier::sample_lower_derivatives(float ft, float lt, std::vector<zel1_lb_xy_point>& out) const
{
    ZEL1_REQUIRE(0 <= ft && 0 <= lt, "0 <= ft && 0 <= lt", k_file, 303);
    sample_derivatives<true>(ft, lt, out);
}

void zel1_xy_bezier::sample_upper_derivatives(float ft, float lt, std::vector<zel1_lb_xy_point>& out) const
{
    ZEL1_REQUIRE(0 <= ft && 0 <= lt, "0 <= ft && 0 <= lt", k_file, 338);
    sample_derivatives<false>(ft, lt, out);
}

// ---- preparing samples -------------------------------------------------------------

void zel1_xy_bezier::construct_samples(sample_vector& s, const sample_vector& in)
{
    s = in;
    zel1_lcd_xy_point_assign_l(s.begin(), s.end(), 0.0f);
    // Neighbours with equal length values are reduced to the first of them, so the flags and
    // derivatives of the later ones are dropped.
    s.erase(std::unique(s.begin(), s.end(), zel1_lcd_xy_point_l_equal()), s.end());
}

void zel1_xy_bezier::construct_samples(sample_vector& s, const point_vector& in, const zel1_xy_point& u0,
                                       const zel1_xy_point& u1)
{
    s.resize(in.size());
    std::transform(in.begin(), in.end(), s.begin(), zel1_xy_point_to_lcd_xy_point());
    zel1_lcd_xy_point_assign_l(s.begin(), s.end(), 0.0f);
    s.erase(std::unique(s.begin(), s.end(), zel1_lcd_xy_point_l_equal()), s.end());
    if (!s.empty()) {
        // The end tangents are set after the duplicates are gone; set earlier, u1 would be lost
        // whenever the last input point repeats the one before it.
        s.front().ud = u0;
        s.back().ld = u1;
    }
}

void zel1_xy_bezier::noise_filter_samples(sample_vector& s, float passband, float stopband, int fn)
{
    if (fn == 0)
        return;
    point_vector p(s.size());
    std::transform(s.begin(), s.end(), p.begin(), zel1_lcd_xy_point_to_xy_point());
    zel1_xy_filter::lambda_mu_filter(p.begin(), p.end(), passband, stopband, fn, true);
    std::transform(s.begin(), s.end(), p.begin(), s.begin(), zel1_lcd_xy_point_and_xy_point_to_zel1_lcd_xy_point());
    // The filter has moved the points, so their lengths are stale. Samples that now coincide are
    // kept, and the fitting code has to cope with equal lengths.
    zel1_lcd_xy_point_assign_l(s.begin(), s.end(), 0.0f);
}

// Sums the unit vectors from c to the samples, so near and far samples have equal say in the
// direction. A sample at c itself adds a zero vector instead of dividing by zero.
zel1_xy_point zel1_xy_bezier::weighted_derivative(sample_const_iterator f, sample_const_iterator l,
                                                  const zel1_xy_point& c)
{
    zel1_xy_point sum;
    for (; f != l; ++f) {
        const zel1_xy_point v = f->p - c;
        const float len = zel1_xy_length(v);
        if (len != 0.0f)
            sum = sum + zel1_xy_point{v.x / len, v.y / len};
        else
            sum = sum + v;
    }
    return sum;
}

// Rates each sample by the cosine between the summed directions to its neighbours within pt behind
// and ahead: -1 on a straight line, 0 at a right angle, near 1 at a sharp fold. A ct of -1
// switches detection off, and flags that came with the input then stay.
void zel1_xy_bezier::find_corners(sample_vector& s, float pt, float ct)
{
    if (ct == -1.0f || pt == 0.0f)
        return;
    const std::size_t n = s.size();
    std::vector<float> g(n, -1.0f);
    for (std::size_t i = 0; i < n; ++i) {
        const float lo = s[i].l - pt;
        const float hi = s[i].l + pt;
        std::size_t j = i;
        while (j > 0 && s[j].l > lo)
            --j;
        std::size_t k = i;
        while (k + 1 < n && s[k].l < hi)
            ++k;
        // The window sticks out beyond the samples here, so the rating stays at -1 and the sample
        // cannot become a corner.
        if (s[j].l > lo || hi > s[k].l)
            continue;
        const auto base = s.cbegin();
        const zel1_xy_point b = weighted_derivative(base + j, base + i, s[i].p);
        const zel1_xy_point f = weighted_derivative(base + i + 1, base + k + 1, s[i].p);
        const float r = zel1_xy_length(b) * zel1_xy_length(f);
        g[i] = r != 0.0f ? zel1_xy_dot(b, f) / r : 0.0f;
    }
    if (n < 2)
        return;
    s.front().c = zel1_cut_no;
    s.back().c = zel1_cut_no;
    // A corner is a local peak above -ct; with ct = 0.5 the arms must enclose less than 120
    // degrees. The mixed >= and > let the last of several equal ratings win, so a flat peak gives
    // one corner and not a row of them.
    for (std::size_t i = 1; i + 1 < n; ++i)
        s[i].c = (g[i] >= g[i - 1] && g[i] > g[i + 1] && g[i] > -ct) ? zel1_cut_corner : zel1_cut_no;
}

// Smallest power of two that is at least n - 1, plus one: 5 stays 5, and 6 becomes 9.
int zel1_xy_bezier::smoothing_size(int n)
{
    // In integers: the float logarithm form doubles the size whenever n - 1
    // is itself a power of two, and the up-sampler then refuses the run.
    int p = 1;
    while (p < n - 1)
        p *= 2;
    return p + 1;
}

// Smooths each run between cuts on its own, so corners stay where they are. Positions are kept as
// indices because the inner call inserts samples and may move the storage.
void zel1_xy_bezier::smooth_samples(sample_vector& s, float st)
{
    if (st <= _smoothing_cutoff || s.size() <= 1)
        return;
    std::size_t f = 0;
    while (f + 1 < s.size()) {
        std::size_t e = f + 1;
        while (e + 1 < s.size() && s[e].c == zel1_cut_no)
            ++e;
        const auto next = smooth_samples(s, s.begin() + f, s.begin() + e + 1, st);
        // The run's last sample also starts the next run. Lengths from there on are assigned
        // again, since smoothing changed the length of the run before them.
        f = static_cast<std::size_t>(next - s.begin()) - 1;
        zel1_lcd_xy_point_assign_l(s.begin() + f, s.end(), s[f].l);
    }
}

zel1_xy_bezier::sample_iterator zel1_xy_bezier::smooth_samples(sample_vector& s, sample_iterator f, sample_iterator l,
                                                               float st)
{
    ZEL1_REQUIRE(f < l - 1, "f < l - 1", k_file, 874);
    const int n = static_cast<int>(l - f);
    const int m = smoothing_size(n);
    point_vector v(static_cast<std::size_t>(m));
    std::transform(f, l, v.begin(), zel1_lcd_xy_point_to_xy_point());
    // Only the first n entries of v are filled at this point; they are spread over all m in place.
    zel1_xy_filter::up_sample(v.cbegin(), v.cbegin() + n, v.begin(), m);
    zel1_xy_filter::low_pass_filter(v.begin(), v.end(), st, true);

    // The run keeps its first and last sample; the m - 2 samples between are new.
    const std::ptrdiff_t first = f - s.begin();
    // Inserting behind the first sample pushes the old last sample to the end of the enlarged run.
    // For n = 6 and m = 9 three samples go in, and the fill below resets the seven inner ones, old
    // flags and tangents included.
    s.insert(s.begin() + first + 1, static_cast<std::size_t>(m - n), zel1_lcd_xy_point{});
    const auto run = s.begin() + first;
    std::fill(run + 1, run + (m - 1), zel1_lcd_xy_point{});
    std::transform(run, run + m, v.begin(), run, zel1_lcd_xy_point_and_xy_point_to_zel1_lcd_xy_point());
    zel1_lcd_xy_point_assign_l(run, run + m, run->l);
    return run + m;
}

// ---- fitting ---------------------------------------------------------------------

namespace {

constexpr const char* k_fit_condition =
    "!s.empty() && 0 <= d && d <= _max_d && 0 < pt && -1 <= ct && ct <= 1 && 0 <= st && 0 <= fn";

// Shared by both fitting constructors. NaN in pt, ct or st fails its comparison and is refused.
bool fit_arguments_ok(bool empty, int d, float pt, float ct, float st, int fn)
{
    return !empty && 0 <= d && d <= zel1_xy_bezier::_max_d && 0 < pt && -1 <= ct && ct <= 1 && 0 <= st && 0 <= fn;
}

}  // namespace

zel1_xy_bezier::zel1_xy_bezier(const std::vector<zel1_lcd_xy_point>& s, int d, float pt, float ct, float st, int fn)
    : _d(d)
{
    ZEL1_REQUIRE(fit_arguments_ok(s.empty(), d, pt, ct, st, fn), k_fit_condition, k_file, 209);
    sample_vector work;
    construct_samples(work, s);
    noise_filter_samples(work, _noise_filter_passband, _noise_filter_stopband, fn);
    find_corners(work, pt, ct);
    smooth_samples(work, st);
    fit_samples(work, pt);
}

zel1_xy_bezier::zel1_xy_bezier(const point_vector& s, const zel1_xy_point& u0, const zel1_xy_point& u1, int d, float pt,
                               float ct, float st, int fn)
    : _d(d)
{
    ZEL1_REQUIRE(fit_arguments_ok(s.empty(), d, pt, ct, st, fn), k_fit_condition, k_file, 152);
    sample_vector work;
    construct_samples(work, s, u0, u1);
    noise_filter_samples(work, _noise_filter_passband, _noise_filter_stopband, fn);
    find_corners(work, pt, ct);
    smooth_samples(work, st);
    fit_samples(work, pt);
}

// Cuts the samples at flagged ones and fits each stretch. The cut sample ends one stretch and
// starts the next, so the pieces join without a gap.
void zel1_xy_bezier::fit_samples(sample_vector& s, float tol)
{
    if (s.empty())
        return;
    if (s.size() == 1) {
        _p.push_back(s.front().p);
        return;
    }
    const auto last = s.end() - 1;
    auto f = s.begin();
    while (f != last) {
        auto e = f + 1;
        // A stretch also ends after _max_s steps, which bounds the work of one fit. Such a cut is
        // not a corner, so both sides estimate their tangent from the same window and the curve
        // stays smooth there.
        const auto limit = (last - f) > _max_s ? f + _max_s : last;
        while (e != limit && e->c == zel1_cut_no)
            ++e;
        fit_samples(s.begin(), f, e + 1, s.end(), tol);
        f = e;
    }
}

// Fits [f, l) with one piece, or halves it and recurses. The outer range [a, b) is passed along so
// that tangents at a cut can use samples on both sides of it.
void zel1_xy_bezier::fit_samples(sample_iterator a, sample_iterator f, sample_iterator l, sample_iterator b, float tol)
{
    if (f == l)
        return;
    const float window = _fit_derivative_scale * tol;
    // A tangent that is already set, by the caller or by an earlier halving, is kept. At a corner
    // the window is limited to this side, so that the direction beyond the corner does not bend
    // the estimate.
    if (zel1_xy_is_zero(f->ud))
        f->ud = fit_derivative(f->c == zel1_cut_corner ? f : a, f, b, window);
    const auto back = l - 1;
    if (zel1_xy_is_zero(back->ld))
        back->ld = fit_derivative(a, back, back->c == zel1_cut_corner ? l : b, window);

    const buffer q = fit_piece(f, l, f->ud, back->ld, _d);
    // A range of at most two samples is taken as it is: halving it again
    // would give the same range (and rounding at large coordinates can make
    // even a chord fail the test).
    bool accept = (l - f) <= 2;
    if (!accept) {
        const point_vector piece(q.begin(), q.begin() + _d + 1);
        accept = fit_acceptable1(f, l, piece.begin(), piece.end(), tol);
    }
    if (accept) {
        if (!_p.empty())
            _p.pop_back();
        _p.insert(_p.end(), q.begin(), q.begin() + _d + 1);
        return;
    }
    // The middle sample goes to both halves. Three samples split into 2 and 2, four into 2 and 3,
    // so both halves are smaller than the range and the recursion ends.
    const auto m = f + ((l - f) + 1) / 2 - 1;
    if (m->c != zel1_cut_corner) {
        m->c = zel1_cut_smooth;
        if (zel1_xy_is_zero(m->ld) || zel1_xy_is_zero(m->ud)) {
            // One estimate serves as the tangent of both halves, which makes the two pieces meet
            // without a kink.
            const zel1_xy_point g = fit_derivative(a, m, b, window);
            if (zel1_xy_is_zero(m->ld))
                m->ld = g;
            if (zel1_xy_is_zero(m->ud))
                m->ud = g;
        }
    }
    // The left half must come first: accepted pieces are appended to _p, and each relies on the
    // previous one ending at its own start.
    fit_samples(a, f, m + 1, b, tol);
    fit_samples(a, m, l, b, tol);
}

// Bernstein weights of degree n, built up one degree at a time; k runs downwards so that each
// weight is read before it is overwritten.
void zel1_xy_bezier::basis(int n, float t, float* w)
{
    w[0] = 1.0f;
    for (int i = 1; i <= n; ++i)
        w[i] = 0.0f;
    const float u = 1.0f - t;
    for (int m = 0; m < n; ++m) {
        for (int k = m; k >= 0; --k) {
            w[k + 1] += t * w[k];
            w[k] *= u;
        }
    }
    // Moves the weights of the second and second-last points onto the end points too, so those
    // unknowns become offsets from the ends. For n = 3 and t = 0.5 the weights 0.125, 0.375,
    // 0.375, 0.125 become 0.5, 0.375, 0.375, 0.5.
    w[0] += w[1];
    w[n] += w[n - 1];
}

void zel1_xy_bezier::basis(int n, float t, std::vector<float>::iterator w)
{
    std::array<float, _max_d + 1> tmp{};
    ZEL1_REQUIRE(1 <= n && n <= _max_d, "1 <= n && n <= _max_d", k_file, __LINE__);
    basis(n, t, tmp.data());
    std::copy(tmp.begin(), tmp.begin() + n + 1, w);
}

// Replaces the x and y entries of the first unknown by their projection on u, leaving one unknown:
// the distance along u. With u = (0.6, 0.8) the entries 3, 4, 7 become 5, 7.
void zel1_xy_bezier::dot_begin(std::vector<float>& v, const zel1_xy_point& u)
{
    v[0] = u.x * v[0] + u.y * v[1];
    v.erase(v.begin() + 1);
}

void zel1_xy_bezier::dot_end(std::vector<float>& v, const zel1_xy_point& u)
{
    const std::size_t k = v.size();
    v[k - 1] = u.x * v[k - 2] + u.y * v[k - 1];
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(k - 2));
}

// Merges the first two rows in the same way. The loop takes the row count as the column count, so
// this must run while the matrix is still square, before the columns are merged.
void zel1_xy_bezier::dot_begin(std::vector<std::vector<float>>& m, const zel1_xy_point& u)
{
    for (std::size_t j = 0; j < m.size(); ++j)
        m[0][j] = u.x * m[0][j] + u.y * m[1][j];
    m.erase(m.begin() + 1);
}

void zel1_xy_bezier::dot_end(std::vector<std::vector<float>>& m, const zel1_xy_point& u)
{
    const std::size_t k = m.size();
    for (std::size_t j = 0; j < k; ++j)
        m[k - 1][j] = u.x * m[k - 2][j] + u.y * m[k - 1][j];
    m.erase(m.begin() + static_cast<std::ptrdiff_t>(k - 2));
}

zel1_xy_point zel1_xy_bezier::derivative(const buffer& q, int n, float t)
{
    buffer d;
    const float fn = static_cast<float>(n);
    for (int i = 0; i < n; ++i)
        d[i] = fn * (q[i + 1] - q[i]);
    return casteljau(d, n - 1, t);
}

// Least-squares piece through the first and last sample, with parameters proportional to length.
// The inner control points are the unknowns; a nonzero u0 or u1 restricts the neighbour of that
// end to the line along it.
zel1_xy_bezier::buffer zel1_xy_bezier::fit_piece(sample_const_iterator f, sample_const_iterator l,
                                                 const zel1_xy_point& u0, const zel1_xy_point& u1, int d)
{
    ZEL1_REQUIRE(l - f >= 1 && 0 <= d && d <= _max_d, "l - f >= 1 && 0 <= d && d <= _max_d", k_file, __LINE__);
    buffer out;
    const auto count = l - f;
    const zel1_xy_point p0 = f->p;
    const zel1_xy_point pn = (l - 1)->p;
    auto chord = [&] {
        buffer c;
        c[0] = p0;
        c[1] = pn;
        raise_degree(c.cbegin(), c.cbegin() + 2, d, c.begin());
        return c;
    };
    if (count == 1 || d == 0) {
        std::fill(out.begin(), out.begin() + d + 1, p0);
        return out;
    }
    const float span = (l - 1)->l - f->l;
    // A range whose ends have the same length has no chord-length parameter;
    // its chord (a point) is the only sensible piece.
    if (count == 2 || d == 1 || !(span > 0.0f))
        return chord();

    // Few samples cannot determine a high degree, so the degree is lowered to fit and raised again
    // at the end. Three samples with d = 3 are fitted by a quadratic.
    const int n = std::min(static_cast<int>(count) - 1, d);
    const int unknowns = 2 * n - 2;
    std::vector<std::vector<float>> a(unknowns, std::vector<float>(unknowns, 0.0f));
    std::vector<float> r(unknowns, 0.0f);
    float w[_max_d + 1];
    for (auto s = f; s != l; ++s) {
        const float t = (s->l - f->l) / span;
        basis(n, t, w);
        const zel1_xy_point e = (s->p - w[0] * p0) - w[n] * pn;
        for (int i = 1; i <= n - 1; ++i) {
            // Fills just the x rows on and below the diagonal; x and y share the same weights, so
            // the loops below mirror this half and copy it to the y rows.
            std::vector<float>& row = a[2 * (i - 1)];
            for (int j = 1; j <= i; ++j)
                row[2 * (j - 1)] += w[i] * w[j];
            r[2 * (i - 1)] += e.x * w[i];
            r[2 * (i - 1) + 1] += e.y * w[i];
        }
    }
    for (int i = 1; i <= n - 1; ++i)
        for (int j = 1; j < i; ++j)
            a[2 * (j - 1)][2 * (i - 1)] = a[2 * (i - 1)][2 * (j - 1)];
    for (int i = 1; i <= n - 1; ++i)
        for (int j = 1; j <= n - 1; ++j)
            a[2 * (i - 1) + 1][2 * (j - 1) + 1] = a[2 * (i - 1)][2 * (j - 1)];

    // A quadratic has one inner point that neighbours both ends, so it cannot follow two separate
    // tangents; they are used from degree 3 on.
    const bool start = n >= 3 && !zel1_xy_is_zero(u0);
    const bool end = n >= 3 && !zel1_xy_is_zero(u1);
    if (start) {
        dot_begin(a, u0);
        for (std::vector<float>& row : a)
            dot_begin(row, u0);
        dot_begin(r, u0);
    }
    if (end) {
        dot_end(a, u1);
        for (std::vector<float>& row : a)
            dot_end(row, u1);
        dot_end(r, u1);
    }
    const int size = static_cast<int>(r.size());
    // The solver reaches the matrix through row iterators. They are collected after the tangent
    // steps, which erase rows and entries and would invalidate them.
    std::vector<std::vector<float>::iterator> rows;
    rows.reserve(a.size());
    for (std::vector<float>& row : a)
        rows.push_back(row.begin());
    std::vector<float> scale(size);
    std::vector<int> pivots(size);
    if (!zel1_linear_solve::decompose(rows.begin(), scale.begin(), pivots.begin(), size))
        return chord();
    zel1_linear_solve::backsubstitute(rows.begin(), r.begin(), pivots.begin(), size);
    const std::vector<float>& x = r;
    const int last = size - 1;

    out[0] = p0;
    out[n] = pn;
    if (n == 2) {
        // The single inner point had its weight added to both ends, so its offset counts from p0 +
        // pn.
        out[1] = zel1_xy_point{x[0] + p0.x + pn.x, x[last] + p0.y + pn.y};
    } else {
        out[1] = start ? p0 + x[0] * u0 : p0 + zel1_xy_point{x[0], x[1]};
        // A fixed start tangent leaves one unknown for the first inner point instead of two. For n
        // = 5 with a start tangent, point 2 is read from x[1] and x[2]. Points 2 to n - 2 are
        // positions, not offsets.
        const int k0 = start ? 1 : 2;
        for (int i = 2; i <= n - 2; ++i) {
            const int k = k0 + 2 * (i - 2);
            out[i] = zel1_xy_point{x[k], x[k + 1]};
        }
        // The solver also picks the sign of the distance, so u1 may point forwards along the curve
        // although this control point lies behind pn.
        out[n - 1] = end ? pn + x[last] * u1 : pn + zel1_xy_point{x[last - 1], x[last]};
    }
    raise_degree(out.cbegin(), out.cbegin() + n + 1, d, out.begin());
    return out;
}

namespace {

// Shared walk of both acceptance tests: for every input sample, the piece's
// sample interval [q, q + 1) at the same relative arc position.
template <class Check>
bool walk_samples(zel1_xy_bezier::sample_const_iterator sf, zel1_xy_bezier::sample_const_iterator sl,
                  zel1_xy_bezier::const_iterator bf, zel1_xy_bezier::const_iterator bl, float tol,
                  std::vector<zel1_lb_xy_point>& buf, Check check)
{
    if (sf == sl)
        return true;
    // Samples finely enough for the chords to stay within a sixteenth of tol. Together with the
    // 0.9375 * tol allowed against a chord, this adds up to tol.
    const int k = std::max(1, zel1_xy_bezier::flatness_size(bf, bl, tol * 0.0625f));
    buf.clear();
    buf.reserve(static_cast<std::size_t>(k) + 1);
    zel1_xy_bezier::sample_points(bf, bl, 0.0f, 0.0f, k, std::back_inserter(buf));
    const float total = buf.back().l;
    const float l0 = sf->l;
    const float ln = (sl - 1)->l;
    std::size_t q = 0;
    const std::size_t last = buf.size() - 1;
    for (auto s = sf; s != sl; ++s) {
        float u = s->l - l0;
        if (ln - l0 != 0.0f)
            u /= ln - l0;
        // The sample lengths do not decrease, so q only moves forward and the whole walk takes
        // linear time. Both sides are fractions of their total length; a total of zero is not
        // divided by.
        while (q != last && u > (total != 0.0f ? buf[q + 1].l / total : buf[q + 1].l))
            ++q;
        if (!check(*s, buf, q, last, u, total))
            return false;
    }
    return true;
}

}  // namespace

// Accepts a sample that is close to either end of its interval or to the chord between them. The
// ends lie on the piece itself and get the full tol; the chord is an approximation and gets the
// reduced one.
bool zel1_xy_bezier::fit_acceptable1(sample_const_iterator sf, sample_const_iterator sl, const_iterator bf,
                                     const_iterator bl, float tol)
{
    thread_local std::vector<zel1_lb_xy_point> buf;
    const float near = tol * 0.9375f;
    return walk_samples(sf, sl, bf, bl, tol, buf,
                        [tol, near](const zel1_lcd_xy_point& s, const std::vector<zel1_lb_xy_point>& S, std::size_t q,
                                    std::size_t last, float, float) {
                            if (zel1_xy_distance(s.p, S[q].p) <= tol)
                                return true;
                            // No chord follows the last point, and one of zero length would divide
                            // by zero below.
                            if (q == last || S[q + 1].l == S[q].l)
                                return false;
                            if (zel1_xy_distance(s.p, S[q + 1].p) <= tol)
                                return true;
                            const zel1_xy_point e = S[q + 1].p - S[q].p;
                            const float el = zel1_xy_length(e);
                            const float w = zel1_xy_dot(s.p - S[q].p, e) / (el * el);
                            // The foot of the perpendicular lies outside the chord, so an end
                            // would be the nearest point, and both ends have already failed.
                            if (w < 0.0f || w > 1.0f)
                                return false;
                            return !(zel1_xy_distance(s.p, S[q].p + w * e) > near);
                        });
}

// Compares each sample with the point at the same relative length, so a piece of the right shape
// that runs ahead or lags behind can fail. With interval lengths 4 and 6 and a target of 5, w is
// 0.5.
bool zel1_xy_bezier::fit_acceptable(sample_const_iterator sf, sample_const_iterator sl, const_iterator bf,
                                    const_iterator bl, float tol)
{
    thread_local std::vector<zel1_lb_xy_point> buf;
    const float near = tol * 0.9375f;
    return walk_samples(sf, sl, bf, bl, tol, buf,
                        [near](const zel1_lcd_xy_point& s, const std::vector<zel1_lb_xy_point>& S, std::size_t q,
                               std::size_t last, float u, float total) {
                            zel1_xy_point at = S[q].p;
                            if (q != last && S[q + 1].l != S[q].l) {
                                const float w = (u * total - S[q].l) / (S[q + 1].l - S[q].l);
                                at = S[q].p + w * (S[q + 1].p - S[q].p);
                            }
                            return !(zel1_xy_distance(s.p, at) > near);
                        });
}

// Fits a quadratic to the samples within len on either side of m and takes its derivative there.
// The result is not normalized, which suits fit_piece because the solved distance scales it. A
// zero result means no direction was found, and fit_piece then leaves that end free.
zel1_xy_point zel1_xy_bezier::fit_derivative(sample_const_iterator f, sample_const_iterator m, sample_const_iterator l,
                                             float len)
{
    if (f == l || len == 0.0f)
        return {};
    auto g = m;
    while (g > f && g->l > m->l - len)
        --g;
    auto h = m;
    while (h < l - 1 && h->l < m->l + len)
        ++h;
    // A window whose samples all share one length (repeats left by the
    // filters) has no parameter and gives no direction.
    if (h - g + 1 < 2 || !(h->l - g->l > 0.0f))
        return {};
    const buffer q = fit_piece(g, h + 1, zel1_xy_point{}, zel1_xy_point{}, 2);
    const float t = (m->l - g->l) / (h->l - g->l);
    return derivative(q, 2, t);
}
