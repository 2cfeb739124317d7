/*
 * Binds Lua functions to the UI events of a node and carries each event to its function and the
 * answer back. Binding stores a registry reference under the operation's name in a binder, which
 * the node's user data reaches through a binding table, and installs a host hook for that name.
 * When the hook fires, the binder looks the name up, copies the entry and runs the function under
 * a protected call, with a small push function supplying the arguments. A token in each entry
 * tells whether its Lua state is still open, and it is checked before the state is used.
 */
#include "orvlua/controls/LuaBinding.h"

#include <boost/make_shared.hpp>

#include "orvlua/controls/EventConversion.h"
#include "orvlua/controls/LuaControlWrapperFactory.h"
#include "orvlua/core/Drawbot.h"
#include "orvlua/core/DrawbotValues.h"

namespace orvlua {
namespace ui {

const char* const kInteractiveChangedMessageMetatable = "interactiveChangeMessage";

// These names serve both as keys of the bound functions and as the choice of hook in InstallHook.
// A function bound under another name is stored, but no hook ever calls it.
const char* const kUiSizeChanged = "uiSizeChanged";
const char* const kUiPreMouseEvent = "uiPreMouseEvent";
const char* const kUiMouseEvent = "uiMouseEvent";
const char* const kUiKeyboardEvent = "uiKeyboardEvent";
const char* const kUiDraw = "uiDraw";
const char* const kUiDoCursor = "uiDoCursor";
const char* const kUiFocusChange = "uiFocusChange";

namespace ou = orvui::ui;
namespace oc = orvui::controls;

// ---- calling bound functions ----

namespace {

// The answer goes out through the pointer argument, so nothing has to be left on the Lua stack for
// the caller to pop.
int callbackStateJob(lua_State* L)
{
    *static_cast<lua_State**>(lua_touserdata(L, 1)) = CallbackState(L);
    return 0;
}

}  // namespace

// The entry keeps the callback state and not L, since L may be a coroutine that is collected long
// before the event comes. On failure the entry has a null L but still carries ref, so the caller
// can release it through its own state.
LuaFunctionEntry MakeFunctionEntry(lua_State* L, int ref) noexcept
{
    lua_State* callback = nullptr;
    // Protected: the callback thread of a coroutine may have to be made.
    if (!L || !core::ProtectedCall(L, callbackStateJob, &callback) || !callback)
        return LuaFunctionEntry{nullptr, ref, {}};
    return LuaFunctionEntry{callback, ref, core::GetStateToken(callback)};
}

void ReleaseFunctionEntry(const LuaFunctionEntry& entry) noexcept
{
    // Closing a state destroys its registry too, so there is nothing left to release then, and
    // entry.L must not be touched.
    if (core::IsOpen(entry.token))
        core::ReleaseRef(entry.L, entry.ref);
}

namespace {

// Plain data shared between CallFunctionEntry and callJob. Both flags start false, so an error at
// any point before the function returns reads as "not called".
struct CallJob {
    const LuaFunctionEntry* entry;
    int (*push)(lua_State*, void*);
    void* context;
    bool called = false;  // the function ran without raising
    bool truth = false;
};

int callJob(lua_State* L)
{
    auto* job = static_cast<CallJob*>(lua_touserdata(L, 1));
    luaL_checkstack(L, 2, "Cannot grow stack for a bound function");
    // The function goes below its arguments, as lua_pcall wants it. Being on the stack also keeps
    // it from being collected if it rebinds its own name and its reference is released while it
    // runs.
    lua_rawgeti(L, LUA_REGISTRYINDEX, job->entry->ref); /* push function */
    const int argc = job->push ? job->push(L, job->context) : 0;
    if (lua_pcall(L, argc, 1, 0) != 0) /* function and arguments -> result or error */
        return 0;
    job->called = true;
    // Lua's own truth applies: only nil and false, or no result at all, give false. A function
    // returning 0 or an empty string therefore answers true.
    job->truth = lua_toboolean(L, -1) != 0;
    return 0;
}

}  // namespace

// Returns whether the function ran to its end; its answer goes to result, which is false after any
// failure. Errors are swallowed here, whether push raises them or the function does, so none
// reaches the host's event code.
bool CallFunctionEntry(const LuaFunctionEntry& entry, int (*push)(lua_State*, void*), void* context,
                       bool* result) noexcept
{
    if (result)
        *result = false;
    if (!entry.L || !core::IsOpen(entry.token))
        return false;
    CallJob job{&entry, push, context};
    core::ProtectedCall(entry.L, callJob, &job);
    if (result)
        *result = job.called && job.truth;
    return job.called;
}

// ---- message pushers ----

int LuaBinder::PushControlMessage(lua_State*, oc::UI_ControlChangedMessage*, int&)
{
    // Leaves the stack and the argument count as they are, so this message adds no argument.
    return 0;
}

// Builds one table argument with "control" and "changeMessage" fields and raises count by one.
// With a null message the table is still pushed, without those fields, so the argument count stays
// the same.
int LuaBinder::PushInteractiveControlMessage(lua_State* L, oc::UI_InteractiveControlChangedMessage* message, int& count)
{
    luaL_checkstack(L, 3, "Cannot grow stack for a change message");
    lua_newtable(L);                                                         /* push message */
    lua_getfield(L, LUA_REGISTRYINDEX, kInteractiveChangedMessageMetatable); /* push metatable or nil */
    // The metatable is made on first use, for a state where InitOrvControls has not run yet.
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        InitOrvControls(L);
        lua_getfield(L, LUA_REGISTRYINDEX, kInteractiveChangedMessageMetatable);
    }
    lua_setmetatable(L, -2); /* pops it */
    if (message) {
        if (oc::UI_ControlView* control = message->GetControl()) {
            // A memory error may unwind this frame: the node is held outside
            // it, and the hold is dropped at the latest by the next message.
            static thread_local NodeP hold;
            hold.reset(control);
            bool pushed = false;
            try {
                pushed = LuaControlWrapperFactory(hold, L) != nullptr; /* push wrapper */
            } catch (...) {
            }
            hold.reset();
            if (pushed)
                lua_setfield(L, -2, "control"); /* pops wrapper */
        }
        lua_pushinteger(L, message->GetChangeMessage());
        lua_setfield(L, -2, "changeMessage");
    }
    ++count;
    return 1;
}

// ---- the binding table ----

LuaBindingTable::~LuaBindingTable()
{
    interactiveChangedBinder.reset();
    changedBinder.reset();
    operationBinder.reset();
}

// User data of another type makes the pointer form of any_cast answer null, so it counts as no
// table: the result is empty without create, and with create the new table takes its place.
boost::intrusive_ptr<LuaBindingTable> LuaBindingTable::GetLuaBindingTable(const NodeP& node, bool create)
{
    if (!node)
        return {};
    boost::any& data = node->GetUserData();
    if (auto* held = boost::any_cast<boost::intrusive_ptr<LuaBindingTable>>(&data); held && *held)
        return *held;
    if (!create)
        return {};
    boost::intrusive_ptr<LuaBindingTable> table(new LuaBindingTable());
    node->SetUserData(boost::any(table));
    return table;
}

// ---- the operation binder ----

OrvBinder::OrvBinder(ou::UI_Node* node_) : node(node_) {}

OrvBinder::~OrvBinder()
{
    for (const auto& [name, entries] : boundFunctions)
        for (const auto& e : entries)
            ReleaseFunctionEntry(e);
}

// The pointer leads into the map's vector and is good only until the name is bound again, so
// callers copy the entry before running any Lua code.
const LuaFunctionEntry* OrvBinder::Find(const std::string& name) const
{
    auto it = boundFunctions.find(name);
    return it == boundFunctions.end() || it->second.empty() ? nullptr : &it->second.front();
}

// Takes over the entry's reference once it is stored. A throw can only come before that, from the
// two allocations below, and then the old function stays bound and the caller still owns the new
// reference.
bool OrvBinder::BindORVOperation(const std::string& name, const LuaFunctionEntry& entry)
{
    std::vector<LuaFunctionEntry> replacement{entry};
    auto [it, inserted] = boundFunctions.try_emplace(name);
    std::vector<LuaFunctionEntry> old;
    // Swaps cannot throw, so old and new change places completely. The old references are released
    // only after the new entry is in place.
    old.swap(it->second);
    it->second.swap(replacement);
    for (const auto& e : old)
        ReleaseFunctionEntry(e);
    // The function is bound from here on; a hook that cannot be installed
    // now is tried again at the name's next binding.
    try {
        // One hook per name is enough: it finds the function by name at each event, so binding
        // "uiDraw" twice installs one hook and the second function is simply found from then on.
        if (!hookedOperations.count(name)) {
            InstallHook(name);
            hookedOperations[name] = true;
        }
    } catch (...) {
    }
    return true;
}

void OrvBinder::InstallHook(const std::string& name)
{
    if (!node)
        return;
    // Each hook keeps this binder alive for as long as the node keeps the
    // hook: the binder then never outlives its calls, whatever happens to the
    // node's user data.
    boost::intrusive_ptr<OrvBinder> self(this);
    if (name == kUiSizeChanged) {
        node->UI_InstallSizeChangedNotifyFunction(
            boost::make_shared<ou::SizeChangedFunction>([self] { self->OnSizeChanged(); }));
    } else if (name == kUiPreMouseEvent) {
        node->UI_SetCustomPreMouseEventFunction(boost::make_shared<ou::MouseEventFunction>(
            [self](ou::UI_Node* n, const ou::MouseEvent& e, bool& h) { return self->OnDoPreMouseEvent(n, e, h); }));
    } else if (name == kUiMouseEvent) {
        node->UI_SetCustomMouseEventFunction(boost::make_shared<ou::MouseEventFunction>(
            [self](ou::UI_Node* n, const ou::MouseEvent& e, bool& h) { return self->OnDoMouseEvent(n, e, h); }));
    } else if (name == kUiKeyboardEvent) {
        node->UI_SetCustomKeyboardEventFunction(boost::make_shared<ou::KeyboardEventFunction>(
            [self](ou::UI_Node* n, const ou::KeyboardEvent& e, bool& h) { return self->OnDoKeyboardEvent(n, e, h); }));
    } else if (name == kUiDraw) {
        node->UI_SetCustomDrawFunction(boost::make_shared<ou::DrawFunction>(
            [self](const ou::UI_Node* n, orvui::drawbot::Drawbot* d) { return self->OnDraw(n, d); }));
    } else if (name == kUiDoCursor) {
        node->UI_SetCustomDoCursorFunction(
            boost::make_shared<ou::DoCursorFunction>([self](const ou::UI_Node* n, const ou::PointF& p, unsigned char f,
                                                            bool& h) { return self->OnDoCursor(n, p, f, h); }));
    } else if (name == kUiFocusChange) {
        node->InstallFocusChangedFunction(boost::make_shared<ou::FocusChangedFunction>(
            [self](const ou::UI_Node* n, int reason) { self->OnDoFocusChange(n, reason); }));
    }
}

namespace {

int pushRect(lua_State* L, void* context)
{
    return orvlua::drawbot::PushRectF32ToLua(L, *static_cast<const ou::RectF*>(context));
}

struct PreMouseArgs {
    const ou::MouseEvent* event;
    ou::PointF global;
};

// The function receives the event first and the global position second.
int pushPreMouse(lua_State* L, void* context)
{
    auto* a = static_cast<PreMouseArgs*>(context);
    PushMouseEventToLua(L, *a->event);
    orvlua::drawbot::PushPointF32ToLua(L, a->global);
    return 2;
}

// Expects the address of a MouseEvent. The caller casts const away only to pass it as a void
// pointer; it is read as const again here.
int pushMouse(lua_State* L, void* context)
{
    return PushMouseEventToLua(L, *static_cast<const ou::MouseEvent*>(context));
}

struct KeyboardArgs {
    const NodeP* node;
    const ou::KeyboardEvent* event;
};

int pushKeyboard(lua_State* L, void* context)
{
    auto* a = static_cast<KeyboardArgs*>(context);
    bool pushed = false;
    try {
        pushed = LuaControlWrapperFactory(*a->node, L) != nullptr; /* push wrapper */
    } catch (...) {
    }
    // A nil stands in for a missing wrapper, so the event remains the second argument and the
    // count of two stays right.
    if (!pushed)
        lua_pushnil(L);
    return 1 + PushKeyboardEventToLua(L, *a->event);
}

struct CursorArgs {
    ou::PointF point;
    unsigned char flags;
};

int pushCursor(lua_State* L, void* context)
{
    auto* a = static_cast<CursorArgs*>(context);
    orvlua::drawbot::PushPointF32ToLua(L, a->point);
    lua_pushnumber(L, a->flags);
    return 2;
}

int pushReason(lua_State* L, void* context)
{
    lua_pushnumber(L, *static_cast<const int*>(context));
    return 1;
}

// The draw call: the drawing scope lives only around the protected call of
// the function, so no Lua error can skip its end.
struct DrawJob {
    const LuaFunctionEntry* entry;
    orvui::drawbot::Drawbot* drawbot;
    bool truth = false;
};

// The scope pushes the drawing object above the function and sets argc to match, so the function
// must be on the stack first.
int drawJob(lua_State* L)
{
    auto* job = static_cast<DrawJob*>(lua_touserdata(L, 1));
    luaL_checkstack(L, 3, "Cannot grow stack for a draw function");
    lua_rawgeti(L, LUA_REGISTRYINDEX, job->entry->ref); /* push function */
    int argc = 0;
    bool ok = false;
    bool truth = false;
    {
        orvlua::drawbot::AcquireDrawbotProxy scope(L, job->drawbot, argc); /* push drawing object */
        ok = lua_pcall(L, argc, 1, 0) == 0;                                /* -> result or error */
        truth = ok && lua_toboolean(L, -1) != 0;
    }
    // Written after the scope has closed, so an error raised before this point leaves the job's
    // answer false.
    job->truth = truth;
    return 0;
}

// Handled when the function ran and answered true; a failed call is not
// handled and leaves the flag alone.
bool Handled(bool called, bool truth, bool& handled)
{
    // A function that ran overwrites the flag even with a false answer: if handled was true and
    // the function returns nil, handled becomes false and the event counts as not handled.
    if (called)
        handled = truth;
    return called && truth;
}

}  // namespace

void OrvBinder::OnSizeChanged()
{
    const LuaFunctionEntry* e = Find(kUiSizeChanged);
    if (!e || !node)
        return;
    const LuaFunctionEntry entry = *e;  // the call may rebind the name
    ou::RectF rect = node->UI_GetLocalRectF(false);
    CallFunctionEntry(entry, pushRect, &rect, nullptr);
}

bool OrvBinder::OnDoPreMouseEvent(ou::UI_Node* n, const ou::MouseEvent& event, bool& handled)
{
    const LuaFunctionEntry* e = Find(kUiPreMouseEvent);
    if (!e)
        return false;
    const LuaFunctionEntry entry = *e;
    // The conversion to global coordinates calls the host, so it is done before Lua is entered.
    // Without a node the event's own position is passed unchanged.
    PreMouseArgs args{&event, n ? n->UI_LocalToGlobalF(event.GetPosition()) : event.GetPosition()};
    bool truth = false;
    const bool called = CallFunctionEntry(entry, pushPreMouse, &args, &truth);
    return Handled(called, truth, handled);
}

bool OrvBinder::OnDoMouseEvent(ou::UI_Node*, const ou::MouseEvent& event, bool& handled)
{
    const LuaFunctionEntry* e = Find(kUiMouseEvent);
    if (!e)
        return false;
    const LuaFunctionEntry entry = *e;
    bool truth = false;
    const bool called = CallFunctionEntry(entry, pushMouse, const_cast<ou::MouseEvent*>(&event), &truth);
    return Handled(called, truth, handled);
}

bool OrvBinder::OnDoKeyboardEvent(ou::UI_Node* n, const ou::KeyboardEvent& event, bool& handled)
{
    const LuaFunctionEntry* e = Find(kUiKeyboardEvent);
    if (!e)
        return false;
    const LuaFunctionEntry entry = *e;
    // Falls back on the binder's node when the host passes none. The hold lives outside the
    // protected call, so a Lua error cannot skip its release, and the node survives whatever the
    // function does.
    const NodeP hold(n ? n : node);
    KeyboardArgs args{&hold, &event};
    bool truth = false;
    const bool called = CallFunctionEntry(entry, pushKeyboard, &args, &truth);
    return Handled(called, truth, handled);
}

bool OrvBinder::OnDoCursor(const ou::UI_Node*, const ou::PointF& point, unsigned char flags, bool& handled)
{
    const LuaFunctionEntry* e = Find(kUiDoCursor);
    if (!e)
        return false;
    const LuaFunctionEntry entry = *e;
    CursorArgs args{point, flags};
    bool truth = false;
    const bool called = CallFunctionEntry(entry, pushCursor, &args, &truth);
    return Handled(called, truth, handled);
}

void OrvBinder::OnDoFocusChange(const ou::UI_Node*, int reason)
{
    const LuaFunctionEntry* e = Find(kUiFocusChange);
    if (!e)
        return;
    const LuaFunctionEntry entry = *e;
    CallFunctionEntry(entry, pushReason, &reason, nullptr);
}

// Does not go through CallFunctionEntry, because the drawing scope has to open and close inside
// the protected call; hence its own check that the state is open.
bool OrvBinder::OnDraw(const ou::UI_Node*, orvui::drawbot::Drawbot* drawbot) const
{
    const LuaFunctionEntry* e = Find(kUiDraw);
    if (!e || !core::IsOpen(e->token))
        return false;
    const LuaFunctionEntry entry = *e;
    orvui::drawbot::SurfaceInterface* surface = drawbot ? drawbot->GetSurface() : nullptr;
    if (surface) {
        // Saves the surface state so that the smoothing set here and changes made by the script
        // end with this call. The pop below runs even when the function fails, since its error
        // stops at the protected call.
        surface->PushStateStack();
        surface->SetAntiAliasPolicy(orvui::drawbot::kAntiAliasPolicy_Med);
    }
    DrawJob job{&entry, drawbot};
    core::ProtectedCall(entry.L, drawJob, &job);
    if (surface)
        surface->PopStateStack();
    return job.truth;
}

// ---- entries ----

void InitOrvControls(lua_State* L)
{
    luaL_checkstack(L, 2, "Cannot grow stack for message metatables");
    luaL_newmetatable(L, kInteractiveChangedMessageMetatable); /* push metatable */
    // The metatable is its own __index, so every message also offers the constants: a script can
    // compare message.changeMessage with message.beginChange.
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
    lua_pushinteger(L, oc::kBeginChange);
    lua_setfield(L, -2, "beginChange");
    lua_pushinteger(L, oc::kContinueChange);
    lua_setfield(L, -2, "continueChange");
    lua_pushinteger(L, oc::kFinishChange);
    lua_setfield(L, -2, "finishChange");
    lua_pushinteger(L, oc::kCancelChange);
    lua_setfield(L, -2, "cancelChange");
    lua_pop(L, 1);
}

// Takes charge of ref whatever the outcome: the binder owns it on success, and it is released here
// on failure, so the caller must not release it again.
bool BindORVOperation(lua_State* L, ou::UI_Node* node, const std::string& name, int ref) noexcept
{
    LuaFunctionEntry entry = MakeFunctionEntry(L, ref);
    bool bound = false;
    try {
        const NodeP hold(node);
        if (auto table = LuaBindingTable::GetLuaBindingTable(hold, true)) {
            // The binder is made at the node's first binding and shared by all later names.
            if (!table->operationBinder)
                table->operationBinder.reset(new OrvBinder(node));
            if (auto* binder = dynamic_cast<OrvBinder*>(table->operationBinder.get()))
                bound = binder->BindORVOperation(name, entry);
        }
    } catch (...) {
        bound = false;
    }
    if (!bound) {
        // Without a callback state the entry cannot release its reference, so the caller's state
        // is used instead.
        if (entry.L)
            ReleaseFunctionEntry(entry);
        else
            core::ReleaseRef(L, ref);
    }
    return bound;
}

}  // namespace ui
}  // namespace orvlua
