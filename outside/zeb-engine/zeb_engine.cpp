// ZEBEngine.dylib: a stand-in of the outside payload engine. Setup loads it
// from "resources/libraries" beside its bundle and calls its two entries with
// a controller (setup/engine/ZEBController.h). It installs a payload of our
// own small format (README.md beside this file) by copying the files of its
// media folder into INSTALLDIR, keeps a manifest of what it installed, and
// removes exactly that again. Every step asks the controller whether to go
// on; progress, start, end and the result go back through it. A run that
// stops part-way puts the install folder back as it was.
//
// Below INSTALLDIR no symbolic link is ever followed: every folder is opened
// with O_NOFOLLOW, files are written beside their target and renamed over it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "setup/engine/ZEBController.h"
#include "setup/platform/FileSystemPath.h"
#include "setup/platform/ThreadOperation.h"

// extern "C" keeps the entry names unmangled, so a host can look them up by plain name after
// loading the library, and default visibility exports them even if the build hides symbols.
#define ZEB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr const char* kDescriptorName = "payload.zeb";
constexpr const char* kFilesFolder = "files";
// Lives directly below INSTALLDIR and holds one "<code>.manifest" per installed payload, so
// several payloads can share an install folder without touching each other's records.
constexpr const char* kManifestFolder = ".ZEBEngine";
// Backup and temporary names are a dot, the target's name and the suffix, as in ".a.txt.zebbak"
// for "a.txt". They stand in the target's own folder, so moving between them is a plain rename
// within one directory.
constexpr const char* kBackupSuffix = ".zebbak";
constexpr const char* kTempSuffix = ".zebtmp";

// A closing file descriptor.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    // The source must be left at -1. Otherwise both objects would close the same number, and by
    // the second close the system may have given that number to another file.
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    // Closes what it held before taking over the new descriptor. Assigning an empty Fd() is
    // therefore the way this code closes a descriptor early, as PlaceFile does before its renames.
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            if (fd_ >= 0)
                close(fd_);
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // Lends the number without giving up ownership; the caller must not close it or use it after
    // this object is gone.
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

// The fault points and pace a payload chooses (descriptor lines).
struct Plan {
    long delayMs = 0;
    // The install loop numbers its files from 1, so the default 0 matches no file and leaves a
    // fault point switched off.
    long failAt = 0;  // 1-based file number; 0 none
    long cancelAt = 0;
    long permissionAt = 0;
    // The remove values reach a removal through the manifest and count the files still recorded
    // there, not the files of the original payload.
    long removeDelayMs = 0;
    long removeFailAt = 0;
    long removeCancelAt = 0;
    std::string code;
    std::vector<std::string> removalLines;  // the "remove-" lines, kept in the manifest
};

// The parsed form of one manifest file. ReadManifest fills it, DoInstall merges new entries into
// it, and DoRemove drops the entries it has dealt with before writing it back.
struct Manifest {
    std::string code;
    std::vector<std::string> folders;  // created by the engine; "." is INSTALLDIR itself
    std::vector<std::string> files;
    std::vector<std::string> removalLines;
};

// What one engine call does and how it reports.
class Run {
public:
    // Both pointers are borrowed and may be null. Without an operation nothing is logged, and
    // without a controller nothing is reported and the run goes on unasked.
    Run(ZEBController* controller, ThreadOperation* operation) : controller_(controller), operation_(operation) {}

    // The calls in this engine pass 2 with failures, 3 when a repair replaces an unreadable
    // manifest, and 4 with normal steps and cancellations.
    void Log(int level, const std::string& text)
    {
        if (operation_)
            operation_->Log(level, "ZEBEngine: " + text);
    }
    // A failure before anything was changed.
    bool Fail(const std::string& why)
    {
        // Logs the reason and reports the failed result, then returns false so that callers can
        // write "return run.Fail(...)". It takes nothing back, so whoever has already created
        // folders must roll back first.
        Log(2, why);
        Result(kZEBResultFailed);
        return false;
    }
    bool ShouldContinue() { return !controller_ || controller_->ShouldContinue(); }
    void Start()
    {
        if (controller_)
            controller_->OnStart();
    }
    void Progress(double percent)
    {
        if (controller_)
            controller_->OnProgress(percent);
    }
    // Both operations call this on their success paths alone, just before the result; a failed or
    // cancelled run reports its result without it.
    void End()
    {
        if (controller_)
            controller_->OnEnd();
    }
    void Result(int code)
    {
        if (controller_)
            controller_->OnResult(code);
    }
    void PermissionAcquired()
    {
        if (controller_)
            controller_->OnPermissionAcquired();
    }

private:
    ZEBController* controller_;
    ThreadOperation* operation_;
};

// A missing map, a missing key and an empty value all come back as an empty string, so callers
// need one check for the three cases.
std::string Property(const ZEBPropertyMap* properties, const char* key)
{
    if (!properties)
        return {};
    auto found = properties->find(key);
    return found == properties->end() ? std::string() : found->second;
}

// One path component that cannot leave its folder.
bool IsComponent(const std::string& text)
{
    // A slash or ".." could lead out of the folder, a NUL would cut the name short in the system
    // calls, and a newline would split one manifest entry into two lines.
    return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos &&
           text.find('\0') == std::string::npos && text.find('\n') == std::string::npos;
}

std::vector<std::string> Split(const std::string& relative)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(relative);
    // getline yields an empty part for a leading or doubled slash but none for a trailing one:
    // "a//b" gives "a", "", "b", while "a/b/" gives just "a", "b".
    while (std::getline(in, part, '/'))
        parts.push_back(part);
    return parts;
}

// A relative path made of components only.
bool IsRelativeInside(const std::string& relative)
{
    // The trailing slash needs its own test because Split drops it without a trace. Doubled
    // slashes are caught below, where the empty part fails IsComponent.
    if (relative.empty() || relative.front() == '/' || relative.back() == '/')
        return false;
    for (const auto& part : Split(relative))
        if (!IsComponent(part))
            return false;
    return true;
}

// Reads until end of file rather than trusting a size taken beforehand. On a read error it returns
// false and may leave the part read so far in `out`.
bool ReadWhole(const std::string& path, std::string& out)
{
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok())
        return false;
    out.clear();
    char buffer[8192];
    for (;;) {
        ssize_t n = read(fd.get(), buffer, sizeof buffer);
        // A signal can interrupt the read before any data arrives; that is no failure, so the read
        // is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// write may take fewer bytes than asked, so the loop moves the pointer on by what was taken until
// nothing is left. A size of 0 succeeds without a call.
bool WriteWhole(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ParseNumber(const std::string& text, long& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtol reports overflow through errno alone and does not clear it on success, so an old
    // error would otherwise look like a bad number.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The end check refuses trailing text: "12x" stops at the "x" and fails, as does "abc", where
    // nothing is converted. `out` is left untouched on each failure.
    if (errno != 0 || *end != '\0' || value < 0)
        return false;
    out = value;
    return true;
}

// Strict by design of its checks: a wrong first line, an unknown key or a bad number makes the
// whole descriptor fail. It may have filled part of `plan` by then, so callers must drop the plan
// when it returns false.
bool ReadPlan(const std::string& media, Plan& plan, std::string& error)
{
    std::string text;
    if (!ReadWhole(media + "/" + kDescriptorName, text)) {
        error = "cannot read " + media + "/" + kDescriptorName;
        return false;
    }
    std::istringstream in(text);
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        // getline strips the newline but leaves the carriage return of a CRLF file, which would
        // break both the first-line comparison and the number parsing.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (first) {
            first = false;
            if (line != "ZEBPayload 1") {
                error = "not a payload descriptor (first line \"" + line + "\")";
                return false;
            }
            continue;
        }
        if (line.empty() || line[0] == '#')
            continue;
        // The first blank divides key and value: "fail-at 3" gives "fail-at" and "3". A line
        // without a blank becomes a key with an empty value, which is then refused as a bad code
        // or a bad number.
        const auto blank = line.find(' ');
        const std::string key = line.substr(0, blank);
        const std::string value = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        long* number = nullptr;
        if (key == "code") {
            if (!IsComponent(value)) {
                error = "bad code \"" + value + "\"";
                return false;
            }
            plan.code = value;
            continue;
        }
        if (key == "delay-ms")
            number = &plan.delayMs;
        else if (key == "fail-at")
            number = &plan.failAt;
        else if (key == "cancel-at")
            number = &plan.cancelAt;
        else if (key == "permission-at")
            number = &plan.permissionAt;
        else if (key == "remove-delay-ms")
            number = &plan.removeDelayMs;
        else if (key == "remove-fail-at")
            number = &plan.removeFailAt;
        else if (key == "remove-cancel-at")
            number = &plan.removeCancelAt;
        // `number` is still null here for an unknown key, so a misspelt key is an error rather
        // than being skipped. If a key is repeated, the later value wins.
        if (!number || !ParseNumber(value, *number)) {
            error = "bad descriptor line \"" + line + "\"";
            return false;
        }
        // The line is kept word for word because the payload's media is not at hand during a
        // removal; the manifest carries it there. rfind with position 0 tests for the prefix.
        if (key.rfind("remove-", 0) == 0)
            plan.removalLines.push_back(line);
    }
    // `first` is still set only if the text had no line at all, a case the loop above cannot
    // report.
    if (first) {
        error = "empty payload descriptor";
        return false;
    }
    return true;
}

// Reads the lines that ReadPlan saved. Unlike ReadPlan it skips a line it cannot use, so a bad
// pace or fault setting does not keep an installed payload from being removed.
void ApplyRemovalLines(const std::vector<std::string>& lines, Plan& plan)
{
    for (const auto& line : lines) {
        const auto blank = line.find(' ');
        if (blank == std::string::npos)
            continue;
        const std::string key = line.substr(0, blank);
        long value = 0;
        if (!ParseNumber(line.substr(blank + 1), value))
            continue;
        if (key == "remove-delay-ms")
            plan.removeDelayMs = value;
        if (key == "remove-fail-at")
            plan.removeFailAt = value;
        if (key == "remove-cancel-at")
            plan.removeCancelAt = value;
    }
}

// The regular files below `folder`, as sorted relative paths; false on
// anything else (links, devices) or a name the manifest cannot hold.
bool ListFiles(const std::string& folder, const std::string& prefix, std::vector<std::string>& out, std::string& error)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        error = "cannot read the folder " + folder;
        return false;
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    // Names are collected and the folder closed before descending, so the recursion holds no open
    // directory for the levels above it.
    closedir(dir);
    // readdir promises no order. Sorting gives the files stable numbers, so "fail-at 2" strikes
    // the same file on each run: with "b.txt" and "a/x" the list is "a/x", "b.txt", and number 2
    // is "b.txt".
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        const std::string path = folder + "/" + name;
        const std::string relative = prefix.empty() ? name : prefix + "/" + name;
        struct stat st {};
        // lstat describes a link itself, so a link ends in the refusal below instead of being
        // taken for the file it points to.
        if (lstat(path.c_str(), &st) != 0 || !IsComponent(name)) {
            error = "unusable payload entry " + relative;
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            // A folder adds nothing of its own to the list. An empty payload folder is therefore
            // not created at the target.
            if (!ListFiles(path, relative, out, error))
                return false;
        } else if (S_ISREG(st.st_mode)) {
            out.push_back(relative);
        } else {
            error = "payload entry " + relative + " is neither a file nor a folder";
            return false;
        }
    }
    return true;
}

// Opens the folder of `relative` below `root` (a path of components), making
// missing folders when `created` is given (their relative paths are added).
// `leaf` gets the last component.
Fd OpenParent(int root, const std::string& relative, std::string& leaf, std::vector<std::string>* created)
{
    std::vector<std::string> parts = Split(relative);
    // `relative` must have at least one component, as back() on an empty list is undefined.
    // Callers pass names from ListFiles or manifest paths that went through IsRelativeInside.
    leaf = parts.back();
    parts.pop_back();
    // A duplicate, because `current` closes what it holds at each step and on return, and the
    // caller's root descriptor must stay open.
    Fd current(dup(root));
    std::string walked;
    for (const auto& part : parts) {
        walked = walked.empty() ? part : walked + "/" + part;
        // Opening one component at a time relative to the last applies O_NOFOLLOW to each of them;
        // on a whole path it would guard the last component alone. For "a/b/c.txt" this opens "a",
        // then "b" in it, and leaves "c.txt" as the leaf.
        int next = openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && created) {
            if (mkdirat(current.get(), part.c_str(), 0755) != 0)
                return Fd();
            // Recorded before the new folder is opened, so a failing open still leaves it listed
            // for rollback. Parents come before children here, which Rollback relies on.
            created->push_back(walked);
            next = openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0)
            return Fd();
        current = Fd(next);
    }
    return current;
}

bool Exists(int folder, const std::string& name, struct stat* st = nullptr)
{
    struct stat local {};
    // A symbolic link counts as existing in its own right, even when its target is missing, so
    // PlaceFile sets the link aside and does not touch what it points to.
    return fstatat(folder, name.c_str(), st ? st : &local, AT_SYMLINK_NOFOLLOW) == 0;
}

// The install folder's manifest of one payload.
std::string ManifestName(const std::string& code)
{
    return code + ".manifest";
}

// A true return with `found` false means that no manifest exists, which is no error. On a false
// return `manifest` may hold some of the lines, so it must not be used further.
bool ReadManifest(int root, const std::string& code, Manifest& manifest, bool& found, std::string& error)
{
    found = false;
    Fd folder(openat(root, kManifestFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.ok())
        return errno == ENOENT ? true : (error = "cannot open the manifest folder", false);
    Fd file(openat(folder.get(), ManifestName(code).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.ok())
        return errno == ENOENT ? true : (error = "cannot open the manifest", false);
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t n = read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = "cannot read the manifest";
            return false;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != "ZEBManifest 1") {
        error = "the manifest of " + code + " is damaged";
        return false;
    }
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        const auto blank = line.find(' ');
        const std::string key = line.substr(0, blank);
        const std::string value = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        // Paths are checked again on reading because a removal deletes what stands here; a line
        // such as "file ../x" makes the manifest fail instead of reaching outside INSTALLDIR.
        if (key == "code") {
            manifest.code = value;
        } else if (key == "folder" && (value == "." || IsRelativeInside(value))) {
            manifest.folders.push_back(value);
        } else if (key == "file" && IsRelativeInside(value)) {
            manifest.files.push_back(value);
        } else if (key.rfind("remove-", 0) == 0) {
            manifest.removalLines.push_back(line);
        } else {
            error = "the manifest of " + code + " has a bad line \"" + line + "\"";
            return false;
        }
    }
    // This also catches a manifest without a "code" line, since an empty code differs from the one
    // asked for.
    if (manifest.code != code) {
        error = "the manifest of " + code + " names another payload";
        return false;
    }
    found = true;
    return true;
}

// Written beside itself and renamed, so a manifest is whole or absent.
bool WriteManifest(int root, const Manifest& manifest, std::string& error)
{
    // EEXIST is the usual case after a first payload. Whether the existing entry is a real folder
    // is settled by the open below, which refuses files and links.
    if (mkdirat(root, kManifestFolder, 0755) != 0 && errno != EEXIST) {
        error = "cannot create the manifest folder";
        return false;
    }
    Fd folder(openat(root, kManifestFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.ok()) {
        error = "cannot open the manifest folder";
        return false;
    }
    std::string text = "ZEBManifest 1\ncode " + manifest.code + "\n";
    for (const auto& line : manifest.removalLines)
        text += line + "\n";
    for (const auto& f : manifest.folders)
        text += "folder " + f + "\n";
    for (const auto& f : manifest.files)
        text += "file " + f + "\n";
    const std::string name = ManifestName(manifest.code);
    const std::string temp = name + kTempSuffix;
    // A run that was cut off may have left its temporary file, and O_EXCL below would then fail.
    unlinkat(folder.get(), temp.c_str(), 0);
    Fd file(openat(folder.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    // The steps run left to right and stop at the first failure. The data is synced before the
    // rename, so the manifest's name is not moved to text still waiting to be written; until the
    // rename, a former manifest stays as it was.
    if (!file.ok() || !WriteWhole(file.get(), text.data(), text.size()) || fsync(file.get()) != 0 ||
        renameat(folder.get(), temp.c_str(), folder.get(), name.c_str()) != 0) {
        unlinkat(folder.get(), temp.c_str(), 0);
        error = "cannot write the manifest";
        return false;
    }
    return true;
}

void RemoveManifest(int root, const std::string& code)
{
    Fd folder(openat(root, kManifestFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.ok())
        return;
    unlinkat(folder.get(), ManifestName(code).c_str(), 0);
    // The manifest folder is closed before its removal. AT_REMOVEDIR fails on a folder with
    // entries, and that failure is meant to be ignored.
    folder = Fd();
    unlinkat(root, kManifestFolder, AT_REMOVEDIR);  // only when no other payload keeps one
}

// Copies one file into place; the former file, if any, is kept as a backup
// until the run commits.
bool PlaceFile(int source, const struct stat& sourceStat, int folder, const std::string& leaf, bool& replaced,
               std::string& error)
{
    // The data is first written under a temporary name, so a failed or partial copy does not touch
    // the former file. A failure after this point cleans up here, because the journal learns of a
    // file once it is in place.
    const std::string temp = "." + leaf + kTempSuffix;
    unlinkat(folder, temp.c_str(), 0);
    // Mode 0600 keeps the file closed to other users while it is incomplete; the final mode
    // follows after the copy.
    Fd out(openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.ok()) {
        error = std::string("cannot create a file: ") + std::strerror(errno);
        return false;
    }
    char buffer[65536];
    for (;;) {
        ssize_t n = read(source, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (n > 0 && !WriteWhole(out.get(), buffer, static_cast<std::size_t>(n)))) {
            error = std::string("cannot copy: ") + std::strerror(errno);
            unlinkat(folder, temp.c_str(), 0);
            return false;
        }
        if (n == 0)
            break;
    }
    // No set-id bits travel with a payload file.
    fchmod(out.get(), sourceStat.st_mode & 0777);
    out = Fd();
    struct stat existing {};
    replaced = Exists(folder, leaf, &existing);
    if (replaced && S_ISDIR(existing.st_mode)) {
        unlinkat(folder, temp.c_str(), 0);
        error = "a folder stands where the file goes";
        return false;
    }
    const std::string backup = "." + leaf + kBackupSuffix;
    if (replaced) {
        unlinkat(folder, backup.c_str(), 0);
        // Renaming the former file keeps its content, owner and mode, so a rollback needs just
        // another rename to restore it exactly.
        if (renameat(folder, leaf.c_str(), folder, backup.c_str()) != 0) {
            unlinkat(folder, temp.c_str(), 0);
            error = std::string("cannot set the former file aside: ") + std::strerror(errno);
            return false;
        }
    }
    // If this rename fails, the former file has already been moved away, so it is moved back
    // before the error is returned.
    if (renameat(folder, temp.c_str(), folder, leaf.c_str()) != 0) {
        error = std::string("cannot put the file in place: ") + std::strerror(errno);
        if (replaced)
            renameat(folder, backup.c_str(), folder, leaf.c_str());
        unlinkat(folder, temp.c_str(), 0);
        return false;
    }
    return true;
}

// Everything an install run changed, to commit or to take back.
struct Journal {
    struct Placed {
        std::string relative;
        // True if a backup of the former file exists, which Rollback restores and Commit deletes.
        bool replaced;
    };
    std::vector<std::string> createdAbove;  // INSTALLDIR and its parents, absolute
    std::vector<std::string> createdFolders;
    std::vector<Placed> placed;

    // The list is filled when INSTALLDIR was missing at the start, so a non-empty list is what
    // lets the manifest claim the install folder itself.
    bool CreatedRoot() const { return !createdAbove.empty(); }
    // Works backwards: files, then the folders below INSTALLDIR, then INSTALLDIR and its parents,
    // since a folder can be removed only when empty. A root of -1 skips the first two parts, for a
    // failure before the install folder was open.
    void Rollback(int root)
    {
        for (auto it = placed.rbegin(); root >= 0 && it != placed.rend(); ++it) {
            std::string leaf;
            Fd folder = OpenParent(root, it->relative, leaf, nullptr);
            if (!folder.ok())
                continue;
            // The new file goes first; where one was replaced, the backup then takes its name
            // again.
            unlinkat(folder.get(), leaf.c_str(), 0);
            if (it->replaced)
                renameat(folder.get(), ("." + leaf + kBackupSuffix).c_str(), folder.get(), leaf.c_str());
        }
        // Reverse order of creation puts children first: with "a" and "a/b" created, "a/b" goes
        // and "a" is then empty.
        for (auto it = createdFolders.rbegin(); root >= 0 && it != createdFolders.rend(); ++it)
            unlinkat(root, it->c_str(), AT_REMOVEDIR);
        for (auto it = createdAbove.rbegin(); it != createdAbove.rend(); ++it)
            rmdir(it->c_str());
    }
    // Deletes the backups, after which replaced files can no longer be restored. It must therefore
    // follow the last step that can fail.
    void Commit(int root)
    {
        for (const auto& p : placed) {
            if (!p.replaced)
                continue;
            std::string leaf;
            Fd folder = OpenParent(root, p.relative, leaf, nullptr);
            if (folder.ok())
                unlinkat(folder.get(), ("." + leaf + kBackupSuffix).c_str(), 0);
        }
    }
};

void Pace(long ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Checks its input and reads the payload before changing anything, then copies file by file with a
// journal, writes the manifest and commits. Failures in the first part go through Fail, those
// during copying through `stop`, which rolls back first.
bool DoInstall(Run& run, const FileSystemPath* mediaPath, const ZEBPropertyMap* properties,
               const std::vector<std::string>* upgraded)
{
    const std::string media = mediaPath ? mediaPath->GetString() : std::string();
    const std::string installDir = Property(properties, "INSTALLDIR");
    const std::string code = Property(properties, "velmoCode");
    // A repair copies the same way as a first install. The difference, apart from the log text, is
    // that an unreadable manifest is replaced instead of ending the run.
    const bool repair = Property(properties, "installMode") == "Reinstall";
    if (media.empty())
        return run.Fail("no media path");
    if (installDir.empty() || installDir.front() != '/')
        return run.Fail("no absolute INSTALLDIR");
    if (!IsComponent(code))
        return run.Fail("no usable velmoCode");

    Plan plan;
    std::string error;
    if (!ReadPlan(media, plan, error))
        return run.Fail(error);
    // The code line of a descriptor is optional; without it the payload is accepted under whatever
    // code the caller gave.
    if (!plan.code.empty() && plan.code != code)
        return run.Fail("the payload at " + media + " is " + plan.code + ", not " + code);
    std::vector<std::string> files;
    if (!ListFiles(media + "/" + kFilesFolder, "", files, error))
        return run.Fail(error);
    run.Log(4, std::string(repair ? "repairing " : "installing ") + code + " from " + media + " into " + installDir +
                   " (" + std::to_string(files.size()) + " files)");
    if (upgraded)
        for (const auto& replaced : *upgraded)
            run.Log(4, code + " replaces " + replaced);

    Journal journal;
    struct stat st {};
    if (stat(installDir.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return run.Fail("cannot reach " + installDir);
        std::string walked;
        // Creates the missing part of the path from the top and notes what it really made. For
        // "/A/B" with "/A" present, mkdir reports EEXIST for "/A", and "/A/B" alone enters the
        // journal.
        for (const auto& part : Split(installDir.substr(1))) {
            if (part.empty())
                continue;
            walked += "/" + part;
            if (mkdir(walked.c_str(), 0755) == 0) {
                journal.createdAbove.push_back(walked);
            } else if (errno != EEXIST) {
                journal.Rollback(-1);
                return run.Fail("cannot create " + walked + ": " + std::strerror(errno));
            }
        }
    }
    // INSTALLDIR itself may be reached through a link, as there is no O_NOFOLLOW here; the rule
    // starts below it. From now on the work in the folder goes through this descriptor.
    Fd root(open(installDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.ok()) {
        journal.Rollback(-1);
        return run.Fail("cannot open " + installDir);
    }

    // Rolls back before reporting, so the folder is already restored when the controller hears of
    // the result.
    auto stop = [&](int result, const std::string& why) {
        journal.Rollback(root.get());
        if (result == kZEBResultCancelled)
            run.Log(4, why);
        else
            run.Log(2, why);
        run.Result(result);
        return false;
    };

    const std::size_t count = files.size();
    for (std::size_t i = 0; i < count; ++i) {
        const long number = static_cast<long>(i) + 1;
        // The wait comes before the question, so a cancel made during the pause takes effect
        // before the next file is touched.
        Pace(plan.delayMs);
        if (!run.ShouldContinue())
            return stop(kZEBResultCancelled, "cancelled before " + files[i]);
        if (plan.permissionAt == number)
            run.PermissionAcquired();
        if (plan.cancelAt == number)
            return stop(kZEBResultCancelled, "the payload cancels before " + files[i]);
        if (plan.failAt == number)
            return stop(kZEBResultFailed, "the payload fails before " + files[i]);

        Fd source(open((media + "/" + kFilesFolder + "/" + files[i]).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat sourceStat {};
        // The mode is taken from the opened file rather than by path, so it belongs to the same
        // file whose bytes are copied.
        if (!source.ok() || fstat(source.get(), &sourceStat) != 0)
            return stop(kZEBResultFailed, "cannot read the payload file " + files[i]);
        std::string leaf;
        // Folders made here enter the journal at once, so they are taken back even if the file
        // itself cannot be placed.
        Fd folder = OpenParent(root.get(), files[i], leaf, &journal.createdFolders);
        if (!folder.ok())
            return stop(kZEBResultFailed, "cannot make the folder of " + files[i] + ": " + std::strerror(errno));
        bool replaced = false;
        if (!PlaceFile(source.get(), sourceStat, folder.get(), leaf, replaced, error))
            return stop(kZEBResultFailed, files[i] + ": " + error);
        journal.placed.push_back({files[i], replaced});
        // With four files this reports 25, 50, 75 and 100. The count cannot be 0 inside the loop.
        run.Progress(100.0 * static_cast<double>(number) / static_cast<double>(count));
    }
    // An empty payload never enters the loop, so the controller is asked once here instead.
    if (count == 0 && !run.ShouldContinue())
        return stop(kZEBResultCancelled, "cancelled");

    // What an earlier install recorded stays recorded (a repair adds nothing
    // new, but the folders the first install made are still to go on removal).
    Manifest manifest;
    bool found = false;
    if (!ReadManifest(root.get(), code, manifest, found, error)) {
        if (!repair)
            return stop(kZEBResultFailed, error);
        run.Log(3, error + "; written anew");
        // Clears lines that ReadManifest may have stored before it met the bad one.
        manifest = Manifest();
    }
    manifest.code = code;
    // Removal settings are replaced by those of the current payload, while folders and files are
    // merged without duplicates. If "a" and "b" were recorded and this payload brings "b" and "c",
    // a later removal takes "a", "b" and "c".
    manifest.removalLines = plan.removalLines;
    if (journal.CreatedRoot() &&
        std::find(manifest.folders.begin(), manifest.folders.end(), ".") == manifest.folders.end())
        manifest.folders.push_back(".");
    for (const auto& f : journal.createdFolders)
        if (std::find(manifest.folders.begin(), manifest.folders.end(), f) == manifest.folders.end())
            manifest.folders.push_back(f);
    for (const auto& f : files)
        if (std::find(manifest.files.begin(), manifest.files.end(), f) == manifest.files.end())
            manifest.files.push_back(f);
    // The manifest is written while the backups still exist, so a failure here can still undo the
    // copy. Commit comes after it for that reason.
    if (!WriteManifest(root.get(), manifest, error))
        return stop(kZEBResultFailed, error);
    journal.Commit(root.get());

    run.End();
    run.Result(kZEBResultSucceeded);
    run.Log(4, std::string(repair ? "repaired " : "installed ") + code);
    return true;
}

// Works from the manifest alone: deletes the recorded files in order, then the manifest, then the
// recorded folders. There is no rollback; a run that stops early records what is left instead.
bool DoRemove(Run& run, const std::string* payloadCode, const ZEBPropertyMap* properties)
{
    const std::string code = payloadCode ? *payloadCode : std::string();
    const std::string installDir = Property(properties, "INSTALLDIR");
    // The code becomes part of the manifest's file name, so it has to be a plain component.
    if (!IsComponent(code))
        return run.Fail("no usable payload code");
    if (installDir.empty() || installDir.front() != '/')
        return run.Fail("no absolute INSTALLDIR");
    // Nothing recorded (the install folder or the manifest is gone) means
    // nothing of the payload is there: a removal that already ran, as when
    // the installer that asked for it died before it could record it.
    auto nothingThere = [&]() {
        run.Log(4, "nothing recorded for " + code + " in " + installDir + ": nothing to remove");
        run.End();
        run.Result(kZEBResultSucceeded);
        return true;
    };
    Fd root(open(installDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.ok())
        return errno == ENOENT ? nothingThere() : run.Fail("cannot open " + installDir);
    Manifest manifest;
    bool found = false;
    std::string error;
    if (!ReadManifest(root.get(), code, manifest, found, error))
        return run.Fail(error);
    if (!found)
        return nothingThere();
    Plan plan;
    ApplyRemovalLines(manifest.removalLines, plan);
    run.Log(4, "removing " + code + " from " + installDir + " (" + std::to_string(manifest.files.size()) + " files)");

    // What is left stays recorded, so a later removal can finish the job.
    auto stop = [&](std::size_t removed, int result, const std::string& why) {
        // With five files and "remove-fail-at 3", two are deleted and three stay recorded. The
        // next removal counts those three from 1, stops again at its third and leaves one; the run
        // after that finishes.
        manifest.files.erase(manifest.files.begin(), manifest.files.begin() + static_cast<long>(removed));
        std::string ignored;
        if (!WriteManifest(root.get(), manifest, ignored))
            run.Log(2, ignored);
        run.Log(result == kZEBResultCancelled ? 4 : 2, why);
        run.Result(result);
        return false;
    };

    const std::size_t count = manifest.files.size();
    for (std::size_t i = 0; i < count; ++i) {
        const long number = static_cast<long>(i) + 1;
        // A reference into the list that `stop` shortens. The messages below are built from it
        // before `stop` runs, so they stay valid.
        const std::string& relative = manifest.files[i];
        Pace(plan.removeDelayMs);
        if (!run.ShouldContinue())
            return stop(i, kZEBResultCancelled, "cancelled before removing " + relative);
        if (plan.removeCancelAt == number)
            return stop(i, kZEBResultCancelled, "the payload cancels before removing " + relative);
        if (plan.removeFailAt == number)
            return stop(i, kZEBResultFailed, "the payload fails before removing " + relative);
        std::string leaf;
        Fd folder = OpenParent(root.get(), relative, leaf, nullptr);
        if (folder.ok()) {
            // A file that is already missing counts as removed, so a user's own deletion does not
            // block the removal.
            if (unlinkat(folder.get(), leaf.c_str(), 0) != 0 && errno != ENOENT)
                return stop(i, kZEBResultFailed, "cannot remove " + relative + ": " + std::strerror(errno));
        } else if (errno != ENOENT) {
            return stop(i, kZEBResultFailed, "cannot reach " + relative + ": " + std::strerror(errno));
        }
        run.Progress(100.0 * static_cast<double>(number) / static_cast<double>(count));
    }
    // Must come before the folders: while the manifest folder is there, INSTALLDIR is not empty
    // and could not be removed.
    RemoveManifest(root.get(), code);
    // Deepest first; a folder another payload still uses is not empty and stays.
    std::vector<std::string> folders = manifest.folders;
    // A folder's path is longer than that of its parent, so sorting by length puts "a/b" before
    // "a". Folders of equal length cannot contain each other, so their order does not matter.
    std::sort(folders.begin(), folders.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    bool removeRoot = false;
    for (const auto& f : folders) {
        // INSTALLDIR is put off until the loop has finished, since the other recorded folders lie
        // inside it.
        if (f == ".")
            removeRoot = true;
        else
            unlinkat(root.get(), f.c_str(), AT_REMOVEDIR);
    }
    root = Fd();
    // Also fails quietly when the folder still holds something, such as a user's files or another
    // payload.
    if (removeRoot)
        rmdir(installDir.c_str());

    run.End();
    run.Result(kZEBResultSucceeded);
    run.Log(4, "removed " + code);
    return true;
}

}  // namespace

// Installs or repairs a payload. The start is reported before the input is checked, so a call with
// an unusable path or code gives a start followed by a failed result.
ZEB_EXPORT bool ZEBEngineDoPayloadOperation(ZEBController* controller, ThreadOperation* operation,
                                            const FileSystemPath* mediaPath, const ZEBPropertyMap* properties,
                                            const std::vector<std::string>* upgraded)
{
    Run run(controller, operation);
    run.Start();
    // An exception such as a failed allocation inside the operation ends here as a logged failure
    // and a false return.
    try {
        return DoInstall(run, mediaPath, properties, upgraded);
    } catch (...) {
        run.Log(2, "unexpected failure");
        return false;
    }
}

// Removes a payload by its code. It takes no media path, because the manifest in INSTALLDIR holds
// what the removal needs.
ZEB_EXPORT bool ZEBEngineDoPayloadOperation2(ZEBController* controller, ThreadOperation* operation,
                                             const std::string* payloadCode, const ZEBPropertyMap* properties)
{
    Run run(controller, operation);
    run.Start();
    try {
        return DoRemove(run, payloadCode, properties);
    } catch (...) {
        run.Log(2, "unexpected failure");
        return false;
    }
}
