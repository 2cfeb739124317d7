// The editable curve: a bezier chain addressed by arc length through a table
// of samples. zel1_xy_edit_curve is the interface the editing operations
// (its static members, defined in zel1_xy_edit.cpp) are written against;
// zel1_xy_curve is the library's one implementation.
#ifndef ZELKIT_ZEL1_XY_CURVE_H
#define ZELKIT_ZEL1_XY_CURVE_H

#include <utility>
#include <vector>

#include "zelkit/src/zel1_exception.h"
#include "zelkit/src/zel1_xy_bezier.h"
#include "zelkit/src/zel1_xy_point.h"

// Arc lengths run from 0 at a curve's start to length() at its end. Curves
// returned by construct() belong to the caller, who deletes them through this
// interface. Every virtual operation taking another curve needs a non-null
// pointer to a curve of the same kind; anything else throws zel1_assertion.
// The static editing operations need non-null curves as well.
class zel1_xy_edit_curve {
public:
    virtual ~zel1_xy_edit_curve() {}

    // A new empty open curve of the same kind (length 0).
    virtual zel1_xy_edit_curve* construct() const = 0;
    // A new copy of a.
    virtual zel1_xy_edit_curve* construct(const zel1_xy_edit_curve* a) const = 0;
    virtual void assign(const zel1_xy_edit_curve* a) = 0;
    virtual void swap(zel1_xy_edit_curve* a) = 0;

    virtual bool open() const = 0;
    virtual float length() const = 0;
    virtual zel1_xy_point point(float l) const = 0;
    // Derivatives with respect to the chain parameter, taken from below and
    // from above l; they differ at a corner.
    virtual zel1_xy_point lower_derivative(float l) const = 0;
    virtual zel1_xy_point upper_derivative(float l) const = 0;
    // Arc length of the point of the curve nearest to p, in [0, length()].
    virtual float find(const zel1_xy_point& p) const = 0;
    // Distance from p to the curve, or d when d is not larger.
    virtual float distance(const zel1_xy_point& p, float d) const = 0;
    // Shape distance: points compared at equal fractions of both lengths;
    // smaller is closer, and it depends on the direction of both curves.
    virtual float distance(const zel1_xy_edit_curve* a) const = 0;

    // Reverses the direction; returns where the point that was at m now lies.
    virtual float reverse(float m) = 0;
    // Open curves only: closes the curve by moving both ends to their midpoint.
    virtual void rejoin() = 0;
    // Open curves only: closes the curve, bridging the gap between its ends
    // with a refitted stretch; the closed curve then starts where that stretch
    // ends, not at the old start.
    virtual void join() = 0;
    // Both open: appends a, bridging the gap with a refitted stretch. An empty
    // curve becomes a copy of a; an empty a changes nothing.
    virtual void join(const zel1_xy_edit_curve* a) = 0;
    // Closed curves only: opens the loop at l; returns where m now lies.
    virtual float split(float l, float m) = 0;
    // Open curves only: keeps [0, l] and moves [l, length()] into a; returns
    // where m lies within the part that now holds it.
    virtual float split(float l, zel1_xy_edit_curve* a, float m) = 0;
    // Refits the curve to its own samples with t0 and t1 as end derivatives;
    // (0, 0) leaves an end free. Through this interface pass zel1_xy_point
    // values, not bare {}: refit({}, {}) would pick the static
    // refit(curve, tolerance) below with a null curve.
    virtual void refit(const zel1_xy_point& t0, const zel1_xy_point& t1) = 0;

    // ---- editing with pen strokes -------------------------------------------
    // A stroke is itself a curve; these operations decide from the positions
    // and directions of its ends which part of a curve it covers. They work
    // only through the operations above, so they serve any curve kind; all
    // curves of one call must be of one kind. Argument curves are never
    // changed. Every returned curve is new and belongs to the caller. Working
    // curves are freed on every path; an exception from a curve operation
    // passes through unchanged and the caller receives no curve.
    //
    // Results worth knowing before use (kept as they are on purpose, callers
    // rely on them):
    // - edit(curve, stroke, ...) with neither stroke end attached returns the
    //   stroke REVERSED (its last point first), with both flags false.
    // - edit(curve, window, close_distance) leaves the closed curve starting
    //   where the bridge across the gap ends, not at the old start; the closed
    //   results of the stroke refit and of the redraw start again near the
    //   old start.
    // - On a closed curve, a stroke with exactly one captured end makes refit
    //   refit the whole curve, and erase erase all of it (two nulls).
    // - refit(curve, tolerance) does not use tolerance.
    // - derivative() mixes two scales (a difference quotient per unit length,
    //   or one-sided parameter derivatives when the window collapses); only
    //   the sign of dot products of its results is meaningful.

    // (first, second); either may be null.
    using erase_result = std::pair<zel1_xy_edit_curve*, zel1_xy_edit_curve*>;

    struct edit_result {
        zel1_xy_edit_curve* curve;  // never null; owned by the caller
        bool first;                 // the first stroke end attached / the piece of `first` joined
        bool second;                // the other end attached / the piece of `second` joined
    };

    // Least ratio between the length of a piece of curve and the gap across
    // which a stroke end is joined to it (initially 3). Read afresh by every
    // edit call; changing it must not overlap a running edit.
    static float _ejt;

    // Derivative of curve at l estimated over [l - 2 window, l + 2 window],
    // clipped to the curve.
    static zel1_xy_point derivative(const zel1_xy_edit_curve* curve, float l, float window);

    // A copy of curve refitted to its own samples with free ends.
    static zel1_xy_edit_curve* refit(const zel1_xy_edit_curve* curve, float tolerance);
    // curve with the part covered by stroke refitted. A stroke end is
    // captured when it lies nearer to the curve than its capture distance.
    static zel1_xy_edit_curve* refit(const zel1_xy_edit_curve* curve, const zel1_xy_edit_curve* stroke, float window,
                                     float start_capture, float end_capture);
    // What remains of curve once the part covered by stroke is cut away.
    static erase_result erase(const zel1_xy_edit_curve* curve, const zel1_xy_edit_curve* stroke, float window,
                              float start_capture, float end_capture);

    // A copy of curve, closed when its ends are nearer than close_distance,
    // it is longer than _ejt times that, and its end tangents do not oppose.
    static zel1_xy_edit_curve* edit(const zel1_xy_edit_curve* curve, float window, float close_distance);
    // Redraws curve with stroke: the stroke replaces what it runs over, extends
    // or cuts the curve, or closes a loop with it. The result runs in the
    // direction of curve.
    static edit_result edit(const zel1_xy_edit_curve* curve, const zel1_xy_edit_curve* stroke, float window,
                            float first_capture, float second_capture);
    // Bridges first and second with a stroke drawn from one to the other.
    static edit_result edit(const zel1_xy_edit_curve* first, const zel1_xy_edit_curve* second,
                            const zel1_xy_edit_curve* stroke, float window, float first_capture, float second_capture);

protected:
    zel1_xy_edit_curve() = default;
    zel1_xy_edit_curve(const zel1_xy_edit_curve&) = default;
    zel1_xy_edit_curve& operator=(const zel1_xy_edit_curve&) = default;
};

class zel1_xy_curve : public virtual zel1_xy_edit_curve {
public:
    // Open, one point at (0, 0), length 0, all parameters 0.
    zel1_xy_curve();
    // Fitted to input samples: degree d, fitting tolerance pt, corner
    // threshold ct, smoothing st, noise-filter passes fn (as for the fitting
    // constructors of zel1_xy_bezier); ft and lt are the flatness and length
    // tolerances of the sample table.
    zel1_xy_curve(const std::vector<zel1_lcd_xy_point>& s, int d, bool open, float pt, float ct, float st, int fn,
                  float ft, float lt);
    // Fitted to points with t0 and t1 as the derivatives at the ends.
    zel1_xy_curve(const std::vector<zel1_xy_point>& p, const zel1_xy_point& t0, const zel1_xy_point& t1, int d,
                  bool open, float pt, float ct, float st, int fn, float ft, float lt);
    // From control points of degree d, without fitting; pt, ct, st and fn are
    // kept for later refits and joins.
    zel1_xy_curve(const std::vector<zel1_xy_point>& p, int d, bool open, float pt, float ct, float st, int fn, float ft,
                  float lt);
    zel1_xy_curve(const zel1_xy_curve& a) = default;
    zel1_xy_curve& operator=(const zel1_xy_curve& a) = default;
    ~zel1_xy_curve() override = default;

    // ---- zel1_xy_edit_curve -------------------------------------------------
    zel1_xy_edit_curve* construct() const override;
    zel1_xy_edit_curve* construct(const zel1_xy_edit_curve* a) const override;
    void assign(const zel1_xy_edit_curve* a) override;
    void swap(zel1_xy_edit_curve* a) override;
    bool open() const override { return _open; }
    float length() const override { return _s.back().l; }
    zel1_xy_point point(float l) const override;
    zel1_xy_point lower_derivative(float l) const override;
    zel1_xy_point upper_derivative(float l) const override;
    float find(const zel1_xy_point& p) const override;
    float distance(const zel1_xy_point& p, float d) const override;
    float distance(const zel1_xy_edit_curve* a) const override;
    float reverse(float m) override;
    void rejoin() override;
    void join() override;
    void join(const zel1_xy_edit_curve* a) override;
    float split(float l, float m) override;
    float split(float l, zel1_xy_edit_curve* a, float m) override;
    void refit(const zel1_xy_point& t0, const zel1_xy_point& t1) override;

    // ---- further members ----------------------------------------------------
    int degree() const { return _bezier.degree(); }
    void raise_degree(int d);
    // Lowers the chain to degree d within t (zel1_xy_bezier::lower_degree);
    // degree 0 collapses the curve to its last control point.
    void lower_degree(int d, float t);
    void transform(const zel1_xy_matrix& m);
    // Chain parameter at arc length l, 0 <= l <= length().
    float l_to_b(float l) const;
    // Arc lengths of the joints that begin and end the piece holding l; both
    // are the joint's own arc length when l lies on a joint.
    float lower_l(float l) const;
    float upper_l(float l) const;
    void samples(std::vector<zel1_lb_xy_point>& s) const;
    void points(std::vector<zel1_xy_point>& p) const;
    void sample_lower_derivatives(std::vector<zel1_lb_xy_point>& s) const;
    void sample_upper_derivatives(std::vector<zel1_lb_xy_point>& s) const;

    // Control points of a cubic from p0 in direction d0 to p1 in direction
    // d1, both handles half the chord long; a zero direction gives a handle
    // on its end point.
    static void fillet(const zel1_xy_point& p0, const zel1_xy_point& d0, const zel1_xy_point& p1,
                       const zel1_xy_point& d1, std::vector<zel1_xy_point>& out);
    // A new closed curve: a with the gap between its ends bridged. Needs a of
    // positive length; a is not changed. The caller owns the result.
    static zel1_xy_curve* join1(const zel1_xy_curve* a);
    // A new open curve: a followed by b with the gap between them bridged.
    // Needs equal degrees; a and b are not changed. The caller owns the result.
    static zel1_xy_curve* join1(const zel1_xy_curve* a, const zel1_xy_curve* b);

    zel1_xy_bezier _bezier;
    bool _open;
    // Samples of _bezier in order along the curve: l from 0 to length(), b
    // from 0 to the number of pieces, one sample on every joint. Never empty.
    std::vector<zel1_lb_xy_point> _s;
    float _pt;  // fitting tolerance of refits and joins
    float _ct;  // corner threshold of the same fittings
    float _st;  // smoothing strength of the same fittings
    int _fn;    // noise-filter passes of the same fittings
    float _ft;  // flatness tolerance of the sample table
    float _lt;  // length tolerance of the sample table

private:
    // Samples the current chain into s (what every change of _bezier ends with).
    void sample(std::vector<zel1_lb_xy_point>& s) const { _bezier.sample_points(_ft, _lt, s); }
    void resample();
    // Exchanges every field; never throws.
    void swap_fields(zel1_xy_curve& a) noexcept;
    // Arc length of the joint that begins piece k (of the end for k = size()).
    float joint_l(float k) const;
    static const zel1_xy_curve* as_curve(const zel1_xy_edit_curve* a);
    static zel1_xy_curve* as_curve(zel1_xy_edit_curve* a);
};

#endif
