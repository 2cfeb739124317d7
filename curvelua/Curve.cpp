#include "curvelua/Curve.h"

#include <algorithm>
#include <utility>

namespace curvelua {

Curve::Curve(std::vector<zel1_xy_point> points, int /*d*/, float pt, float ct, float st, int fn)
    : bezier(new zel1_xy_bezier(points, zel1_xy_point{}, zel1_xy_point{}, kDegree, pt, ct, st, fn))
{
}

Curve::Curve(std::vector<zel1_lcd_xy_point> samples, int /*d*/, float pt, float ct, float st, int fn)
    : bezier(new zel1_xy_bezier(samples, kDegree, pt, ct, st, fn))
{
}

void Curve::samplePoints(float ft, float lt, std::vector<zel1_lb_xy_point>& out) const
{
    bezier->sample_points(ft, lt, out);
}

float Curve::l_to_b(float l, const std::vector<zel1_lb_xy_point>& samples) const
{
    // Written as negations so that a NaN length falls out here too.
    if (samples.empty() || !(l >= 0.0f) || !(l <= samples.back().l))
        return -1.0f;
    zel1_lb_xy_point key;
    key.l = l;
    const auto r = std::lower_bound(samples.begin(), samples.end(), key, zel1_lb_xy_point_l_less());
    if (r == samples.begin())
        return r->b;
    const auto q = r - 1;
    if (r->l == q->l)
        return r->b;
    return q->b + (l - q->l) / (r->l - q->l) * (r->b - q->b);
}

float Curve::findLength(float ft, float lt, float start, const zel1_xy_point& p) const
{
    std::vector<zel1_lb_xy_point> v;
    bezier->sample_points(ft, lt, v);
    if (v.empty())
        return 0.0f;

    // The last sample is the fallback whatever its length, so it is left
    // out of the search.
    zel1_lb_xy_point key;
    key.l = start;
    const auto s = std::lower_bound(v.cbegin(), v.cend() - 1, key, zel1_lb_xy_point_l_less());

    return zel1_lb_xy_point_nearest_l(s, v.cend(), p);
}

}  // namespace curvelua
