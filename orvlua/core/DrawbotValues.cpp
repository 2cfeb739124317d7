#include "orvlua/core/DrawbotValues.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "orvlua/core/ScriptIntegers.h"

namespace orvlua::drawbot {

namespace {

const char* const kPointFactory = "orvlua_CreateNewPointF32";
const char* const kRectFactory = "orvlua_CreateNewRectF32";
const char* const kColorFactory = "orvlua_CreateNewRGBA";
const char* const kMatrixFactory = "orvlua_CreateNewMatrixF32";

// Steps 1 and 2 of every reader: the table check, then the nil test of the
// stack top. True when the fields are to be read.
bool beginRead(lua_State* L, int index)
{
    luaL_checktype(L, index, LUA_TTABLE);
    return !lua_isnil(L, -1);
}

lua_Number readNumberField(lua_State* L, int table, const char* name)
{
    lua_pushstring(L, name);
    lua_gettable(L, table);
    lua_Number v = luaL_checknumber(L, -1);
    lua_pop(L, 1); /* field */
    return v;
}

// An integer field stored as a 32-bit integer: its low 32 bits, as a 64-bit
// integer narrowed to int keeps them; NaN and the infinities have none and
// give 0.
int readIntegerField(lua_State* L, int table, const char* name)
{
    lua_pushstring(L, name);
    lua_gettable(L, table);
    const std::uint32_t bits = utility::Low32Bits(luaL_checknumber(L, -1)).value_or(0);
    lua_pop(L, 1); /* field */
    return static_cast<int>(bits);
}

int absIndex(lua_State* L, int index)
{
    return (index < 0 && index > LUA_REGISTRYINDEX) ? lua_gettop(L) + index + 1 : index;
}

// Fetches the factory from the globals table and calls it with the nargs
// values pushed by pushArgs, leaving its result or the error message.
template <class PushArgs>
int callFactory(lua_State* L, const char* factory, int nargs, PushArgs&& pushArgs)
{
    luaL_checkstack(L, nargs + 2, "Cannot grow stack for a factory call");
    lua_pushstring(L, factory);
    lua_rawget(L, LUA_GLOBALSINDEX);
    pushArgs();
    lua_pcall(L, nargs, 1, 0);  // a missing or failing factory leaves its message
    return 1;
}

}  // namespace

float ToFloat(lua_Number value)
{
    if (value > static_cast<lua_Number>(FLT_MAX))
        return HUGE_VALF;
    if (value < -static_cast<lua_Number>(FLT_MAX))
        return -HUGE_VALF;
    return static_cast<float>(value);
}

void GetPointF32FromLua(lua_State* L, int index, PointF32& point)
{
    index = absIndex(L, index);
    if (!beginRead(L, index))
        return;
    lua_Number x = readNumberField(L, index, "x");
    lua_Number y = readNumberField(L, index, "y");
    point.x = ToFloat(x);
    point.y = ToFloat(y);
}

void GetRectF32FromLua(lua_State* L, int index, RectF32& rect)
{
    index = absIndex(L, index);
    if (!beginRead(L, index))
        return;
    lua_Number top = readNumberField(L, index, "top");
    lua_Number left = readNumberField(L, index, "left");
    lua_Number height = readNumberField(L, index, "height");
    lua_Number width = readNumberField(L, index, "width");
    rect.left = ToFloat(left);
    rect.top = ToFloat(top);
    rect.width = ToFloat(width);
    rect.height = ToFloat(height);
}

void GetRect32FromLua(lua_State* L, int index, Rect32& rect)
{
    index = absIndex(L, index);
    if (!beginRead(L, index))
        return;
    const int top = readIntegerField(L, index, "top");
    const int left = readIntegerField(L, index, "left");
    const int height = readIntegerField(L, index, "height");
    const int width = readIntegerField(L, index, "width");
    rect.left = left;
    rect.top = top;
    rect.width = width;
    rect.height = height;
}

bool Rect32FieldsFit(lua_State* L, int index)
{
    if (!lua_istable(L, index))
        return true;
    index = absIndex(L, index);
    for (const char* field : {"left", "top", "width", "height"}) {
        lua_getfield(L, index, field); /* push field */
        const bool fits = !lua_isnumber(L, -1) || utility::WholeNumber<int>(lua_tonumber(L, -1));
        lua_pop(L, 1);
        if (!fits)
            return false;
    }
    return true;
}

void GetColorRGBAFromLua(lua_State* L, int index, ColorRGBA& color)
{
    index = absIndex(L, index);
    if (!beginRead(L, index))
        return;
    lua_Number red = readNumberField(L, index, "red");
    lua_Number green = readNumberField(L, index, "green");
    lua_Number blue = readNumberField(L, index, "blue");
    lua_Number alpha = readNumberField(L, index, "alpha");
    color.red = ToFloat(red);
    color.green = ToFloat(green);
    color.blue = ToFloat(blue);
    color.alpha = ToFloat(alpha);
}

void GetMatrixF32FromLua(lua_State* L, int index, MatrixF32& matrix)
{
    index = absIndex(L, index);
    if (!beginRead(L, index))
        return;
    luaL_checkstack(L, 4, "Cannot grow stack for a matrix");
    // Plain storage, no C++ object: the count error below may be raised here.
    float values[9];
    int count = 0;
    lua_pushnil(L);              /* first outer key */
    while (lua_next(L, index)) { /* key row */
        if (lua_istable(L, -1)) {
            lua_pushnil(L);           /* first inner key */
            while (lua_next(L, -2)) { /* key row key value */
                if (lua_isnumber(L, -1)) {
                    if (count < 9)
                        values[count] = ToFloat(lua_tonumber(L, -1));
                    if (count < 10)
                        ++count;
                }
                lua_pop(L, 1); /* value */
            }
        }
        lua_pop(L, 1); /* row */
    }
    if (count != 9)
        luaL_error(L, "incorrect number of values for MatrixF32");
    for (int i = 0; i < 9; ++i)
        matrix.m[i / 3][i % 3] = values[i];
}

int PushPointF32ToLua(lua_State* L, const PointF32& point)
{
    return callFactory(L, kPointFactory, 2, [&] {
        lua_pushnumber(L, point.x);
        lua_pushnumber(L, point.y);
    });
}

int PushRectF32ToLua(lua_State* L, const RectF32& rect)
{
    return callFactory(L, kRectFactory, 4, [&] {
        lua_pushnumber(L, rect.left);
        lua_pushnumber(L, rect.top);
        lua_pushnumber(L, rect.width);
        lua_pushnumber(L, rect.height);
    });
}

int PushRect32ToLua(lua_State* L, const Rect32& rect)
{
    return callFactory(L, kRectFactory, 4, [&] {
        lua_pushinteger(L, rect.left);
        lua_pushinteger(L, rect.top);
        lua_pushinteger(L, rect.width);
        lua_pushinteger(L, rect.height);
    });
}

int PushColorRGBAToLua(lua_State* L, const ColorRGBA& color)
{
    return callFactory(L, kColorFactory, 4, [&] {
        lua_pushnumber(L, color.red);
        lua_pushnumber(L, color.green);
        lua_pushnumber(L, color.blue);
        lua_pushnumber(L, color.alpha);
    });
}

int PushMatrixF32ToLua(lua_State* L, const MatrixF32& matrix)
{
    return callFactory(L, kMatrixFactory, 9, [&] {
        for (int i = 0; i < 9; ++i)
            lua_pushnumber(L, matrix.m[i / 3][i % 3]);
    });
}

}  // namespace orvlua::drawbot
