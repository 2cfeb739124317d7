// The Lua methods of static images ("orvUI_StaticImage"), picture buttons
// ("orvUI_PictureButton"), overlay sub-views ("orvOverlaySubView"), radio
// buttons ("orvRadioButton") and radio groups ("orvRadioGroup").
#include "orvlua/controls/ControlMethod.h"
#include "orvlua/controls/LuaControlWrappers.h"
#include "orvlua/controls/LuaOverlaySubView.h"
#include "orvlua/core/Drawbot.h"
#include "outside/host/orvui_controls.h"

namespace orvlua {
namespace ui {

namespace {

namespace oc = orvui::controls;

// An image name argument, as the host's byte string up to the first zero byte.
const unsigned char* CheckImageName(lua_State* L, int index)
{
    return reinterpret_cast<const unsigned char*>(TextArgument(L, index));
}

// SetImageName(name)
int controlSetImageName(lua_State* L)
{
    return ControlMethod<oc::UI_StaticImage>(L, [](lua_State* L_) {
        const unsigned char* name = CheckImageName(L_, 2);
        return [name](oc::UI_StaticImage& image) { image.SetImageName(orvcore::UTF8String(name)); };
    });
}

// SetImageBaseName(name)
int controlSetImageBaseName(lua_State* L)
{
    return ControlMethod<oc::UI_PictureButton>(L, [](lua_State* L_) {
        const unsigned char* name = CheckImageName(L_, 2);
        return [name](oc::UI_PictureButton& button) { button.SetImageBaseName(orvcore::UTF8String(name)); };
    });
}

// DispatchDrawToChildren(drawing object): draws the overlay's children with
// the drawing context of the draw call under way; nothing with a dead one.
int overlayDispatchDrawToChildren(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    const orvlua::drawbot::DrawbotProxy* proxy = orvlua::drawbot::orvlua_checkDrawbot(L, 2);
    if (!proxy || !proxy->context)
        return 0;
    orvui::drawbot::Drawbot* context = proxy->context;
    CallOnControl<LuaOverlaySubView>(L, wrapper,
                                     [&](LuaOverlaySubView& overlay) { overlay.MyDispatchDrawToChildren(context); });
    return 0;
}

// SetValue([flag]): on when the flag is true or absent, else off.
int controlSetValue(lua_State* L)
{
    return ControlMethod<oc::UI_RadioButton>(L, [](lua_State* L_) {
        const oc::RadioValue value = FlagArgument(L_) ? oc::kRadioOn : oc::kRadioOff;
        return [value](oc::UI_RadioButton& b) { b.SetValue(value); };
    });
}

// GetValue() -> true exactly when the button is on
int controlGetValue(lua_State* L)
{
    return ControlBoolGetter<oc::UI_RadioButton>(L, [](oc::UI_RadioButton& b) { return b.GetValue() == oc::kRadioOn; });
}

// GetSelectedRadioButton() -> a radio-button wrapper, or nothing when no
// button of the group is on.
int controlGetSelectedRadioButton(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    // The userdata first, so that a memory error raises before the wrapper
    // exists; the wrapper is made under the guard.
    detail::WrapperBlock* block = detail::NewWrapperBlock(L); /* push userdata */
    bool selected = false;
    luaguard::Failure f;
    luaguard::guarded(
        [&] {
            const NodeP hold = wrapper->GetNode();
            auto* group = wrapper->GetNodeOfType<oc::UI_RadioGroup*>();
            if (!group)
                return;
            const NodeP button = group->GetSelectedRadioButton();
            if (!button)
                return;
            block->wrapper = new LuaRadioButtonWrapper(button, L);
            selected = true;
        },
        f);
    if (!selected) {
        lua_pop(L, 1); /* pop userdata */
        if (f.failed)
            return luaguard::raise(L, f);
        return 0;
    }
    detail::SetRegisteredMetatable(L, LuaRadioButtonWrapper::GetMetatableName());
    return 1;
}

}  // namespace

const luaL_Reg LuaUI_StaticImageWrapper::methods[] = {
    {"SetImageName", controlSetImageName},
    {nullptr, nullptr},
};

const luaL_Reg LuaUI_PictureButtonWrapper::methods[] = {
    {"SetImageBaseName", controlSetImageBaseName},
    {nullptr, nullptr},
};

const luaL_Reg LuaOverlaySubViewWrapper::methods[] = {
    {"DispatchDrawToChildren", overlayDispatchDrawToChildren},
    {nullptr, nullptr},
};

const luaL_Reg LuaRadioButtonWrapper::methods[] = {
    {"SetValue", controlSetValue},
    {"GetValue", controlGetValue},
    {nullptr, nullptr},
};

const luaL_Reg LuaRadioGroupWrapper::radio_group_methods[] = {
    {"GetSelectedRadioButton", controlGetSelectedRadioButton},
    {nullptr, nullptr},
};

}  // namespace ui
}  // namespace orvlua
