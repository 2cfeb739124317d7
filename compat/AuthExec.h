#pragma once
// Running a program with administrator rights. There is no authorization
// dialog on Linux: a helper program (ZCOMPAT_AUTH_HELPER, default "sudo -n")
// is started with an argument vector, never through a shell.
//
// Asking for the right runs "<helper...> /bin/true": exit status 0 grants it;
// exit status 130 or an end by SIGINT means the user cancelled; anything else
// (including a helper that cannot be started) is a failure.
// Running a program runs "<helper...> <program> <arguments...>"; the helper's
// exit status is the program's.
#include <sys/types.h>

#include <string>
#include <vector>

namespace compat {

// The helper's argument vector: ZCOMPAT_AUTH_HELPER split at blanks (no
// quoting), or {"sudo", "-n"} when it is unset or blank.
std::vector<std::string> AuthHelperCommand();

enum class AuthAnswer { Granted = 0, Cancelled = 1, Failed = 2 };

// Asks the helper for the right. `status` receives the wait status of the
// check (-1 when it could not be run).
AuthAnswer RequestAdminRight(int* status = nullptr);

// Starts the program through the helper. With `stdoutFd` the program's
// standard output goes to a pipe whose read end is stored there (the caller
// closes it). False, with errno set, when the helper could not be started.
bool StartPrivileged(const std::string& program, const std::vector<std::string>& arguments, pid_t& pid,
                     int* stdoutFd = nullptr);

// Waits for a program started by StartPrivileged; false, with errno set, when
// the wait fails.
bool WaitPrivileged(pid_t pid, int& waitStatus);

}  // namespace compat
