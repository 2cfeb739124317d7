// The module "orvOSFileDialogToolkit": the system's open and save-as file
// dialogs for scripts, with file-type filters, an initial folder, a title and
// a proposed document name, and the folder of the last chosen file
// remembered in the application's settings (sub-list "RecentDirs", value
// "OpenDocPath") so that the next dialog starts there.
//
// Every option is read and checked before a dialog is shown; a wrong option
// raises the standard argument error and shows nothing. A cancelled dialog
// answers false and remembers nothing.
#ifndef ORVLUA_CORE_FILEDIALOGTOOLKIT_H
#define ORVLUA_CORE_FILEDIALOGTOOLKIT_H

#include <lua.hpp>

#include "outside/host/orvcore.h"

namespace orv::lua::ui::dialogs {

// The value key of the "RecentDirs" sub-list of the application's settings;
// empty when the sub-list, the value or the application is missing.
orvcore::UTF16String GetDirectoryPath(const char* key);
// Stores path under key in the "RecentDirs" sub-list, making the sub-list
// when missing; nothing without an application.
void SaveDirectoryPath(const char* key, const orvcore::UTF16String& path);
// The body of both dialog functions: kind 0 open, 1 save-as.
int doFileModelFileDialog(lua_State* L, int kind);

struct OS_LuaFileDialogToolkit {
    // Registers the library "orvOSFileDialogToolkit"; leaves it on the stack.
    static int InitLua(lua_State* L);
};

}  // namespace orv::lua::ui::dialogs

#endif
