// The module "FileUtils": five questions scripts ask about files and folders
// (can a file be created in a folder, read-only, existence of a file or a
// folder, modification time), answered through the host's file classes and,
// for the lock test, by creating and removing a temporary file.
#ifndef ORVLUA_CORE_FILEUTILS_H
#define ORVLUA_CORE_FILEUTILS_H

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <lua.hpp>

namespace orvlua::filesupport {

// The zero of the modification times handed to scripts.
extern const boost::posix_time::ptime kEpochTime;

// True when no file can be created in the folder at path (a folder that does
// not exist or cannot be written); creates and removes one temporary file.
bool DirIsLocked(const char* path, std::size_t length);

}  // namespace orvlua::filesupport

extern "C" int luaopen_orvlua_filesupport_FileUtils(lua_State* L);

#endif
