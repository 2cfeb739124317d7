/*
 * Lets Lua scripts draw on a host surface through a userdata object that holds the surface and its
 * drawing context. A drawing method first checks the object and returns nothing if its surface is
 * null, then reads its arguments, which may raise Lua errors, and only then calls the host through
 * draw. Temporary pens, brushes and fonts live inside the guarded lambda, so they are destroyed
 * before a host failure is raised as a Lua error. The opener adds the anti-alias and text
 * alignment constants to the library table.
 */
#include "orvlua/core/DrawbotSurface.h"

#include <climits>
#include <cmath>

#include "luaguard/LuaGuard.h"
#include "orvlua/core/Drawbot.h"
#include "orvlua/core/DrawbotResources.h"
#include "orvlua/core/DrawbotValues.h"
#include "orvlua/core/LuaUtilities.h"
#include "orvlua/core/ScriptIntegers.h"
#include "outside/host/orvui_controls.h"
#include "outside/host/orvui_ui.h"

namespace orvlua::drawbot {

const char* const kSurfaceMetatableName = "orvlua.orvSurfaceInterface";

namespace {

using orvui::drawbot::BrushP;
using orvui::drawbot::FontP;
using orvui::drawbot::PathInterface;
using orvui::drawbot::PenP;
using orvui::drawbot::PointF;
using orvui::drawbot::RectF;
using orvui::drawbot::RectI;

const char* const kLibName = "orvSurfaceInterface";

struct Constant {
    const char* name;
    int value;
};

// Scripts pass these numbers back to SetAntiAliasPolicy and DrawString, which accept 0 to 2. The
// default alignment is the same number as left.
const Constant kConstants[] = {
    {"kAntiAliasPolicy_None", 0},  {"kAntiAliasPolicy_Med", 1},  {"kAntiAliasPolicy_High", 2},
    {"kTextAlignment_Left", 0},    {"kTextAlignment_Center", 1}, {"kTextAlignment_Right", 2},
    {"kTextAlignment_Default", 0},
};

DrawbotProxy* checkSurface(lua_State* L)
{
    // The block holds both a surface and a context. Methods that need only the surface go through
    // liveSurface; those that need the context or a supplier keep the whole proxy.
    return static_cast<DrawbotProxy*>(luaL_checkudata(L, 1, kSurfaceMetatableName));
}

// The live surface of the object at 1, or null.
SurfaceInterface* liveSurface(lua_State* L)
{
    return checkSurface(L)->surface;
}

const SupplierInterface* supplierOf(const DrawbotProxy* p)
{
    // Answers null when the context is gone; callers then build an empty pen, brush or font holder
    // instead of calling through a null supplier.
    return p->context ? p->context->GetSupplier() : nullptr;
}

// An optional integer flag read as a boolean (default true): false only
// when its whole part is 0.
bool optFlag(lua_State* L, int index)
{
    // Truncation is towards zero, so 0.5 and -0.9 both read as false while 1.5 reads as true. A
    // missing or nil argument counts as 1, but a Lua boolean is not a number and raises an
    // argument error.
    return std::trunc(luaL_optnumber(L, index, 1)) != 0;
}

// Runs the host part and raises its failure once it has returned.
template <class Fn>
int draw(lua_State* L, Fn&& fn)
{
    // By the time guarded returns, the lambda's locals are destroyed, so raising here skips no
    // destructor. Callers with results to push ignore the returned 0 and continue only on success.
    luaguard::Failure f;
    luaguard::guarded(fn, f);
    return f.failed ? luaguard::raise(L, f) : 0;
}

int surfaceGC(lua_State* L)
{
    // Checks the type and frees nothing: the surface is not released by this object.
    checkSurface(L);
    return 0;
}

int surfaceToString(lua_State* L)
{
    lua_pushfstring(L, "orvSurfaceInterface(%p)", static_cast<void*>(checkSurface(L)->surface));
    return 1;
}

int pushStateStack(lua_State* L)
{
    SurfaceInterface* s = liveSurface(L);
    if (!s)
        return 0;
    // No depth is counted here, so a script has to pair each push with its own PopStateStack.
    return draw(L, [&] { s->PushStateStack(); });
}

int popStateStack(lua_State* L)
{
    SurfaceInterface* s = liveSurface(L);
    if (!s)
        return 0;
    return draw(L, [&] { s->PopStateStack(); });
}

int paintRect(lua_State* L)
{
    SurfaceInterface* s = liveSurface(L);
    if (!s)
        return 0;
    // Arguments are read only after the surface test, so a call on a dead surface returns quietly
    // even with wrong arguments.
    RectF r;
    ColorRGBA c;
    GetRectF32FromLua(L, 2, r);
    GetColorRGBAFromLua(L, 3, c);
    return draw(L, [&] { s->PaintRect(r, c); });
}

int drawOutline(lua_State* L)
{
    DrawbotProxy* p = checkSurface(L);
    // The test is on the surface while the host function receives the context, so both must be
    // live together; DrawRoundedFill relies on the same.
    if (!p->surface)
        return 0;
    RectF r;
    ColorRGBA c;
    GetRectF32FromLua(L, 2, r);
    GetColorRGBAFromLua(L, 3, c);
    // Left out, the fourth argument is 0 and the fifth is 1. The edges are fixed to kAllEdges and
    // cannot be chosen by a script.
    float radius = ToFloat(luaL_optnumber(L, 4, 0));
    float last = ToFloat(luaL_optnumber(L, 5, 1));
    return draw(L, [&] { orvui::utils::DrawOutline(p->context, r, c, radius, orvui::drawbot::kAllEdges, last); });
}

int drawRoundedFill(lua_State* L)
{
    DrawbotProxy* p = checkSurface(L);
    if (!p->surface)
        return 0;
    RectF r;
    ColorRGBA c;
    GetRectF32FromLua(L, 2, r);
    GetColorRGBAFromLua(L, 3, c);
    // Required here, unlike the optional radius of DrawOutline.
    float radius = ToFloat(luaL_checknumber(L, 4));
    return draw(L, [&] { orvui::utils::DrawRoundedFill(p->context, r, c, radius, orvui::drawbot::kAllEdges); });
}

// StrokePath(path, pen), or with any other count StrokePath(path, colour, width).
int strokePath(lua_State* L)
{
    DrawbotProxy* p = checkSurface(L);
    if (!p->surface)
        return 0;
    // A value of the wrong type raises, whereas a released or empty path gives null and, further
    // down, draws nothing.
    PathInterface* path = PathOf(orvlua_checkPathInterface(L, 2));
    // The count includes the surface: StrokePath(path, pen) gives 3. A trailing nil raises it to 4
    // and selects the colour form, so index 3 is then read as a colour.
    if (lua_gettop(L) == 3) {
        PenInterface* pen = orvlua_checkPenInterface(L, 3)->pen;
        if (!path || !pen)
            return 0;
        return draw(L, [&] { p->surface->StrokePath(path, pen); });
    }
    ColorRGBA c;
    GetColorRGBAFromLua(L, 3, c);
    float width = ToFloat(luaL_checknumber(L, 4));
    // Tested only after the colour and width are read, so wrong arguments are reported even when
    // the path is dead.
    if (!path)
        return 0;
    const SupplierInterface* supplier = supplierOf(p);
    return draw(L, [&] {
        // The pen is made for this one stroke and is owned by the lambda, so it is released
        // whether or not StrokePath throws.
        PenP pen(supplier ? supplier->NewPen(c, width) : nullptr);
        p->surface->StrokePath(path, pen.Get());
    });
}

int fillPath(lua_State* L)
{
    DrawbotProxy* p = checkSurface(L);
    if (!p->surface)
        return 0;
    PathInterface* path = PathOf(orvlua_checkPathInterface(L, 2));
    ColorRGBA c;
    GetColorRGBAFromLua(L, 3, c);
    bool flag = optFlag(L, 4);
    if (!path)
        return 0;
    const SupplierInterface* supplier = supplierOf(p);
    return draw(L, [&] {
        // Like the temporary pen of strokePath, the brush lasts only for this call.
        BrushP brush(supplier ? supplier->NewSolidBrush(c) : nullptr);
        p->surface->FillPath(path, brush.Get(), flag);
    });
}

int shadePath(lua_State* L)
{
    SurfaceInterface* s = liveSurface(L);
    if (!s)
        return 0;
    PathInterface* path = PathOf(orvlua_checkPathInterface(L, 2));
    ShaderInterface* shader = orvlua_checkShaderInterface(L, 3)->shader;
    bool flag = optFlag(L, 4);
    // Both objects must still be live; either one released makes the call do nothing.
    if (!path || !shader)
        return 0;
    return draw(L, [&] { s->ShadePath(path, shader, flag); });
}

int clip(lua_State* L)
{
    SurfaceInterface* s = liveSurface(L);
    if (!s)
        return 0;
    PathInterface* path = PathOf(orvlua_checkPathInterface(L, 2));
    // Optional and true by default, at index 3 because Clip takes no brush or shader before it.
    bool flag = optFlag(L, 3);
    if (!path)
        return 0;
    return draw(L, [&] { s->Clip(path, flag); });
}

int getClipBounds(lua_State* L)
{
    SurfaceInterface* s = liveSurface(L);
    if (!s)
        return 0;
    RectI bounds;
    draw(L, [&] { bounds = s->GetClipBounds(); });  // raises on a host failure
    // The host answers integers, which are converted to float for the shared rectangle push; above
    // 16777216 a float can no longer hold every integer.
    RectF r(static_cast<float>(bounds.left), static_cast<float>(bounds.top), static_cast<float>(bounds.width),
            static_cast<float>(bounds.height));
    return PushRectF32ToLua(L, r);
}

// The rectangle widened to whole units: its corners rounded outwards.
RectI widen(const RectF& r)
{
    // Corners are kept within half the int range (infinities included; NaN
    // counts as 0), so nothing narrows out of range and every size between
    // two corners is an int as well. No clip reaches that far: a rectangle
    // beyond it is answered as before.
    constexpr int kFar = INT_MAX / 2;
    // With both corners within kFar = 1073741823 of zero, the largest difference is 2147483646,
    // which still fits in an int.
    const auto corner = [](double v) { return utility::ClampedNumber<int>(v, -kFar, kFar); };
    const int left = corner(std::floor(r.left));
    const int top = corner(std::floor(r.top));
    // The sum is made in double because float would lose units on large values: 16777216 + 1 in
    // float is 16777216 again. For a left of 0.5 and a width of 2.25, the right corner is 2.75,
    // rounded up to 3, and the left is 0, so the width becomes 3.
    const int right = corner(std::ceil(static_cast<double>(r.left) + r.width));
    const int bottom = corner(std::ceil(static_cast<double>(r.top) + r.height));
    return RectI(left, top, right - left, bottom - top);
}

int isWithinClipBounds(lua_State* L)
{
    SurfaceInterface* s = liveSurface(L);
    if (!s)
        return 0;
    RectF r;
    GetRectF32FromLua(L, 2, r);
    bool within = false;
    // The rectangle is widened before the question, so the host tests the whole units that the
    // rectangle touches.
    draw(L, [&] { within = s->IsWithinClipBounds(widen(r)); });
    // The answer is the number 1 or 0, not a boolean. Lua treats 0 as true, so scripts must
    // compare the result with a number.
    lua_pushinteger(L, within ? 1 : 0);
    return 1;
}

int transform(lua_State* L)
{
    SurfaceInterface* s = liveSurface(L);
    if (!s)
        return 0;
    MatrixF32 m;
    GetMatrixF32FromLua(L, 2, m);
    return draw(L, [&] { s->Transform(m); });
}

int getTransform(lua_State* L)
{
    SurfaceInterface* s = liveSurface(L);
    if (!s)
        return 0;
    MatrixF32 m;
    // The matrix is copied out under the guard and pushed afterwards, since pushing uses Lua calls
    // that can raise.
    draw(L, [&] { m = s->GetTransform(); });
    return PushMatrixF32ToLua(L, m);
}

int drawImage(lua_State* L)
{
    SurfaceInterface* s = liveSurface(L);
    if (!s)
        return 0;
    ImageInterface* image = orvlua_checkImage(L, 2)->image;
    PointF at;
    GetPointF32FromLua(L, 3, at);
    // Left out, the opacity is 1.0.
    float opacity = ToFloat(luaL_optnumber(L, 4, 1.0));
    if (!image)
        return 0;
    return draw(L, [&] { s->DrawImage(image, at, opacity); });
}

int drawImage2(lua_State* L)
{
    DrawbotProxy* p = checkSurface(L);
    if (!p->surface)
        return 0;
    ImageInterface* image = orvlua_checkImage(L, 2)->image;
    RectF destination, source;
    GetRectF32FromLua(L, 3, destination);
    // The source rectangle is optional: nil or nothing reaches the host as a null pointer, and
    // source is then not read. It is declared outside the lambda, so its address holds for the
    // whole host call.
    bool hasSource = !lua_isnoneornil(L, 4);
    if (hasSource)
        GetRectF32FromLua(L, 4, source);
    float opacity = ToFloat(luaL_optnumber(L, 5, 1.0));
    if (!image)
        return 0;
    const SupplierInterface* supplier = supplierOf(p);
    return draw(L,
                [&] { p->surface->DrawImage(image, destination, hasSource ? &source : nullptr, opacity, supplier); });
}

// DrawString(text, x, y, colour, [alignment], [size])
int drawString(lua_State* L)
{
    DrawbotProxy* p = checkSurface(L);
    if (!p->surface)
        return 0;
    std::size_t length = 0;
    // The pointer refers to Lua's own string and stays valid while the value remains at index 2.
    // The length is kept with it, so text with embedded zeros is passed on whole.
    const char* text = luaL_checklstring(L, 2, &length);
    // Integer coordinates; a point no 64-bit integer holds draws nothing.
    const std::optional<lua_Integer> x = utility::IntegerArgument<lua_Integer>(L, 3);
    // An optional of an integer has a trivial destructor, so a later argument error may leave this
    // function without skipping any cleanup.
    const std::optional<lua_Integer> y = utility::IntegerArgument<lua_Integer>(L, 4);
    ColorRGBA c;
    GetColorRGBAFromLua(L, 5, c);
    const int alignment = utility::CheckEnumerator(L, 6, luaL_optnumber(L, 6, 0), orvui::drawbot::kTextAlignment_Left,
                                                   orvui::drawbot::kTextAlignment_Right, "alignment");
    bool hasSize = !lua_isnoneornil(L, 7);
    float size = hasSize ? ToFloat(luaL_checknumber(L, 7)) : 0;
    const SupplierInterface* supplier = supplierOf(p);
    // Tested after all arguments are read, so a wrong colour or size is still reported when a
    // coordinate is out of range.
    if (!x || !y)
        return 0;
    return draw(L, [&] {
        // The default size comes from a host call, so it is asked for under the guard and not
        // while the arguments are read.
        if (!hasSize)
            size = orvui::controls::UI_ControlView::DefaultTextSize();
        orvcore::UTF16String wide = orvcore::utility::UTF8to16(std::string_view(text, length));
        // Brush, font and converted text are all created inside the lambda, so they are gone
        // before draw can raise.
        BrushP brush(supplier ? supplier->NewSolidBrush(c) : nullptr);
        FontP font(supplier ? supplier->NewFont(orvui::ui::GetFontName(0), 0, size) : nullptr);
        p->surface->DrawString(wide, brush.Get(), font.Get(), PointF(static_cast<float>(*x), static_cast<float>(*y)),
                               static_cast<orvui::drawbot::TextAlignment>(alignment), 0, 0);
    });
}

int setAntiAliasPolicy(lua_State* L)
{
    SurfaceInterface* s = liveSurface(L);
    if (!s)
        return 0;
    lua_Number policy = luaL_checknumber(L, 2);
    // Compared as a number before the cast, so 1.5, NaN or a huge value is ignored without an
    // error and the conversion to int only sees 0, 1 or 2.
    if (policy != 0 && policy != 1 && policy != 2)
        return 0;
    return draw(L,
                [&] { s->SetAntiAliasPolicy(static_cast<orvui::drawbot::AntiAliasPolicy>(static_cast<int>(policy))); });
}

int getAntiAliasPolicy(lua_State* L)
{
    SurfaceInterface* s = liveSurface(L);
    if (!s)
        return 0;
    lua_pushinteger(L, s->GetAntiAliasPolicy());
    return 1;
}

const luaL_Reg kMethods[] = {
    {"__gc", surfaceGC},
    {"__tostring", surfaceToString},
    {"PushStateStack", pushStateStack},
    {"PopStateStack", popStateStack},
    {"PaintRect", paintRect},
    {"DrawOutline", drawOutline},
    {"DrawRoundedFill", drawRoundedFill},
    {"StrokePath", strokePath},
    {"FillPath", fillPath},
    {"ShadePath", shadePath},
    {"Clip", clip},
    {"GetClipBounds", getClipBounds},
    {"IsWithinClipBounds", isWithinClipBounds},
    {"Transform", transform},
    {"GetTransform", getTransform},
    {"DrawImage", drawImage},
    {"DrawImage2", drawImage2},
    {"DrawString", drawString},
    {"SetAntiAliasPolicy", setAntiAliasPolicy},
    {"GetAntiAliasPolicy", getAntiAliasPolicy},
    {nullptr, nullptr},
};

const luaL_Reg kNoFunctions[] = {{nullptr, nullptr}};

}  // namespace

namespace detail {

// Defined outside the unnamed namespace, so other source files can ensure the metatable before
// creating a surface object without opening this library.
void ensureSurfaceMetatable(lua_State* L)
{
    utility::EnsureMethodMetatable(L, kSurfaceMetatableName, kMethods, "Cannot grow stack for orvSurfaceInterface");
}

}  // namespace detail

int luaopen_orvSurfaceInterface(lua_State* L)
{
    detail::ensureSurfaceMetatable(L);
    luaL_register(L, kLibName, kNoFunctions);
    // Each round pushes a number above the library table and lua_setfield pops it, leaving the
    // table on top as the one result.
    for (const Constant& c : kConstants) {
        lua_pushinteger(L, c.value);
        lua_setfield(L, -2, c.name);
    }
    return 1;
}

}  // namespace orvlua::drawbot
