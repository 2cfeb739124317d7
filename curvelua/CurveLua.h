// The Lua 5.1 module "curvelua": curve objects built from point tables.
#ifndef CURVELUA_CURVELUA_H
#define CURVELUA_CURVELUA_H

#include <cstddef>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <lua.hpp>

#include "curvelua/Curve.h"
#include "zelkit/src/zel1_xy_point.h"

extern "C" __attribute__((visibility("default"))) int luaopen_curvelua(lua_State* L);

extern const char* const kCurveLuaLibName;

namespace curvelua {

extern const char* const kCurveMetatableName;
extern const char* const kX;
extern const char* const kY;
extern const char* const kL;
extern const char* const kB;
extern const char* const kLd;
extern const char* const kUd;
extern const char* const kCut;
extern const char* const kCutNo;
extern const char* const kCutSmooth;
extern const char* const kCutCorner;

// What a curve userdata holds: one share of the curve.
struct CurveWrapper {
    CurveWrapper() noexcept = default;
    explicit CurveWrapper(boost::shared_ptr<Curve> c) noexcept : curve(std::move(c)) {}

    static const char* GetMetatableName();
    static const luaL_Reg* GetMethods();

    void Release() noexcept { curve.reset(); }
    bool Released() const noexcept { return !curve; }

    boost::shared_ptr<Curve> curve;
};

// Where a table being read came from, for argument errors: the argument
// number and the 1-based position in the point table (0: the argument itself).
// Without one, errors name argument -1, the field just pushed.
struct FieldContext {
    int arg = -1;
    int item = 0;
};

// Readers raise a Lua argument error for a missing, mistyped or non-finite
// field; call them only while no C++ object with a destructor is alive.
zel1_xy_point getXyPointFromLua(lua_State* L, int index, const FieldContext& ctx = FieldContext());
zel1_lcd_xy_point getLcdPointFromLua(lua_State* L, int index, const FieldContext& ctx = FieldContext());

// Writers may raise a memory error; the vector forms run under lua_pcall
// inside the module.
void pushXyPointToLua(lua_State* L, const zel1_xy_point& p);
void pushXyPointsToLua(lua_State* L, const std::vector<zel1_xy_point>& points);
void pushLbXyPointsToLua(lua_State* L, const std::vector<zel1_lb_xy_point>& samples);

int lua_createCurve(lua_State* L);
int lua_createCurveLcd(lua_State* L);
int curve2string(lua_State* L);
int lua_curvesamplePoints(lua_State* L);
int lua_curvepoints(lua_State* L);
int lua_curvesampleUpperDerivatives(lua_State* L);
int lua_curvesampleLowerDerivatives(lua_State* L);
int lua_curvepoint(lua_State* L);
int lua_curveupperDerivative(lua_State* L);
int lua_curvelowerDerivative(lua_State* L);
int lua_curvefindLengthForPoint(lua_State* L);
int lua_curvemaxParameter(lua_State* L);

}  // namespace curvelua

#endif
