// VelmoZPM.dylib stand-in: the package-install library the Bootstrapper binds
// by name (eight entries) and Setup calls for its configuration-folder sync.
//
// Target location: "<root>/Library/Application Support/Velmo/ZPM/YCF", the
// root being compat's root folder. Nothing is made there before the first
// package install.
//
// Package format (a folder, conventionally "<name>.zpkg"):
//   package.txt   lines "key=value": "name" and "version" are required,
//                 "core=1" marks the core package; other keys are ignored
//   files/        a tree copied into the target location: regular files
//                 with their permission bits, and folders; links inside the
//                 package are followed (the media is read as it stands),
//                 other kinds are refused
// A package whose package.txt is missing or lacks name or version makes the
// disk-space check answer -6 and its install fail with -6.
//
// State kept in the target location:
//   ZPM.inventory  "name<TAB>version" of every installed package; a core
//                  package already listed with its version is not copied
//                  again and its install answers 30
//   RVM.inventory  written by zpm_createOrUpdateRVMInventory: the signature
//                  file's name and the inventory's packages
//
// Object creation takes an exclusive lock on
// "<root>/Library/Application Support/VelmoZPM.lock"; a second object (in any
// process) gets -15 while the first lives. With a slot of the application manager's non-deployment workflow
// lock (System V, "/tmp", 8744545) taken, creation answers -16.
//
// Chosen faults and records, beside this library file:
//   VelmoZPM.faults  lines "key=value":
//     create=N, diskspace=N, install=N, install.<name>=N, postinstall=N,
//     inventory=N, sync=N   the entry answers N without doing its work
//     free=BYTES            free space to assume instead of the volume's
//     delay=MS              pause after each file copied (to let a cancel in)
//     stophold=PATH         once a progress answer stops an install, records
//                           "held", then waits until a writer has opened and
//                           closed the FIFO at PATH before it answers
//                           (a test reads the caller's state meanwhile)
//     path=TEXT             the target-location text handed out ("null":
//                           none), for testing the caller's checks
//   VelmoZPM.calls   every call appended, one a line ("install <path>",
//                    "progress <ticks> -> <answer>", ...)
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "compat/Root.h"
#include "compat/Volumes.h"
#include "outside/zpm/zpm.h"

namespace fs = std::filesystem;

struct ZpmLibrary {
    int type = 0;
    int lockFd = -1;
    std::string target;
    std::string pathText;
    bool pathIsNull = false;
    ZpmProgressTicksCallback callback = nullptr;
};

namespace {

constexpr int32_t kStopped = -14;
constexpr int32_t kFailed = -1;
constexpr int32_t kSignatureMissing = -7;
constexpr key_t kNonDeploymentLockId = 8744545;
constexpr int kNonDeploymentSlots = 255;

std::string OwnFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || !info.dli_fname)
        return {};
    return fs::path(info.dli_fname).parent_path().string();
}

std::map<std::string, std::string> Faults()
{
    std::map<std::string, std::string> faults;
    std::ifstream in(OwnFolder() + "/VelmoZPM.faults");
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            faults.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return faults;
}

std::optional<int32_t> FaultResult(const std::string& key)
{
    const auto faults = Faults();
    const auto it = faults.find(key);
    if (it == faults.end())
        return std::nullopt;
    return static_cast<int32_t>(std::strtol(it->second.c_str(), nullptr, 10));
}

void Record(const std::string& line)
{
    std::ofstream out(OwnFolder() + "/VelmoZPM.calls", std::ios::app);
    out << line << '\n';
}

// The hold of "stophold": the FIFO's open blocks until a writer comes.
void HoldAfterStop()
{
    const auto faults = Faults();
    const auto it = faults.find("stophold");
    if (it == faults.end())
        return;
    Record("held");
    const int fd = ::open(it->second.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char byte;
        while (::read(fd, &byte, 1) > 0) {
        }
        ::close(fd);
    }
    Record("released");
}

std::string TargetLocation()
{
    return compat::UnderRoot("/Library/Application Support/Velmo/ZPM/YCF");
}

struct Package {
    std::string name, version;
    bool core = false;
    fs::path files;
};

bool ReadPackage(const std::string& path, Package& package)
{
    std::ifstream in(fs::path(path) / "package.txt");
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "name")
            package.name = value;
        if (key == "version")
            package.version = value;
        if (key == "core")
            package.core = value == "1";
    }
    package.files = fs::path(path) / "files";
    return !package.name.empty() && !package.version.empty();
}

// Regular files of the package with their sizes; false on anything else
// than files and folders.
bool PackageFiles(const Package& package, std::vector<std::pair<fs::path, std::uintmax_t>>& files)
{
    std::error_code ec;
    if (!fs::is_directory(package.files, ec))
        return true;  // a package may carry nothing
    for (auto it = fs::recursive_directory_iterator(package.files, fs::directory_options::follow_directory_symlink, ec);
         !ec && it != fs::end(it); it.increment(ec)) {
        const auto status = it->status();
        if (fs::is_directory(status))
            continue;
        if (!fs::is_regular_file(status))
            return false;
        files.emplace_back(it->path(), it->file_size());
    }
    return !ec;
}

std::vector<std::pair<std::string, std::string>> ReadInventory(const std::string& target)
{
    std::vector<std::pair<std::string, std::string>> entries;
    std::ifstream in(target + "/ZPM.inventory");
    std::string line;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        if (tab != std::string::npos)
            entries.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    return entries;
}

bool WriteInventory(const std::string& target, const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::ofstream out(target + "/ZPM.inventory", std::ios::trunc);
    for (const auto& [name, version] : entries)
        out << name << '\t' << version << '\n';
    return static_cast<bool>(out);
}

// Whether any slot of the application manager's non-deployment workflow lock
// is taken. A set that does not exist has no taker.
bool NonDeploymentWorkflowRunning()
{
    const key_t key = ftok("/tmp", kNonDeploymentLockId);
    if (key == -1)
        return false;
    const int id = semget(key, 0, 0);
    if (id == -1)
        return false;
    // ftok keeps 8 bits of the identifier, so other locks' one-semaphore
    // sets can share the key; only a set shaped like the counting lock counts.
    semid_ds info{};
    if (semctl(id, 0, IPC_STAT, &info) != 0 || info.sem_nsems != 2)
        return false;
    const int free = semctl(id, 0, GETVAL);
    return free >= 0 && free < kNonDeploymentSlots;
}

// Beside the shared folders rather than in them, so that taking the lock
// makes nothing below the target's parents.
std::string LockFile()
{
    return compat::UnderRoot("/Library/Application Support/VelmoZPM.lock");
}

// Copies one file, never through a link at the destination.
bool CopyOne(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (ec)
        return false;
    struct stat st {};
    if (lstat(to.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return false;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    return !ec;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t zpm_createLibraryRefWithType(ZpmLibraryRef* library, int32_t type)
{
    Record("create " + std::to_string(type));
    if (!library)
        return kFailed;
    if (auto fault = FaultResult("create"))
        return *fault;
    if (NonDeploymentWorkflowRunning())
        return ZPM_RESULT_NON_DEPLOYMENT_WORKFLOW_RUNNING;
    auto object = new ZpmLibrary;
    object->type = type;
    object->target = TargetLocation();
    const auto faults = Faults();
    if (const auto it = faults.find("path"); it != faults.end()) {
        object->pathIsNull = it->second == "null";
        object->pathText = it->second;
    } else {
        object->pathText = object->target;
    }
    object->lockFd = open(LockFile().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (object->lockFd < 0) {
        delete object;
        return kFailed;
    }
    if (flock(object->lockFd, LOCK_EX | LOCK_NB) != 0) {
        close(object->lockFd);
        delete object;
        return ZPM_RESULT_YCF_LOCKED;
    }
    *library = object;
    return ZPM_RESULT_OK;
}

__attribute__((visibility("default"))) int32_t zpm_freeLiraryRef(ZpmLibraryRef* library)
{
    Record("free");
    if (!library || !*library)
        return kFailed;
    close((*library)->lockFd);
    delete *library;
    *library = nullptr;
    return ZPM_RESULT_OK;
}

__attribute__((visibility("default"))) int32_t zpm_getCurrentZPMCFPath(ZpmLibraryRef library, const char** path)
{
    Record("path");
    if (!library || !path)
        return kFailed;
    *path = library->pathIsNull ? nullptr : library->pathText.c_str();
    return ZPM_RESULT_OK;
}

__attribute__((visibility("default"))) int32_t zpm_haveEnoughDiskSpaceToInstallPackages(ZpmLibraryRef library,
                                                                                        const char* const* packagePaths,
                                                                                        int32_t packageCount,
                                                                                        uint64_t* requiredSize)
{
    Record("diskspace " + std::to_string(packageCount));
    if (!library || !requiredSize || (packageCount > 0 && !packagePaths))
        return kFailed;
    if (auto fault = FaultResult("diskspace"))
        return *fault;
    uint64_t required = 0;
    for (int32_t i = 0; i < packageCount; ++i) {
        Package package;
        std::vector<std::pair<fs::path, std::uintmax_t>> files;
        if (!packagePaths[i] || !ReadPackage(packagePaths[i], package) || !PackageFiles(package, files))
            return ZPM_RESULT_MANIFEST_PARSE_FAILED;
        for (const auto& file : files)
            required += file.second;
    }
    *requiredSize = required;
    uint64_t free = 0;
    const auto faults = Faults();
    if (const auto it = faults.find("free"); it != faults.end()) {
        free = std::strtoull(it->second.c_str(), nullptr, 10);
    } else {
        fs::path existing = library->target;
        std::error_code ec;
        while (!fs::exists(existing, ec) && existing.has_parent_path() && existing != existing.parent_path())
            existing = existing.parent_path();
        if (!compat::GetFreeBytes(existing.string(), free))
            return kFailed;
    }
    return free >= required ? ZPM_RESULT_OK : ZPM_RESULT_INSUFFICIENT_DISK_SPACE;
}

__attribute__((visibility("default"))) int32_t zpm_registerProgressTicksCallback(ZpmLibraryRef library,
                                                                                 ZpmProgressTicksCallback callback)
{
    Record("callback");
    if (!library)
        return kFailed;
    library->callback = callback;
    return ZPM_RESULT_OK;
}

__attribute__((visibility("default"))) int32_t zpm_installPackage(ZpmLibraryRef library, const char* packagePath)
{
    Record(std::string("install ") + (packagePath ? packagePath : "(null)"));
    if (!library || !packagePath)
        return kFailed;
    Package package;
    std::vector<std::pair<fs::path, std::uintmax_t>> files;
    if (!ReadPackage(packagePath, package) || !PackageFiles(package, files))
        return ZPM_RESULT_MANIFEST_PARSE_FAILED;
    if (auto fault = FaultResult("install"))
        return *fault;
    if (auto fault = FaultResult("install." + package.name))
        return *fault;

    auto inventory = ReadInventory(library->target);
    for (const auto& entry : inventory)
        if (package.core && entry.first == package.name && entry.second == package.version)
            return ZPM_RESULT_CORE_PACKAGE_DONE;

    long delayMs = 0;
    if (const auto faults = Faults(); faults.count("delay"))
        delayMs = std::strtol(faults.at("delay").c_str(), nullptr, 10);
    std::uintmax_t total = 0, done = 0;
    for (const auto& file : files)
        total += file.second;
    std::error_code ec;
    fs::create_directories(library->target, ec);
    if (ec)
        return kFailed;
    for (const auto& [from, size] : files) {
        const fs::path to = fs::path(library->target) / from.lexically_relative(package.files);
        if (!CopyOne(from, to))
            return kFailed;
        done += size;
        if (delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        if (library->callback) {
            const float ticks = total == 0 ? 100.0f : static_cast<float>(100.0 * double(done) / double(total));
            const int32_t answer = library->callback(ticks);
            std::ostringstream line;
            line << "progress " << ticks << " -> " << answer;
            Record(line.str());
            if (answer == 1) {
                HoldAfterStop();
                return kStopped;
            }
        }
    }
    bool replaced = false;
    for (auto& entry : inventory)
        if (entry.first == package.name) {
            entry.second = package.version;
            replaced = true;
        }
    if (!replaced)
        inventory.emplace_back(package.name, package.version);
    return WriteInventory(library->target, inventory) ? ZPM_RESULT_OK : kFailed;
}

__attribute__((visibility("default"))) int32_t zpm_postInstallPackages(ZpmLibraryRef library)
{
    Record("postinstall");
    if (!library)
        return kFailed;
    if (auto fault = FaultResult("postinstall"))
        return *fault;
    return ZPM_RESULT_OK;
}

__attribute__((visibility("default"))) int32_t zpm_createOrUpdateRVMInventory(ZpmLibraryRef library,
                                                                              const char* signatureFilePath)
{
    Record(std::string("inventory ") + (signatureFilePath ? signatureFilePath : "(null)"));
    if (!library || !signatureFilePath)
        return kFailed;
    if (auto fault = FaultResult("inventory"))
        return *fault;
    std::error_code ec;
    if (!fs::is_regular_file(signatureFilePath, ec))
        return kSignatureMissing;
    std::ofstream out(library->target + "/RVM.inventory", std::ios::trunc);
    out << "signature=" << fs::path(signatureFilePath).filename().string() << '\n';
    for (const auto& [name, version] : ReadInventory(library->target))
        out << name << '=' << version << '\n';
    return out ? ZPM_RESULT_OK : kFailed;
}

__attribute__((visibility("default"))) int32_t zpm_syncFromPathToYCF(const char* path)
{
    Record(std::string("sync ") + (path ? path : "(null)"));
    if (!path)
        return kFailed;
    if (auto fault = FaultResult("sync"))
        return *fault;
    std::error_code ec;
    if (!fs::is_directory(path, ec))
        return kFailed;
    const std::string target = TargetLocation();
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::end(it); it.increment(ec)) {
        const auto status = it->symlink_status();
        if (fs::is_directory(status))
            continue;
        if (!fs::is_regular_file(status))
            return kFailed;
        if (!CopyOne(it->path(), fs::path(target) / it->path().lexically_relative(path)))
            return kFailed;
    }
    return ec ? kFailed : ZPM_RESULT_OK;
}

}  // extern "C"
