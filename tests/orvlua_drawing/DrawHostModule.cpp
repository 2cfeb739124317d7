// The test-only Lua module "orvdrawhost": the host's side of orvlua's drawing
// and data-transfer bindings, as the control bindings and track views call
// them. A canvas runs a Lua function as a draw callback (the function, then
// the drawing object from AcquireDrawbotProxy, then the extra arguments, under
// lua_pcall) and keeps the journal and pixels of what it drew; lend() lends
// received data to a Lua function the way a drop callback does; the read and
// push functions run the value conversions on their own.
//
//   local host = require "orvdrawhost"
//   local c = host.newCanvas(40, 30)
//   local ok, result, balanced = c:draw(function(db) ... end)
#include <string>
#include <vector>

#include <lua.hpp>

#include "orvlua/core/DataTransfer.h"
#include "orvlua/core/Drawbot.h"
#include "orvlua/core/DrawbotResources.h"
#include "orvlua/core/DrawbotValues.h"
#include "outside/host/orvui_datatransfer.h"
#include "outside/host/orvui_drawbot.h"
#include "outside/host/orvui_ui.h"
#include "outside/host/orvui_utility.h"

namespace {

using namespace orvlua::drawbot;
using orvui::drawbot::Drawbot;

const char* const kCanvasMeta = "orvdrawhost.Canvas";

struct CanvasHandle {
    orvhost::Canvas* canvas;
    Drawbot* context;  // the canvas's own, or one without a supplier
    bool ownContext;
};

CanvasHandle* checkCanvas(lua_State* L)
{
    return static_cast<CanvasHandle*>(luaL_checkudata(L, 1, kCanvasMeta));
}

// newCanvas(w, h [, withoutSupplier])
int newCanvas(lua_State* L)
{
    int w = static_cast<int>(luaL_checkinteger(L, 1)), h = static_cast<int>(luaL_checkinteger(L, 2));
    luaL_argcheck(L, w > 0 && h > 0 && w <= 4096 && h <= 4096, 1, "canvas size out of range");
    bool withoutSupplier = lua_toboolean(L, 3);
    auto* c = static_cast<CanvasHandle*>(lua_newuserdata(L, sizeof(CanvasHandle)));
    c->canvas = new orvhost::Canvas(w, h);
    c->ownContext = withoutSupplier;
    c->context = withoutSupplier ? new Drawbot(nullptr, c->canvas->GetSurface()) : c->canvas->GetDrawbot();
    luaL_getmetatable(L, kCanvasMeta);
    lua_setmetatable(L, -2);
    return 1;
}

int canvasGC(lua_State* L)
{
    CanvasHandle* c = checkCanvas(L);
    if (c->ownContext)
        delete c->context;
    delete c->canvas;
    c->canvas = nullptr;
    c->context = nullptr;
    return 0;
}

// canvas:draw(fn, ...) -> ok, first result or error, balanced
// balanced: the stack held exactly the call's one result after the scope ended.
int canvasDraw(lua_State* L)
{
    CanvasHandle* c = checkCanvas(L);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    int extra = lua_gettop(L) - 2;
    int top = lua_gettop(L);
    int status;
    {
        lua_pushvalue(L, 2); /* push function */
        int nargs = 0;
        AcquireDrawbotProxy scope(L, c->context, nargs);
        for (int i = 0; i < extra; ++i)
            lua_pushvalue(L, 3 + i);
        nargs += extra;
        status = lua_pcall(L, nargs, 1, 0);
    }
    bool balanced = lua_gettop(L) == top + 1;
    lua_pushboolean(L, status == 0);
    lua_insert(L, -2);
    lua_pushboolean(L, balanced);
    return 3;
}

int canvasJournal(lua_State* L)
{
    const auto& j = checkCanvas(L)->canvas->GetJournal();
    lua_createtable(L, static_cast<int>(j.size()), 0);
    for (std::size_t i = 0; i < j.size(); ++i) {
        lua_pushlstring(L, j[i].data(), j[i].size());
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

int canvasClearJournal(lua_State* L)
{
    checkCanvas(L)->canvas->ClearJournal();
    return 0;
}

int canvasPixel(lua_State* L)
{
    CanvasHandle* c = checkCanvas(L);
    auto p = c->canvas->Pixel(static_cast<int>(luaL_checkinteger(L, 2)), static_cast<int>(luaL_checkinteger(L, 3)));
    lua_pushnumber(L, p.red);
    lua_pushnumber(L, p.green);
    lua_pushnumber(L, p.blue);
    lua_pushnumber(L, p.alpha);
    return 4;
}

int canvasSave(lua_State* L)
{
    CanvasHandle* c = checkCanvas(L);
    lua_pushboolean(L, c->canvas->SavePNG(luaL_checkstring(L, 2)));
    return 1;
}

// A supplier object pushed by the host for its own supplier.
int canvasSupplier(lua_State* L)
{
    CanvasHandle* c = checkCanvas(L);
    return PushSupplierToLua(L, c->context->GetSupplier());
}

// What a host caller sees through orvlua_checkSupplier: "canvas" when the
// object reaches this canvas's supplier, "none" when its pointer is cleared.
int canvasSupplierOf(lua_State* L)
{
    CanvasHandle* c = checkCanvas(L);
    const SupplierProxy* p = orvlua_checkSupplier(L, 2);
    lua_pushstring(L, !p->supplier ? "none" : p->supplier == c->canvas->GetSupplier() ? "canvas" : "other");
    return 1;
}

// ---- conversions ----

int readPoint(lua_State* L)
{
    PointF32 p;
    GetPointF32FromLua(L, 1, p);
    lua_pushnumber(L, p.x);
    lua_pushnumber(L, p.y);
    return 2;
}

int readRect(lua_State* L)
{
    RectF32 r;
    GetRectF32FromLua(L, 1, r);
    lua_pushnumber(L, r.left);
    lua_pushnumber(L, r.top);
    lua_pushnumber(L, r.width);
    lua_pushnumber(L, r.height);
    return 4;
}

int readRect32(lua_State* L)
{
    Rect32 r;
    GetRect32FromLua(L, 1, r);
    lua_pushinteger(L, r.left);
    lua_pushinteger(L, r.top);
    lua_pushinteger(L, r.width);
    lua_pushinteger(L, r.height);
    return 4;
}

int readColor(lua_State* L)
{
    ColorRGBA c;
    GetColorRGBAFromLua(L, 1, c);
    lua_pushnumber(L, c.red);
    lua_pushnumber(L, c.green);
    lua_pushnumber(L, c.blue);
    lua_pushnumber(L, c.alpha);
    return 4;
}

int readMatrix(lua_State* L)
{
    MatrixF32 m;
    GetMatrixF32FromLua(L, 1, m);
    for (int i = 0; i < 9; ++i)
        lua_pushnumber(L, m.m[i / 3][i % 3]);
    return 9;
}

float arg(lua_State* L, int i)
{
    return static_cast<float>(luaL_checknumber(L, i));
}

// Each push function answers the pushed value and how many values the pusher left.
int finishPush(lua_State* L, int top, int returned)
{
    lua_pushinteger(L, lua_gettop(L) - top);
    lua_pushinteger(L, returned);
    return 3;
}

int pushPoint(lua_State* L)
{
    PointF32 p(arg(L, 1), arg(L, 2));
    int top = lua_gettop(L);
    return finishPush(L, top, PushPointF32ToLua(L, p));
}

int pushRect(lua_State* L)
{
    RectF32 r(arg(L, 1), arg(L, 2), arg(L, 3), arg(L, 4));
    int top = lua_gettop(L);
    return finishPush(L, top, PushRectF32ToLua(L, r));
}

int pushRect32(lua_State* L)
{
    Rect32 r(static_cast<int>(luaL_checkinteger(L, 1)), static_cast<int>(luaL_checkinteger(L, 2)),
             static_cast<int>(luaL_checkinteger(L, 3)), static_cast<int>(luaL_checkinteger(L, 4)));
    int top = lua_gettop(L);
    return finishPush(L, top, PushRect32ToLua(L, r));
}

int pushColor(lua_State* L)
{
    ColorRGBA c(arg(L, 1), arg(L, 2), arg(L, 3), arg(L, 4));
    int top = lua_gettop(L);
    return finishPush(L, top, PushColorRGBAToLua(L, c));
}

int pushMatrix(lua_State* L)
{
    MatrixF32 m;
    for (int i = 0; i < 9; ++i)
        m.m[i / 3][i % 3] = arg(L, i + 1);
    int top = lua_gettop(L);
    return finishPush(L, top, PushMatrixF32ToLua(L, m));
}

// ---- images ----

// image(w, h [, r, g, b, a]) -> an image object of one colour, held only by the object.
int image(lua_State* L)
{
    int w = static_cast<int>(luaL_checkinteger(L, 1)), h = static_cast<int>(luaL_checkinteger(L, 2));
    orvui::drawbot::ColorRGBA c(
        static_cast<float>(luaL_optnumber(L, 3, 1)), static_cast<float>(luaL_optnumber(L, 4, 0)),
        static_cast<float>(luaL_optnumber(L, 5, 0)), static_cast<float>(luaL_optnumber(L, 6, 1)));
    boost::intrusive_ptr<ImageInterface> img(ImageInterface::NewSolid(w, h, c));
    return newProxyFromImage(L, img);  // the local reference goes when this returns
}

int liveObjects(lua_State* L)
{
    lua_pushinteger(L, orvcore::utility::RefCountedObject::LiveObjectCount());
    return 1;
}

int flashDelay(lua_State* L)
{
    lua_pushnumber(L, orvui::drawbot::GetRedrawDebugFlashDelay());
    return 1;
}

// ---- data transfer ----

orvui::datatransfer::Items readItems(lua_State* L, int index)
{
    orvui::datatransfer::Items items;
    luaL_checktype(L, index, LUA_TTABLE);
    lua_pushnil(L);
    while (lua_next(L, index)) {
        items[orvcore::utility::UTF8to16(luaL_checkstring(L, -2))] =
            orvui::datatransfer::TextBytes(orvcore::utility::UTF8to16(luaL_checkstring(L, -1)));
        lua_pop(L, 1);
    }
    return items;
}

// lend(items, fn) -> ok, first result: fn gets lent received data, which is
// released and deleted by the host after the call.
int lend(lua_State* L)
{
    luaL_checktype(L, 2, LUA_TFUNCTION);
    auto* data = new orvui::datatransfer::OS_ReceiveData(readItems(L, 1));
    lua_pushvalue(L, 2);
    orvlua::datatransfer::OSReceiveDataProxy* record = nullptr;
    orvlua::datatransfer::PushReceiveDataToLua(L, data, &record);
    int status = lua_pcall(L, 1, 1, 0);
    orvlua::datatransfer::ReleaseReceiveData(record);
    delete data;
    lua_pushboolean(L, status == 0);
    lua_insert(L, -2);
    return 2;
}

// give(items) -> a received-data object that owns its data.
int give(lua_State* L)
{
    auto* data = new orvui::datatransfer::OS_ReceiveData(readItems(L, 1));
    return orvlua::datatransfer::PushReceiveDataToLua(L, data);
}

int liveReceiveData(lua_State* L)
{
    lua_pushinteger(L, orvui::datatransfer::OS_ReceiveDataBase::LiveCount());
    return 1;
}

int isCustomType(lua_State* L)
{
    lua_pushboolean(
        L, orvui::datatransfer::IsCustomDataTypeRegistered(orvcore::utility::UTF8to16(luaL_checkstring(L, 1))));
    return 1;
}

int setThemeColor(lua_State* L)
{
    orvhost::SetThemeColor(static_cast<int>(luaL_checkinteger(L, 1)), arg(L, 2), arg(L, 3), arg(L, 4), arg(L, 5));
    return 0;
}

// setMonitors{{l, t, w, h}, ...}
int setMonitors(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    std::vector<orvcore::geom::RectT<int>> monitors;
    for (int i = 1;; ++i) {
        lua_rawgeti(L, 1, i);
        if (!lua_istable(L, -1)) {
            lua_pop(L, 1);
            break;
        }
        int v[4];
        for (int k = 0; k < 4; ++k) {
            lua_rawgeti(L, -1, k + 1);
            v[k] = static_cast<int>(lua_tointeger(L, -1));
            lua_pop(L, 1);
        }
        monitors.emplace_back(v[0], v[1], v[2], v[3]);
        lua_pop(L, 1);
    }
    orvhost::SetMonitors(monitors);
    return 0;
}

const luaL_Reg kCanvasMethods[] = {
    {"draw", canvasDraw}, {"journal", canvasJournal},   {"clearJournal", canvasClearJournal}, {"pixel", canvasPixel},
    {"save", canvasSave}, {"supplier", canvasSupplier}, {"supplierOf", canvasSupplierOf},     {nullptr, nullptr}};

const luaL_Reg kLibrary[] = {{"newCanvas", newCanvas},
                             {"readPoint", readPoint},
                             {"readRect", readRect},
                             {"readRect32", readRect32},
                             {"readColor", readColor},
                             {"readMatrix", readMatrix},
                             {"pushPoint", pushPoint},
                             {"pushRect", pushRect},
                             {"pushRect32", pushRect32},
                             {"pushColor", pushColor},
                             {"pushMatrix", pushMatrix},
                             {"image", image},
                             {"liveObjects", liveObjects},
                             {"flashDelay", flashDelay},
                             {"lend", lend},
                             {"give", give},
                             {"liveReceiveData", liveReceiveData},
                             {"isCustomType", isCustomType},
                             {"setMonitors", setMonitors},
                             {"setThemeColor", setThemeColor},
                             {nullptr, nullptr}};

}  // namespace

extern "C" __attribute__((visibility("default"))) int luaopen_orvdrawhost(lua_State* L)
{
    luaL_newmetatable(L, kCanvasMeta);
    lua_newtable(L);
    luaL_register(L, nullptr, kCanvasMethods);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, canvasGC);
    lua_setfield(L, -2, "__gc");
    lua_pop(L, 1);
    luaL_register(L, "orvdrawhost", kLibrary);
    return 1;
}
