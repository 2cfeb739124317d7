// The library "orvUIResources": scripts reach the images and cursors of one
// of the application's resource sets through a resources object ("getImage",
// "DisplayCursor"), got by accessor name ("orvui_resources", "ulm_resources",
// "app_resources") or pushed by the host for a set of its own. The same file
// keeps the process-wide table of debugging folders for XML view resources.
//
// Promises:
// - A resources object borrows its resource manager and image cache; the
//   host keeps them alive for as long as any object refers to them.
// - "app_resources" without a running application gives no value (nothing
//   is dereferenced); an unknown accessor or a missing image is a Lua error.
#ifndef ORVLUA_CONTROLS_UIRESOURCES_H
#define ORVLUA_CONTROLS_UIRESOURCES_H

#include <lua.hpp>

#include "outside/host/orvcore.h"
#include "outside/host/orvui_utility.h"

namespace orvlua {
namespace ui {

extern const char* const kOrvLuaUIResourcesMetaTableName;  // "orvlua.orvUIResources"
extern const char* const kOrvLuaUIResourcesClassName;      // "orvUIResources"
extern const char* const kORVUIResources;                  // "orvui_resources"
extern const char* const kUlmResources;                    // "ulm_resources"
extern const char* const kAppResources;                    // "app_resources"

// The content of a resources userdata.
struct UIResourcesProxy {
    const orvui::utility::ResourceManager* resources;
    const orvui::utility::DrawbotImageResourceCache* images;
};

// Opens the library; leaves its table on the stack and returns 1.
int luaopen_orvluaResources(lua_State* L);

// For the host: pushes a resources object for its own set (the folder is
// not used). Returns 1.
int PushResourcesToLua(lua_State* L, const orvui::utility::ResourceManager* resources,
                       const orvui::utility::DrawbotImageResourceCache* images,
                       const orvcore::filesupport::Dir* folder);

// The debugging folder of XML view resources of an accessor: set (or
// replaced) by the host, read by the view loader; null when none was set.
void SetDebugXMLResFolder(const char* accessor, const orvcore::filesupport::Dir& folder);
const orvcore::filesupport::Dir* GetDebugXMLResFolder(const char* accessor);

}  // namespace ui
}  // namespace orvlua

#endif
