// The methods of the check box, the knob and the hot-text number; the
// divider has none of its own. Numbers stay doubles here, except the
// decimal places, an int that may not be negative.

#include "orvlua/controls/ControlMethod.h"
#include "orvlua/controls/LuaControlWrappers.h"
#include "outside/host/orvcore.h"
#include "outside/host/orvui_controls.h"

namespace orvlua {
namespace ui {

namespace {

using orvui::controls::ControlAlignment;
using orvui::controls::UI_Checkbox;
using orvui::controls::UI_HotTextNumber;
using orvui::controls::UI_Knob;

// A setter of one required double at argument 2.
template <class Control, class Set>
int numberSetter(lua_State* L, Set set)
{
    return ControlMethod<Control>(L, [set](lua_State* L_) {
        const lua_Number value = luaL_checknumber(L_, 2);
        return [set, value](Control& c) { set(c, value); };
    });
}

// ---- check box ----

int controlIsChecked(lua_State* L)
{
    return ControlBoolGetter<UI_Checkbox>(L, [](UI_Checkbox& c) { return c.IsChecked(); });
}

int controlSetChecked(lua_State* L)
{
    return ControlMethod<UI_Checkbox>(L, [](lua_State* L_) {
        const bool flag = FlagArgument(L_);
        return [flag](UI_Checkbox& c) { c.SetChecked(flag); };
    });
}

// ---- knob ----

int knobGetNumericValue(lua_State* L)
{
    return ControlNumberGetter<UI_Knob>(L, [](UI_Knob& k) { return k.orvui::controls::UI_AnglePicker::GetValue(); });
}

int knobSetNumericValue(lua_State* L)
{
    return numberSetter<UI_Knob>(L, [](UI_Knob& k, double v) { k.SetValue(v); });
}

int knobSetMinValue(lua_State* L)
{
    return numberSetter<UI_Knob>(L, [](UI_Knob& k, double v) { k.SetMinValue(v); });
}

int knobSetMaxValue(lua_State* L)
{
    return numberSetter<UI_Knob>(L, [](UI_Knob& k, double v) { k.SetMaxValue(v); });
}

// ---- hot-text number ----

int hottextnumberGetNumericValue(lua_State* L)
{
    return ControlNumberGetter<UI_HotTextNumber>(L, [](UI_HotTextNumber& h) { return h.GetNumericValue(); });
}

int hottextnumberSetNumericValue(lua_State* L)
{
    return numberSetter<UI_HotTextNumber>(L, [](UI_HotTextNumber& h, double v) { h.SetNumericValue(v); });
}

int hottextnumberSetMinValue(lua_State* L)
{
    return numberSetter<UI_HotTextNumber>(L, [](UI_HotTextNumber& h, double v) { h.SetMinValue(v); });
}

int hottextnumberSetMaxValue(lua_State* L)
{
    return numberSetter<UI_HotTextNumber>(L, [](UI_HotTextNumber& h, double v) { h.SetMaxValue(v); });
}

int hottextnumberSetNumericInput(lua_State* L)
{
    return ControlMethod<UI_HotTextNumber>(L, [](lua_State* L_) {
        const bool flag = FlagArgument(L_);
        return [flag](UI_HotTextNumber& h) { h.SetNumericInput(flag); };
    });
}

int hottextnumberGetNumericInput(lua_State* L)
{
    return ControlBoolGetter<UI_HotTextNumber>(L, [](UI_HotTextNumber& h) { return h.GetNumericInput(); });
}

// A count of places, truncated to an int and passed as it is; one beyond the
// int range reaches the host in no form.
int hottextnumberSetDecimalPlaces(lua_State* L)
{
    return ControlMethod<UI_HotTextNumber>(L, [](lua_State* L_) {
        const std::optional<int> places = IntegerArgument<int>(L_, 2);
        return [places](UI_HotTextNumber& h) {
            if (places)
                h.SetDecimalPlaces(*places);
        };
    });
}

// "right" and "center", exactly in that case; anything else is left.
int hottextnumberSetAlignment(lua_State* L)
{
    return ControlMethod<UI_HotTextNumber>(L, [](lua_State* L_) {
        const char* name = TextArgument(L_, 2);
        return [name](UI_HotTextNumber& h) {
            const orvcore::UTF16String text = orvcore::utility::UTF8to16(name);
            int alignment = 0;
            if (text == orvcore::utility::AsciiToUTF16("right"))
                alignment = 2;
            else if (text == orvcore::utility::AsciiToUTF16("center"))
                alignment = 1;
            h.orvui::controls::UI_HotText::SetAlignment(static_cast<ControlAlignment>(alignment));
        };
    });
}

}  // namespace

const luaL_Reg LuaCheckboxWrapper::methods[] = {
    {"IsChecked", controlIsChecked},
    {"SetChecked", controlSetChecked},
    {nullptr, nullptr},
};

// The divider carries the node and control view methods only.
const luaL_Reg LuaDividerWrapper::methods[] = {{nullptr, nullptr}};

const luaL_Reg LuaUI_KnobWrapper::methods[] = {
    {"GetNumericValue", knobGetNumericValue},
    {"SetNumericValue", knobSetNumericValue},
    {"SetMinValue", knobSetMinValue},
    {"SetMaxValue", knobSetMaxValue},
    {nullptr, nullptr},
};

const luaL_Reg LuaUI_HotTextNumberWrapper::methods[] = {
    {"GetNumericValue", hottextnumberGetNumericValue},
    {"SetNumericValue", hottextnumberSetNumericValue},
    {"SetMinValue", hottextnumberSetMinValue},
    {"SetMaxValue", hottextnumberSetMaxValue},
    {"SetNumericInput", hottextnumberSetNumericInput},
    {"GetNumericInput", hottextnumberGetNumericInput},
    {"SetDecimalPlaces", hottextnumberSetDecimalPlaces},
    {"SetAlignment", hottextnumberSetAlignment},
    {nullptr, nullptr},
};

}  // namespace ui
}  // namespace orvlua
