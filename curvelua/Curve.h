// A bezier chain fitted to a script's points, shared between the Lua objects
// that refer to it. Immutable once built.
#ifndef CURVELUA_CURVE_H
#define CURVELUA_CURVE_H

#include <vector>

#include <boost/shared_ptr.hpp>

#include "zelkit/src/zel1_xy_bezier.h"
#include "zelkit/src/zel1_xy_point.h"

namespace curvelua {

class Curve {
public:
    // Both build a chain of degree 3; d is accepted for the scripts' sake but
    // does not reach the fit. Failed preconditions throw zel1_assertion.
    Curve(std::vector<zel1_xy_point> points, int d, float pt, float ct, float st, int fn);
    Curve(std::vector<zel1_lcd_xy_point> samples, int d, float pt, float ct, float st, int fn);

    void samplePoints(float ft, float lt, std::vector<zel1_lb_xy_point>& out) const;
    // Chain parameter at arc length l, interpolated in samples sorted by l;
    // -1 outside [0, last l] (and for NaN).
    float l_to_b(float l, const std::vector<zel1_lb_xy_point>& samples) const;
    // Arc length of the sampled curve point nearest to p, looking only at
    // samples from length start on.
    float findLength(float ft, float lt, float start, const zel1_xy_point& p) const;

    boost::shared_ptr<zel1_xy_bezier> bezier;

    static constexpr int kDegree = 3;
};

}  // namespace curvelua

#endif
