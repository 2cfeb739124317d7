#include "compat/ConsoleUser.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "compat/Env.h"
#include "compat/Root.h"

namespace compat {
namespace {

// An account as the user database gives it, before the compat root is applied.
struct AccountRecord {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
};

UserAccount FromRecord(const AccountRecord& record)
{
    UserAccount account;
    account.name = record.name;
    account.uid = record.uid;
    account.gid = record.gid;
    account.home = record.home;
    // On the real root, accounts without a real home ("/nonexistent", "/") get
    // none: nothing may be created for them at the top of the file system.
    bool usable = !account.home.empty() && account.home[0] == '/';
    if (usable && RootIsSystemRoot())
        usable = account.home != "/" && account.home != "/nonexistent";
    if (usable)
        account.homeFolder = UnderRoot(account.home);
    return account;
}

// False when the database could not be asked (not: no such account).
template <typename Key, typename Fn>
bool AskDatabase(Key key, Fn fn, std::optional<AccountRecord>& out)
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
            return false;
        out.reset();
        if (result != nullptr) {
            AccountRecord record;
            record.name = result->pw_name ? result->pw_name : "";
            record.uid = result->pw_uid;
            record.gid = result->pw_gid;
            record.home = result->pw_dir ? result->pw_dir : "";
            out = std::move(record);
        }
        return true;
    }
}

// Answers of the user database, kept while /etc/passwd keeps its identity
// (device, inode, size, change time): a run asks for the same accounts many
// times, and the database reads the whole file for each question. Where the
// file cannot be examined nothing is kept. Used from the worker thread and
// the main thread.
class AccountCache {
public:
    std::optional<AccountRecord> ByName(const std::string& name)
    {
        return Find(m_byName, name, name.c_str(), getpwnam_r);
    }
    std::optional<AccountRecord> ById(uid_t uid) { return Find(m_byId, uid, uid, getpwuid_r); }

private:
    template <typename Key, typename Argument, typename Fn>
    std::optional<AccountRecord> Find(std::map<Key, std::optional<AccountRecord>>& kept, const Key& key,
                                      Argument argument, Fn fn)
    {
        // Examined before asking: a change while asking is seen next time.
        struct stat st {};
        const bool known = stat("/etc/passwd", &st) == 0;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!known || !SameFile(st)) {
            m_byName.clear();
            m_byId.clear();
            m_known = known;
            m_file = st;
        }
        if (auto it = kept.find(key); it != kept.end())
            return it->second;
        std::optional<AccountRecord> answer;
        if (!AskDatabase(argument, fn, answer))
            return std::nullopt;
        if (m_known)
            kept.emplace(key, answer);
        return answer;
    }

    bool SameFile(const struct stat& st) const
    {
        return m_known && st.st_dev == m_file.st_dev && st.st_ino == m_file.st_ino && st.st_size == m_file.st_size &&
               st.st_ctim.tv_sec == m_file.st_ctim.tv_sec && st.st_ctim.tv_nsec == m_file.st_ctim.tv_nsec;
    }

    std::mutex m_mutex;
    bool m_known = false;
    struct stat m_file {};
    std::map<std::string, std::optional<AccountRecord>> m_byName;
    std::map<uid_t, std::optional<AccountRecord>> m_byId;
};

AccountCache& Accounts()
{
    // Never destroyed: other threads may still look up during exit.
    static AccountCache* cache = new AccountCache;
    return *cache;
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
    if (std::optional<AccountRecord> record = Accounts().ByName(name))
        return FromRecord(*record);
    return std::nullopt;
}

std::optional<UserAccount> LookupUser(uid_t uid)
{
    if (std::optional<AccountRecord> record = Accounts().ById(uid))
        return FromRecord(*record);
    return std::nullopt;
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
