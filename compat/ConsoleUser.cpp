#include "compat/ConsoleUser.h"

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "compat/Env.h"
#include "compat/Root.h"

namespace compat {
namespace {

std::optional<UserAccount> FromPasswd(const passwd* pw)
{
    if (pw == nullptr)
        return std::nullopt;
    UserAccount account;
    account.name = pw->pw_name ? pw->pw_name : "";
    account.uid = pw->pw_uid;
    account.gid = pw->pw_gid;
    account.home = pw->pw_dir ? pw->pw_dir : "";
    // On the real root, accounts without a real home ("/nonexistent", "/") get
    // none: nothing may be created for them at the top of the file system.
    bool usable = !account.home.empty() && account.home[0] == '/';
    if (usable && RootIsSystemRoot())
        usable = account.home != "/" && account.home != "/nonexistent";
    if (usable)
        account.homeFolder = UnderRoot(account.home);
    return account;
}

template <typename Key, typename Fn>
std::optional<UserAccount> Lookup(Key key, Fn fn)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    for (;;) {
        passwd entry{};
        passwd* result = nullptr;
        int rc = fn(key, &entry, buffer.data(), buffer.size(), &result);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0)
            return std::nullopt;
        return FromPasswd(result);
    }
}

// The user of the active session on the local seat, as logind records it.
std::optional<uid_t> ActiveSeatUser()
{
    std::ifstream in("/run/systemd/seats/seat0");
    std::string line;
    while (std::getline(in, line)) {
        static const std::string kKey = "ACTIVE_UID=";
        if (line.compare(0, kKey.size(), kKey) == 0) {
            try {
                return static_cast<uid_t>(std::stoul(line.substr(kKey.size())));
            } catch (...) {
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<UserAccount> LookupUser(const std::string& name)
{
    return Lookup(name.c_str(), getpwnam_r);
}

std::optional<UserAccount> LookupUser(uid_t uid)
{
    return Lookup(uid, getpwuid_r);
}

std::optional<UserAccount> ConsoleUser()
{
    if (std::optional<std::string> name = GetEnv("ZCOMPAT_CONSOLE_USER")) {
        if (name->empty())
            return std::nullopt;
        return LookupUser(*name);
    }
    if (std::optional<uid_t> uid = ActiveSeatUser())
        return LookupUser(*uid);
    return std::nullopt;
}

UserAccount CurrentUser()
{
    uid_t uid = geteuid();
    if (std::optional<UserAccount> account = LookupUser(uid))
        return *account;
    UserAccount unknown;
    unknown.uid = uid;
    unknown.gid = getegid();
    return unknown;
}

UserAccount ConsoleOrCurrentUser()
{
    if (std::optional<UserAccount> console = ConsoleUser())
        return *console;
    return CurrentUser();
}

}  // namespace compat
