// The drawing context for scripts: the proxy record behind every drawing
// object ("orvlua.orvDrawbot") and surface object ("orvlua.orvSurfaceInterface"),
// the scope that lends a drawing context to a script for one callback, and the
// module "orvDrawbot".
//
// Scripts draw only inside callbacks. A host caller pushes its Lua function,
// constructs an AcquireDrawbotProxy (which pushes the drawing object), calls
// the function and lets the scope end. When it ends, the drawing object and
// every surface object and supplier object handed out for that context are
// dead: their methods give no result, whatever the script kept. The records
// that C++ points into (the scope's drawing object, the linked surfaces, a
// drawing object's cached surface) are anchored in the state, so invalidating
// them never writes into a collected userdata.
//
// Runs on the thread of the Lua state only; the registry of links is not locked.
#ifndef ORVLUA_CORE_DRAWBOT_H
#define ORVLUA_CORE_DRAWBOT_H

#include <lua.hpp>

#include "outside/host/orvui_drawbot.h"

namespace orvlua::drawbot {

using orvui::drawbot::Drawbot;
using orvui::drawbot::SupplierInterface;
using orvui::drawbot::SurfaceInterface;

extern const char* const kDrawbotMetatableName;  // "orvlua.orvDrawbot"
extern const char* const kSurfaceMetatableName;  // "orvlua.orvSurfaceInterface"

// The userdata block of a drawing object and of a surface object. It owns
// nothing.
struct DrawbotProxy {
    Drawbot* context;             // null once invalidated
    SurfaceInterface* surface;    // null in a drawing object; null once invalidated
    DrawbotProxy* cachedSurface;  // a drawing object's surface object (first GetSurface), else null
};

// Pushes a new drawing object {context, null, null}; out receives its record
// when not null. Returns 1.
int newProxyFromDrawbot(lua_State* L, Drawbot* context, DrawbotProxy** out = nullptr);

// The drawing object at index (the standard argument error for any other
// value). Its context is null when it is dead.
DrawbotProxy* orvlua_checkDrawbot(lua_State* L, int index);

// Pushes the surface object of the drawing object drawProxy: the one it
// already caches, else a new one {null, surface, null} that it caches and
// that is linked to context until a scope on context ends. out receives the
// surface record when not null. Returns 1.
int newProxyFromSurface(lua_State* L, Drawbot* context, SurfaceInterface* surface, DrawbotProxy* drawProxy,
                        DrawbotProxy** out = nullptr);

// Links a surface record to context (appended to the context's list). The
// record must be anchored for as long as it stays linked; newProxyFromSurface
// does both.
void SurfaceBeginScope(Drawbot* context, DrawbotProxy* surfaceProxy);

// Kills every surface object (and every supplier object from GetSupplier)
// linked to context and forgets the links; nothing when context has none.
void InvalidateDrawbotSubObjects(Drawbot* context) noexcept;

// Clears the record's context and surface.
void InvalidateProxy(DrawbotProxy* proxy) noexcept;

// The scope that lends a drawing context to one Lua call. The constructor
// pushes a new drawing object for context and sets argCount to 1 (the caller
// has pushed its function before and passes the count to its protected call).
// Should the state run out of memory, nil is pushed in its place. The
// destructor kills the surface objects linked to context and then the
// drawing object itself.
class AcquireDrawbotProxy {
public:
    AcquireDrawbotProxy(lua_State* L, Drawbot* context, int& argCount);
    ~AcquireDrawbotProxy();
    AcquireDrawbotProxy(const AcquireDrawbotProxy&) = delete;
    AcquireDrawbotProxy& operator=(const AcquireDrawbotProxy&) = delete;

    DrawbotProxy* GetProxy() const { return mProxy; }

private:
    DrawbotProxy* mProxy;
    lua_State* mL;
};

// Creates the metatable "orvlua.orvDrawbot" and the library "orvDrawbot";
// leaves the metatable and the library on the stack and returns 1.
int luaopen_orvluaDrawbot(lua_State* L);

struct SupplierProxy;

namespace detail {
// Makes sure the registry holds the metatable of that name, creating it
// with its methods when missing. Stack: unchanged.
void ensureDrawbotMetatable(lua_State* L);
void ensureSurfaceMetatable(lua_State* L);
// Links an anchored supplier object to context, like a surface.
void LinkSupplier(Drawbot* context, SupplierProxy* slot);
}  // namespace detail

}  // namespace orvlua::drawbot

#endif
