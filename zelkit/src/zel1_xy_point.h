// Plain value types of the geometry library: points, curve samples, input
// samples, affine matrices, the function objects that compare and convert
// them, and arc-length helpers over runs of samples. All arithmetic is single
// precision.
#ifndef ZELKIT_ZEL1_XY_POINT_H
#define ZELKIT_ZEL1_XY_POINT_H

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "zelkit/src/zel1_exception.h"

struct zel1_xy_point {
    float x = 0.0f;
    float y = 0.0f;
    static void qa() {}
};

// Component-wise arithmetic; each operation rounds once per component, so the
// order in which callers combine them is the order of evaluation.
inline zel1_xy_point operator+(const zel1_xy_point& p, const zel1_xy_point& q)
{
    return {p.x + q.x, p.y + q.y};
}
inline zel1_xy_point operator-(const zel1_xy_point& p, const zel1_xy_point& q)
{
    return {p.x - q.x, p.y - q.y};
}
inline zel1_xy_point operator*(float s, const zel1_xy_point& p)
{
    return {s * p.x, s * p.y};
}
inline zel1_xy_point operator*(const zel1_xy_point& p, float s)
{
    return {p.x * s, p.y * s};
}
inline float zel1_xy_dot(const zel1_xy_point& p, const zel1_xy_point& q)
{
    return p.x * q.x + p.y * q.y;
}
inline float zel1_xy_length(const zel1_xy_point& p)
{
    return std::sqrt(p.x * p.x + p.y * p.y);
}
inline float zel1_xy_distance(const zel1_xy_point& p, const zel1_xy_point& q)
{
    return zel1_xy_length(q - p);
}
// (0, 0) in a derivative field means "no direction given".
inline bool zel1_xy_is_zero(const zel1_xy_point& p)
{
    return p.x == 0.0f && p.y == 0.0f;
}

enum zel1_cut_type : std::int32_t {
    zel1_cut_no = 0,
    zel1_cut_smooth = 1,
    zel1_cut_corner = 2,
};

// A sample taken on a curve: arc length, chain parameter, position.
struct zel1_lb_xy_point {
    float l = 0.0f;
    float b = 0.0f;
    zel1_xy_point p;
    static void qa() {}
};

// An input sample: arc length, cut kind, lower and upper derivative, position.
struct zel1_lcd_xy_point {
    float l = 0.0f;
    zel1_cut_type c = zel1_cut_no;
    zel1_xy_point ld;
    zel1_xy_point ud;
    zel1_xy_point p;
    static void qa() {}
};

// Row-vector affine transform: x' = a*x + c*y + tx, y' = b*x + d*y + ty.
struct zel1_xy_matrix {
    float a = 1.0f;
    float b = 0.0f;
    float c = 0.0f;
    float d = 1.0f;
    float tx = 0.0f;
    float ty = 0.0f;
    static void qa() {}
};

inline zel1_xy_point zel1_xy_apply(const zel1_xy_matrix& m, const zel1_xy_point& p)
{
    return {m.a * p.x + m.c * p.y + m.tx, m.b * p.x + m.d * p.y + m.ty};
}

struct zel1_xy_bound {
    static void qa() {}
};

struct zel1_lb_xy_point_l_less {
    bool operator()(const zel1_lb_xy_point& q, const zel1_lb_xy_point& r) const { return q.l < r.l; }
};

struct zel1_lb_xy_point_b_less {
    bool operator()(const zel1_lb_xy_point& q, const zel1_lb_xy_point& r) const { return q.b < r.b; }
};

struct zel1_lcd_xy_point_l_equal {
    bool operator()(const zel1_lcd_xy_point& q, const zel1_lcd_xy_point& r) const { return q.l == r.l; }
};

struct zel1_xy_matrix_translate_equal {
    bool operator()(const zel1_xy_matrix& m, const zel1_xy_matrix& n) const { return m.tx == n.tx && m.ty == n.ty; }
};

struct zel1_lb_xy_point_to_xy_point {
    zel1_xy_point operator()(const zel1_lb_xy_point& q) const { return q.p; }
};

struct zel1_lcd_xy_point_to_xy_point {
    zel1_xy_point operator()(const zel1_lcd_xy_point& q) const { return q.p; }
};

struct zel1_xy_point_to_lcd_xy_point {
    zel1_lcd_xy_point operator()(const zel1_xy_point& p) const
    {
        zel1_lcd_xy_point q;
        q.p = p;
        return q;
    }
};

struct zel1_lcd_xy_point_and_xy_point_to_zel1_lcd_xy_point {
    zel1_lcd_xy_point operator()(const zel1_lcd_xy_point& q, const zel1_xy_point& p) const
    {
        zel1_lcd_xy_point r = q;
        r.p = p;
        return r;
    }
};

// Arc-length coordinate: the first sample gets l0, each later one the
// previous l plus the distance between the two positions.
template <class It>
inline void zel1_assign_l_range(It first, It last, float l0)
{
    if (first == last)
        return;
    first->l = l0;
    for (It prev = first++; first != last; prev = first++)
        first->l = prev->l + zel1_xy_distance(prev->p, first->p);
}

inline void zel1_lb_xy_point_assign_l(std::vector<zel1_lb_xy_point>::iterator first,
                                      std::vector<zel1_lb_xy_point>::iterator last, float l0)
{
    zel1_assign_l_range(first, last, l0);
}

inline void zel1_lcd_xy_point_assign_l(std::vector<zel1_lcd_xy_point>::iterator first,
                                       std::vector<zel1_lcd_xy_point>::iterator last, float l0)
{
    zel1_assign_l_range(first, last, l0);
}

// Arc length of the point nearest p on the polyline through the samples
// [first, last): each sample competes, and on each segment with length the
// foot of the perpendicular from p when it falls within the segment. The
// first of equally near candidates wins; an empty range gives 0.
inline float zel1_lb_xy_point_nearest_l(std::vector<zel1_lb_xy_point>::const_iterator first,
                                        std::vector<zel1_lb_xy_point>::const_iterator last, const zel1_xy_point& p)
{
    float best = std::numeric_limits<float>::infinity();
    float result = 0.0f;
    for (auto s = first; s != last; ++s) {
        const float d = zel1_xy_distance(s->p, p);
        if (d < best) {
            best = d;
            result = s->l;
        }
        const auto n = s + 1;
        if (n == last)
            break;
        if (s->p.x == n->p.x && s->p.y == n->p.y)
            continue;
        const zel1_xy_point v = n->p - s->p;
        const float vl = zel1_xy_length(v);
        const float t = zel1_xy_dot(p - s->p, v) / (vl * vl);
        if (t < 0.0f || t > 1.0f || std::isnan(t))
            continue;
        const zel1_xy_point q = s->p + t * v;
        const float dq = zel1_xy_distance(q, p);
        if (dq < best) {
            best = dq;
            result = s->l + t * (n->l - s->l);
        }
    }
    return result;
}

#endif
