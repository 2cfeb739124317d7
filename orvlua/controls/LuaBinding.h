// Lua functions bound to a node: the per-node binding table, the binder base
// with its message pushers, and the operation binder that installs the host's
// customisation hooks (size, mouse, keyboard, cursor, focus, drawing) and
// forwards them to the bound functions.
//
// Promises:
// - Bindings belong to the node, not to a wrapper: the table lives in the
//   node's user data, and every wrapper of the node sees the same bindings.
//   A node has at most one binding table and one binder of each kind.
// - A hook or a change subscription handed to the host keeps its binder
//   alive; the binder never keeps the node (no cycle), so everything goes
//   with the node.
// - Calls into Lua run in protected mode in the state the function was bound
//   in (its callback state, never a coroutine), only while that state is
//   open, and leave its stack as they found it. A function that raises
//   counts as "not handled" / false, never as success.
// - Registry references are released when a binding replaces them and when
//   their binder goes while the state is still open.
#ifndef ORVLUA_CONTROLS_LUABINDING_H
#define ORVLUA_CONTROLS_LUABINDING_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/intrusive_ptr.hpp>
#include <lua.hpp>

#include "orvlua/controls/LuaControlWrapper.h"
#include "orvlua/core/HostCalls.h"
#include "outside/host/orvcore.h"
#include "outside/host/orvui_controls.h"
#include "outside/host/orvui_drawbot.h"
#include "outside/host/orvui_ui.h"

namespace orvlua {
namespace ui {

extern const char* const kInteractiveChangedMessageMetatable;  // "interactiveChangeMessage"

// Operation names of "BindOrvOperation".
extern const char* const kUiSizeChanged;    // "uiSizeChanged"
extern const char* const kUiPreMouseEvent;  // "uiPreMouseEvent"
extern const char* const kUiMouseEvent;     // "uiMouseEvent"
extern const char* const kUiKeyboardEvent;  // "uiKeyboardEvent"
extern const char* const kUiDraw;           // "uiDraw"
extern const char* const kUiDoCursor;       // "uiDoCursor"
extern const char* const kUiFocusChange;    // "uiFocusChange"

// One bound Lua function: the state to call it in and its registry reference
// there, with the token that tells whether that state is still open. Made
// with MakeFunctionEntry (which calls in the state's callback thread), or
// from a state and a reference ({L, ref}: called in L itself).
struct LuaFunctionEntry {
    LuaFunctionEntry() = default;
    LuaFunctionEntry(lua_State* state, int reference) noexcept
        : L(state), ref(reference), token(core::GetStateToken(state))
    {
    }
    LuaFunctionEntry(lua_State* state, int reference, core::StateToken t) noexcept
        : L(state), ref(reference), token(std::move(t))
    {
    }

    lua_State* L = nullptr;
    int ref = LUA_NOREF;
    core::StateToken token;
};

// The entry for the function referenced by ref in the registry of the calling
// state L: the call goes to CallbackState(L). Never raises: when that state
// cannot be had (out of memory) the entry has no state and is never called.
LuaFunctionEntry MakeFunctionEntry(lua_State* L, int ref) noexcept;

// Releases the entry's registry reference when its state is still open.
// Never raises.
void ReleaseFunctionEntry(const LuaFunctionEntry& entry) noexcept;

// Calls the entry's function in protected mode with what push(L) pushes (it
// answers how many values) and one result; push runs inside the protected
// call, so its Lua errors count as a failed call, but it must not throw nor
// hold C++ objects with destructors across a Lua call that may raise.
// Answers false, calling nothing, when the state is closed. On success,
// result (when not null) gets the truth of the first result; a failed call
// leaves it false. The state's stack is left as found. Never raises.
bool CallFunctionEntry(const LuaFunctionEntry& entry, int (*push)(lua_State* L, void* context), void* context,
                       bool* result) noexcept;

class LuaBinder : public orvcore::utility::RefCountedObject {
public:
    virtual ~LuaBinder() = default;

    // A plain change carries nothing to Lua: pushes nothing, answers 0.
    static int PushControlMessage(lua_State* L, orvui::controls::UI_ControlChangedMessage* message, int& count);
    // Pushes one message table {control = wrapper, changeMessage = phase}
    // with the metatable "interactiveChangeMessage" and adds 1 to count;
    // answers 1. May raise (memory); a control without a node leaves
    // "control" unset.
    static int PushInteractiveControlMessage(lua_State* L,
                                             orvui::controls::UI_InteractiveControlChangedMessage* message, int& count);
};

using LuaBinderP = boost::intrusive_ptr<LuaBinder>;

class LuaBindingTable : public orvcore::utility::RefCountedObject {
public:
    ~LuaBindingTable();

    // The node's table; with create, one is made (and stored in the node's
    // user data, replacing whatever it held) when the node has none. Empty
    // when there is none and create is false. Throws only on memory.
    static boost::intrusive_ptr<LuaBindingTable> GetLuaBindingTable(const NodeP& node, bool create);

    LuaBinderP operationBinder;
    LuaBinderP changedBinder;
    LuaBinderP interactiveChangedBinder;
};

// The binder of "BindOrvOperation": one per node, created on its first
// binding. Each operation name holds the one function bound last; a host hook
// is installed on the first binding of each known name.
class OrvBinder : public LuaBinder {
public:
    explicit OrvBinder(orvui::ui::UI_Node* node);
    ~OrvBinder() override;

    // Binds entry under name, releasing the function it replaces; installs
    // the name's hook on its first binding. An unknown name is bound all the
    // same but never called. Answers true. Throws only on memory (nothing is
    // then bound and the entry stays the caller's).
    bool BindORVOperation(const std::string& name, const LuaFunctionEntry& entry);

    // The hooks (called by the host). A missing function, or one that raises,
    // answers false and sets no handled flag.
    void OnSizeChanged();
    bool OnDoPreMouseEvent(orvui::ui::UI_Node* node, const orvui::ui::MouseEvent& event, bool& handled);
    bool OnDoMouseEvent(orvui::ui::UI_Node* node, const orvui::ui::MouseEvent& event, bool& handled);
    bool OnDoKeyboardEvent(orvui::ui::UI_Node* node, const orvui::ui::KeyboardEvent& event, bool& handled);
    bool OnDoCursor(const orvui::ui::UI_Node* node, const orvui::ui::PointF& point, unsigned char flags, bool& handled);
    void OnDoFocusChange(const orvui::ui::UI_Node* node, int reason);
    bool OnDraw(const orvui::ui::UI_Node* node, orvui::drawbot::Drawbot* drawbot) const;

    // The entry bound under name, or null.
    const LuaFunctionEntry* Find(const std::string& name) const;

private:
    void InstallHook(const std::string& name);

    std::map<std::string, std::vector<LuaFunctionEntry>> boundFunctions;
    std::map<std::string, bool> hookedOperations;
    orvui::ui::UI_Node* node;  // not counted: the node owns this binder
};

// Registers the metatable "interactiveChangeMessage" with the constants
// beginChange 0, continueChange 1, finishChange 2, cancelChange 3. Stack:
// unchanged.
void InitOrvControls(lua_State* L);

// Binds the function referenced by ref (in L's registry) to the node's
// operation name. False when the node is null or nothing could be bound; the
// reference is then released. Never raises nor throws.
bool BindORVOperation(lua_State* L, orvui::ui::UI_Node* node, const std::string& name, int ref) noexcept;

}  // namespace ui
}  // namespace orvlua

#endif
