// Views described in XML resources, built by the host's node builder: the
// node factory for the classes the library makes itself ("LuaMultiColumnTree",
// "LuaPictureButton", "LuaStaticImage", "LuaOverlaySubView"), the factories
// the application adds, where the XML text is found, and "LoadControlsFromXml"
// of "orvcontrols".
//
// The text of a resource "name" is the file "name.xml" in the subfolder "xml"
// of the debugging folder registered for "app_resources", when there is one
// and the file opens; otherwise the running application's resource "name" of
// type "xml" (none without an application: no view). Every load reads it
// afresh.
//
// Promises:
// - A resource name from a script is a single file name: one with a path
//   separator, or "." or "..", is refused with an argument error. A host
//   caller's name that is not a plain file name is never looked up in the
//   debugging folder.
// - The installed factories are asked in installation order, only for class
//   names the library does not make; the first node answered wins.
// - The root of a loaded view sits at (0, 0) and is shown; it is owned by the
//   caller (in Lua, by its wrapper) until a container takes it.
#ifndef ORVLUA_CONTROLS_LUANODEFACTORIES_H
#define ORVLUA_CONTROLS_LUANODEFACTORIES_H

#include <string_view>

#include <boost/intrusive_ptr.hpp>
#include <lua.hpp>

#include "orvlua/controls/LuaControlWrapper.h"
#include "outside/host/orvcore.h"
#include "outside/host/orvui_ui.h"

namespace orvlua {
namespace ui {

// Adds a factory asked for the classes that neither the builder nor the
// library makes (for the whole process; never removed).
void InstallNodeFactoryFxn(orvui::ui::NodeFactoryFunction factory);

// A new node of the class, made by the library or the first installed
// factory that answers one; empty when none does.
NodeP LuaControlFactoryFunction(const orvcore::UTF16String& className);

// A builder for the XML text of the resource (an empty text when it is found
// nowhere).
boost::intrusive_ptr<orvui::ui::UI_NodeBuilder> GetNodeBuilderFromResource(const orvcore::UTF16String& name);

// Builds the view of the resource with the factory; nodes with identifiers
// are entered in `nodes`. The root (empty when the builder made none) is
// moved to (0, 0) and shown. Throws what the builder and factories throw.
NodeP LoadViewFromXML(const orvcore::UTF16String& name, orvui::ui::NodeMap& nodes,
                      orvui::ui::NodeFactoryFunction factory);

// True for a name that names one file inside a folder: not empty, not "." or
// "..", without a path separator or a zero byte.
bool IsPlainFileName(std::string_view name);

// LoadControlsFromXml(resource name) -> the root's wrapper, or nothing.
int LoadControlsFromXML(lua_State* L);

}  // namespace ui
}  // namespace orvlua

#endif
