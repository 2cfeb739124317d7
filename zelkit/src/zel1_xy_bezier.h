// A chain of polynomial Bezier pieces of one degree, stored as one list of
// control points in which neighbouring pieces share their joint point. The
// chain parameter b runs from 0 to size(): its whole part selects the piece,
// its fraction is the local Bernstein parameter.
#ifndef ZELKIT_ZEL1_XY_BEZIER_H
#define ZELKIT_ZEL1_XY_BEZIER_H

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "zelkit/src/zel1_exception.h"
#include "zelkit/src/zel1_xy_point.h"

class zel1_xy_bezier {
public:
    using point_vector = std::vector<zel1_xy_point>;
    using const_iterator = point_vector::const_iterator;

    static constexpr int _max_d = 5;    // largest degree of a chain
    static constexpr int _max_s = 200;  // largest number of sample intervals fitted as one span
    // Largest number of sample intervals given to one piece by the size
    // estimates. Tiny tolerances against huge coordinates would otherwise ask
    // for billions of samples or overflow an int; past this the tolerances are
    // met only as far as this many intervals allow.
    static constexpr int _max_n = 65536;
    // Largest number of sample intervals for a whole chain when a member
    // samples it: beyond it every piece's count is scaled down in proportion
    // (each piece keeps at least one interval).
    static constexpr long long _max_total_n = 1 << 22;

    // ---- construction and access -----------------------------------------
    zel1_xy_bezier();
    zel1_xy_bezier(const point_vector& p, int d);
    // Fit a chain of degree d to input samples within tolerance pt (> 0).
    // ct: corner threshold, a cosine in [-1, 1] (-1: no corner detection);
    // st: smoothing strength >= 0 (<= 1e-6: none); fn: noise-filter passes >= 0.
    // The samples' l is recomputed; their c, ld and ud are used.
    zel1_xy_bezier(const std::vector<zel1_lcd_xy_point>& s, int d, float pt, float ct, float st, int fn);
    // The same for plain points; u0 and u1 are the required start and end
    // derivatives, (0, 0) leaving either free.
    zel1_xy_bezier(const point_vector& s, const zel1_xy_point& u0, const zel1_xy_point& u1, int d, float pt, float ct,
                   float st, int fn);

    void swap(zel1_xy_bezier& a);
    unsigned size() const { return _d > 0 ? static_cast<unsigned>((_p.size() - 1) / static_cast<unsigned>(_d)) : 0u; }
    int degree() const { return _d; }
    const point_vector& points() const { return _p; }

    // ---- one piece, given as [f, l) with 1 <= l - f <= _max_d + 1 ---------
    // These are the inner loops of sampling and fitting: they work in a fixed
    // local buffer and never allocate. A range outside the limits throws.
    static zel1_xy_point point(const_iterator f, const_iterator l, float t);
    // Needs l - f >= 2.
    static zel1_xy_point derivative(const_iterator f, const_iterator l, float t);
    // Writes 2n + 1 points: the part over [0, t] then the part over [t, 1],
    // sharing the middle point. Returns the advanced output iterator.
    template <class Out>
    static Out split(const_iterator f, const_iterator l, float t, Out out);
    // Writes d + 1 control points of the same curve at degree d >= n. The
    // input is read completely before anything is written, so out may be f.
    template <class In, class Out>
    static Out raise_degree(In f, In l, int d, Out out);

    // ---- evaluation and editing of the chain ------------------------------
    zel1_xy_point point(float b) const;
    zel1_xy_point lower_derivative(float b) const;
    zel1_xy_point upper_derivative(float b) const;
    void split(float b, zel1_xy_bezier& a);
    void raise_degree(int d);
    void transform(const zel1_xy_matrix& m);
    void reverse();
    void join();
    void join(const zel1_xy_bezier& a);

    // ---- lowering the degree ------------------------------------------------
    // Every piece is cut into k parts of equal parameter length and each part
    // lowered by one degree; k is the smallest count whose error bound meets
    // the tolerance. End points of every piece are kept exactly.
    //
    // Tolerances below _lower_degree_resolution times the piece's largest
    // coordinate are raised to that floor: float rounding of the result
    // dominates there, and the part count would otherwise grow without bound
    // (t = 0 asks for infinitely many). A piece whose n-th difference is zero
    // is lowered exactly with one part whatever the tolerance.
    static constexpr float _lower_degree_resolution = 1.0f / 1048576.0f;
    static constexpr int _max_k = 65536;  // largest part count of one step

    // Lowers the chain to degree d (0 <= d <= _d), each piece staying within t
    // (>= 0) of its shape before the call. Lowering to degree 0 collapses the
    // chain to its last control point: a line lowered to a point keeps its end,
    // and each piece's point replaces the previous one.
    void lower_degree(int d, float t);
    // The piece [f, l) (degree n = l - f - 1, d < n <= _max_d) lowered to
    // degree d within t; appends the pieces to out, replacing out's last point
    // (the joint) when out is not empty.
    static void lower_degree(const_iterator f, const_iterator l, int d, float t, point_vector& out);
    // One degree down within t; appends like the above and returns the error
    // bound achieved.
    static float lower_degree_one(const_iterator f, const_iterator l, float t, point_vector& out);
    // One degree down in k parts; writes (n - 1) * k + 1 points through out.
    template <class Out>
    static Out lower_degree_one(const_iterator f, const_iterator l, int k, Out out);
    static int lower_degree_size(const_iterator f, const_iterator l, float t);
    static float lower_degree_tolerance(const_iterator f, const_iterator l, int k);

    // ---- sampling ---------------------------------------------------------
    // Number of sample intervals for one piece (at least 1, at most _max_n)
    // by flatness tolerance ft and by length tolerance lt; 0 switches off.
    static int flatness_size(const_iterator f, const_iterator l, float ft);
    static int length_size(const_iterator f, const_iterator l, float lt);
    // n + 1 samples of one piece with b from b0 to b0 + 1 and arc lengths from
    // l0 (n is brought into [1, _max_n]). Out writes zel1_lb_xy_point values.
    template <class Out>
    static Out sample_points(const_iterator f, const_iterator l, float l0, float b0, int n, Out out);
    template <class Out>
    static Out sample_lower_derivatives(const_iterator f, const_iterator l, float l0, float b0, int n, Out out);
    template <class Out>
    static Out sample_upper_derivatives(const_iterator f, const_iterator l, float l0, float b0, int n, Out out);

    void sample_points(float ft, float lt, std::vector<zel1_lb_xy_point>& out) const;
    void sample_lower_derivatives(float ft, float lt, std::vector<zel1_lb_xy_point>& out) const;
    void sample_upper_derivatives(float ft, float lt, std::vector<zel1_lb_xy_point>& out) const;

    // ---- preparing samples for fitting -----------------------------------
    using sample_vector = std::vector<zel1_lcd_xy_point>;
    using sample_iterator = sample_vector::iterator;
    using sample_const_iterator = sample_vector::const_iterator;

    static constexpr float _smoothing_cutoff = 1e-6f;
    static constexpr float _fit_derivative_scale = 4.0f;
    static constexpr float _noise_filter_passband = 0.1f;
    static constexpr float _noise_filter_stopband = 0.1f;

    static void construct_samples(sample_vector& s, const sample_vector& in);
    static void construct_samples(sample_vector& s, const point_vector& in, const zel1_xy_point& u0,
                                  const zel1_xy_point& u1);
    static void noise_filter_samples(sample_vector& s, float passband, float stopband, int fn);
    static void find_corners(sample_vector& s, float pt, float ct);
    static zel1_xy_point weighted_derivative(sample_const_iterator f, sample_const_iterator l, const zel1_xy_point& c);
    static void smooth_samples(sample_vector& s, float st);
    static sample_iterator smooth_samples(sample_vector& s, sample_iterator f, sample_iterator l, float st);
    // Smallest power of two not below n - 1, plus one: the run length the
    // spectral smoothing resamples a run of n >= 2 samples to.
    static int smoothing_size(int n);

    // ---- fitting ------------------------------------------------------------
    void fit_samples(sample_vector& s, float tol);
    void fit_samples(sample_iterator a, sample_iterator f, sample_iterator l, sample_iterator b, float tol);
    // Least-squares fit of one piece of degree d to [f, l); writes d + 1
    // control points through out and returns the advanced iterator.
    template <class Out>
    static Out fit_samples(sample_const_iterator f, sample_const_iterator l, const zel1_xy_point& u0,
                           const zel1_xy_point& u1, int d, Out out);
    static void basis(int n, float t, std::vector<float>::iterator w);
    static void dot_begin(std::vector<float>& v, const zel1_xy_point& u);
    static void dot_end(std::vector<float>& v, const zel1_xy_point& u);
    static void dot_begin(std::vector<std::vector<float>>& m, const zel1_xy_point& u);
    static void dot_end(std::vector<std::vector<float>>& m, const zel1_xy_point& u);
    static bool fit_acceptable1(sample_const_iterator sf, sample_const_iterator sl, const_iterator bf,
                                const_iterator bl, float tol);
    static bool fit_acceptable(sample_const_iterator sf, sample_const_iterator sl, const_iterator bf, const_iterator bl,
                               float tol);
    static zel1_xy_point fit_derivative(sample_const_iterator f, sample_const_iterator m, sample_const_iterator l,
                                        float len);

    static void qa() {}

    point_vector _p;
    int _d;

private:
    using buffer = std::array<zel1_xy_point, _max_d + 1>;
    // Copies a piece into b; returns its degree. Throws for a range outside
    // [1, _max_d + 1] points.
    static int load(const_iterator f, const_iterator l, buffer& b)
    {
        const auto count = l - f;
        ZEL1_REQUIRE(1 <= count && count <= _max_d + 1, "1 <= l - f && l - f <= _max_d + 1",
                     "zelkit/src/zel1_xy_bezier", __LINE__);
        std::copy(f, l, b.begin());
        return static_cast<int>(count) - 1;
    }
    // De Casteljau reduction of q[0..n] at t, in place; returns the point.
    static zel1_xy_point casteljau(buffer& q, int n, float t)
    {
        for (int m = n; m >= 1; --m)
            for (int i = 0; i < m; ++i)
                q[i] = q[i] + t * (q[i + 1] - q[i]);
        return q[0];
    }
    static int clamp_count(float v);
    // Larger absolute component of the n-th forward difference of [f, l).
    static float lower_degree_difference(const_iterator f, const_iterator l);
    // Weights that blend the forward (0) and backward (1) reduction, per
    // control point of the lowered part; index n = degree before lowering.
    static const float* lower_degree_lambda(int n);
    template <class Out>
    static Out sample_derivatives(const_iterator f, const_iterator l, float b0, int n, Out out);
    template <bool KeepLeft>
    void sample_derivatives(float ft, float lt, std::vector<zel1_lb_xy_point>& out) const;
    int piece_size(unsigned k, float ft, float lt) const;
    // Per-piece interval counts of the sampling members, with the chain cap.
    std::vector<int> piece_sizes(float ft, float lt) const;
    static buffer fit_piece(sample_const_iterator f, sample_const_iterator l, const zel1_xy_point& u0,
                            const zel1_xy_point& u1, int d);
    static void basis(int n, float t, float* w);
    static zel1_xy_point derivative(const buffer& q, int n, float t);
    const_iterator piece_begin(unsigned k) const { return _p.begin() + static_cast<std::ptrdiff_t>(k) * _d; }
    const_iterator piece_end(unsigned k) const { return piece_begin(k) + _d + 1; }
};

// ---- templates ---------------------------------------------------------------

template <class Out>
Out zel1_xy_bezier::fit_samples(sample_const_iterator f, sample_const_iterator l, const zel1_xy_point& u0,
                                const zel1_xy_point& u1, int d, Out out)
{
    const buffer q = fit_piece(f, l, u0, u1, d);
    return std::copy(q.begin(), q.begin() + d + 1, out);
}

template <class Out>
Out zel1_xy_bezier::split(const_iterator f, const_iterator l, float t, Out out)
{
    buffer q;
    const int n = load(f, l, q);
    for (int m = n; m >= 1; --m) {
        *out++ = q[0];
        for (int i = 0; i < m; ++i)
            q[i] = q[i] + t * (q[i + 1] - q[i]);
    }
    for (int j = 0; j <= n; ++j)
        *out++ = q[j];
    return out;
}

template <class In, class Out>
Out zel1_xy_bezier::raise_degree(In f, In l, int d, Out out)
{
    const auto count = std::distance(f, l);
    ZEL1_REQUIRE(1 <= count && count <= _max_d + 1 && count - 1 <= d && d <= _max_d,
                 "1 <= l - f && l - f <= _max_d + 1 && l - f - 1 <= d && d <= _max_d", "zelkit/src/zel1_xy_bezier",
                 __LINE__);
    buffer q;
    const int n = static_cast<int>(count) - 1;
    std::copy(f, l, q.begin());
    for (int m = n; m < d; ++m) {
        q[m + 1] = q[m];
        for (int j = m; j >= 1; --j) {
            const float w = static_cast<float>(j) / static_cast<float>(m + 1);
            q[j] = q[j] + w * (q[j - 1] - q[j]);
        }
    }
    return std::copy(q.begin(), q.begin() + d + 1, out);
}

template <class Out>
Out zel1_xy_bezier::lower_degree_one(const_iterator f, const_iterator l, int k, Out out)
{
    ZEL1_REQUIRE(f < l, "f < l", "zelkit/src/zel1_xy_bezier", 731);
    buffer a;
    const int n = load(f, l, a);
    ZEL1_REQUIRE(n >= 1 && k >= 1, "l - f >= 2 && k >= 1", "zelkit/src/zel1_xy_bezier", __LINE__);
    const float* lambda = lower_degree_lambda(n);
    const float fn = static_cast<float>(n);
    std::array<zel1_xy_point, 2 * _max_d + 1> b;
    buffer fw;
    buffer bw;
    // The last point is held back: the next part's first point is averaged
    // into it before it is written.
    zel1_xy_point pending = a[0];
    for (int m = 1; m <= k; ++m) {
        const float t = 1.0f / static_cast<float>(k - m + 1);
        // The same de Casteljau split as split(f, l, t, out), on the buffer;
        // a keeps the right part.
        for (int j = n; j >= 1; --j) {
            b[n - j] = a[0];
            for (int i = 0; i < j; ++i)
                a[i] = a[i] + t * (a[i + 1] - a[i]);
        }
        std::copy(a.begin(), a.begin() + n + 1, b.begin() + n);

        fw[0] = b[0];
        for (int i = 1; i <= n - 1; ++i)
            fw[i] = (fn * b[i] - static_cast<float>(i) * fw[i - 1]) * (1.0f / static_cast<float>(n - i));
        bw[n - 1] = b[n];
        for (int i = n - 1; i >= 1; --i)
            bw[i - 1] = (fn * b[i] - static_cast<float>(n - i) * bw[i]) * (1.0f / static_cast<float>(i));

        for (int i = 0; i <= n - 1; ++i) {
            const zel1_xy_point r = fw[i] + lambda[i] * (bw[i] - fw[i]);
            if (i == 0) {
                if (m > 1)
                    pending = 0.5f * (pending + r);
                continue;
            }
            *out++ = pending;
            pending = r;
        }
    }
    pending = *(l - 1);
    *out++ = pending;
    return out;
}

template <class Out>
Out zel1_xy_bezier::sample_points(const_iterator f, const_iterator l, float l0, float b0, int n, Out out)
{
    buffer p;
    const int m = load(f, l, p);
    n = std::clamp(n, 1, _max_n);
    const float fn = static_cast<float>(n);
    zel1_lb_xy_point prev;
    for (int i = 0; i <= n; ++i) {
        const float t = static_cast<float>(i) / fn;
        buffer q = p;
        zel1_lb_xy_point s;
        s.p = casteljau(q, m, t);
        s.b = t + b0;
        s.l = i == 0 ? l0 : prev.l + zel1_xy_distance(prev.p, s.p);
        *out++ = s;
        prev = s;
    }
    return out;
}

template <class Out>
Out zel1_xy_bezier::sample_derivatives(const_iterator f, const_iterator l, float b0, int n, Out out)
{
    buffer p;
    const int m = load(f, l, p);
    ZEL1_REQUIRE(m >= 1, "l - f >= 2", "zelkit/src/zel1_xy_bezier", __LINE__);
    const float fm = static_cast<float>(m);
    for (int j = 0; j < m; ++j)
        p[j] = fm * (p[j + 1] - p[j]);
    n = std::clamp(n, 1, _max_n);
    const float fn = static_cast<float>(n);
    for (int i = 0; i <= n; ++i) {
        const float t = static_cast<float>(i) / fn;
        buffer q = p;
        zel1_lb_xy_point s;
        s.p = casteljau(q, m - 1, t);
        s.b = t + b0;
        s.l = 0.0f;
        *out++ = s;
    }
    return out;
}

template <class Out>
Out zel1_xy_bezier::sample_lower_derivatives(const_iterator f, const_iterator l, float, float b0, int n, Out out)
{
    return sample_derivatives(f, l, b0, n, out);
}

template <class Out>
Out zel1_xy_bezier::sample_upper_derivatives(const_iterator f, const_iterator l, float, float b0, int n, Out out)
{
    return sample_derivatives(f, l, b0, n, out);
}

#endif
