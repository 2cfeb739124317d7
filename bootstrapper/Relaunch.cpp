/*
 * Asks for the administrator right, starts this same executable again with the caller's arguments,
 * waits for it and adopts its exit status. The steps depend on each other in that order, and the
 * first one to fail logs its reason and ends the call. The unprivileged process does nothing else
 * here but wait.
 */
#include "bootstrapper/Relaunch.h"

#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

#include "bootstrapper/BootstrapperTypes.h"
#include "bootstrapper/support/FileLogger.h"
#include "compat/AuthExec.h"
#include "compat/Bundle.h"

int relaunchWithAdminRights(int argc, char** argv)
{
    FileLogger* log = FileLogger::instance();
    int status = -1;
    switch (compat::RequestAdminRight(&status)) {
        case compat::AuthAnswer::Granted:
            break;
        case compat::AuthAnswer::Cancelled:
            FileLogger::error(log, kSetupModule, "Authorization cancelled by user");
            return BootstrapperExitCode::AdminRightsRequired;
        case compat::AuthAnswer::Failed:
            FileLogger::error(log, kSetupModule, "Unable to copy authorization rights (%d)", status);
            return BootstrapperExitCode::AdminRightsRequired;
    }
    std::vector<std::string> arguments;
    // Starts at 1 because the program's path comes from ExecutablePath, not from argv. The null
    // test comes first, as a string must not be built from a null pointer. rfind with position 0
    // matches only at the beginning, so "-psn_0_1" is dropped and "x-psn_0" is kept.
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && std::string(argv[i]).rfind("-psn_", 0) != 0)
            arguments.push_back(argv[i]);
    }
    pid_t pid = -1;
    if (!compat::StartPrivileged(compat::ExecutablePath(), arguments, pid)) {
        FileLogger::error(log, kSetupModule, "AuthorizationExecuteWithPrivileges failed with status: %d", errno);
        return BootstrapperExitCode::AdminRightsRequired;
    }
    int waitStatus = 0;
    if (!compat::WaitPrivileged(pid, waitStatus)) {
        FileLogger::error(log, kSetupModule, "wait failed with error: %d", errno);
        return 1;
    }
    if (!WIFEXITED(waitStatus)) {
        // A privileged run killed by a signal did not succeed.
        FileLogger::error(log, kSetupModule, "privileged run ended by signal %d",
                          WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0);
        return 1;
    }
    FileLogger::debug(log, kSetupModule, "wait result: %d", WEXITSTATUS(waitStatus));
    // Only the low eight bits of an exit code survive, so a privileged run that exits with -10
    // arrives here as 246.
    return WEXITSTATUS(waitStatus);
}
