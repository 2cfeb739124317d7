// The module "orvlua.ulm.app" (library "App"): the running application for
// scripts (its settings, its command chain, the end of its event loop) and
// Lua callbacks run when the application becomes active or inactive.
//
// One listener, owned here, subscribes to the application's activation
// notifier and calls the callbacks of the state that opened the module last;
// reopening the module drops every callback. Application objects keep a
// plain pointer and act only while that application is still the running
// one. Callbacks run under a protected call each: one that fails does not
// stop the others, and the stack is left as it was.
#ifndef ORVLUA_CORE_APP_H
#define ORVLUA_CORE_APP_H

#include <map>
#include <string>
#include <vector>

#include <lua.hpp>

#include "orvlua/core/HostCalls.h"
#include "outside/host/ulm.h"

namespace orvlua::ulm {

class LuaAppActivationListener : public ::ulm::messaging::Listener<::ulm::app::AppActivationMessage> {
public:
    // Subscribes to the running application's notifier, when there is one.
    LuaAppActivationListener(lua_State* L, core::StateToken token);
    ~LuaAppActivationListener() override;

    void ListenToMessage(const ::ulm::app::AppActivationMessage& message) override;

    // The id of the callback whose registry reference is ref, kept for the
    // event; false when the event name is not one of the two.
    bool Add(const std::string& event, int ref);
    // Removes the id from the event's list; true when it was there (the
    // caller releases the reference).
    bool Remove(const std::string& event, int id);
    lua_State* GetState() const { return L; }

private:
    lua_State* L;
    std::map<std::string, std::vector<int>> callbacks;
    core::StateToken token;
};

}  // namespace orvlua::ulm

extern "C" int luaopen_orvlua_ulm_app(lua_State* L);

#endif
