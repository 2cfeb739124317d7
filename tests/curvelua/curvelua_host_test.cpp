// A C++ host that links liblua5.1 and loads curvelua.so with require: result
// counts and stack balance of every entry point, allocation failures inside
// the module's calls, memory after collection, and the curve object itself.
#include <malloc.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "curvelua/Curve.h"
#include "zelkit/src/zel1_exception.h"

#include "tests/LuaBudget.h"

namespace {

using luatest::Budget;
using luatest::limitedAlloc;

// Each test gets a fresh Lua state whose memory goes through the fixture's own budget, with the
// globals points, curvelua and c ready and an empty stack. Run executes statements for their side
// effects, while Push leaves one value for the test to call or inspect.
class CurveluaHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The allocator keeps the address of budget for the life of the state, including the frees
        // done by lua_close, so budget has to stay a member that outlives TearDown.
        L = lua_newstate(limitedAlloc, &budget);
        ASSERT_NE(L, nullptr);
        luaL_openlibs(L);
        // This replaces the C search path instead of extending it, so require cannot pick up a
        // copy of the module installed elsewhere.
        Run("package.cpath = '" CURVELUA_MODULE_DIR "/?.so'");
        Run("curvelua = require 'curvelua'");
        Run("points = {} for i = 0, 40 do points[#points + 1] = {x = i, y = 10 * math.sin(i / 5)} end");
        Run("c = curvelua.createCurve(points, 3, 0.5)");
        ASSERT_EQ(lua_gettop(L), 0);
    }

    void TearDown() override
    {
        // TearDown still runs when SetUp stops at its null check, so L can be null here. Closing
        // the state also finalizes curves that are still alive.
        if (L)
            lua_close(L);
    }

    void Run(const std::string& chunk)
    {
        // luaL_dostring keeps whatever a chunk returns on the stack, so chunks passed here must
        // not return values. An error is reported without ending the test, and its message is
        // popped to keep the stack balanced.
        if (luaL_dostring(L, chunk.c_str()) != 0) {
            ADD_FAILURE() << chunk << ": " << lua_tostring(L, -1);
            lua_pop(L, 1);
        }
    }

    // Pushes the value of a Lua expression.
    void Push(const std::string& expression)
    {
        // A fatal assertion leaves only this helper, not the calling test, which then carries on
        // with an error message where the value should be. On success exactly one value is added:
        // extra results are cut off and a missing one becomes nil.
        ASSERT_EQ(luaL_loadstring(L, ("return " + expression).c_str()), 0) << expression;
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0) << expression << ": " << lua_tostring(L, -1);
    }

    Budget budget;
    lua_State* L = nullptr;
};

TEST_F(CurveluaHost, RequireLeavesTheLibraryTable)
{
    const int base = lua_gettop(L);
    lua_getglobal(L, "require");
    lua_pushstring(L, "curvelua");
    ASSERT_EQ(lua_pcall(L, 1, LUA_MULTRET, 0), 0);
    ASSERT_EQ(lua_gettop(L), base + 1);
    EXPECT_TRUE(lua_istable(L, -1));
    lua_getglobal(L, "curvelua");
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    lua_settop(L, base);

    // Opening again in the same state (as after package.loaded is cleared)
    // reuses the library table and the metatable.
    luaL_getmetatable(L, "curvelua_curve");
    ASSERT_TRUE(lua_istable(L, -1));
    // With the cache entry gone, require has to run the module's open function again instead of
    // returning the stored value.
    Run("package.loaded.curvelua = nil");
    lua_getglobal(L, "require");
    lua_pushstring(L, "curvelua");
    ASSERT_EQ(lua_pcall(L, 1, LUA_MULTRET, 0), 0);
    // The two slots are the metatable saved at base + 1 and the single result of require.
    ASSERT_EQ(lua_gettop(L), base + 2);
    lua_getglobal(L, "curvelua");
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    luaL_getmetatable(L, "curvelua_curve");
    EXPECT_TRUE(lua_rawequal(L, -1, base + 1));
    lua_settop(L, base);
}

struct CallCase {
    const char* function;  // expression giving the function
    const char* args;      // expression list giving its arguments ("" for none)
    int results;           // values it returns, or -1 for an error
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CallCase. Without it, a failing case would be shown as raw bytes.
void PrintTo(const CallCase& k, std::ostream* os)
{
    *os << k.function << "(" << k.args << ")";
}

class CurveluaCalls : public CurveluaHost, public ::testing::WithParamInterface<CallCase> {};

TEST_P(CurveluaCalls, ReturnsItsResultsAndNothingElse)
{
    const CallCase& k = GetParam();
    // The __gc case releases c2, so it needs a curve of its own while c stays usable. Its first
    // round releases the curve and the other 49 check that releasing again still succeeds with no
    // results.
    Run("c2 = curvelua.createCurve(points)");
    for (int round = 0; round < 50; ++round) {
        const int base = lua_gettop(L);
        Push(k.function);
        int nargs = 0;
        if (*k.args) {
            // Compiling the list as a return statement lets Lua expand it into separate arguments.
            // For "points, 3, 0.5, 0.2, 0.1, 2" with base 0, the top becomes 7, and taking off the
            // function leaves nargs = 6. An empty list passes no argument at all, which differs
            // from passing nil.
            ASSERT_EQ(luaL_loadstring(L, (std::string("return ") + k.args).c_str()), 0);
            ASSERT_EQ(lua_pcall(L, 0, LUA_MULTRET, 0), 0);
            nargs = lua_gettop(L) - base - 1;
        }
        const int status = lua_pcall(L, nargs, LUA_MULTRET, 0);
        if (k.results < 0) {
            ASSERT_NE(status, 0) << k.function << "(" << k.args << ")";
            // A failed lua_pcall replaces the function and its arguments with one error value,
            // whatever their number.
            ASSERT_EQ(lua_gettop(L), base + 1);
            EXPECT_EQ(lua_type(L, -1), LUA_TSTRING);
        } else {
            ASSERT_EQ(status, 0) << k.function << "(" << k.args << "): " << lua_tostring(L, -1);
            // LUA_MULTRET keeps every returned value, so a stray extra result shows up here, and
            // an expected 0 means no value, not a nil.
            ASSERT_EQ(lua_gettop(L), base + k.results) << k.function << "(" << k.args << ")";
        }
        lua_settop(L, base);
    }
}

// The cases separate two kinds of bad input: a missing or non-table point list returns nothing,
// while an empty or incomplete one raises an error. One c.point call passes 25 arguments to check
// that surplus ones do not leak into the results.
const CallCase kCalls[] = {
    {"curvelua.createCurve", "points", 1},
    {"curvelua.createCurve", "points, 3, 0.5, 0.2, 0.1, 2", 1},
    {"curvelua.createCurve", "", 0},
    {"curvelua.createCurve", "5", 0},
    {"curvelua.createCurve", "{}", -1},
    {"curvelua.createCurve", "{{x = 0}}", -1},
    {"curvelua.createCurve", "points, 1e12", -1},
    {"curvelua.createCurveLcd",
     "{{x = 0, y = 0, l = 0, cut = 'no', ld = {x = 0, y = 0}, ud = {x = 0, y = 0}},"
     " {x = 4, y = 1, l = 0, cut = 'corner', ld = {x = 0, y = 0}, ud = {x = 0, y = 0}}}",
     1},
    {"curvelua.createCurveLcd", "{{x = 0, y = 0, l = 0, cut = 'no', ud = {x = 0, y = 0}}}", -1},
    {"curvelua.createCurveLcd", "nil", 0},
    {"c.point", "c, 0.5", 1},
    {"c.point", "c, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24", 1},
    {"c.point", "{}", -1},
    {"c.upperDerivative", "c", 1},
    {"c.lowerDerivative", "c, 1e9", 1},
    {"c.samplePoints", "c", 1},
    {"c.samplePoints", "c, -1", -1},
    {"c.sampleUpperDerivatives", "c, 1, 2", 1},
    {"c.sampleLowerDerivatives", "c, 1, 2", 1},
    {"c.points", "c", 1},
    {"c.maxParameter", "c", 1},
    {"c.findLengthForPoint", "c", 0},
    {"c.findLengthForPoint", "c, 4", 0},
    {"c.findLengthForPoint", "c, {x = 3, y = 1}", 1},
    {"c.findLengthForPoint", "c, {x = 3}", -1},
    {"c.__tostring", "c", 1},
    {"tostring", "c", 1},
    {"getmetatable(c).__gc", "c2", 0},
    {"getmetatable(c).__gc", "5", -1},
};

INSTANTIATE_TEST_SUITE_P(EveryEntry, CurveluaCalls, ::testing::ValuesIn(kCalls),
                         [](const ::testing::TestParamInfo<CallCase>& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique. Punctuation is dropped and the index tells apart cases
                             // of the same function, so "getmetatable(c).__gc" at index 27 becomes
                             // "getmetatablecgc_27".
                             std::string name;
                             for (const char* c = info.param.function; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name + "_" + std::to_string(info.index);
                         });

TEST_F(CurveluaHost, ReleasedCurveRaisesInsteadOfCrashing)
{
    // The second release must be harmless, because the collector finalizes the object once more
    // after a release by hand.
    Run("d = curvelua.createCurve(points) getmetatable(d).__gc(d) getmetatable(d).__gc(d)");
    const char* methods[] = {"point", "points", "samplePoints", "maxParameter", "findLengthForPoint"};
    for (const char* m : methods) {
        const int base = lua_gettop(L);
        Push(std::string("d.") + m);
        Push("d");
        // Each method gets the same table, whether or not it takes a point, so the release check
        // has to come before any complaint about arguments.
        Push("{x = 1, y = 1}");
        ASSERT_NE(lua_pcall(L, 2, LUA_MULTRET, 0), 0) << m;
        EXPECT_NE(std::string(lua_tostring(L, -1)).find("curvelua_curve has been released"), std::string::npos)
            << lua_tostring(L, -1);
        lua_settop(L, base);
    }
}

// Every Lua allocation inside the calls below fails in turn. Each call either
// succeeds or raises "not enough memory"; nothing crashes, the state stays
// usable, and no C++ memory is stranded by the unwinding.
TEST_F(CurveluaHost, AllocationFailuresInsideCallsUnwindCleanly)
{
    const char* chunk =
        "local k = curvelua.createCurve(points, 3, 0.5)\n"
        "local s = k:samplePoints(0.2, 0.5)\n"
        "local u = k:sampleUpperDerivatives(0.2, 0.5)\n"
        "local p = k:points()\n"
        "local q = k:point(1.5)\n"
        "local l = k:findLengthForPoint({x = 3, y = 2})\n"
        "local m = curvelua.createCurveLcd({{x = 0, y = 0, l = 0, cut = 'no', ld = {x = 0, y = 0},"
        " ud = {x = 1, y = 0}}, {x = 5, y = 2, l = 0, cut = 'no', ld = {x = 0, y = 0},"
        " ud = {x = 0, y = 0}}})\n"
        "return #s + #u + #p + q.x + l + m:maxParameter()";
    // The chunk is compiled once, before any limit applies, so the failures below come from
    // running it and not from parsing it.
    ASSERT_EQ(luaL_loadstring(L, chunk), 0);
    lua_setglobal(L, "work");
    // Lua 5.1 runs a userdata's finalizer in one full collection and frees its block in a later
    // one, hence two passes before measuring.
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    const std::size_t heapBefore = mallinfo2().uordblks;

    int failures = 0;
    int successes = 0;
    // The allowance grows by 64 bytes up to 4096 and by 4096 after that: 64 small steps and 97
    // large ones, 161 runs in all.
    for (std::size_t extra = 0; extra < 400000; extra += extra < 4096 ? 64 : 4096) {
        // Garbage from the previous run would count as used memory and could be collected during
        // the call, blurring where the limit strikes.
        lua_gc(L, LUA_GCCOLLECT, 0);
        lua_getglobal(L, "work");
        budget.limit = budget.used + extra;
        const int status = lua_pcall(L, 0, 1, 0);
        // The limit is lifted before anything else touches the state, since an allocation failure
        // outside a protected call would make Lua panic and abort the process.
        budget.limit = static_cast<std::size_t>(-1);
        if (status == 0) {
            ++successes;
        } else {
            ++failures;
            // A memory error inside the module's protected part comes back
            // as a run-time error with the same text.
            ASSERT_TRUE(status == LUA_ERRMEM || status == LUA_ERRRUN) << status;
            ASSERT_STREQ(lua_tostring(L, -1), "not enough memory");
        }
        // Success leaves a number and failure leaves a message, so one slot is popped either way.
        lua_pop(L, 1);
        ASSERT_EQ(lua_gettop(L), 0);
    }
    // Both bounds are needed: a sweep in which every run failed, or none did, would otherwise pass
    // without crossing the interesting range.
    EXPECT_GT(failures, 20);
    EXPECT_GT(successes, 0);

    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    const std::size_t heapAfter = mallinfo2().uordblks;
    EXPECT_LT(heapAfter, heapBefore + 64 * 1024) << "before " << heapBefore << ", after " << heapAfter;

    Run("assert(curvelua.createCurve(points):maxParameter() >= 1)");
}

TEST_F(CurveluaHost, CollectedCurvesReturnTheirMemory)
{
    // A warm-up lets the Lua heap and the C allocator grow to their working size, so that growth
    // is not mistaken for a leak.
    Run("for i = 1, 200 do local k = curvelua.createCurve(points, 3, 0.2) end");
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    const std::size_t before = mallinfo2().uordblks;
    // Even rounds release the curve by hand and odd ones leave it to the collector, 1500 each. The
    // empty point list fails in every round, so memory stranded by a failed construction would add
    // up as well.
    Run("for i = 1, 3000 do\n"
        "  local k = curvelua.createCurve(points, 3, 0.2)\n"
        "  if i % 2 == 0 then getmetatable(k).__gc(k) end\n"
        "  pcall(curvelua.createCurve, {})\n"
        "end");
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    const std::size_t after = mallinfo2().uordblks;
    // 3000 leaked curves of this size would hold well over a megabyte.
    EXPECT_LT(after, before + 128 * 1024) << "before " << before << ", after " << after;
}

// ---- the curve object ----------------------------------------------------------

zel1_lb_xy_point Sample(float l, float b)
{
    zel1_lb_xy_point s;
    s.l = l;
    s.b = b;
    return s;
}

curvelua::Curve Line(float x1)
{
    // On a straight line from the origin along the x axis, arc length equals x, so expected values
    // can be read straight from the coordinates.
    return curvelua::Curve(std::vector<zel1_xy_point>{{0.0f, 0.0f}, {x1, 0.0f}}, 3, 2.5f, -1.0f, 0.0f, 0);
}

TEST(CurveluaCurve, LengthToParameter)
{
    const curvelua::Curve c = Line(10.0f);
    // Two samples share l = 2. An exact hit takes the first, 0.5, while l = 4 interpolates from
    // the second: 0.6 + (4 - 2) / (6 - 2) * 0.4 = 0.8. Lengths outside 0 to 6, NaN and an empty
    // sample list give -1.
    const std::vector<zel1_lb_xy_point> s = {Sample(0, 0), Sample(2, 0.5f), Sample(2, 0.6f), Sample(6, 1)};
    struct {
        float l;
        float b;
    } const cases[] = {
        {-0.1f, -1.0f}, {NAN, -1.0f}, {6.5f, -1.0f}, {0.0f, 0.0f}, {1.0f, 0.25f},
        {2.0f, 0.5f},   {4.0f, 0.8f}, {6.0f, 1.0f},  {5.0f, 0.9f},
    };
    for (const auto& k : cases)
        EXPECT_FLOAT_EQ(c.l_to_b(k.l, s), k.b) << "l = " << k.l;
    EXPECT_EQ(c.l_to_b(0.0f, {}), -1.0f);
}

TEST(CurveluaCurve, FindLengthOnALine)
{
    // The result is the length of the closest point at or after start, clamped to the line. Point
    // (5, 0) gives 5 from start -3, but 20 from start 20 and 30 from start 100.
    const curvelua::Curve c = Line(30.0f);
    struct {
        zel1_xy_point p;
        float start;
        float l;
    } const cases[] = {
        {{10, 5}, 0, 10}, {{-5, 0}, 0, 0},   {{40, 3}, 0, 30}, {{12.5f, -2}, 0, 12.5f},
        {{5, 0}, 20, 20}, {{5, 0}, 100, 30}, {{5, 0}, -3, 5},
    };
    for (const auto& k : cases)
        EXPECT_NEAR(c.findLength(0.1f, 1.0f, k.start, k.p), k.l, 1e-3)
            << "(" << k.p.x << ", " << k.p.y << ") from " << k.start;
}

TEST(CurveluaCurve, AlwaysDegreeThreeAndPreconditionsThrow)
{
    // The requested degree has no effect, whether below or above 3, and even with only three input
    // points.
    for (int d : {0, 1, 5, 8}) {
        const curvelua::Curve c(std::vector<zel1_xy_point>{{0, 0}, {1, 2}, {3, 3}}, d, 2.5f, -1.0f, 0.0f, 0);
        EXPECT_EQ(c.bezier->degree(), 3);
    }
    // Called directly, the constructor lets zel1_assertion reach the caller, whereas createCurve
    // turns an empty list into a Lua error.
    EXPECT_THROW(curvelua::Curve(std::vector<zel1_xy_point>{}, 3, 2.5f, -1.0f, 0.0f, 0), zel1_assertion);
    EXPECT_THROW(curvelua::Curve(std::vector<zel1_lcd_xy_point>(2), 3, 0.0f, -1.0f, 0.0f, 0), zel1_assertion);
}

}  // namespace
