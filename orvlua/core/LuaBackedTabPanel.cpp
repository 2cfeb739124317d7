/*
 * Turns a workspace panel's framework callbacks into calls of Lua functions kept as registry
 * references. A callback finds its reference through Bound or the timers map, packs it with the
 * arguments into a struct on the C++ stack and passes that to core::ProtectedCall with the
 * matching job; answers come back in the struct's fields. BindORVOperation and InstallTimer fill
 * the two maps, and the destructor empties them after a last call into Lua. Where plain panel and
 * tool bar differ, `if constexpr` picks the branch, and each has its own constructor.
 */
#include "orvlua/core/LuaBackedTabPanel.h"

#include <cmath>
#include <string>
#include <type_traits>

#include <boost/intrusive_ptr.hpp>

#include "orvlua/controls/EventConversion.h"
#include "orvlua/core/Drawbot.h"
#include "orvlua/core/DrawbotValues.h"
#include "orvlua/core/LuaUtilities.h"

namespace orvlua::workspace {

namespace {

using orvcore::UTF16String;
using orvcore::UTF8String;
using orvworkspace::workspace::WorkspaceFrame;

// Calls into Lua, each run by core::ProtectedCall: the function of ref with
// the job's arguments. A failing function counts as giving nothing.

struct DrawCall {
    int ref;
    orvui::drawbot::Drawbot* drawbot;
};

// The inner lua_pcall stops an error of the script's function here, so control returns and the
// scope's destructor runs. Returning 0 drops the error message left on the stack.
int drawJob(lua_State* L)
{
    auto* c = static_cast<DrawCall*>(lua_touserdata(L, 1));
    lua_rawgeti(L, LUA_REGISTRYINDEX, c->ref); /* push function */
    int argc = 0;
    drawbot::AcquireDrawbotProxy scope(L, c->drawbot, argc); /* function drawing */
    lua_pcall(L, argc, 0, 0);
    return 0;  // the drawing object dies with the scope
}

struct SizeCall {
    int ref;
    orvcore::geom::RectT<float> rect;
};

int sizeJob(lua_State* L)
{
    auto* c = static_cast<SizeCall*>(lua_touserdata(L, 1));
    lua_rawgeti(L, LUA_REGISTRYINDEX, c->ref); /* push function */
    drawbot::PushRectF32ToLua(L, c->rect);     /* function rect */
    lua_pcall(L, 1, 0, 0);
    return 0;
}

struct MouseCall {
    int ref;
    const orvui::ui::MouseEvent* event;
};

int mouseJob(lua_State* L)
{
    auto* c = static_cast<MouseCall*>(lua_touserdata(L, 1));
    lua_rawgeti(L, LUA_REGISTRYINDEX, c->ref);                      /* push function */
    // The event may become more than one stack value; the returned count tells lua_pcall how far
    // below the top the function lies.
    const int argc = orvlua::ui::PushMouseEventToLua(L, *c->event); /* function event */
    lua_pcall(L, argc, 0, 0);
    return 0;
}

// Serves both command jobs: ref and command go in, the other fields come out. Their defaults mean
// "not handled", so a job that stops early has already given the right answer.
struct CommandCall {
    int ref;
    int command;
    bool handled = false;
    bool enabled = false;
    bool checked = false;
    bool hasText = false;
    UTF16String text;
};

int commandEnabledJob(lua_State* L)
{
    auto* c = static_cast<CommandCall*>(lua_touserdata(L, 1));
    lua_rawgeti(L, LUA_REGISTRYINDEX, c->ref); /* push function */
    lua_pushinteger(L, c->command);
    if (lua_pcall(L, 1, 1, 0) != 0 || !lua_istable(L, -1)) /* function cmd -> reply */
        return 0;
    if (!utility::GetBoolField(L, -1, "isHandled"))
        return 0;
    c->enabled = utility::GetBoolField(L, -1, "isEnabled");
    c->checked = utility::GetBoolField(L, -1, "isChecked");
    lua_getfield(L, -1, "newDisplayString"); /* push text */
    // lua_tolstring rewrites a number as a string in its own stack slot. That slot is the copy
    // lua_getfield pushed, so a reply with newDisplayString = 5 yields the text "5" and the
    // script's table keeps its number.
    const int type = lua_type(L, -1);
    if (type == LUA_TSTRING || type == LUA_TNUMBER) {
        std::size_t len = 0;
        const char* s = lua_tolstring(L, -1, &len);
        // The conversion allocates and may throw, and a C++ exception must not unwind through the
        // Lua frames that called this job.
        try {
            c->text = orvcore::utility::UTF8to16(std::string_view(s, len));
            // Kept apart from the text itself, so that an empty string from the script still
            // replaces the framework's text.
            c->hasText = true;
        } catch (...) {
            c->hasText = false;  // no room for the text: the framework's stays
        }
    }
    // Set last: if reading a field raises an error, the job is left with handled still false and
    // DoCommandEnabled ignores the half-filled answer.
    c->handled = true;
    return 0;
}

int handleCommandJob(lua_State* L)
{
    auto* c = static_cast<CommandCall*>(lua_touserdata(L, 1));
    lua_rawgeti(L, LUA_REGISTRYINDEX, c->ref); /* push function */
    lua_pushinteger(L, c->command);
    if (lua_pcall(L, 1, 1, 0) != 0) /* function cmd -> result */
        return 0;
    // Only a real true counts. A function returning 1 or "yes" has not handled the command, though
    // lua_toboolean alone would say it had.
    c->handled = lua_isboolean(L, -1) && lua_toboolean(L, -1);
    return 0;
}

struct FlagCall {
    int ref;
    bool flag;
};

int orientationJob(lua_State* L)
{
    auto* c = static_cast<FlagCall*>(lua_touserdata(L, 1));
    lua_rawgeti(L, LUA_REGISTRYINDEX, c->ref); /* push function */
    lua_pushboolean(L, c->flag);
    lua_pcall(L, 1, 0, 0);
    return 0;
}

int timerJob(lua_State* L)
{
    const int ref = *static_cast<const int*>(lua_touserdata(L, 1));
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref); /* push function */
    lua_pcall(L, 0, 0, 0);
    return 0;
}

struct DestroyedCall {
    int ref;
    TabPanel* panel;
};

// Runs from the panel's destructor, so the handle made here is good only until PanelDestroyed cuts
// it right after the call.
int destroyedJob(lua_State* L)
{
    auto* c = static_cast<DestroyedCall*>(lua_touserdata(L, 1));
    lua_rawgeti(L, LUA_REGISTRYINDEX, c->ref); /* push function */
    newProxyFromTab(L, c->panel);              /* function handle */
    lua_pcall(L, 1, 0, 0);
    return 0;
}

// Keeps a panel alive for the length of a call into Lua, so that a script
// closing it from its own callback does not pull it from under the call. A
// panel nobody holds yet (or any more) is not held: its count must not go
// through zero.
class HoldDuringCall {
public:
    // With a count of 1 the hold makes it 2, a script's close brings it back to 1, and the panel
    // goes only when the hold ends. With a count of 0 the hold would go to 1 and back to 0,
    // destroying the panel in the middle of its own method.
    explicit HoldDuringCall(const orvui::ui::UI_Node* node) : keep(node->GetRefCount() > 0 ? node : nullptr) {}

private:
    boost::intrusive_ptr<const orvui::ui::UI_Node> keep;
};

constexpr int kTabBackgroundColor = 277;

}  // namespace

// The panel outlives the call that creates it, and the given state may be a coroutine that Lua
// collects later, so the main thread is stored instead.
template <>
LuaBackedTabPanel<TabPanel>::LuaBackedTabPanel(lua_State* state, Workspace* workspace, WorkspaceFrame* frame,
                                               const UTF8String& typeName, const UTF16String& displayName)
    : TabPanel(workspace, frame, true, typeName, displayName, nullptr, true),
      ::ulm::uisupport::CommandHandler(nullptr),
      L(core::MainThread(state)),
      token(core::GetStateToken(state))
{
}

// LuaBackedToolsTab has an L and a token of its own, set when a tool-changed function is
// registered; the ones set here serve the bound operations and timers.
template <>
LuaBackedTabPanel<LuaBackedToolsTab>::LuaBackedTabPanel(lua_State* state, Workspace* workspace, WorkspaceFrame* frame,
                                                        const UTF8String& typeName, const UTF16String& displayName)
    : LuaBackedToolsTab(workspace, frame, true, typeName, displayName, nullptr),
      ::ulm::uisupport::CommandHandler(nullptr),
      L(core::MainThread(state)),
      token(core::GetStateToken(state))
{
}

// The order matters: the script's function runs while its reference is live and the object still
// whole, then the handles are cut, then the references go. With a closed state the steps that use
// L are skipped, but handles and maps are still cleared. No HoldDuringCall here, as a panel
// already being destroyed cannot be kept.
template <class T>
LuaBackedTabPanel<T>::~LuaBackedTabPanel()
{
    const bool open = core::IsOpen(token);
    if (open) {
        if (const int ref = Bound(TabPanelProxy::tabDestroyed)) {
            DestroyedCall c{ref, this};
            core::ProtectedCall(L, destroyedJob, &c);
        }
    }
    // Whatever handles the script kept, the one just lent included, now
    // reach nothing.
    TabPanelProxy::PanelDestroyed(this->GetID());
    if (open) {
        for (const auto& [op, ref] : operations)
            core::ReleaseRef(L, ref);
        for (const auto& [id, ref] : timers)
            core::ReleaseRef(L, ref);
    }
    operations.clear();
    snapSizes.clear();
    timers.clear();
}

// A closed state reads as nothing bound, so callers that get a nonzero reference may use L without
// a check of their own. Zero is free to mean "not bound" because luaL_ref never returns it.
template <class T>
int LuaBackedTabPanel<T>::Bound(TabPanelProxy::eBindableOperations op) const
{
    if (!core::IsOpen(token))
        return 0;
    auto it = operations.find(op);
    return it == operations.end() ? 0 : it->second;
}

// A plain panel is painted in layers: background, then the script's drawing, then the children on
// top.
template <class T>
void LuaBackedTabPanel<T>::UI_Draw(orvui::drawbot::Drawbot* drawbot) const
{
    if constexpr (!std::is_same_v<T, TabPanel>) {
        T::UI_Draw(drawbot);  // a tool bar keeps the tools tab's drawing
    } else {
        if (!drawbot || !drawbot->GetSurface())
            return;
        HoldDuringCall hold(this);  // until the children are drawn
        const boost::intrusive_ptr<orvui::drawbot::SurfaceInterface> surface(drawbot->GetSurface());
        this->UI_ClipOSControls(drawbot);
        const orvcore::geom::RectT<int> local = this->UI_GetLocalRect(false);
        orvcore::geom::RectT<int> test;
        test.left = static_cast<int>(std::floor(local.left));
        test.top = static_cast<int>(std::floor(local.top));
        test.width = static_cast<int>(std::ceil(local.left + local.width)) - test.left;
        test.height = static_cast<int>(std::ceil(local.top + local.height)) - test.top;
        if (!surface->IsWithinClipBounds(test))
            return;  // nothing of the panel shows: not even the children are drawn

        // Everything below draws through a second context on a fresh surface.
        const orvui::drawbot::SupplierInterface* supplier = drawbot->GetSupplier();
        boost::intrusive_ptr<orvui::drawbot::SurfaceInterface> fresh(
            supplier ? supplier->NewDerivedSurface(surface.get()) : nullptr);
        // Without a supplier or a derived surface the drawing goes straight to the caller's
        // surface.
        if (!fresh)
            fresh = surface;
        // Receives a bare pointer, so fresh must outlive it; declared later, it is destroyed
        // first.
        orvui::drawbot::Drawbot second(supplier, fresh.get());

        const orvcore::geom::RectT<float> area = this->UI_GetLocalRectF(false);
        const orvcore::geom::RectT<int> clip = fresh->GetClipBounds();
        // Intersects panel and clip. A panel from 0 to 300 with a clip from 50 to 150 gives left
        // 50 and width min(300, 150) - 50 = 100. A panel ending at 40 gives 40 - 50 = -10, and the
        // test below paints nothing.
        const float left = std::max(area.left, static_cast<float>(clip.left));
        const float top = std::max(area.top, static_cast<float>(clip.top));
        const float width = std::min(area.left + area.width, static_cast<float>(clip.left + clip.width)) - left;
        const float height = std::min(area.top + area.height, static_cast<float>(clip.top + clip.height)) - top;
        if (width > 0 && height > 0)
            fresh->PaintRect(orvcore::geom::RectT<float>(left, top, width, height),
                             orvui::ui::GetColor(kTabBackgroundColor));

        if (const int ref = Bound(TabPanelProxy::uiDraw)) {
            DrawCall c{ref, &second};
            core::ProtectedCall(L, drawJob, &c);
        }
        // The qualified name skips TabPanel's own drawing and keeps virtual dispatch from coming
        // back into this method.
        orvui::ui::UI_Node::UI_Draw(&second);  // the children
    }
}

// A bound function takes over all mouse events: the result is true even when the function fails,
// and the base sees none of them.
template <class T>
bool LuaBackedTabPanel<T>::UI_DoMouseEvent(orvui::ui::UI_Node* node, const orvui::ui::MouseEvent& event)
{
    const int ref = Bound(TabPanelProxy::uiMouseEvent);
    if (!ref)
        return T::UI_DoMouseEvent(node, event);
    // After the call the panel may live only through this hold, so later lines must not use it
    // once the hold has ended.
    HoldDuringCall hold(this);
    MouseCall c{ref, &event};
    core::ProtectedCall(L, mouseJob, &c);
    return true;
}

template <class T>
bool LuaBackedTabPanel<T>::UI_DoTimerNotify(int id)
{
    auto it = timers.find(id);
    if (it == timers.end() || !core::IsOpen(token))
        return T::UI_DoTimerNotify(id);
    HoldDuringCall hold(this);
    // Removing the timer erases the map entry and releases the reference, hence the copy. The
    // running function itself stays alive on the Lua stack.
    const int ref = it->second;  // the function may remove its own timer
    core::ProtectedCall(L, timerJob, const_cast<int*>(&ref));
    return true;
}

template <class T>
void LuaBackedTabPanel<T>::UI_SizeChanged(const orvcore::geom::RectT<float>& rect)
{
    if constexpr (!std::is_same_v<T, TabPanel>) {
        T::UI_SizeChanged(rect);  // the tools tab lays its buttons out
    } else {
        // TabPanel's own handler is not called, bound function or not. On a tool bar a function
        // bound to this operation is stored but not reached.
        if (const int ref = Bound(TabPanelProxy::uiSizeChanged)) {
            HoldDuringCall hold(this);
            SizeCall c{ref, rect};
            core::ProtectedCall(L, sizeJob, &c);
        }
    }
}

template <class T>
void LuaBackedTabPanel<T>::NotifyOrientationChanged(bool vertical)
{
    if (const int ref = Bound(TabPanelProxy::orientationChanged)) {
        HoldDuringCall hold(this);
        FlagCall c{ref, vertical};
        core::ProtectedCall(L, orientationJob, &c);
    }
}

// Sizes are appended, so entries the caller already has stay. A tool bar reports the tools tab's
// sizes and not those in snapSizes.
template <class T>
void LuaBackedTabPanel<T>::DoGetSnapSizes(std::vector<IntPoint>& sizes) const
{
    if constexpr (!std::is_same_v<T, TabPanel>)
        T::DoGetSnapSizes(sizes);
    else
        sizes.insert(sizes.end(), snapSizes.begin(), snapSizes.end());
}

template <class T>
bool LuaBackedTabPanel<T>::BindORVOperation(TabPanelProxy::eBindableOperations op, int ref)
{
    // try_emplace leaves an existing entry alone. With 7 bound and 9 coming in, 7 is read as old,
    // 9 is stored, and only then is 7 released, so the map never names a released reference. Each
    // call must bring a reference of its own.
    auto [it, added] = operations.try_emplace(op, ref);
    if (!added) {
        const int old = it->second;
        it->second = ref;
        core::ReleaseRef(L, old);
    }
    return true;
}

template <class T>
bool LuaBackedTabPanel<T>::InstallTimer(float interval, int ref, int& id)
{
    const int fresh = orvui::ui::UI_NodeManager::Get(false)->GetUniqueTimerID();
    auto [it, added] = timers.try_emplace(fresh, ref);
    if (!added) {
        const int old = it->second;
        it->second = ref;
        core::ReleaseRef(L, old);
    }
    // Installed after the map entry exists, so that the first notification already finds its
    // function.
    this->UI_InstallTimer(interval, fresh);
    id = fresh;
    return true;
}

template <class T>
void LuaBackedTabPanel<T>::RemoveTimer(int id)
{
    // Done for any identifier, also one that the timers map does not know.
    this->UI_RemoveTimer(id, true);
    auto it = timers.find(id);
    if (it == timers.end())
        return;
    const int ref = it->second;
    timers.erase(it);
    if (core::IsOpen(token))
        core::ReleaseRef(L, ref);
}

template <class T>
bool LuaBackedTabPanel<T>::DoHandleCommand(int command)
{
    const int ref = Bound(TabPanelProxy::cmdHandler);
    if (!ref)
        return false;
    HoldDuringCall hold(this);
    CommandCall c;
    c.ref = ref;
    c.command = command;
    core::ProtectedCall(L, handleCommandJob, &c);
    return c.handled;
}

// The output arguments are written only for a handled reply; otherwise the framework's own values
// stay as they were.
template <class T>
bool LuaBackedTabPanel<T>::DoCommandEnabled(int command, bool& enabled, bool& checked, UTF16String& text)
{
    const int ref = Bound(TabPanelProxy::cmdEnablement);
    if (!ref)
        return false;
    HoldDuringCall hold(this);
    CommandCall c;
    c.ref = ref;
    c.command = command;
    core::ProtectedCall(L, commandEnabledJob, &c);
    if (!c.handled)
        return false;
    enabled = c.enabled;
    checked = c.checked;
    if (c.hasText)
        text.swap(c.text);
    return true;
}

// The member templates are defined only in this file and the header declares these instances
// extern. A further base class needs a line here, an extern line and its own constructor.
template class LuaBackedTabPanel<TabPanel>;
template class LuaBackedTabPanel<LuaBackedToolsTab>;

}  // namespace orvlua::workspace
