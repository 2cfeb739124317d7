/*
 * Turns the process arguments into session state and then steers the run. parseCommandLine() fills
 * the shared BootstrapperSession and answers 0 or an exit code; bootstrapperMain() acts on that
 * answer by exiting early, running again with root rights, handing over to the window application,
 * or doing the silent run itself. The silent run is a chain in which a later step starts only if
 * the earlier ones gave 0: initial checks, core packages, then the deployment engine. The session
 * owns the logger's shutdown, so the last log records have to be written before the session is
 * destroyed.
 */
#include "bootstrapper/BootstrapperMain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bootstrapper/BootstrapperSession.h"
#include "bootstrapper/Launch.h"
#include "bootstrapper/Relaunch.h"
#include "bootstrapper/WindowController.h"
#include "bootstrapper/support/FileLogger.h"
#include "bootstrapper/window/WindowApplication.h"
#include "compat/Bundle.h"

namespace {

// Uses stat(), which follows symbolic links, so a link whose target is gone counts as missing, as
// does a path that cannot be examined.
bool Exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool StartsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Logs and hands back the code in one call, so that each rejected argument can leave the parser
// with a single return.
int BadArguments(FileLogger* log)
{
    FileLogger::fatal(log, kSetupModule, "Incomplete/Missing set of command line arguments passed");
    return BootstrapperExitCode::BadArguments;
}

// The launch folder (the folder holding the program's bundle), looked at
// before the session learns it from the manifest step.
std::string LaunchFolderForPatchCheck(const BootstrapperSession& session)
{
    // The session has no launch folder until initialize() or a host sets one, so the bundle path
    // is normally cut here instead.
    if (session.launchFolder())
        return *session.launchFolder();
    const std::string bundle = compat::MainBundlePath();
    const auto slash = bundle.find_last_of('/');
    // "/Volumes/Disk/Install.app" gives "/Volumes/Disk". A bundle directly under "/" or a path
    // without a slash gives "", which makes the caller skip the signature check.
    return slash == std::string::npos || slash == 0 ? std::string() : bundle.substr(0, slash);
}

}  // namespace

int parseCommandLine(BootstrapperSession& session, int argc, char** argv)
{
    FileLogger* log = session.logger();
    // One row for each option that names a path. The accepted text is used as a format string with
    // the argument as its single value, so it must hold exactly one %s. The field is a pointer to
    // the session member that keeps the argument.
    struct FileOption {
        const char* prefix;
        const char* bare;
        const char* missing;
        const char* accepted;
        std::string BootstrapperSession::*field;
        bool installSource;
    } const fileOptions[] = {
        {"--overrideFile=", "--overrideFile", "Override file does not exist - ", "Override File arg is: %s",
         &BootstrapperSession::overrideFileArgument, false},
        {"--deploymentFile=", "--deploymentFile", "Deployment file does not exist - ", "Deployment File arg is: %s",
         &BootstrapperSession::deploymentFileArgument, false},
        {"--installSourcePath=", "--installSourcePath", "Install source path does not exist - ",
         "Install Source arg is: %s", &BootstrapperSession::installSourceArgument, true},
    };
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!arg)
            continue;
        FileLogger::trace(log, kSetupModule, "Processing %d Arg:Begin:%s:End:", i, arg);
        if (std::strcmp(arg, "--mode=silent") == 0 || std::strcmp(arg, "--mode=Silent") == 0) {
            session.setSilent(true);
            continue;
        }
        // Reached by any mode other than the two spellings accepted above, so "--mode=SILENT" is
        // rejected too.
        if (std::strcmp(arg, "--mode") == 0 || StartsWith(arg, "--mode="))
            return BadArguments(log);
        bool handled = false;
        for (const FileOption& option : fileOptions) {
            if (std::strcmp(arg, option.bare) == 0)
                return BadArguments(log);
            if (!StartsWith(arg, option.prefix))
                continue;
            // For "--overrideFile=/tmp/o.xml" the path is "/tmp/o.xml". Only this part is tested
            // on disk, while the session keeps the whole argument, prefix included.
            const std::string path = arg + std::strlen(option.prefix);
            if (path.empty())
                return BadArguments(log);
            // An install source is the parent of a "payloads" folder, so that subfolder is tested;
            // the other two options only need something to exist at the path.
            const bool present = option.installSource ? IsFolder(path + "/payloads") : Exists(path);
            if (!present) {
                FileLogger::fatal(log, kSetupModule, "%s\"%s\"", option.missing, path.c_str());
                return BootstrapperExitCode::FileMissing;
            }
            session.*option.field = arg;
            FileLogger::debug(log, kSetupModule, option.accepted, arg);
            handled = true;
            break;
        }
        if (handled)
            continue;
        if (std::strcmp(arg, "--action") == 0 || StartsWith(arg, "--action=")) {
            // A bare "--action" becomes an empty value, which matches no action below and so ends
            // as a bad argument.
            const std::string value = std::strcmp(arg, "--action") == 0 ? "" : arg + std::strlen("--action=");
            if (value == "install")
                session.setAction(ActionInstall);
            else if (value == "repair")
                session.setAction(ActionRepair);
            else if (value == "update")
                session.setAction(ActionUpdate);
            else if (value == "uninstall")
                session.setAction(ActionUninstall);
            else
                return BadArguments(log);
            FileLogger::info(log, kSetupModule, "Action specified - \"%s\"", value.c_str());
            continue;
        }
        // macOS can add a "-psn_" process serial number argument when it starts an application; it
        // is no user input and is passed over without a record.
        if (StartsWith(arg, "-psn_"))
            continue;
        // An unknown argument is only logged; parsing goes on with the next one.
        FileLogger::info(log, kSetupModule,
                         "Error parsing command line arguments at - \"%s\". Expected arguments are -\t--mode=silent\t"
                         "--overrideFile=<FilePath>\t--deploymentFile=<FilePath>\t"
                         "--installSourcePath=<PayloadsParentFolderPath>",
                         arg);
    }
    // An explicit update keeps its action. Otherwise the signature file turns the run into
    // ActionPatch, which makes isSelfUpdate() true and so brings in the root check of
    // bootstrapperMain().
    if (session.action() != ActionUpdate) {
        FileLogger::trace(log, kSetupModule, "Checking for Patch Signature file");
        const std::string launch = LaunchFolderForPatchCheck(session);
        if (!launch.empty() && Exists(launch + "/packages/update.sig")) {
            FileLogger::info(log, kSetupModule, "Patch Signature file exists");
            session.setAction(ActionPatch);
        }
    }
    // These two tests wait until all arguments are read, so "--action=uninstall --mode=silent"
    // works in either order.
    if (session.isSilent() && geteuid() != 0) {
        FileLogger::fatal(log, kSetupModule, "Administrative Privileges required to continue");
        return BootstrapperExitCode::AdminRightsRequired;
    }
    if (session.action() == ActionUninstall && !session.isSilent()) {
        FileLogger::fatal(log, kSetupModule, "Uninstall through Bootstrapper supported only in silent mode");
        return BootstrapperExitCode::BadArguments;
    }
    return 0;
}

int bootstrapperMain(int argc, char** argv)
{
    FileLogger* log = FileLogger::instance();
    FileLogger::setLevel(log, FileLogger::Info, kSetupModule);
    BootstrapperSession* session = BootstrapperSession::instance();
    FileLogger::info(log, kSetupModule, "TimeLog: Bootstrapper Start");

    int rc = parseCommandLine(*session, argc, argv);
    if (rc != 0) {
        std::fputs("Starting Installer...\n", stderr);
        if (rc == BootstrapperExitCode::AdminRightsRequired)
            std::fputs("Administrative Privileges required to continue.\n", stderr);
        else if (rc == BootstrapperExitCode::FileMissing)
            std::fputs("File does not exist.\n", stderr);
        else
            std::fputs("Incomplete/Missing set of command line arguments passed.\n", stderr);
        std::fprintf(stderr, "Exiting Installer with Code: %d\n", rc);
        FileLogger::info(log, kSetupModule, "Exiting Installer with Code: %d", rc);
        BootstrapperSession::destroy();
        return rc;
    }
    // Only a window run can get here without root, since parseCommandLine() has already refused a
    // silent one. The session is torn down before the new start, and the original arguments are
    // passed on.
    if (session->isSelfUpdate() && geteuid() != 0) {
        FileLogger::debug(log, kSetupModule, "Self Update Mode without Administrative Privileges");
        BootstrapperSession::destroy();
        return relaunchWithAdminRights(argc, argv);
    }
    if (!session->isSilent())
        return runWindowApplication(*session, argc, argv);

    std::fputs("Starting Installer...\n", stderr);
    std::fputs("In Silent mode.\n", stderr);
    SilentWindowView view;
    auto controller = std::make_unique<WindowController>(*session, view);
    rc = controller->runInitialChecks();
    // An uninstall installs no core packages and goes from the checks straight to the deployment
    // engine.
    if (rc == 0 && session->action() != ActionUninstall) {
        rc = controller->installPackages();
        if (rc != 0)
            std::fputs("Some error occured during installation. Installation cannot continue.\n", stderr);
        else
            FileLogger::info(log, kSetupModule, "Q7X1 Installation Successful.");
    }
    // Done after success and failure alike, and before the engine is launched, so this process
    // does not hold the locks while the engine runs.
    controller->releaseLocks();
    if (rc == 0)
        rc = launchDeploymentEngine(*session);
    std::fprintf(stderr, "Exiting Installer with Code: %d\n", rc);
    FileLogger::info(log, kSetupModule, "Exiting Installer with Code: %d", rc);
    BootstrapperSession::destroy();
    controller.reset();
    return rc;
}
