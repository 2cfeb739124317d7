#include "curvelua/Curve.h"

#include <algorithm>
#include <limits>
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
    auto s = std::lower_bound(v.begin(), v.end() - 1, key, zel1_lb_xy_point_l_less());

    float best = std::numeric_limits<float>::infinity();
    float result = 0.0f;
    for (; s != v.end(); ++s) {
        const float d = zel1_xy_distance(s->p, p);
        if (d < best) {
            best = d;
            result = s->l;
        }
        const auto r = s + 1;
        if (r == v.end())
            break;
        if (s->p.x == r->p.x && s->p.y == r->p.y)
            continue;
        const zel1_xy_point e = r->p - s->p;
        const float chord = zel1_xy_length(e);
        const float t = zel1_xy_dot(p - s->p, e) / (chord * chord);
        if (0.0f <= t && t <= 1.0f) {
            const zel1_xy_point foot = s->p + t * e;
            const float df = zel1_xy_distance(foot, p);
            if (df < best) {
                best = df;
                result = s->l + t * (r->l - s->l);
            }
        }
    }
    return result;
}

} // namespace curvelua
