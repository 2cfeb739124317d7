/*
 * Finds library files by name, keeps a record of each one and opens it only when a symbol is first
 * wanted. LoadLibrary creates the record through Locate, GetSymbol turns it into an open handle
 * with cached addresses, and UnloadAll closes the handles by deleting the loader. A name must
 * therefore pass through LoadLibrary before GetSymbol can answer for it. The lock is recursive
 * because Instance holds it while the constructor and LoadEngineLibrary take it again.
 */
#include "setup/engine/ZEBLoader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "compat/Bundle.h"
#include "setup/platform/SystemFolders.h"

namespace {

ZEBLoader* g_loader = nullptr;
// The loader is reached from the main thread and from a payload operation's
// worker; its records change under this lock.
std::recursive_mutex g_loaderMutex;
using LoaderLock = std::lock_guard<std::recursive_mutex>;

// A path that cannot be examined, or is not a folder, counts as writable, so AddSearchPath refuses
// it. Only the folder's own mode bits are read: 0775 gives true, 0755 gives false.
bool IsFolderWritableByOthers(const std::string& folder)
{
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return true;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Gives -1 for a character that is no hex digit, which FileURLPath takes as a malformed escape.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The path of a "file:" URL; empty when it has none.
std::string FileURLPath(const std::string& url)
{
    static const char kScheme[] = "file://";
    if (url.size() < sizeof kScheme - 1 || strncasecmp(url.c_str(), kScheme, sizeof kScheme - 1) != 0)
        return {};
    std::string rest = url.substr(sizeof kScheme - 1);
    const auto slash = rest.find('/');
    if (slash == std::string::npos)
        return {};
    const std::string host = rest.substr(0, slash);
    if (!host.empty() && strcasecmp(host.c_str(), "localhost") != 0)
        return {};
    rest = rest.substr(slash);
    // The query and fragment are cut before decoding, so an escaped "%3F" or "%23" stays part of
    // the path.
    const auto cut = rest.find_first_of("?#");
    if (cut != std::string::npos)
        rest.resize(cut);
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        // Both digits must lie inside the text. In "/a%20b" the escape at index 2 gives 2 * 16 + 0
        // = 32, a space, and the loop goes on at index 5. In "/a%2" index 4 is past the end, so
        // the whole URL is refused.
        const int high = i + 2 < rest.size() ? HexValue(rest[i + 1]) : -1;
        const int low = i + 2 < rest.size() ? HexValue(rest[i + 2]) : -1;
        if (high < 0 || low < 0)
            return {};
        const char decoded = static_cast<char>(high * 16 + low);
        // A zero byte would end the path early in C calls such as access().
        if (decoded == '\0')
            return {};
        path += decoded;
        i += 2;
    }
    return path;
}

// Passing null makes realpath allocate the result, which is freed here. A path that does not exist
// gives an empty string, and callers use that as their existence test.
std::string RealPath(const std::string& path)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

std::string CurrentFolder()
{
    std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
    return cwd ? std::string(cwd.get()) : std::string();
}

std::string FolderOf(const std::string& path)
{
    // "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives an empty string.
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Restores the working folder on every path out of an open.
class WorkingFolderGuard {
public:
    explicit WorkingFolderGuard(std::string saved) : saved_(std::move(saved)) {}
    ~WorkingFolderGuard()
    {
        if (!saved_.empty() && chdir(saved_.c_str()) != 0) {
            // Nothing sensible is left to do; later relative paths may differ.
        }
    }
    WorkingFolderGuard(const WorkingFolderGuard&) = delete;
    WorkingFolderGuard& operator=(const WorkingFolderGuard&) = delete;

private:
    std::string saved_;
};

}  // namespace

bool IsTrustedLibraryFile(const std::string& path, std::string* reason)
{
    // The file is opened first and then examined through its descriptor, so type and mode belong
    // to the same file even if the path changes in between. O_NOCTTY keeps a terminal device from
    // becoming the controlling terminal.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (reason)
            *reason = "cannot be opened";
        return false;
    }
    struct stat st {};
    const bool statted = fstat(fd, &st) == 0;
    close(fd);
    if (!statted || !S_ISREG(st.st_mode)) {
        if (reason)
            *reason = "not a regular file";
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        if (reason)
            *reason = "writable by group or others";
        return false;
    }
    return true;
}

// The handle is left out on purpose and stays null in the copy, so one dlopen is never matched by
// two dlclose calls.
ZEBLoader::LibraryInfo::LibraryInfo(const LibraryInfo& other)
    : folder(other.folder), path(other.path), symbols(other.symbols), reserved(other.reserved), useCount(other.useCount)
{
}

ZEBLoader::LibraryInfo& ZEBLoader::LibraryInfo::operator=(const LibraryInfo& other)
{
    // The target keeps whatever handle it already had; only the descriptive fields are taken over.
    if (this != &other) {
        folder = other.folder;
        path = other.path;
        symbols = other.symbols;
        reserved = other.reserved;
        useCount = other.useCount;
    }
    return *this;
}

ZEBLoader::ZEBLoader() : libraryFolder_(DefaultLibraryFolder())
{
    AddDefaultSearchPaths();
}

// The order is the search priority, since LoadLibrary stops at the first folder with an acceptable
// file. Folders that do not exist or repeat an earlier one drop out in AddSearchPath.
void ZEBLoader::AddDefaultSearchPaths()
{
    char own[1024];
    if (GetOwnImageFolder(own, sizeof own)) {
        const std::string image(own);
        // For an image in "/A/B.app/Contents/MacOS" these give that folder, "/A/B.app/Contents",
        // "/A" and "/A/B.app/Contents/Frameworks".
        for (const char* relative : {"", "/..", "/../../..", "/../Frameworks"})
            AddSearchPath(image + relative);
    }
    const std::string bundle = GetMainBundlePath().GetString();
    if (!bundle.empty()) {
        AddSearchPath(bundle + "/Contents/Frameworks");
        AddSearchPath(bundle + "/Contents/SharedFrameworks");
        AddSearchPath(FolderOf(bundle));
    }
    std::string library;
    if (FindSystemFolder(kUserFolderDomain, kDomainLibraryFolderType, false, library))
        AddSearchPath(library + "/Frameworks");
    if (FindSystemFolder(kLocalFolderDomain, kDomainLibraryFolderType, false, library))
        AddSearchPath(library + "/Frameworks");
    if (FindSystemFolder(kLocalFolderDomain, kRootFolderType, false, library))
        AddSearchPath(library + "/System/Library/Frameworks");
    AddSearchPath(CurrentFolder());
}

bool ZEBLoader::AddSearchPath(const std::string& path)
{
    LoaderLock lock(g_loaderMutex);
    if (path.empty())
        return false;
    // Comparing resolved paths makes different spellings of one folder, such as "/b" and
    // "/a/../b", count as duplicates.
    const std::string resolved = RealPath(path);
    if (resolved.empty())
        return false;
    for (const auto& folder : searchFolders_)
        if (folder == resolved)
            return false;
    // Anyone who can write there could place a library of their own.
    if (IsFolderWritableByOthers(resolved))
        return false;
    searchFolders_.push_back(resolved);
    return true;
}

void ZEBLoader::AddSearchPathFromURL(const std::string& url, ZEBLoader* loader)
{
    if (url.empty() || !loader)
        return;
    const std::string path = FileURLPath(url);
    if (path.empty() || path.size() >= 1024 || access(path.c_str(), F_OK) != 0)
        return;
    loader->AddSearchPath(path);
}

char* GetOwnImageFolder(char* buffer, std::size_t size)
{
    if (!buffer || size == 0)
        return nullptr;
    Dl_info info{};
    std::string image;
    if (dladdr(reinterpret_cast<void*>(&GetOwnImageFolder), &info) != 0 && info.dli_fname &&
        std::strchr(info.dli_fname, '/'))
        image = RealPath(info.dli_fname);
    // The main program is named by how it was started; its file is known for
    // certain only to the kernel.
    if (image.empty())
        image = RealPath(compat::ExecutablePath());
    if (image.empty())
        return nullptr;
    const std::string folder = FolderOf(image);
    // One byte is kept for the terminator: with a 1024-byte buffer a folder of 1023 characters
    // fits and one of 1024 gives null. Nothing is written to the buffer on failure.
    if (folder.empty() || folder.size() >= size)
        return nullptr;
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    return buffer;
}

// Runs from UnloadAll with the lock held. Addresses handed out by GetSymbol must not be used
// afterwards.
ZEBLoader::~ZEBLoader()
{
    for (auto& entry : libraries_)
        Unload(entry.second);
}

// The engine library is looked for once, when the loader is created; later calls return the same
// object even if that search failed. The pointer is valid until UnloadAll.
ZEBLoader* ZEBLoader::Instance()
{
    LoaderLock lock(g_loaderMutex);
    if (!g_loader) {
        g_loader = new ZEBLoader();
        if (g_loader->LoadEngineLibrary())
            g_loader->engineAvailable = true;
    }
    return g_loader;
}

void ZEBLoader::UnloadAll()
{
    LoaderLock lock(g_loaderMutex);
    if (!g_loader)
        return;
    delete g_loader;
    g_loader = nullptr;
}

bool ZEBLoader::Exists()
{
    LoaderLock lock(g_loaderMutex);
    return g_loader != nullptr;
}

std::string ZEBLoader::DefaultLibraryFolder()
{
    const std::string bundle = GetMainBundlePath().GetString();
    if (bundle.empty())
        return {};
    const std::string holder = FolderOf(bundle);
    if (holder.empty())
        return {};
    // "/Apps/Setup.app" gives "/Apps/resources/libraries". For a bundle directly under the root
    // the holder is dropped, which avoids "//resources/libraries".
    return (holder == "/" ? std::string() : holder) + "/resources/libraries";
}

// Affects only names without a record, because LoadLibrary answers recorded names before it looks
// at any folder.
void ZEBLoader::SetLibraryFolder(const std::string& folder)
{
    LoaderLock lock(g_loaderMutex);
    libraryFolder_ = folder;
}

// The caller holds the lock. An empty file name is refused first, as the candidate would otherwise
// be the folder itself.
bool ZEBLoader::Locate(const std::string& folder, const std::string& file, const std::string& name)
{
    if (file.empty())
        return false;
    const std::string candidate = folder + "/" + file;
    if (access(candidate.c_str(), F_OK) != 0)
        return false;
    const std::string resolved = RealPath(candidate);
    if (resolved.empty() || !IsTrustedLibraryFile(resolved))
        return false;
    LibraryInfo info;
    info.folder = folder;
    info.path = resolved;
    info.useCount = 1;
    // The record goes under the requested name even when the alternative file was found, so
    // GetSymbol and Find need only that name.
    libraries_[name] = info;
    return true;
}

bool ZEBLoader::LoadLibrary(const std::string& name, const std::string& alternative)
{
    LoaderLock lock(g_loaderMutex);
    auto found = libraries_.find(name);
    if (found != libraries_.end()) {
        ++found->second.useCount;
        return true;
    }
    // The one folder beside the bundle when there is one; the search folders
    // only for a program that runs outside a bundle.
    const std::vector<std::string> only{libraryFolder_};
    // Both file names are tried in one folder before the next, so the alternative in an earlier
    // folder wins over the real name in a later one.
    for (const auto& folder : libraryFolder_.empty() ? searchFolders_ : only)
        if (Locate(folder, name, name) || Locate(folder, alternative, name))
            return true;
    return false;
}

void* ZEBLoader::GetSymbol(const std::string& library, const std::string& symbol)
{
    LoaderLock lock(g_loaderMutex);
    auto found = libraries_.find(library);
    if (found == libraries_.end())
        return nullptr;
    LibraryInfo& info = found->second;
    if (!info.handle) {
        // The file may have been swapped since it was located.
        if (!IsTrustedLibraryFile(info.path))
            return nullptr;
        // The working folder is moved to the library's own folder while it opens. If the present
        // one cannot be read it could not be restored, so the open is given up before anything
        // changes.
        const std::string saved = CurrentFolder();
        if (saved.empty())
            return nullptr;
        WorkingFolderGuard guard(saved);
        if (chdir(FolderOf(info.path).c_str()) != 0)
            return nullptr;
        // RTLD_NOW binds all functions at once, so an unresolved one fails here with null and not
        // in the middle of a later call. RTLD_LOCAL keeps the library's symbols from serving
        // libraries loaded later.
        info.handle = dlopen(info.path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!info.handle)
            return nullptr;
    }
    // Only addresses that were found are cached; a missing symbol goes to dlsym again on each
    // request.
    auto cached = info.symbols.find(symbol);
    if (cached != info.symbols.end() && cached->second)
        return cached->second;
    void* address = dlsym(info.handle, symbol.c_str());
    if (address)
        info.symbols[symbol] = address;
    return address;
}

bool ZEBLoader::LoadEngineLibrary()
{
    LoaderLock lock(g_loaderMutex);
    if (!engineLookedFor_) {
        // Set before the search so that a failure is remembered too and the folders are not
        // searched again.
        engineLookedFor_ = true;
        engineLocated = LoadLibrary("ZEB.dylib", "ZEB.dylib");
    }
    return engineLocated;
}

// The pointer leads into the map, whose entries do not move when others are added, so it holds
// until UnloadAll. The lock covers the lookup only, not later reads through the pointer.
const ZEBLoader::LibraryInfo* ZEBLoader::Find(const std::string& name) const
{
    LoaderLock lock(g_loaderMutex);
    auto found = libraries_.find(name);
    return found == libraries_.end() ? nullptr : &found->second;
}

void ZEBLoader::Unload(LibraryInfo& info)
{
    if (!info.handle)
        return;
    // The cached addresses belong to the closed image and go with the handle. If dlclose fails,
    // both are kept, since the library may still be loaded.
    if (dlclose(info.handle) == 0) {
        info.handle = nullptr;
        info.symbols.clear();
    }
}
