/*
 * Wraps host track views in Lua userdata that hold a single pointer slot, and converts coordinates
 * or requests redraws through that slot. Methods read the slot first, return nothing when it is
 * null, and otherwise call the host inside a guard. pushNewHandle makes the handles for both host
 * entry points: anchored ones, whose slot AcquireTrackViewProxy clears at its end, and unanchored
 * ones, whose life is left to the Lua collector. It also creates the metatable on demand, so
 * handles can be pushed before the module is opened.
 */
#include "orvlua/core/TrackView.h"

#include "luaguard/LuaGuard.h"
#include "orvlua/core/Anchors.h"
#include "orvlua/core/DrawbotValues.h"
#include "orvlua/core/LuaUtilities.h"

namespace orvlua::trackview {

const char* const kTrackViewMetatableName = "orvlua.orvTrackView";

namespace {

using ::ulm::trackview::ORVPlatformView;
using View = ::ulm::trackview::TrackView;
using drawbot::PointF32;
using drawbot::RectF32;

const char* const kTrackViewLibName = "orvTrackView";
// Even with an empty list luaL_register creates the library table; what scripts can do with a view
// lies in the handle's methods.
const luaL_Reg kNoFunctions[] = {{nullptr, nullptr}};

// The view of the handle at index; null for a cleared handle.
View* liveView(lua_State* L, int index)
{
    // luaL_checkudata raises an error for a wrong value, so the dereference is reached only with a
    // real slot.
    return *orvlua_checkTrackView(L, index);
}

int lua_DataArea(lua_State* L)
{
    View* view = liveView(L, 1);
    if (!view)
        return 0;
    RectF32 area;
    luaguard::Failure f;
    luaguard::guarded([&] { area = view->DataArea(); }, f);
    if (f.failed)
        return luaguard::raise(L, f);
    return drawbot::PushRectF32ToLua(L, area);
}

int lua_DataPointToLocal(lua_State* L)
{
    View* view = liveView(L, 1);
    if (!view)
        return 0;
    PointF32 point;
    drawbot::GetPointF32FromLua(L, 2, point);
    luaguard::Failure f;
    // DataToLocal changes its argument in place: point goes in with data coordinates and comes out
    // with local ones.
    luaguard::guarded([&] { view->DataToLocal(point); }, f);
    if (f.failed)
        return luaguard::raise(L, f);
    return drawbot::PushPointF32ToLua(L, point);
}

int lua_DataRectToLocal(lua_State* L)
{
    View* view = liveView(L, 1);
    if (!view)
        return 0;
    RectF32 rect;
    drawbot::GetRectF32FromLua(L, 2, rect);
    luaguard::Failure f;
    luaguard::guarded([&] { view->DataToLocal(rect); }, f);
    if (f.failed)
        return luaguard::raise(L, f);
    return drawbot::PushRectF32ToLua(L, rect);
}

// The view's platform view when it is the host's own kind; other platform
// views cannot be asked to redraw.
template <class Op>
int withPlatformView(lua_State* L, Op&& op)
{
    View* view = liveView(L, 1);
    if (!view)
        return 0;
    luaguard::Failure f;
    luaguard::guarded(
        [&] {
            // A null platform view also makes the cast give null, so op is skipped and the script
            // sees no error.
            if (auto* platform = dynamic_cast<ORVPlatformView*>(view->GetPlatformView()))
                op(*view, *platform);
        },
        f);
    if (f.failed)
        return luaguard::raise(L, f);
    return 0;
}

int lua_UpdateNow(lua_State* L)
{
    return withPlatformView(L, [](View&, ORVPlatformView& platform) { platform.UpdateNow(); });
}

int lua_InvalidateNow(lua_State* L)
{
    // Only the data area is marked for redraw, not the whole view.
    return withPlatformView(L, [](View& view, ORVPlatformView& platform) { platform.Invalidate(view.DataArea()); });
}

const luaL_Reg kTrackViewMethods[] = {
    {"DataArea", lua_DataArea},   {"DataPointToLocal", lua_DataPointToLocal}, {"DataRectToLocal", lua_DataRectToLocal},
    {"UpdateNow", lua_UpdateNow}, {"InvalidateNow", lua_InvalidateNow},       {nullptr, nullptr}};

// Creates the metatable when the registry lacks it. Stack: unchanged.
void ensureMetatable(lua_State* L)
{
    utility::EnsureMethodMetatable(L, kTrackViewMetatableName, kTrackViewMethods, "Cannot grow stack for track views");
}

// Has the lua_CFunction shape that lua_cpcall needs, so an error while the metatable is made comes
// back as a status instead of passing through host code.
int ensureMetatableJob(lua_State* L)
{
    ensureMetatable(L);
    return 0;
}

// For host code: a new handle on the stack, or nil when out of memory.
View** pushNewHandle(lua_State* L, View* view, bool anchored) noexcept
{
    void* block = nullptr;
    if (lua_cpcall(L, ensureMetatableJob, nullptr) != 0)
        lua_pop(L, 1); /* error message */
    else
        block = anchors::NewUserdataProtected(L, sizeof(View*), kTrackViewMetatableName, anchored);
    // Either way exactly one value is left on the stack, the handle or nil, which is why callers
    // can count on one argument.
    if (!block) {
        lua_pushnil(L);
        return nullptr;
    }
    auto* slot = static_cast<View**>(block);
    *slot = view;
    return slot;
}

}  // namespace

AcquireTrackViewProxy::AcquireTrackViewProxy(lua_State* state, View* view, int& argCount)
    : L(state), handle(nullptr), token(core::GetStateToken(state))
{
    handle = pushNewHandle(L, view, true);
    // Set to 1 even when nil was pushed, so the caller can pass the count on or pop it without
    // asking whether a handle was made.
    argCount = 1;
}

AcquireTrackViewProxy::~AcquireTrackViewProxy()
{
    // A closed state has freed the handle with everything else.
    if (!handle || !core::IsOpen(token))
        return;
    *handle = nullptr;
    // The slot is cleared first because it lies inside the userdata: without its anchor the block
    // may be collected, and writing to it would then touch freed memory.
    anchors::Drop(L, handle);
}

void AcquireTrackViewProxy::PushHandle() const
{
    // The token is asked before L is used for the anchor. In the nil case L must still be a live
    // state, since the nil is pushed on it.
    if (handle && core::IsOpen(token))
        anchors::Push(L, handle);
    else
        lua_pushnil(L);
}

View** orvlua_checkTrackView(lua_State* L, int index)
{
    return static_cast<View**>(luaL_checkudata(L, index, kTrackViewMetatableName));
}

int TrackView::InitLua(lua_State* L)
{
    return luaopen_orvluaTrackView(L);
}

}  // namespace orvlua::trackview

extern "C" __attribute__((visibility("default"))) int luaopen_orvluaTrackView(lua_State* L)
{
    orvlua::trackview::ensureMetatable(L);
    luaL_register(L, orvlua::trackview::kTrackViewLibName, orvlua::trackview::kNoFunctions); /* push library */
    return 1;
}

extern "C" __attribute__((visibility("default"))) int newProxyFromTrackView(lua_State* L,
                                                                            ::ulm::trackview::TrackView* view,
                                                                            ::ulm::trackview::TrackView*** slot)
{
    ::ulm::trackview::TrackView** handle = orvlua::trackview::pushNewHandle(L, view, false);
    // When no handle could be made, slot receives null and nil is on the stack. The address stays
    // valid only while Lua keeps the unanchored userdata alive.
    if (slot)
        *slot = handle;
    return 1;
}
