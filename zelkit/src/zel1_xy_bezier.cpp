#include "zelkit/src/zel1_xy_bezier.h"

#include <cmath>
#include <iterator>
#include <utility>

namespace {

constexpr const char* k_file = "zelkit/src/zel1_xy_bezier";

} // namespace

// ---- construction and access ---------------------------------------------------

zel1_xy_bezier::zel1_xy_bezier() : _p(1), _d(0) {}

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
    ZEL1_REQUIRE(n >= 1, "l - f >= 2", k_file, __LINE__);
    const float fn = static_cast<float>(n);
    for (int i = 0; i < n; ++i)
        q[i] = fn * (q[i + 1] - q[i]);
    return casteljau(q, n - 1, t);
}

// ---- evaluation ------------------------------------------------------------------

zel1_xy_point zel1_xy_bezier::point(float b) const
{
    ZEL1_REQUIRE(0 <= b && b <= size(), "0 <= b && b <= size()", k_file, 245);
    if (b == 0.0f)
        return _p.front();
    if (_d > 0 && b == static_cast<float>(size()))
        return _p.back();
    const float k = std::floor(b);
    const unsigned ki = static_cast<unsigned>(k);
    return point(piece_begin(ki), piece_end(ki), b - k);
}

zel1_xy_point zel1_xy_bezier::lower_derivative(float b) const
{
    ZEL1_REQUIRE(0 <= b && b <= size(), "0 <= b && b <= size()", k_file, 255);
    if (_p.size() == 1)
        return {};
    if (b == 0.0f)
        return derivative(piece_begin(0), piece_end(0), 0.0f);
    const float c = std::ceil(b);
    const unsigned k = static_cast<unsigned>(c) - 1;
    return derivative(piece_begin(k), piece_end(k), (b + 1.0f) - c);
}

zel1_xy_point zel1_xy_bezier::upper_derivative(float b) const
{
    ZEL1_REQUIRE(0 <= b && b <= size(), "0 <= b && b <= size()", k_file, 265);
    if (_p.size() == 1)
        return {};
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
        const auto joint = _p.cbegin() + static_cast<std::ptrdiff_t>(b) * _d;
        left.assign(_p.cbegin(), joint + 1);
        right.assign(joint, _p.cend());
    } else {
        const float kf = std::floor(b);
        const unsigned k = static_cast<unsigned>(kf);
        std::array<zel1_xy_point, 2 * _max_d + 1> parts;
        split(piece_begin(k), piece_end(k), b - kf, parts.begin());
        const auto d = static_cast<std::ptrdiff_t>(_d);
        left.reserve(k * _d + _d + 1);
        left.assign(_p.cbegin(), piece_begin(k));
        left.insert(left.end(), parts.begin(), parts.begin() + d + 1);
        right.reserve(_p.size() - k * _d);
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
        if (!q.empty())
            q.pop_back();
        raise_degree(piece_begin(k), piece_end(k), d, std::back_inserter(q));
    }
    _p.swap(q);
    _d = d;
}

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
    const zel1_xy_point m = 0.5f * (_p.front() + _p.back());
    _p.front() = m;
    _p.back() = m;
}

void zel1_xy_bezier::join(const zel1_xy_bezier& a)
{
    ZEL1_REQUIRE(this != &a && _d == a._d, "this != &a && _d == a._d", k_file, 403);
    _p.reserve(_p.size() + a._p.size() - 1);
    _p.back() = 0.5f * (_p.back() + a._p.front());
    _p.insert(_p.end(), a._p.begin() + 1, a._p.end());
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
    return std::max({1, flatness_size(piece_begin(k), piece_end(k), ft), length_size(piece_begin(k), piece_end(k), lt)});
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
    const unsigned pieces = size();
    for (unsigned k = 0; k < pieces; ++k) {
        const int n = piece_size(k, ft, lt);
        if (!out.empty())
            out.pop_back();
        sample_points(piece_begin(k), piece_end(k), l0, b0, n, std::back_inserter(out));
        l0 = out.back().l;
        b0 = out.back().b;
    }
}

template <bool KeepLeft>
void zel1_xy_bezier::sample_derivatives(float ft, float lt, std::vector<zel1_lb_xy_point>& out) const
{
    out.clear();
    if (_p.size() == 1) {
        out.push_back(zel1_lb_xy_point{});
        return;
    }
    float b0 = 0.0f;
    const unsigned pieces = size();
    for (unsigned k = 0; k < pieces; ++k) {
        const int n = piece_size(k, ft, lt);
        bool remembered = false;
        zel1_lb_xy_point joint;
        if (!out.empty()) {
            joint = out.back();
            remembered = true;
            out.pop_back();
        }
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
