/*
 * Each function here builds a program path below the target location, checks that the program
 * exists, assembles its arguments from the session and starts it. launchDeploymentEngine blocks on
 * the child and turns its wait status into a return code, while launchApplicationManager reports
 * only whether the start succeeded. Both first sort out the runs that have nothing to start, and
 * those count as success. The session must already hold the target location and the parsed
 * arguments.
 */
#include "bootstrapper/Launch.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <string>
#include <vector>

#include "bootstrapper/BootstrapperSession.h"
#include "bootstrapper/ChildProcess.h"
#include "bootstrapper/support/FileLogger.h"

namespace {

// A folder counts as present, which the payloads check relies on. stat follows symbolic links, so
// a link whose target is gone counts as absent, as does a path that cannot be reached.
bool Exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

int launchDeploymentEngine(BootstrapperSession& session)
{
    FileLogger* log = session.logger();
    if (session.isSelfUpdate())
        return 0;
    // Answered before the target location is looked at, so a run without a deployment file returns
    // 0 even when no target is known.
    if (session.deploymentFileArgument.empty()) {
        FileLogger::info(log, kSetupModule, "Deployment File Path not specified, not launching DE.");
        return 0;
    }
    if (!session.targetLocation()) {
        FileLogger::error(log, kSetupModule, "Error : Insall path is null...");
        return BootstrapperExitCode::MissingPath;
    }
    std::vector<std::string> arguments{session.deploymentFileArgument};
    if (!session.overrideFileArgument.empty())
        arguments.push_back(session.overrideFileArgument);
    // A given install source is passed on unchanged. Otherwise the launch folder serves as the
    // source, but only when it holds a payloads folder; without one the program is started with no
    // source argument.
    if (!session.installSourceArgument.empty()) {
        arguments.push_back(session.installSourceArgument);
    } else {
        if (!session.launchFolder()) {
            FileLogger::error(log, kSetupModule, "Error : Launch path is null...");
            return BootstrapperExitCode::MissingPath;
        }
        if (Exists(*session.launchFolder() + "/payloads"))
            arguments.push_back("--installSourcePath=" + *session.launchFolder());
    }
    // The constant begins with a slash, so a target of "/opt/demo" gives
    // "/opt/demo/ZUX/Setup.app/Contents/MacOS/Setup".
    const std::string executable = *session.targetLocation() + kSetupExecutableBelowTarget;
    if (!Exists(executable)) {
        FileLogger::fatal(log, kSetupModule, "Deployment Engine executable does not exist at the location: %s",
                          executable.c_str());
        return BootstrapperExitCode::FileMissing;
    }
    FileLogger::info(log, kSetupModule, "Deployment Engine launched At Path : %s ", executable.c_str());
    for (std::size_t i = 0; i < arguments.size(); ++i)
        FileLogger::info(log, kSetupModule, "Deployment Engine launched With arg %d : %s ", static_cast<int>(i),
                         arguments[i].c_str());

    int status = 0;
    if (!runChildAndWait(executable, arguments, status)) {
        // Saved at once, because the logging that follows may itself change errno.
        const int error = errno;
        FileLogger::fatal(log, kSetupModule, "Unable to launch Deployment Engine: %s", std::strerror(error));
        return BootstrapperExitCode::SetupEndedAbnormally;
    }
    // An exit status lies between 0 and 255, so an adopted status of 3 is returned as 3 and cannot
    // be mistaken for the negative codes used here.
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A crash or a kill is a failure, whatever its number would read as.
    FileLogger::fatal(log, kSetupModule, "Deployment Engine ended by signal %d",
                      WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return BootstrapperExitCode::SetupEndedAbnormally;
}

bool launchApplicationManager(BootstrapperSession& session)
{
    FileLogger* log = session.logger();
    if (session.isSilent() || session.isSelfUpdate())
        return true;
    const std::string folder = session.appManagerFolder().value_or("");
    const std::string name = session.appManagerExecutable().value_or("");
    // Names from the manifest stay below the target location.
    if (!session.targetLocation() || !isSinglePathComponent(folder) || !isSinglePathComponent(name)) {
        FileLogger::fatal(log, kSetupModule, "Velmo Rigwell executable path is not valid: %s/%s", folder.c_str(),
                          name.c_str());
        return false;
    }
    // The executable's name is used twice: folder "Tools" and name "Manager" give
    // "Tools/Manager.app/Contents/MacOS/Manager" below the target.
    const std::string path = *session.targetLocation() + "/" + folder + "/" + name + ".app/Contents/MacOS/" + name;
    FileLogger::debug(log, kSetupModule, "Nimbo Launch Path set to %s", path.c_str());
    if (!Exists(path)) {
        FileLogger::fatal(log, kSetupModule, "Velmo Rigwell executable does not exist at the location: %s",
                          path.c_str());
        return false;
    }
    // A missing launch folder does not stop the start here; the media argument is then passed with
    // nothing after the equals sign.
    std::vector<std::string> arguments{"--media=" + session.launchFolder().value_or(""), "--appletID=ZUX_UI",
                                       "--appletVersion=1.0",
                                       "--requiredSize=" + std::to_string(session.requiredSize())};
    if (!session.overrideFileArgument.empty())
        arguments.push_back(session.overrideFileArgument);
    if (!startDetached(path, arguments)) {
        const int error = errno;
        FileLogger::fatal(log, kSetupModule, "Unable to start Velmo Rigwell: %s", std::strerror(error));
        return false;
    }
    return true;
}
