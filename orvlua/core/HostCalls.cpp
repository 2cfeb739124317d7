#include "orvlua/core/HostCalls.h"

#include <new>

#include "outside/host/orvworkspace.h"

namespace orvlua::core {

namespace {

// Registry field of the token block, and the block's metatable.
const char* const kTokenKey = "orvlua.core.StateToken";

struct TokenBlock {
    std::shared_ptr<bool> open;  // empty once __gc has run
    lua_State* main;             // null until a call on the main thread
};

// __gc of the block: the state is closing (or a script called it by hand,
// which only makes host objects stop calling).
int tokenGC(lua_State* L)
{
    auto* b = static_cast<TokenBlock*>(lua_touserdata(L, 1));
    if (b && b->open) {
        *b->open = false;
        b->open.reset();
    }
    return 0;
}

struct TokenJob {
    StateToken token;
    lua_State* main = nullptr;
};

// Notes L in the block when it is the main thread.
void noteMainThread(lua_State* L, TokenBlock* b)
{
    if (lua_pushthread(L) == 1) /* push thread */
        b->main = L;
    lua_pop(L, 1);
}

int findOrMakeToken(lua_State* L)
{
    auto* job = static_cast<TokenJob*>(lua_touserdata(L, 1));
    lua_getfield(L, LUA_REGISTRYINDEX, kTokenKey); /* push block or nil */
    auto* found = static_cast<TokenBlock*>(lua_touserdata(L, -1));
    if (found && found->open) {
        noteMainThread(L, found);
        job->token = found->open;
        job->main = found->main;
        return 0;
    }
    lua_pop(L, 1);                                                              /* nil */
    auto* b = static_cast<TokenBlock*>(lua_newuserdata(L, sizeof(TokenBlock))); /* push block */
    new (b) TokenBlock();
    b->main = nullptr;
    noteMainThread(L, b);
    lua_createtable(L, 0, 1); /* push metatable */
    lua_pushcfunction(L, tokenGC);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);                       /* pop metatable */
    lua_setfield(L, LUA_REGISTRYINDEX, kTokenKey); /* pop block */
    try {
        b->open = std::make_shared<bool>(true);
    } catch (...) {
        return 0;  // no token: host objects treat the state as closed
    }
    job->token = b->open;
    job->main = b->main;
    return 0;
}

struct UnrefJob {
    int ref;
};

int unrefJob(lua_State* L)
{
    luaL_unref(L, LUA_REGISTRYINDEX, static_cast<UnrefJob*>(lua_touserdata(L, 1))->ref);
    return 0;
}

}  // namespace

StateToken GetStateToken(lua_State* L) noexcept
{
    TokenJob job;
    if (!L || !ProtectedCall(L, findOrMakeToken, &job))
        return StateToken();
    return job.token;
}

lua_State* MainThread(lua_State* L) noexcept
{
    TokenJob job;
    if (!L || !ProtectedCall(L, findOrMakeToken, &job) || !job.main)
        return L;
    return job.main;
}

bool ProtectedCall(lua_State* L, lua_CFunction fn, void* ud) noexcept
{
    const int top = lua_gettop(L);
    const bool ok = lua_cpcall(L, fn, ud) == 0;
    lua_settop(L, top);
    return ok;
}

void ReleaseRef(lua_State* L, int ref) noexcept
{
    if (!L || ref <= 0)
        return;
    UnrefJob job{ref};
    ProtectedCall(L, unrefJob, &job);
}

::ulm::app::App* RunningApp() noexcept
{
    return ::ulm::app::App::GetApp();
}

orvui::ui::OS_Window* MainTopLevelWindow() noexcept
{
    ::ulm::app::App* app = RunningApp();
    if (!app)
        return nullptr;
    orvworkspace::workspace::Workspace* ws = app->GetWorkspace();
    return ws ? ws->GetMainTopLevelWindow() : nullptr;
}

}  // namespace orvlua::core
