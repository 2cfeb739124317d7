/*
 * Builds script folder paths on first request and keeps them in three file-level variables that
 * later calls start from. A request by name takes the kept folder, filling it first if needed, and
 * appends the name through subDir; an empty Dir passes through each step as "not found".
 */
#include "orvlua/core/ScriptFolders.h"

#include "compat/LoadedBundle.h"

namespace orv::lua::utility {

using orvcore::filesupport::Dir;

const char* const sScriptsDirName = "scripts";
const char* const sScriptsLuaDirName = "lua";
const char* const kOrvLuaBundleIdentifier = "com.velmo.orvlua.framework";

namespace {

Dir sLuaScriptsDir;
Dir sCommonLuaScriptsDir;
Dir sProjectRootDir;

// Keeps an empty folder empty, so that a failed lookup does not turn into a path made of the name
// alone.
Dir subDir(const Dir& dir, const std::string& nameUtf8)
{
    if (dir.IsEmpty())
        return Dir();
    return dir.GetSubDir(orvcore::utility::UTF8to16(nameUtf8));
}

// The folder of the library's bundle; empty when the library is not loaded
// from one.
Dir libraryBundleDir()
{
    const std::string bundle = compat::LoadedBundleWithIdentifier(kOrvLuaBundleIdentifier);
    return bundle.empty() ? Dir() : Dir(bundle);
}

}  // namespace

Dir GetLuaScriptsDir(const Dir& base)
{
    if (base.IsEmpty() || !base.Exists())
        return Dir();
    return base.GetSubDir(sScriptsDirName).GetSubDir(sScriptsLuaDirName);
}

Dir GetLuaScriptsDir(const std::string& name)
{
    if (sLuaScriptsDir.IsEmpty())
        sLuaScriptsDir = GetLuaScriptsDir(orvcore::filesupport::commondirs::ResourcesDir());
    return subDir(sLuaScriptsDir, name);
}

void SetLuaScriptsDirOverride(const Dir& dir)
{
    // An empty dir drops the override: the next request by name finds the variable empty and looks
    // the folder up again.
    sLuaScriptsDir = dir;
}

Dir GetCommonLuaScriptsDir(const std::string& name)
{
    if (sCommonLuaScriptsDir.IsEmpty() || !sCommonLuaScriptsDir.Exists()) {
        Dir base = libraryBundleDir();
        if (base.IsEmpty())
            base = Dir::AppDir().GetSubDir("Frameworks").GetSubDir("orvlua.framework");
        sCommonLuaScriptsDir = GetLuaScriptsDir(base.GetSubDir("Resources"));
    }
    // The rebuilt path may still be missing; it stays in the variable, fails the test above on the
    // next call and is then built anew.
    if (sCommonLuaScriptsDir.IsEmpty() || !sCommonLuaScriptsDir.Exists())
        return Dir();
    return subDir(sCommonLuaScriptsDir, name);
}

Dir GetProjectBaseDir()
{
    if (sProjectRootDir.IsEmpty())
        sProjectRootDir = orvcore::filesupport::commondirs::ResourcesDir();
    return sProjectRootDir;
}

}  // namespace orv::lua::utility
