// Entry of Setup: opens the pipes to the parent installer, builds the
// application object, makes sure the work runs as root (re-running itself
// through the administrator-right helper when it does not), and runs.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compat/Bundle.h"
#include "setup/engine/AuthExec.h"
#include "setup/engine/ExitCodes.h"
#include "setup/engine/IpcPipes.h"
#include "setup/engine/SetupApp.h"
#include "setup/engine/SetupWiring.h"
#include "setup/engine/UIRequests.h"
#include "setup/platform/SystemFolders.h"

namespace {

const char kInstallerParentPrefix[] = "--installerParent=";

void SendStatus(uint32_t status, const char* text)
{
    Packet packet = MakePacket(PKT_Status, text);
    packet.status = status;
    Send_IPC_Packet(packet);
}

// The unprivileged run ends with the root run's own exit status. When the
// root run never started, or ended without a status, it cannot have sent its
// exit code, so this run sends 4 in its place and ends with it.
int RerunAsRoot(const std::vector<std::string>& arguments)
{
    AuthExec auth;
    switch (auth.PreAuthorize()) {
        case AuthExec::Granted:
            break;
        case AuthExec::CancelledByUser:
            SendStatus(STATUS_AuthorizationCancelled, "Authorization Cancelled");
            return 0;
        default:
            SendStatus(STATUS_AuthorizationCancelled, "Authorization Cancelled");
            return kExitUIWorkflowFailed;
    }
    SendStatus(STATUS_AuthorizationSucceeded, "Authorization Successful");
    auth.SetArguments(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    auth.SetCommand(compat::ExecutablePath());
    if (auth.Execute() && WIFEXITED(auth.GetWaitStatus()))
        return WEXITSTATUS(auth.GetWaitStatus());
    Send_IPC_Packet(MakePacket(PKT_ExitCode, std::to_string(kExitUIWorkflowFailed).c_str()));
    return kExitUIWorkflowFailed;
}

}  // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);

    const FileSystemPath bundle = GetMainBundlePath();
    if (bundle.GetString().empty())
        return kExitUIWorkflowInitFailed;
    std::string installerFolder;
    try {
        installerFolder = bundle.GetParent().GetString();
    } catch (const std::exception&) {
        return kExitUIWorkflowInitFailed;
    }
    if (installerFolder.empty())
        return kExitUIWorkflowInitFailed;

    std::vector<std::string> arguments;
    bool updater = false;
    for (int i = 0; i < argc; ++i) {
        if (!argv[i])
            continue;
        const std::string argument = argv[i];
        if (argument.compare(0, sizeof kInstallerParentPrefix - 1, kInstallerParentPrefix) == 0)
            installerFolder = argument.substr(sizeof kInstallerParentPrefix - 1);
        arguments.push_back(argument);
        if (argument == "--workflow=Updater" || argument == "--workflow=updater")
            updater = true;
    }
    if (arguments.empty())
        arguments.push_back(compat::ExecutablePath());

    try {
        Open_IPC_Channel(updater ? 4 : 2);
    } catch (const PXRD::BasicException& error) {
        // Without its pipes the parent could never learn the outcome.
        std::fprintf(stderr, "%s\n", error.what());
        return kExitUIWorkflowInitFailed;
    }

    WireSetup();

    int result = 0;
    {
        SetupApp app{FileSystemPath(installerFolder)};
        if (geteuid() != 0) {
            bool noRespawn = false;
            for (const auto& argument : arguments)
                if (argument == "-norespawn")
                    noRespawn = true;
            if (!noRespawn) {
                const int status = RerunAsRoot(arguments);
                app.SetIpcListener(true);
                Close_IPC_Channel();
                return status;
            }
        } else {
            SendStatus(STATUS_AuthorizationSucceeded, "Authorization Successful");
        }
        result = app.Run(arguments);
        // The listener must be gone before the channel it reads goes away.
        app.SetIpcListener(true);
        Close_IPC_Channel();
    }
    return result;
}
