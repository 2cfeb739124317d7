// The button's own methods: its value, how its container and border are
// drawn, focus and notification behaviour, corner radius and strokes. Text,
// picture and popup buttons carry them too, through their method chains.
#include "orvlua/controls/ControlMethod.h"
#include "orvlua/controls/LuaControlWrappers.h"
#include "orvlua/core/DrawbotValues.h"
#include "outside/host/orvui_controls.h"

namespace orvlua {
namespace ui {

namespace {

using orvlua::drawbot::ToFloat;
using orvui::controls::ButtonValue;
using orvui::controls::UI_Button;

// A setter of one flag (argument 2, true when absent).
template <void (UI_Button::*Set)(bool)>
int buttonFlagSetter(lua_State* L)
{
    // The work is split in two. The outer lambda reads the argument from the Lua stack, and the
    // closure it returns holds only a copied bool and calls the button, so the setter itself
    // touches no Lua state. Set is a template argument and needs no capture.
    return ControlMethod<UI_Button>(L, [](lua_State* L_) {
        const bool flag = FlagArgument(L_);
        return [flag](UI_Button& b) { (b.*Set)(flag); };
    });
}

// The member function is a template argument, so each instantiation is a plain C function with no
// upvalue to carry the pointer. Get must be a const method returning bool; any other signature
// does not compile here.
template <bool (UI_Button::*Get)() const>
int buttonFlagGetter(lua_State* L)
{
    return ControlBoolGetter<UI_Button>(L, [](UI_Button& b) { return (b.*Get)(); });
}

// Never and Always are separate host flags, for the container as for the border below. Setting one
// here does not clear the other. With no argument this passes true, so a script turns the flag off
// only with an explicit false.
int buttonSetDisplayContainerNever(lua_State* L)
{
    return buttonFlagSetter<&UI_Button::SetDisplayContainerNever>(L);
}
int buttonShouldDisplayContainerNever(lua_State* L)
{
    return buttonFlagGetter<&UI_Button::ShouldDisplayContainerNever>(L);
}
int buttonSetDisplayContainerAlways(lua_State* L)
{
    return buttonFlagSetter<&UI_Button::SetDisplayContainerAlways>(L);
}
int buttonShouldDisplayContainerAlways(lua_State* L)
{
    return buttonFlagGetter<&UI_Button::ShouldDisplayContainerAlways>(L);
}
int buttonSetDisplayBorderNever(lua_State* L)
{
    return buttonFlagSetter<&UI_Button::SetDisplayBorderNever>(L);
}
int buttonShouldDisplayBorderNever(lua_State* L)
{
    return buttonFlagGetter<&UI_Button::ShouldDisplayBorderNever>(L);
}
int buttonSetDisplayBorderAlways(lua_State* L)
{
    return buttonFlagSetter<&UI_Button::SetDisplayBorderAlways>(L);
}
int buttonShouldDisplayBorderAlways(lua_State* L)
{
    return buttonFlagGetter<&UI_Button::ShouldDisplayBorderAlways>(L);
}
int buttonSetDisplayChromelessNormalState(lua_State* L)
{
    return buttonFlagSetter<&UI_Button::SetDisplayChromelessNormalState>(L);
}
int buttonShouldDisplayChromelessNormalState(lua_State* L)
{
    return buttonFlagGetter<&UI_Button::ShouldDisplayChromelessNormalState>(L);
}
int buttonSetInsetUndrawnSpace(lua_State* L)
{
    return buttonFlagSetter<&UI_Button::SetInsetUndrawnSpace>(L);
}
int buttonShouldInsetUndrawnSpace(lua_State* L)
{
    return buttonFlagGetter<&UI_Button::ShouldInsetUndrawnSpace>(L);
}
int buttonSetDrawInnerBevelOutline(lua_State* L)
{
    return buttonFlagSetter<&UI_Button::SetDrawInnerBevelOutline>(L);
}
int buttonShouldDrawInnerBevelOutline(lua_State* L)
{
    return buttonFlagGetter<&UI_Button::ShouldDrawInnerBevelOutline>(L);
}
int buttonSetChangeFocusOnClick(lua_State* L)
{
    return buttonFlagSetter<&UI_Button::SetChangeFocusOnClick>(L);
}
int buttonGetChangeFocusOnClick(lua_State* L)
{
    return buttonFlagGetter<&UI_Button::GetChangeFocusOnClick>(L);
}
int buttonSetNotificationOnMouseDown(lua_State* L)
{
    return buttonFlagSetter<&UI_Button::SetNotificationOnMouseDown>(L);
}
int buttonGetNotificationOnMouseDown(lua_State* L)
{
    return buttonFlagGetter<&UI_Button::GetNotificationOnMouseDown>(L);
}
// The methods array below has no matching getter, so a script that needs this flag later has to
// remember what it set.
int buttonSetSpringLoaded(lua_State* L)
{
    return buttonFlagSetter<&UI_Button::SetSpringLoaded>(L);
}

// Reduces the argument to two states: SetValue(false) gives ButtonValue(0), while SetValue(true)
// and SetValue() both give ButtonValue(1). No other value can be set from here.
int buttonSetValue(lua_State* L)
{
    return ControlMethod<UI_Button>(L, [](lua_State* L_) {
        const ButtonValue value = FlagArgument(L_) ? ButtonValue(1) : ButtonValue(0);
        return [value](UI_Button& b) { b.SetValue(value); };
    });
}

// Only ButtonValue(1) reads as true. Any other value the host may hold comes back as false, just
// like 0.
int buttonGetValue(lua_State* L)
{
    return ControlBoolGetter<UI_Button>(L, [](UI_Button& b) { return b.GetValue() == ButtonValue(1); });
}

// The radius has no default, unlike the flags: luaL_checknumber raises when it is missing or not a
// number, before the closure that changes the button exists. The value is narrowed to float, so
// 0.5 is kept exactly but 0.1 becomes about 0.1000000015.
int buttonSetCornerRadius(lua_State* L)
{
    return ControlMethod<UI_Button>(L, [](lua_State* L_) {
        const float radius = ToFloat(luaL_checknumber(L_, 2));
        return [radius](UI_Button& b) { b.SetCornerRadius(radius); };
    });
}

int buttonGetCornerRadius(lua_State* L)
{
    return ControlNumberGetter<UI_Button>(L, [](UI_Button& b) { return b.GetCornerRadius(); });
}

// Both sizes are required and are read before the button is touched, so a bad argument 3 raises
// without applying argument 2 alone. SetStrokeSizes(1, 2) reaches the host as the single pair {1,
// 2}.
int buttonSetStrokeSizes(lua_State* L)
{
    return ControlMethod<UI_Button>(L, [](lua_State* L_) {
        const float first = ToFloat(luaL_checknumber(L_, 2));
        const float second = ToFloat(luaL_checknumber(L_, 3));
        return [first, second](UI_Button& b) { b.SetStrokeSizes({first, second}); };
    });
}

int buttonGetStrokeSizes(lua_State* L)
{
    return ControlPairGetter<UI_Button>(L, [](UI_Button& b) { return b.GetStrokeSizes(); });
}

}  // namespace

// The names are what scripts call, so renaming one breaks them, and a new function is unreachable
// until it has a row here. The null row must stay last: it marks the end of a luaL_Reg array, and
// a row placed after it would not be registered.
const luaL_Reg LuaUI_ButtonWrapper::methods[] = {
    {"SetValue", buttonSetValue},
    {"GetValue", buttonGetValue},
    {"SetDisplayContainerNever", buttonSetDisplayContainerNever},
    {"ShouldDisplayContainerNever", buttonShouldDisplayContainerNever},
    {"SetDisplayContainerAlways", buttonSetDisplayContainerAlways},
    {"ShouldDisplayContainerAlways", buttonShouldDisplayContainerAlways},
    {"SetDisplayBorderNever", buttonSetDisplayBorderNever},
    {"ShouldDisplayBorderNever", buttonShouldDisplayBorderNever},
    {"SetDisplayBorderAlways", buttonSetDisplayBorderAlways},
    {"ShouldDisplayBorderAlways", buttonShouldDisplayBorderAlways},
    {"SetDisplayChromelessNormalState", buttonSetDisplayChromelessNormalState},
    {"ShouldDisplayChromelessNormalState", buttonShouldDisplayChromelessNormalState},
    {"SetInsetUndrawnSpace", buttonSetInsetUndrawnSpace},
    {"ShouldInsetUndrawnSpace", buttonShouldInsetUndrawnSpace},
    {"SetDrawInnerBevelOutline", buttonSetDrawInnerBevelOutline},
    {"ShouldDrawInnerBevelOutline", buttonShouldDrawInnerBevelOutline},
    {"SetChangeFocusOnClick", buttonSetChangeFocusOnClick},
    {"GetChangeFocusOnClick", buttonGetChangeFocusOnClick},
    {"SetNotificationOnMouseDown", buttonSetNotificationOnMouseDown},
    {"GetNotificationOnMouseDown", buttonGetNotificationOnMouseDown},
    {"SetSpringLoaded", buttonSetSpringLoaded},
    {"SetCornerRadius", buttonSetCornerRadius},
    {"GetCornerRadius", buttonGetCornerRadius},
    {"SetStrokeSizes", buttonSetStrokeSizes},
    {"GetStrokeSizes", buttonGetStrokeSizes},
    {nullptr, nullptr},
};

}  // namespace ui
}  // namespace orvlua
