/*
 * Hands scripts userdata that hold two plain pointers, a resource manager and an image cache.
 * getResources picks the pair by accessor name and PushResourcesToLua takes it from the host; both
 * end in pushProxy, and the object's methods get the pair back through checkResources. The
 * metatable must be registered before an object is pushed, which luaopen_orvluaResources does and
 * PushResourcesToLua makes sure of. The table of debugging folders shares no state with these
 * objects.
 */
#include "orvlua/controls/UIResources.h"

#include <cstring>
#include <map>
#include <string>

#include "luaguard/LuaGuard.h"
#include "orvlua/core/DrawbotResources.h"
#include "orvlua/core/HostCalls.h"
#include "orvlua/core/LuaUtilities.h"
#include "orvlua/core/ScriptIntegers.h"
#include "outside/host/orvui_drawbot.h"
#include "outside/host/orvui_ui.h"
#include "outside/host/ulm.h"

namespace orvlua {
namespace ui {

const char* const kOrvLuaUIResourcesMetaTableName = "orvlua.orvUIResources";
const char* const kOrvLuaUIResourcesClassName = "orvUIResources";
const char* const kORVUIResources = "orvui_resources";
const char* const kUlmResources = "ulm_resources";
const char* const kAppResources = "app_resources";

namespace {

namespace ou = orvui::ui;
namespace outil = orvui::utility;

std::map<std::string, orvcore::filesupport::Dir>& DebugFolders()
{
    static std::map<std::string, orvcore::filesupport::Dir> folders;
    return folders;
}

// Leaves just the new object on the stack. With the metatable missing, nil would be set in its
// place and checkResources would then refuse the object.
int pushProxy(lua_State* L, const outil::ResourceManager* resources, const outil::DrawbotImageResourceCache* images)
{
    auto* proxy = static_cast<UIResourcesProxy*>(lua_newuserdata(L, sizeof(UIResourcesProxy))); /* push object */
    proxy->resources = resources;
    proxy->images = images;
    luaL_getmetatable(L, kOrvLuaUIResourcesMetaTableName); /* push metatable or nil */
    lua_setmetatable(L, -2);                               /* pops it */
    return 1;
}

UIResourcesProxy* checkResources(lua_State* L, int index)
{
    return static_cast<UIResourcesProxy*>(luaL_checkudata(L, index, kOrvLuaUIResourcesMetaTableName));
}

// Resources objects own nothing; only the argument is checked.
int orvuiresGC(lua_State* L)
{
    checkResources(L, 1);
    return 0;
}

int orvuires2string(lua_State* L)
{
    lua_pushfstring(L, "orvUIResources(%p)", lua_touserdata(L, 1));
    return 1;
}

// getImage(supplier, name) -> image object; "image '<name>' not found" when
// the cache has none.
int getImage(lua_State* L)
{
    const UIResourcesProxy* proxy = checkResources(L, 1);
    const orvlua::drawbot::SupplierProxy* supplier = orvlua::drawbot::orvlua_checkSupplier(L, 2);
    std::size_t length = 0;
    // The pointer belongs to the Lua string at index 3, which stays on the stack during the
    // lookup. The length goes along so that a name with an embedded zero is passed on whole.
    const char* name = luaL_checklstring(L, 3, &length);
    bool found = false;
    luaguard::Failure f;
    luaguard::guarded(
        [&] {
            if (!proxy->images)
                return;
            // The smart pointer and the temporary name string live only inside this lambda, so
            // both are destroyed before the error below can leave the function.
            boost::intrusive_ptr<orvui::drawbot::ImageInterface> image =
                proxy->images->GetImage(proxy->resources, supplier ? supplier->supplier : nullptr,
                                        orvcore::UTF8String(reinterpret_cast<const unsigned char*>(name), length), 1);
            if (!image)
                return;
            found = true;
            orvlua::drawbot::newProxyFromImage(L, image); /* push image; never raises */
        },
        f);
    if (!found)
        return luaL_error(L, "image '%s' not found", name);
    return 1;
}

int DisplayCursor(lua_State* L)
{
    const UIResourcesProxy* proxy = checkResources(L, 1);
    // An identifier no int holds names no cursor: never wrapped onto one.
    const std::optional<int> cursor = utility::IntegerArgument<int>(L, 2);
    if (!cursor)
        return 0;
    luaguard::Failure f;
    luaguard::guarded(
        [&] {
            if (proxy->resources)
                proxy->resources->DisplayCursor(*cursor);
        },
        f);
    if (f.failed)
        return luaguard::raise(L, f);
    return 0;
}

// getResources(accessor) -> resources object; nothing for "app_resources"
// while no application runs.
int getResources(lua_State* L)
{
    std::size_t length = 0;
    const char* name = luaL_checklstring(L, 1, &length);
    // Lengths are compared before bytes, so a longer name that merely starts with an accessor does
    // not match: "ulm_resources2" has 14 bytes against 13.
    auto is = [&](const char* accessor) {
        return length == std::strlen(accessor) && std::memcmp(name, accessor, length) == 0;
    };
    const outil::ResourceManager* resources = nullptr;
    const outil::DrawbotImageResourceCache* images = nullptr;
    if (is(kORVUIResources)) {
        // Without a node manager the script gets no value, as with a missing application.
        ou::UI_NodeManager* manager = ou::UI_NodeManager::Get(false);
        if (!manager)
            return 0;
        resources = manager->GetResourceManager();
        images = manager->GetDrawbotImageResourceCache();
    } else if (is(kUlmResources)) {
        resources = ::ulm::utility::GetResourceManager();
        images = ::ulm::utility::GetDrawbotImageCache();
    } else if (is(kAppResources)) {
        ::ulm::app::App* app = core::RunningApp();
        if (!app)
            return 0;
        resources = app->GetAppResourceManager();
        images = app->GetDrawbotImageCache();
    } else {
        return luaL_error(L, "resource accessor '%s' not found", name);
    }
    // Neither pointer is checked here; getImage tests images and DisplayCursor tests resources
    // before calling through it.
    return pushProxy(L, resources, images);
}

const luaL_Reg kResourcesMethods[] = {
    {"__gc", orvuiresGC}, {"__tostring", orvuires2string}, {"getImage", getImage}, {"DisplayCursor", DisplayCursor},
    {nullptr, nullptr},
};

const luaL_Reg kResourcesLibrary[] = {
    {"getResources", getResources},
    {nullptr, nullptr},
};

}  // namespace

int luaopen_orvluaResources(lua_State* L)
{
    orvlua::utility::RegisterMethodMetatable(L, kOrvLuaUIResourcesMetaTableName, kResourcesMethods,
                                             "Cannot grow stack for resources metatable");
    luaL_register(L, kOrvLuaUIResourcesClassName, kResourcesLibrary); /* push library */
    lua_pushstring(L, kORVUIResources);
    lua_setfield(L, -2, "orvui_resources");
    lua_pushstring(L, kUlmResources);
    lua_setfield(L, -2, "ulm_resources");
    lua_pushstring(L, kAppResources);
    lua_setfield(L, -2, "app_resources");
    return 1;
}

int PushResourcesToLua(lua_State* L, const outil::ResourceManager* resources,
                       const outil::DrawbotImageResourceCache* images, const orvcore::filesupport::Dir*)
{
    luaL_checkstack(L, 2, "Cannot grow stack for resources");
    luaL_getmetatable(L, kOrvLuaUIResourcesMetaTableName); /* push metatable or nil */
    const bool registered = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (!registered) {
        // Lets the host push an object before any script has loaded the module. The library table
        // is popped so that the caller finds only the object added.
        luaopen_orvluaResources(L); /* push library */
        lua_pop(L, 1);
    }
    return pushProxy(L, resources, images);
}

void SetDebugXMLResFolder(const char* accessor, const orvcore::filesupport::Dir& folder)
{
    // A null accessor and an empty one share a key. Setting an accessor again replaces its folder
    // in place.
    DebugFolders()[accessor ? accessor : ""] = folder;
}

// The pointer leads into the map itself. Entries are never erased and map nodes do not move, so it
// stays usable after later calls, but setting the same accessor again changes the folder it shows.
const orvcore::filesupport::Dir* GetDebugXMLResFolder(const char* accessor)
{
    auto& folders = DebugFolders();
    auto it = folders.find(accessor ? accessor : "");
    return it == folders.end() ? nullptr : &it->second;
}

}  // namespace ui
}  // namespace orvlua

// Lua's require turns the dots of "orvlua.orvUIResources" into underscores and looks for this
// symbol, so the name must stay unmangled and exported.
extern "C" __attribute__((visibility("default"))) int luaopen_orvlua_orvUIResources(lua_State* L)
{
    return orvlua::ui::luaopen_orvluaResources(L);
}
