/*
 * Carries undo, redo and restore calls from the host into methods of Lua tables. Both classes pack
 * a registry reference and a method name into a MethodCall and run callMethod on it through
 * ProtectedCall. Both take a state token when constructed and ask it before touching the Lua
 * state, since the raw pointer dangles once that state has closed.
 */
#include "orvlua/core/Undo.h"

namespace orvlua::undo {

namespace {

const char* const sLuaActionUndoFunc = "handleActionUndo";
const char* const sLuaActionRedoFunc = "handleActionRedo";
const char* const sLuaRestoreStateFunc = "restoreState";
const char* const sLuaUndoActionLibname = "orvUndoAction";
const char* const sLuaStateRestorerLibname = "orvLuaStateRestorer";

const luaL_Reg kNoFunctions[] = {{nullptr, nullptr}};

struct MethodCall {
    int ref;
    const char* method;
};

// object:method(), errors ignored; nothing when the reference is no table.
int callMethod(lua_State* L)
{
    auto* c = static_cast<MethodCall*>(lua_touserdata(L, 1));
    lua_rawgeti(L, LUA_REGISTRYINDEX, c->ref); /* push object */
    if (!lua_istable(L, -1))
        return 0;
    // A missing method gives nil, and calling nil is an error that lua_pcall drops just like one
    // raised in the method. An error from an __index metamethod comes before that call and falls
    // to the surrounding ProtectedCall.
    lua_getfield(L, -1, c->method); /* push method */
    lua_pushvalue(L, -2);
    lua_pcall(L, 1, 0, 0); /* method -> error message or nothing */
    return 0;
}

}  // namespace

LuaAction::LuaAction(bool mergeable, bool dirties, const orvcore::UTF8String& name, const orvcore::UTF8String& refText,
                     lua_State* state)
    : orvundo::Action(mergeable, dirties, orvcore::utility::UTF8to16(name)),
      objectRefText(refText),
      L(state),
      token(orvlua::core::GetStateToken(state))
{
}

LuaAction::~LuaAction()
{
    int ref = 0;
    if (L && orvlua::core::IsOpen(token) && ParseRef(ref))
        orvlua::core::ReleaseRef(L, ref);
    objectRefText.clear();
}

bool LuaAction::ParseRef(int& ref) const
{
    if (objectRefText.empty())
        return false;
    // The conversion may throw, and the destructor calls this too, where an escaping exception
    // would end the program; so a failure counts as no reference.
    try {
        return orvcore::utility::StringToNumber(orvcore::utility::UTF8to16(objectRefText), ref, 1);
    } catch (...) {
        return false;
    }
}

void LuaAction::InvokeAction(const char* method)
{
    int ref = 0;
    if (!L || !orvlua::core::IsOpen(token) || !ParseRef(ref))
        return;
    MethodCall c{ref, method};
    orvlua::core::ProtectedCall(L, callMethod, &c);
}

void LuaAction::UndoSelf()
{
    InvokeAction(sLuaActionUndoFunc);
}

void LuaAction::RedoSelf()
{
    InvokeAction(sLuaActionRedoFunc);
}

int LuaAction::InitLua(lua_State* L)
{
    luaL_register(L, sLuaUndoActionLibname, kNoFunctions); /* push library */
    return 1;
}

LuaStateRestorer::LuaStateRestorer(int const& ref, lua_State* state)
    : objectRef(ref), L(state), token(orvlua::core::GetStateToken(state))
{
}

LuaStateRestorer::~LuaStateRestorer()
{
    // luaL_ref gives positive references for real values, while LUA_NOREF and LUA_REFNIL are
    // negative, so this test passes over both.
    if (objectRef > 0 && L && orvlua::core::IsOpen(token))
        orvlua::core::ReleaseRef(L, objectRef);
    objectRef = 0;
}

void LuaStateRestorer::RestoreState()
{
    if (disabled || objectRef <= 0 || !L || !orvlua::core::IsOpen(token))
        return;
    MethodCall c{objectRef, sLuaRestoreStateFunc};
    orvlua::core::ProtectedCall(L, callMethod, &c);
}

int LuaStateRestorer::InitLua(lua_State* L)
{
    luaL_register(L, sLuaStateRestorerLibname, kNoFunctions); /* push library */
    return 1;
}

}  // namespace orvlua::undo
