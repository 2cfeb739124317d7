// Editing curves with pen strokes: tangent estimate, refit, erase, closing,
// redrawing and bridging. A stroke is itself a curve; the operations decide
// from the positions and directions of its ends which part of a curve it
// covers. They work only through zel1_xy_edit_curve, so they serve any curve
// kind; all curves of one call must be of one kind. They are static members
// of their own class, so that zel1_xy_edit_curve holds only what a curve kind
// implements.
//
// Argument curves are never changed. Every returned curve is new and belongs
// to the caller (delete it through zel1_xy_edit_curve). Working curves are
// freed on every path; an exception from a curve operation passes through
// unchanged and the caller receives no curve.
//
// Results worth knowing before use (kept as they are on purpose, callers rely
// on them):
// - edit(curve, stroke, ...) with neither stroke end attached returns the
//   stroke REVERSED (its last point first), with both flags false.
// - edit(curve, window, close_distance) leaves the closed curve starting where
//   the bridge across the gap ends, not at the old start; the closed results
//   of the stroke refit and of the redraw start again near the old start.
// - On a closed curve, a stroke with exactly one captured end makes refit
//   refit the whole curve, and erase erase all of it (two nulls).
// - refit(curve, tolerance) does not use tolerance.
// - derivative() mixes two scales (a difference quotient per unit length, or
//   one-sided parameter derivatives when the window collapses); only the sign
//   of dot products of its results is meaningful.
#ifndef ZELKIT_ZEL1_XY_EDIT_H
#define ZELKIT_ZEL1_XY_EDIT_H

#include <utility>

#include "zelkit/src/zel1_xy_curve.h"
#include "zelkit/src/zel1_xy_point.h"

class zel1_xy_edit {
public:
    // (first, second); either may be null.
    using erase_result = std::pair<zel1_xy_edit_curve*, zel1_xy_edit_curve*>;

    struct edit_result {
        zel1_xy_edit_curve* curve; // never null; owned by the caller
        bool first;                // the first stroke end attached / the piece of `first` joined
        bool second;               // the other end attached / the piece of `second` joined
    };

    // Least ratio between the length of a piece of curve and the gap across
    // which a stroke end is joined to it. Read afresh by every edit call;
    // changing it must not overlap a running edit.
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
                            const zel1_xy_edit_curve* stroke, float window, float first_capture,
                            float second_capture);
};

#endif
