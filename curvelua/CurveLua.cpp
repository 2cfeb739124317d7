/*
 * Lets Lua scripts build bezier curves from tables of points, then sample, evaluate and measure
 * them through methods on the returned object. Each entry point first checks its arguments and
 * reads them into plain numbers, structs or a block owned by Lua, while a Lua error can still jump
 * out without skipping C++ cleanup. The curve code, which may throw, then runs under runGuarded or
 * returnTable, and its failure is raised as a Lua error afterwards. Results go back as numbers or
 * as new tables that use the same field names as the input.
 */
#include "curvelua/CurveLua.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "curvelua/ObjectWrapper.h"
#include "luaguard/LuaGuard.h"
#include "zelkit/src/zel1_exception.h"

// Every function below goes through the shared Lua-call guard (read the
// arguments into plain values, run the C++ part in a noexcept helper that
// turns any exception into a Failure and builds result tables only under
// lua_pcall, raise once the helper has returned).

const char* const kCurveLuaLibName = "curvelua";

namespace curvelua {

const char* const kCurveMetatableName = "curvelua_curve";
// The keys x, y and l are both read from script tables and written to result tables, so changing
// one changes both directions.
const char* const kX = "x";
const char* const kY = "y";
const char* const kL = "l";
const char* const kB = "b";
const char* const kLd = "ld";
const char* const kUd = "ud";
const char* const kCut = "cut";
const char* const kCutNo = "no";
const char* const kCutSmooth = "smooth";
const char* const kCutCorner = "corner";

namespace {

using luaguard::Failure;
using luaguard::raise;

// The geometry library's own exceptions carry their text in _what.
bool translateZelkit(Failure& f)
{
    // Rethrows the exception being handled, so this may be called only from within a catch block.
    // A type not matched below leaves the function again, to be dealt with by the caller.
    try {
        throw;
    } catch (const zel1_exception<std::string>& e) {
        f.set(e._what.c_str());
        return true;
    }
}

// Runs fn, turning any exception it throws into f.
template <class Fn>
void runGuarded(Fn&& fn, Failure& f) noexcept
{
    luaguard::guarded(fn, f, translateZelkit);
}

int absoluteIndex(lua_State* L, int index)
{
    // A negative index would mean another slot once something is pushed: with 5 values on the
    // stack, -1 becomes 5 - 1 + 1 = 5. Pseudo-indices, at or below LUA_REGISTRYINDEX, do not
    // depend on the top and pass unchanged.
    return (index < 0 && index > LUA_REGISTRYINDEX) ? lua_gettop(L) + index + 1 : index;
}

// Rounds to the nearest float; beyond the float range the result is an
// infinity of the same sign (a plain cast would be undefined there).
float toFloat(double v)
{
    if (v > static_cast<double>(FLT_MAX))
        return HUGE_VALF;
    if (v < -static_cast<double>(FLT_MAX))
        return -HUGE_VALF;
    // NaN fails both comparisons above and arrives here, staying NaN.
    return static_cast<float>(v);
}

float optFloat(lua_State* L, int index, float def)
{
    // lua_isnumber also accepts a string that converts to a number, so "2.5" is taken as 2.5. A
    // missing argument or another type gives the default without an error.
    return lua_isnumber(L, index) ? toFloat(lua_tonumber(L, index)) : def;
}

// Truncated toward zero; a value outside the int range (or NaN) is refused.
int optInt(lua_State* L, int index, int def)
{
    if (!lua_isnumber(L, index))
        return def;
    const double v = lua_tonumber(L, index);
    // Both bounds lie one outside the int range and are exclusive, because the cast truncates:
    // with a 32-bit int, 2147483647.9 is accepted and becomes 2147483647, while 2147483648 is
    // refused. The negation makes NaN, which fails every comparison, end up refused too.
    if (!(v > static_cast<double>(INT_MIN) - 1.0 && v < static_cast<double>(INT_MAX) + 1.0))
        luaL_argerror(L, index, "integer out of range");
    return static_cast<int>(v);
}

// "point 3, field \"ld.x\"" or "field \"x\"" for a table given directly.
const char* fieldName(lua_State* L, const FieldContext& ctx, const char* prefix, const char* key)
{
    if (ctx.item > 0)
        return lua_pushfstring(L, "point %d, field \"%s%s\"", ctx.item, prefix, key);
    return lua_pushfstring(L, "field \"%s%s\"", prefix, key);
}

[[noreturn]] void fieldError(lua_State* L, const FieldContext& ctx, const char* prefix, const char* key,
                             const char* expected)
{
    const char* where = fieldName(L, ctx, prefix, key);
    // The offending value is at -2: callers leave it on top of the stack, and fieldName has just
    // pushed its text above it.
    const char* got = lua_typename(L, lua_type(L, -2));
    luaL_argerror(L, ctx.arg, lua_pushfstring(L, "%s: %s expected, got %s", where, expected, got));
    std::abort();  // not reached: luaL_argerror does not return
}

// Pushes t[key] without metamethods.
void pushField(lua_State* L, int table, const char* key)
{
    // The table index must not be relative to the top, since the key is pushed before lua_rawget
    // looks the table up.
    lua_pushstring(L, key);
    lua_rawget(L, table);
}

float readCoordinate(lua_State* L, int table, const char* key, const FieldContext& ctx, const char* prefix)
{
    pushField(L, table, key);
    if (!lua_isnumber(L, -1))
        fieldError(L, ctx, prefix, key, "number");
    const double v = lua_tonumber(L, -1);
    // Negated so that NaN is refused along with the infinities. Past this test the value lies
    // within the float range, so the cast below is well defined.
    if (!(std::fabs(v) <= static_cast<double>(FLT_MAX)))
        fieldError(L, ctx, prefix, key, "finite number");
    lua_pop(L, 1);
    return static_cast<float>(v);
}

zel1_xy_point readXy(lua_State* L, int table, const FieldContext& ctx, const char* prefix)
{
    zel1_xy_point p;
    p.x = readCoordinate(L, table, kX, ctx, prefix);
    p.y = readCoordinate(L, table, kY, ctx, prefix);
    return p;
}

// A derivative field: required, and a table of two finite numbers.
zel1_xy_point readDerivative(lua_State* L, int table, const char* key, const FieldContext& ctx)
{
    pushField(L, table, key);
    if (!lua_istable(L, -1))
        fieldError(L, ctx, "", key, "table");
    const char* prefix = lua_pushfstring(L, "%s.", key);
    // The prefix string lies above the derivative table, which is therefore at top - 1. Lua owns
    // the prefix text, so both are popped only after readXy has finished with it.
    const zel1_xy_point p = readXy(L, lua_gettop(L) - 1, ctx, prefix);
    lua_pop(L, 2);
    return p;
}

// Points read from a table, in a block owned by a Lua userdata.
template <class P>
struct PointList {
    // Valid only while the userdata holding the block stays reachable, which its place on the
    // stack ensures.
    const P* data;
    std::size_t count;
};

// Reads t[1..#t] of the table at index in array order, skipping values that
// are not tables, into a userdata left on the stack (so the points belong to
// Lua until the C++ part copies them).
template <class P, P (*Read)(lua_State*, int, const FieldContext&)>
PointList<P> readPointTable(lua_State* L, int index, int arg)
{
    index = absoluteIndex(L, index);
    const std::size_t n = lua_objlen(L, index);
    if (n > static_cast<std::size_t>(INT_MAX))
        luaL_argerror(L, arg, "too many points");
    luaL_checkstack(L, 8, "no room to read points");
    // The first pass only counts the tables, so that the block can be allocated once at its full
    // size. If Read raises an error later, the collector reclaims the block.
    std::size_t tables = 0;
    for (std::size_t i = 1; i <= n; ++i) {
        lua_rawgeti(L, index, static_cast<int>(i));
        if (lua_istable(L, -1))
            ++tables;
        lua_pop(L, 1);
    }
    // The extra byte keeps the request above zero when there are no tables. The block gets no
    // metatable here, so no destructor runs on its elements and P must not need one.
    P* buffer = static_cast<P*>(lua_newuserdata(L, tables * sizeof(P) + 1));
    std::size_t count = 0;
    // The limit keeps writes inside the block even if a finalizer run by the collector has put
    // more tables into the array since the count. If some have gone, count simply ends lower.
    for (std::size_t i = 1; i <= n && count < tables; ++i) {
        lua_rawgeti(L, index, static_cast<int>(i));
        if (lua_istable(L, -1)) {
            // The context carries the position in the script's array, not in the block: for {p, 7,
            // q} two points are stored, and an error in q names point 3.
            const P p = Read(L, lua_gettop(L), FieldContext{arg, static_cast<int>(i)});
            new (buffer + count) P(p);
            ++count;
        }
        lua_pop(L, 1);
    }
    return PointList<P>{buffer, count};
}

// ---- results built as tables ------------------------------------------------------

using Sampler = void (zel1_xy_bezier::*)(float, float, std::vector<zel1_lb_xy_point>&) const;
using Evaluator = zel1_xy_point (zel1_xy_bezier::*)(float) const;

// Returns to Lua, as the table Push builds under lua_pcall, the vector that
// make fills. A failure on the way is raised once the vector is gone; what
// is left on the stack then does not matter.
template <class V, void (*Push)(lua_State*, const V&), class Make>
int returnTable(lua_State* L, const Make& make)
{
    // Drops the optional arguments, already read by now, but keeps the object at index 1 so that
    // it is not collected while its curve is in use.
    lua_settop(L, 1);
    return luaguard::returnBuilt<V, Push>(
        L,
        [&] {
            V v;
            make(v);
            return v;
        },
        translateZelkit);
}

// ---- Lua entry points ---------------------------------------------------------------

template <class P, P (*Read)(lua_State*, int, const FieldContext&)>
int createCurveFrom(lua_State* L)
{
    // Without a table as first argument the script gets no value back rather than an error.
    if (lua_gettop(L) < 1 || !lua_istable(L, 1))
        return 0;
    // Curve ignores d, yet a number outside the int range still raises an error here.
    const int d = optInt(L, 2, 3);
    const float pt = optFloat(L, 3, 2.5f);
    const float ct = optFloat(L, 4, -1.0f);
    const float st = optFloat(L, 5, 0.0f);
    const int fn = optInt(L, 6, 0);
    lua_settop(L, 1);
    const PointList<P> points = readPointTable<P, Read>(L, 1, 1);
    // Made before the curve, because allocating in Lua can raise an error that would jump past the
    // destructors of C++ objects. The curve is swapped in only once its constructor has succeeded.
    CurveWrapper* w = CreateAndPushObjectWrapper<CurveWrapper>(L);
    Failure f;
    runGuarded(
        [&] {
            boost::shared_ptr<Curve> c(
                new Curve(std::vector<P>(points.data, points.data + points.count), d, pt, ct, st, fn));
            w->curve.swap(c);
        },
        f);
    if (f.failed)
        return raise(L, f);
    return 1;
}

// Shared by the three sampling methods: the member pointer selects what is sampled, and ft and lt
// default to 10 and 50 for all of them.
int sample(lua_State* L, Sampler sampler)
{
    CurveWrapper* w = CheckObjectWrapper<CurveWrapper>(L, 1);
    const float ft = optFloat(L, 2, 10.0f);
    const float lt = optFloat(L, 3, 50.0f);
    return returnTable<std::vector<zel1_lb_xy_point>, pushLbXyPointsToLua>(
        L, [&](std::vector<zel1_lb_xy_point>& v) { ((*w->curve->bezier).*sampler)(ft, lt, v); });
}

int evaluate(lua_State* L, Evaluator evaluator)
{
    CurveWrapper* w = CheckObjectWrapper<CurveWrapper>(L, 1);
    float b = optFloat(L, 2, 0.0f);
    const float s = static_cast<float>(w->curve->bezier->size());
    if (b > s)
        b = s;
    // Together with the test above this clamps b to 0..size(): with size() 4, 9 becomes 4 and -1
    // becomes 0. NaN passes the first test unchanged and is turned into 0 by this negated one.
    if (!(b > 0.0f))
        b = 0.0f;
    zel1_xy_point p;
    Failure f;
    runGuarded([&] { p = ((*w->curve->bezier).*evaluator)(b); }, f);
    if (f.failed)
        return raise(L, f);
    pushXyPointToLua(L, p);
    return 1;
}

// The null pair marks the end of the list for luaL_register, which is given no count.
const luaL_Reg kLibFunctions[] = {
    {"createCurve", lua_createCurve},
    {"createCurveLcd", lua_createCurveLcd},
    {nullptr, nullptr},
};

const luaL_Reg kCurveMethods[] = {
    {"__tostring", curve2string},
    {"samplePoints", lua_curvesamplePoints},
    {"points", lua_curvepoints},
    {"sampleUpperDerivatives", lua_curvesampleUpperDerivatives},
    {"sampleLowerDerivatives", lua_curvesampleLowerDerivatives},
    {"point", lua_curvepoint},
    {"upperDerivative", lua_curveupperDerivative},
    {"lowerDerivative", lua_curvelowerDerivative},
    {"findLengthForPoint", lua_curvefindLengthForPoint},
    {"maxParameter", lua_curvemaxParameter},
    {nullptr, nullptr},
};

}  // namespace

// ---- conversions ---------------------------------------------------------------------

zel1_xy_point getXyPointFromLua(lua_State* L, int index, const FieldContext& ctx)
{
    luaL_checkstack(L, 4, "no room to read a point");
    return readXy(L, absoluteIndex(L, index), ctx, "");
}

// Every field is required, and they are read in the order x, y, l, cut, ud, ld, so a point with
// several bad fields is reported by the first of these.
zel1_lcd_xy_point getLcdPointFromLua(lua_State* L, int index, const FieldContext& ctx)
{
    luaL_checkstack(L, 6, "no room to read a point");
    index = absoluteIndex(L, index);
    zel1_lcd_xy_point q;
    q.p.x = readCoordinate(L, index, kX, ctx, "");
    q.p.y = readCoordinate(L, index, kY, ctx, "");
    q.l = readCoordinate(L, index, kL, ctx, "");
    pushField(L, index, kCut);
    // Tested before lua_tostring, which returns null for other types, and strcmp cannot take that.
    // A number is let through and converted on the stack only, leaving the script's table as it
    // was.
    if (lua_type(L, -1) != LUA_TSTRING && lua_type(L, -1) != LUA_TNUMBER)
        fieldError(L, ctx, "", kCut, "string");
    const char* cut = lua_tostring(L, -1);
    // Text other than these two words, "no" included, selects zel1_cut_no without an error; so
    // does a number.
    if (std::strcmp(cut, kCutSmooth) == 0)
        q.c = zel1_cut_smooth;
    else if (std::strcmp(cut, kCutCorner) == 0)
        q.c = zel1_cut_corner;
    else
        q.c = zel1_cut_no;
    // Popped only now, since cut points into a string that Lua owns.
    lua_pop(L, 1);
    q.ud = readDerivative(L, index, kUd, ctx);
    q.ld = readDerivative(L, index, kLd, ctx);
    return q;
}

void pushXyPointToLua(lua_State* L, const zel1_xy_point& p)
{
    // Room for the table, a key and its value; one value, the table, remains on the stack
    // afterwards.
    luaL_checkstack(L, 3, "no room for a point");
    lua_createtable(L, 0, 2);
    lua_pushstring(L, kX);
    lua_pushnumber(L, p.x);
    lua_rawset(L, -3);
    lua_pushstring(L, kY);
    lua_pushnumber(L, p.y);
    lua_rawset(L, -3);
}

void pushXyPointsToLua(lua_State* L, const std::vector<zel1_xy_point>& points)
{
    luaL_checkstack(L, 4, "no room for points");
    // The size is only a hint for preallocation, capped so that the conversion to int stays in
    // range.
    lua_createtable(L, static_cast<int>(std::min<std::size_t>(points.size(), INT_MAX)), 0);
    int i = 0;
    for (const zel1_xy_point& p : points) {
        pushXyPointToLua(L, p);
        // The finished point is on top and the outer table just below it, at -2. Incrementing
        // first makes the array start at index 1, as Lua expects.
        lua_rawseti(L, -2, ++i);
    }
}

void pushLbXyPointsToLua(lua_State* L, const std::vector<zel1_lb_xy_point>& samples)
{
    // Four slots cover the deepest moment: the outer table, one sample's table, a key and its
    // value.
    luaL_checkstack(L, 4, "no room for samples");
    lua_createtable(L, static_cast<int>(std::min<std::size_t>(samples.size(), INT_MAX)), 0);
    int i = 0;
    for (const zel1_lb_xy_point& s : samples) {
        lua_createtable(L, 0, 4);
        lua_pushstring(L, kX);
        lua_pushnumber(L, s.p.x);
        lua_rawset(L, -3);
        lua_pushstring(L, kY);
        lua_pushnumber(L, s.p.y);
        lua_rawset(L, -3);
        lua_pushstring(L, kL);
        lua_pushnumber(L, s.l);
        lua_rawset(L, -3);
        lua_pushstring(L, kB);
        lua_pushnumber(L, s.b);
        lua_rawset(L, -3);
        lua_rawseti(L, -2, ++i);
    }
}

// ---- wrapper -------------------------------------------------------------------------

const char* CurveWrapper::GetMetatableName()
{
    return kCurveMetatableName;
}
const luaL_Reg* CurveWrapper::GetMethods()
{
    return kCurveMethods;
}

// ---- functions seen by Lua -------------------------------------------------------------

int lua_createCurve(lua_State* L)
{
    return createCurveFrom<zel1_xy_point, getXyPointFromLua>(L);
}

// Unlike lua_createCurve, which needs only x and y, this wants length, cut and both derivatives in
// every point.
int lua_createCurveLcd(lua_State* L)
{
    return createCurveFrom<zel1_lcd_xy_point, getLcdPointFromLua>(L);
}

int curve2string(lua_State* L)
{
    lua_pushstring(L, "CurveObject");
    return 1;
}

int lua_curvesamplePoints(lua_State* L)
{
    return sample(L, &zel1_xy_bezier::sample_points);
}

int lua_curvesampleUpperDerivatives(lua_State* L)
{
    return sample(L, &zel1_xy_bezier::sample_upper_derivatives);
}

int lua_curvesampleLowerDerivatives(lua_State* L)
{
    return sample(L, &zel1_xy_bezier::sample_lower_derivatives);
}

int lua_curvepoints(lua_State* L)
{
    CurveWrapper* w = CheckObjectWrapper<CurveWrapper>(L, 1);
    // A copy: a finalizer run by the collector while the tables are built
    // could release the curve.
    return returnTable<std::vector<zel1_xy_point>, pushXyPointsToLua>(
        L, [&](std::vector<zel1_xy_point>& v) { v = w->curve->bezier->points(); });
}

int lua_curvepoint(lua_State* L)
{
    return evaluate(L, &zel1_xy_bezier::point);
}

int lua_curveupperDerivative(lua_State* L)
{
    return evaluate(L, &zel1_xy_bezier::upper_derivative);
}

int lua_curvelowerDerivative(lua_State* L)
{
    return evaluate(L, &zel1_xy_bezier::lower_derivative);
}

int lua_curvefindLengthForPoint(lua_State* L)
{
    CurveWrapper* w = CheckObjectWrapper<CurveWrapper>(L, 1);
    if (lua_gettop(L) < 2 || !lua_istable(L, 2))
        return 0;
    // Item 0 stands for a table passed directly, so an error names just the field and not a point
    // number.
    const zel1_xy_point p = getXyPointFromLua(L, 2, FieldContext{2, 0});
    const float ft = optFloat(L, 3, 10.0f);
    const float lt = optFloat(L, 4, 50.0f);
    const float start = optFloat(L, 5, 0.0f);
    float length = 0.0f;
    Failure f;
    // The result is 0 when sampling yields nothing. The last sample is a candidate whatever start
    // is: with start 500 on a curve 100 long, it is the only one left.
    runGuarded([&] { length = w->curve->findLength(ft, lt, start, p); }, f);
    if (f.failed)
        return raise(L, f);
    lua_pushnumber(L, length);
    return 1;
}

int lua_curvemaxParameter(lua_State* L)
{
    CurveWrapper* w = CheckObjectWrapper<CurveWrapper>(L, 1);
    // This is the upper end of the range to which evaluate clamps its parameter.
    lua_pushnumber(L, static_cast<lua_Number>(w->curve->bezier->size()));
    return 1;
}

}  // namespace curvelua

extern "C" int luaopen_curvelua(lua_State* L)
{
    // The library table left on the stack here is the module's return value, so the pop below must
    // remove only what registering the wrapper put above it.
    luaL_register(L, kCurveLuaLibName, curvelua::kLibFunctions);
    curvelua::RegisterObjectWrapper<curvelua::CurveWrapper>(L);
    lua_pop(L, 1);
    return 1;
}
