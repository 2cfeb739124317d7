#include "setup/engine/ZEBLoader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "setup/platform/SystemFolders.h"

namespace {

ZEBLoader* g_loader = nullptr;

std::string RealPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

std::string CurrentFolder() {
    std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
    return cwd ? std::string(cwd.get()) : std::string();
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Restores the working folder on every path out of an open.
class WorkingFolderGuard {
public:
    explicit WorkingFolderGuard(std::string saved) : saved_(std::move(saved)) {}
    ~WorkingFolderGuard() {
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

bool IsTrustedLibraryFile(const std::string& path, std::string* reason) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (reason) *reason = "cannot be opened";
        return false;
    }
    struct stat st {};
    const bool statted = fstat(fd, &st) == 0;
    close(fd);
    if (!statted || !S_ISREG(st.st_mode)) {
        if (reason) *reason = "not a regular file";
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        if (reason) *reason = "writable by group or others";
        return false;
    }
    return true;
}

ZEBLoader::LibraryInfo::LibraryInfo(const LibraryInfo& other)
    : folder(other.folder), path(other.path), symbols(other.symbols), reserved(other.reserved),
      useCount(other.useCount) {}

ZEBLoader::LibraryInfo& ZEBLoader::LibraryInfo::operator=(const LibraryInfo& other) {
    if (this != &other) {
        folder = other.folder;
        path = other.path;
        symbols = other.symbols;
        reserved = other.reserved;
        useCount = other.useCount;
    }
    return *this;
}

ZEBLoader::ZEBLoader() : libraryFolder_(DefaultLibraryFolder()) {}

ZEBLoader::~ZEBLoader() {
    for (auto& entry : libraries_) Unload(entry.second);
}

ZEBLoader* ZEBLoader::Instance() {
    if (!g_loader) {
        g_loader = new ZEBLoader();
        if (g_loader->LoadEngineLibrary()) g_loader->engineAvailable = true;
    }
    return g_loader;
}

void ZEBLoader::UnloadAll() {
    if (!g_loader) return;
    delete g_loader;
    g_loader = nullptr;
}

bool ZEBLoader::Exists() { return g_loader != nullptr; }

std::string ZEBLoader::DefaultLibraryFolder() {
    const std::string bundle = GetMainBundlePath().GetString();
    if (bundle.empty()) return {};
    const std::string holder = FolderOf(bundle);
    if (holder.empty()) return {};
    return (holder == "/" ? std::string() : holder) + "/resources/libraries";
}

void ZEBLoader::SetLibraryFolder(const std::string& folder) { libraryFolder_ = folder; }

bool ZEBLoader::Locate(const std::string& folder, const std::string& file, const std::string& name) {
    if (file.empty()) return false;
    const std::string candidate = folder + "/" + file;
    if (access(candidate.c_str(), F_OK) != 0) return false;
    const std::string resolved = RealPath(candidate);
    if (resolved.empty() || !IsTrustedLibraryFile(resolved)) return false;
    LibraryInfo info;
    info.folder = folder;
    info.path = resolved;
    info.useCount = 1;
    libraries_[name] = info;
    return true;
}

bool ZEBLoader::LoadLibrary(const std::string& name, const std::string& alternative) {
    auto found = libraries_.find(name);
    if (found != libraries_.end()) {
        ++found->second.useCount;
        return true;
    }
    if (libraryFolder_.empty()) return false;
    // The one folder beside the bundle; never the working folder or the
    // user's folders, where anyone could plant a library.
    return Locate(libraryFolder_, name, name) || Locate(libraryFolder_, alternative, name);
}

void* ZEBLoader::GetSymbol(const std::string& library, const std::string& symbol) {
    auto found = libraries_.find(library);
    if (found == libraries_.end()) return nullptr;
    LibraryInfo& info = found->second;
    if (!info.handle) {
        // The file may have been swapped since it was located.
        if (!IsTrustedLibraryFile(info.path)) return nullptr;
        const std::string saved = CurrentFolder();
        if (saved.empty()) return nullptr;
        WorkingFolderGuard guard(saved);
        if (chdir(FolderOf(info.path).c_str()) != 0) return nullptr;
        info.handle = dlopen(info.path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!info.handle) return nullptr;
    }
    auto cached = info.symbols.find(symbol);
    if (cached != info.symbols.end() && cached->second) return cached->second;
    void* address = dlsym(info.handle, symbol.c_str());
    if (address) info.symbols[symbol] = address;
    return address;
}

bool ZEBLoader::LoadEngineLibrary() {
    if (!engineLookedFor_) {
        engineLookedFor_ = true;
        engineLocated = LoadLibrary("ZEB.dylib", "ZEB.dylib");
    }
    return engineLocated;
}

const ZEBLoader::LibraryInfo* ZEBLoader::Find(const std::string& name) const {
    auto found = libraries_.find(name);
    return found == libraries_.end() ? nullptr : &found->second;
}

void ZEBLoader::Unload(LibraryInfo& info) {
    if (!info.handle) return;
    if (dlclose(info.handle) == 0) {
        info.handle = nullptr;
        info.symbols.clear();
    }
}
