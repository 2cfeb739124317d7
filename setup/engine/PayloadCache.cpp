#include "setup/engine/PayloadCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

#include "compat/FolderFiles.h"
#include "compat/PathComponents.h"
#include "setup/platform/FileOperationsCore.h"
#include "setup/platform/LogAppender.h"
#include "setup/platform/SystemFolders.h"
#include "setup/platform/ThreadOperation.h"
#include "setup/platform/ThreadPayloadOperation.h"

namespace {

constexpr mode_t kCacheFolderMode = 0775;

using fileops::Fd;

// The components of `path` below `root`; false when the path does not lie
// below the root or steps out of it through "." or "..".
bool ComponentsBelow(const FileSystemPath& root, const FileSystemPath& path, std::vector<std::string>& below)
{
    const std::vector<std::string> rootParts = compat::Components(root.GetString(), compat::DotComponents::Keep);
    const std::vector<std::string> pathParts = compat::Components(path.GetString(), compat::DotComponents::Keep);
    if (root.GetString().empty() || root.GetString()[0] != '/' || path.GetString().empty() ||
        path.GetString()[0] != '/' || pathParts.size() < rootParts.size())
        return false;
    for (std::size_t i = 0; i < rootParts.size(); ++i)
        if (pathParts[i] != rootParts[i])
            return false;
    below.assign(pathParts.begin() + static_cast<std::ptrdiff_t>(rootParts.size()), pathParts.end());
    for (const std::string& part : below)
        if (!IsSinglePathComponent(part))
            return false;
    return true;
}

// Opens the folder `name` below an open folder, never through a link. When
// `create`, a missing folder is made with the cache mode and its parent's
// owner, and the parent is synced so that the new folder's name is on disk
// before anything is copied into it. -1 on failure.
int OpenFolderAt(int dirFd, const std::string& name, bool create)
{
    bool made = false;
    if (create) {
        if (::mkdirat(dirFd, name.c_str(), kCacheFolderMode) == 0)
            made = true;
        else if (errno != EEXIST)
            return -1;
    }
    int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && made) {
        // The mode exactly (not cut by the creation mask) and the parent's
        // owner, as folders made along a path get them.
        struct stat parent;
        if (::fchmod(fd, kCacheFolderMode) != 0 ||
            (::fstat(dirFd, &parent) == 0 && ::fchown(fd, parent.st_uid, parent.st_gid) != 0 && errno != EPERM) ||
            !compat::SyncFolder(dirFd)) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

// Opens (creating when asked) a chain of folders below an open folder.
Fd OpenChain(Fd base, const std::vector<std::string>& components, bool create)
{
    for (const std::string& part : components) {
        if (!base.valid())
            break;
        base = Fd(OpenFolderAt(base.get(), part, create));
    }
    return base;
}

// The folder that holds path ("" for a relative name without one).
std::string ParentText(const std::string& path)
{
    const std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Creates a folder with its parents; the parent of each folder made is
// synced, so that the made folders' names are on disk.
bool CreateFoldersDurably(const FileSystemPath& folder)
{
    std::vector<std::string> missing;
    struct stat st;
    for (std::string path = folder.GetString(); path.size() > 1 && ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
         path = ParentText(path))
        missing.push_back(path);
    if (!folder.CreateDirectoriesDefault())
        return false;
    for (const std::string& made : missing) {
        const std::string parentPath = ParentText(made);
        if (parentPath.empty())
            continue;
        Fd parent(::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!parent.valid() || !compat::SyncFolder(parent.get()))
            return false;
    }
    return true;
}

// Opens the destination folder of a copy, creating it with its parents.
// Below the cache root every step is taken from the parent's descriptor.
Fd OpenDestination(const FileSystemPath& destination)
{
    const FileSystemPath root = GetPayloadCacheRoot();
    std::vector<std::string> below;
    if (ComponentsBelow(root, destination, below)) {
        if (!CreateFoldersDurably(root))
            return Fd();
        return OpenChain(Fd(::open(root.GetString().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), below, true);
    }
    if (!CreateFoldersDurably(destination))
        return Fd();
    return Fd(::open(destination.GetString().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// A symbolic link at `name` below the folder, made under a new name and
// renamed over whatever is at `name`.
bool CreateLinkOver(const std::string& target, int dirFd, const std::string& name)
{
    const std::string temp = "." + (name.size() <= 200 ? name : std::string("link")) + ".link-" +
                             std::to_string(static_cast<long>(::getpid()));
    if (::symlinkat(target.c_str(), dirFd, temp.c_str()) != 0) {
        if (errno != EEXIST || ::unlinkat(dirFd, temp.c_str(), 0) != 0 ||
            ::symlinkat(target.c_str(), dirFd, temp.c_str()) != 0)
            return false;
    }
    if (::renameat(dirFd, temp.c_str(), dirFd, name.c_str()) != 0) {
        ::unlinkat(dirFd, temp.c_str(), 0);
        return false;
    }
    return true;
}

struct CacheCopyContext {
    ThreadOperation* operation = nullptr;
    // The copy reports no progress; both stay 0.
    std::uint64_t bytesCopied = 0;
    std::uint64_t bytesTotal = 0;
    FileSystemPath destination;
    // Open destination folders; the last is the current one.
    std::vector<Fd> folders;
    // The cache folder itself, never walked into when it lies in the source.
    dev_t cacheDevice = 0;
    ino_t cacheInode = 0;
};

void LogError(CacheCopyContext& context, const char* code, const std::string& text)
{
    if (context.operation)
        context.operation->LogWithCode(LogLevel::Error, code, text);
}

int CopyEntry(const FileSystemPath& entry, std::uint32_t flags, CacheCopyContext& context)
{
    if (context.folders.empty())
        return 1;
    const int dirFd = context.folders.back().get();

    if (flags == kWalkFolderDone) {
        // Every name the walk put in this folder (the copies renamed in,
        // links, folders) is on disk before the caller records the copy.
        if (!compat::SyncFolder(dirFd)) {
            LogError(context, "DF016", "Cannot sync dir @ " + context.destination.GetString());
            return 1;
        }
        if (context.folders.size() > 1) {
            context.folders.pop_back();
            context.destination = context.destination.GetParent();
        }
        return 0;
    }

    const std::string name = entry.GetBaseName();
    FileSystemPath target = context.destination;
    target.Append(name);

    if (flags == kWalkEntryFolder) {
        struct stat st;
        if (::lstat(entry.GetString().c_str(), &st) == 0 && st.st_dev == context.cacheDevice &&
            st.st_ino == context.cacheInode)
            return 2;
        Fd folder(OpenFolderAt(dirFd, name, true));
        if (!folder.valid()) {
            LogError(context, "DF016", "Cannot create dir @ " + target.GetString());
            return 1;
        }
        context.folders.push_back(std::move(folder));
        context.destination = target;
        return 0;
    }

    bool isLink = false;
    entry.IsSymbolicLink(isLink);
    if (isLink) {
        std::string linkTarget;
        if (!entry.ReadSymbolicLink(linkTarget)) {
            LogError(context, "DF008", "Unable to read symlink target of source file \"" + entry.GetString() + "\"");
            return 1;
        }
        // Made beside and renamed over what an earlier copy left, as files
        // are: the name never goes missing in between.
        if (!CreateLinkOver(linkTarget, dirFd, name)) {
            LogError(context, "DF014", "Unable to create symlink at \"" + target.GetString() + "\"");
            return 1;
        }
        return 0;
    }

    // A file an earlier copy left (a kept uninstaller that a repair copies
    // again) is replaced only by a whole, synced copy: a power cut leaves the
    // old copy or the new one, never a missing or empty file.
    if (!fileops::CopyRegularFileDurablyAt(entry.GetString(), dirFd, name)) {
        LogError(
            context, "DF027",
            "Cannot copy file from " + entry.GetString() + " to " + target.GetString() + ": " + std::strerror(errno));
        return 1;
    }
    return 0;
}

bool TerminationRequested(CacheCopyContext& context)
{
    ThreadPayloadOperation* thread = context.operation ? context.operation->GetThread() : nullptr;
    if (!thread || !thread->HasMessages())
        return false;
    QARNMessage message;
    return thread->GetMessage(message) && message == QARNMessageTerminate;
}

}  // namespace

FileSystemPath GetPayloadCacheRoot()
{
    FileSystemPath root;
    ExpandFolderTokens("[VelmoCommon]", root);
    return root;
}

FileSystemPath GetPayloadCachePath(const std::string& payloadCode)
{
    FileSystemPath path = GetPayloadCacheRoot();
    path.Append("Installers");
    path.Append("velmoTemp");
    path.Append(payloadCode);
    return path;
}

FileSystemPath GetThirdPartyUninstallCachePath(const std::string& payloadCode)
{
    FileSystemPath path = GetPayloadCacheRoot();
    path.Append("Uninstall");
    path.Append("ThirdParty");
    path.Append(payloadCode);
    return path;
}

int CopyCacheEntry(const FileSystemPath& entry, std::uint32_t flags, void* context)
{
    auto& copy = *static_cast<CacheCopyContext*>(context);
    int result;
    try {
        result = CopyEntry(entry, flags, copy);
    } catch (const std::exception&) {
        LogError(copy, "DF027", "Cannot copy file from " + entry.GetString());
        result = 1;
    }
    if (TerminationRequested(copy)) {
        if (copy.operation)
            copy.operation->Log(LogLevel::Info, "Termination request received; stopping caching of payloads.");
        result = 1;
    }
    return result;
}

int CachePayloadFiles(const std::string& payloadCode, const std::map<std::string, std::string>& properties,
                      FileSystemPath& payloadPath, ThreadOperation* operation, const FileSystemPath* destination)
{
    FileSystemPath cacheFolder;
    if (destination) {
        cacheFolder = *destination;
    } else if (properties.count("cachePayload") != 0) {
        if (!IsSinglePathComponent(payloadCode))
            return kCacheFailed;
        cacheFolder = GetPayloadCachePath(payloadCode);
    } else {
        return kCacheNothing;
    }

    try {
        CacheCopyContext context;
        context.operation = operation;
        context.destination = cacheFolder;
        Fd cache = OpenDestination(cacheFolder);
        if (!cache.valid()) {
            LogError(context, "DF016", "Cannot create dir @ " + cacheFolder.GetString());
            return kCacheFailed;
        }
        struct stat cacheStat;
        if (::fstat(cache.get(), &cacheStat) != 0)
            return kCacheFailed;
        context.cacheDevice = cacheStat.st_dev;
        context.cacheInode = cacheStat.st_ino;

        const FileSystemPath source = payloadPath.GetParent();
        const std::string baseName = payloadPath.GetBaseName();
        struct stat sourceStat;
        // A payload that already runs from this cache is not copied onto itself.
        const bool alreadyCached = ::stat(source.GetString().c_str(), &sourceStat) == 0 &&
                                   sourceStat.st_dev == cacheStat.st_dev && sourceStat.st_ino == cacheStat.st_ino;
        if (!alreadyCached) {
            context.folders.push_back(Fd(::dup(cache.get())));
            if (!context.folders.back().valid() || source.ForEachEntry(CopyCacheEntry, &context, true) != 0)
                return kCacheFailed;
        }

        struct stat copied;
        if (::fstatat(cache.get(), baseName.c_str(), &copied, AT_SYMLINK_NOFOLLOW) != 0)
            return kCacheFailed;
        payloadPath = cacheFolder;
        payloadPath.Append(baseName);
        return kCacheDone;
    } catch (const std::exception&) {
        return kCacheFailed;
    }
}

namespace {

// The hidden name beside a code's uninstall cache that a removal moves the
// cache to before deleting it: ".<code>.removed" where that fits (so that
// what earlier runs left is still found).
std::string MovedAsideName(const std::string& payloadCode)
{
    return FileNameOfCode(".", payloadCode, ".removed");
}

// What a removal did with an entry.
enum class Removed { kFailed, kNothing, kSome };

// Removes what is at `name` below the folder: a folder with its contents,
// anything else (a link planted there) as it is. On failure errno tells why
// (0 when nothing did).
Removed RemoveEntryAt(int dirFd, const std::string& name)
{
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Removed::kNothing : Removed::kFailed;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(dirFd, name.c_str(), 0) == 0 ? Removed::kSome : Removed::kFailed;
    errno = 0;
    const bool read = fileops::RemoveTreeAt(dirFd, name.c_str());
    const int error = errno;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
        return Removed::kSome;
    errno = read && error == 0 ? ENOTEMPTY : error;
    return Removed::kFailed;
}

// "<path>: <reason>" of an entry in "<root>/<first>/<second>" (the folder
// itself when `name` is empty) that stayed for `error`.
std::string Stayed(const char* first, const char* second, const std::string& name, int error)
{
    FileSystemPath path = GetPayloadCacheRoot();
    path.Append(first);
    path.Append(second);
    std::string text = path.GetString();
    if (!name.empty())
        text += "/" + name;
    return error != 0 ? text + ": " + std::strerror(error) : text;
}

// A removal in "<root>/<first>/<second>": `remove` gets that folder's
// descriptor and the name of what stays when it fails; "<second>" then goes
// when it is empty and something went. A folder missing on the way counts as
// nothing to remove. True when nothing of what was to go is left; otherwise
// `stayed`, when given, names what stayed and why.
template <typename Remove>
bool InCacheFolder(const char* first, const char* second, const std::string& payloadCode, std::string* stayed,
                   Remove remove)
{
    std::string left = payloadCode;
    const auto failed = [&](int error) {
        if (stayed)
            *stayed = Stayed(first, second, left, error);
        return false;
    };
    if (!IsSinglePathComponent(payloadCode))
        return failed(EINVAL);
    Fd root(::open(GetPayloadCacheRoot().GetString().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid())
        return errno == ENOENT || failed(errno);
    Fd outer(OpenFolderAt(root.get(), first, false));
    if (!outer.valid())
        return errno == ENOENT || failed(errno);
    Fd inner(OpenFolderAt(outer.get(), second, false));
    if (!inner.valid())
        return errno == ENOENT || failed(errno);
    const Removed removed = remove(inner.get(), left);
    if (removed == Removed::kFailed)
        return failed(errno);
    if (removed == Removed::kSome)
        ::unlinkat(outer.get(), second, AT_REMOVEDIR);  // only when empty; not reported
    return true;
}

}  // namespace

bool RemoveCachedPayload(const std::string& payloadCode)
{
    return InCacheFolder("Installers", "velmoTemp", payloadCode, nullptr, [&](int velmoTemp, std::string&) {
        // The folder above goes even when the cache was not there.
        const Removed removed = RemoveEntryAt(velmoTemp, payloadCode);
        return removed == Removed::kNothing ? Removed::kSome : removed;
    });
}

bool RemoveThirdPartyUninstallCache(const std::string& payloadCode, std::string* stayed)
{
    return InCacheFolder("Uninstall", "ThirdParty", payloadCode, stayed, [&](int thirdParty, std::string& left) {
        const std::string aside = MovedAsideName(payloadCode);
        // What a removal stopped part-way left goes first: the move needs its
        // name. Until the move the kept uninstaller is what stays.
        if (RemoveEntryAt(thirdParty, aside) == Removed::kFailed)
            return Removed::kFailed;
        // The folder above goes even when the cache was not there.
        if (::renameat(thirdParty, payloadCode.c_str(), thirdParty, aside.c_str()) != 0)
            return errno == ENOENT ? Removed::kSome : Removed::kFailed;
        left = aside;
        // Nothing is deleted before the move is on disk: a power cut must not
        // keep the deletions and lose the move.
        if (!compat::SyncFolder(thirdParty))
            return Removed::kFailed;
        return RemoveEntryAt(thirdParty, aside);
    });
}

bool RemoveThirdPartyUninstallLeftover(const std::string& payloadCode, std::string* stayed)
{
    return InCacheFolder("Uninstall", "ThirdParty", payloadCode, stayed, [&](int thirdParty, std::string& left) {
        left = MovedAsideName(payloadCode);
        return RemoveEntryAt(thirdParty, left);
    });
}

bool RunPayloadCacheStep(const std::string& payloadCode, const std::map<std::string, std::string>& properties,
                         const FileSystemPath& payloadPath, ThreadOperation& operation, int& result)
{
    const auto fromCache = properties.find("installFromCache");
    const std::string mode = fromCache == properties.end() ? std::string() : fromCache->second;
    bool done = false;
    if (mode == "2") {
        operation.Log(LogLevel::Info, "Removing cached copy of payload " + payloadCode);
        done = RemoveCachedPayload(payloadCode);
    } else if (mode != "1" && properties.count("cachePayload") != 0) {
        FileSystemPath copy = payloadPath;
        done = CachePayloadFiles(payloadCode, properties, copy, &operation, nullptr) == kCacheDone;
        if (!done)
            RemoveCachedPayload(payloadCode);
    } else {
        return false;
    }
    operation.SetStatus(100, OperationStatus(done ? 0 : 2, {}));
    result = done ? 0 : 1;
    return true;
}
