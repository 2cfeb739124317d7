// The control-wrapper core: how a host node reaches Lua and how every Lua
// method of a control finds its node again.
//
// A control wrapper is a heap object (LuaControlWrapperBase or a subclass)
// owned by a full userdata whose block (detail::WrapperBlock) holds the
// wrapper's pointer and a tag that only this library writes. The tag is what
// makes a value count as a control wrapper, so one check, three cheap Lua
// API calls, accepts every class; the userdata's metatable is the one
// registered for the wrapper's class, and every control metatable carries the
// marker method "ControlWrapperIdentifier".
//
// Promises:
// - The wrapper holds one counted reference to its node; the node lives as
//   long as its host owners and every live wrapper of it.
// - "__gc" frees the wrapper once: it clears the block's pointer, so a second
//   call (or any method) finds nothing. A metatable's "__index" is the
//   metatable itself: a script reaches "__gc" as a method, and what it adds
//   to a class's metatable is found.
// - Host callbacks into Lua (timers here, the binders of later files) run in
//   CallbackState(L): the main thread, or a thread the library anchors in the
//   registry, never a coroutine that may be collected or suspended. They save
//   and restore that state's stack top and swallow Lua errors.
// - A hook the wrapper hands the host (its timer hook) reaches the wrapper
//   only until "__gc": called later, by a host that still holds it, it does
//   nothing.
// - Functions passed to the host are referenced from their checked argument
//   (RefFunctionArgument), never from whatever is on top of the stack.
//
// Every Lua-callable function works in three steps (luaguard): arguments
// first, the host part under the guard (CallOnControl), results last. A Lua
// error (argument errors, "Bad user data", a failure raised after the guard)
// must never unwind through a frame that holds a C++ object with a destructor.
#ifndef ORVLUA_CONTROLS_LUACONTROLWRAPPER_H
#define ORVLUA_CONTROLS_LUACONTROLWRAPPER_H

#include <map>
#include <memory>
#include <new>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include <boost/function.hpp>
#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>
#include <lua.hpp>

#include "luaguard/LuaGuard.h"
#include "outside/host/orvcore.h"
#include "outside/host/orvui_ui.h"

namespace orvlua {
namespace ui {

using NodeP = boost::intrusive_ptr<orvui::ui::UI_Node>;

// The state host callbacks call Lua in, for a function bound while L ran:
// L itself when it is the main thread, else the main thread when the library
// has met it (RememberMainThread), else one thread per Lua universe that the
// registry keeps alive (made on first need, so this may raise a memory error:
// call it where a Lua error may unwind).
lua_State* CallbackState(lua_State* L);
// Notes L as the universe's callback state when it is the main thread and
// none was noted before (the openers call it).
void RememberMainThread(lua_State* L);

// A registry reference to the function at `index` after checking that it is
// one (the standard argument error otherwise, so nil is refused).
int RefFunctionArgument(lua_State* L, int index);

class LuaControlWrapperBase {
public:
    LuaControlWrapperBase(const NodeP& node, lua_State* L);
    virtual ~LuaControlWrapperBase();
    LuaControlWrapperBase(const LuaControlWrapperBase&) = delete;
    LuaControlWrapperBase& operator=(const LuaControlWrapperBase&) = delete;

    // Calls the Lua function of the timer (no arguments, errors swallowed);
    // false, without calling anything, for a timer this wrapper does not know.
    // The host reaches it through the wrapper's hook, which does nothing once
    // the wrapper is collected.
    virtual bool UI_DoTimerNotify(int timerID);
    // Installs a timer on the node that calls the function of `ref`; false on
    // a released wrapper. The wrapper then owns the reference.
    virtual bool InstallTimer(float seconds, int ref, int& timerID);
    // Stops the timer and releases its function; nothing on a released wrapper.
    virtual void RemoveTimer(int timerID);

    // Drops the node for good; the wrapper itself stays valid. During a host
    // call on the wrapper (CallOnControl) the node is gone for every method at
    // once, but the wrapper's counted reference to it lasts until the call
    // ends.
    void ReleaseNode();

    // Brackets a host call on the wrapper: while one runs, the wrapper keeps
    // its counted reference to its node, and a "__gc" of its userdata only
    // marks it (Collect); the outermost LeaveCall drops what was released and
    // deletes a collected wrapper. LeaveCall never throws.
    void EnterCall() const { ++calls; }
    static void LeaveCall(const LuaControlWrapperBase* wrapper) noexcept;
    // What "__gc" does: deletes the wrapper, or marks it released and
    // collected while a host call on it runs.
    static void Collect(LuaControlWrapperBase* wrapper) noexcept;

    const NodeP& GetNode() const { return node; }
    lua_State* GetLuaState() const { return luaState; }

    // The node as T (a pointer type: GetNodeOfType<UI_Checkbox*>()): null on a
    // released wrapper; the framework's invalid-type-conversion error (thrown)
    // when the node is of another class. Call it under the guard.
    template <class T>
    T GetNodeOfType() const
    {
        using Class = std::remove_cv_t<std::remove_pointer_t<T>>;
        if (!node)
            return nullptr;
        // A method of the node's own class is the common call: an exact type
        // match needs no walk of the class tree (which compares type names
        // across libraries).
        if constexpr (std::is_base_of_v<orvui::ui::UI_Node, Class>)
            if (typeid(*node) == typeid(Class))
                return static_cast<T>(node.get());
        T typed = dynamic_cast<T>(node.get());
        if (!typed)
            orvcore::config::ThrowError(1, orvui::ui::kInvalidTypeConversion, 105, 21, true,
                                        orvcore::config::ReplacementValue(), orvcore::config::ReplacementValue(),
                                        orvcore::config::ReplacementValue(), orvcore::config::ReplacementValue());
        return typed;
    }

private:
    NodeP node;
    mutable NodeP releasedInCall;  // the reference a Release during a host call keeps
    mutable int calls = 0;
    mutable bool collected = false;
    lua_State* luaState;
    // What every hook handed to the host reaches: this wrapper, or null once
    // it is collected. The hooks share it, so a host still calling one (a
    // firing whose call collected the wrapper, and timers fired inside that
    // call) finds null, never a freed wrapper.
    std::shared_ptr<LuaControlWrapperBase*> hookTarget;
    boost::shared_ptr<boost::function<bool(int)>> timerNotifyHook;
    std::map<int, int> timerRefs;
};

namespace detail {
// The block of a control userdata.
struct WrapperBlock {
    LuaControlWrapperBase* wrapper;  // null once collected (or while being made)
    const void* tag;                 // &kWrapperBlockTag
};
extern const char kWrapperBlockTag;
// Raises "Bad user data".
int BadUserData(lua_State* L);

// The block of the control userdata at index; null for any other value.
inline WrapperBlock* TestWrapperBlock(lua_State* L, int index)
{
    // Only a userdata has a block; a light one has length 0 and a block of
    // another size is not ours, so memory is read only in a block of ours.
    auto* block = static_cast<WrapperBlock*>(lua_touserdata(L, index));
    if (!block || lua_objlen(L, index) != sizeof(WrapperBlock))
        return nullptr;
    return block->tag == &kWrapperBlockTag ? block : nullptr;
}
}  // namespace detail

// True when the value at index is a control wrapper; raises "Bad user data"
// otherwise.
inline bool ValidateControlWrapper(lua_State* L, int index)
{
    if (detail::TestWrapperBlock(L, index))
        return true;
    detail::BadUserData(L);
    return false;
}
// The wrapper behind the control userdata at index ("Bad user data" for any
// other value); null when the userdata holds none (collected early).
inline LuaControlWrapperBase* GetControlUserData(lua_State* L, int index)
{
    if (detail::WrapperBlock* block = detail::TestWrapperBlock(L, index))
        return block->wrapper;
    detail::BadUserData(L);
    return nullptr;
}

// Lua entries shared by every control metatable.
int DoPtrBasedGC(lua_State* L);                     // "__gc"
int Release(lua_State* L);                          // "Release"
int controlControlWrapperIdentifier(lua_State* L);  // "ControlWrapperIdentifier"

namespace detail {
// Makes the metatable on top its own "__index".
void SelfIndex(lua_State* L);
// Pushes a new control userdata, holding null, after making sure that
// CallbackState(L) exists, so that wrapper constructors call no allocating
// Lua function (Lua allocations: may raise).
WrapperBlock* NewWrapperBlock(lua_State* L);
// Sets the metatable registered under name on the value on top, when there
// is one.
void SetRegisteredMetatable(lua_State* L, const char* name);
}  // namespace detail

// Creates or completes the metatable of control wrapper class T and leaves it
// on the stack.
template <class T>
bool RegisterWrapper(lua_State* L)
{
    luaL_checkstack(L, 2, "Cannot grow stack for controls metatables");
    luaL_newmetatable(L, T::GetMetatableName()); /* push metatable */
    detail::SelfIndex(L);
    T::RegisterMethods(L);
    return true;
}

// Creates a T for the node and pushes its userdata (one value); the wrapper
// takes its own reference to the node. T's metatable is registered first when
// it is missing, so the wrapper always has its collector. The userdata is
// made before the wrapper, so a memory error raises before anything of C++
// exists; a throwing constructor propagates after its memory is freed,
// leaving the userdata (holding null) on the stack.
template <class T>
T* CreateAndPushControlWrapper(lua_State* L, const NodeP& node)
{
    lua_getfield(L, LUA_REGISTRYINDEX, T::GetMetatableName()); /* push metatable or nil */
    const bool registered = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (!registered) {
        RegisterWrapper<T>(L); /* push metatable */
        lua_pop(L, 1);
    }
    detail::WrapperBlock* block = detail::NewWrapperBlock(L); /* push userdata */
    T* wrapper = new T(node, L);
    block->wrapper = wrapper;
    detail::SetRegisteredMetatable(L, T::GetMetatableName());
    return wrapper;
}

// Object wrappers live inside their userdata. The flag after the object
// says whether it still lives, so "__gc" runs the destructor once.
template <class T>
struct ObjectWrapperBlock {
    T object;
    bool destroyed;
};

// The live object wrapper of class T at index (the standard argument error
// for another value); null once "__gc" destroyed it.
template <class T>
T* CheckObjectWrapper(lua_State* L, int index)
{
    auto* block = static_cast<ObjectWrapperBlock<T>*>(luaL_checkudata(L, index, T::GetMetatableName()));
    return block && !block->destroyed ? &block->object : nullptr;
}

template <class T>
int DoObjectBasedGC(lua_State* L)
{
    auto* block = static_cast<ObjectWrapperBlock<T>*>(luaL_checkudata(L, 1, T::GetMetatableName()));
    if (block && !block->destroyed) {
        block->destroyed = true;
        block->object.~T();
    }
    return 0;
}

template <class T>
bool RegisterObjectWrapper(lua_State* L)
{
    luaL_checkstack(L, 2, "Cannot grow stack for object metatable");
    luaL_newmetatable(L, T::GetMetatableName()); /* push metatable */
    const luaL_Reg gc[] = {{"__gc", DoObjectBasedGC<T>}, {nullptr, nullptr}};
    luaL_register(L, nullptr, gc);
    luaL_register(L, nullptr, T::GetMethods());
    detail::SelfIndex(L);
    return true;
}

// Constructs a T from the value inside a new userdata and pushes it (one
// value). The block and its metatable come first, so a memory error raises
// before the object exists (it counts as destroyed until constructed); a
// throwing constructor propagates and leaves that empty userdata.
template <class T, class V>
T* CreateAndPushObjectWrapper(lua_State* L, V& value)
{
    auto* block = static_cast<ObjectWrapperBlock<T>*>(lua_newuserdata(L, sizeof(ObjectWrapperBlock<T>)));
    block->destroyed = true;
    detail::SetRegisteredMetatable(L, T::GetMetatableName());
    T* object = new (&block->object) T(value);
    block->destroyed = false;
    return object;
}

// Steps 3 and 4 of a control method: casts the wrapper's node to Control and
// runs fn(Control&) under the guard, the wrapper's counted reference to the
// node held throughout (EnterCall). False when the wrapper holds no node: the
// method then returns no results. Any failure (the invalid-type-conversion
// error, a host exception) is raised as a Lua error once the guard has
// returned. The wrapper may be gone afterwards (collected during the call).
template <class Control, class Fn>
bool CallOnControl(lua_State* L, const LuaControlWrapperBase* wrapper, Fn&& fn)
{
    luaguard::Failure f;
    bool attached = false;
    wrapper->EnterCall();
    luaguard::guarded(
        [&] {
            if (Control* control = wrapper->GetNodeOfType<Control*>()) {
                attached = true;
                fn(*control);
            }
        },
        f);
    LuaControlWrapperBase::LeaveCall(wrapper);
    if (f.failed)
        luaguard::raise(L, f);
    return attached;
}

}  // namespace ui
}  // namespace orvlua

#endif
