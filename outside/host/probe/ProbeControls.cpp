// Node handle methods that read and set a control's own state directly, as
// the host would, without going through any binding:
//
//   local s = n:control()          -- every state field the control's class has
//   n:setControl{buttonValue = 2}  -- set fields (the names below); logged as the host logs
//
// Fields of control(): value, checked, containerNever, containerAlways,
// borderNever, borderAlways, chromeless, inset, bevel, focusOnClick,
// notifyOnDown, springLoaded, radius, strokes {first, second} (buttons);
// min, max (knobs, hot-text numbers); numericInput, places, alignment
// (hot-text numbers, alignment for every hot text); range, extent (sliders,
// scroll bars; a scroll bar's value is a pair too); contentRect, scale,
// barSize, scroll {x, y}, flags (scroll views); direction, percentage,
// first, second (splitters: the pane class names); text, allSelected (text
// edits, static texts), color {r, g, b, a} (static texts), ghost,
// historyMax, savedMax, displayMax (search boxes); label (any label).
// Texts are the host's UTF-16 converted to UTF-8, zero characters kept.
//
//   probe.newest("UI_Button")      -- the newest live node of that class name, or nil
//
// Fields of setControl: buttonValue, range {first, second}, label, text
// (static texts and text edits; the bytes as given, zero bytes kept),
// historyMax, savedMax, displayMax.
#include <cstring>
#include <string>
#include <utility>

#include "luaguard/LuaGuard.h"
#include "outside/host/orvcore.h"
#include "outside/host/orvui_controls.h"
#include "outside/host/probe/Probe.h"

namespace orvhostprobe {

namespace {

namespace oc = orvui::controls;
using orvcore::utility::ToStdString;
using orvcore::utility::UTF16to8;

void SetNumber(lua_State* L, const char* name, double v)
{
    lua_pushnumber(L, v);
    lua_setfield(L, -2, name);
}

void SetBool(lua_State* L, const char* name, bool v)
{
    lua_pushboolean(L, v);
    lua_setfield(L, -2, name);
}

void SetText(lua_State* L, const char* name, const orvcore::UTF16String& text)
{
    const orvcore::UTF8String bytes = UTF16to8(text);
    lua_pushlstring(L, reinterpret_cast<const char*>(bytes.data()), bytes.size());
    lua_setfield(L, -2, name);
}

template <class A, class B>
void SetPair(lua_State* L, const char* name, const std::pair<A, B>& p)
{
    lua_createtable(L, 2, 0);
    lua_pushnumber(L, p.first);
    lua_rawseti(L, -2, 1);
    lua_pushnumber(L, p.second);
    lua_rawseti(L, -2, 2);
    lua_setfield(L, -2, name);
}

void SetNumbers(lua_State* L, const char* name, std::initializer_list<double> values)
{
    lua_createtable(L, static_cast<int>(values.size()), 0);
    int i = 0;
    for (double v : values) {
        lua_pushnumber(L, v);
        lua_rawseti(L, -2, ++i);
    }
    lua_setfield(L, -2, name);
}

void SetRect(lua_State* L, const char* name, const orvui::ui::RectF& r)
{
    SetNumbers(L, name, {r.left, r.top, r.width, r.height});
}

// The test-only module runs in a Lua state of plain memory: the host reads
// here throw nothing, and a memory error of the table building ends the
// test run, as any error of the probe does.
int nodeControl(lua_State* L)
{
    orvui::ui::UI_Node* n = CheckNode(L, 1);
    lua_newtable(L);
    if (auto* t = dynamic_cast<oc::UI_TextControlBase*>(n))
        SetText(L, "label", t->GetLabelText());
    if (auto* b = dynamic_cast<oc::UI_Button*>(n)) {
        SetNumber(L, "value", b->GetValue());
        SetBool(L, "containerNever", b->ShouldDisplayContainerNever());
        SetBool(L, "containerAlways", b->ShouldDisplayContainerAlways());
        SetBool(L, "borderNever", b->ShouldDisplayBorderNever());
        SetBool(L, "borderAlways", b->ShouldDisplayBorderAlways());
        SetBool(L, "chromeless", b->ShouldDisplayChromelessNormalState());
        SetBool(L, "inset", b->ShouldInsetUndrawnSpace());
        SetBool(L, "bevel", b->ShouldDrawInnerBevelOutline());
        SetBool(L, "focusOnClick", b->GetChangeFocusOnClick());
        SetBool(L, "notifyOnDown", b->GetNotificationOnMouseDown());
        SetBool(L, "springLoaded", b->IsSpringLoaded());
        SetNumber(L, "radius", b->GetCornerRadius());
        SetPair(L, "strokes", b->GetStrokeSizes());
    }
    if (auto* c = dynamic_cast<oc::UI_Checkbox*>(n))
        SetBool(L, "checked", c->IsChecked());
    if (auto* k = dynamic_cast<oc::UI_Knob*>(n)) {
        SetNumber(L, "value", k->GetValue());
        SetNumber(L, "min", k->GetMinValue());
        SetNumber(L, "max", k->GetMaxValue());
    }
    if (auto* h = dynamic_cast<oc::UI_HotText*>(n))
        SetNumber(L, "alignment", h->GetAlignment());
    if (auto* h = dynamic_cast<oc::UI_HotTextNumber*>(n)) {
        SetNumber(L, "value", h->GetNumericValue());
        SetNumber(L, "min", h->GetMinValue());
        SetNumber(L, "max", h->GetMaxValue());
        SetBool(L, "numericInput", h->GetNumericInput());
        SetNumber(L, "places", h->GetDecimalPlaces());
    }
    if (auto* s = dynamic_cast<oc::UI_Slider*>(n)) {
        SetNumber(L, "value", s->GetNumericValue());
        SetPair(L, "range", s->GetValueRange());
        SetPair(L, "extent", s->GetExtent());
    }
    if (auto* s = dynamic_cast<oc::UI_ScrollBar*>(n)) {
        SetPair(L, "value", s->GetValue());
        SetPair(L, "range", s->GetValueRange());
        SetPair(L, "extent", s->GetExtent());
    }
    if (auto* v = dynamic_cast<oc::UI_ScrollView*>(n)) {
        SetRect(L, "contentRect", v->GetContentRectF());
        SetNumbers(L, "scale", {v->GetScale().x, v->GetScale().y});
        SetNumbers(L, "scroll", {v->GetScrollPosition().x, v->GetScrollPosition().y});
        SetNumber(L, "barSize", v->GetScrollBarSize());
        SetNumber(L, "flags", v->GetFlags());
    }
    if (auto* s = dynamic_cast<oc::UI_SplitterView*>(n)) {
        SetNumber(L, "direction", s->GetSplitDirection());
        SetNumber(L, "percentage", s->GetSplitPercentage());
        lua_pushstring(L, s->GetTopLeftView() ? s->GetTopLeftView()->UI_GetClassName() : "none");
        lua_setfield(L, -2, "first");
        lua_pushstring(L, s->GetBottomRightView() ? s->GetBottomRightView()->UI_GetClassName() : "none");
        lua_setfield(L, -2, "second");
    }
    if (auto* t = dynamic_cast<oc::UI_StaticText*>(n)) {
        SetText(L, "text", t->GetValue());
        if (const auto* c = t->GetCustomTextColor())
            SetNumbers(L, "color", {c->red, c->green, c->blue, c->alpha});
    }
    if (auto* t = dynamic_cast<oc::UI_TextEdit*>(n)) {
        SetText(L, "text", t->GetValue());
        SetBool(L, "allSelected", t->IsAllSelected());
    }
    if (auto* s = dynamic_cast<oc::UI_SearchBox*>(n)) {
        SetText(L, "ghost", s->GetGhostText());
        SetNumber(L, "historyMax", s->GetSearchHistoryMaxSize());
        SetNumber(L, "savedMax", s->GetSavedSearchMaxSize());
        SetNumber(L, "displayMax", s->GetSearchHistoryDisplayMaxSize());
    }
    return 1;
}

// The field of the table at index 2 as a number; false when it is absent.
bool FieldNumber(lua_State* L, const char* name, double& out)
{
    lua_getfield(L, 2, name);
    const bool present = !lua_isnil(L, -1);
    if (present)
        out = luaL_checknumber(L, -1);
    lua_pop(L, 1);
    return present;
}

bool FieldPair(lua_State* L, const char* name, double& first, double& second)
{
    lua_getfield(L, 2, name);
    const bool present = lua_istable(L, -1);
    if (present) {
        lua_rawgeti(L, -1, 1);
        lua_rawgeti(L, -2, 2);
        first = luaL_checknumber(L, -2);
        second = luaL_checknumber(L, -1);
        lua_pop(L, 2);
    }
    lua_pop(L, 1);
    return present;
}

// The field as bytes (Lua owns them while the table holds the string); null
// when absent.
const char* FieldBytes(lua_State* L, const char* name, std::size_t& length)
{
    lua_getfield(L, 2, name);
    const char* bytes = lua_isnil(L, -1) ? nullptr : luaL_checklstring(L, -1, &length);
    lua_pop(L, 1);
    return bytes;
}

int nodeSetControl(lua_State* L)
{
    orvui::ui::UI_Node* n = CheckNode(L, 1);
    luaL_checktype(L, 2, LUA_TTABLE);
    double buttonValue = 0, first = 0, second = 0, historyMax = 0, savedMax = 0, displayMax = 0;
    const bool hasButtonValue = FieldNumber(L, "buttonValue", buttonValue);
    const bool hasRange = FieldPair(L, "range", first, second);
    const bool hasHistoryMax = FieldNumber(L, "historyMax", historyMax);
    const bool hasSavedMax = FieldNumber(L, "savedMax", savedMax);
    const bool hasDisplayMax = FieldNumber(L, "displayMax", displayMax);
    std::size_t labelLength = 0, textLength = 0;
    const char* label = FieldBytes(L, "label", labelLength);
    const char* text = FieldBytes(L, "text", textLength);

    auto* button = dynamic_cast<oc::UI_Button*>(n);
    auto* slider = dynamic_cast<oc::UI_Slider*>(n);
    auto* bar = dynamic_cast<oc::UI_ScrollBar*>(n);
    auto* search = dynamic_cast<oc::UI_SearchBox*>(n);
    auto* labelled = dynamic_cast<oc::UI_TextControlBase*>(n);
    auto* statictext = dynamic_cast<oc::UI_StaticText*>(n);
    auto* edit = dynamic_cast<oc::UI_TextEdit*>(n);
    luaL_argcheck(L, !hasButtonValue || button, 2, "buttonValue: not a button");
    luaL_argcheck(L, !hasRange || slider || bar, 2, "range: not a slider or scroll bar");
    luaL_argcheck(L, !(hasHistoryMax || hasSavedMax || hasDisplayMax) || search, 2, "limits: not a search box");
    luaL_argcheck(L, !label || labelled, 2, "label: no label");
    luaL_argcheck(L, !text || statictext || edit, 2, "text: not a text control");

    luaguard::Failure f;
    luaguard::guarded(
        [&] {
            if (hasButtonValue)
                button->SetValue(static_cast<oc::ButtonValue>(static_cast<int>(buttonValue)));
            if (hasRange && slider)
                slider->SetValueRange({first, second});
            if (hasRange && bar)
                bar->SetValueRange({static_cast<float>(first), static_cast<float>(second)});
            if (hasHistoryMax)
                search->SetSearchHistoryMaxSize(static_cast<int>(historyMax));
            if (hasSavedMax)
                search->SetSavedSearchMaxSize(static_cast<int>(savedMax));
            if (hasDisplayMax)
                search->SetSearchHistoryDisplayMaxSize(static_cast<int>(displayMax));
            if (label)
                labelled->SetLabelText(orvcore::utility::UTF8to16(std::string_view(label, labelLength)));
            if (text && statictext)
                statictext->SetValue(orvcore::utility::UTF8to16(std::string_view(text, textLength)));
            if (text && edit)
                edit->SetValue(orvcore::utility::UTF8to16(std::string_view(text, textLength)));
        },
        f);
    if (f.failed)
        return luaguard::raise(L, f);
    return 0;
}

int probeNewest(lua_State* L)
{
    const char* wanted = luaL_checkstring(L, 1);
    orvui::ui::UI_Node* found = nullptr;
    {
        const auto live = orvui::ui::UI_Node::LiveNodes();
        for (auto it = live.rbegin(); it != live.rend() && !found; ++it)
            if (std::strcmp(wanted, (*it)->UI_GetClassName()) == 0 && (*it)->GetRefCount() > 0)
                found = *it;
    }
    return PushNode(L, found);
}

const luaL_Reg kControlMethods[] = {
    {"control", nodeControl},
    {"setControl", nodeSetControl},
    {nullptr, nullptr},
};

const luaL_Reg kControlFunctions[] = {
    {"newest", probeNewest},
    {nullptr, nullptr},
};

}  // namespace

void RegisterControlFunctions(lua_State* L)
{
    luaL_register(L, nullptr, kControlFunctions);
}

void RegisterControlMethods(lua_State* L)
{
    luaL_register(L, nullptr, kControlMethods);
}

}  // namespace orvhostprobe
