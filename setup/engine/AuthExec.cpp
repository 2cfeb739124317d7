/*
 * Obtains the administrator right, then starts one command with it, passes on its output and waits
 * for its end. PreAuthorize records a granted right in authorized_, and Execute refuses to start
 * without it or without a command, so both must be set first.
 */
#include "setup/engine/AuthExec.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "compat/AuthExec.h"

int AuthExec::PreAuthorize()
{
    int status = -1;
    switch (compat::RequestAdminRight(&status)) {
        case compat::AuthAnswer::Granted:
            authorized_ = true;
            return Granted;
        case compat::AuthAnswer::Cancelled:
            std::fprintf(stderr, "Authorization cancelled by user\n");
            return CancelledByUser;
        case compat::AuthAnswer::Failed:
            break;
    }
    std::fprintf(stderr, "Unable to copy authorization rights (%d)\n", status);
    return Failure;
}

bool AuthExec::Execute()
{
    if (!authorized_) {
        std::fprintf(stderr, "Must authorize before execution\n");
        return false;
    }
    if (command_.empty()) {
        std::fprintf(stderr, "No command specified\n");
        return false;
    }
    pid_t pid = -1;
    int out = -1;
    if (!compat::StartPrivileged(command_, arguments_, pid, stdoutDelegate_ ? &out : nullptr)) {
        std::fprintf(stderr, "AuthorizationExecuteWithPrivileges failed with status: %d\n", errno);
        return false;
    }
    // The output is read to its end before the wait; the other way round, a program whose output
    // nobody drains could block and never exit.
    if (stdoutDelegate_) {
        ProcessFile(out);
        close(out);
    }
    int status = 0;
    if (!compat::WaitPrivileged(pid, status)) {
        std::fprintf(stderr, "wait failed with error: %d\n", errno);
        waitStatus_ = -1;
        return false;
    }
    waitStatus_ = status;
    // True does not mean the program succeeded: one that exits with an error also ends here, and
    // only waitStatus_ tells.
    return true;
}

void AuthExec::ProcessFile(int fd)
{
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            stdoutDelegate_(buffer, static_cast<size_t>(n));
            continue;
        }
        // An interrupted read is not the end of the output. Any other error ends the loop just as
        // end of file does.
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    stdoutDelegate_(nullptr, 0);
}
