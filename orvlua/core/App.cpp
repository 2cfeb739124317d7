#include "orvlua/core/App.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "luaguard/LuaGuard.h"
#include "orvlua/core/LuaUtilities.h"
#include "orvlua/core/PropList.h"
#include "orvlua/core/ScriptIntegers.h"

namespace orvlua::ulm {

namespace {

const char* const kAppMetatableName = "orvlua.ulm.App";
const char* const kAppLibName = "App";
// Keeps the opening thread alive as long as its callbacks may run on it.
const char* const kListenerThreadKey = "orvlua.ulm.App.thread";

const char* const sAppActivationEvents[] = {"appActivated", "appDeactivated"};

// Shared so that a delivery keeps its listener alive when a callback reopens
// the module (which replaces it).
std::shared_ptr<LuaAppActivationListener> sAppActivationListener;

struct AppProxy {
    ::ulm::app::App* app;
    unsigned long generation;  // of the application when the object was made
};

// Tells applications apart that come one after the other at one address:
// a listener on the running application's notifier loses it when the
// application (and so its notifier) is destroyed.
class AppWatch : public ::ulm::messaging::Listener<::ulm::app::AppActivationMessage> {
public:
    void ListenToMessage(const ::ulm::app::AppActivationMessage&) override {}
};

unsigned long sAppGeneration = 0;
::ulm::app::App* sWatchedApp = nullptr;

// The generation of the running application; a new one each time another
// application runs.
unsigned long CurrentAppGeneration() noexcept
{
    static AppWatch* watch = new AppWatch;  // never destroyed: notifiers may outlive the library's statics
    ::ulm::app::App* app = core::RunningApp();
    if (sWatchedApp && (watch->GetBroadcasters().empty() || sWatchedApp != app)) {
        watch->StopListening();
        sWatchedApp = nullptr;
    }
    if (!sWatchedApp && app) {
        ++sAppGeneration;
        try {
            watch->ListenTo(app->GetAppActivationNotifier());
            sWatchedApp = app;
        } catch (...) {
            // unwatched: the next look counts it as another application
        }
    }
    return sAppGeneration;
}

bool IsEventName(const char* name)
{
    for (const char* e : sAppActivationEvents)
        if (std::strcmp(e, name) == 0)
            return true;
    return false;
}

// The application the object at index stands for, when it is still the
// running one; null otherwise.
::ulm::app::App* CheckLiveApp(lua_State* L, int index)
{
    auto* p = static_cast<AppProxy*>(luaL_checkudata(L, index, kAppMetatableName));
    if (!p->app || p->app != core::RunningApp() || p->generation != CurrentAppGeneration())
        return nullptr;
    return p->app;
}

int lua_GetApp(lua_State* L)
{
    auto* p = static_cast<AppProxy*>(lua_newuserdata(L, sizeof(AppProxy))); /* push object */
    p->app = core::RunningApp();
    p->generation = CurrentAppGeneration();
    luaL_getmetatable(L, kAppMetatableName);
    lua_setmetatable(L, -2);
    return 1;
}

int lua_AddAppActivationCallback(lua_State* L)
{
    const char* event = luaL_checkstring(L, 1);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    LuaAppActivationListener* listener = sAppActivationListener.get();
    // Only a known event gets a reference: one made for any other name
    // would never be released. The listener must be this state's.
    bool accepted =
        IsEventName(event) && listener && core::GetStateToken(L) == core::GetStateToken(listener->GetState());
    int id = 0;
    if (accepted) {
        lua_pushvalue(L, 2);
        id = luaL_ref(L, LUA_REGISTRYINDEX); /* pop function */
        luaguard::Failure f;
        luaguard::guarded([&] { accepted = listener->Add(event, id); }, f);
        if (f.failed || !accepted) {
            luaL_unref(L, LUA_REGISTRYINDEX, id);
            if (f.failed)
                return luaguard::raise(L, f);
            id = 0;
        }
    }
    lua_settop(L, 0);
    lua_pushinteger(L, id);
    return 1;
}

int lua_RemoveAppActivationCallback(lua_State* L)
{
    const char* event = luaL_checkstring(L, 1);
    // An id no int holds was never handed out: it names no callback.
    const std::optional<int> id = utility::IntegerArgument<int>(L, 2);
    LuaAppActivationListener* listener = sAppActivationListener.get();
    if (!id || !listener || core::GetStateToken(L) != core::GetStateToken(listener->GetState()))
        return 0;
    bool removed = false;
    luaguard::Failure f;
    luaguard::guarded([&] { removed = listener->Remove(event, *id); }, f);
    if (f.failed)
        return luaguard::raise(L, f);
    if (removed)
        luaL_unref(L, LUA_REGISTRYINDEX, *id);
    return 0;
}

int lua_AppToString(lua_State* L)
{
    void* p = luaL_checkudata(L, 1, kAppMetatableName);
    lua_pushfstring(L, "uLmApp(%p)", p);
    return 1;
}

int lua_GetAppSettings(lua_State* L)
{
    ::ulm::app::App* app = CheckLiveApp(L, 1);
    if (!app)
        return 0;
    return core::PushPropListToLua(L, &app->GetAppSettings());  // lent: the application keeps it
}

int lua_PostCommand(lua_State* L)
{
    ::ulm::app::App* app = CheckLiveApp(L, 1);
    // A command id no int holds names no command: never wrapped onto one.
    const std::optional<int> command = utility::IntegerArgument<int>(L, 2);
    if (!app || !command)
        return 0;
    luaguard::Failure f;
    luaguard::guarded([&] { ::ulm::uisupport::CommandHandlerBase::CallCommandChain(*command); }, f);
    if (f.failed)
        return luaguard::raise(L, f);
    return 0;
}

int lua_EndEventLoop(lua_State* L)
{
    ::ulm::app::App* app = CheckLiveApp(L, 1);
    if (!app)
        return 0;
    luaguard::Failure f;
    luaguard::guarded([&] { app->EndEventLoop(); }, f);
    if (f.failed)
        return luaguard::raise(L, f);
    return 0;
}

const luaL_Reg kAppMethods[] = {{"__tostring", lua_AppToString},
                                {"GetAppSettings", lua_GetAppSettings},
                                {"PostCommand", lua_PostCommand},
                                {"EndEventLoop", lua_EndEventLoop},
                                {nullptr, nullptr}};

const luaL_Reg kAppFunctions[] = {{"GetApp", lua_GetApp},
                                  {"AddAppActivationCallback", lua_AddAppActivationCallback},
                                  {"RemoveAppActivationCallback", lua_RemoveAppActivationCallback},
                                  {nullptr, nullptr}};

// One delivery: the callbacks of ids, each checked against the live list
// just before its call (an earlier callback may remove it).
struct Delivery {
    LuaAppActivationListener* listener;
    const std::vector<int>* ids;
    const std::vector<int>* live;
};

int deliver(lua_State* L)
{
    auto* d = static_cast<Delivery*>(lua_touserdata(L, 1));
    for (int id : *d->ids) {
        if (sAppActivationListener.get() != d->listener)
            break;  // reopened by a callback: its callbacks are dropped
        if (std::find(d->live->begin(), d->live->end(), id) == d->live->end())
            continue;
        lua_rawgeti(L, LUA_REGISTRYINDEX, id); /* push callback */
        if (lua_pcall(L, 0, 0, 0) != 0)
            lua_pop(L, 1); /* error message */
    }
    return 0;
}

}  // namespace

LuaAppActivationListener::LuaAppActivationListener(lua_State* state, core::StateToken t) : L(state), token(std::move(t))
{
    if (::ulm::app::App* app = core::RunningApp())
        ListenTo(app->GetAppActivationNotifier());
}

LuaAppActivationListener::~LuaAppActivationListener()
{
    StopListening();
    // The dropped callbacks' references go too, while their state is open.
    if (core::IsOpen(token))
        for (const auto& entry : callbacks)
            for (int ref : entry.second)
                core::ReleaseRef(L, ref);
    callbacks.clear();
}

bool LuaAppActivationListener::Add(const std::string& event, int ref)
{
    if (!IsEventName(event.c_str()))
        return false;
    callbacks[event].push_back(ref);
    return true;
}

bool LuaAppActivationListener::Remove(const std::string& event, int id)
{
    auto it = callbacks.find(event);
    if (it == callbacks.end())
        return false;
    auto pos = std::find(it->second.begin(), it->second.end(), id);
    if (pos == it->second.end())
        return false;
    it->second.erase(pos);
    return true;
}

void LuaAppActivationListener::ListenToMessage(const ::ulm::app::AppActivationMessage& message)
{
    if (!core::IsOpen(token))
        return;
    const char* event = message.GetActivateStatus() == 1 ? "appDeactivated" : "appActivated";
    try {
        std::shared_ptr<LuaAppActivationListener> keep =
            sAppActivationListener.get() == this ? sAppActivationListener : nullptr;
        auto it = callbacks.find(event);
        if (it == callbacks.end() || it->second.empty())
            return;
        const std::vector<int> ids = it->second;  // callbacks may change the list
        Delivery d{this, &ids, &it->second};
        core::ProtectedCall(L, deliver, &d);
    } catch (...) {
        // out of memory for the copy: this delivery is skipped
    }
}

}  // namespace orvlua::ulm

extern "C" __attribute__((visibility("default"))) int luaopen_orvlua_ulm_app(lua_State* L)
{
    using namespace orvlua::ulm;
    luaL_checkstack(L, 4, "Cannot grow stack for the application module");
    orvlua::utility::RegisterMethodMetatable(L, kAppMetatableName, kAppMethods,
                                             "Cannot grow stack for the application module");
    luaL_register(L, kAppLibName, kAppFunctions); /* push library */
    for (const char* e : sAppActivationEvents) {
        lua_pushstring(L, e);
        lua_setfield(L, -2, e);
    }
    lua_pushthread(L);
    lua_setfield(L, LUA_REGISTRYINDEX, kListenerThreadKey);

    luaguard::Failure f;
    luaguard::guarded(
        [&] {
            sAppActivationListener.reset();  // the old callbacks go with it
            sAppActivationListener =
                std::make_shared<LuaAppActivationListener>(orvlua::core::MainThread(L), orvlua::core::GetStateToken(L));
        },
        f);
    if (f.failed)
        return luaguard::raise(L, f);
    return 1;
}
