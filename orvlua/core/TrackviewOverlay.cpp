/*
 * Lets Lua scripts play the part of track-view overlays and trackers by turning the host's virtual
 * calls into protected Lua calls. Host callbacks check the state token, fill a MethodCall or
 * BoundCall on the C++ stack and hand its address to a job, which writes any result back into the
 * same struct. MethodCall reaches named methods of the overlay's script object; BoundCall reaches
 * functions bound through BindOrvOperation. Errors in script functions end at the inner lua_pcall,
 * so the host sees false or no tracker. A tracker belongs to its script object until
 * DoAcquireTracker hands it over, while an overlay is never owned by its script object.
 */
#include "orvlua/core/TrackviewOverlay.h"

#include <string>

#include "luaguard/LuaGuard.h"
#include "orvlua/controls/LuaControlWrapperFactory.h"
#include "orvlua/core/Anchors.h"
#include "orvlua/core/Drawbot.h"
#include "orvlua/core/DrawbotValues.h"
#include "orvlua/core/LuaUtilities.h"
#include "orvlua/core/ScriptIntegers.h"

namespace orvlua::trackview {

const char* const kOverlayMetatableName = "orvlua.Overlay";
const char* const kTrackerMetatableName = "orvlua.Tracker";

namespace {

using ::ulm::trackview::Overlay;
using View = ::ulm::trackview::TrackView;

const char* const kOverlayLibName = "orvTrackviewOverlay";
const char* const kTrackerLibName = "Tracker";

// Methods of the overlay's Lua object.
const char* const kImageRectMethod = "doImageRect";
const char* const kSetTrackViewMethod = "setTrackView";

// Operation names, bound by scripts.
const std::string kDoAcquireTracker = "DoAcquireTracker";
// BoundCall stores the address of such a string rather than a copy, and setNameFields publishes
// the same strings on the library tables, so a script can bind by field instead of spelling the
// name.
const std::string kDoContextMenu = "DoContextMenu";
const std::string kDoDoubleClick = "DoDoubleClick";
const std::string kDoCursor = "DoCursor";
const std::string kBeginTracking = "BeginTracking";
const std::string kContinueTracking = "ContinueTracking";
const std::string kEndTracking = "EndTracking";

struct NamedInt {
    const char* name;
    int value;
};

const NamedInt kLayerTypes[] = {{"Overlay_Floating", 0}, {"Overlay_Editing", 1}};
const NamedInt kStateTypes[] = {
    {"Overlay_Enabled", 0}, {"Overlay_NotDrawing", 1}, {"Overlay_JustDrawing", 2}, {"Overlay_Disabled", 3}};
// The numbers repeat those of kStateTypes, so eDisabled and Overlay_Disabled are both 3 and must
// change together. These names are fields of the library itself; the others come from
// GetStateTypes.
const NamedInt kStateFields[] = {{"eEnabled", 0}, {"eNotDrawing", 1}, {"eJustDrawing", 2}, {"eDisabled", 3}};

// The script object of an overlay: a plain pointer, cleared by __gc and by
// the overlay's destruction.
struct OverlayProxy {
    // LuaBackedOverlay keeps the address of this field in scriptSlot, so the proxy must stay where
    // Lua allocated it.
    Overlay* overlay;
};

// The script object of a tracker: owns the tracker until the hand-over.
struct TrackerProxy {
    LuaBackedTracker* tracker;
};

// Leaves one new table on the stack. A script that changes it changes only its own copy, as the
// next call builds another.
void pushConstants(lua_State* L, const NamedInt* table, std::size_t count)
{
    lua_createtable(L, 0, static_cast<int>(count));
    for (std::size_t i = 0; i < count; ++i) {
        lua_pushinteger(L, table[i].value);
        lua_setfield(L, -2, table[i].name);
    }
}

void setNameFields(lua_State* L, std::initializer_list<const std::string*> names)
{
    // Writes into the table on top of the stack, giving each field its own name as value: the
    // field DoCursor holds the string "DoCursor".
    for (const std::string* n : names) {
        lua_pushlstring(L, n->data(), n->size());
        lua_setfield(L, -2, n->c_str());
    }
}

// Makes the metatable when the registry lacks it. Stack: unchanged.
void ensureMetatable(lua_State* L, const char* name, const luaL_Reg* methods)
{
    utility::EnsureMethodMetatable(L, name, methods, "Cannot grow stack for track-view objects");
}

// Overlay script objects.

int overlayGC(lua_State* L)
{
    static_cast<OverlayProxy*>(luaL_checkudata(L, 1, kOverlayMetatableName))->overlay = nullptr;
    return 0;
}

int overlayToString(lua_State* L)
{
    void* p = luaL_checkudata(L, 1, kOverlayMetatableName);
    lua_pushfstring(L, "Overlay(%p)", p);
    return 1;
}

int overlaySetState(lua_State* L)
{
    // Tests instead of checking, so a value of another kind returns nothing here, where
    // BindOrvOperation raises an argument error.
    if (!utility::TestUserData(L, 1, kOverlayMetatableName))
        return 0;
    Overlay* overlay = static_cast<OverlayProxy*>(lua_touserdata(L, 1))->overlay;
    if (!overlay)
        return 0;
    // A state no int holds is none the overlay has: no call.
    const std::optional<int> state = utility::LooseIntegerArgument<int>(L, 2);
    if (!state)
        return 0;
    luaguard::Failure f;
    luaguard::guarded([&] { overlay->SetState(*state); }, f);
    if (f.failed)
        return luaguard::raise(L, f);
    return 0;
}

int overlayBind(lua_State* L)
{
    auto* p = static_cast<OverlayProxy*>(luaL_checkudata(L, 1, kOverlayMetatableName));
    // The cast gives null both for a cleared slot and for an overlay that is not a
    // LuaBackedOverlay and so has no bindings to add to.
    auto* overlay = dynamic_cast<LuaBackedOverlay*>(p->overlay);
    if (!overlay)
        return 0;
    const char* name = luaL_checkstring(L, 2);
    luaL_checktype(L, 3, LUA_TFUNCTION);
    overlay->Bind(L, name, 3);
    return 0;
}

int lua_GetLayerTypes(lua_State* L)
{
    pushConstants(L, kLayerTypes, std::size(kLayerTypes));
    return 1;
}

int lua_GetStateTypes(lua_State* L)
{
    pushConstants(L, kStateTypes, std::size(kStateTypes));
    return 1;
}

const luaL_Reg kOverlayMethods[] = {{"__gc", overlayGC},
                                    {"__tostring", overlayToString},
                                    {"SetState", overlaySetState},
                                    {"BindOrvOperation", overlayBind},
                                    {nullptr, nullptr}};

const luaL_Reg kOverlayFunctions[] = {
    {"GetLayerTypes", lua_GetLayerTypes}, {"GetStateTypes", lua_GetStateTypes}, {nullptr, nullptr}};

int ensureOverlayMetatableJob(lua_State* L)
{
    ensureMetatable(L, kOverlayMetatableName, kOverlayMethods);
    return 0;
}

// Tracker script objects.

int trackerGC(lua_State* L)
{
    auto* p = static_cast<TrackerProxy*>(luaL_checkudata(L, 1, kTrackerMetatableName));
    // Null means the tracker was handed over or its construction failed; deleting a handed-over
    // one here would free an object the host now owns.
    if (!p->tracker)
        return 0;
    LuaBackedTracker* tracker = p->tracker;  // never handed over: still the script's
    p->tracker = nullptr;
    delete tracker;
    return 0;
}

int trackerToString(lua_State* L)
{
    void* p = luaL_checkudata(L, 1, kTrackerMetatableName);
    lua_pushfstring(L, "Tracker(%p)", p);
    return 1;
}

int trackerBind(lua_State* L)
{
    auto* p = static_cast<TrackerProxy*>(luaL_checkudata(L, 1, kTrackerMetatableName));
    // After the hand-over the script object is empty and binding does nothing, so a script must
    // bind its functions before it returns the tracker from DoAcquireTracker.
    if (!p->tracker)
        return 0;
    const char* name = luaL_checkstring(L, 2);
    luaL_checktype(L, 3, LUA_TFUNCTION);
    p->tracker->Bind(L, name, 3);
    return 0;
}

const luaL_Reg kTrackerMethods[] = {
    {"__gc", trackerGC}, {"__tostring", trackerToString}, {"BindOrvOperation", trackerBind}, {nullptr, nullptr}};

int lua_NewTracker(lua_State* L)
{
    View* view = *orvlua_checkTrackView(L, 1);
    if (!view)
        return 0;
    auto* p = static_cast<TrackerProxy*>(lua_newuserdata(L, sizeof(TrackerProxy))); /* push tracker object */
    // Must come before the metatable is set: trackerGC deletes whatever the slot holds, and fresh
    // userdata memory holds arbitrary bytes. If the constructor fails, the collector finds null.
    p->tracker = nullptr;
    luaL_getmetatable(L, kTrackerMetatableName);
    lua_setmetatable(L, -2);
    // The tracker may outlive the coroutine that called NewTracker, and a collected coroutine's
    // state could not be used for later callbacks, so it is tied to the main thread.
    lua_State* home = core::MainThread(L);
    luaguard::Failure f;
    luaguard::guarded([&] { p->tracker = new LuaBackedTracker(home, view); }, f);
    if (f.failed)
        return luaguard::raise(L, f);
    return 1;
}

const luaL_Reg kTrackerFunctions[] = {{"NewTracker", lua_NewTracker}, {nullptr, nullptr}};

// Calls into Lua, each run by core::ProtectedCall on the object's state.

// object:method(extra...), no results. With handleScope the kept track-view
// handle is the one argument; with drawbot the drawing object and the
// rectangle are.
struct MethodCall {
    MethodCall(int ref, const char* name) : objectRef(ref), method(name) {}
    // A registry reference, not a stack index: the object is fetched anew for every call and stays
    // alive until the overlay releases the reference.
    int objectRef;
    const char* method;
    const AcquireTrackViewProxy* handleScope = nullptr;
    orvui::drawbot::Drawbot* drawbot = nullptr;
    RectF rect;
};

int methodCallJob(lua_State* L)
{
    auto* c = static_cast<MethodCall*>(lua_touserdata(L, 1));
    lua_rawgeti(L, LUA_REGISTRYINDEX, c->objectRef); /* push object */
    lua_getfield(L, -1, c->method);                  /* push method */
    // lua_pcall wants the function below its arguments, so the method moves under the object,
    // which then serves as self.
    lua_insert(L, -2);                               /* method object */
    if (c->drawbot) {
        int argc = 0;
        drawbot::AcquireDrawbotProxy scope(L, c->drawbot, argc); /* method object drawing */
        drawbot::PushRectF32ToLua(L, c->rect);                   /* method object drawing rect */
        // The three arguments are the object, the drawing object and the rectangle. The protected
        // call matters because a script error must not jump over the destructor of scope. Its
        // status is dropped, so a failing script simply draws no further.
        lua_pcall(L, 3, 0, 0);
        return 0;  // the drawing object dies with the scope
    }
    // Counts the object itself. With a view the method gets two arguments; without a handle it
    // gets the object alone, and a script reading the view parameter finds nil, which is how it
    // learns that the view is gone.
    int argc = 1;
    if (c->handleScope) {
        c->handleScope->PushHandle(); /* method object handle */
        ++argc;
    }
    lua_pcall(L, argc, 0, 0);
    return 0;
}

// A bound function called with (modifiers, point [, flag]) or (point, flag),
// one result read as truth, or as a tracker to take over.
struct BoundCall {
    // Holds plain pointers to the bindery, the name and the node, so all of them must outlive the
    // call; callers keep the struct on their own stack for just that time.
    BoundCall(const utility::LuaBindery* b, const std::string* n) : bindery(b), name(n) {}
    const utility::LuaBindery* bindery;
    const std::string* name;
    bool withModifiers = true;
    unsigned modifiers = 0;
    PointF point;
    bool withFlag = false;
    bool flag = false;
    // DoContextMenu: the node's control wrapper follows the point.
    const boost::intrusive_ptr<orvui::ui::UI_Node>* node = nullptr;
    bool truth = false;
    LuaBackedTracker* tracker = nullptr;  // taken from the result's tracker object
    bool wantTracker = false;
};

int boundCallJob(lua_State* L)
{
    auto* c = static_cast<BoundCall*>(lua_touserdata(L, 1));
    // Without a bound function the struct keeps its defaults, truth false and tracker null, so an
    // operation no script cares about reads as not handled.
    if (!c->bindery->PushBound(*c->name)) /* push function */
        return 0;
    // Starts at 1 for the point, which goes with every operation. EndTracking adds modifiers and
    // flag for 3, BeginTracking adds modifiers for 2, and DoAcquireTracker drops the modifiers but
    // adds the flag for 2.
    int argc = 1;
    if (c->withModifiers) {
        lua_pushnumber(L, static_cast<lua_Number>(c->modifiers));
        ++argc;
    }
    drawbot::PushPointF32ToLua(L, c->point);
    if (c->node) {
        try {
            // A false result leaves the count as it is, so the function is still called, with the
            // point but no wrapper.
            if (orvlua::ui::LuaControlWrapperFactory(*c->node, L))
                ++argc;
        } catch (...) {
            return 0;  // no wrapper for the node: not handled
        }
    }
    if (c->withFlag) {
        lua_pushboolean(L, c->flag);
        ++argc;
    }
    // After an error the defaults stand, so a failing function has the same effect as one that was
    // never bound.
    if (lua_pcall(L, argc, 1, 0) != 0) /* function -> result */
        return 0;
    c->truth = lua_toboolean(L, -1) != 0;
    // Other results, even true ones, yield no tracker. Returning a tracker object that was already
    // handed over gives null, so the host can never own one tracker twice.
    if (c->wantTracker && utility::TestUserData(L, -1, kTrackerMetatableName)) {
        auto* p = static_cast<TrackerProxy*>(lua_touserdata(L, -1));
        c->tracker = p->tracker;  // handed to the framework: the script object lets go
        p->tracker = nullptr;
    }
    return 0;
}

// The token is asked before L is touched, since L dangles once the state is closed. Callers
// without a result to report ignore the returned truth.
bool callBound(lua_State* L, const core::StateToken& token, BoundCall& c)
{
    if (!core::IsOpen(token))
        return false;
    core::ProtectedCall(L, boundCallJob, &c);
    return c.truth;
}

}  // namespace

// LuaBackedTracker

LuaBackedTracker::LuaBackedTracker(lua_State* state, View* view)
    : ::ulm::trackview::Tracker(view, true, true), utility::LuaBindery(state), token(core::GetStateToken(state))
{
}

// This body runs before the LuaBindery base is destroyed, so with a closed state the base is left
// with no bindings.
LuaBackedTracker::~LuaBackedTracker()
{
    if (!core::IsOpen(token))
        bindings.clear();  // gone with the closed state; nothing to release
}

// The unnamed last parameter is not passed on; the script function gets only modifiers and point.
void LuaBackedTracker::BeginTracking(unsigned modifiers, const PointF& point, bool)
{
    BoundCall c(this, &kBeginTracking);
    c.modifiers = modifiers;
    c.point = point;
    callBound(L, token, c);
}

void LuaBackedTracker::ContinueTracking(unsigned modifiers, const PointF& point)
{
    BoundCall c(this, &kContinueTracking);
    c.modifiers = modifiers;
    c.point = point;
    callBound(L, token, c);
}

void LuaBackedTracker::EndTracking(unsigned modifiers, const PointF& point, bool flag)
{
    BoundCall c(this, &kEndTracking);
    c.modifiers = modifiers;
    c.point = point;
    c.withFlag = true;
    c.flag = flag;
    callBound(L, token, c);
}

bool LuaBackedTracker::DoCursor(unsigned modifiers, const PointF& point)
{
    BoundCall c(this, &kDoCursor);
    c.modifiers = modifiers;
    c.point = point;
    return callBound(L, token, c);
}

// LuaBackedOverlay

LuaBackedOverlay::LuaBackedOverlay(lua_State* state, int ref, int layerType, int overlayState)
    : ::ulm::trackview::Overlay(layerType, overlayState),
      utility::LuaBindery(state),
      objectRef(ref),
      token(core::GetStateToken(state))
{
}

LuaBackedOverlay::~LuaBackedOverlay()
{
    if (!core::IsOpen(token)) {
        bindings.clear();  // the closed state took everything with it
        return;
    }
    // The order of the steps below counts. The object is told first, without a view, while
    // objectRef still leads to it; only then is the reference released, the view handle cleared
    // and the script object emptied.
    MethodCall c(objectRef, kSetTrackViewMethod);
    core::ProtectedCall(L, methodCallJob, &c);
    core::ReleaseRef(L, objectRef);
    objectRef = 0;
    trackViewScope.reset();  // clears the handle scripts were given
    if (scriptSlot) {
        *scriptSlot = nullptr;
        // Comes after the slot is cleared because the slot lies in the anchored userdata, which
        // may be collected once the anchor is gone.
        anchors::Drop(L, scriptSlot);
    }
}

void LuaBackedOverlay::DoImageRect(const RectF& rect, orvui::drawbot::Drawbot* drawbot,
                                   const ::ulm::trackview::Theme*) const
{
    if (!core::IsOpen(token))
        return;
    MethodCall c(objectRef, kImageRectMethod);
    c.drawbot = drawbot;
    c.rect = rect;
    core::ProtectedCall(L, methodCallJob, &c);
}

void LuaBackedOverlay::SetTrackView(View* view)
{
    if (!core::IsOpen(token))
        return;
    try {
        // The same view keeps its scope, so scripts get the handle they already have; another view
        // needs a new one.
        if (view && (!trackViewScope || trackViewScope->GetTrackView() != view)) {
            // Assigning the new scope alone would destroy the old one last. Resetting first clears
            // the old handle before a new one exists, and leaves the pointer empty if making the
            // new scope throws.
            trackViewScope.reset();  // the old handle stops reaching its view
            int argc = 0;
            trackViewScope = std::make_unique<AcquireTrackViewProxy>(L, view, argc);
            lua_pop(L, argc); /* the handle: the call below pushes it again */
        }
    } catch (...) {
        return;  // no room for a scope: the object is not told
    }
    MethodCall c(objectRef, kSetTrackViewMethod);
    // A null view leaves handleScope null, so the method is called with the object alone.
    c.handleScope = view ? trackViewScope.get() : nullptr;
    core::ProtectedCall(L, methodCallJob, &c);
}

bool LuaBackedOverlay::DoDoubleClick(unsigned modifiers, const PointF& point)
{
    BoundCall c(this, &kDoDoubleClick);
    c.modifiers = modifiers;
    c.point = point;
    return callBound(L, token, c);
}

bool LuaBackedOverlay::DoContextMenu(const PointF& point, orvui::ui::UI_Node* node)
{
    // Declared before the call struct, which stores its address: the node stays referenced until
    // callBound has returned.
    const boost::intrusive_ptr<orvui::ui::UI_Node> held(node);  // the wrapper takes its own reference
    BoundCall c(this, &kDoContextMenu);
    c.withModifiers = false;
    c.point = point;
    c.node = &held;
    return callBound(L, token, c);
}

std::unique_ptr<::ulm::trackview::Tracker> LuaBackedOverlay::DoAcquireTracker(const PointF& point, bool flag,
                                                                              ::ulm::trackview::DragDropInterface*)
{
    BoundCall c(this, &kDoAcquireTracker);
    c.withModifiers = false;
    c.point = point;
    c.withFlag = true;
    c.flag = flag;
    c.wantTracker = true;
    // The returned truth is not needed; c.tracker alone decides. It stays null when nothing is
    // bound, the script fails or the result is no tracker object, and the caller then receives an
    // empty pointer.
    callBound(L, token, c);
    return std::unique_ptr<::ulm::trackview::Tracker>(c.tracker);
}

int LuaBackedOverlay::PushToLua(lua_State* caller)
{
    if (!core::IsOpen(token)) {
        lua_pushnil(caller);
        return 1;
    }
    // One script object serves the overlay for its whole life, so scripts can compare two pushed
    // values for equality. Every path pushes exactly one value, the object or nil.
    if (scriptSlot) {
        anchors::Push(caller, scriptSlot);
        return 1;
    }
    // Makes the metatable even if the overlay library was never opened, and through lua_cpcall so
    // that running out of memory yields nil rather than an error through host code.
    if (lua_cpcall(caller, ensureOverlayMetatableJob, nullptr) != 0) {
        lua_pop(caller, 1); /* error message */
        lua_pushnil(caller);
        return 1;
    }
    void* block = anchors::NewUserdataProtected(caller, sizeof(OverlayProxy), kOverlayMetatableName, true);
    if (!block) {
        lua_pushnil(caller);
        return 1;
    }
    // Set only once the userdata exists, so a failed attempt is tried again on the next call. The
    // address stays valid because the block is anchored until the destructor drops it.
    scriptSlot = &static_cast<OverlayProxy*>(block)->overlay;
    *scriptSlot = this;
    return 1;
}

int LuaBackedOverlay::InitLua(lua_State* L)
{
    return luaopen_orvluaTrackviewOverlay(L);
}

int Tracker::InitLua(lua_State* L)
{
    ensureMetatable(L, kTrackerMetatableName, kTrackerMethods);
    luaL_register(L, kTrackerLibName, kTrackerFunctions); /* push library */
    setNameFields(L, {&kDoCursor, &kBeginTracking, &kContinueTracking, &kEndTracking});
    core::GetStateToken(L);  // notes the main thread for trackers made in coroutines
    return 1;
}

LuaBackedTracker* orvlua_checkTracker(lua_State* L, int index)
{
    // Null stands for a value that is not a full userdata as well as for a tracker object that is
    // already empty. The pointer is only lent: the script object still owns the tracker.
    if (lua_type(L, index) != LUA_TUSERDATA)
        return nullptr;
    return static_cast<TrackerProxy*>(luaL_checkudata(L, index, kTrackerMetatableName))->tracker;
}

}  // namespace orvlua::trackview

::ulm::trackview::Overlay* orvlua_checkOverlay(lua_State* L, int index)
{
    using namespace orvlua::trackview;
    if (lua_type(L, index) != LUA_TUSERDATA)
        return nullptr;
    return static_cast<OverlayProxy*>(luaL_checkudata(L, index, kOverlayMetatableName))->overlay;
}

extern "C" __attribute__((visibility("default"))) int luaopen_orvluaTrackviewOverlay(lua_State* L)
{
    using namespace orvlua::trackview;
    ensureMetatable(L, kOverlayMetatableName, kOverlayMethods);
    luaL_register(L, kOverlayLibName, kOverlayFunctions); /* push library */
    // luaL_register left the library on top of the stack, and both this loop and setNameFields
    // write into whatever table is there, so nothing may stay pushed between them.
    for (const NamedInt& s : kStateFields) {
        lua_pushinteger(L, s.value);
        lua_setfield(L, -2, s.name);
    }
    setNameFields(L, {&kDoAcquireTracker, &kDoContextMenu, &kDoDoubleClick});
    orvlua::core::GetStateToken(L);  // notes the main thread
    return 1;
}
