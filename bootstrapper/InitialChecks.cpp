// The initial checks of a run (manifest, the two locks, system version,
// case-sensitive volume, other workflows, screen, the package-install
// library and its object, disk space) and what each failure shows: a log
// record, a console text in silent runs, the status lines and the link.
#include "bootstrapper/WindowController.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>

#include "bootstrapper/BootstrapperSession.h"
#include "bootstrapper/WindowTexts.h"
#include "bootstrapper/support/FileLogger.h"
#include "bootstrapper/support/NativeUtils.h"
#include "bootstrapper/support/VLBLock.h"
#include "compat/Notifications.h"
#include "compat/Root.h"

namespace {

constexpr const char* kErrorFileMissing =
    "$$$/Bootstrapper/ErrorFileMissing=Installer failed to initialize. This could be due to a missing file. Please "
    "download Velmo Issue Scout to detect the problem.";
constexpr const char* kMultipleInstError =
    "$$$/Bootstrapper/MultipleInstError=Velmo Installer is already running. In order to continue with this "
    "installation, please close other Velmo installers and try again.";
constexpr const char* kOSReqNotMet =
    "$$$/Bootstrapper/OSReqNotMet=OS does not meet the minimum system requirements for this installer.";
// The part between "@#" marks here and in the screen text below is filled in by ReplaceMarker().
// runInitialChecks() repeats each marker as a literal, so the two must be changed together.
constexpr const char* kErrorOSCheck =
    "$$$/Bootstrapper/ErrorOSCheck=@#<version string>@# is the minimum required for installation";
constexpr const char* kVolumeCaseSensitive =
    "$$$/Bootstrapper/VolumeCaseSensitive=Installation to case-sensitive drives is not supported.  Please choose a "
    "different drive location to install.";
constexpr const char* kEncounteredIssues = "$$$/Bootstrapper/EncounteredIssues=We've encountered the following issues:";
constexpr const char* kErrorScreenCheck =
    "$$$/Bootstrapper/ErrorScreenCheck=Minimum screen resolution required for installing is @#<screen resolution>@#";
constexpr const char* kErrorDiskSpace =
    "$$$/Bootstrapper/ErrorDiskSpace=Insufficient hard disk space. Please refer to the installation guide for more "
    "details.";
constexpr const char* kCloseOtherInstances =
    "$$$/Bootstrapper/CloseOtherInstances=Other instances of Velmo Rigwell are running, which must be closed to "
    "proceed. Do you want to close them and continue with this installation?";

constexpr const char* kCloseAllNotification = "com.velmo.installer.ovu.ndw.closeall_notification";
constexpr const char* kCloseAllObject = "com.velmo.installer.ovu.ndw";

// The longest time closeWorkflows() waits for other workflows to end: 30 seconds.
constexpr std::chrono::milliseconds kCloseWorkflowsWait{30000};

// Replaces the marker, found without regard to letter case, by the value.
std::string ReplaceMarker(std::string text, const std::string& marker, const std::string& value)
{
    auto lower = [](std::string s) {
        // The cast to unsigned char matters for non-ASCII bytes in translated texts, as
        // std::tolower() is undefined for negative values other than EOF.
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    const std::string lowered = lower(text), loweredMarker = lower(marker);
    // Matches are looked up in the lowered copy but replaced in the original. Working from the
    // last match to the first keeps the two in step: a replacement of another length only shifts
    // text to the right of the matches still to come.
    std::size_t at = lowered.rfind(loweredMarker);
    while (at != std::string::npos) {
        text.replace(at, marker.size(), value);
        // Without this stop, at - 1 would wrap to the largest size and rfind() would search the
        // whole copy again, finding the match at 0 for ever.
        if (at == 0)
            break;
        at = lowered.rfind(loweredMarker, at - 1);
    }
    return text;
}

}  // namespace

void echoToConsole(const BootstrapperSession& session, const char* text)
{
    if (session.isSilent())
        std::fputs(text, stderr);
}

// The shared ending for failures that also show the link: a fatal record, a console text, the
// localized entry in label 1, then the link. A console text, when given, replaces the message in
// silent runs and must bring its own line end; otherwise the message is printed with one added.
void WindowController::hardFailure(const char* message, const char* entry, const char* console)
{
    FileLogger::fatal(session_.logger(), kSetupModule, "%s", message);
    if (console) {
        echoToConsole(session_, console);
    } else {
        echoToConsole(session_, message);
        echoToConsole(session_, "\n");
    }
    setLabelText(getlocalizedString(entry), 1, false);
    showHyperlink();
}

// Runs the checks in a fixed order and returns at the first hard failure; a screen that is too
// small is only remembered. A failure to get the locks releases them here, while the later returns
// leave that to the caller, as bootstrapperMain() does with releaseLocks() in a silent run.
int WindowController::runInitialChecks()
{
    FileLogger* log = session_.logger();
    // The manifest is read only at the start. When the checks run again in a later state, the
    // session keeps the values it has.
    if (bsState_ == StateStarting) {
        const int rc = session_.initialize();
        if (rc == BootstrapperExitCode::ManifestParseError) {
            hardFailure("Error in initialization. Error parsing setup.xml file.", kErrorFileMissing);
            return rc;
        }
        if (rc == BootstrapperExitCode::FileMissing) {
            hardFailure("Error in initialization. File missing.", kErrorFileMissing);
            return rc;
        }
        if (rc != 0) {
            hardFailure("Error in initialization.", kInternalErrorEntry);
            return rc;
        }
    }
    // The second lock is tried only when the first was obtained. If the second fails, the first
    // may be held already, which is why releaseLocks() is called in this branch.
    if (!bootstrapperLock_->lock() || !deploymentLock_->lock()) {
        FileLogger::error(log, kSetupModule, "Another Deployment workflow already running.");
        echoToConsole(session_, "Another Deployment workflow already running.\n");
        setLabelText(getlocalizedString(kMultipleInstError), 1, false);
        releaseLocks();
        return BootstrapperExitCode::AnotherDeploymentRunning;
    }
    if (!session_.isOsVersionSufficient()) {
        FileLogger::fatal(log, kSetupModule, "OS does not meet installer minimum requirements.");
        echoToConsole(session_, "OS does not meet installer minimum requirements.\n");
        setLabelText(getlocalizedString(kOSReqNotMet), 1, false);
        // For a requirement of 10.15.7 the marker is replaced by the text "10.15.7", not by the
        // number 101507 used in the comparison.
        setLabelText(
            ReplaceMarker(getlocalizedString(kErrorOSCheck), "@#<version string>@#", session_.requiredOsVersionText()),
            0, true);
        return BootstrapperExitCode::SystemCheckFailed;
    }
    bool caseSensitive = false;
    // The return value tells whether the volume could be examined at all; the answer itself comes
    // back in caseSensitive and is judged separately below.
    if (!isVolumeCaseSensitive(compat::RootFolder(), caseSensitive)) {
        hardFailure("Some Internal error occured. Cannot Install.", kInternalErrorEntry);
        return BootstrapperExitCode::SystemCheckFailed;
    }
    if (caseSensitive) {
        FileLogger::fatal(log, kSetupModule, "Volume is Case sensitive. Cannot Install.");
        echoToConsole(session_, "Volume is Case sensitive. Cannot Install.\n");
        setLabelText(getlocalizedString(kVolumeCaseSensitive), 1, false);
        return BootstrapperExitCode::SystemCheckFailed;
    }
    if (!closeWorkflows()) {
        hardFailure("Error closing workflows. Cannot Install.", kInternalErrorEntry);
        return BootstrapperExitCode::SystemCheckFailed;
    }
    // A window install, repair or uninstall skips this step; self-updates and silent runs must
    // pass it.
    if ((session_.isSelfUpdate() || session_.isSilent()) && !closeNonDeploymentWorkflows()) {
        hardFailure("Error closing notification workflows. Cannot Install.", kInternalErrorEntry);
        return BootstrapperExitCode::SystemCheckFailed;
    }
    // Set before the outcome is known, as a heading for the screen and disk space messages that
    // may follow in label 2.
    setLabelText(getlocalizedString(kEncounteredIssues), 0, false);
    int result = 0;
    if (!session_.isScreenLargeEnough()) {
        FileLogger::error(log, kSetupModule, "Minimum screen resolution not met.");
        echoToConsole(session_, "Minimum screen resolution not met.\n");
        setLabelText(ReplaceMarker(getlocalizedString(kErrorScreenCheck), "@#<screen resolution>@#",
                                   session_.requiredScreenText()),
                     2, true);
        // Kept and not returned, so that the disk space is checked in the same pass. A later
        // failure replaces it: with a small screen and a library that cannot be loaded, the result
        // is -3 and not -13.
        result = BootstrapperExitCode::ResourceCheckFailed;
    }
    // Needs the bundle path in the session, and must come before createLibraryObject(), which
    // calls an entry bound here.
    if (!loadPackageInstallLibrary(session_)) {
        hardFailure("Unable to load ZPM and/or find functions.", kInternalErrorEntry);
        return BootstrapperExitCode::SystemCheckFailed;
    }
    int rc = session_.createLibraryObject();
    if (rc != 0) {
        // The two known causes get a log message of their own; all three cases end with the same
        // exit code.
        if (rc == ZPM_RESULT_YCF_LOCKED) {
            hardFailure("YCF already locked. YCF is being used by another process", kInternalErrorEntry,
                        "Error accessing target location. It is being used by another process.\n");
        } else if (rc == ZPM_RESULT_NON_DEPLOYMENT_WORKFLOW_RUNNING) {
            hardFailure("Some NonDeployment workflow is running. Need to close it before continuing.",
                        kInternalErrorEntry);
        } else {
            hardFailure("Unable to create ZPM object", kInternalErrorEntry, "Unable to initialize objects.\n");
        }
        return BootstrapperExitCode::SystemCheckFailed;
    }
    // An uninstall needs no room for packages, so it ends here, still reporting a screen failure
    // if there was one.
    if (session_.action() == ActionUninstall)
        return result;
    rc = session_.checkDiskSpace();
    // Enough space does not mean success: result may still carry the screen failure.
    if (rc == 0)
        return result;
    if (rc == ZPM_RESULT_INSUFFICIENT_DISK_SPACE) {
        FileLogger::error(log, kSetupModule, "Insufficient disk space.");
        echoToConsole(session_, "Insufficient disk space.\n");
        setLabelText(getlocalizedString(kErrorDiskSpace), 2, true);
        // Shares its code, -13, with the screen check, while the remaining disk check failures
        // below return -3.
        return BootstrapperExitCode::ResourceCheckFailed;
    }
    if (rc == ZPM_RESULT_MANIFEST_PARSE_FAILED) {
        FileLogger::error(log, kSetupModule, "Error in initialization. Manifest parsing failed.");
        echoToConsole(session_, "Error in initialization. Manifest parsing failed.\n");
        setLabelText(getlocalizedString(kErrorFileMissing), 1, false);
        showHyperlink();
        return BootstrapperExitCode::SystemCheckFailed;
    }
    hardFailure("Unable to perform Disk space check.", kInternalErrorEntry);
    return BootstrapperExitCode::SystemCheckFailed;
}

// Matters only for a patch or an update; other actions pass at once. True means that no other
// workflow is in the way, false that the run must stop.
bool WindowController::closeWorkflows()
{
    if (!session_.isSelfUpdate())
        return true;
    auto lock = std::make_unique<VLBSemaphoreLock>(GlobalNonDeploymentWorkflowLockId, kWorkflowLockSlots, 0);
    if (!lock->isLocked())
        return true;
    // A silent run has nobody to ask and does not wait, so a running workflow fails it
    // immediately.
    if (session_.isSilent())
        return false;
    // Only a patch asks the user and posts the request to close. An update goes directly to the
    // wait below.
    if (session_.action() == ActionPatch) {
        const bool yes = view_.askYesNo(getlocalizedString(kTitleEntry), getlocalizedString(kCloseOtherInstances),
                                        removeHotKeyAcceleratorFromString(getlocalizedString(kCancelConfirmYesEntry)),
                                        removeHotKeyAcceleratorFromString(getlocalizedString(kCancelConfirmNoEntry)));
        if (!yes) {
            // On "No" the lock object is dropped and the state set to failed before the view is
            // told to terminate.
            lock.reset();
            bsState_ = StateFailed;
            view_.terminate();
            return false;
        }
        compat::PostDistributedNotification(kCloseAllNotification, kCloseAllObject);
    }
    // A steady clock keeps the limit right even if the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + kCloseWorkflowsWait;
    // Looks again after every 500 ms of run loop time, so about 60 rounds fit into the 30 seconds,
    // and the wait ends early once the lock is free.
    while (lock->isLocked() && std::chrono::steady_clock::now() < deadline)
        compat::RunLoopFor(std::chrono::milliseconds(500));
    // The loop can end through either condition, so the lock is asked once more to tell a timeout
    // from success.
    if (lock->isLocked()) {
        FileLogger::error(session_.logger(), kSetupModule, "Error Failed to close all Non Deployment Workflows ...");
        return false;
    }
    return true;
}
