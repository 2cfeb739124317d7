/*
 * Connects a Lua table to the application's command handler. Registering pins the table with a
 * registry reference and hands the application an attachment that keeps this reference. Each later
 * query or execution enters through UnifiedDispatch, which fills a Dispatch record and runs
 * dispatch under a protected call; that function calls the table's method and writes the reply
 * back into the record. The state's token is asked before the state is used, because the
 * application may keep an attachment longer than the state lives.
 */
#include "orvlua/core/CmdAttachment.h"

#include <string>

#include "luaguard/LuaGuard.h"

namespace orv::lua::uisupport {

namespace {

const char* const sLuaCmdAttachmentLibname = "orvCmdAttachment";
const char* const sLuaCmdEnableFunc = "doCmdEnable";
const char* const sLuaCmdHandleFunc = "doCmdHandle";
const char* const sLuaCmdIsHandledProp = "isHandled";
const char* const sLuaCmdIsEnabledProp = "isEnabled";
const char* const sLuaCmdIsCheckedProp = "isChecked";
const char* const sLuaCmdNewDisplayStringProp = "newDisplayString";

// One dispatch, run under a protected call. The display text is copied out
// while the reply is still on the stack.
struct Dispatch {
    int objectRef = 0;
    int command = 0;
    bool query = false;
    bool handled = false;
    bool enabled = false;
    bool checked = false;
    bool hasText = false;
    bool textLost = false;
    // Points at a string owned by UnifiedDispatch, so a Lua error that cuts dispatch short has no
    // string destructor to skip.
    std::string* text = nullptr;
};

int dispatch(lua_State* L)
{
    auto* d = static_cast<Dispatch*>(lua_touserdata(L, 1));
    lua_rawgeti(L, LUA_REGISTRYINDEX, d->objectRef); /* push object */
    if (!lua_istable(L, -1))
        return 0;
    const int object = lua_gettop(L);
    lua_getfield(L, object, d->query ? sLuaCmdEnableFunc : sLuaCmdHandleFunc); /* push method */
    lua_pushvalue(L, object);
    lua_pushinteger(L, d->command);
    // A missing method, an error inside it and a reply that is no table all end here with handled
    // still false, so the command counts as not handled.
    if (lua_pcall(L, 2, 1, 0) != 0 || !lua_istable(L, -1)) /* method -> reply */
        return 0;
    const int reply = lua_gettop(L);
    // Reading a field can run a metamethod of the reply and raise; the outer protected call
    // catches that.
    lua_getfield(L, reply, sLuaCmdIsHandledProp);
    d->handled = lua_toboolean(L, -1) != 0;
    if (!d->handled || !d->query)
        return 0;
    lua_getfield(L, reply, sLuaCmdIsEnabledProp);
    d->enabled = lua_toboolean(L, -1) != 0;
    lua_getfield(L, reply, sLuaCmdIsCheckedProp);
    d->checked = lua_toboolean(L, -1) != 0;
    lua_getfield(L, reply, sLuaCmdNewDisplayStringProp);
    // Numbers pass this test too: a newDisplayString of 12 becomes the text "12".
    if (lua_isstring(L, -1)) {
        std::size_t n = 0;
        const char* s = lua_tolstring(L, -1, &n);
        // A C++ exception must not travel through the Lua frames around this function.
        try {
            d->text->assign(s, n);
            d->hasText = true;
        } catch (...) {
            d->textLost = true;
        }
    }
    return 0;
}

int lua_registerCmdAttachment(lua_State* L)
{
    if (lua_gettop(L) != 1)
        return 0;
    luaL_checktype(L, 1, LUA_TTABLE);
    ::ulm::app::App* app = orvlua::core::RunningApp();
    // Tested before the reference is made, so this early return has nothing to undo.
    if (!app)
        return 0;  // no command handler to attach to
    lua_pushvalue(L, 1);
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX); /* pop object */
    luaguard::Failure f;
    bool attached = false;
    luaguard::guarded(
        [&] {
            // L may be a coroutine that is collected before the attachment, so L itself is not
            // what gets stored.
            auto* attachment = new LuaCmdAttachment(ref, orvlua::core::MainThread(L));
            attached = true;  // from here the attachment releases the reference
            app->AddAttachment(attachment);
        },
        f);
    // If new failed, nobody owns the reference and it is freed here. Once the attachment exists,
    // freeing it here as well would release a slot the attachment still names.
    if (f.failed) {
        if (!attached)
            luaL_unref(L, LUA_REGISTRYINDEX, ref);
        return luaguard::raise(L, f);
    }
    return 0;
}

const luaL_Reg kFunctions[] = {{"registerCmdAttachment", lua_registerCmdAttachment}, {nullptr, nullptr}};

}  // namespace

// The token is taken while the state is open; later checks ask it and need not touch L, which
// dangles after a close.
LuaCmdAttachment::LuaCmdAttachment(int ref, lua_State* state)
    : objectRef(ref), L(state), token(orvlua::core::GetStateToken(state))
{
}

LuaCmdAttachment::~LuaCmdAttachment()
{
    if (L && orvlua::core::IsOpen(token))
        orvlua::core::ReleaseRef(L, objectRef);
}

bool LuaCmdAttachment::UnifiedDispatch(int command, EnableOuts* outs)
{
    if (!L || !orvlua::core::IsOpen(token))
        return false;
    try {
        std::string text;
        Dispatch d;
        d.objectRef = objectRef;
        d.command = command;
        d.query = outs != nullptr;
        d.text = &text;
        // A reply that raised half-way read is not an answer.
        if (!orvlua::core::ProtectedCall(L, dispatch, &d) || !d.handled)
            return false;
        if (outs) {
            // Only a handled query gets this far. Without a display string, outs->text keeps what
            // the caller put there.
            outs->enabled = d.enabled;
            outs->checked = d.checked;
            if (d.hasText)
                outs->text = orvcore::utility::UTF8to16(text);
        }
        return true;
    } catch (...) {
        return false;  // out of memory: left to the rest of the chain
    }
}

int LuaCmdAttachment::InitLua(lua_State* L)
{
    luaL_register(L, sLuaCmdAttachmentLibname, kFunctions); /* push library */
    return 1;
}

}  // namespace orv::lua::uisupport
