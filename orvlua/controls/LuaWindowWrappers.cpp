// The Lua methods of top-level windows ("orvOS_Window"), of the library's
// popup window ("orvLuaPopupWindow") and of the host's drop-down list control
// ("orvUI_Popup").

#include "orvlua/controls/ControlMethod.h"
#include "orvlua/controls/LuaControlWrappers.h"
#include "orvlua/controls/LuaPopupWindow.h"
#include "orvlua/core/DrawbotValues.h"
#include "outside/host/orvui_controls.h"

namespace orvlua {
namespace ui {

namespace {

namespace oc = orvui::controls;
namespace ou = orvui::ui;

// ---- windows ----

// UI_SetGlobalStructureRect(rect)
int controlUI_SetGlobalStructureRect(lua_State* L)
{
    return ControlMethod<ou::OS_Window>(L, [](lua_State* L_) {
        // The reader tests the top of the stack for nil: it must be the
        // rectangle, whatever follows it.
        lua_settop(L_, 2);
        const bool fits = orvlua::drawbot::Rect32FieldsFit(L_, 2);
        orvlua::drawbot::Rect32 rect(0, 0, 0, 0);
        orvlua::drawbot::GetRect32FromLua(L_, 2, rect);
        return [rect, fits](ou::OS_Window& w) {
            if (fits)  // a field no int holds is never wrapped onto the screen
                w.UI_SetGlobalStructureRect(rect);
        };
    });
}

// SetOwner([owner]): a window wrapper sets the owner; anything else, or
// nothing, clears it.
int controlSetOwner(lua_State* L)
{
    return ControlMethod<ou::OS_Window>(L, [](lua_State* L_) {
        const LuaControlWrapperBase* owner = lua_isuserdata(L_, 2) ? GetControlUserData(L_, 2) : nullptr;
        return [owner](ou::OS_Window& w) {
            ou::UI_Window* ownerWindow = nullptr;
            if (owner && owner->GetNode())
                ownerWindow = owner->GetNodeOfType<ou::UI_Window*>();
            static_cast<ou::UI_Window&>(w).SetOwner(ownerWindow);
        };
    });
}

// UI_Activate()
int controlUI_Activate(lua_State* L)
{
    return ControlMethod<ou::OS_Window>(L, noArguments([](ou::OS_Window& w) { w.UI_Activate(); }));
}

// BindPopupWindowOperation(name, function): the window keeps the function
// under the name, releasing the one it replaces.
int popupwinBindPopupWindowOperation(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    LuaPopupWindow* window = nullptr;
    // The class is checked before the arguments.
    if (!CallOnControl<LuaPopupWindow>(L, wrapper, [&](LuaPopupWindow& w) { window = &w; }))
        return 0;
    const char* name = luaL_checklstring(L, 2, nullptr);
    luaL_checktype(L, 3, LUA_TFUNCTION);
    // The wrapper holds the window and no Lua code ran since: it is alive.
    // The function is taken from its own position, not from the top.
    window->Bind(L, name, 3);
    return 0;
}

// ---- the drop-down list ----

// AddItem(text)
int controlAddItem(lua_State* L)
{
    return ControlMethod<oc::UI_Popup>(L, [](lua_State* L_) {
        const char* text = TextArgument(L_, 2);
        return [text](oc::UI_Popup& p) { p.AddItem(orvcore::utility::UTF8to16(text)); };
    });
}

// DeleteAllItems()
int controlDeleteAllItems(lua_State* L)
{
    return ControlMethod<oc::UI_Popup>(L, noArguments([](oc::UI_Popup& p) { p.DeleteAllItems(); }));
}

// GetValueString() -> text
int controlGetValueString(lua_State* L)
{
    return ControlTextGetter<oc::UI_Popup>(L, [](oc::UI_Popup& p) { return p.GetValueString(); });
}

// SetValueString(text)
int controlSetValueString(lua_State* L)
{
    return ControlMethod<oc::UI_Popup>(L, [](lua_State* L_) {
        const char* text = TextArgument(L_, 2);
        return [text](oc::UI_Popup& p) { p.SetValueString(orvcore::utility::UTF8to16(text), true); };
    });
}

// GetTightMargins() -> boolean
int controlGetTightMargins(lua_State* L)
{
    return ControlBoolGetter<oc::UI_Popup>(L, [](oc::UI_Popup& p) { return p.GetTightMargins(); });
}

// SetTightMargins([flag])
int controlSetTightMargins(lua_State* L)
{
    return ControlMethod<oc::UI_Popup>(L, [](lua_State* L_) {
        const bool tight = FlagArgument(L_);
        return [tight](oc::UI_Popup& p) { p.SetTightMargins(tight); };
    });
}

}  // namespace

const luaL_Reg LuaOS_WindowWrapper::methods[] = {
    {"UI_SetGlobalStructureRect", controlUI_SetGlobalStructureRect},
    {"SetOwner", controlSetOwner},
    {"UI_Activate", controlUI_Activate},
    {nullptr, nullptr},
};

const luaL_Reg LuaPopupWindowWrapper::methods[] = {
    {"BindPopupWindowOperation", popupwinBindPopupWindowOperation},
    {nullptr, nullptr},
};

const luaL_Reg LuaUI_PopupWrapper::methods[] = {
    {"AddItem", controlAddItem},
    {"DeleteAllItems", controlDeleteAllItems},
    {"GetValueString", controlGetValueString},
    {"SetValueString", controlSetValueString},
    {"GetTightMargins", controlGetTightMargins},
    {"SetTightMargins", controlSetTightMargins},
    {nullptr, nullptr},
};

void LuaPopupWindowWrapper::RegisterMethods(lua_State* L)
{
    LuaOS_WindowWrapper::RegisterMethods(L);
    luaL_register(L, nullptr, methods);
    lua_pushstring(L, kUI_ActivationChanged);
    lua_setfield(L, -2, "kUI_ActivationChanged");
    lua_pushstring(L, kOnCloseIfPopup);
    lua_setfield(L, -2, "kOnCloseIfPopup");
    lua_pushinteger(L, ou::UI_Node::ACTIVATED);
    lua_setfield(L, -2, "kWindowActivation_ACTIVATED");
    lua_pushinteger(L, ou::UI_Node::CLICK_ACTIVATED);
    lua_setfield(L, -2, "kWindowActivation_CLICK_ACTIVATED");
    lua_pushinteger(L, ou::UI_Node::DEACTIVATED);
    lua_setfield(L, -2, "kWindowActivation_DEACTIVATED");
}

}  // namespace ui
}  // namespace orvlua
