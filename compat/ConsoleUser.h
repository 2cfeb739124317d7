#pragma once
// Who sits at the console, and the current user.
#include <sys/types.h>
#include <optional>
#include <string>

namespace compat {

struct UserAccount {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    // The home folder as the account database names it.
    std::string home;
    // The home folder as the layer hands it out: under the compat root when one
    // is set, so tests never touch real homes; empty when the account has none
    // ("/nonexistent" or "/" on the real root).
    std::string homeFolder;
};

// An account by name or id.
std::optional<UserAccount> LookupUser(const std::string& name);
std::optional<UserAccount> LookupUser(uid_t uid);

// The console user: ZCOMPAT_CONSOLE_USER when set (an empty value means
// nobody is at the console); else the owner of the active local login session
// (seat0). Nothing when nobody is logged in or the name is unknown.
std::optional<UserAccount> ConsoleUser();

// The effective user of this process.
UserAccount CurrentUser();

// The console user, or the current user when nobody is at the console.
UserAccount ConsoleOrCurrentUser();

}  // namespace compat
