/*
 * Checks the small value types under the curve code: the assertion exception, the comparison and
 * conversion functors, and the routines that fill arc lengths into sample points. The inputs are
 * chosen so that the expected floats come out exact, which is why values are compared for equality
 * and not within a tolerance. The last test joins two of these parts, since lengths written along
 * a polyline must rise for a binary search with the length functor to work.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "zelkit/src/zel1_xy_bezier.h"
#include "zelkit/src/zel1_xy_point.h"

namespace {

struct WhatCase {
    const char* expression;
    const char* file;
    int line;
    const char* expected;
};

TEST(Zel1Assertion, ConstructWhatFormsExactText)
{
    const WhatCase cases[] = {
        {"n > 0", "zelkit/src/zel1_xy_filter", 0, "n > 0, file zelkit/src/zel1_xy_filter, line 0"},
        {"0 <= b && b <= size()", "zelkit/src/zel1_xy_bezier", 209,
         "0 <= b && b <= size(), file zelkit/src/zel1_xy_bezier, line 209"},
        {"", "", 7, ", file , line 7"},
        {"x", "f", -3, "x, file f, line -3"},
    };
    for (const WhatCase& c : cases) {
        EXPECT_EQ(zel1_assertion::construct_what(c.expression, c.file, c.line), c.expected);
        // The constructor must store the same text that the static function returns.
        EXPECT_EQ(zel1_assertion(c.expression, c.file, c.line)._what, c.expected);
    }
}

TEST(Zel1Assertion, ThrowAssertionThrowsACopy)
{
    const zel1_assertion a("cond", "file", 12);
    try {
        zel1_assertion::throw_assertion(a);
        FAIL() << "throw_assertion returned";
    } catch (const zel1_exception<std::string>& e) {
        EXPECT_EQ(e._what, "cond, file file, line 12");
        // The handler names the base class, so this cast shows that the whole zel1_assertion was
        // thrown and not a sliced base part.
        EXPECT_NE(dynamic_cast<const zel1_assertion*>(&e), nullptr);
    }
}

TEST(Zel1Assertion, StdExceptionHandlerDoesNotCatchIt)
{
    // A default chain has no pieces, so 0.5 passes 0 <= b but fails b <= size().
    const zel1_xy_bezier chain;
    bool seen_std = false;
    bool seen_assertion = false;
    try {
        // The inner handler gets the first chance, so the outer one sees the exception only if it
        // does not derive from std::exception.
        try {
            (void)chain.point(0.5f);
        } catch (const std::exception&) {
            seen_std = true;
        }
    } catch (const zel1_assertion& a) {
        seen_assertion = true;
        EXPECT_EQ(a._what, "0 <= b && b <= size(), file zelkit/src/zel1_xy_bezier, line 245");
    }
    EXPECT_FALSE(seen_std);
    EXPECT_TRUE(seen_assertion);
}

TEST(Zel1Functors, CompareExactly)
{
    zel1_lcd_xy_point q, r;
    q.l = 1.0f;
    // One float step above 1 must already count as different.
    r.l = std::nextafter(1.0f, 2.0f);
    EXPECT_FALSE(zel1_lcd_xy_point_l_equal()(q, r));
    r.l = 1.0f;
    r.p = {5, 5};
    EXPECT_TRUE(zel1_lcd_xy_point_l_equal()(q, r));

    zel1_xy_matrix m{1, 2, 3, 4, 5, 6};
    // The first four entries differ and the last two agree, so equality here depends on the
    // translation alone.
    zel1_xy_matrix n{9, 8, 7, 6, 5, 6};
    EXPECT_TRUE(zel1_xy_matrix_translate_equal()(m, n));
    n.ty = 6.5f;
    EXPECT_FALSE(zel1_xy_matrix_translate_equal()(m, n));

    zel1_lb_xy_point a, b;
    // The two keys order a and b in opposite ways, so a functor reading the wrong field fails.
    a.l = 1;
    a.b = 3;
    b.l = 2;
    b.b = 1;
    EXPECT_TRUE(zel1_lb_xy_point_l_less()(a, b));
    EXPECT_FALSE(zel1_lb_xy_point_b_less()(a, b));
    EXPECT_TRUE(zel1_lb_xy_point_b_less()(b, a));
}

TEST(Zel1Functors, ConversionsKeepTheRightFields)
{
    const zel1_xy_point p{1.5f, -2.25f};
    const zel1_lcd_xy_point q = zel1_xy_point_to_lcd_xy_point()(p);
    EXPECT_EQ(q.l, 0.0f);
    EXPECT_EQ(q.c, zel1_cut_no);
    EXPECT_TRUE(zel1_xy_is_zero(q.ld));
    EXPECT_TRUE(zel1_xy_is_zero(q.ud));
    const zel1_xy_point back = zel1_lcd_xy_point_to_xy_point()(q);
    EXPECT_EQ(back.x, p.x);
    EXPECT_EQ(back.y, p.y);

    zel1_lcd_xy_point s;
    s.l = 4;
    s.c = zel1_cut_corner;
    s.ld = {1, 0};
    s.ud = {0, 1};
    s.p = {9, 9};
    // The position comes from p and the other fields from s.
    const zel1_lcd_xy_point t = zel1_lcd_xy_point_and_xy_point_to_zel1_lcd_xy_point()(s, p);
    EXPECT_EQ(t.l, 4.0f);
    EXPECT_EQ(t.c, zel1_cut_corner);
    EXPECT_EQ(t.ld.x, 1.0f);
    EXPECT_EQ(t.ud.y, 1.0f);
    EXPECT_EQ(t.p.x, 1.5f);
    EXPECT_EQ(t.p.y, -2.25f);

    zel1_lb_xy_point u;
    u.p = {3, 4};
    EXPECT_EQ(zel1_lb_xy_point_to_xy_point()(u).y, 4.0f);
}

TEST(Zel1AssignL, AccumulatesPolylineLength)
{
    std::vector<zel1_lcd_xy_point> s(4);
    s[0].p = {0, 0};
    s[1].p = {3, 4};
    s[2].p = {3, 4};
    s[3].p = {6, 8};
    zel1_lcd_xy_point_assign_l(s.begin(), s.end(), 2.0f);
    // The steps are 5, 0 and 5 from a start of 2; a repeated point repeats the length.
    const float expected[] = {2, 7, 7, 12};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(s[i].l, expected[i]) << i;

    std::vector<zel1_lb_xy_point> one(1);
    // The stale 99 must be overwritten by the start value.
    one[0].l = 99;
    one[0].p = {5, 5};
    zel1_lb_xy_point_assign_l(one.begin(), one.end(), 3.0f);
    EXPECT_EQ(one[0].l, 3.0f);

    std::vector<zel1_lb_xy_point> none;
    // An empty range has no first element to write the start value to.
    zel1_lb_xy_point_assign_l(none.begin(), none.end(), 3.0f);
    EXPECT_TRUE(none.empty());
}

TEST(Zel1AssignL, SortedSamplesAreSearchableByLength)
{
    std::vector<zel1_lb_xy_point> s(5);
    for (int i = 0; i < 5; ++i)
        s[i].p = {float(i * i), 0};
    zel1_lb_xy_point_assign_l(s.begin(), s.end(), 0.0f);
    // Only l is set, because the comparison reads no other field.
    zel1_lb_xy_point key;
    key.l = 5.0f;
    const auto it = std::lower_bound(s.begin(), s.end(), key, zel1_lb_xy_point_l_less());
    ASSERT_NE(it, s.end());
    EXPECT_EQ(it - s.begin(), 3);  // lengths 0, 1, 4, 9, 16
}

}  // namespace
