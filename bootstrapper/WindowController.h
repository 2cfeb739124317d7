#pragma once
// The toolkit-neutral core of the Bootstrapper's window: the window state
// `bsState`, the status lines, the run's two cross-process locks, the
// localisation dictionary, the initial checks, the core-package install and
// the terminate rules. What the user sees goes through a WindowView; the
// silent run's view does nothing, and a window toolkit supplies a real one.
// `bsState` is written by the main thread and the install thread: a change
// that depends on the state it leaves is one compare-and-exchange.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bootstrapper/BootstrapperTypes.h"

class BootstrapperSession;
class VLBSystemLevelDeploymentLock;
namespace quarry {
class Dictionary;
}

struct StatusLine {
    int icon = 0;  // 0 none, 1 error, 2 warning
    std::string text;
    bool operator==(const StatusLine&) const = default;
};

// What updateWindow shows for a state.
struct WindowLayout {
    bool progressBar = false;
    bool start = false, quit = false, retry = false, cancel = false;
    bool cancelEnabled = true;
    enum Focus { Unchanged, StartFocus, QuitFocus, RetryFocus, ProgressFocus } focus = Unchanged;
    bool operator==(const WindowLayout&) const = default;
};

class WindowView {
public:
    enum Button { StartButton, QuitButton, RetryButton, CancelButton };
    virtual ~WindowView() = default;
    virtual void showStatus(const std::vector<StatusLine>& lines) = 0;
    virtual void showHyperlink(bool shown) = 0;
    virtual void showLayout(const WindowLayout& layout) = 0;
    virtual void setProgress(double value) = 0;
    virtual void setButtonTitle(Button button, const std::string& title) = 0;
    virtual void setTitle(const std::string& title) = 0;
    // The link text and the page it opens.
    virtual void setHyperlink(const std::string&, const std::string&) {}
    // Shows the window; bringing it to the front.
    virtual void showWindow() {}
    // The cancel question, shown without blocking; the answer comes back
    // through WindowController::alertSheetDidEnd.
    virtual void askCancel(const std::string& title, const std::string& question, const std::string& yes,
                           const std::string& no) = 0;
    // A modal yes/no question; true for yes.
    virtual bool askYesNo(const std::string& title, const std::string& question, const std::string& yes,
                          const std::string& no) = 0;
    // Asks the application to end: it ends when applicationShouldTerminate
    // agrees, and applicationWillTerminate follows.
    virtual void terminate() = 0;
};

// The view of a run without a window: every call does nothing, every
// question is answered no.
class SilentWindowView : public WindowView {
public:
    void showStatus(const std::vector<StatusLine>&) override {}
    void showHyperlink(bool) override {}
    void showLayout(const WindowLayout&) override {}
    void setProgress(double) override {}
    void setButtonTitle(Button, const std::string&) override {}
    void setTitle(const std::string&) override {}
    void askCancel(const std::string&, const std::string&, const std::string&, const std::string&) override {}
    bool askYesNo(const std::string&, const std::string&, const std::string&, const std::string&) override
    {
        return false;
    }
    void terminate() override {}
};

class WindowController {
public:
    // Makes the dictionary and the two locks; nothing is taken yet. The
    // controller is the process's application delegate until it is destroyed.
    WindowController(BootstrapperSession& session, WindowView& view);
    ~WindowController();
    WindowController(const WindowController&) = delete;
    WindowController& operator=(const WindowController&) = delete;

    // The controller the package-install library's progress reaches.
    static WindowController* applicationDelegate();

    int bootstrapperState() const { return bsState_; }
    void setState(int state) { bsState_ = state; }
    std::vector<StatusLine> statusLines() const;
    float installProgressRatio() const { return installProgressRatio_; }
    double progressValue() const { return progress_; }
    bool isHyperlinkShown() const { return hyperlinkShown_; }
    bool isSelfUpdate() const;

    // Window start: localisation, titles, state 0, then the checks.
    void awakeFromNib();
    void retryButtonClick();
    void installButtonClick();
    void cancelButtonClick();
    void quitButtonClick();
    void alertSheetDidEnd(int returnCode);
    bool windowShouldClose();
    bool applicationShouldTerminate() { return windowShouldClose(); }
    static bool applicationShouldTerminateAfterLastWindowClosed() { return true; }
    void zuxNotificationCall(const std::string& object, const std::string& launchStatus);
    // Clean-up after a failed run, the locks, and the session; answers the
    // process's exit status.
    int applicationWillTerminate();

    void releaseLocks();
    void updateWindow();
    void showError();
    void setLabelText(const std::string& text, int icon, bool append);
    void setHyperlink();

    // The initial checks (InitialChecks.cpp): 0, or the first failure's code.
    int runInitialChecks();
    bool closeWorkflows();
    // The package install and hand-over (PackageInstall.cpp).
    int installPackages();
    void updateProgressBar(float ticks);

    void initLocalization();
    // The entry's text in the loaded language, else its English default.
    std::string getlocalizedString(const char* entry);
    static std::string removeHotKeyAcceleratorFromString(const std::string& text);
    static WindowLayout layoutForState(int state, bool selfUpdate);

private:
    void hardFailure(const char* message, const char* entry, const char* console = nullptr);
    void showHyperlink();
    void becomeConsoleUser();
    // The clean-up after a failed run (InstallCleanup.cpp).
    void snapshotTarget();
    void removeWhatThisRunPlaced();

    BootstrapperSession& session_;
    WindowView& view_;
    std::atomic<int> bsState_{StateStarting};
    std::unique_ptr<quarry::Dictionary> tpDictionary_;
    std::unique_ptr<VLBSystemLevelDeploymentLock> deploymentLock_;
    std::unique_ptr<VLBSystemLevelDeploymentLock> bootstrapperLock_;
    std::atomic<float> installProgressRatio_{0.75f};
    std::atomic<double> progress_{2.0};
    // Written by the main thread and the install thread.
    mutable std::mutex statusMutex_;
    std::vector<StatusLine> status_;
    std::atomic<bool> hyperlinkShown_{false};

    // What lay below the target location before this run installed anything.
    struct Snapshot {
        bool taken = false;
        std::string target;
        std::vector<std::string> createdFolders;  // target and its parents made by this run
        std::set<std::string> entries;            // relative paths that existed
    } snapshot_;
};

// The page of the maker's log analyser that the window's link opens.
inline constexpr const char* kIssueScoutAddress = "https://www.velmo.com/go/issue-scout";

// Silent runs write their console texts to standard error; window runs none.
void echoToConsole(const BootstrapperSession& session, const char* text);

// The install's library calls: 0, the first negative result, or -1 when an
// entry is not bound.
int installAllPackages(BootstrapperSession& session);

// The callback registered with the package-install library.
extern "C" int32_t progressTicksCallback(float ticks);
