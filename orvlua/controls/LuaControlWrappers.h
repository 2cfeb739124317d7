// The wrapper classes: one per host control class a node can reach Lua as,
// each with its metatable name, its method array and its method chain.
//
// A class adds no field to LuaControlWrapperBase; what sets classes apart in
// Lua is the metatable. `RegisterMethods` registers, into the table on top of
// the stack, the arrays of the classes whose methods it inherits (in a fixed
// order) and then its own, so a class's own entry wins over an inherited one
// of the same name. Every chain reaches LuaUI_NodeWrapper, whose array holds
// "__gc", "Release", "ControlWrapperIdentifier" and the generic node methods,
// so every control metatable carries them. LuaTextControlBaseWrapper is only
// a method set mixed into the classes of controls with a label.
#ifndef ORVLUA_CONTROLS_LUACONTROLWRAPPERS_H
#define ORVLUA_CONTROLS_LUACONTROLWRAPPERS_H

#include <lua.hpp>

#include "orvlua/controls/LuaControlWrapper.h"

namespace orvlua {
namespace ui {

extern const char* const kOrvStaticTextMetatable;              // "orvStaticText"
extern const char* const kOrvLuaPopupWindowMetatable;          // "orvLuaPopupWindow"
extern const char* const kOrvOS_WindowMetatable;               // "orvOS_Window"
extern const char* const kOrvHotTextNumberMetatable;           // "orvHotTextNumber"
extern const char* const kOrvKnobMetatable;                    // "orvKnob"
extern const char* const kOrvUI_ScrollBarMetatable;            // "orvUI_ScrollBar"
extern const char* const kOrvUI_SliderMetatable;               // "orvUI_Slider"
extern const char* const kOrvUI_PopupMetatable;                // "orvUI_Popup"
extern const char* const kOrvMultiColumnTreeMetatable;         // "Orv.MultiColumnTree"
extern const char* const kOrvCheckboxMetatable;                // "orvCheckbox"
extern const char* const kOrvRadioButtonMetatable;             // "orvRadioButton"
extern const char* const kOrvRadioGroupMetatable;              // "orvRadioGroup"
extern const char* const kOrvSearchBoxMetatable;               // "orvSearchBox"
extern const char* const kOrvUI_StaticImageMetatable;          // "orvUI_StaticImage"
extern const char* const kOrvEditTextMetatable;                // "orvEditText"
extern const char* const kOrvUI_PictureButtonMetatable;        // "orvUI_PictureButton"
extern const char* const kOrvUI_TextButtonMetatable;           // "orvUI_TextButton"
extern const char* const kOrvUI_ButtonMetatable;               // "orvButton"
extern const char* const kOrvScrollViewMetatable;              // "orvScrollView"
extern const char* const kOrvInteractiveControlViewMetatable;  // "orvInteractiveControlView"
extern const char* const kOrvControlViewMetatable;             // "orvControlView"
extern const char* const kOrvSplitterViewMetatable;            // "orvSplitterView"
extern const char* const kOrvOverlaySubViewMetatable;          // "orvOverlaySubView"
extern const char* const kOrvDividerMetatable;                 // "orvDivider"
extern const char* const kOrvSubViewMetatable;                 // "orvSubView"
extern const char* const kOrvUINodeMetatable;                  // "orvUINode"

// The shape every wrapper class shares: a constructor that only forwards,
// the metatable name, the method chain and the class's own method array.
#define ORVLUA_WRAPPER_CLASS_BODY(Class, Base)                \
public:                                                       \
    Class(const NodeP& node, lua_State* L) : Base(node, L) {} \
    static const char* GetMetatableName();                    \
    static void RegisterMethods(lua_State* L);

class LuaUI_NodeWrapper : public LuaControlWrapperBase {
    ORVLUA_WRAPPER_CLASS_BODY(LuaUI_NodeWrapper, LuaControlWrapperBase)
    static const luaL_Reg methods[];
};

// The label methods of controls that have a label; no metatable of its own.
struct LuaTextControlBaseWrapper {
    static void RegisterMethods(lua_State* L);
    static const luaL_Reg methods[];
};

class LuaUI_SubViewWrapper : public LuaControlWrapperBase {
    ORVLUA_WRAPPER_CLASS_BODY(LuaUI_SubViewWrapper, LuaControlWrapperBase)
    static const luaL_Reg methods[];
};

class LuaOS_WindowWrapper : public LuaControlWrapperBase {
    ORVLUA_WRAPPER_CLASS_BODY(LuaOS_WindowWrapper, LuaControlWrapperBase)
    static const luaL_Reg methods[];
};

class LuaPopupWindowWrapper : public LuaControlWrapperBase {
    ORVLUA_WRAPPER_CLASS_BODY(LuaPopupWindowWrapper, LuaControlWrapperBase)
    static const luaL_Reg methods[];
};

class LuaControlViewWrapper : public LuaControlWrapperBase {
    ORVLUA_WRAPPER_CLASS_BODY(LuaControlViewWrapper, LuaControlWrapperBase)
    static const luaL_Reg methods[];
};

class LuaInteractiveControlViewWrapper : public LuaControlWrapperBase {
    ORVLUA_WRAPPER_CLASS_BODY(LuaInteractiveControlViewWrapper, LuaControlWrapperBase)
    static const luaL_Reg methods[];
};

class LuaOverlaySubViewWrapper : public LuaUI_SubViewWrapper {
    ORVLUA_WRAPPER_CLASS_BODY(LuaOverlaySubViewWrapper, LuaUI_SubViewWrapper)
    static const luaL_Reg methods[];
};

class LuaUI_SplitterViewWrapper : public LuaControlWrapperBase {
    ORVLUA_WRAPPER_CLASS_BODY(LuaUI_SplitterViewWrapper, LuaControlWrapperBase)
    static const luaL_Reg methods[];
};

class LuaMultiColumnTreeWrapper : public LuaControlWrapperBase {
    ORVLUA_WRAPPER_CLASS_BODY(LuaMultiColumnTreeWrapper, LuaControlWrapperBase)
    static const luaL_Reg methods[];
};

class LuaDividerWrapper : public LuaControlWrapperBase {
    ORVLUA_WRAPPER_CLASS_BODY(LuaDividerWrapper, LuaControlWrapperBase)
    static const luaL_Reg methods[];
};

class LuaRadioGroupWrapper : public LuaControlViewWrapper {
    ORVLUA_WRAPPER_CLASS_BODY(LuaRadioGroupWrapper, LuaControlViewWrapper)
    static const luaL_Reg radio_group_methods[];
};

class LuaUI_StaticImageWrapper : public LuaControlWrapperBase {
    ORVLUA_WRAPPER_CLASS_BODY(LuaUI_StaticImageWrapper, LuaControlWrapperBase)
    static const luaL_Reg methods[];
};

class LuaStaticTextWrapper : public LuaControlWrapperBase {
    ORVLUA_WRAPPER_CLASS_BODY(LuaStaticTextWrapper, LuaControlWrapperBase)
    static const luaL_Reg methods[];
};

class LuaUI_ButtonWrapper : public LuaControlWrapperBase {
    ORVLUA_WRAPPER_CLASS_BODY(LuaUI_ButtonWrapper, LuaControlWrapperBase)
    static const luaL_Reg methods[];
};

class LuaUI_KnobWrapper : public LuaControlWrapperBase {
    ORVLUA_WRAPPER_CLASS_BODY(LuaUI_KnobWrapper, LuaControlWrapperBase)
    static const luaL_Reg methods[];
};

class LuaUI_SliderWrapper : public LuaControlWrapperBase {
    ORVLUA_WRAPPER_CLASS_BODY(LuaUI_SliderWrapper, LuaControlWrapperBase)
    static const luaL_Reg methods[];
};

class LuaUI_ScrollBarWrapper : public LuaControlWrapperBase {
    ORVLUA_WRAPPER_CLASS_BODY(LuaUI_ScrollBarWrapper, LuaControlWrapperBase)
    static const luaL_Reg methods[];
};

class LuaUI_ScrollViewWrapper : public LuaControlWrapperBase {
    ORVLUA_WRAPPER_CLASS_BODY(LuaUI_ScrollViewWrapper, LuaControlWrapperBase)
    static const luaL_Reg methods[];
};

class LuaCheckboxWrapper : public LuaControlWrapperBase {
    ORVLUA_WRAPPER_CLASS_BODY(LuaCheckboxWrapper, LuaControlWrapperBase)
    static const luaL_Reg methods[];
};

class LuaUI_HotTextNumberWrapper : public LuaControlWrapperBase {
    ORVLUA_WRAPPER_CLASS_BODY(LuaUI_HotTextNumberWrapper, LuaControlWrapperBase)
    static const luaL_Reg methods[];
};

class LuaRadioButtonWrapper : public LuaControlWrapperBase {
    ORVLUA_WRAPPER_CLASS_BODY(LuaRadioButtonWrapper, LuaControlWrapperBase)
    static const luaL_Reg methods[];
};

class LuaUI_SearchBoxWrapper : public LuaControlWrapperBase {
    ORVLUA_WRAPPER_CLASS_BODY(LuaUI_SearchBoxWrapper, LuaControlWrapperBase)
    static const luaL_Reg methods[];
};

class LuaTextEditWrapper : public LuaControlWrapperBase {
    ORVLUA_WRAPPER_CLASS_BODY(LuaTextEditWrapper, LuaControlWrapperBase)
    static const luaL_Reg methods[];
};

class LuaUI_TextButtonWrapper : public LuaControlWrapperBase {
    ORVLUA_WRAPPER_CLASS_BODY(LuaUI_TextButtonWrapper, LuaControlWrapperBase)
    static const luaL_Reg methods[];
};

class LuaUI_PictureButtonWrapper : public LuaControlWrapperBase {
    ORVLUA_WRAPPER_CLASS_BODY(LuaUI_PictureButtonWrapper, LuaControlWrapperBase)
    static const luaL_Reg methods[];
};

class LuaUI_PopupWrapper : public LuaControlWrapperBase {
    ORVLUA_WRAPPER_CLASS_BODY(LuaUI_PopupWrapper, LuaControlWrapperBase)
    static const luaL_Reg methods[];
};

#undef ORVLUA_WRAPPER_CLASS_BODY

}  // namespace ui
}  // namespace orvlua

#endif
