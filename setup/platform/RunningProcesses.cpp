/*
 * Builds the process list from /proc and turns its entries into names fit for display.
 * GetProcessTable collects pids and short names, and ListRunningProcesses then follows each pid's
 * program link to get an executable name and the bundle around it. Display names are looked up
 * later, on demand, by ProcessDisplayNames::Of, and ProcessDisplayText joins such a name with the
 * executable name. A process can end between any two of these steps, so a failed read of one
 * process drops or shortens its entry and leaves the rest of the list intact.
 */
#include "setup/platform/RunningProcesses.h"

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <utility>

#include "compat/Bundle.h"

namespace {

bool ParsePid(const char* name, pid_t& pid)
{
    // strtol also takes leading blanks, signs and zeros, so the first character has to be 1 to 9.
    // This also turns away "self" and "..".
    if (*name < '1' || *name > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(name, &end, 10);
    // errno catches a number too large for long, *end catches a tail as in "12ab", and INT_MAX
    // keeps the cast to pid_t from changing the value.
    if (errno != 0 || *end != '\0' || value <= 0 || value > INT_MAX)
        return false;
    pid = static_cast<pid_t>(value);
    return true;
}

std::string ShortName(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// The program a process runs; nothing when the kernel does not tell (kernel
// threads, another user's process without the right, a process that ended).
std::optional<std::string> ProgramPath(pid_t pid)
{
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char buffer[PATH_MAX];
    const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0)
        return std::nullopt;
    // readlink writes no terminator, so the length has to come from its result.
    std::string path(buffer, static_cast<std::size_t>(n));
    // A program replaced or removed since it started still runs under its name.
    static const std::string kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        path.erase(path.size() - kDeleted.size());
    return path;
}

std::string LastComponent(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int GetProcessTable(std::vector<ProcessTableEntry>& out)
{
    out.clear();
    DIR* dir = opendir("/proc");
    // EIO stands in for an unset errno, because 0 would tell the caller that the table was read.
    if (!dir)
        return errno != 0 ? errno : EIO;
    while (dirent* entry = readdir(dir)) {
        pid_t pid = 0;
        if (ParsePid(entry->d_name, pid))
            out.push_back({pid, std::string()});
    }
    closedir(dir);
    std::sort(out.begin(), out.end(),
              [](const ProcessTableEntry& a, const ProcessTableEntry& b) { return a.pid < b.pid; });
    for (ProcessTableEntry& entry : out)
        entry.shortName = ShortName(entry.pid);
    // A process that ended while the table was read has no name any more.
    out.erase(
        std::remove_if(out.begin(), out.end(), [](const ProcessTableEntry& entry) { return entry.shortName.empty(); }),
        out.end());
    return 0;
}

bool ListRunningProcesses(std::vector<RunningProcess>& out)
{
    out.clear();
    std::vector<ProcessTableEntry> table;
    if (GetProcessTable(table) != 0)
        return true;
    for (const ProcessTableEntry& entry : table) {
        const std::optional<std::string> program = ProgramPath(entry.pid);
        if (!program) {
            // Without a program link, as with kernel threads, the process stays listed under its
            // short name and without a bundle.
            out.push_back({entry.shortName, std::string()});
            continue;
        }
        std::string executable = LastComponent(*program);
        if (executable.empty())
            continue;
        out.push_back({std::move(executable), compat::BundleOfExecutable(*program)});
    }
    return true;
}

std::string ProcessDisplayNames::Of(const RunningProcess& process)
{
    if (process.bundle.empty())
        return process.executable;
    auto found = bundleNames_.find(process.bundle);
    if (found == bundleNames_.end()) {
        // A missing name is stored as an empty string, so a bundle without one is not read again
        // for its next process.
        std::string name =
            compat::ForeignInfoString(process.bundle, "CFBundleName", kBundleInfoLimit).value_or(std::string());
        found = bundleNames_.emplace(process.bundle, std::move(name)).first;
    }
    return found->second.empty() ? process.executable : found->second;
}

std::string ProcessDisplayText(const std::string& executable, const std::string& display)
{
    if (display == executable)
        return display;
    return display + " (" + executable + ")";
}
