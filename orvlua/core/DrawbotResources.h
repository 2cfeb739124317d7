// The drawing resources of scripts: images, paths, pens, shaders and the
// supplier that makes them (modules "orvlua.drawbot.orvImageInterface",
// "orvlua.drawbot.orvPathInterface", "orvlua.drawbot.PenInterface",
// "orvlua.drawbot.ShaderInterface", "orvlua.drawbot.orvSupplier").
//
// Paths, pens and shaders are made from a live drawing object and live until
// Release or collection; images hold one counted reference; after Release an
// object is dead and its methods give no result, and __gc of a dead object
// frees nothing more. __gc is not reachable as a method.
//
// A supplier object borrows the host's supplier. One handed out by a drawing
// object's GetSupplier dies with that drawing context's scope (the supplier
// may go with the context); one pushed by the host through PushSupplierToLua
// keeps its pointer, which the host must keep valid.
#ifndef ORVLUA_CORE_DRAWBOTRESOURCES_H
#define ORVLUA_CORE_DRAWBOTRESOURCES_H

#include <boost/intrusive_ptr.hpp>
#include <lua.hpp>

#include "outside/host/orvui_drawbot.h"

namespace orvlua::drawbot {

using orvui::drawbot::ImageInterface;
using orvui::drawbot::PathP;
using orvui::drawbot::PenInterface;
using orvui::drawbot::ShaderInterface;
using orvui::drawbot::SupplierInterface;

extern const char* const kImageMetatableName;     // "orvlua.orvImageInterface"
extern const char* const kPathMetatableName;      // "orvlua.orvPathInterface"
extern const char* const kPenMetatableName;       // "orvlua.drawbot.PenInterface"
extern const char* const kShaderMetatableName;    // "orvlua.Shader"
extern const char* const kSupplierMetatableName;  // "orvlua.drawbot.orvSupplierInterface"

// Userdata blocks; each pointer is null once released.
struct ImageProxy {
    ImageInterface* image;  // one counted reference
};
struct PathProxy {
    PathP* handle;  // owned heap handle; may hold no path
};
struct PenProxy {
    PenInterface* pen;  // one counted reference
};
struct ShaderProxy {
    ShaderInterface* shader;  // one counted reference
};
struct SupplierProxy {
    const SupplierInterface* supplier;  // borrowed; null once its drawing context is gone
};

// Pushes a new image object holding its own reference (a null image gives an
// object whose methods do nothing). Safe to call with C++ objects alive: a
// memory error pushes nil instead. Returns 1.
int newProxyFromImage(lua_State* L, boost::intrusive_ptr<ImageInterface> image);

// Pushes a new supplier object borrowing supplier; out receives its block.
// Safe with C++ objects alive (nil on a memory error, out then null). Returns 1.
int PushSupplierToLua(lua_State* L, const SupplierInterface* supplier, SupplierProxy** out = nullptr);

// The blocks at index, tested against their metatables (the standard argument
// error for any other value). Callers test the pointer for null.
SupplierProxy* orvlua_checkSupplier(lua_State* L, int index);
ImageProxy* orvlua_checkImage(lua_State* L, int index);
PathProxy* orvlua_checkPathInterface(lua_State* L, int index);
PenProxy* orvlua_checkPenInterface(lua_State* L, int index);
ShaderProxy* orvlua_checkShaderInterface(lua_State* L, int index);

// The path a path object draws, or null when released or empty.
orvui::drawbot::PathInterface* PathOf(const PathProxy* proxy);

// Openers: each leaves its library table on the stack and returns 1.
int luaopen_orvImageInterface(lua_State* L);
int luaopen_orvPathInterface(lua_State* L);
int luaopen_orvluaSupplier(lua_State* L);

}  // namespace orvlua::drawbot

extern "C" {
int luaopen_orvlua_drawbot_PenInterface(lua_State* L);
int luaopen_orvlua_drawbot_ShaderInterface(lua_State* L);
}

#endif
