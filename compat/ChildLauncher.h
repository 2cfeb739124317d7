#pragma once
// The one place that starts a child process. Every program of the suite
// starts its children here, so that each child gets the same treatment:
// an argument vector (never a shell string), every descriptor above standard
// error closed before the program starts, SIGPIPE back to its default, the
// working folder entered by the child alone, and a failure to start the
// program reported to the caller as an error instead of as an exit status
// the program itself could have chosen. Children are started with
// posix_spawn, which does not copy this process (a fork of a process that
// maps many libraries costs more than the program it starts); only the
// detached start forks.
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace compat {

// Every argument with its terminating zero, back to back, and a pointer to
// the start of each, ended by a null pointer: what exec takes, built before
// the child starts because the child of a threaded process may not allocate.
struct FlatArguments {
    std::vector<char> buffer;
    std::vector<char*> pointers;

    FlatArguments() = default;
    FlatArguments(const FlatArguments&) = delete;
    FlatArguments& operator=(const FlatArguments&) = delete;
};
void BuildArgumentVector(const std::vector<std::string>& arguments, FlatArguments& out);

struct ChildOptions {
    // Put on the child's standard input, output and error; -1 leaves the
    // parent's. Pass close-on-exec descriptors: the child keeps only the
    // copies.
    int stdinFd = -1;
    int stdoutFd = -1;
    int stderrFd = -1;
    // The child's whole environment as "NAME=value"; null passes ours on.
    const std::vector<std::string>* environment = nullptr;
    // Entered by the child before the program starts; one that cannot be
    // entered leaves the child in ours. Empty: ours.
    std::string workingFolder;
    // A program name without "/" is looked up along PATH.
    bool searchPath = false;
    // The program starts in a session (and process group) of its own: it
    // holds no controlling terminal, and signals sent to our group or
    // session never reach it. Still our child, to be waited for.
    bool newSession = false;
    // The program runs in a session of its own as a grandchild that the
    // system adopts: it outlives us and nobody waits for it.
    bool detached = false;
};

// Starts arguments[0] (also the child's argument 0). Returns the child's
// process id; for a detached start 0 once the program runs. -1, with errno
// set, when it could not be started: an empty argument list (EINVAL), no
// pipe or process, or the exec's own error; such a child is already reaped.
pid_t LaunchChild(const std::vector<std::string>& arguments, const ChildOptions& options = {});

// Waits for the child, going on after an interrupted wait. False, with errno
// set, when waiting fails.
bool WaitForChild(pid_t pid, int& waitStatus);

}  // namespace compat
