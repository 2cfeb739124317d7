// The change binders: Lua functions called when a control reports a change of
// its value ("NotifyWhenChanged") or a phase of an interactive change
// ("NotifyWhenChangedInteractively").
//
// A node has at most one binder of each kind, kept in its binding table and
// subscribed to the control once, on the first binding. Every function bound
// to it runs, in the order of binding, at each change: a binding answers true
// only for a function that will be called. A changed function gets no
// argument; an interactive one gets a message table (see LuaBinder). A
// function that raises stops only itself; the next one and the next change
// run all the same.
#ifndef ORVLUA_CONTROLS_LUACHANGEBINDERS_H
#define ORVLUA_CONTROLS_LUACHANGEBINDERS_H

#include <vector>

#include <boost/function.hpp>
#include <boost/intrusive_ptr.hpp>
#include <boost/make_shared.hpp>
#include <lua.hpp>

#include "orvlua/controls/LuaBinding.h"
#include "outside/host/orvui_controls.h"

namespace orvlua {
namespace ui {

namespace detail {

// Calls each entry in order (entries bound while they run are called from
// the next change on). Never raises.
void CallEntries(const std::vector<LuaFunctionEntry>& functions, int (*push)(lua_State*, void*),
                 void* context) noexcept;
int PushNoMessage(lua_State* L, void* message);
int PushInteractiveMessage(lua_State* L, void* message);

}  // namespace detail

template <class T>
class ControlChangedBinder : public LuaBinder {
public:
    explicit ControlChangedBinder(T*) {}
    ~ControlChangedBinder() override
    {
        for (const auto& e : functions)
            ReleaseFunctionEntry(e);
    }

    // Hands the control a subscription that keeps this binder alive.
    void Subscribe(T* control)
    {
        boost::intrusive_ptr<ControlChangedBinder> self(this);
        boost::function<void(orvui::controls::UI_ControlChangedMessage*)> fn =
            [self](orvui::controls::UI_ControlChangedMessage* m) { self->OnChanged(m); };
        control->NotifyWhenChanged(boost::make_shared<orvui::ui::MessageFunction>(
            orvui::ui::MessageFunctionAdapter<orvui::ui::MessageT<orvui::ui::UI_Node>,
                                              orvui::controls::UI_ControlChangedMessage, decltype(fn)>(fn)));
    }

    void OnChanged(orvui::controls::UI_ControlChangedMessage* message)
    {
        detail::CallEntries(functions, detail::PushNoMessage, message);
    }

    std::vector<LuaFunctionEntry> functions;
};

template <class T>
class InteractiveControlChangedBinder : public LuaBinder {
public:
    explicit InteractiveControlChangedBinder(T*) {}
    ~InteractiveControlChangedBinder() override
    {
        for (const auto& e : functions)
            ReleaseFunctionEntry(e);
    }

    void Subscribe(T* control)
    {
        boost::intrusive_ptr<InteractiveControlChangedBinder> self(this);
        boost::function<void(orvui::controls::UI_InteractiveControlChangedMessage*)> fn =
            [self](orvui::controls::UI_InteractiveControlChangedMessage* m) { self->OnInteractiveChange(m); };
        control->NotifyWhenChangedInteractively(boost::make_shared<orvui::ui::MessageFunction>(
            orvui::ui::MessageFunctionAdapter<orvui::ui::MessageT<orvui::ui::UI_Node>,
                                              orvui::controls::UI_InteractiveControlChangedMessage, decltype(fn)>(fn)));
    }

    void OnInteractiveChange(orvui::controls::UI_InteractiveControlChangedMessage* message)
    {
        detail::CallEntries(functions, detail::PushInteractiveMessage, message);
    }

    std::vector<LuaFunctionEntry> functions;
};

namespace detail {

// Appends entry to the binder in the table slot (made and subscribed on first
// use). False, nothing kept, when that cannot be done.
template <class Binder, class T>
bool AppendToBinder(LuaBinderP LuaBindingTable::*slot, T* control, const LuaFunctionEntry& entry) noexcept
{
    try {
        auto table = LuaBindingTable::GetLuaBindingTable(NodeP(control), true);
        if (!table)
            return false;
        if (!(table.get()->*slot)) {
            boost::intrusive_ptr<Binder> binder(new Binder(control));
            binder->Subscribe(control);
            table.get()->*slot = binder;
        }
        auto* binder = dynamic_cast<Binder*>((table.get()->*slot).get());
        if (!binder)
            return false;
        binder->functions.push_back(entry);
        return true;
    } catch (...) {
        return false;
    }
}

template <class Binder, class T>
bool NotifyWith(LuaBinderP LuaBindingTable::*slot, lua_State* L, T* control, int ref) noexcept
{
    const LuaFunctionEntry entry = MakeFunctionEntry(L, ref);
    const bool bound = control && entry.L && AppendToBinder<Binder>(slot, control, entry);
    if (!bound)
        core::ReleaseRef(L, ref);
    return bound;
}

}  // namespace detail

// Binds the function of ref (in L's registry) to the control's change
// notification; false, the reference released, when it could not be bound.
// Never raises nor throws.
template <class T>
bool LuaNotifyWhenChanged(lua_State* L, T* control, int ref) noexcept
{
    return detail::NotifyWith<ControlChangedBinder<T>>(&LuaBindingTable::changedBinder, L, control, ref);
}

template <class T>
bool LuaNotifyWhenInteractivelyChanged(lua_State* L, T* control, int ref) noexcept
{
    return detail::NotifyWith<InteractiveControlChangedBinder<T>>(&LuaBindingTable::interactiveChangedBinder, L,
                                                                  control, ref);
}

}  // namespace ui
}  // namespace orvlua

#endif
