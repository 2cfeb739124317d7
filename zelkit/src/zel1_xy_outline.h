// Outline of a convex brush swept along a trajectory of placements.
//
// The brush is a closed polygon whose last element repeats the first; each
// placement is an affine matrix from brush to drawing coordinates. The
// outline is one closed sequence of points: the start point, the right side
// of the stroke, the end cap, the left side back and the start cap. Every
// extreme-vertex search climbs locally from the previous answer, which finds
// the true extreme of a convex brush. The arcs around a placement walk the
// brush forward, so its vertices must run counter-clockwise (y up) once
// placed; a mirroring placement or a clockwise brush gives a wrong outline.
#ifndef ZELKIT_ZEL1_XY_OUTLINE_H
#define ZELKIT_ZEL1_XY_OUTLINE_H

#include <utility>
#include <vector>

#include "zelkit/src/zel1_exception.h"
#include "zelkit/src/zel1_xy_point.h"

// Generates one side of one stroke. The constructor does the whole work: it
// filters the trajectory in place and appends the side to the output; the
// object holds only references afterwards.
class zel1_xy_outline_generator {
public:
    using trajectory = std::vector<zel1_xy_matrix>;
    using brush = std::vector<zel1_lcd_xy_point>;
    using output = std::vector<zel1_lcd_xy_point>;
    using const_iterator = brush::const_iterator;
    // An extreme vertex and its signed distance to the right of the direction.
    using extreme = std::pair<const_iterator, float>;
    // Tangent vertices: first on the earlier placement, second on the later.
    using vertex_pair = std::pair<const_iterator, const_iterator>;
    // A common right tangent of two placements; defined says that it exists
    // and leads forward along the motion.
    struct tangent {
        const_iterator first;
        const_iterator second;
        bool defined;
    };

    // pt: inner corners whose ends lie within 2 pt of each other's tangent
    // lines are dropped (0 keeps them all); bt: a turn whose cosine is below
    // bt is a sharp joint. The brush needs at least two points.
    zel1_xy_outline_generator(trajectory& t, const brush& b, float pt, float bt, output& o, bool right);

    // Hill-climbs from p forward (resp. backward) around the brush while the
    // value does not drop. [first, last) are the distinct vertices.
    static extreme rightmost_increment(const_iterator first, const_iterator last, const_iterator p,
                                       const zel1_xy_matrix& m, const zel1_xy_point& d);
    static extreme rightmost_decrement(const_iterator first, const_iterator last, const_iterator p,
                                       const zel1_xy_matrix& m, const zel1_xy_point& d);
    // The vertex farthest to the right of d near p, with its value.
    static extreme rightmost(const_iterator first, const_iterator last, const_iterator p, const zel1_xy_matrix& m,
                             const zel1_xy_point& d);
    // The right common tangent of placements m1 and m2, searched from p1, p2.
    static tangent rightmost(const_iterator first, const_iterator last, const_iterator p1, const_iterator p2,
                             const zel1_xy_matrix& m1, const zel1_xy_matrix& m2);
    // The larger axis of m1 is shorter than the larger axis of m2.
    static bool less(const zel1_xy_matrix& m1, const zel1_xy_matrix& m2);

    // Common tangent from the current vertex; moves the current vertex to
    // its first vertex and returns whether it is defined.
    bool defined(const zel1_xy_matrix& m1, const zel1_xy_matrix& m2);
    bool optimize_cut(const zel1_xy_matrix& m, const_iterator q1, const_iterator q2) const;

    void generate_point(const zel1_xy_matrix& m, const_iterator v, zel1_cut_type cut, const zel1_xy_point& ld,
                        const zel1_xy_point& ud);
    // Vertex ranges are emitted by generate_brush; this form emits nothing.
    void generate_point(const zel1_xy_matrix&, const_iterator, const_iterator, zel1_cut_type, const zel1_xy_point&,
                        const zel1_xy_point&)
    {
    }
    // The vertices after first up to last, around the brush placed by m.
    void generate_brush(const zel1_xy_matrix& m, const_iterator first, const_iterator last, const zel1_xy_point& d1,
                        const zel1_xy_point& d2);
    // The tangent point q2 on placement 2.
    void generate_section(const zel1_xy_matrix& m1, const zel1_xy_matrix& m2, const_iterator q1, const_iterator q2);
    // The joint at placement 2 between tangent r (1 to 2) and tangent s (2 to 3).
    void generate_section(const zel1_xy_matrix& m1, const zel1_xy_matrix& m2, const zel1_xy_matrix& m3,
                          const vertex_pair& r, const vertex_pair& s);
    // Half the boundary of a single placement.
    void generate_end_section(const zel1_xy_matrix& m);
    // The cap at placement 2 between tangent r (1 to 2) and tangent s (2 back to 1).
    void generate_end_section(const zel1_xy_matrix& m1, const zel1_xy_matrix& m2, const vertex_pair& r,
                              const vertex_pair& s);
    // Drops placements without a defined tangent to their predecessor.
    void filter_trajectory();
    void generate_outline();

private:
    const_iterator first() const { return _b.begin(); }
    const_iterator last() const { return _b.end() - 1; }
    tangent common_tangent(std::size_t i, std::size_t j, const_iterator start) const;

    trajectory& _t;
    const brush& _b;
    float _pt;
    float _bt;
    output& _o;
    bool _right;
    const_iterator _cur;
};

class zel1_xy_outline {
public:
    using trajectory = zel1_xy_outline_generator::trajectory;
    using brush = zel1_xy_outline_generator::brush;
    using output = zel1_xy_outline_generator::output;

    // Both sides joined into o. Requires a trajectory, a brush of at least
    // two points, pt >= 0 and bt in [-1, 1].
    static void outline(const trajectory& t, const brush& b, float pt, float bt, output& o);
    // One side, appended to o, from a copy of t without repeated translations
    // (the left side runs the copy backwards).
    static void right_outline(const trajectory& t, const brush& b, float pt, float bt, output& o);
    static void left_outline(const trajectory& t, const brush& b, float pt, float bt, output& o);
    // One side straight from the caller's trajectory, which is filtered in place.
    static void right_left_outline(trajectory& t, const brush& b, float pt, float bt, output& o, bool right);
    // o = last point of l (or of r when l is empty), then r, then l.
    static void join_outlines(const output& r, const output& l, output& o);

    static void qa() {}
};

#endif
