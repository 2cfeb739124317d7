// The methods of the scroll bar, scroll view, slider and splitter view, and
// the split validation function that lets a script correct the split values
// the host proposes.
#include <memory>
#include <utility>

#include <boost/function.hpp>
#include <boost/make_shared.hpp>

#include "orvlua/controls/ControlMethod.h"
#include "orvlua/controls/LuaControlWrappers.h"
#include "orvlua/core/DrawbotValues.h"
#include "orvlua/core/HostCalls.h"
#include "outside/host/orvui_controls.h"

namespace orvlua {
namespace ui {

using orvlua::drawbot::PointF32;
using orvlua::drawbot::RectF32;
using orvlua::drawbot::ToFloat;
using orvui::controls::UI_ScrollBar;
using orvui::controls::UI_ScrollView;
using orvui::controls::UI_Slider;
using orvui::controls::UI_SliderT;
using orvui::controls::UI_SplitterView;

// Calls the script's function with the split value the host proposes and
// answers its number (numeric strings count), narrowed to float; on an error
// or an answer of another kind the proposal stands. Leaves L's stack as it
// found it.
float mySplitValidationFunction(float proposed, lua_State* L, int ref)
{
    if (!lua_checkstack(L, 2))
        return proposed;
    const int top = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref); /* push function */
    lua_pushnumber(L, proposed);
    float answer = proposed;
    if (lua_pcall(L, 1, 1, 0) == 0 && lua_isnumber(L, -1)) /* function -> result or error */
        answer = ToFloat(lua_tonumber(L, -1));
    lua_settop(L, top); /* result or error */
    return answer;
}

namespace {

// A setter of two required numbers at arguments 2 and 3.
template <class Control, class Set>
int pairSetter(lua_State* L, Set set)
{
    return ControlMethod<Control>(L, [set](lua_State* L_) {
        const lua_Number first = luaL_checknumber(L_, 2);
        const lua_Number second = luaL_checknumber(L_, 3);
        return [set, first, second](Control& c) { set(c, first, second); };
    });
}

// ---- scroll bar ----

int controlGetValueRange(lua_State* L)
{
    return ControlPairGetter<UI_ScrollBar>(L, [](UI_ScrollBar& s) { return s.UI_SliderT<float>::GetValueRange(); });
}

int controlGetNumericValuePair(lua_State* L)
{
    return ControlPairGetter<UI_ScrollBar>(L, [](UI_ScrollBar& s) { return s.GetValue(); });
}

int controlSetNumericValuePair(lua_State* L)
{
    return pairSetter<UI_ScrollBar>(L, [](UI_ScrollBar& s, lua_Number a, lua_Number b) {
        s.SetValue({ToFloat(a), ToFloat(b)});
    });
}

int scrollbarGetExtent(lua_State* L)
{
    return ControlPairGetter<UI_ScrollBar>(L, [](UI_ScrollBar& s) { return s.GetExtent(); });
}

int scrollbarSetExtent(lua_State* L)
{
    return pairSetter<UI_ScrollBar>(L, [](UI_ScrollBar& s, lua_Number a, lua_Number b) {
        s.SetExtent({ToFloat(a), ToFloat(b)});
    });
}

// ---- scroll view ----

int pushRect(lua_State* L, RectF32 rect)
{
    return orvlua::drawbot::PushRectF32ToLua(L, rect);
}

int controlGetContentView(lua_State* L)
{
    return ControlNodeGetter<UI_ScrollView>(L, [](UI_ScrollView& v) { return NodeP(v.GetContentView()); });
}

int controlGetContentRectF(lua_State* L)
{
    return ControlGetter<UI_ScrollView, RectF32>(
        L, [](UI_ScrollView& v) { return v.GetContentRectF(); }, pushRect);
}

// The rectangle is the last argument: extra ones are dropped so that the
// reader looks at it.
int controlSetContentRectF(lua_State* L)
{
    return ControlMethod<UI_ScrollView>(L, [](lua_State* L_) {
        lua_settop(L_, 2);
        RectF32 rect(0, 0, 0, 0);
        orvlua::drawbot::GetRectF32FromLua(L_, 2, rect);
        return [rect](UI_ScrollView& v) { v.SetContentRectF(rect); };
    });
}

int controlGetViewableRectF(lua_State* L)
{
    return ControlGetter<UI_ScrollView, RectF32>(
        L, [](UI_ScrollView& v) { return v.GetViewableRectF(); }, pushRect);
}

int controlGetViewedContentRectF(lua_State* L)
{
    return ControlGetter<UI_ScrollView, RectF32>(
        L, [](UI_ScrollView& v) { return v.GetViewedContentRectF(); }, pushRect);
}

// The flag at 3 is read first; the rectangle at 2 is then read with the
// flag dropped, so an explicit nil or false flag does not hide it.
int controlScrollIntoView(lua_State* L)
{
    return ControlMethod<UI_ScrollView>(L, [](lua_State* L_) {
        const bool flag = lua_gettop(L_) < 3 || lua_toboolean(L_, 3);
        lua_settop(L_, 2);
        RectF32 rect(0, 0, 0, 0);
        orvlua::drawbot::GetRectF32FromLua(L_, 2, rect);
        return [rect, flag](UI_ScrollView& v) { v.ScrollIntoView(rect, flag); };
    });
}

int controlGetScale(lua_State* L)
{
    return ControlGetter<UI_ScrollView, PointF32>(
        L, [](UI_ScrollView& v) { return v.GetScale(); },
        [](lua_State* L_, PointF32 p) { return orvlua::drawbot::PushPointF32ToLua(L_, p); });
}

int controlSetScale(lua_State* L)
{
    return ControlMethod<UI_ScrollView>(L, [](lua_State* L_) {
        lua_settop(L_, 2);
        PointF32 scale(0, 0);
        orvlua::drawbot::GetPointF32FromLua(L_, 2, scale);
        return [scale](UI_ScrollView& v) { v.SetScale(scale); };
    });
}

int controlGetScrollBarX(lua_State* L)
{
    return ControlNodeGetter<UI_ScrollView>(L, [](UI_ScrollView& v) { return NodeP(v.GetScrollBarX()); });
}

int controlGetScrollBarY(lua_State* L)
{
    return ControlNodeGetter<UI_ScrollView>(L, [](UI_ScrollView& v) { return NodeP(v.GetScrollBarY()); });
}

int controlSetScrollBarSize(lua_State* L)
{
    return ControlMethod<UI_ScrollView>(L, [](lua_State* L_) {
        const float size = ToFloat(luaL_checknumber(L_, 2));
        return [size](UI_ScrollView& v) { v.SetScrollBarSize(size); };
    });
}

int controlUpdate(lua_State* L)
{
    return ControlMethod<UI_ScrollView>(L, noArguments([](UI_ScrollView& v) { v.Update(); }));
}

// ---- slider ----

int sliderGetNumericValue(lua_State* L)
{
    return ControlNumberGetter<UI_Slider>(L, [](UI_Slider& s) { return s.GetNumericValue(); });
}

int sliderSetNumericValue(lua_State* L)
{
    return ControlMethod<UI_Slider>(L, [](lua_State* L_) {
        const lua_Number value = luaL_checknumber(L_, 2);
        return [value](UI_Slider& s) { s.SetNumericValue(value); };
    });
}

int sliderGetExtent(lua_State* L)
{
    return ControlPairGetter<UI_Slider>(L, [](UI_Slider& s) { return s.GetExtent(); });
}

int sliderSetExtent(lua_State* L)
{
    return pairSetter<UI_Slider>(L, [](UI_Slider& s, lua_Number a, lua_Number b) { s.SetExtent({a, b}); });
}

// ---- splitter view ----

int controlSetSplitDirection(lua_State* L)
{
    return ControlMethod<UI_SplitterView>(L, [](lua_State* L_) {
        const lua_Number direction = luaL_checknumber(L_, 2);
        const auto value = direction == 0 ? UI_SplitterView::SplitDirection(0) : UI_SplitterView::SplitDirection(1);
        return [value](UI_SplitterView& s) { s.SetSplitDirection(value); };
    });
}

int controlGetSplitDirection(lua_State* L)
{
    return ControlGetter<UI_SplitterView, lua_Integer>(
        L, [](UI_SplitterView& s) { return s.GetSplitDirection() == UI_SplitterView::SplitDirection(1) ? 1 : 0; },
        [](lua_State* L_, lua_Integer v) {
            lua_pushinteger(L_, v);
            return 1;
        });
}

int controlSetSplitPercentage(lua_State* L)
{
    return ControlMethod<UI_SplitterView>(L, [](lua_State* L_) {
        const float percentage = ToFloat(luaL_checknumber(L_, 2));
        return [percentage](UI_SplitterView& s) { s.SetSplitPercentage(percentage); };
    });
}

int controlGetSplitPercentage(lua_State* L)
{
    return ControlNumberGetter<UI_SplitterView>(L, [](UI_SplitterView& s) { return s.GetSplitPercentage(); });
}

// A pane argument must be a control wrapper (nil included: "Bad user data");
// one whose wrapper is gone changes nothing.
template <void (UI_SplitterView::*Set)(const boost::intrusive_ptr<orvui::ui::UI_Node>&)>
int paneSetter(lua_State* L)
{
    const LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    const LuaControlWrapperBase* pane = GetControlUserData(L, 2);
    if (!pane)
        return 0;
    return ControlSetter<UI_SplitterView>(L, wrapper, [&](UI_SplitterView& s) {
        const NodeP node = pane->GetNode();
        (s.*Set)(node);
    });
}

int controlSetTopLeftView(lua_State* L)
{
    return paneSetter<&UI_SplitterView::SetTopLeftView>(L);
}
int controlSetBottomRightView(lua_State* L)
{
    return paneSetter<&UI_SplitterView::SetBottomRightView>(L);
}

// The script's function as the splitter keeps it. Copies of the host's
// function object share one owner of the registry reference, which lets the
// reference go when the host drops the function (a new one replaces it, or
// the splitter ends) while the state is open; once it closed, the function
// answers the proposal without calling into it.
class SplitValidationRef {
public:
    SplitValidationRef(lua_State* L_, int ref_, core::StateToken token_) : L(L_), ref(ref_), token(std::move(token_)) {}
    ~SplitValidationRef()
    {
        if (core::IsOpen(token))
            core::ReleaseRef(L, ref);
    }
    SplitValidationRef(const SplitValidationRef&) = delete;
    SplitValidationRef& operator=(const SplitValidationRef&) = delete;

    float operator()(float proposed) const
    {
        return core::IsOpen(token) ? mySplitValidationFunction(proposed, L, ref) : proposed;
    }

private:
    lua_State* L;
    int ref;
    core::StateToken token;
};

// The function is referenced from its own argument and called in the state
// host callbacks use.
int controlSetSplitValidationFunction(lua_State* L)
{
    const LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_State* callbackState = CallbackState(L);
    const int ref = RefFunctionArgument(L, 2);
    bool owned = false;  // by a SplitValidationRef, which releases it
    luaguard::Failure f;
    luaguard::guarded(
        [&] {
            const NodeP hold = wrapper->GetNode();
            UI_SplitterView* splitter = wrapper->GetNodeOfType<UI_SplitterView*>();
            if (!splitter)
                return;
            auto owner = std::make_shared<const SplitValidationRef>(callbackState, ref, core::GetStateToken(L));
            owned = true;
            splitter->SetSplitValidationFunction(boost::make_shared<boost::function<float(float)>>(
                [owner](float proposed) { return (*owner)(proposed); }));
        },
        f);
    if (!owned)
        core::ReleaseRef(L, ref);  // a released wrapper or a node of another class
    if (f.failed)
        return luaguard::raise(L, f);
    return 0;
}

}  // namespace

const luaL_Reg LuaUI_ScrollBarWrapper::methods[] = {
    {"GetValueRange", controlGetValueRange},
    {"GetNumericValuePair", controlGetNumericValuePair},
    {"SetNumericValuePair", controlSetNumericValuePair},
    {"GetExtent", scrollbarGetExtent},
    {"SetExtent", scrollbarSetExtent},
    {nullptr, nullptr},
};

const luaL_Reg LuaUI_ScrollViewWrapper::methods[] = {
    {"GetContentView", controlGetContentView},
    {"GetContentRectF", controlGetContentRectF},
    {"SetContentRectF", controlSetContentRectF},
    {"GetViewableRectF", controlGetViewableRectF},
    {"GetViewedContentRectF", controlGetViewedContentRectF},
    {"ScrollIntoView", controlScrollIntoView},
    {"GetScale", controlGetScale},
    {"SetScale", controlSetScale},
    {"GetScrollBarX", controlGetScrollBarX},
    {"GetScrollBarY", controlGetScrollBarY},
    {"SetScrollBarSize", controlSetScrollBarSize},
    {"Update", controlUpdate},
    {nullptr, nullptr},
};

const luaL_Reg LuaUI_SliderWrapper::methods[] = {
    {"GetNumericValue", sliderGetNumericValue},
    {"SetNumericValue", sliderSetNumericValue},
    {"GetExtent", sliderGetExtent},
    {"SetExtent", sliderSetExtent},
    {nullptr, nullptr},
};

const luaL_Reg LuaUI_SplitterViewWrapper::methods[] = {
    {"SetSplitDirection", controlSetSplitDirection},
    {"GetSplitDirection", controlGetSplitDirection},
    {"SetSplitPercentage", controlSetSplitPercentage},
    {"GetSplitPercentage", controlGetSplitPercentage},
    {"SetTopLeftView", controlSetTopLeftView},
    {"SetBottomRightView", controlSetBottomRightView},
    {"SetSplitValidationFunction", controlSetSplitValidationFunction},
    {nullptr, nullptr},
};

}  // namespace ui
}  // namespace orvlua
