#pragma once
// Where the system programs that Setup runs by a fixed path are found (the
// package installer "/usr/sbin/installer", the Carbon launcher). Linux has
// neither: the build stages stand-ins in the folder "resources/system" beside
// Setup's bundle, laid out at the programs' fixed paths, and that folder is
// used unless ZCOMPAT_SYSTEM_PROGRAMS names another (set to "/", the fixed
// paths themselves).
#include <string>

namespace compat {

// The folder standing for the system root of those programs: the value of
// ZCOMPAT_SYSTEM_PROGRAMS when set and not empty, else "resources/system"
// beside the running program's bundle; "/" when it runs from no bundle.
std::string SystemProgramsFolder();

// The program to run for a fixed absolute path: the path below
// SystemProgramsFolder(). A relative path is returned as it is.
std::string SystemProgramPath(const std::string& fixedPath);

}  // namespace compat
