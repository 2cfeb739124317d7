// Where the host finds Lua scripts: the application's scripts folder (or an
// override the host sets), the library's own common scripts folder and the
// project base folder. Each is looked up once and kept for the life of the
// process (the common folder again while the kept one does not exist); an
// empty Dir means not found. Not guarded: call from the host's UI thread.
#ifndef ORVLUA_CORE_SCRIPTFOLDERS_H
#define ORVLUA_CORE_SCRIPTFOLDERS_H

#include <string>

#include "outside/host/orvcore.h"

namespace orv::lua::utility {

extern const char* const sScriptsDirName;
extern const char* const sScriptsLuaDirName;
// The library's bundle identifier.
extern const char* const kOrvLuaBundleIdentifier;

// base/"scripts"/"lua" when base exists (the sub-folder is not checked);
// else empty.
orvcore::filesupport::Dir GetLuaScriptsDir(const orvcore::filesupport::Dir& base);

// The application's scripts folder (below its resources folder, unless
// overridden) / name; empty when there is no such folder.
orvcore::filesupport::Dir GetLuaScriptsDir(const std::string& name);

// Later calls of GetLuaScriptsDir(name) use dir unchanged.
void SetLuaScriptsDirOverride(const orvcore::filesupport::Dir& dir);

// The library's common scripts folder / name: "Resources"/"scripts"/"lua" of
// the library's bundle, else of the application folder's
// "Frameworks"/"orvlua.framework"; empty when that folder does not exist.
orvcore::filesupport::Dir GetCommonLuaScriptsDir(const std::string& name);

// The project base folder: the application's resources folder.
orvcore::filesupport::Dir GetProjectBaseDir();

}  // namespace orv::lua::utility

#endif
