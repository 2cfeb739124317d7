// The window's state machine: the controller's life, what the window shows
// for each state (layout, status lines, link, button titles, localised
// texts), the buttons, the cancel question and the close rules. The checks
// live in InitialChecks.cpp, the install and hand-over in PackageInstall.cpp
// and the clean-up after a failed run in InstallCleanup.cpp.
#include "bootstrapper/WindowController.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "bootstrapper/BootstrapperSession.h"
#include "bootstrapper/WindowTexts.h"
#include "bootstrapper/dictionary/Dictionary.h"
#include "bootstrapper/support/FileLogger.h"
#include "bootstrapper/support/LocaleSelection.h"
#include "bootstrapper/support/NativeUtils.h"
#include "bootstrapper/support/VLBLock.h"
#include "compat/Bundle.h"
#include "compat/ConsoleUser.h"
#include "compat/TextEncoding.h"

namespace {

// Points at the controller built last and is null once that one is destroyed. It doesn't own the
// object, so callers of applicationDelegate have to allow for null.
WindowController* gDelegate = nullptr;

constexpr const char* kStartButton = "$$$/Bootstrapper/StartButton=&Start";
constexpr const char* kQuitButton = "$$$/Bootstrapper/QuitButton=&Quit";
constexpr const char* kRetryButton = "$$$/Bootstrapper/RetryButton=&Retry";
constexpr const char* kCancelButton = "$$$/Bootstrapper/CancelButton=&Cancel";
constexpr const char* kGetVIS = "$$$/Bootstrapper/GetVIS=Get Velmo Issue Scout";
constexpr const char* kCancelConfirm = "$$$/Bootstrapper/CancelConfirm=Are you sure you want to Cancel installation?";
constexpr const char* kCancelInstall = "$$$/Bootstrapper/CancelInstall=Cancelling Installation";

// Joins surrogate pairs before encoding, since UTF-8 has no form for half a pair. The units D83D
// DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A half without its partner, also one at the
// very end, becomes U+FFFD, so bad text still yields valid output.
std::string Utf16ToUtf8(std::u16string_view units)
{
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            // The low half is used up here; without this step the loop would meet it again and add
            // a U+FFFD behind the character.
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        compat::appendUtf8(out, cp);
    }
    return out;
}

}  // namespace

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
    // A controller built later may have taken the pointer over, and destroying the older one must
    // not clear it.
    if (gDelegate == this)
        gDelegate = nullptr;
}

void WindowController::releaseLocks()
{
    deploymentLock_->unlock();
    bootstrapperLock_->unlock();
}

// Depends on its arguments alone and starts from a layout with everything hidden. A state without
// a case, such as StateStarting or StateCancelAsked, therefore shows no button and no bar and
// leaves the focus alone.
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
            // The cancel button stays visible but can't be pressed: the cancel is already settled,
            // or the install is over.
            layout.progressBar = layout.cancel = true;
            layout.cancelEnabled = false;
            break;
        default:
            break;
    }
    // Comes after the switch so that it overrides each state: a self-update never offers Cancel.
    if (selfUpdate)
        layout.cancel = false;
    return layout;
}

void WindowController::updateWindow()
{
    view_.showLayout(layoutForState(bsState_, session_.isSelfUpdate()));
}

// With append false the new line replaces those before it; with true it goes below them. A silent
// run returns before anything is stored, so statusLines stays empty there.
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
        // The view gets a copy after the mutex is released. Calling it under the lock would
        // deadlock a view that asks for statusLines, because std::mutex can't be locked twice by
        // one thread.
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

// Stores StateFailed whatever the state was, and before updateWindow, which picks the layout from
// it: only Quit remains. The same state makes applicationWillTerminate consider the clean-up.
void WindowController::showError()
{
    setLabelText(getlocalizedString(kInternalErrorEntry), 1, false);
    showHyperlink();
    bsState_ = StateFailed;
    updateWindow();
}

// Handles both ways of marking a shortcut. A bracketed one is cut out whole, otherwise each "&" is
// dropped and its letter kept, so "&Start" gives "Start". In the bracketed case a further "&"
// elsewhere in the text stays.
std::string WindowController::removeHotKeyAcceleratorFromString(const std::string& text)
{
    std::string result = text;
    const auto open = result.find("(&");
    if (open != std::string::npos) {
        // For "Quit(&Q)" open is 4 and close is 7, so 7 - 4 + 1 = 4 characters go and "Quit" is
        // left.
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

// Works even with an empty dictionary, because the lookup falls back to the text after "=" in the
// entry. The accelerator mark is still in the result; button titles pass through
// removeHotKeyAcceleratorFromString.
std::string WindowController::getlocalizedString(const char* entry)
{
    return Utf16ToUtf8(tpDictionary_->lookup(entry).text());
}

// Tries the preferred locale's table first, then en_US. Failure is only logged and reaches no
// caller: the window still starts, and entries that were not loaded show their built-in English
// text.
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
    if (!pathEntryExists(path)) {
        FileLogger::warn(log, kSetupModule, "Error finding locale language dictionary file. Defaulting to english.");
        FileLogger::debug(log, kSetupModule, "Searching for en_US locale dictionary.");
        path = base + "/en_US/stringTable.tpkd";
        if (!pathEntryExists(path)) {
            FileLogger::error(log, kSetupModule, "Error finding english dictionary file.");
            return;
        }
    }
    // Loading may throw on bad content; letting that out would stop awakeFromNib before the window
    // is shown.
    try {
        std::ifstream in(path, std::ios::binary);
        tpDictionary_->load(in);
        FileLogger::debug(log, kSetupModule, "Dictionary reading successful.");
    } catch (...) {
        FileLogger::error(log, kSetupModule, "Error opening locale language dictionary file.");
    }
}

// The order matters. The dictionary has to be loaded before the link, titles and buttons look up
// their texts, and the effective user has to change before retryButtonClick starts the checks. The
// user change is left out for a self-update.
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
    view_.setTitle(getlocalizedString(kTitleEntry));
    bsState_ = StateStarting;
    updateWindow();
    view_.showWindow();
    if (!session_.isSelfUpdate())
        becomeConsoleUser();
    retryButtonClick();
}

// Changes only the effective user. With nobody at the console, or when that user is already the
// effective one, nothing happens. If the change fails, the run goes on as the user it had.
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

// Serves the first round of checks as well as each retry; awakeFromNib calls it directly. The
// status is reset to a single line, so messages of an earlier round disappear. When the checks
// pass, the install is started at once without waiting for a press of Start.
void WindowController::retryButtonClick()
{
    FileLogger* log = session_.logger();
    setLabelText(getlocalizedString(kInstallPackageEntry), 0, false);
    FileLogger::info(log, kSetupModule, "TimeLog: Start initial checks");
    const int rc = runInitialChecks();
    FileLogger::info(log, kSetupModule, "TimeLog: End initial checks");
    if (rc == 0) {
        bsState_ = StateChecksPassed;
        installButtonClick();
        return;
    }
    // Only these two results bring up the Retry button. Any other failure code leaves Quit alone.
    bsState_ = (rc == BootstrapperExitCode::AnotherDeploymentRunning || rc == BootstrapperExitCode::ResourceCheckFailed)
                   ? StateChecksFailedRetry
                   : StateChecksFailed;
    updateWindow();
}

void WindowController::cancelButtonClick()
{
    // The install thread ends the installing state the same way: whichever
    // comes first wins, so no question opens once the install is over.
    int installing = StateInstalling;
    // A second press finds StateCancelAsked and returns, so questions don't pile up. The window
    // isn't updated here: layoutForState has no case for the asked state and would hide the
    // progress bar while the question is open.
    if (!bsState_.compare_exchange_strong(installing, StateCancelAsked))
        return;
    view_.askCancel(getlocalizedString(kTitleEntry), getlocalizedString(kCancelConfirm),
                    removeHotKeyAcceleratorFromString(getlocalizedString(kCancelConfirmYesEntry)),
                    removeHotKeyAcceleratorFromString(getlocalizedString(kCancelConfirmNoEntry)));
}

// An answer counts only while the state is still StateCancelAsked. If the run has moved on in the
// meantime, for example to StateFailed through showError, both exchanges fail and the update just
// shows that newer state. A return code of 1 confirms the cancel; any other value resumes the
// installing state.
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
    // Read once, so that all the tests below judge the same value even if the install thread
    // changes the state meanwhile.
    const int state = bsState_;
    // Closing during an install is taken as a wish to cancel: the question is opened and the close
    // itself refused. A self-update refuses without asking.
    if (state == StateInstalling) {
        if (!session_.isSelfUpdate()) {
            cancelButtonClick();
            int confirmed = StateCancelConfirmed;
            bsState_.compare_exchange_strong(confirmed, StateCancelConfirmedClosing);
        }
        return false;
    }
    // Lists the states at rest. Others, such as StateStarting, StateCancelAsked or StateInstalled,
    // refuse the close, and through applicationShouldTerminate also the end of the application.
    return state == StateChecksPassed || state == StateChecksFailed || state == StateChecksFailedRetry ||
           state == StateFailed || state == StateFinished;
}

// Ignores notifications that name another object. The status is compared as text, so only exactly
// "0" moves the state to StateAppManagerUp; any other value is logged and changes nothing.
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

// The clean-up runs while the locks have not yet been released here, so that another run waiting
// for them doesn't start on a folder still being emptied. The session goes last, since the log and
// the self-update test both need it.
int WindowController::applicationWillTerminate()
{
    FileLogger* log = session_.logger();
    if (bsState_ == StateFailed && !session_.isSelfUpdate() && session_.targetLocation())
        removeWhatThisRunPlaced();
    releaseLocks();
    const int state = bsState_;
    // Only a self-update reports failure through its exit status. StateChecksPassed counts as
    // failure too, because it means the run ended before the install got under way. A run with a
    // window answers 0 even after StateFailed.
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
