/*
 * Carries out the disk work of FileSystemPath: creating, removing, listing, walking, reading and
 * copying, plus links that serve as aliases. Most methods are thin wrappers over POSIX calls or
 * the fileops helpers and report failure as false. The larger ones build on them: CopyTree lists a
 * folder and copies each entry by its kind, and CopyFileSystemItem adds checks and cleanup around
 * CopyTree. A failed CopyTree leaves what it has copied so far, while a failed folder copy through
 * CopyFileSystemItem removes it.
 */
#include "setup/platform/FileOperations.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "setup/platform/FileOperationsCore.h"
#include "setup/platform/SystemFolders.h"

namespace {

// Longest link text accepted, in bytes.
constexpr std::size_t kLinkTextMax = 1024;
// Name of the Finder's custom-icon file as it travels in texts.
const std::string kEscapedCarriageReturn = "\\x0D";

std::string JoinEntry(const std::string& folder, const char* name)
{
    // Keeps the root folder from giving "//name".
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

}  // namespace

// ---------------------------------------------------------------------------
// Folders

bool FileSystemPath::CreateDirectory(mode_t mode, bool inherit) const
{
    return fileops::CreateDirectoryAt(m_path, mode, inherit);
}

// Climbs to the nearest existing ancestor, then creates the folders on the way back down, each
// with the same mode. A path that is its own parent ends the climb; an exception on the way up
// becomes false.
bool FileSystemPath::CreateDirectories(mode_t mode, bool inherit) const
{
    if (Exists())
        return true;
    try {
        FileSystemPath parent = GetParent();
        if (parent.m_path != m_path && !parent.CreateDirectories(mode, inherit))
            return false;
    } catch (const std::exception&) {
        return false;
    }
    return CreateDirectory(mode, inherit);
}

bool FileSystemPath::CreateDirectoriesDefault() const
{
    return CreateDirectories(0775, true);
}

// remove() deletes a file, a symbolic link itself or an empty folder; a folder with content makes
// it fail.
bool FileSystemPath::Remove() const
{
    return !m_path.empty() && ::remove(m_path.c_str()) == 0;
}

bool FileSystemPath::RemoveDirectory() const
{
    return !m_path.empty() && ::rmdir(m_path.c_str()) == 0;
}

// chmod follows a symbolic link, so on a link the target's mode changes; chown in SetOwner follows
// it too.
bool FileSystemPath::SetPermissions(mode_t mode) const
{
    return !m_path.empty() && ::chmod(m_path.c_str(), mode) == 0;
}

bool FileSystemPath::SetOwner(uid_t uid, gid_t gid) const
{
    return !m_path.empty() && ::chown(m_path.c_str(), uid, gid) == 0;
}

bool FileSystemPath::CreateSymbolicLink(const std::string& target) const
{
    return !m_path.empty() && ::symlink(target.c_str(), m_path.c_str()) == 0;
}

bool FileSystemPath::ReadSymbolicLink(std::string& target) const
{
    // The buffer is one byte larger than the limit so that a long target shows: readlink cuts
    // silently, and a result of 1025 bytes means the text exceeds 1024. It adds no terminating
    // zero, hence the assign with a length.
    char buffer[kLinkTextMax + 1];
    ssize_t n = ::readlink(m_path.c_str(), buffer, sizeof buffer);
    // A longer target would come back cut; refuse it rather than hand out a
    // different link.
    if (n < 0 || static_cast<std::size_t>(n) > kLinkTextMax)
        return false;
    target.assign(buffer, static_cast<std::size_t>(n));
    return true;
}

bool FileSystemPath::RemoveAll() const
{
    return fileops::RemoveTree(m_path);
}

// ---------------------------------------------------------------------------
// Listing and walking

bool FileSystemPath::ListDirectory(std::vector<FileSystemPath>& entries) const
{
    entries.clear();
    DIR* dir = ::opendir(m_path.c_str());
    if (!dir)
        return false;
    bool ok = true;
    for (;;) {
        // readdir returns null both at the end and on an error; only errno, cleared before each
        // call, tells them apart. After an error the entries read so far stay in the list.
        errno = 0;
        struct dirent* entry = ::readdir(dir);
        if (!entry) {
            ok = errno == 0;
            break;
        }
        if (!fileops::IsDotEntry(entry->d_name))
            entries.emplace_back(JoinEntry(m_path, entry->d_name));
    }
    ::closedir(dir);
    return ok;
}

// A folder is announced before its content and again with kWalkFolderDone after it. An answer of 1
// ends the whole walk, from any depth; 2 keeps the walk out of the folder just announced. A folder
// that cannot be opened gives 0 without a kWalkFolderDone call. Each level keeps its directory
// open while deeper ones are walked, so depth costs descriptors.
int FileSystemPath::ForEachEntry(FileSystemWalkCallback callback, void* context, bool recursive) const
{
    DIR* dir = ::opendir(m_path.c_str());
    if (!dir)
        return 0;
    for (;;) {
        struct dirent* entry = ::readdir(dir);
        if (!entry)
            break;
        if (fileops::IsDotEntry(entry->d_name))
            continue;
        FileSystemPath entryPath(JoinEntry(m_path, entry->d_name));
        bool folder = fileops::IsFolderEntry(::dirfd(dir), entry);
        int result = callback(entryPath, folder ? kWalkEntryFolder : kWalkEntryFile, context);
        if (result == 1) {
            ::closedir(dir);
            return 1;
        }
        if (folder && recursive && result != 2) {
            if (entryPath.ForEachEntry(callback, context, recursive) == 1) {
                ::closedir(dir);
                return 1;
            }
        }
    }
    int result = callback(*this, kWalkFolderDone, context);
    ::closedir(dir);
    return result;
}

// ---------------------------------------------------------------------------
// Reading and copying

bool FileSystemPath::ReadFile(std::vector<std::uint8_t>& data) const
{
    struct stat st;
    int fd = fileops::OpenRegularFile(m_path, st);
    if (fd < 0)
        return false;
    // The size is fixed at opening: bytes added later are not read, and a file that turns out
    // shorter gives false with `data` cut to what was read.
    std::size_t size = static_cast<std::size_t>(st.st_size);
    data.assign(size, 0);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, data.data() + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (done < size) {
        data.resize(done);
        return false;
    }
    return true;
}

bool FileSystemPath::CopyFile(const FileSystemPath& destination) const
{
    std::string source = m_path;
    std::string target = destination.m_path;
    struct stat st;
    if (::stat(source.c_str(), &st) != 0) {
        // The custom-icon file's name ends in a carriage return, which texts
        // carry as the four characters \x0D.
        std::string::size_type at = source.find(kEscapedCarriageReturn);
        if (at == std::string::npos)
            return false;
        // Everything from the marker on is replaced by one carriage return: "Icon\x0D" becomes
        // "Icon" plus that character. This is tried only when the path as written cannot be found.
        source = source.substr(0, at) + "\r";
        std::string::size_type targetAt = target.find(kEscapedCarriageReturn);
        if (targetAt != std::string::npos)
            target = target.substr(0, targetAt) + "\r";
        if (::stat(source.c_str(), &st) != 0)
            return false;
        // lstat also sees a link whose target is gone, so such a leftover is removed as well. Only
        // this custom-icon branch deletes an old target first.
        struct stat old;
        if (::lstat(target.c_str(), &old) == 0)
            ::unlink(target.c_str());
    }
    return fileops::CopyRegularFileAt(source, AT_FDCWD, target);
}

// The destination folder itself is not created here when the source is empty; callers create it
// before the call, which is how empty folders survive a copy.
bool FileSystemPath::CopyTree(const FileSystemPath& destination) const
{
    std::vector<FileSystemPath> entries;
    if (!ListDirectory(entries))
        return true;
    for (const FileSystemPath& entry : entries) {
        FileSystemPath target(destination);
        try {
            target.Append(entry.GetBaseName());
        } catch (const std::exception&) {
            return false;
        }
        // lstat keeps links as links; following them could copy content from outside the tree or
        // run in circles.
        struct stat st;
        if (::lstat(entry.m_path.c_str(), &st) != 0)
            return false;
        bool ok;
        if (S_ISDIR(st.st_mode)) {
            // Subfolders get mode 0755 whatever the source has, and one that already exists is
            // merged into. A link, by contrast, fails when its name is taken, because symlink
            // never replaces an entry.
            ok = target.CreateDirectories(0755, true) && entry.CopyTree(target);
        } else if (S_ISLNK(st.st_mode)) {
            std::string linkText;
            ok = entry.ReadSymbolicLink(linkText) && target.CreateSymbolicLink(linkText);
        } else {
            ok = entry.CopyFile(target);
        }
        if (!ok)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Aliases and registration. An alias is a symbolic link to the target's
// absolute path; links carry no icon, so an icon source is only checked.

bool FileSystemPath::CreateAliasFile(const FileSystemPath& target, const FileSystemPath* iconSource) const
{
    struct stat st;
    if (m_path.empty() || target.m_path.empty() || ::stat(target.m_path.c_str(), &st) != 0)
        return false;
    // A relative link text would be resolved from the link's own folder, not from the current one,
    // so the target is made absolute.
    FileSystemPath absoluteTarget = target.MakeAbsolute();
    if (::symlink(absoluteTarget.m_path.c_str(), m_path.c_str()) != 0)
        return false;
    // The icon is checked after the link is made, so a failure has to take the link away again.
    if (iconSource && !iconSource->Exists()) {
        ::unlink(m_path.c_str());
        return false;
    }
    NotifyFinderUpdate(target);
    return true;
}

bool FileSystemPath::ResolveAlias(FileSystemPath& target) const
{
    struct stat st;
    if (m_path.empty() || ::lstat(m_path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return false;
    std::string linkText;
    if (!ReadSymbolicLink(linkText) || linkText.empty())
        return false;
    std::string resolved;
    // A relative link text counts from the folder that holds the link: "c" in the link /a/b/l
    // means /a/b/c.
    if (linkText.front() == '/') {
        resolved = linkText;
    } else {
        try {
            resolved = JoinEntry(GetParent().m_path, linkText.c_str());
        } catch (const std::exception&) {
            return false;
        }
    }
    // stat follows any further links, so a chain with a missing end is refused; the result itself
    // is only the first step of the chain.
    if (resolved.size() >= kLinkTextMax || ::stat(resolved.c_str(), &st) != 0)
        return false;
    target = FileSystemPath(resolved);
    return true;
}

bool FileSystemPath::RegisterWithLaunchServices() const
{
    // No application registry to update here: an existing item is already
    // found by its path.
    if (m_path.empty() || !Exists())
        return false;
    NotifyFinderUpdate(*this);
    return true;
}

// ---------------------------------------------------------------------------
// Free functions

bool GetTemporaryFolder(FileSystemPath& path)
{
    path = FileSystemPath("/tmp");
    return true;
}

bool CreateTemporaryDirectory(FileSystemPath& path)
{
    std::vector<char> buffer(1024, '\0');
    // mkdtemp writes the unique name over the trailing X characters, so it needs a writable copy
    // of the template; sizeof brings the terminating zero along. The new folder is open to its
    // owner only.
    static const char kTemplate[] = "/tmp/.tempdirXXXXXXXX";
    std::memcpy(buffer.data(), kTemplate, sizeof kTemplate);
    if (!::mkdtemp(buffer.data()))
        return false;
    path = FileSystemPath(std::string(buffer.data()));
    return true;
}

bool CopyFileSystemItem(const FileSystemPath& source, const FileSystemPath& destination)
{
    struct stat st;
    // An existing destination is refused, which also means that the cleanup below can only remove
    // what this call created.
    if (::lstat(source.GetString().c_str(), &st) != 0 || destination.Exists())
        return false;
    if (S_ISLNK(st.st_mode)) {
        std::string linkText;
        return source.ReadSymbolicLink(linkText) && destination.CreateSymbolicLink(linkText);
    }
    if (!S_ISDIR(st.st_mode))
        return source.CopyFile(destination);
    // The top folder takes over the source's permission bits, unlike the folders below it, which
    // CopyTree creates.
    if (!destination.CreateDirectory(st.st_mode & 07777, true))
        return false;
    // CopyTree reports an unreadable source as done; here it must fail.
    std::vector<FileSystemPath> entries;
    if (!source.ListDirectory(entries) || !source.CopyTree(destination)) {
        destination.RemoveAll();
        return false;
    }
    return true;
}
