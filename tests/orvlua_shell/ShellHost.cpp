// The test-only Lua module "orvshellhost": lets a Lua test act as the host
// application where orvlua's objects are made and driven by the host, not by
// scripts: undo actions and state restorers on an undo stack, the host-only
// library openers, and command queries to the running application.
//
// Every function that makes the host call into Lua checks afterwards that
// its own stack (its arguments) came back as it was, and raises an error
// when it did not.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <lua.hpp>

#include "orvlua/core/CmdAttachment.h"
#include "orvlua/core/LyoDialog.h"
#include "orvlua/core/TrackView.h"
#include "orvlua/core/TrackviewOverlay.h"
#include "orvlua/core/Undo.h"
#include "outside/host/orvcore.h"
#include "outside/host/orvui_drawbot.h"
#include "outside/host/orvundo.h"
#include "outside/host/ulm.h"

namespace {

orvundo::UndoStack& Stack()
{
    static orvundo::UndoStack* stack = new orvundo::UndoStack;  // left to the process's end
    return *stack;
}

std::vector<orvlua::undo::LuaStateRestorer*>& Restorers()
{
    static auto* list = new std::vector<orvlua::undo::LuaStateRestorer*>;
    return *list;
}

// Runs a host call and checks that the caller's stack came back unchanged.
template <class Fn>
void HostCall(lua_State* L, Fn&& fn)
{
    const int top = lua_gettop(L);
    const void* bottom = top > 0 ? lua_topointer(L, 1) : nullptr;
    const int bottomType = top > 0 ? lua_type(L, 1) : LUA_TNONE;
    bool threw = false;
    try {
        fn();
    } catch (...) {
        threw = true;
    }
    if (threw)
        luaL_error(L, "host call threw");
    if (lua_gettop(L) != top || (top > 0 && (lua_type(L, 1) != bottomType || lua_topointer(L, 1) != bottom)))
        luaL_error(L, "host call changed the stack: top %d, was %d", lua_gettop(L), top);
}

using orvlua::trackview::LuaBackedOverlay;
using ulm::trackview::PointF;
using ulm::trackview::RectF;
using ulm::trackview::TrackView;

// Host track views by id (index + 1; null once deleted) and the overlays
// the host made. Left to the process's end.
std::vector<std::unique_ptr<TrackView>>& Views()
{
    static auto* views = new std::vector<std::unique_ptr<TrackView>>;
    return *views;
}

std::vector<std::unique_ptr<LuaBackedOverlay>>& Overlays()
{
    static auto* overlays = new std::vector<std::unique_ptr<LuaBackedOverlay>>;
    return *overlays;
}

TrackView* CheckView(lua_State* L, int index)
{
    const auto id = static_cast<std::size_t>(luaL_checkinteger(L, index));
    luaL_argcheck(L, id >= 1 && id <= Views().size() && Views()[id - 1], index, "no such track view");
    return Views()[id - 1].get();
}

LuaBackedOverlay* CheckOverlay(lua_State* L, int index)
{
    auto* overlay = dynamic_cast<LuaBackedOverlay*>(orvlua_checkOverlay(L, index));
    luaL_argcheck(L, overlay != nullptr, index, "overlay object expected");
    return overlay;
}

PointF CheckPoint(lua_State* L, int index)
{
    return PointF(static_cast<float>(luaL_checknumber(L, index)), static_cast<float>(luaL_checknumber(L, index + 1)));
}

RectF CheckRect(lua_State* L, int index)
{
    float v[4];
    for (int i = 0; i < 4; ++i)
        v[i] = static_cast<float>(luaL_checknumber(L, index + i));
    return RectF(v[0], v[1], v[2], v[3]);
}

// newTrackView(area l, t, w, h, range l, t, w, h) -> id
int shNewTrackView(lua_State* L)
{
    const RectF area = CheckRect(L, 1);
    const RectF range = CheckRect(L, 5);
    Views().push_back(std::make_unique<TrackView>(area, range));
    lua_pushinteger(L, static_cast<lua_Integer>(Views().size()));
    return 1;
}

int shDeleteTrackView(lua_State* L)
{
    CheckView(L, 1);
    Views()[static_cast<std::size_t>(lua_tointeger(L, 1)) - 1].reset();
    return 0;
}

// trackViewHandle(id): a handle that is never cleared.
int shTrackViewHandle(lua_State* L)
{
    TrackView* view = CheckView(L, 1);
    lua_settop(L, 0);
    return newProxyFromTrackView(L, view, nullptr);
}

// withTrackView(id, fn): fn(handle) while a scope lends the view; answers
// the handle after the scope has ended, and whether fn ran without error.
int shWithTrackView(lua_State* L)
{
    TrackView* view = CheckView(L, 1);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_settop(L, 2);
    lua_pushvalue(L, 2); /* fn */
    bool ok = false;
    {
        int argc = 0;
        orvlua::trackview::AcquireTrackViewProxy scope(L, view, argc); /* fn handle */
        lua_pushvalue(L, -1);
        lua_insert(L, 2); /* keep a copy below: 1 id, 2 handle, 3 fn, 4 handle */
        ok = lua_pcall(L, argc, 0, 0) == 0;
        if (!ok)
            lua_pop(L, 1);
    }
    lua_pushboolean(L, ok);
    lua_pushvalue(L, 2);
    return 2;
}

// platformView(id): updates asked for, and the rectangles invalidated.
int shPlatformView(lua_State* L)
{
    TrackView* view = CheckView(L, 1);
    auto* platform = dynamic_cast<ulm::trackview::ORVPlatformView*>(view->GetPlatformView());
    luaL_argcheck(L, platform != nullptr, 1, "no host platform view");
    lua_pushinteger(L, platform->GetUpdateCount());
    lua_newtable(L);
    int i = 0;
    for (const RectF& r : platform->GetInvalidated()) {
        lua_createtable(L, 4, 0);
        const float v[] = {r.left, r.top, r.width, r.height};
        for (int k = 0; k < 4; ++k) {
            lua_pushnumber(L, v[k]);
            lua_rawseti(L, -2, k + 1);
        }
        lua_rawseti(L, -2, ++i);
    }
    return 2;
}

// Replaces the view's platform view by one of another kind.
int shForeignPlatformView(lua_State* L)
{
    CheckView(L, 1)->SetPlatformView(std::make_unique<ulm::trackview::PlatformView>());
    return 0;
}

// newOverlay(object, layer, state): an overlay made the way the host makes
// it, its object referenced; answers the overlay's script object.
int shNewOverlay(lua_State* L)
{
    luaL_checkany(L, 1);
    const int layer = static_cast<int>(luaL_optinteger(L, 2, 0));
    const int state = static_cast<int>(luaL_optinteger(L, 3, 0));
    lua_pushvalue(L, 1);
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    Overlays().push_back(std::make_unique<LuaBackedOverlay>(L, ref, layer, state));
    return Overlays().back()->PushToLua(L);
}

int shAddOverlay(lua_State* L)
{
    TrackView* view = CheckView(L, 1);
    view->AddOverlay(CheckOverlay(L, 2));
    return 0;
}

int shOverlayInfo(lua_State* L)
{
    LuaBackedOverlay* overlay = CheckOverlay(L, 1);
    lua_pushinteger(L, overlay->GetLayerType());
    lua_pushinteger(L, overlay->GetState());
    return 2;
}

// setTrackView(overlay, id or nil)
int shSetTrackView(lua_State* L)
{
    LuaBackedOverlay* overlay = CheckOverlay(L, 1);
    TrackView* view = lua_isnoneornil(L, 2) ? nullptr : CheckView(L, 2);
    HostCall(L, [&] { overlay->SetTrackView(view); });
    return 0;
}

int shDestroyOverlay(lua_State* L)
{
    LuaBackedOverlay* overlay = CheckOverlay(L, 1);
    HostCall(L, [&] {
        for (auto& v : Views())
            if (v)
                v->RemoveOverlay(overlay);
        auto& list = Overlays();
        for (auto it = list.begin(); it != list.end(); ++it)
            if (it->get() == overlay) {
                list.erase(it);
                break;
            }
    });
    return 0;
}

// drawOverlays(id, width, height): the drawing journal of one pass.
int shDrawOverlays(lua_State* L)
{
    TrackView* view = CheckView(L, 1);
    const int w = static_cast<int>(luaL_optinteger(L, 2, 100));
    const int h = static_cast<int>(luaL_optinteger(L, 3, 100));
    std::vector<std::string> journal;
    HostCall(L, [&] {
        orvhost::Canvas canvas(w, h);
        ulm::trackview::Theme theme;
        view->DrawOverlays(canvas.GetDrawbot(), &theme);
        journal = canvas.GetJournal();
    });
    lua_createtable(L, static_cast<int>(journal.size()), 0);
    for (std::size_t i = 0; i < journal.size(); ++i) {
        lua_pushstring(L, journal[i].c_str());
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

int shDoubleClick(lua_State* L)
{
    TrackView* view = CheckView(L, 1);
    const auto mods = static_cast<unsigned>(luaL_checkinteger(L, 2));
    const PointF p = CheckPoint(L, 3);
    bool handled = false;
    HostCall(L, [&] { handled = view->DoubleClick(mods, p); });
    lua_pushboolean(L, handled);
    return 1;
}

// contextMenu(id, x, y, node xml)
int shContextMenu(lua_State* L)
{
    TrackView* view = CheckView(L, 1);
    const PointF p = CheckPoint(L, 2);
    const char* xml = luaL_checkstring(L, 4);
    bool handled = false;
    HostCall(L, [&] {
        orvui::ui::UI_NodeBuilder builder(orvcore::utility::ToUTF8String(xml));
        orvui::ui::NodeMap nodes;
        using NodeP = boost::intrusive_ptr<orvui::ui::UI_Node>;
        NodeP node = builder.Build(nullptr, nodes,
                                   orvui::ui::NodeFactoryFunction([](const orvcore::UTF16String&) { return NodeP(); }));
        handled = view->ContextMenu(p, node.get());
    });
    lua_pushboolean(L, handled);
    return 1;
}

// drag(id, modifiers, from x, y, to x, y, steps)
int shDrag(lua_State* L)
{
    TrackView* view = CheckView(L, 1);
    const auto mods = static_cast<unsigned>(luaL_checkinteger(L, 2));
    const PointF from = CheckPoint(L, 3);
    const PointF to = CheckPoint(L, 5);
    const int steps = static_cast<int>(luaL_checkinteger(L, 7));
    bool tracked = false;
    HostCall(L, [&] { tracked = view->Drag(mods, from, to, steps); });
    lua_pushboolean(L, tracked);
    return 1;
}

// trackerHeld(tracker object): whether it still holds its tracker.
int shTrackerHeld(lua_State* L)
{
    luaL_checkudata(L, 1, orvlua::trackview::kTrackerMetatableName);
    lua_pushboolean(L, orvlua::trackview::orvlua_checkTracker(L, 1) != nullptr);
    return 1;
}

// doModal(path, handlers): the host runs a layout dialog itself, the
// handler table at index 2 of this call.
int shDoModal(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    ulm::app::App* app = ulm::app::App::GetApp();
    int ran = 0;
    HostCall(L, [&] {
        boost::intrusive_ptr<orv::lua::lyo::LuaLyoDialog> dialog(new orv::lua::lyo::LuaLyoDialog(
            nullptr, orvcore::utility::UTF8to16(path), app ? app->GetWorkspace() : nullptr, L, 2));
        ran = dialog->DoModal(L);
    });
    lua_pushinteger(L, ran);
    return 1;
}

// A registry reference to the value at index (tables are referenced; a
// string is taken as the reference text itself).
std::string RefText(lua_State* L, int index)
{
    if (lua_type(L, index) == LUA_TSTRING)
        return lua_tostring(L, index);
    if (lua_isnoneornil(L, index))
        return std::string();
    lua_pushvalue(L, index);
    return std::to_string(luaL_ref(L, LUA_REGISTRYINDEX));
}

int shRef(lua_State* L)
{
    luaL_checkany(L, 1);
    lua_pushvalue(L, 1);
    lua_pushinteger(L, luaL_ref(L, LUA_REGISTRYINDEX));
    return 1;
}

int shUnref(lua_State* L)
{
    luaL_unref(L, LUA_REGISTRYINDEX, static_cast<int>(luaL_checkinteger(L, 1)));
    return 0;
}

// pushAction(name, table or reference text or nil [, ...]): a LuaAction on
// the undo stack, made as the host makes it.
int shPushAction(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    const std::string text = RefText(L, 2);
    HostCall(L, [&] {
        Stack().Push(std::make_unique<orvlua::undo::LuaAction>(true, true, orvcore::utility::ToUTF8String(name),
                                                               orvcore::utility::ToUTF8String(text), L));
    });
    return 0;
}

int shUndo(lua_State* L)
{
    bool done = false;
    HostCall(L, [&] { done = Stack().Undo(); });
    lua_pushboolean(L, done);
    return 1;
}

int shRedo(lua_State* L)
{
    bool done = false;
    HostCall(L, [&] { done = Stack().Redo(); });
    lua_pushboolean(L, done);
    return 1;
}

int shUndoCounts(lua_State* L)
{
    lua_pushinteger(L, static_cast<lua_Integer>(Stack().UndoCount()));
    lua_pushinteger(L, static_cast<lua_Integer>(Stack().RedoCount()));
    return 2;
}

// Destroys every action and restorer (the undo stack is cleared).
int shClearUndo(lua_State* L)
{
    HostCall(L, [&] {
        Stack().Clear();
        Restorers().clear();
    });
    return 0;
}

// addRestorer(reference number): answers the restorer's index.
int shAddRestorer(lua_State* L)
{
    const int ref = static_cast<int>(luaL_checkinteger(L, 1));
    HostCall(L, [&] {
        auto r = std::make_unique<orvlua::undo::LuaStateRestorer>(ref, L);
        Restorers().push_back(r.get());
        Stack().AddStateRestorer(std::move(r));
    });
    lua_pushinteger(L, static_cast<lua_Integer>(Restorers().size()));
    return 1;
}

int shDisableRestorer(lua_State* L)
{
    const auto i = static_cast<std::size_t>(luaL_checkinteger(L, 1));
    const bool flag = lua_toboolean(L, 2) != 0;
    luaL_argcheck(L, i >= 1 && i <= Restorers().size(), 1, "no such restorer");
    Restorers()[i - 1]->DisableRestorer(flag);
    return 0;
}

int shRestoreStates(lua_State* L)
{
    HostCall(L, [&] { Stack().RestoreStates(); });
    return 0;
}

// initLua(name): the host-only library openers.
int shInitLua(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    struct Opener {
        const char* name;
        lua_CFunction open;
    };
    static const Opener kOpeners[] = {
        {"orvUndoAction", orvlua::undo::LuaAction::InitLua},
        {"orvLuaStateRestorer", orvlua::undo::LuaStateRestorer::InitLua},
        {"orvCmdAttachment", orv::lua::uisupport::LuaCmdAttachment::InitLua},
        {"orvTrackView", orvlua::trackview::TrackView::InitLua},
        {"orvTrackviewOverlay", orvlua::trackview::LuaBackedOverlay::InitLua},
        {"Tracker", orvlua::trackview::Tracker::InitLua},
        {"LyoDialog", orv::lua::lyo::LuaLyoDialog::InitLua},
    };
    for (const Opener& o : kOpeners)
        if (std::strcmp(o.name, name) == 0) {
            lua_settop(L, 0);
            return o.open(L);
        }
    return luaL_error(L, "no host opener %s", name);
}

// closedState(cpath, cmd): a second Lua state attaches a command object and
// hands an undo action to the host, then closes. Answers whether the
// command was handled before and after the close, and whether undoing and
// destroying the action afterwards called the closed state (it must not).
int shClosedState(lua_State* L)
{
    const char* cpath = luaL_checkstring(L, 1);
    const int cmd = static_cast<int>(luaL_checkinteger(L, 2));
    ulm::app::App* app = ulm::app::App::GetApp();
    luaL_argcheck(L, app != nullptr, 2, "no application is running");
    lua_State* S = luaL_newstate();
    luaL_openlibs(S);
    lua_getglobal(S, "package");
    lua_pushstring(S, cpath);
    lua_setfield(S, -2, "cpath");
    lua_pop(S, 1);
    const char* script =
        "local a = require 'orvlua.orvCmdAttachment'\n"
        "a.registerCmdAttachment{ doCmdHandle = function() return { isHandled = true } end }\n"
        "return { handleActionUndo = function() error('a closed state was called') end }";
    if (luaL_dostring(S, script) != 0) {
        lua_pushstring(L, lua_tostring(S, -1));
        lua_close(S);
        return lua_error(L);
    }
    const int ref = luaL_ref(S, LUA_REGISTRYINDEX);
    orvundo::UndoStack stack;
    bool before = false, after = false;
    HostCall(L, [&] {
        stack.Push(std::make_unique<orvlua::undo::LuaAction>(false, false, orvcore::utility::ToUTF8String("closed"),
                                                             orvcore::utility::ToUTF8String(std::to_string(ref)), S));
        before = app->HandleCommand(cmd);
    });
    lua_close(S);
    HostCall(L, [&] {
        after = app->HandleCommand(cmd);
        stack.Undo();
        stack.Clear();
    });
    lua_pushboolean(L, before);
    lua_pushboolean(L, after);
    return 2;
}

// appCommand(cmd), appCommandEnabled(cmd [, text]): the running
// application's command handler, as its menus ask it. The latter answers
// handled, enabled, checked, text; the outputs start as true, true and the
// given text.
int shAppCommand(lua_State* L)
{
    const int cmd = static_cast<int>(luaL_checkinteger(L, 1));
    ulm::app::App* app = ulm::app::App::GetApp();
    luaL_argcheck(L, app != nullptr, 1, "no application is running");
    bool handled = false;
    HostCall(L, [&] { handled = app->HandleCommand(cmd); });
    lua_pushboolean(L, handled);
    return 1;
}

int shAppCommandEnabled(lua_State* L)
{
    const int cmd = static_cast<int>(luaL_checkinteger(L, 1));
    const std::string start = luaL_optstring(L, 2, "");
    ulm::app::App* app = ulm::app::App::GetApp();
    luaL_argcheck(L, app != nullptr, 1, "no application is running");
    bool handled = false, enabled = true, checked = true;
    std::string text;
    HostCall(L, [&] {
        orvcore::UTF16String t = orvcore::utility::UTF8to16(start);
        handled = app->CommandEnabled(cmd, enabled, checked, t);
        text = orvcore::utility::ToStdString(t);
    });
    lua_pushboolean(L, handled);
    lua_pushboolean(L, enabled);
    lua_pushboolean(L, checked);
    lua_pushlstring(L, text.data(), text.size());
    return 4;
}

int shAttachmentCount(lua_State* L)
{
    ulm::app::App* app = ulm::app::App::GetApp();
    lua_pushinteger(L, app ? static_cast<lua_Integer>(app->GetAttachmentCount()) : 0);
    return 1;
}

const luaL_Reg kFunctions[] = {{"ref", shRef},
                               {"unref", shUnref},
                               {"pushAction", shPushAction},
                               {"undo", shUndo},
                               {"redo", shRedo},
                               {"undoCounts", shUndoCounts},
                               {"clearUndo", shClearUndo},
                               {"addRestorer", shAddRestorer},
                               {"disableRestorer", shDisableRestorer},
                               {"restoreStates", shRestoreStates},
                               {"initLua", shInitLua},
                               {"appCommand", shAppCommand},
                               {"appCommandEnabled", shAppCommandEnabled},
                               {"attachmentCount", shAttachmentCount},
                               {"closedState", shClosedState},
                               {"newTrackView", shNewTrackView},
                               {"deleteTrackView", shDeleteTrackView},
                               {"trackViewHandle", shTrackViewHandle},
                               {"withTrackView", shWithTrackView},
                               {"platformView", shPlatformView},
                               {"foreignPlatformView", shForeignPlatformView},
                               {"newOverlay", shNewOverlay},
                               {"addOverlay", shAddOverlay},
                               {"overlayInfo", shOverlayInfo},
                               {"setTrackView", shSetTrackView},
                               {"destroyOverlay", shDestroyOverlay},
                               {"drawOverlays", shDrawOverlays},
                               {"doubleClick", shDoubleClick},
                               {"contextMenu", shContextMenu},
                               {"drag", shDrag},
                               {"trackerHeld", shTrackerHeld},
                               {"doModal", shDoModal},
                               {nullptr, nullptr}};

}  // namespace

extern "C" __attribute__((visibility("default"))) int luaopen_orvshellhost(lua_State* L)
{
    luaL_register(L, "orvshellhost", kFunctions);
    return 1;
}
