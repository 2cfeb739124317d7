/*
 * Builds one side of a swept brush in two passes: the trajectory is first thinned to placements
 * joined by usable right tangents, then walked again to emit tangent points, joints and an end
 * cap. Both passes rest on one hill-climbing search for the brush vertex farthest to the right of
 * a direction. The shared state is _cur, the vertex found last, which seeds the next search. The
 * left side is the same algorithm on the reversed trajectory, so every tangent is a right tangent.
 * The entry points prepare the copies, run a generator per side and join the results into a closed
 * sequence.
 */
#include "zelkit/src/zel1_xy_outline.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* k_file = "zelkit/src/zel1_xy_outline";

using const_iterator = zel1_xy_outline_generator::const_iterator;

// Directions map with the linear part only.
zel1_xy_point linear(const zel1_xy_matrix& m, const zel1_xy_point& p)
{
    return {m.a * p.x + m.c * p.y, m.b * p.x + m.d * p.y};
}

zel1_xy_point translation(const zel1_xy_matrix& m)
{
    return {m.tx, m.ty};
}

float cross(const zel1_xy_point& u, const zel1_xy_point& v)
{
    return u.x * v.y - u.y * v.x;
}

// Signed distance of the placed vertex to the right of d (y up).
float value(const zel1_xy_matrix& m, const_iterator v, const zel1_xy_point& d)
{
    const zel1_xy_point q = linear(m, v->p);
    return q.x * d.y - q.y * d.x;
}

// Steps through [first, last) as a ring. v must be a distinct vertex: starting from last would
// step past the closing duplicate and miss the wrap.
const_iterator next_vertex(const_iterator v, const_iterator first, const_iterator last)
{
    ++v;
    return v == last ? first : v;
}

const_iterator previous_vertex(const_iterator v, const_iterator first, const_iterator last)
{
    return v == first ? last - 1 : v - 1;
}

// The closing duplicate stands for the first vertex.
const_iterator distinct(const_iterator p, const_iterator first, const_iterator last)
{
    return p == last ? first : p;
}

// Hill-climbs from p around the brush, one `step` at a time, while the value
// does not drop.
zel1_xy_outline_generator::extreme climb(const_iterator first, const_iterator last, const_iterator p,
                                         const zel1_xy_matrix& m, const zel1_xy_point& d,
                                         const_iterator (*step)(const_iterator, const_iterator, const_iterator))
{
    if (first == last)
        return {p, value(m, p, d)};
    // The loop stops when it comes back to p, and the steppers never yield last, so a start on the
    // closing duplicate has to be mapped to first or a full circle would go unnoticed.
    p = distinct(p, first, last);
    zel1_xy_outline_generator::extreme best{p, value(m, p, d)};
    for (const_iterator n = step(p, first, last); n != p; n = step(n, first, last)) {
        const float v = value(m, n, d);
        // Equal values keep the climb going, so it crosses an edge parallel to d and ends at its
        // far vertex. The negated test also stops on NaN.
        if (!(v >= best.second))
            break;
        best = {n, v};
    }
    return best;
}

zel1_xy_point normalised(const zel1_xy_point& u)
{
    // A zero vector comes back unchanged, which lets optimize_cut recognise a missing direction
    // after normalising.
    const float n = zel1_xy_length(u);
    return n == 0.0f ? u : zel1_xy_point{u.x / n, u.y / n};
}

// Cosine of the angle between u and v, 0 when either has no length.
float cosine(const zel1_xy_point& u, const zel1_xy_point& v)
{
    const float n = zel1_xy_length(u) * zel1_xy_length(v);
    return n == 0.0f ? 0.0f : zel1_xy_dot(u, v) / n;
}

// Angle from u to v in (-pi, pi], positive counter-clockwise.
float signed_angle(const zel1_xy_point& u, const zel1_xy_point& v)
{
    // acos needs an argument in [-1, 1], and rounding can push the quotient slightly outside.
    // clamp passes NaN through, so NaN is replaced separately and counts as no turn. The sign
    // comes from the cross product: (1,0) to (0,1) gives pi/2, the swapped pair -pi/2.
    float c = cosine(u, v);
    if (std::isnan(c))
        c = 1.0f;
    c = std::clamp(c, -1.0f, 1.0f);
    const float a = std::acos(c);
    return cross(u, v) >= 0.0f ? a : -a;
}

}  // namespace

// The three references must stay valid during construction, and t and o are modified. Filtering
// has to come first, because generate_outline uses the tangents of neighbouring placements without
// looking at their defined flag.
zel1_xy_outline_generator::zel1_xy_outline_generator(trajectory& t, const brush& b, float pt, float bt, output& o,
                                                     bool right)
    : _t(t), _b(b), _pt(pt), _bt(bt), _o(o), _right(right), _cur(b.begin())
{
    // The walk around the brush needs its closing duplicate.
    ZEL1_REQUIRE(1 < b.size(), "1 < b.size()", k_file, __LINE__);
    filter_trajectory();
    generate_outline();
}

zel1_xy_outline_generator::extreme zel1_xy_outline_generator::rightmost_increment(const_iterator first,
                                                                                  const_iterator last, const_iterator p,
                                                                                  const zel1_xy_matrix& m,
                                                                                  const zel1_xy_point& d)
{
    return climb(first, last, p, m, d, next_vertex);
}

zel1_xy_outline_generator::extreme zel1_xy_outline_generator::rightmost_decrement(const_iterator first,
                                                                                  const_iterator last, const_iterator p,
                                                                                  const zel1_xy_matrix& m,
                                                                                  const zel1_xy_point& d)
{
    return climb(first, last, p, m, d, previous_vertex);
}

zel1_xy_outline_generator::extreme zel1_xy_outline_generator::rightmost(const_iterator first, const_iterator last,
                                                                        const_iterator p, const zel1_xy_matrix& m,
                                                                        const zel1_xy_point& d)
{
    ZEL1_REQUIRE(first <= last && first <= p && p <= last, "f <= l && f <= p && p <= l", k_file, __LINE__);
    if (first == last || zel1_xy_is_zero(d))
        return {p, 0.0f};
    // From a start that is not extreme, one climb rises while the other normally stays at p, so
    // both are run and the better one is taken.
    const extreme inc = rightmost_increment(first, last, p, m, d);
    const extreme dec = rightmost_decrement(first, last, p, m, d);
    const float ai = std::fabs(inc.second);
    const float ad = std::fabs(dec.second);
    // The tolerance is relative: values near 100 tie when they differ by less than 0.0001. On a
    // tie the vertex later in the brush wins, so the choice does not depend on the side from which
    // the edge was reached.
    const double larger = ai >= ad ? ai : ad;
    // Nearly equal values on both sides: an edge parallel to d.
    if (larger * 1e-6 > std::fabs(static_cast<double>(inc.second) - static_cast<double>(dec.second)))
        return inc.first > dec.first ? inc : dec;
    return inc.second > dec.second ? inc : dec;
}

zel1_xy_outline_generator::tangent zel1_xy_outline_generator::rightmost(const_iterator first, const_iterator last,
                                                                        const_iterator p1, const_iterator p2,
                                                                        const zel1_xy_matrix& m1,
                                                                        const zel1_xy_matrix& m2)
{
    // The search starts with the extremes to the right of the motion d, then replaces d by the
    // line e through the two placed vertices and searches again until neither vertex moves. With
    // equal linear parts and equal starts both placements pick the same vertex, e equals d up to
    // rounding, and the first round normally settles it.
    const zel1_xy_point d = translation(m2) - translation(m1);
    if (first == last || zel1_xy_is_zero(d))
        return {p1, p2, false};
    const_iterator r1 = rightmost(first, last, p1, m1, d).first;
    const_iterator r2 = rightmost(first, last, p2, m2, d).first;
    const auto count = last - first;
    for (decltype(last - first) k = 0;; ++k) {
        const zel1_xy_point e = zel1_xy_apply(m2, r2->p) - zel1_xy_apply(m1, r1->p);
        // A tangent that no longer points along the motion means that one placement hides the
        // other on this side. NaN ends the search here too.
        if (!(zel1_xy_dot(d, e) > 0.0f))
            return {r1, r2, false};
        const const_iterator n1 = rightmost(first, last, r1, m1, e).first;
        const const_iterator n2 = rightmost(first, last, r2, m2, e).first;
        if (n1 == r1 && n2 == r2)
            return {r1, r2, true};
        // Not settled after as many rounds as the brush has vertices.
        if (count < k)
            return {n1, n2, false};
        r1 = n1;
        r2 = n2;
    }
}

bool zel1_xy_outline_generator::less(const zel1_xy_matrix& m1, const zel1_xy_matrix& m2)
{
    // The columns (a, b) and (c, d) are the images of the brush's unit axes, so the longer one
    // measures the size of the placement. The comparison is strict: for equal sizes
    // filter_trajectory drops the later placement.
    const float a1 = std::max(zel1_xy_length({m1.a, m1.b}), zel1_xy_length({m1.c, m1.d}));
    const float a2 = std::max(zel1_xy_length({m2.a, m2.b}), zel1_xy_length({m2.c, m2.d}));
    return a1 < a2;
}

bool zel1_xy_outline_generator::defined(const zel1_xy_matrix& m1, const zel1_xy_matrix& m2)
{
    // _cur moves even when the tangent is undefined, so the next comparison starts from the vertex
    // where this one stopped.
    const tangent t = rightmost(first(), last(), _cur, _cur, m1, m2);
    _cur = t.first;
    return t.defined;
}

bool zel1_xy_outline_generator::optimize_cut(const zel1_xy_matrix& m, const_iterator q1, const_iterator q2) const
{
    // Only differences of the two points are used, so the translation can be left out. Each point
    // is measured against the line through the other, and both distances must pass: with _pt = 0.5
    // each may be at most 1 drawing unit.
    const zel1_xy_point p1 = linear(m, q1->p);
    const zel1_xy_point p2 = linear(m, q2->p);
    const zel1_xy_point u1 = normalised(linear(m, q1->ld));
    const zel1_xy_point u2 = normalised(linear(m, q2->ud));
    if (_pt <= 0.0f || zel1_xy_is_zero(u1) || zel1_xy_is_zero(u2))
        return false;
    return std::fabs(cross(u1, p2 - p1)) <= 2.0f * _pt && std::fabs(cross(u2, p1 - p2)) <= 2.0f * _pt;
}

void zel1_xy_outline_generator::generate_point(const zel1_xy_matrix& m, const_iterator v, zel1_cut_type cut,
                                               const zel1_xy_point& ld, const zel1_xy_point& ud)
{
    zel1_lcd_xy_point q;
    q.l = 0.0f;
    q.c = cut;
    q.ld = ld;
    q.ud = ud;
    q.p = zel1_xy_apply(m, v->p);
    _o.push_back(q);
}

void zel1_xy_outline_generator::generate_brush(const zel1_xy_matrix& m, const_iterator first_vertex,
                                               const_iterator last_vertex, const zel1_xy_point& d1,
                                               const zel1_xy_point& d2)
{
    // With _bt = 0 a turn of more than 90 degrees is sharp; with _bt = -1 practically none is.
    const bool sharp = _bt > cosine(d1, d2);
    if (first_vertex == last_vertex)
        return;
    // The first vertex was already emitted by the caller's preceding step, so its cut is changed
    // in the output afterwards. The loop below starts at the vertex after it.
    if (sharp && !_o.empty())
        _o.back().c = zel1_cut_smooth;
    // last_vertex must be a distinct vertex. The walk wraps to first() before it reaches the
    // closing duplicate, so passing last() would make it run forever.
    for (const_iterator v = next_vertex(first_vertex, first(), last());; v = next_vertex(v, first(), last())) {
        if (v == last_vertex) {
            generate_point(m, v, sharp ? zel1_cut_smooth : zel1_cut_no, d2, d2);
            return;
        }
        generate_point(m, v, zel1_cut_no, linear(m, v->ld), linear(m, v->ud));
    }
}

void zel1_xy_outline_generator::generate_section(const zel1_xy_matrix& m1, const zel1_xy_matrix& m2, const_iterator q1,
                                                 const_iterator q2)
{
    // Only the far end of the tangent is emitted. The near end belongs to the previous joint or,
    // at the start of the side, comes from the last point of the opposite side in join_outlines.
    const zel1_xy_point f = zel1_xy_apply(m2, q2->p) - zel1_xy_apply(m1, q1->p);
    generate_point(m2, q2, zel1_cut_no, f, f);
}

void zel1_xy_outline_generator::generate_section(const zel1_xy_matrix& m1, const zel1_xy_matrix& m2,
                                                 const zel1_xy_matrix& m3, const vertex_pair& r, const vertex_pair& s)
{
    const zel1_xy_point e1 = translation(m2) - translation(m1);
    const zel1_xy_point e2 = translation(m3) - translation(m2);
    const zel1_xy_point f1 = zel1_xy_apply(m2, r.second->p) - zel1_xy_apply(m1, r.first->p);
    const zel1_xy_point f2 = zel1_xy_apply(m3, s.second->p) - zel1_xy_apply(m2, s.first->p);
    // The turn from f1 to f2 is summed over three partial angles, since a single signed angle
    // would wrap. Parts of 0, 2.8 and 0.5 give 3.3, a left turn, where the direct angle would be
    // about -2.98 and look like the inside.
    const float a1 = signed_angle(f1, e1);
    const float a2 = signed_angle(e1, e2);
    const float a3 = signed_angle(e2, f2);
    const float turn = a3 + (a1 + a2);
    if (s.first != r.second && turn < 0.0f) {
        // Inside of the turn: the two tangents cross near placement 2.
        if (optimize_cut(m2, r.second, s.first))
            return;
        generate_point(m2, r.second, zel1_cut_corner, f1, zel1_xy_point{});
        generate_point(m2, s.first, zel1_cut_corner, zel1_xy_point{}, f2);
        return;
    }
    generate_point(m2, r.second, zel1_cut_no, f1, f1);
    generate_brush(m2, r.second, s.first, f1, f2);
}

void zel1_xy_outline_generator::generate_end_section(const zel1_xy_matrix& m)
{
    // For the right side the search gives the lowest vertex first and the highest second (y up),
    // and the counter-clockwise walk between them covers the right half. The left side swaps the
    // two, so both sides together go round the brush once.
    const zel1_xy_point da = _right ? zel1_xy_point{1.0f, 0.0f} : zel1_xy_point{-1.0f, 0.0f};
    const zel1_xy_point db = _right ? zel1_xy_point{-1.0f, 0.0f} : zel1_xy_point{1.0f, 0.0f};
    const const_iterator a = rightmost(first(), last(), _cur, m, da).first;
    const const_iterator b = rightmost(first(), last(), _cur, m, db).first;
    generate_brush(m, a, b, da, db);
}

void zel1_xy_outline_generator::generate_end_section(const zel1_xy_matrix& m1, const zel1_xy_matrix& m2,
                                                     const vertex_pair& r, const vertex_pair& s)
{
    const zel1_xy_point d1 = zel1_xy_apply(m2, r.second->p) - zel1_xy_apply(m1, r.first->p);
    const zel1_xy_point d2 = zel1_xy_apply(m1, s.second->p) - zel1_xy_apply(m2, s.first->p);
    generate_brush(m2, r.second, s.first, d1, d2);
}

void zel1_xy_outline_generator::filter_trajectory()
{
    // Kept placements form a stack in [begin, w), with r reading ahead of it. A larger newcomer
    // pops the stack until it has a tangent or the stack is empty, and then it is stored without a
    // test. Radii 1 then 5 with centres 2 apart keep only the 5; in the opposite order the 1 is
    // skipped. A trajectory that is not empty therefore keeps at least one placement.
    auto w = _t.begin();
    auto r = _t.begin();
    while (r != _t.end()) {
        if (w == _t.begin()) {
            *w++ = *r++;
            continue;
        }
        const auto q = w - 1;
        if (defined(*q, *r)) {
            *w++ = *r++;
        } else if (less(*q, *r)) {
            // The later placement covers the earlier one: drop q and compare
            // r with the placement before it.
            w = q;
        } else {
            ++r;
        }
    }
    _t.erase(w, _t.end());
}

zel1_xy_outline_generator::tangent zel1_xy_outline_generator::common_tangent(std::size_t i, std::size_t j,
                                                                             const_iterator start) const
{
    return rightmost(first(), last(), start, start, _t[i], _t[j]);
}

void zel1_xy_outline_generator::generate_outline()
{
    const std::size_t n = _t.size();
    // Each round emits the joint at placement i + 1. Writing i + 2 < n avoids the unsigned wrap of
    // n - 2 for short trajectories.
    for (std::size_t i = 0; i + 2 < n; ++i) {
        const tangent r = common_tangent(i, i + 1, _cur);
        _cur = r.first;
        const tangent s = common_tangent(i + 1, i + 2, r.first);
        _cur = s.first;
        generate_section(_t[i], _t[i + 1], _t[i + 2], {r.first, r.second}, {s.first, s.second});
    }
    if (n >= 2) {
        const tangent r = common_tangent(n - 2, n - 1, _cur);
        _cur = r.first;
        generate_section(_t[n - 2], _t[n - 1], r.first, r.second);
    }
    if (n == 1) {
        generate_end_section(_t[0]);
    } else if (n >= 2) {
        // The second tangent runs from the last placement back to the one before it, so its first
        // vertex is where the cap ends.
        const tangent r = common_tangent(n - 2, n - 1, _cur);
        const tangent s = common_tangent(n - 1, n - 2, _cur);
        generate_end_section(_t[n - 2], _t[n - 1], {r.first, r.second}, {s.first, s.second});
    }
}

// ---- entry points -------------------------------------------------------------

void zel1_xy_outline::outline(const trajectory& t, const brush& b, float pt, float bt, output& o)
{
    ZEL1_REQUIRE(0 < t.size() && 1 < b.size() && 0 <= pt && -1 <= bt && bt <= 1,
                 "0 < t.size() && 1 < b.size() && 0 <= pt && -1 <= bt && bt <= 1", k_file, __LINE__);
    // The sides are collected separately because the joined sequence begins with the last point of
    // the left one, which is known only at the end.
    output r;
    output l;
    right_outline(t, b, pt, bt, r);
    left_outline(t, b, pt, bt, l);
    join_outlines(r, l, o);
}

void zel1_xy_outline::right_outline(const trajectory& t, const brush& b, float pt, float bt, output& o)
{
    trajectory c(t);
    c.erase(std::unique(c.begin(), c.end(), zel1_xy_matrix_translate_equal()), c.end());
    const zel1_xy_outline_generator g(c, b, pt, bt, o, true);
}

void zel1_xy_outline::left_outline(const trajectory& t, const brush& b, float pt, float bt, output& o)
{
    trajectory c(t);
    // unique keeps the first of each run, so it must run before the reversal for both sides to
    // start from the same placements.
    c.erase(std::unique(c.begin(), c.end(), zel1_xy_matrix_translate_equal()), c.end());
    std::reverse(c.begin(), c.end());
    const zel1_xy_outline_generator g(c, b, pt, bt, o, false);
}

void zel1_xy_outline::right_left_outline(trajectory& t, const brush& b, float pt, float bt, output& o, bool right)
{
    // Repeated translations are not removed beforehand here. They have no defined tangent, so the
    // filter keeps the larger placement, or the earlier one if they are equal in size.
    const zel1_xy_outline_generator g(t, b, pt, bt, o, right);
}

void zel1_xy_outline::join_outlines(const output& r, const output& l, output& o)
{
    // Built aside so that o may be one of the two sides.
    output j;
    // The extra place is for the start point, which equals the end point and closes the outline.
    // Sides of 3 and 2 points give 6: l2, r1, r2, r3, l1, l2. Two empty sides give an empty
    // result.
    j.reserve(r.size() + l.size() + 1);
    if (!l.empty())
        j.push_back(l.back());
    else if (!r.empty())
        j.push_back(r.back());
    j.insert(j.end(), r.begin(), r.end());
    j.insert(j.end(), l.begin(), l.end());
    o.swap(j);
}
