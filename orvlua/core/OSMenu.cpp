#include "orvlua/core/OSMenu.h"

#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

#include "luaguard/LuaGuard.h"
#include "orvlua/controls/LuaControlWrapper.h"
#include "orvlua/core/DrawbotValues.h"
#include "orvlua/core/LuaUtilities.h"
#include "orvlua/core/ScriptIntegers.h"
#include "outside/host/orvui_ui.h"

namespace orvlua::utility {

namespace {

using orvui::utility::OS_Menu;
using MenuP = boost::intrusive_ptr<OS_Menu>;

const char* const kMenuMetatableName = "orvlua.OSMenu";
const char* const kMenuLibName = "OSMenu";

// Runs fn under the guard; a host exception becomes a Lua error once fn's
// objects are gone.
template <class Fn>
int hostCall(lua_State* L, Fn&& fn)
{
    luaguard::Failure f;
    luaguard::guarded(fn, f);
    if (f.failed)
        return luaguard::raise(L, f);
    return 0;
}

int menuGC(lua_State* L)
{
    orvlua_checkOSMenu(L, 1)->menu.reset();
    return 0;
}

int lua_Release(lua_State* L)
{
    orvlua_checkOSMenu(L, 1)->menu.reset();
    return 0;
}

int lua_ToString(lua_State* L)
{
    OSMenuProxy* p = orvlua_checkOSMenu(L, 1);
    lua_pushfstring(L, "OSMenu(%p)", static_cast<void*>(p->menu.get()));
    return 1;
}

int lua_CreateOSMenu(lua_State* L)
{
    void* block = lua_newuserdata(L, sizeof(OSMenuProxy)); /* push menu object */
    auto* p = new (block) OSMenuProxy();                   // an empty pointer: nothing to leak if what follows raises
    luaL_getmetatable(L, kMenuMetatableName);
    lua_setmetatable(L, -2);
    hostCall(L, [&] { p->menu = orvui::utility::CreateOSMenu(); });
    return 1;
}

int lua_UI_DoPopupMenu(lua_State* L)
{
    OSMenuProxy* menu = orvlua_checkOSMenu(L, 1);
    // Anything but a control raises the control library's "Bad user data".
    orvlua::ui::LuaControlWrapperBase* control = orvlua::ui::GetControlUserData(L, 2);
    orvlua::drawbot::RectF32 rect;
    orvlua::drawbot::GetRectF32FromLua(L, 3, rect);
    if (!menu->menu || !control || !control->GetNode())
        return 0;
    int chosen = 0;
    hostCall(L, [&] {
        const MenuP hold = menu->menu;  // the script may release it while the menu shows
        const boost::intrusive_ptr<orvui::ui::UI_Node> node = control->GetNode();
        chosen = orvui::ui::UI_DoPopupMenu(hold, node.get(), rect, true);
    });
    lua_pushinteger(L, chosen);
    return 1;
}

// True when menu is target or one of its sub-menus, at any depth.
bool reaches(const OS_Menu* menu, const OS_Menu* target)
{
    std::vector<const OS_Menu*> open{menu};
    std::unordered_set<const OS_Menu*> seen;
    while (!open.empty()) {
        const OS_Menu* m = open.back();
        open.pop_back();
        if (m == target)
            return true;
        if (!seen.insert(m).second)
            continue;
        for (const OS_Menu::Item& item : m->GetItems())
            if (item.subMenu)
                open.push_back(item.subMenu.get());
    }
    return false;
}

// AppendItem(menu, text [, id [, sub-menu]]) or AppendItem(menu, text, sub-menu)
int lua_AppendItem(lua_State* L)
{
    OSMenuProxy* menu = orvlua_checkOSMenu(L, 1);
    const char* text = luaL_checkstring(L, 2);  // the text ends at its first zero byte
    const int n = lua_gettop(L);
    std::optional<int> id = 0;
    OSMenuProxy* sub = nullptr;
    bool asSubMenu = false;
    if (n >= 3) {
        if (lua_type(L, 3) == LUA_TNUMBER) {
            id = utility::LooseIntegerArgument<int>(L, 3);
            if (n >= 4)
                sub = orvlua_checkOSMenu(L, 4);
        } else {
            sub = orvlua_checkOSMenu(L, 3);
            asSubMenu = true;
        }
    }
    // A released menu, as the target or as the sub-menu, takes nothing; nor
    // does an identifier no int holds (never wrapped onto a real one).
    if (!menu->menu || (sub && !sub->menu) || !id)
        return 0;
    return hostCall(L, [&] {
        // A menu inside itself would be a cycle of counted references: never
        // freed, and endless for anything that walks the menu.
        if (sub && reaches(sub->menu.get(), menu->menu.get()))
            return;
        const orvcore::UTF16String label = orvcore::utility::UTF8to16(std::string_view(text, std::strlen(text)));
        if (asSubMenu)
            menu->menu->AppendSubMenu(label, sub->menu);
        else
            menu->menu->AppendItem(label, *id, sub ? sub->menu : MenuP());
    });
}

// The flag of SetItemEnabled and SetItemChecked: argument 3's truth with
// exactly three arguments, else true.
bool flagArgument(lua_State* L)
{
    return lua_gettop(L) == 3 ? lua_toboolean(L, 3) != 0 : true;
}

// Item numbers and identifiers that no int holds name no item: such a call
// changes nothing, as one with a number the menu does not hold.
int lua_SetItemEnabled(lua_State* L)
{
    OSMenuProxy* menu = orvlua_checkOSMenu(L, 1);
    const std::optional<int> item = utility::IntegerArgument<int>(L, 2);
    const bool flag = flagArgument(L);
    if (!menu->menu || !item)
        return 0;
    return hostCall(L, [&] { menu->menu->SetItemEnabled(*item, flag); });
}

int lua_SetItemChecked(lua_State* L)
{
    OSMenuProxy* menu = orvlua_checkOSMenu(L, 1);
    const std::optional<int> item = utility::IntegerArgument<int>(L, 2);
    const bool flag = flagArgument(L);
    if (!menu->menu || !item)
        return 0;
    return hostCall(L, [&] { menu->menu->SetItemChecked(*item, flag); });
}

int lua_SetItemID(lua_State* L)
{
    OSMenuProxy* menu = orvlua_checkOSMenu(L, 1);
    const std::optional<int> item = utility::IntegerArgument<int>(L, 2);
    const std::optional<int> newID = utility::IntegerArgument<int>(L, 3);
    if (!menu->menu || !item || !newID)
        return 0;
    return hostCall(L, [&] { menu->menu->SetItemID(*item, *newID); });
}

const luaL_Reg kMenuMethods[] = {{"__gc", menuGC},
                                 {"__tostring", lua_ToString},
                                 {"Release", lua_Release},
                                 {"AppendItem", lua_AppendItem},
                                 {"SetItemEnabled", lua_SetItemEnabled},
                                 {"SetItemChecked", lua_SetItemChecked},
                                 {"SetItemID", lua_SetItemID},
                                 {nullptr, nullptr}};

const luaL_Reg kMenuFunctions[] = {
    {"CreateOSMenu", lua_CreateOSMenu}, {"UI_DoPopupMenu", lua_UI_DoPopupMenu}, {nullptr, nullptr}};

}  // namespace

OSMenuProxy* orvlua_checkOSMenu(lua_State* L, int index)
{
    return static_cast<OSMenuProxy*>(luaL_checkudata(L, index, kMenuMetatableName));
}

}  // namespace orvlua::utility

extern "C" __attribute__((visibility("default"))) int luaopen_orvlua_OSMenu(lua_State* L)
{
    using namespace orvlua::utility;
    RegisterMethodMetatable(L, kMenuMetatableName, kMenuMethods, "Cannot grow stack for menus");
    luaL_register(L, kMenuLibName, kMenuFunctions); /* push library */
    return 1;
}
