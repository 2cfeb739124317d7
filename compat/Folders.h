#pragma once
// System folders in the macOS layout, under the compat root.
#include <sys/types.h>
#include <optional>
#include <string>

#include "compat/ConsoleUser.h"

namespace compat {

enum class Domain { Local, User };

enum class Folder {
    Home,                // user: the home folder itself
    Library,             // Library
    ApplicationSupport,  // Library/Application Support
    Applications,        // Applications
    Utilities,           // Applications/Utilities
    Preferences,         // Library/Preferences
    Logs,                // Library/Logs
    Caches,              // Library/Caches
    Fonts,               // Library/Fonts
    ScriptingAdditions,  // Library/ScriptingAdditions
    InternetPlugins,     // Library/Internet Plug-Ins
    ColorSyncProfiles,   // Library/ColorSync/Profiles
    SharedUserData,      // local: Users/Shared
    Documents,           // user: Documents
    Desktop,             // user: Desktop
};

// The folder's path relative to its domain's base ("Library/Fonts"); empty
// for the home folder; nothing when the domain has no such folder.
std::optional<std::string> FolderRelativePath(Domain domain, Folder folder);

// The folder's path. Local domain: under the compat root. User domain: under
// the given user's home folder. With create, missing folders are made (0755):
// local ones owned by the process, user ones (the home and below) handed to
// the user with fchown. Below the root, the path is walked without following
// symbolic links, except those owned by root or by the process's own user, so
// a planted link is never created in, handed over or handed out. False when
// the folder cannot be given.
bool FindFolder(Domain domain, Folder folder, bool create, std::string& path);
bool FindFolder(Domain domain, Folder folder, bool create, std::string& path, const UserAccount& user);

// Makes the chain <base>/<relative> (relative has no leading "/"). The base
// must exist (it is opened as is); every component below it is opened without
// following links (links owned by root or the process's user excepted) and
// created when missing with the mode. Components from index ownerFrom on that
// are created get owner/group (when uid is not (uid_t)-1).
bool EnsureFolderChain(const std::string& base, const std::string& relative, mode_t mode, std::size_t ownerFrom = 0,
                       uid_t uid = static_cast<uid_t>(-1), gid_t gid = static_cast<gid_t>(-1));

}  // namespace compat
