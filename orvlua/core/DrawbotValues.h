// Points, rectangles, colours and 3 by 3 matrices between Lua and the host's
// value types, for every module of orvlua.
//
// Lua gives them as tables read by field name ("x", "y"; "top", "left",
// "height", "width"; "red", "green", "blue", "alpha"; a matrix as a table of
// row tables). They go back to Lua through the script library's factory
// functions, called by name: "orvlua_CreateNewPointF32",
// "orvlua_CreateNewRectF32", "orvlua_CreateNewRGBA" and
// "orvlua_CreateNewMatrixF32".
//
// Readers raise the standard argument errors (a table expected at the index,
// a number expected for a field), so call them before any C++ object of the
// caller is alive. When the value on the top of the stack is nil a reader
// returns at once and leaves the target as it was (callers start their
// values at zero); this looks at the stack top, not at the index. A target is
// written only after every field was read.
//
// Pushers leave exactly one value: the factory's first result, or the error
// message when the factory is missing or fails (never raised). They return 1.
#ifndef ORVLUA_CORE_DRAWBOTVALUES_H
#define ORVLUA_CORE_DRAWBOTVALUES_H

#include <lua.hpp>

#include "outside/host/orvui_drawbot.h"

namespace orvlua::drawbot {

using PointF32 = orvcore::geom::PointT<float>;
using RectF32 = orvcore::geom::RectT<float>;
using Rect32 = orvcore::geom::RectT<int>;
using MatrixF32 = orvcore::geom::MatrixT<float>;
using orvui::drawbot::ColorRGBA;

void GetPointF32FromLua(lua_State* L, int index, PointF32& point);
void GetRectF32FromLua(lua_State* L, int index, RectF32& rect);
// Each field must be a number; it is taken as an integer the way the runtime converts.
void GetRect32FromLua(lua_State* L, int index, Rect32& rect);
// Whether every number field ("left", "top", "width", "height") of the table
// at index fits an int (true for anything else: the reader raises its own
// error). A rectangle that does not is no host's: callers make no host call
// rather than pass its low 32 bits. Stack: unchanged.
bool Rect32FieldsFit(lua_State* L, int index);
void GetColorRGBAFromLua(lua_State* L, int index, ColorRGBA& color);
// Every number (or numeric string) of every row table, in iteration order,
// must make exactly nine values, else the Lua error
// "incorrect number of values for MatrixF32".
void GetMatrixF32FromLua(lua_State* L, int index, MatrixF32& matrix);

int PushPointF32ToLua(lua_State* L, const PointF32& point);
int PushRectF32ToLua(lua_State* L, const RectF32& rect);
// The float factory, given the four integers.
int PushRect32ToLua(lua_State* L, const Rect32& rect);
int PushColorRGBAToLua(lua_State* L, const ColorRGBA& color);
int PushMatrixF32ToLua(lua_State* L, const MatrixF32& matrix);

// A Lua number narrowed to float without undefined behaviour: beyond the
// float range it becomes an infinity of its sign.
float ToFloat(lua_Number value);

}  // namespace orvlua::drawbot

#endif
