// Lua objects in the host's undo framework: LuaAction, an undoable action
// whose undo and redo call the methods "handleActionUndo" and
// "handleActionRedo" of a Lua table, and LuaStateRestorer, whose restoring
// calls the table's "restoreState". The host makes them (the library makes
// none) and hands them to its undo framework, which owns them.
//
// Each holds its table through a registry reference that it releases when it
// is destroyed, as long as the table's state is still open; once the state
// has closed it calls nothing. Missing tables, missing methods and errors in
// them are ignored; the Lua stack is left as it was.
#ifndef ORVLUA_CORE_UNDO_H
#define ORVLUA_CORE_UNDO_H

#include <lua.hpp>

#include "orvlua/core/HostCalls.h"
#include "outside/host/orvcore.h"
#include "outside/host/orvundo.h"

namespace orvlua::undo {

class LuaAction : public orvundo::Action {
public:
    // objectRefText: the table's registry reference as decimal text; empty
    // for none.
    LuaAction(bool mergeable, bool dirties, const orvcore::UTF8String& name, const orvcore::UTF8String& objectRefText,
              lua_State* L);
    ~LuaAction() override;

    void RedoSelf() override;
    void UndoSelf() override;

    // Registers the empty library "orvUndoAction"; leaves it on the stack.
    static int InitLua(lua_State* L);

private:
    void InvokeAction(const char* method);
    // The reference the text names; false when it names none.
    bool ParseRef(int& ref) const;

    orvcore::UTF8String objectRefText;
    lua_State* L;
    orvlua::core::StateToken token;
};

class LuaStateRestorer : public orvundo::StateRestorer {
public:
    // objectRef <= 0: no table.
    LuaStateRestorer(int const& objectRef, lua_State* L);
    ~LuaStateRestorer() override;

    void RestoreState() override;
    void DisableRestorer(bool const& disable) { disabled = disable; }

    // Registers the empty library "orvLuaStateRestorer"; leaves it on the stack.
    static int InitLua(lua_State* L);

private:
    int objectRef;
    bool disabled = false;
    lua_State* L;
    orvlua::core::StateToken token;
};

}  // namespace orvlua::undo

#endif
