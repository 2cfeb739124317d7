#pragma once

// The machine's running processes, named as a user knows them.

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

// One process of the kernel's table.
struct ProcessTableEntry {
    pid_t pid = 0;
    // The kernel's short command name (at most 15 characters).
    std::string shortName;
};

// One running process: the file name of its program, or the short command
// name when the program cannot be read, and the application bundle the
// program sits in (empty when none). The listing reads nothing of the
// bundle: its display name is read only for a process that is shown.
struct RunningProcess {
    std::string executable;
    std::string bundle;

    bool operator==(const RunningProcess&) const = default;
};

// The largest Info.plist a display name is read from. Real ones hold a few
// kB; anyone can run a program inside a bundle of their own, and root reads
// it only this far.
constexpr std::size_t kBundleInfoLimit = 64 * 1024;

// The display names of one scan: each bundle's Info.plist is read at most
// once, however many of its processes are shown.
class ProcessDisplayNames {
public:
    // The bundle's CFBundleName when the process has a bundle whose
    // Info.plist is a plain file of at most kBundleInfoLimit bytes naming it
    // (a link at Info.plist is not followed); else the executable name.
    std::string Of(const RunningProcess& process);

private:
    std::map<std::string, std::string> bundleNames_;  // empty: the bundle has none
};

// The processes in pid order. 0, or the errno of reading the table.
int GetProcessTable(std::vector<ProcessTableEntry>& out);

// Clears `out` and fills it. A table that cannot be read gives an empty list;
// the result is true either way.
bool ListRunningProcesses(std::vector<RunningProcess>& out);

// The display name, followed by " (executable)" when the two differ.
std::string ProcessDisplayText(const std::string& executable, const std::string& display);
