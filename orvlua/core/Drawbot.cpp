#include "orvlua/core/Drawbot.h"

#include <climits>
#include <map>
#include <vector>

#include "luaguard/LuaGuard.h"
#include "orvlua/core/Anchors.h"
#include "orvlua/core/DrawbotResources.h"
#include "orvlua/core/LuaUtilities.h"
#include "orvlua/core/ScriptIntegers.h"

namespace orvlua::drawbot {

const char* const kDrawbotMetatableName = "orvlua.orvDrawbot";

// Surface records handed out per drawing context, in creation order; an entry
// lives from the first surface of a context until a scope on it ends.
std::map<Drawbot*, std::vector<DrawbotProxy*>> sLinkedObjects;

namespace {

const char* const kLibName = "orvDrawbot";

// Supplier objects handed out by GetSupplier, per drawing context: the
// supplier may go with the context, so they die with its scope too.
std::map<Drawbot*, std::vector<SupplierProxy*>> sLinkedSuppliers;

// Index of the cached surface object in a drawing object's environment table.
const int kCachedSurfaceSlot = 1;

DrawbotProxy* newRecord(lua_State* L, const char* metatable)
{
    auto* p = static_cast<DrawbotProxy*>(lua_newuserdata(L, sizeof(DrawbotProxy))); /* push userdata */
    p->context = nullptr;
    p->surface = nullptr;
    p->cachedSurface = nullptr;
    luaL_getmetatable(L, metatable);
    lua_setmetatable(L, -2);
    return p;
}

int ensureDrawbotMetatableJob(lua_State* L)
{
    detail::ensureDrawbotMetatable(L);
    return 0;
}

// The record owns nothing; only the anchor of its cached surface object goes.
int drawbotGC(lua_State* L)
{
    auto* p = static_cast<DrawbotProxy*>(luaL_checkudata(L, 1, kDrawbotMetatableName));
    if (p->cachedSurface)
        anchors::Drop(L, &p->cachedSurface);
    return 0;
}

int drawbotToString(lua_State* L)
{
    DrawbotProxy* p = orvlua_checkDrawbot(L, 1);
    lua_pushfstring(L, "orvDrawbot(%p)", static_cast<void*>(p->context));
    return 1;
}

int drawbotGetSurface(lua_State* L)
{
    DrawbotProxy* p = orvlua_checkDrawbot(L, 1);
    if (!p->context)
        return 0;
    DrawbotProxy* surface = nullptr;
    newProxyFromSurface(L, p->context, p->context->GetSurface(), p, &surface);
    surface->context = p->context;
    return 1;
}

int drawbotGetSupplier(lua_State* L)
{
    DrawbotProxy* p = orvlua_checkDrawbot(L, 1);
    if (!p->context)
        return 0;
    SupplierProxy* slot = nullptr;
    PushSupplierToLua(L, p->context->GetSupplier(), &slot);
    if (!slot)
        return luaL_error(L, "not enough memory");
    anchors::Hold(L, -1, slot);
    luaguard::Failure f;
    luaguard::guarded([&] { detail::LinkSupplier(p->context, slot); }, f);
    if (f.failed) {
        anchors::Drop(L, slot);
        return luaguard::raise(L, f);
    }
    return 1;
}

int drawbotSetRedrawDebugFlashDelay(lua_State* L)
{
    // Clamped to the unsigned 32-bit range (NaN gives 0).
    const unsigned delay = utility::ClampedNumber<unsigned>(luaL_checknumber(L, 1));
    orvui::drawbot::SetRedrawDebugFlashDelay(delay);
    return 0;
}

const luaL_Reg kMethods[] = {
    {"__gc", drawbotGC},
    {"__tostring", drawbotToString},
    {"GetSurface", drawbotGetSurface},
    {"GetSupplier", drawbotGetSupplier},
    {nullptr, nullptr},
};

const luaL_Reg kLibFunctions[] = {
    {"SetRedrawDebugFlashDelay", drawbotSetRedrawDebugFlashDelay},
    {nullptr, nullptr},
};

}  // namespace

namespace detail {

void ensureDrawbotMetatable(lua_State* L)
{
    utility::EnsureMethodMetatable(L, kDrawbotMetatableName, kMethods, "Cannot grow stack for orvDrawbot");
}

void LinkSupplier(Drawbot* context, SupplierProxy* slot)
{
    sLinkedSuppliers[context].push_back(slot);
}

}  // namespace detail

int newProxyFromDrawbot(lua_State* L, Drawbot* context, DrawbotProxy** out)
{
    detail::ensureDrawbotMetatable(L);
    DrawbotProxy* p = newRecord(L, kDrawbotMetatableName);
    p->context = context;
    if (out)
        *out = p;
    return 1;
}

DrawbotProxy* orvlua_checkDrawbot(lua_State* L, int index)
{
    return static_cast<DrawbotProxy*>(luaL_checkudata(L, index, kDrawbotMetatableName));
}

int newProxyFromSurface(lua_State* L, Drawbot* context, SurfaceInterface* surface, DrawbotProxy* drawProxy,
                        DrawbotProxy** out)
{
    luaL_checkstack(L, 4, "Cannot grow stack for orvSurfaceInterface");
    anchors::Flush(L);
    if (drawProxy->cachedSurface) {
        // The same Lua value again, live or dead.
        anchors::Push(L, &drawProxy->cachedSurface);
        if (out)
            *out = drawProxy->cachedSurface;
        return 1;
    }
    detail::ensureSurfaceMetatable(L);
    DrawbotProxy* s = newRecord(L, kSurfaceMetatableName); /* push surface */
    s->surface = surface;
    // Two anchors: one for the drawing object's cache (keyed by its cache
    // field, dropped when the drawing object is collected), one for the link
    // (keyed by the surface record, dropped when a scope on context ends).
    anchors::Hold(L, -1, &drawProxy->cachedSurface);
    anchors::Hold(L, -1, s);
    luaguard::Failure f;
    luaguard::guarded([&] { SurfaceBeginScope(context, s); }, f);
    if (f.failed) {
        anchors::Drop(L, s);
        anchors::Drop(L, &drawProxy->cachedSurface);
        return luaguard::raise(L, f);
    }
    drawProxy->cachedSurface = s;
    if (out)
        *out = s;
    return 1;
}

void SurfaceBeginScope(Drawbot* context, DrawbotProxy* surfaceProxy)
{
    sLinkedObjects[context].push_back(surfaceProxy);
}

void InvalidateDrawbotSubObjects(Drawbot* context) noexcept
{
    auto it = sLinkedObjects.find(context);
    if (it != sLinkedObjects.end()) {
        for (DrawbotProxy* p : it->second) {
            InvalidateProxy(p);
            anchors::DropLater(p);
        }
        sLinkedObjects.erase(it);
    }
    auto sit = sLinkedSuppliers.find(context);
    if (sit != sLinkedSuppliers.end()) {
        for (SupplierProxy* slot : sit->second) {
            slot->supplier = nullptr;
            anchors::DropLater(slot);
        }
        sLinkedSuppliers.erase(sit);
    }
}

void InvalidateProxy(DrawbotProxy* proxy) noexcept
{
    proxy->context = nullptr;
    proxy->surface = nullptr;
}

AcquireDrawbotProxy::AcquireDrawbotProxy(lua_State* L, Drawbot* context, int& argCount) : mProxy(nullptr), mL(L)
{
    // Made under protected calls: a memory error must not unwind through the
    // host's frame.
    void* block = nullptr;
    if (lua_cpcall(L, ensureDrawbotMetatableJob, nullptr) != 0)
        lua_pop(L, 1); /* error message */
    else
        block = anchors::NewUserdataProtected(L, sizeof(DrawbotProxy), kDrawbotMetatableName, true);
    if (block) { /* drawing object pushed, anchored until the scope ends */
        mProxy = static_cast<DrawbotProxy*>(block);
        mProxy->context = context;
    } else {
        lua_pushnil(L);
    }
    argCount = 1;
}

AcquireDrawbotProxy::~AcquireDrawbotProxy()
{
    if (!mProxy)
        return;
    InvalidateDrawbotSubObjects(mProxy->context);
    InvalidateProxy(mProxy);
    anchors::Drop(mL, mProxy);
    anchors::Flush(mL);
}

int luaopen_orvluaDrawbot(lua_State* L)
{
    detail::ensureDrawbotMetatable(L);
    luaL_getmetatable(L, kDrawbotMetatableName); /* push metatable */
    luaL_register(L, kLibName, kLibFunctions);   /* push library */
    return 1;
}

}  // namespace orvlua::drawbot
