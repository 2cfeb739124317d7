// The install of the manifest's packages through the package-install
// library and the hand-over: the install thread, the progress the library
// reports (and the cancel it may be answered), the copy of the
// application-manager program's interface files, and its start and wait.
#include "bootstrapper/WindowController.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "bootstrapper/BootstrapperSession.h"
#include "bootstrapper/ChildProcess.h"
#include "bootstrapper/Launch.h"
#include "bootstrapper/WindowTexts.h"
#include "bootstrapper/support/FileLogger.h"
#include "compat/Notifications.h"

namespace {

constexpr const char* kLaunchStatusNotification = "com.velmo.installer.zux.launch_status";

// Linux's counterpart of the copy tool the interface files are copied with.
constexpr const char* kCopyTool = "/bin/cp";

// Upper limit for the wait on the application manager's window, one minute.
constexpr std::chrono::milliseconds kAppManagerWait{60000};

// Entries of a folder, 0 when it is missing.
int CountEntries(const std::string& folder)
{
    // The result only scales the progress bar, so a folder that cannot be opened is no error: it
    // counts as empty, which gives the largest ratio, 0.75.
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

// Runs the window's side of the start: state, layout and progress ratio are all set before the
// thread begins, because installPackages and the progress callback read them from there. The
// thread is detached and uses this controller, so the controller has to outlive it.
void WindowController::installButtonClick()
{
    setLabelText(getlocalizedString(kInstallPackageEntry), 0, false);
    bsState_ = StateInstalling;
    updateWindow();
    const int entries = session_.launchFolder() ? CountEntries(*session_.launchFolder() + "/payloads") : 0;
    // The share of the bar given to the package installs, smaller the more payloads there are: no
    // entries give 3 / 4 = 0.75, 100 entries give 3 / 6 = 0.5, 200 give 3 / 8 = 0.375.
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

// Ticks are scaled by the ratio except in a self-update, and the bar never shows less than 2. With
// a ratio of 0.5, 80 ticks show as 40 and 1 tick shows as 2.
void WindowController::updateProgressBar(float ticks)
{
    const double value = session_.isSelfUpdate() ? ticks : ticks * installProgressRatio_;
    progress_ = std::max(2.0, value);
    view_.setProgress(progress_);
}

int WindowController::installPackages()
{
    FileLogger* log = session_.logger();
    bsState_ = StateInstalling;
    FileLogger::info(log, kSetupModule, "TimeLog: Begin Installing");
    // Registered before the first package, since both progress and a cancel during the install
    // pass through this callback. A silent run has no window to serve and goes without it.
    if (!session_.isSilent() && session_.registerProgressCallback(&progressTicksCallback) != 0) {
        FileLogger::fatal(log, kSetupModule, "Unable to register Callback.");
        showError();
        return BootstrapperExitCode::CallbackNotRegistered;
    }
    // Has to come before the first install: anything noted later would count as having been there
    // before, and the clean-up would leave it behind.
    snapshotTarget();
    int rc = installAllPackages(session_);
    // The install is over: leave the installing state in one step, so that a
    // Cancel click from now on finds nothing to cancel. A question already
    // open is waited for; after a No the install is over all the same.
    const int over = rc < 0 ? StateFailed : StateInstalled;
    for (;;) {
        // A failed exchange overwrites this variable with the state it found, so it is set anew on
        // each pass. An open question is waited out and the exchange tried again; any other state
        // leaves the loop for the check below.
        int state = StateInstalling;
        if (bsState_.compare_exchange_strong(state, over)) {
            // The installing layout stays up with only Cancel switched off, as copying and
            // starting the application manager are still to come.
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
    // Looked at before rc, so an install that ended with an error because of the cancel is
    // reported as cancelled and shows no error page.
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

    // Asked only now, after the installs, because installAllPackages may have called
    // forgetCorePackage in the meantime.
    if (session_.corePackage()) {
        const std::string folder = session_.appManagerFolder().value_or("");
        const std::string target = session_.targetLocation().value_or("");
        // The conditions below are tested in order, so the copy tool is not started for an empty
        // target or an unfit folder name, and status is read only after the child has been waited
        // for.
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
    // Created before the start, so that a notification sent early is not missed. One without a
    // launch_status entry is passed on with an empty string.
    auto observer = std::make_unique<compat::NotificationObserver>(
        kLaunchStatusNotification, kBootstrapperObject, [this](const compat::DistributedNotification& n) {
            const auto it = n.userInfo.find("launch_status");
            zuxNotificationCall(n.object, it == n.userInfo.end() ? std::string() : it->second);
        });
    if (!session_.isSelfUpdate()) {
        // A child inherits the effective user, so the change to the real user has to come before
        // the application manager is started.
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
        // The bar creeps on while the run loop gets 50 ms per pass to deliver the notification.
        // With a ratio of 0.75 each pass adds 0.4125, so a bar at 60 reaches the cap of 99.99
        // after 97 passes, about five seconds. The loop ends when the state changes or the
        // deadline passes, and both go on to 100.
        while (bsState_ != StateAppManagerUp) {
            value += 0.55 * installProgressRatio_;
            view_.setProgress(progress_ = value < 100 ? value : 99.99);
            compat::RunLoopFor(std::chrono::milliseconds(50));
            if (std::chrono::steady_clock::now() > deadline)
                break;
        }
        FileLogger::info(log, kSetupModule, "TimeLog: Nimbo window came. Exiting");
        view_.setProgress(progress_ = 100);
        // Dropped before the window is ended, since its callback uses this controller.
        observer.reset();
    }
    bsState_ = StateFinished;
    view_.terminate();
    return 0;
}

// Installs in list order and stops at the first negative result, returning it unchanged; zero and
// positive results count as success. With a core package set, the first list entry is taken to be
// that package. The post-install step and the inventory follow only when every package went
// through.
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
        // Keeps the loop below from installing the core package a second time.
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
    // An update ends here without touching the inventory and returns the post-install result,
    // which may be above 0.
    if (session.action() == ActionUpdate)
        return rc;
    // A patch uses its own signature file: launch folder "/media/disc" gives
    // "/media/disc/packages/update.sig", while the remaining actions use install.sig.
    const std::string signature = session.launchFolder().value_or("") +
                                  (session.action() == ActionPatch ? "/packages/update.sig" : "/packages/install.sig");
    rc = session.createOrUpdateRVMInventory(signature);
    if (rc < 0) {
        FileLogger::fatal(log, kSetupModule, "Error in zpm_createOrUpdateRVMInventory returned %d", rc);
        return rc;
    }
    return 0;
}

// The answer steers the install: 1 asks for a cancel, 0 lets it go on. While the cancel question
// is open the call does not return, which holds up its caller until the user has decided. Without
// a controller the ticks are ignored.
extern "C" int32_t progressTicksCallback(float ticks)
{
    WindowController* controller = WindowController::applicationDelegate();
    if (!controller)
        return 0;
    int state = controller->bootstrapperState();
    // Tested before the bar is updated, so it no longer moves once a cancel is confirmed.
    if (state == StateCancelConfirmed || state == StateCancelConfirmedClosing)
        return 1;
    controller->updateProgressBar(ticks);
    if (state != StateCancelAsked)
        return 0;
    // The state is read anew on each pass, so the value that ends the loop is the user's answer,
    // used in the return below.
    while ((state = controller->bootstrapperState()) == StateCancelAsked)
        compat::RunLoopFor(std::chrono::milliseconds(100));
    return (state == StateCancelConfirmed || state == StateCancelConfirmedClosing) ? 1 : 0;
}
