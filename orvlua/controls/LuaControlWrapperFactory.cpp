#include "orvlua/controls/LuaControlWrapperFactory.h"

#include "orvlua/controls/LuaControlWrappers.h"
#include "orvlua/controls/LuaMultiColumnTree.h"
#include "orvlua/controls/LuaOverlaySubView.h"
#include "orvlua/controls/LuaPopupWindow.h"
#include "outside/host/orvui_controls.h"

namespace orvlua {
namespace ui {

namespace {

namespace oc = orvui::controls;
namespace ou = orvui::ui;

template <class Host>
bool Is(const ou::UI_Node* node)
{
    return dynamic_cast<const Host*>(node) != nullptr;
}

template <class T>
void Register(lua_State* L)
{
    RegisterWrapper<T>(L); /* push metatable */
    lua_pop(L, 1);
}

template <class Wrapper>
LuaControlWrapperBase* Make(const NodeP& node, lua_State* L, const char*& metatableName)
{
    metatableName = Wrapper::GetMetatableName();
    return new Wrapper(node, L);
}

} // namespace

namespace detail {

LuaControlWrapperBase* NewWrapperFor(const NodeP& node, lua_State* L, const char*& name)
{
    const ou::UI_Node* n = node.get();
    if (Is<oc::UI_StaticText>(n))
        return Make<LuaStaticTextWrapper>(node, L, name);
    if (Is<LuaPopupWindow>(n))
        return Make<LuaPopupWindowWrapper>(node, L, name);
    if (Is<ou::OS_Window>(n))
        return Make<LuaOS_WindowWrapper>(node, L, name);
    if (Is<oc::UI_HotTextNumber>(n))
        return Make<LuaUI_HotTextNumberWrapper>(node, L, name);
    if (Is<oc::UI_Knob>(n))
        return Make<LuaUI_KnobWrapper>(node, L, name);
    if (Is<oc::UI_ScrollBar>(n))
        return Make<LuaUI_ScrollBarWrapper>(node, L, name);
    if (Is<oc::UI_Slider>(n))
        return Make<LuaUI_SliderWrapper>(node, L, name);
    if (Is<oc::UI_Popup>(n))
        return Make<LuaUI_PopupWrapper>(node, L, name);
    if (Is<LuaMultiColumnTree>(n))
        return Make<LuaMultiColumnTreeWrapper>(node, L, name);
    if (Is<oc::UI_Checkbox>(n))
        return Make<LuaCheckboxWrapper>(node, L, name);
    if (Is<oc::UI_RadioButton>(n))
        return Make<LuaRadioButtonWrapper>(node, L, name);
    if (Is<oc::UI_RadioGroup>(n))
        return Make<LuaRadioGroupWrapper>(node, L, name);
    if (Is<oc::UI_SearchBox>(n))
        return Make<LuaUI_SearchBoxWrapper>(node, L, name);
    if (Is<oc::UI_StaticImage>(n))
        return Make<LuaUI_StaticImageWrapper>(node, L, name);
    if (Is<oc::UI_TextEdit>(n))
        return Make<LuaTextEditWrapper>(node, L, name);
    if (Is<oc::UI_PictureButton>(n))
        return Make<LuaUI_PictureButtonWrapper>(node, L, name);
    if (Is<oc::UI_TextButton>(n))
        return Make<LuaUI_TextButtonWrapper>(node, L, name);
    if (Is<oc::UI_Button>(n))
        return Make<LuaUI_ButtonWrapper>(node, L, name);
    if (Is<oc::UI_ScrollView>(n))
        return Make<LuaUI_ScrollViewWrapper>(node, L, name);
    if (Is<oc::UI_InteractiveControlView>(n))
        return Make<LuaInteractiveControlViewWrapper>(node, L, name);
    // The host's divider is a control view: tested first, or it would never
    // get its own wrapper.
    if (Is<oc::UI_Divider>(n))
        return Make<LuaDividerWrapper>(node, L, name);
    if (Is<oc::UI_ControlView>(n))
        return Make<LuaControlViewWrapper>(node, L, name);
    if (Is<oc::UI_SplitterView>(n))
        return Make<LuaUI_SplitterViewWrapper>(node, L, name);
    if (Is<LuaOverlaySubView>(n))
        return Make<LuaOverlaySubViewWrapper>(node, L, name);
    if (Is<ou::UI_SubView>(n))
        return Make<LuaUI_SubViewWrapper>(node, L, name);
    return Make<LuaUI_NodeWrapper>(node, L, name);
}

} // namespace detail

void RegisterControlMetatables(lua_State* L)
{
    luaL_checkstack(L, 3, "Cannot grow stack for controls metatables");
    lua_getfield(L, LUA_REGISTRYINDEX, kOrvUINodeMetatable); /* push marker */
    const bool registered = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (registered)
        return;
    Register<LuaStaticTextWrapper>(L);
    Register<LuaPopupWindowWrapper>(L);
    Register<LuaOS_WindowWrapper>(L);
    Register<LuaUI_SearchBoxWrapper>(L);
    Register<LuaTextEditWrapper>(L);
    Register<LuaUI_ButtonWrapper>(L);
    Register<LuaUI_TextButtonWrapper>(L);
    Register<LuaUI_StaticImageWrapper>(L);
    Register<LuaUI_PictureButtonWrapper>(L);
    Register<LuaUI_NodeWrapper>(L);
    Register<LuaUI_SubViewWrapper>(L);
    Register<LuaOverlaySubViewWrapper>(L);
    Register<LuaUI_ScrollViewWrapper>(L);
    Register<LuaUI_HotTextNumberWrapper>(L);
    Register<LuaUI_KnobWrapper>(L);
    Register<LuaUI_SliderWrapper>(L);
    Register<LuaUI_ScrollBarWrapper>(L);
    Register<LuaUI_PopupWrapper>(L);
    Register<LuaMultiColumnTreeWrapper>(L);
    Register<LuaCheckboxWrapper>(L);
    Register<LuaRadioButtonWrapper>(L);
    Register<LuaRadioGroupWrapper>(L);
    Register<LuaInteractiveControlViewWrapper>(L);
    Register<LuaControlViewWrapper>(L);
    Register<LuaUI_SplitterViewWrapper>(L);
    Register<LuaDividerWrapper>(L);
}

LuaControlWrapperBase* LuaControlWrapperFactory(const NodeP& node, lua_State* L)
{
    if (!node)
        return nullptr;
    RegisterControlMetatables(L);
    void** block = detail::NewWrapperBlock(L); /* push userdata */
    const char* name = nullptr;
    LuaControlWrapperBase* wrapper = nullptr;
    try {
        wrapper = detail::NewWrapperFor(node, L, name);
    } catch (...) {
        lua_pop(L, 1);
        throw;
    }
    *block = wrapper;
    detail::SetRegisteredMetatable(L, name);
    return wrapper;
}

} // namespace ui
} // namespace orvlua
