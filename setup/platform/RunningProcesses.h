#pragma once

// The machine's running processes, named as a user knows them.

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

// One process of the kernel's table.
struct ProcessTableEntry {
    pid_t pid = 0;
    // The kernel's short command name (at most 15 characters).
    std::string shortName;
};

// (executable name, display name). The executable name is the file name of
// the process's program, or the short command name when the program cannot
// be read; the display name is the bundle name of a program inside an
// application bundle, else the executable name.
using RunningProcess = std::pair<std::string, std::string>;

// The processes in pid order. 0, or the errno of reading the table.
int GetProcessTable(std::vector<ProcessTableEntry>& out);

// Clears `out` and fills it. A table that cannot be read gives an empty list;
// the result is true either way.
bool ListRunningProcesses(std::vector<RunningProcess>& out);

// The display name, followed by " (executable)" when the two differ.
std::string ProcessDisplayText(const RunningProcess& process);
