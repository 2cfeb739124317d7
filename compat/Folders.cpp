/*
 * Maps folder constants to fixed relative paths and opens such a path one component at a time,
 * each relative to its parent's descriptor, before a path string is handed back. Both FindFolder
 * overloads take the relative path from the same table, run the walk, and join the string only
 * once it has succeeded, so a failed call leaves the caller's `path` unchanged. EnsureFolderChain
 * is the same walk with creation switched on. The walk starts at the compat root even for a user's
 * folder, so the home itself is checked as well.
 */
#include "compat/Folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "compat/PathComponents.h"
#include "compat/Root.h"

namespace compat {
namespace {

// An empty side adds no slash, so the home folder, whose relative path is "", comes back without a
// trailing one. A base of "/" is handled apart to avoid "//Library".
std::string Join(const std::string& base, const std::string& relative)
{
    if (relative.empty())
        return base;
    if (base.empty())
        return relative;
    if (base == "/")
        return "/" + relative;
    return base + "/" + relative;
}

}  // namespace

std::optional<std::string> FolderRelativePath(Domain domain, Folder folder)
{
    const bool local = domain == Domain::Local;
    switch (folder) {
        case Folder::Home:
            // "" and nothing differ here: "" is a success that names the base itself, while
            // nothing makes FindFolder return false.
            return local ? std::nullopt : std::optional<std::string>("");
        case Folder::Library:
            return "Library";
        case Folder::ApplicationSupport:
            return "Library/Application Support";
        case Folder::Applications:
            return "Applications";
        case Folder::Utilities:
            return "Applications/Utilities";
        case Folder::Preferences:
            return "Library/Preferences";
        case Folder::Logs:
            return "Library/Logs";
        case Folder::Caches:
            return "Library/Caches";
        case Folder::Fonts:
            return "Library/Fonts";
        case Folder::ScriptingAdditions:
            return "Library/ScriptingAdditions";
        case Folder::InternetPlugins:
            return "Library/Internet Plug-Ins";
        case Folder::ColorSyncProfiles:
            return "Library/ColorSync/Profiles";
        case Folder::SharedUserData:
            return local ? std::optional<std::string>("Users/Shared") : std::nullopt;
        case Folder::Documents:
            return local ? std::nullopt : std::optional<std::string>("Documents");
        case Folder::Desktop:
            return local ? std::nullopt : std::optional<std::string>("Desktop");
    }
    return std::nullopt;
}

namespace {

// Walks <base>/<relative> one component at a time on open descriptors, making
// missing folders when asked (see EnsureFolderChain).
bool WalkFolderChain(const std::string& base, const std::string& relative, bool create, mode_t mode,
                     std::size_t ownerFrom, uid_t uid, gid_t gid)
{
    // "." is dropped so that `i` counts real folders only; FindFolder counts the home's depth the
    // same way, and ownerFrom depends on both agreeing.
    const std::vector<std::string> parts = Components(relative, DotComponents::Drop);
    // Checked for the whole path before anything is opened or made, since ".." would climb out of
    // the base.
    for (const std::string& part : parts) {
        if (part == "..")
            return false;
    }
    int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const uid_t self = geteuid();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const char* name = parts[i].c_str();
        int next = -1;
        // A further round happens only when mkdirat finds the name taken meanwhile; every other
        // outcome breaks or sets `next`. The limit keeps a name that comes and goes from holding
        // the loop forever.
        for (int attempt = 0; attempt < 3 && next < 0; ++attempt) {
            struct stat st {};
            if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISLNK(st.st_mode)) {
                    // A link is only trusted when root or we ourselves made it; anyone
                    // else could point it at a folder we must not create in or hand out.
                    if (st.st_uid != 0 && st.st_uid != self)
                        break;
                    next = openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                } else if (S_ISDIR(st.st_mode)) {
                    // O_NOFOLLOW makes the open fail if the folder was replaced by a link after
                    // fstatat looked at it.
                    next = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                }
                if (next < 0)
                    break;  // a file, or swapped under us
                continue;
            }
            if (errno != ENOENT || !create)
                break;
            if (mkdirat(fd, name, mode) != 0) {
                if (errno == EEXIST)
                    continue;  // made by someone else meanwhile: look again
                break;
            }
            next = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0)
                break;
            // mkdirat's mode is reduced by the umask: 0755 under umask 077 would give 0700. fchmod
            // sets the full mode, and only on folders made here; existing ones keep theirs.
            bool ok = fchmod(next, mode) == 0;
            if (ok && i >= ownerFrom && uid != static_cast<uid_t>(-1)) {
                struct stat made {};
                ok = fstat(next, &made) == 0;
                // fchown is left out when the owner already fits, and a gid of -1 leaves the group
                // alone.
                if (ok && (made.st_uid != uid || (gid != static_cast<gid_t>(-1) && made.st_gid != gid))) {
                    ok = fchown(next, uid, gid) == 0;
                }
            }
            // The new folder is removed again, or the next call would accept it as an existing one
            // with the wrong mode or owner.
            if (!ok) {
                close(next);
                next = -1;
                unlinkat(fd, name, AT_REMOVEDIR);
                break;
            }
        }
        // The parent is closed on success and failure alike, so at most two descriptors are open
        // at once. Folders made by earlier rounds stay.
        close(fd);
        if (next < 0)
            return false;
        fd = next;
    }
    close(fd);
    return true;
}

}  // namespace

bool EnsureFolderChain(const std::string& base, const std::string& relative, mode_t mode, std::size_t ownerFrom,
                       uid_t uid, gid_t gid)
{
    return WalkFolderChain(base, relative, true, mode, ownerFrom, uid, gid);
}

bool FindFolder(Domain domain, Folder folder, bool create, std::string& path)
{
    // The two overloads forward to each other by domain, and each handles the domain it does not
    // forward, so the calls cannot loop.
    if (domain == Domain::User)
        return FindFolder(domain, folder, create, path, ConsoleOrCurrentUser());
    std::optional<std::string> relative = FolderRelativePath(domain, folder);
    if (!relative)
        return false;
    const std::string root = RootFolder();
    // Walked even when it exists: a path that runs through an untrusted link is
    // not handed out.
    if (!WalkFolderChain(root, *relative, create, 0755, 0, static_cast<uid_t>(-1), static_cast<gid_t>(-1))) {
        return false;
    }
    path = Join(root, *relative);
    return true;
}

bool FindFolder(Domain domain, Folder folder, bool create, std::string& path, const UserAccount& user)
{
    if (domain == Domain::Local)
        return FindFolder(domain, folder, create, path);
    std::optional<std::string> relative = FolderRelativePath(domain, folder);
    // Without a home, Join would return a bare relative path such as "Library".
    if (!relative || user.homeFolder.empty())
        return false;
    {
        // Walk from the root so that a missing home is made too; the home and
        // everything below it belong to the user.
        const std::string root = RootFolder();
        std::string homeBelowRoot = user.homeFolder;
        // The home must lie under the root, because the prefix is cut by length alone: root "/r"
        // and home "/r/home/ann" give "/home/ann".
        if (root != "/")
            homeBelowRoot = homeBelowRoot.substr(root.size());
        const std::size_t depth = Components(homeBelowRoot, DotComponents::Drop).size();
        // Index of the home's own component: "/home/ann" has depth 2, so index 1. A missing "home"
        // is then made without changing its owner, while "ann" and what follows go to the user.
        const std::size_t homeIndex = depth == 0 ? 0 : depth - 1;
        const std::string chain =
            Join(Components(homeBelowRoot, DotComponents::Drop).empty() ? std::string() : homeBelowRoot.substr(1),
                 *relative);
        if (!WalkFolderChain(root, chain, create, 0755, homeIndex, user.uid, user.gid))
            return false;
    }
    path = Join(user.homeFolder, *relative);
    return true;
}

}  // namespace compat
