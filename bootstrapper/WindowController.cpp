#include "bootstrapper/WindowController.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bootstrapper/BootstrapperSession.h"
#include "bootstrapper/ChildProcess.h"
#include "bootstrapper/Launch.h"
#include "bootstrapper/dictionary/Dictionary.h"
#include "bootstrapper/support/FileLogger.h"
#include "bootstrapper/support/LocaleSelection.h"
#include "bootstrapper/support/NativeUtils.h"
#include "bootstrapper/support/VLBLock.h"
#include "compat/Bundle.h"
#include "compat/ConsoleUser.h"
#include "compat/Notifications.h"
#include "compat/Root.h"
#include "compat/TextEncoding.h"

namespace fs = std::filesystem;

namespace {

WindowController* gDelegate = nullptr;

constexpr const char* kStartButton = "$$$/Bootstrapper/StartButton=&Start";
constexpr const char* kQuitButton = "$$$/Bootstrapper/QuitButton=&Quit";
constexpr const char* kRetryButton = "$$$/Bootstrapper/RetryButton=&Retry";
constexpr const char* kCancelButton = "$$$/Bootstrapper/CancelButton=&Cancel";
constexpr const char* kTitle = "$$$/Bootstrapper/Title=Velmo Installer";
constexpr const char* kGetVIS = "$$$/Bootstrapper/GetVIS=Get Velmo Issue Scout";
constexpr const char* kInstallPackage = "$$$/Bootstrapper/InstallPackage=Initializing Installer";
constexpr const char* kCancelConfirm = "$$$/Bootstrapper/CancelConfirm=Are you sure you want to Cancel installation?";
constexpr const char* kCancelConfirmYes = "$$$/Bootstrapper/CancelConfirmYes=&Yes";
constexpr const char* kCancelConfirmNo = "$$$/Bootstrapper/CancelConfirmNo=&No";
constexpr const char* kCancelInstall = "$$$/Bootstrapper/CancelInstall=Cancelling Installation";
constexpr const char* kInternalError =
    "$$$/Bootstrapper/InternalError=Installer failed to initialize. Please download Velmo Issue Scout to detect the "
    "problem.";
constexpr const char* kErrorFileMissing =
    "$$$/Bootstrapper/ErrorFileMissing=Installer failed to initialize. This could be due to a missing file. Please "
    "download Velmo Issue Scout to detect the problem.";
constexpr const char* kMultipleInstError =
    "$$$/Bootstrapper/MultipleInstError=Velmo Installer is already running. In order to continue with this "
    "installation, please close other Velmo installers and try again.";
constexpr const char* kOSReqNotMet =
    "$$$/Bootstrapper/OSReqNotMet=OS does not meet the minimum system requirements for this installer.";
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

constexpr const char* kLaunchStatusNotification = "com.velmo.installer.zux.launch_status";
constexpr const char* kBootstrapperObject = "com.velmo.installer.bootstrapper";
constexpr const char* kCloseAllNotification = "com.velmo.installer.ovu.ndw.closeall_notification";
constexpr const char* kCloseAllObject = "com.velmo.installer.ovu.ndw";

// Linux's counterpart of the copy tool the interface files are copied with.
constexpr const char* kCopyTool = "/bin/cp";

constexpr std::chrono::milliseconds kCloseWorkflowsWait{30000};
constexpr std::chrono::milliseconds kAppManagerWait{60000};

// Replaces the marker, found without regard to letter case, by the value.
std::string ReplaceMarker(std::string text, const std::string& marker, const std::string& value)
{
    auto lower = [](std::string s) {
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    const std::string lowered = lower(text), loweredMarker = lower(marker);
    std::size_t at = lowered.rfind(loweredMarker);
    while (at != std::string::npos) {
        text.replace(at, marker.size(), value);
        if (at == 0)
            break;
        at = lowered.rfind(loweredMarker, at - 1);
    }
    return text;
}

std::string Utf16ToUtf8(std::u16string_view units)
{
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        compat::appendUtf8(out, cp);
    }
    return out;
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Entries of a folder, 0 when it is missing.
int CountEntries(const std::string& folder)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return 0;
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            ++count;
    }
    closedir(dir);
    return count;
}

}  // namespace

void echoToConsole(const BootstrapperSession& session, const char* text)
{
    if (session.isSilent())
        std::fputs(text, stderr);
}

WindowController* WindowController::applicationDelegate()
{
    return gDelegate;
}

WindowController::WindowController(BootstrapperSession& session, WindowView& view)
    : session_(session),
      view_(view),
      tpDictionary_(std::make_unique<quarry::Dictionary>()),
      deploymentLock_(std::make_unique<VLBSystemLevelDeploymentLock>(DeploymentLockId())),
      bootstrapperLock_(std::make_unique<VLBSystemLevelDeploymentLock>(BootstrapperLockId))
{
    gDelegate = this;
}

WindowController::~WindowController()
{
    if (gDelegate == this)
        gDelegate = nullptr;
}

void WindowController::releaseLocks()
{
    deploymentLock_->unlock();
    bootstrapperLock_->unlock();
}

WindowLayout WindowController::layoutForState(int state, bool selfUpdate)
{
    WindowLayout layout;
    switch (state) {
    case StateChecksPassed:
        layout.start = layout.quit = true;
        layout.focus = WindowLayout::StartFocus;
        break;
    case StateChecksFailed:
    case StateFailed:
        layout.quit = true;
        layout.focus = WindowLayout::QuitFocus;
        break;
    case StateChecksFailedRetry:
        layout.quit = layout.retry = true;
        layout.focus = WindowLayout::RetryFocus;
        break;
    case StateInstalling:
        layout.progressBar = layout.cancel = true;
        layout.focus = WindowLayout::ProgressFocus;
        break;
    case StateCancelConfirmed:
    case StateCancelConfirmedClosing:
    case StateInstalled:
        layout.progressBar = layout.cancel = true;
        layout.cancelEnabled = false;
        break;
    default:
        break;
    }
    if (selfUpdate)
        layout.cancel = false;
    return layout;
}

void WindowController::updateWindow()
{
    view_.showLayout(layoutForState(bsState_, session_.isSelfUpdate()));
}

void WindowController::setLabelText(const std::string& text, int icon, bool append)
{
    if (session_.isSilent())
        return;
    std::vector<StatusLine> lines;
    {
        std::lock_guard<std::mutex> guard(statusMutex_);
        if (!append)
            status_.clear();
        status_.push_back({icon, text});
        lines = status_;
    }
    view_.showStatus(lines);
}

std::vector<StatusLine> WindowController::statusLines() const
{
    std::lock_guard<std::mutex> guard(statusMutex_);
    return status_;
}

bool WindowController::isSelfUpdate() const
{
    return session_.isSelfUpdate();
}

void WindowController::showHyperlink()
{
    hyperlinkShown_ = true;
    view_.showHyperlink(true);
}

void WindowController::setHyperlink()
{
    view_.setHyperlink(getlocalizedString(kGetVIS), kIssueScoutAddress);
}

void WindowController::quitButtonClick()
{
    view_.terminate();
}

void WindowController::showError()
{
    setLabelText(getlocalizedString(kInternalError), 1, false);
    showHyperlink();
    bsState_ = StateFailed;
    updateWindow();
}

std::string WindowController::removeHotKeyAcceleratorFromString(const std::string& text)
{
    std::string result = text;
    const auto open = result.find("(&");
    if (open != std::string::npos) {
        const auto close = result.find(')', open);
        // Without a closing bracket the accelerator runs to the end.
        result.erase(open, close == std::string::npos ? std::string::npos : close - open + 1);
        return result;
    }
    std::string stripped;
    for (char c : result)
        if (c != '&')
            stripped += c;
    return stripped;
}

std::string WindowController::getlocalizedString(const char* entry)
{
    return Utf16ToUtf8(tpDictionary_->lookup(entry).text());
}

void WindowController::initLocalization()
{
    FileLogger* log = session_.logger();
    std::string locale;
    preferredLocale(locale);
    // The session learns the bundle only with the checks, which come later.
    const std::string bundle = session_.bundlePath().empty() ? compat::MainBundlePath() : session_.bundlePath();
    const std::string base = bundle + "/Contents/Resources/Dictionary";
    std::string path = base + "/" + locale + "/stringTable.tpkd";
    FileLogger::debug(log, kSetupModule, "Dictionary Path: %s", path.c_str());
    if (!Exists(path)) {
        FileLogger::warn(log, kSetupModule, "Error finding locale language dictionary file. Defaulting to english.");
        FileLogger::debug(log, kSetupModule, "Searching for en_US locale dictionary.");
        path = base + "/en_US/stringTable.tpkd";
        if (!Exists(path)) {
            FileLogger::error(log, kSetupModule, "Error finding english dictionary file.");
            return;
        }
    }
    try {
        std::ifstream in(path, std::ios::binary);
        tpDictionary_->load(in);
        FileLogger::debug(log, kSetupModule, "Dictionary reading successful.");
    } catch (...) {
        FileLogger::error(log, kSetupModule, "Error opening locale language dictionary file.");
    }
}

void WindowController::awakeFromNib()
{
    view_.setProgress(progress_ = 2.0);
    initLocalization();
    setHyperlink();
    view_.setButtonTitle(WindowView::StartButton, removeHotKeyAcceleratorFromString(getlocalizedString(kStartButton)));
    view_.setButtonTitle(WindowView::QuitButton, removeHotKeyAcceleratorFromString(getlocalizedString(kQuitButton)));
    view_.setButtonTitle(WindowView::RetryButton, removeHotKeyAcceleratorFromString(getlocalizedString(kRetryButton)));
    view_.setButtonTitle(WindowView::CancelButton,
                         removeHotKeyAcceleratorFromString(getlocalizedString(kCancelButton)));
    view_.setTitle(getlocalizedString(kTitle));
    bsState_ = StateStarting;
    updateWindow();
    view_.showWindow();
    if (!session_.isSelfUpdate())
        becomeConsoleUser();
    retryButtonClick();
}

void WindowController::becomeConsoleUser()
{
    // The real user stays what it was, so the hand-over can take it back.
    const std::optional<compat::UserAccount> console = compat::ConsoleUser();
    if (!console || console->uid == geteuid())
        return;
    if (seteuid(console->uid) != 0)
        FileLogger::warn(session_.logger(), kSetupModule, "Unable to become the console user: %s",
                         std::strerror(errno));
}

void WindowController::retryButtonClick()
{
    FileLogger* log = session_.logger();
    setLabelText(getlocalizedString(kInstallPackage), 0, false);
    FileLogger::info(log, kSetupModule, "TimeLog: Start initial checks");
    const int rc = runInitialChecks();
    FileLogger::info(log, kSetupModule, "TimeLog: End initial checks");
    if (rc == 0) {
        bsState_ = StateChecksPassed;
        installButtonClick();
        return;
    }
    bsState_ = (rc == BootstrapperExitCode::AnotherDeploymentRunning || rc == BootstrapperExitCode::ResourceCheckFailed)
                   ? StateChecksFailedRetry
                   : StateChecksFailed;
    updateWindow();
}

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

int WindowController::runInitialChecks()
{
    FileLogger* log = session_.logger();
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
            hardFailure("Error in initialization.", kInternalError);
            return rc;
        }
    }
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
        setLabelText(ReplaceMarker(getlocalizedString(kErrorOSCheck), "@#<version string>@#",
                                   session_.requiredOsVersionText()),
                     0, true);
        return BootstrapperExitCode::SystemCheckFailed;
    }
    bool caseSensitive = false;
    if (!isVolumeCaseSensitive(compat::RootFolder(), caseSensitive)) {
        hardFailure("Some Internal error occured. Cannot Install.", kInternalError);
        return BootstrapperExitCode::SystemCheckFailed;
    }
    if (caseSensitive) {
        FileLogger::fatal(log, kSetupModule, "Volume is Case sensitive. Cannot Install.");
        echoToConsole(session_, "Volume is Case sensitive. Cannot Install.\n");
        setLabelText(getlocalizedString(kVolumeCaseSensitive), 1, false);
        return BootstrapperExitCode::SystemCheckFailed;
    }
    if (!closeWorkflows()) {
        hardFailure("Error closing workflows. Cannot Install.", kInternalError);
        return BootstrapperExitCode::SystemCheckFailed;
    }
    if ((session_.isSelfUpdate() || session_.isSilent()) && !closeNonDeploymentWorkflows()) {
        hardFailure("Error closing notification workflows. Cannot Install.", kInternalError);
        return BootstrapperExitCode::SystemCheckFailed;
    }
    setLabelText(getlocalizedString(kEncounteredIssues), 0, false);
    int result = 0;
    if (!session_.isScreenLargeEnough()) {
        FileLogger::error(log, kSetupModule, "Minimum screen resolution not met.");
        echoToConsole(session_, "Minimum screen resolution not met.\n");
        setLabelText(ReplaceMarker(getlocalizedString(kErrorScreenCheck), "@#<screen resolution>@#",
                                   session_.requiredScreenText()),
                     2, true);
        result = BootstrapperExitCode::ResourceCheckFailed;
    }
    if (!loadPackageInstallLibrary(session_)) {
        hardFailure("Unable to load ZPM and/or find functions.", kInternalError);
        return BootstrapperExitCode::SystemCheckFailed;
    }
    int rc = session_.createLibraryObject();
    if (rc != 0) {
        if (rc == ZPM_RESULT_YCF_LOCKED) {
            hardFailure("YCF already locked. YCF is being used by another process", kInternalError,
                        "Error accessing target location. It is being used by another process.\n");
        } else if (rc == ZPM_RESULT_NON_DEPLOYMENT_WORKFLOW_RUNNING) {
            hardFailure("Some NonDeployment workflow is running. Need to close it before continuing.", kInternalError);
        } else {
            hardFailure("Unable to create ZPM object", kInternalError, "Unable to initialize objects.\n");
        }
        return BootstrapperExitCode::SystemCheckFailed;
    }
    if (session_.action() == ActionUninstall)
        return result;
    rc = session_.checkDiskSpace();
    if (rc == 0)
        return result;
    if (rc == ZPM_RESULT_INSUFFICIENT_DISK_SPACE) {
        FileLogger::error(log, kSetupModule, "Insufficient disk space.");
        echoToConsole(session_, "Insufficient disk space.\n");
        setLabelText(getlocalizedString(kErrorDiskSpace), 2, true);
        return BootstrapperExitCode::ResourceCheckFailed;
    }
    if (rc == ZPM_RESULT_MANIFEST_PARSE_FAILED) {
        FileLogger::error(log, kSetupModule, "Error in initialization. Manifest parsing failed.");
        echoToConsole(session_, "Error in initialization. Manifest parsing failed.\n");
        setLabelText(getlocalizedString(kErrorFileMissing), 1, false);
        showHyperlink();
        return BootstrapperExitCode::SystemCheckFailed;
    }
    hardFailure("Unable to perform Disk space check.", kInternalError);
    return BootstrapperExitCode::SystemCheckFailed;
}

bool WindowController::closeWorkflows()
{
    if (!session_.isSelfUpdate())
        return true;
    auto lock = std::make_unique<VLBSemaphoreLock>(GlobalNonDeploymentWorkflowLockId, kWorkflowLockSlots, 0);
    if (!lock->isLocked())
        return true;
    if (session_.isSilent())
        return false;
    if (session_.action() == ActionPatch) {
        const bool yes = view_.askYesNo(getlocalizedString(kTitle), getlocalizedString(kCloseOtherInstances),
                                        removeHotKeyAcceleratorFromString(getlocalizedString(kCancelConfirmYes)),
                                        removeHotKeyAcceleratorFromString(getlocalizedString(kCancelConfirmNo)));
        if (!yes) {
            lock.reset();
            bsState_ = StateFailed;
            view_.terminate();
            return false;
        }
        compat::PostDistributedNotification(kCloseAllNotification, kCloseAllObject);
    }
    const auto deadline = std::chrono::steady_clock::now() + kCloseWorkflowsWait;
    while (lock->isLocked() && std::chrono::steady_clock::now() < deadline)
        compat::RunLoopFor(std::chrono::milliseconds(500));
    if (lock->isLocked()) {
        FileLogger::error(session_.logger(), kSetupModule, "Error Failed to close all Non Deployment Workflows ...");
        return false;
    }
    return true;
}

void WindowController::installButtonClick()
{
    setLabelText(getlocalizedString(kInstallPackage), 0, false);
    bsState_ = StateInstalling;
    updateWindow();
    const int entries = session_.launchFolder() ? CountEntries(*session_.launchFolder() + "/payloads") : 0;
    installProgressRatio_ = 3.0f / (static_cast<float>(entries) * 0.02f + 4.0f);
    FileLogger::trace(session_.logger(), kSetupModule, "TimeLog: installProgressRatio: %f",
                      static_cast<double>(installProgressRatio_.load()));
    std::thread([this] {
        // The thread waits by running a loop of its own, which serves the
        // application manager's notification and never the window's events.
        compat::ThreadRunLoop loop;
        installPackages();
    }).detach();
}

void WindowController::cancelButtonClick()
{
    // The install thread ends the installing state the same way: whichever
    // comes first wins, so no question opens once the install is over.
    int installing = StateInstalling;
    if (!bsState_.compare_exchange_strong(installing, StateCancelAsked))
        return;
    view_.askCancel(getlocalizedString(kTitle), getlocalizedString(kCancelConfirm),
                    removeHotKeyAcceleratorFromString(getlocalizedString(kCancelConfirmYes)),
                    removeHotKeyAcceleratorFromString(getlocalizedString(kCancelConfirmNo)));
}

void WindowController::alertSheetDidEnd(int returnCode)
{
    int asked = StateCancelAsked;
    if (returnCode == 1) {
        if (bsState_.compare_exchange_strong(asked, StateCancelConfirmed))
            setLabelText(getlocalizedString(kCancelInstall), 0, false);
    } else {
        bsState_.compare_exchange_strong(asked, StateInstalling);
    }
    updateWindow();
}

bool WindowController::windowShouldClose()
{
    const int state = bsState_;
    if (state == StateInstalling) {
        if (!session_.isSelfUpdate()) {
            cancelButtonClick();
            int confirmed = StateCancelConfirmed;
            bsState_.compare_exchange_strong(confirmed, StateCancelConfirmedClosing);
        }
        return false;
    }
    return state == StateChecksPassed || state == StateChecksFailed || state == StateChecksFailedRetry ||
           state == StateFailed || state == StateFinished;
}

void WindowController::zuxNotificationCall(const std::string& object, const std::string& launchStatus)
{
    FileLogger* log = session_.logger();
    FileLogger::debug(log, kSetupModule, "Notification from ZUX came: %s", object.c_str());
    if (object != kBootstrapperObject)
        return;
    FileLogger::debug(log, kSetupModule, "Notification from ZUX: launch_status is %s", launchStatus.c_str());
    if (launchStatus == "0")
        bsState_ = StateAppManagerUp;
}

void WindowController::updateProgressBar(float ticks)
{
    const double value = session_.isSelfUpdate() ? ticks : ticks * installProgressRatio_;
    progress_ = std::max(2.0, value);
    view_.setProgress(progress_);
}

void WindowController::snapshotTarget()
{
    if (snapshot_.taken || !session_.targetLocation())
        return;
    snapshot_.taken = true;
    snapshot_.target = *session_.targetLocation();
    // The target and the two folders above it are removed later only when
    // this run made them.
    fs::path folder = snapshot_.target;
    for (int level = 0; level < 3 && !folder.empty(); ++level, folder = folder.parent_path()) {
        if (Exists(folder.string()))
            break;
        snapshot_.createdFolders.push_back(folder.string());
    }
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(snapshot_.target, ec); !ec && it != fs::end(it);
         it.increment(ec))
        snapshot_.entries.insert(it->path().lexically_relative(snapshot_.target).string());
}

void WindowController::removeWhatThisRunPlaced()
{
    if (!snapshot_.taken)
        return;
    FileLogger* log = session_.logger();
    const fs::path target = snapshot_.target;
    std::vector<fs::path> placed;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(target, ec); !ec && it != fs::end(it); it.increment(ec)) {
        const std::string relative = it->path().lexically_relative(target).string();
        if (!snapshot_.entries.count(relative))
            placed.push_back(it->path());
    }
    // Deepest first; a folder that was there before keeps whatever else lies
    // in it, and a new folder goes only once it is empty.
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
        struct stat st {};
        if (lstat(it->c_str(), &st) != 0)
            continue;
        const int rc = S_ISDIR(st.st_mode) ? rmdir(it->c_str()) : unlink(it->c_str());
        if (rc != 0 && !(S_ISDIR(st.st_mode) && (errno == ENOTEMPTY || errno == EEXIST)))
            FileLogger::error(log, kSetupModule, "Error while cleaning up. Error: %s", std::strerror(errno));
    }
    for (const std::string& folder : snapshot_.createdFolders) {
        if (!utilDeleteFolderIfEmpty(folder))
            break;
    }
}

int WindowController::installPackages()
{
    FileLogger* log = session_.logger();
    bsState_ = StateInstalling;
    FileLogger::info(log, kSetupModule, "TimeLog: Begin Installing");
    if (!session_.isSilent() && session_.registerProgressCallback(&progressTicksCallback) != 0) {
        FileLogger::fatal(log, kSetupModule, "Unable to register Callback.");
        showError();
        return BootstrapperExitCode::CallbackNotRegistered;
    }
    snapshotTarget();
    int rc = installAllPackages(session_);
    // The install is over: leave the installing state in one step, so that a
    // Cancel click from now on finds nothing to cancel. A question already
    // open is waited for; after a No the install is over all the same.
    const int over = rc < 0 ? StateFailed : StateInstalled;
    for (;;) {
        int state = StateInstalling;
        if (bsState_.compare_exchange_strong(state, over)) {
            WindowLayout layout = layoutForState(StateInstalling, session_.isSelfUpdate());
            layout.cancelEnabled = false;
            view_.showLayout(layout);
            break;
        }
        if (state != StateCancelAsked)
            break;
        while (bsState_ == StateCancelAsked)
            compat::RunLoopFor(std::chrono::milliseconds(100));
    }
    if (bsState_ == StateCancelConfirmed || bsState_ == StateCancelConfirmedClosing) {
        FileLogger::info(log, kSetupModule, "Installation was cancelled in between.");
        bsState_ = StateFailed;
        view_.terminate();
        return BootstrapperExitCode::InstallCancelled;
    }
    if (rc < 0) {
        FileLogger::fatal(log, kSetupModule, "Error installing Packages.");
        showError();
        return BootstrapperExitCode::PackageInstallFailed;
    }
    if (session_.isSelfUpdate())
        view_.setProgress(progress_ = 99.99);
    updateWindow();

    if (session_.corePackage()) {
        const std::string folder = session_.appManagerFolder().value_or("");
        const std::string target = session_.targetLocation().value_or("");
        int status = -1;
        // The folder name comes from the manifest and must stay below the target.
        const bool copied = !target.empty() && isSinglePathComponent(folder) &&
                            runChildAndWait(kCopyTool,
                                            {"-p", target + "/" + folder + "/NimboVire.swf",
                                             target + "/" + folder + "/NimboVire-app.xml", target},
                                            status) &&
                            WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!copied) {
            FileLogger::fatal(log, kSetupModule, "Unable to copy NimboVire.swf one level up.");
            showError();
            return BootstrapperExitCode::AppManagerFilesNotCopied;
        }
    }
    if (session_.isSilent())
        return 0;

    releaseLocks();
    FileLogger::info(log, kSetupModule, "TimeLog: End Installing. Now launching Nimbo");
    auto observer = std::make_unique<compat::NotificationObserver>(
        kLaunchStatusNotification, kBootstrapperObject, [this](const compat::DistributedNotification& n) {
            const auto it = n.userInfo.find("launch_status");
            zuxNotificationCall(n.object, it == n.userInfo.end() ? std::string() : it->second);
        });
    if (!session_.isSelfUpdate()) {
        if (seteuid(getuid()) != 0)
            FileLogger::warn(log, kSetupModule, "Unable to give up the effective user");
        if (!launchApplicationManager(session_)) {
            FileLogger::fatal(log, kSetupModule, "Unable to launch Nimbo");
            showError();
            return BootstrapperExitCode::AppManagerNotLaunched;
        }
        FileLogger::info(log, kSetupModule, "TimeLog: Nimbo launched. Waiting for Nimbo window to come");
        const auto deadline = std::chrono::steady_clock::now() + kAppManagerWait;
        double value = progress_;
        while (bsState_ != StateAppManagerUp) {
            value += 0.55 * installProgressRatio_;
            view_.setProgress(progress_ = value < 100 ? value : 99.99);
            compat::RunLoopFor(std::chrono::milliseconds(50));
            if (std::chrono::steady_clock::now() > deadline)
                break;
        }
        FileLogger::info(log, kSetupModule, "TimeLog: Nimbo window came. Exiting");
        view_.setProgress(progress_ = 100);
        observer.reset();
    }
    bsState_ = StateFinished;
    view_.terminate();
    return 0;
}

int WindowController::applicationWillTerminate()
{
    FileLogger* log = session_.logger();
    if (bsState_ == StateFailed && !session_.isSelfUpdate() && session_.targetLocation())
        removeWhatThisRunPlaced();
    releaseLocks();
    const int state = bsState_;
    if (session_.isSelfUpdate() && (state == StateFailed || state == StateChecksPassed ||
                                    state == StateChecksFailedRetry || state == StateChecksFailed)) {
        FileLogger::trace(log, kSetupModule, "Exiting Installer with error in self update mode");
        BootstrapperSession::destroy();
        return 1;
    }
    FileLogger::info(log, kSetupModule, "Exiting Installer with Code: 0");
    BootstrapperSession::destroy();
    return 0;
}

int installAllPackages(BootstrapperSession& session)
{
    FileLogger* log = session.logger();
    const auto& packages = session.packageList();
    std::size_t next = 0;
    int rc = 0;
    if (session.corePackage() && !packages.empty()) {
        FileLogger::debug(log, kSetupModule, "Start Installing core package - %s", packages[0].c_str());
        rc = session.installPackage(packages[0]);
        FileLogger::debug(log, kSetupModule, "Finished Installing core package - %s", packages[0].c_str());
        if (rc < 0) {
            FileLogger::fatal(log, kSetupModule, "Error installing core %s package. zpm_installPackage returned %d",
                              packages[0].c_str(), rc);
            return rc;
        }
        if (rc == ZPM_RESULT_CORE_PACKAGE_DONE)
            session.forgetCorePackage();
        next = 1;
    }
    for (; next < packages.size(); ++next) {
        FileLogger::debug(log, kSetupModule, "Start Installing package - %s", packages[next].c_str());
        rc = session.installPackage(packages[next]);
        FileLogger::debug(log, kSetupModule, "Finished Installing package - %s", packages[next].c_str());
        if (rc < 0) {
            FileLogger::fatal(log, kSetupModule, "Error installing %s package. zpm_installPackage returned %d",
                              packages[next].c_str(), rc);
            return rc;
        }
    }
    rc = session.postInstallPackages();
    if (rc < 0) {
        FileLogger::fatal(log, kSetupModule, "Error in zpm_postInstallPackages returned %d", rc);
        return rc;
    }
    if (session.action() == ActionUpdate)
        return rc;
    const std::string signature = session.launchFolder().value_or("") +
                                  (session.action() == ActionPatch ? "/packages/update.sig" : "/packages/install.sig");
    rc = session.createOrUpdateRVMInventory(signature);
    if (rc < 0) {
        FileLogger::fatal(log, kSetupModule, "Error in zpm_createOrUpdateRVMInventory returned %d", rc);
        return rc;
    }
    return 0;
}

extern "C" int32_t progressTicksCallback(float ticks)
{
    WindowController* controller = WindowController::applicationDelegate();
    if (!controller)
        return 0;
    int state = controller->bootstrapperState();
    if (state == StateCancelConfirmed || state == StateCancelConfirmedClosing)
        return 1;
    controller->updateProgressBar(ticks);
    if (state != StateCancelAsked)
        return 0;
    while ((state = controller->bootstrapperState()) == StateCancelAsked)
        compat::RunLoopFor(std::chrono::milliseconds(100));
    return (state == StateCancelConfirmed || state == StateCancelConfirmedClosing) ? 1 : 0;
}
