// The text of the host's text controls: the label methods mixed into every
// control with a label, the static text, the text edit and the search box.
// The text button has no methods of its own.

#include "orvlua/controls/ControlMethod.h"
#include "orvlua/controls/LuaControlWrappers.h"
#include "orvlua/core/DrawbotValues.h"
#include "outside/host/orvcore.h"
#include "outside/host/orvui_controls.h"

namespace orvlua {
namespace ui {

namespace {

using orvcore::utility::UTF8to16;
using orvui::controls::UI_SearchBox;
using orvui::controls::UI_StaticText;
using orvui::controls::UI_TextControlBase;
using orvui::controls::UI_TextEdit;

// A setter of one required text at argument 2, given to the host as UTF-16.
template <class Control, class Set>
int textSetter(lua_State* L, Set set)
{
    return ControlMethod<Control>(L, [set](lua_State* L_) {
        const char* text = TextArgument(L_, 2);
        return [set, text](Control& c) { set(c, UTF8to16(text)); };
    });
}

// A search-history limit: a number truncated to an int; beyond the int
// range nothing reaches the host (a limit is never wrapped).
template <void (UI_SearchBox::*Set)(int)>
int limitSetter(lua_State* L)
{
    return ControlMethod<UI_SearchBox>(L, [](lua_State* L_) {
        const std::optional<int> limit = IntegerArgument<int>(L_, 2);
        return [limit](UI_SearchBox& s) {
            if (limit)
                (s.*Set)(*limit);
        };
    });
}

template <int (UI_SearchBox::*Get)() const>
int limitGetter(lua_State* L)
{
    return ControlNumberGetter<UI_SearchBox>(L, [](UI_SearchBox& s) { return (s.*Get)(); });
}

// ---- label methods (any node with the label interface) ----

int controlSetLabelText(lua_State* L)
{
    return textSetter<UI_TextControlBase>(
        L, [](UI_TextControlBase& t, const orvcore::UTF16String& text) { t.SetLabelText(text); });
}

int controlGetLabelText(lua_State* L)
{
    return ControlTextGetter<UI_TextControlBase>(L, [](UI_TextControlBase& t) { return t.GetLabelText(); });
}

int controlGetLabelTextRect(lua_State* L)
{
    return ControlGetter<UI_TextControlBase, orvlua::drawbot::RectF32>(
        L, [](UI_TextControlBase& t) { return t.GetLabelTextRect(); }, orvlua::drawbot::PushRectF32ToLua);
}

// ---- static text ----

int statictextSetStringValue(lua_State* L)
{
    return textSetter<UI_StaticText>(L, [](UI_StaticText& s, const orvcore::UTF16String& text) { s.SetValue(text); });
}

int statictextGetStringValue(lua_State* L)
{
    return ControlTextGetter<UI_StaticText>(L, [](UI_StaticText& s) { return s.GetValue(); });
}

// The colour table is the last argument the method reads: extra arguments
// are dropped so that the reader looks at the colour.
int controlSetCustomTextColor(lua_State* L)
{
    return ControlMethod<UI_StaticText>(L, [](lua_State* L_) {
        lua_settop(L_, 2);
        orvui::drawbot::ColorRGBA color(0, 0, 0, 0);
        orvlua::drawbot::GetColorRGBAFromLua(L_, 2, color);
        return [color](UI_StaticText& s) { s.SetCustomTextColor(color, false); };
    });
}

// ---- text edit ----

int texteditSelectAll(lua_State* L)
{
    return ControlMethod<UI_TextEdit>(L, noArguments([](UI_TextEdit& t) { t.SelectAll(); }));
}

int texteditSetStringValue(lua_State* L)
{
    return textSetter<UI_TextEdit>(L, [](UI_TextEdit& t, const orvcore::UTF16String& text) { t.SetValue(text); });
}

int texteditGetStringValue(lua_State* L)
{
    return ControlTextGetter<UI_TextEdit>(L, [](UI_TextEdit& t) { return t.GetValue(); });
}

// ---- search box ----

int controlSetStringValue(lua_State* L)
{
    return textSetter<UI_SearchBox>(
        L, [](UI_SearchBox& s, const orvcore::UTF16String& text) { s.UI_TextEdit::SetValue(text); });
}

int controlGetStringValue(lua_State* L)
{
    return ControlTextGetter<UI_SearchBox>(L, [](UI_SearchBox& s) { return s.UI_TextEdit::GetValue(); });
}

int controlSetGhostText(lua_State* L)
{
    return textSetter<UI_SearchBox>(L, [](UI_SearchBox& s, const orvcore::UTF16String& text) { s.SetGhostText(text); });
}

int controlSetSearchHistoryMaxSize(lua_State* L)
{
    return limitSetter<&UI_SearchBox::SetSearchHistoryMaxSize>(L);
}
int controlGetSearchHistoryMaxSize(lua_State* L)
{
    return limitGetter<&UI_SearchBox::GetSearchHistoryMaxSize>(L);
}
int controlSetSavedSearchMaxSize(lua_State* L)
{
    return limitSetter<&UI_SearchBox::SetSavedSearchMaxSize>(L);
}
int controlGetSavedSearchMaxSize(lua_State* L)
{
    return limitGetter<&UI_SearchBox::GetSavedSearchMaxSize>(L);
}
int controlSetSearchHistoryDisplayMaxSize(lua_State* L)
{
    return limitSetter<&UI_SearchBox::SetSearchHistoryDisplayMaxSize>(L);
}
int controlGetSearchHistoryDisplayMaxSize(lua_State* L)
{
    return limitGetter<&UI_SearchBox::GetSearchHistoryDisplayMaxSize>(L);
}

}  // namespace

const luaL_Reg LuaTextControlBaseWrapper::methods[] = {
    {"SetLabelText", controlSetLabelText},
    {"GetLabelText", controlGetLabelText},
    {"GetLabelTextRect", controlGetLabelTextRect},
    {nullptr, nullptr},
};

const luaL_Reg LuaStaticTextWrapper::methods[] = {
    {"SetStringValue", statictextSetStringValue},
    {"GetStringValue", statictextGetStringValue},
    {"SetCustomTextColor", controlSetCustomTextColor},
    {nullptr, nullptr},
};

// The button methods and the label methods only.
const luaL_Reg LuaUI_TextButtonWrapper::methods[] = {{nullptr, nullptr}};

const luaL_Reg LuaTextEditWrapper::methods[] = {
    {"SelectAll", texteditSelectAll},
    {"SetStringValue", texteditSetStringValue},
    {"GetStringValue", texteditGetStringValue},
    {nullptr, nullptr},
};

const luaL_Reg LuaUI_SearchBoxWrapper::methods[] = {
    {"SetStringValue", controlSetStringValue},
    {"GetStringValue", controlGetStringValue},
    {"SetGhostText", controlSetGhostText},
    {"SetSearchHistoryMaxSize", controlSetSearchHistoryMaxSize},
    {"GetSearchHistoryMaxSize", controlGetSearchHistoryMaxSize},
    {"SetSavedSearchMaxSize", controlSetSavedSearchMaxSize},
    {"GetSavedSearchMaxSize", controlGetSavedSearchMaxSize},
    {"SetSearchHistoryDisplayMaxSize", controlSetSearchHistoryDisplayMaxSize},
    {"GetSearchHistoryDisplayMaxSize", controlGetSearchHistoryDisplayMaxSize},
    {nullptr, nullptr},
};

}  // namespace ui
}  // namespace orvlua
