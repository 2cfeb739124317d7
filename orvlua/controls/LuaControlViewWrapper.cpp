// The sub-view, control view and interactive control view method arrays
// (the common layers of almost every control metatable) and the calls of the
// change binders.
#include "orvlua/controls/ControlMethod.h"
#include "orvlua/controls/LuaChangeBinders.h"
#include "orvlua/controls/LuaControlWrappers.h"
#include "outside/host/orvui_controls.h"

namespace orvlua {
namespace ui {

namespace detail {

void CallEntries(const std::vector<LuaFunctionEntry>& functions, int (*push)(lua_State*, void*), void* context) noexcept
{
    // Functions bound while these run are appended: they wait for the next
    // change. Each entry is copied before its call, which may append.
    const std::size_t count = functions.size();
    for (std::size_t i = 0; i < count && i < functions.size(); ++i) {
        const LuaFunctionEntry entry = functions[i];
        CallFunctionEntry(entry, push, context, nullptr);
    }
}

int PushNoMessage(lua_State* L, void* message)
{
    int count = 0;
    LuaBinder::PushControlMessage(L, static_cast<orvui::controls::UI_ControlChangedMessage*>(message), count);
    return count;
}

int PushInteractiveMessage(lua_State* L, void* message)
{
    int count = 0;
    LuaBinder::PushInteractiveControlMessage(
        L, static_cast<orvui::controls::UI_InteractiveControlChangedMessage*>(message), count);
    return count;
}

}  // namespace detail

namespace {

namespace oc = orvui::controls;

int controlSetEnabled(lua_State* L)
{
    return ControlMethod<oc::UI_ControlView>(L, [](lua_State* L_) {
        const bool enabled = FlagArgument(L_);
        return [enabled](oc::UI_ControlView& c) { c.SetDisabled(!enabled); };
    });
}

int controlGetEnabled(lua_State* L)
{
    return ControlBoolGetter<oc::UI_ControlView>(L, [](oc::UI_ControlView& c) { return !c.IsDisabled(); });
}

int controlSetValueUnknown(lua_State* L)
{
    return ControlMethod<oc::UI_ControlView>(L, noArguments([](oc::UI_ControlView& c) { c.SetValueUnknown(); }));
}

// True when the control's value is unknown: the answer the name asks for.
int controlIsValueUnknown(lua_State* L)
{
    return ControlBoolGetter<oc::UI_ControlView>(L, [](oc::UI_ControlView& c) { return c.IsValueUnknown(); });
}

// NotifyWhenChanged(function) / NotifyWhenChangedInteractively(function) ->
// whether the function was bound (false on a released wrapper).
template <class Control, bool (*Bind)(lua_State*, Control*, int)>
int controlNotify(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper) {
        lua_pushboolean(L, 0);
        return 1;
    }
    const int ref = RefFunctionArgument(L, 2);
    bool bound = false;
    luaguard::Failure f;
    luaguard::guarded(
        [&] {
            const NodeP hold = wrapper->GetNode();
            Control* control = wrapper->GetNodeOfType<Control*>();
            bound = control && Bind(L, control, ref);  // Bind releases a reference it does not keep
            if (!control)
                core::ReleaseRef(L, ref);
        },
        f);
    if (f.failed) {
        core::ReleaseRef(L, ref);  // the cast failed before anything was bound
        return luaguard::raise(L, f);
    }
    // A control that could not take the function ran out of memory on the
    // way (Bind released the reference): raised, never a plain false.
    if (!bound && wrapper->GetNode())
        return luaL_error(L, "not enough memory");
    lua_pushboolean(L, bound);
    return 1;
}

int controlNotifyWhenChanged(lua_State* L)
{
    return controlNotify<oc::UI_ControlView, LuaNotifyWhenChanged<oc::UI_ControlView>>(L);
}

int controlNotifyWhenChangedInteractively(lua_State* L)
{
    return controlNotify<oc::UI_InteractiveControlView,
                         LuaNotifyWhenInteractivelyChanged<oc::UI_InteractiveControlView>>(L);
}

}  // namespace

// A plain sub-view has only the generic node methods.
const luaL_Reg LuaUI_SubViewWrapper::methods[] = {{nullptr, nullptr}};

const luaL_Reg LuaControlViewWrapper::methods[] = {
    {"SetEnabled", controlSetEnabled},
    {"GetEnabled", controlGetEnabled},
    {"SetValueUnknown", controlSetValueUnknown},
    {"IsValueUnknown", controlIsValueUnknown},
    {"NotifyWhenChanged", controlNotifyWhenChanged},
    {nullptr, nullptr},
};

const luaL_Reg LuaInteractiveControlViewWrapper::methods[] = {
    {"NotifyWhenChangedInteractively", controlNotifyWhenChangedInteractively},
    {nullptr, nullptr},
};

}  // namespace ui
}  // namespace orvlua
