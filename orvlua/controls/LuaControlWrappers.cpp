/*
 * Gives the control wrapper classes their metatable names and fills their metatables with methods.
 * The name is the registry key under which a metatable is created and later found again for a new
 * userdata. RegisterMethods expects that metatable on top of the stack and copies the lists of the
 * base wrappers into it first, then the class's own list. Inheritance is thus flattened into each
 * metatable: an inherited method is found in one lookup, and where two lists share a name the one
 * registered later wins.
 */
#include "orvlua/controls/LuaControlWrappers.h"

namespace orvlua {
namespace ui {

// Also the marker that RegisterControlMetatables looks up to see whether its work is done. All
// names here must stay distinct: luaL_newmetatable returns the existing table for a name already
// taken, so two classes sharing one would mix their methods in a single metatable.
const char* const kOrvUINodeMetatable = "orvUINode";
const char* const kOrvSubViewMetatable = "orvSubView";
const char* const kOrvOS_WindowMetatable = "orvOS_Window";
const char* const kOrvLuaPopupWindowMetatable = "orvLuaPopupWindow";
const char* const kOrvControlViewMetatable = "orvControlView";
const char* const kOrvOverlaySubViewMetatable = "orvOverlaySubView";
const char* const kOrvSplitterViewMetatable = "orvSplitterView";
const char* const kOrvMultiColumnTreeMetatable = "Orv.MultiColumnTree";
const char* const kOrvInteractiveControlViewMetatable = "orvInteractiveControlView";
const char* const kOrvDividerMetatable = "orvDivider";
const char* const kOrvRadioGroupMetatable = "orvRadioGroup";
const char* const kOrvUI_StaticImageMetatable = "orvUI_StaticImage";
const char* const kOrvStaticTextMetatable = "orvStaticText";
// Names do not follow from the class names: LuaUI_ButtonWrapper uses "orvButton",
// LuaTextEditWrapper "orvEditText". Code that needs a key should take the constant or
// GetMetatableName, not build the string.
const char* const kOrvUI_ButtonMetatable = "orvButton";
const char* const kOrvKnobMetatable = "orvKnob";
const char* const kOrvUI_SliderMetatable = "orvUI_Slider";
const char* const kOrvUI_ScrollBarMetatable = "orvUI_ScrollBar";
const char* const kOrvScrollViewMetatable = "orvScrollView";
const char* const kOrvCheckboxMetatable = "orvCheckbox";
const char* const kOrvHotTextNumberMetatable = "orvHotTextNumber";
const char* const kOrvRadioButtonMetatable = "orvRadioButton";
const char* const kOrvSearchBoxMetatable = "orvSearchBox";
const char* const kOrvEditTextMetatable = "orvEditText";
const char* const kOrvUI_TextButtonMetatable = "orvUI_TextButton";
const char* const kOrvUI_PictureButtonMetatable = "orvUI_PictureButton";
const char* const kOrvUI_PopupMetatable = "orvUI_Popup";

// The templates call this both to register the metatable and to attach it to a userdata, so both
// uses must see the same string. SetRegisteredMetatable attaches nothing when the name is not
// registered, which would leave a wrapper without its "__gc". The same holds for the functions
// below.
const char* LuaUI_NodeWrapper::GetMetatableName()
{
    return kOrvUINodeMetatable;
}
const char* LuaUI_SubViewWrapper::GetMetatableName()
{
    return kOrvSubViewMetatable;
}
const char* LuaOS_WindowWrapper::GetMetatableName()
{
    return kOrvOS_WindowMetatable;
}
const char* LuaPopupWindowWrapper::GetMetatableName()
{
    return kOrvLuaPopupWindowMetatable;
}
const char* LuaControlViewWrapper::GetMetatableName()
{
    return kOrvControlViewMetatable;
}
const char* LuaOverlaySubViewWrapper::GetMetatableName()
{
    return kOrvOverlaySubViewMetatable;
}
const char* LuaUI_SplitterViewWrapper::GetMetatableName()
{
    return kOrvSplitterViewMetatable;
}
const char* LuaMultiColumnTreeWrapper::GetMetatableName()
{
    return kOrvMultiColumnTreeMetatable;
}
const char* LuaInteractiveControlViewWrapper::GetMetatableName()
{
    return kOrvInteractiveControlViewMetatable;
}
const char* LuaDividerWrapper::GetMetatableName()
{
    return kOrvDividerMetatable;
}
const char* LuaRadioGroupWrapper::GetMetatableName()
{
    return kOrvRadioGroupMetatable;
}
const char* LuaUI_StaticImageWrapper::GetMetatableName()
{
    return kOrvUI_StaticImageMetatable;
}
const char* LuaStaticTextWrapper::GetMetatableName()
{
    return kOrvStaticTextMetatable;
}
const char* LuaUI_ButtonWrapper::GetMetatableName()
{
    return kOrvUI_ButtonMetatable;
}
const char* LuaUI_KnobWrapper::GetMetatableName()
{
    return kOrvKnobMetatable;
}
const char* LuaUI_SliderWrapper::GetMetatableName()
{
    return kOrvUI_SliderMetatable;
}
const char* LuaUI_ScrollBarWrapper::GetMetatableName()
{
    return kOrvUI_ScrollBarMetatable;
}
const char* LuaUI_ScrollViewWrapper::GetMetatableName()
{
    return kOrvScrollViewMetatable;
}
const char* LuaCheckboxWrapper::GetMetatableName()
{
    return kOrvCheckboxMetatable;
}
const char* LuaUI_HotTextNumberWrapper::GetMetatableName()
{
    return kOrvHotTextNumberMetatable;
}
const char* LuaRadioButtonWrapper::GetMetatableName()
{
    return kOrvRadioButtonMetatable;
}
const char* LuaUI_SearchBoxWrapper::GetMetatableName()
{
    return kOrvSearchBoxMetatable;
}
const char* LuaTextEditWrapper::GetMetatableName()
{
    return kOrvEditTextMetatable;
}
const char* LuaUI_TextButtonWrapper::GetMetatableName()
{
    return kOrvUI_TextButtonMetatable;
}
const char* LuaUI_PictureButtonWrapper::GetMetatableName()
{
    return kOrvUI_PictureButtonMetatable;
}
const char* LuaUI_PopupWrapper::GetMetatableName()
{
    return kOrvUI_PopupMetatable;
}

// ---- method chains ----

void LuaTextControlBaseWrapper::RegisterMethods(lua_State* L)
{
    // With a null library name, luaL_register adds the entries to the table on top of the stack
    // and leaves it there. This list calls no base chain, so a text control must register its node
    // chain separately.
    luaL_register(L, nullptr, methods);
}

// The root that the other chains end in: an entry added to this list reaches every metatable
// filled through them. Registration allocates in Lua and may raise, so these functions hold no C++
// objects with destructors.
void LuaUI_NodeWrapper::RegisterMethods(lua_State* L)
{
    luaL_register(L, nullptr, methods);
}

// The base list goes first so that an entry of the same name in the own list replaces it.
// Reversing the two calls would let the general method hide the specific one.
void LuaUI_SubViewWrapper::RegisterMethods(lua_State* L)
{
    LuaUI_NodeWrapper::RegisterMethods(L);
    luaL_register(L, nullptr, methods);
}

// Continues straight from the node list, so a window gets no sub-view methods by inheritance;
// LuaUI_SubViewWrapper's list is not part of this chain.
void LuaOS_WindowWrapper::RegisterMethods(lua_State* L)
{
    LuaUI_NodeWrapper::RegisterMethods(L);
    luaL_register(L, nullptr, methods);
}

void LuaControlViewWrapper::RegisterMethods(lua_State* L)
{
    LuaUI_SubViewWrapper::RegisterMethods(L);
    luaL_register(L, nullptr, methods);
}

// Builds on the sub-view, not the control view, so entries added to LuaControlViewWrapper do not
// reach overlays. The splitter view below does the same.
void LuaOverlaySubViewWrapper::RegisterMethods(lua_State* L)
{
    LuaUI_SubViewWrapper::RegisterMethods(L);
    luaL_register(L, nullptr, methods);
}

void LuaUI_SplitterViewWrapper::RegisterMethods(lua_State* L)
{
    LuaUI_SubViewWrapper::RegisterMethods(L);
    luaL_register(L, nullptr, methods);
}

// Shared base of all the chains from LuaUI_ButtonWrapper down to the end, so a change to this list
// shows up in each of those controls.
void LuaInteractiveControlViewWrapper::RegisterMethods(lua_State* L)
{
    LuaControlViewWrapper::RegisterMethods(L);
    luaL_register(L, nullptr, methods);
}

void LuaDividerWrapper::RegisterMethods(lua_State* L)
{
    LuaControlViewWrapper::RegisterMethods(L);
    luaL_register(L, nullptr, methods);
}

// Extends the control view directly and so inherits nothing from the interactive list. Its own
// entries are in radio_group_methods.
void LuaRadioGroupWrapper::RegisterMethods(lua_State* L)
{
    LuaControlViewWrapper::RegisterMethods(L);
    luaL_register(L, nullptr, radio_group_methods);
}

void LuaUI_StaticImageWrapper::RegisterMethods(lua_State* L)
{
    LuaControlViewWrapper::RegisterMethods(L);
    luaL_register(L, nullptr, methods);
}

// The text list sits between the two others: it replaces control view entries of the same name,
// and the static text's own list can replace both.
void LuaStaticTextWrapper::RegisterMethods(lua_State* L)
{
    LuaControlViewWrapper::RegisterMethods(L);
    LuaTextControlBaseWrapper::RegisterMethods(L);
    luaL_register(L, nullptr, methods);
}

void LuaUI_ButtonWrapper::RegisterMethods(lua_State* L)
{
    LuaInteractiveControlViewWrapper::RegisterMethods(L);
    luaL_register(L, nullptr, methods);
}

void LuaUI_KnobWrapper::RegisterMethods(lua_State* L)
{
    LuaInteractiveControlViewWrapper::RegisterMethods(L);
    luaL_register(L, nullptr, methods);
}

void LuaUI_SliderWrapper::RegisterMethods(lua_State* L)
{
    LuaInteractiveControlViewWrapper::RegisterMethods(L);
    luaL_register(L, nullptr, methods);
}

void LuaUI_ScrollBarWrapper::RegisterMethods(lua_State* L)
{
    LuaInteractiveControlViewWrapper::RegisterMethods(L);
    luaL_register(L, nullptr, methods);
}

// Takes the interactive list although it is a view, and with it the control view and sub-view
// lists that chain brings along.
void LuaUI_ScrollViewWrapper::RegisterMethods(lua_State* L)
{
    LuaInteractiveControlViewWrapper::RegisterMethods(L);
    luaL_register(L, nullptr, methods);
}

// Three layers in fixed order: interactive chain, text methods, own methods. The hot text number,
// radio button, search box and text edit below use the same order, so a text method wins over an
// interactive one of the same name in all of them.
void LuaCheckboxWrapper::RegisterMethods(lua_State* L)
{
    LuaInteractiveControlViewWrapper::RegisterMethods(L);
    LuaTextControlBaseWrapper::RegisterMethods(L);
    luaL_register(L, nullptr, methods);
}

void LuaUI_HotTextNumberWrapper::RegisterMethods(lua_State* L)
{
    LuaInteractiveControlViewWrapper::RegisterMethods(L);
    LuaTextControlBaseWrapper::RegisterMethods(L);
    luaL_register(L, nullptr, methods);
}

void LuaRadioButtonWrapper::RegisterMethods(lua_State* L)
{
    LuaInteractiveControlViewWrapper::RegisterMethods(L);
    LuaTextControlBaseWrapper::RegisterMethods(L);
    luaL_register(L, nullptr, methods);
}

void LuaUI_SearchBoxWrapper::RegisterMethods(lua_State* L)
{
    LuaInteractiveControlViewWrapper::RegisterMethods(L);
    LuaTextControlBaseWrapper::RegisterMethods(L);
    luaL_register(L, nullptr, methods);
}

void LuaTextEditWrapper::RegisterMethods(lua_State* L)
{
    LuaInteractiveControlViewWrapper::RegisterMethods(L);
    LuaTextControlBaseWrapper::RegisterMethods(L);
    luaL_register(L, nullptr, methods);
}

// The interactive methods arrive through the button chain, so only the text list has to be added.
// It comes after the button's list and wins over it on a shared name.
void LuaUI_TextButtonWrapper::RegisterMethods(lua_State* L)
{
    LuaUI_ButtonWrapper::RegisterMethods(L);
    LuaTextControlBaseWrapper::RegisterMethods(L);
    luaL_register(L, nullptr, methods);
}

// Gets no text methods. Its metatable is filled in six passes: node, sub-view, control view,
// interactive, button, then its own list.
void LuaUI_PictureButtonWrapper::RegisterMethods(lua_State* L)
{
    LuaUI_ButtonWrapper::RegisterMethods(L);
    luaL_register(L, nullptr, methods);
}

// The interactive chain runs twice, first inside the button's and then directly. The second run
// puts its entries back over any button entry of the same name, so button methods remain only
// under names that chain does not use. In passes: five for the button chain, four for the
// interactive chain, one for text and one for the own list, eleven in all. Reordering these calls
// can change which function a script reaches.
void LuaUI_PopupWrapper::RegisterMethods(lua_State* L)
{
    LuaUI_ButtonWrapper::RegisterMethods(L);
    LuaInteractiveControlViewWrapper::RegisterMethods(L);
    LuaTextControlBaseWrapper::RegisterMethods(L);
    luaL_register(L, nullptr, methods);
}

}  // namespace ui
}  // namespace orvlua
