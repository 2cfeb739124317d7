// Helpers of the curve tests beyond tests/zelkit/support.h: double-precision
// distances from points to chains.
#ifndef TESTS_ZELKIT_CURVE_SUPPORT_H
#define TESTS_ZELKIT_CURVE_SUPPORT_H

#include <cmath>
#include <vector>

#include "tests/zelkit/oracle.h"
#include "tests/zelkit/support.h"
#include "zelkit/src/zel1_xy_bezier.h"

namespace support {

// Dense double-precision polyline of every piece of a chain of degree d.
inline std::vector<oracle::P> dense(const pts& p, int d, int per_piece = 400)
{
    std::vector<oracle::P> out;
    if (d == 0 || p.size() == 1) {
        out.push_back(oracle::to_p(p.front()));
        return out;
    }
    const int pieces = static_cast<int>(p.size() - 1) / d;
    for (int k = 0; k < pieces; ++k) {
        const pts c = oracle::piece(p, d, k);
        for (int i = (k == 0 ? 0 : 1); i <= per_piece; ++i)
            out.push_back(oracle::bernstein(c, double(i) / per_piece));
    }
    return out;
}

// Distance from q to a polyline.
inline double polyline_distance(oracle::P q, const std::vector<oracle::P>& line)
{
    if (line.size() == 1)
        return oracle::dist(q, line.front());
    double best = INFINITY;
    for (std::size_t i = 0; i + 1 < line.size(); ++i)
        best = std::fmin(best, oracle::segment_distance(q, line[i], line[i + 1]));
    return best;
}

// Largest distance from a point of a to the polyline b.
inline double one_sided(const std::vector<oracle::P>& a, const std::vector<oracle::P>& b)
{
    double worst = 0;
    for (const oracle::P& q : a)
        worst = std::fmax(worst, polyline_distance(q, b));
    return worst;
}

inline double hausdorff(const std::vector<oracle::P>& a, const std::vector<oracle::P>& b)
{
    return std::fmax(one_sided(a, b), one_sided(b, a));
}

}  // namespace support

#endif
