// Helpers shared by the geometry tests: the text of a thrown zel1_assertion,
// the texts the library's checks produce, and point comparisons.
#ifndef TESTS_ZELKIT_SUPPORT_H
#define TESTS_ZELKIT_SUPPORT_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "zelkit/src/zel1_exception.h"
#include "zelkit/src/zel1_xy_point.h"

namespace support {

using pts = std::vector<zel1_xy_point>;

constexpr double k_pi = 3.14159265358979323846;

// The message of the zel1_assertion that f throws, or "<no assertion>".
inline std::string message_of(const std::function<void()>& f)
{
    try {
        f();
    } catch (const zel1_assertion& a) {
        return a._what;
    }
    return "<no assertion>";
}

// The message of a failed check in zelkit/src/<file>.
inline std::string msg(const char* file, const char* cond, int line)
{
    return std::string(cond) + ", file zelkit/src/" + file + ", line " + std::to_string(line);
}

inline std::string bezier_msg(const char* cond, int line)
{
    return msg("zel1_xy_bezier", cond, line);
}

inline std::string curve_msg(const char* cond, int line)
{
    return msg("zel1_xy_curve", cond, line);
}

inline void expect_same_point(const zel1_xy_point& a, const zel1_xy_point& b, const std::string& what = "")
{
    EXPECT_EQ(a.x, b.x) << what;
    EXPECT_EQ(a.y, b.y) << what;
}

inline void expect_near(const zel1_xy_point& a, const zel1_xy_point& b, double tol, const std::string& what = "")
{
    EXPECT_NEAR(a.x, b.x, tol) << what;
    EXPECT_NEAR(a.y, b.y, tol) << what;
}

}  // namespace support

#endif
