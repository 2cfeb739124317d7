// The toolkit-neutral window controller: texts, layouts and close rules, the
// window run's install and hand-over through a recording view, cancel, and
// the clean-up after a failed run.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "bootstrapper/BootstrapperSession.h"
#include "bootstrapper/WindowController.h"
#include "bootstrapper/support/FileLogger.h"
#include "compat/Notifications.h"
#include "tests/bootstrapper/BootTestSupport.h"

using namespace boottest;

namespace {

// Records what the controller shows; called from the install thread too.
class RecordingView : public WindowView {
public:
    // Locked because the install thread writes here while the test reads.
    void showStatus(const std::vector<StatusLine>& lines) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        status = lines;
    }
    // The two flags are atomic and so need no lock.
    void showHyperlink(bool shown) override { hyperlink = shown; }
    void showLayout(const WindowLayout& layout) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        layouts.push_back(layout);
    }
    void setProgress(double value) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Keeps each value in order of arrival, so a test can check that the bar doesn't run
        // backwards.
        progress.push_back(value);
    }
    void setButtonTitle(Button button, const std::string& title) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        titles[button] = title;
    }
    void setTitle(const std::string& title) override { windowTitle = title; }
    void askCancel(const std::string&, const std::string& question, const std::string& yes,
                   const std::string& no) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Returns without an answer. The question stays open until the test calls alertSheetDidEnd
        // with 1 for Yes or 0 for No.
        asked.push_back(question + "|" + yes + "|" + no);
    }
    bool askYesNo(const std::string&, const std::string&, const std::string&, const std::string&) override
    {
        return false;
    }
    // Just notes the request, so the test process goes on and can look at the result.
    void terminate() override { terminated = true; }

    // Public, because tests that read the lists while an install may be running have to hold it
    // too.
    std::mutex mutex;
    std::vector<StatusLine> status;
    std::vector<WindowLayout> layouts;
    std::vector<double> progress;
    std::map<Button, std::string> titles;
    std::string windowTitle;
    std::vector<std::string> asked;
    std::atomic<bool> hyperlink{false}, terminated{false};
};

// Clicks Cancel once, from the install thread, at a moment the test picks:
// when the install's last layout is shown, or at the package's last tick.
class ClickingView : public RecordingView {
public:
    enum When { OnLastLayout, AtLastTick };
    explicit ClickingView(When when) : when_(when) {}
    void showLayout(const WindowLayout& layout) override
    {
        // Records first and gives up the lock on return. Clicking with the lock held would block
        // for good if the controller answers with askCancel, which takes the same mutex.
        RecordingView::showLayout(layout);
        // Bar shown, Cancel shown but disabled: this is the layout of state 9 in the layout test
        // below.
        if (when_ == OnLastLayout && layout.progressBar && layout.cancel && !layout.cancelEnabled)
            click();
    }
    void setProgress(double value) override
    {
        RecordingView::setProgress(value);
        // 100 ticks at the starting ratio of 0.75.
        if (when_ == AtLastTick && value >= 75.0)
            click();
    }

    // Set after construction, since the controller needs the view first. It has to be set before
    // anything runs, because click uses it unchecked.
    WindowController* controller = nullptr;
    std::atomic<bool> clicked{false};

private:
    void click()
    {
        // exchange gives back the old value, so the first call alone clicks; further ticks from 75
        // upwards do nothing more.
        if (!clicked.exchange(true))
            controller->cancelButtonClick();
    }
    When when_;
};

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(15))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is looked at before the time, so one that already holds returns at once.
    // Waiting through the run loop instead of sleeping lets this thread go on serving its events
    // between looks.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        compat::RunLoopFor(std::chrono::milliseconds(20));
    }
    return true;
}

// A text dictionary: UTF-16 little-endian with a byte-order mark.
std::string TextDictionary(const std::string& lines)
{
    // Each character gets a zero byte behind it, so "S" becomes 53 00. This is right for ASCII
    // alone; a character of several UTF-8 bytes would turn into several wrong ones.
    std::string bytes = "\xFF\xFE";
    for (char c : lines) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

// Builds a controller on a recording view and a fresh session, with files for a full install in
// place but nothing installed yet. Tests drive it through the calls a real window would make and
// read the outcome from its state, the view's records and the library's calls.
class WindowControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FileLogger::setLevel(FileLogger::instance(), FileLogger::Trace, nullptr);
        session = BootstrapperSession::instance();
        ASSERT_TRUE(session->setLaunchPathFromBundle(media.bundle));
        media.AddStandInSetupAndInterfaceFiles();
        media.AddCoreFile("Nimbo/Nimbo.app/Contents/MacOS/Nimbo", APP_MANAGER, 0755);
        controller = std::make_unique<WindowController>(*session, view);
    }
    void TearDown() override
    {
        // An application manager this test started must not outlive it: it
        // holds the machine-wide workflow locks.
        const std::string record = root.target + "/Nimbo/Nimbo.app/Contents/MacOS/Nimbo.arguments";
        // The manager writes this file when it runs, so without it there is nothing to close.
        if (std::filesystem::exists(record)) {
            compat::PostDistributedNotification("com.velmo.installer.ovu.ndw.closeall_notification",
                                                "com.velmo.installer.ovu.ndw");
            // Waits until the manager has noted that it quits; having sent the request doesn't
            // mean it is gone.
            EXPECT_TRUE(WaitFor([&] { return Contains(Lines(ReadText(record)), "quit "); }));
        }
        // The controller was built on the session, so it goes first.
        controller.reset();
        BootstrapperSession::destroy();
        FileLogger::shutdown();
    }

    // A controller on `clicking` whose checks passed, for a window run whose
    // install fails at the library's post-install step; its locks go with it.
    std::unique_ptr<WindowController> ReadyForAFailingInstall(ClickingView& clicking)
    {
        auto made = std::make_unique<WindowController>(*session, clicking);
        // Has to be set before the install, during which the view clicks.
        clicking.controller = made.get();
        media.SetFaults("postinstall=-3\n");
        session->setSilent(false);
        // The fault concerns a later step, so the checks still pass. EXPECT is used because ASSERT
        // works only in functions that return nothing.
        EXPECT_EQ(made->runInitialChecks(), 0);
        return made;
    }

    PrivateRoot root;
    ScopedEnv rootEnv{"ZCOMPAT_ROOT", root.root};
    ScopedEnv console{"ZCOMPAT_CONSOLE_USER", std::string()};
    // Names the dictionary folder that the text test fills. The other tests have no such
    // dictionary and therefore see the English texts.
    ScopedEnv language{"LANGUAGE", std::string("de_DE")};
    Media media;
    BootstrapperSession* session = nullptr;
    // Declared before the controller that shows on it, and so destroyed after it.
    RecordingView view;
    std::unique_ptr<WindowController> controller;
};

TEST(WindowTexts, HotKeyAcceleratorsAreRemoved)
{
    // A lone ampersand is dropped and its letter stays, each time it occurs. The bracketed form
    // goes as a whole, also in the middle of a text or when its closing bracket is missing.
    const std::pair<const char*, const char*> cases[] = {
        {"&Start", "Start"}, {"Beenden(&Q)", "Beenden"},   {"A&b&c", "Abc"},
        {"Plain", "Plain"},  {"Open(&O) now", "Open now"}, {"Broken(&X", "Broken"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(WindowController::removeHotKeyAcceleratorFromString(text), expected) << text;
}

TEST(WindowTexts, LayoutPerState)
{
    using L = WindowLayout;
    auto make = [](bool bar, bool start, bool quit, bool retry, bool cancel, bool enabled, L::Focus focus) {
        L l;
        l.progressBar = bar;
        l.start = start;
        l.quit = quit;
        l.retry = retry;
        l.cancel = cancel;
        l.cancelEnabled = enabled;
        l.focus = focus;
        return l;
    };
    EXPECT_EQ(WindowController::layoutForState(1, false), make(false, true, true, false, false, true, L::StartFocus));
    EXPECT_EQ(WindowController::layoutForState(3, false), make(false, false, true, true, false, true, L::RetryFocus));
    EXPECT_EQ(WindowController::layoutForState(8, false), make(false, false, true, false, false, true, L::QuitFocus));
    EXPECT_EQ(WindowController::layoutForState(4, false),
              make(true, false, false, false, true, true, L::ProgressFocus));
    // The second argument takes Cancel away while installing and leaves the rest of the layout as
    // it is.
    EXPECT_EQ(WindowController::layoutForState(4, true),
              make(true, false, false, false, false, true, L::ProgressFocus));
    // Cancel stays visible but can't be used, and the focus stays where it was.
    EXPECT_EQ(WindowController::layoutForState(9, false), make(true, false, false, false, true, false, L::Unchanged));
    EXPECT_EQ(WindowController::layoutForState(10, false), L{});
}

TEST_F(WindowControllerTest, CloseIsRefusedWhileInstallingAndAsksToCancel)
{
    // Before an install and after its end the window may close. The states in the next loop refuse
    // without asking anything, 5 among them, so an open question isn't asked twice; the single
    // entry in the view's list shows this.
    for (int state : {1, 2, 3, 8, 11}) {
        controller->setState(state);
        EXPECT_TRUE(controller->windowShouldClose()) << state;
    }
    for (int state : {0, 5, 6, 9, 10}) {
        controller->setState(state);
        EXPECT_FALSE(controller->windowShouldClose()) << state;
    }
    controller->setState(4);
    EXPECT_FALSE(controller->windowShouldClose());
    // Closing during the install opens the cancel question and moves from 4 to 5. The answer No
    // below leads back to 4.
    EXPECT_EQ(controller->bootstrapperState(), 5);
    ASSERT_EQ(view.asked.size(), 1u);
    EXPECT_EQ(view.asked[0], "Are you sure you want to Cancel installation?|Yes|No");
    controller->alertSheetDidEnd(0);
    EXPECT_EQ(controller->bootstrapperState(), 4);
}

TEST_F(WindowControllerTest, TextsComeFromTheUsersDictionary)
{
    // The folder name has to match the language the fixture sets.
    const std::string folder = media.bundle + "/Contents/Resources/Dictionary/de_DE";
    MakeFolders(folder);
    WriteText(folder + "/stringTable.tpkd",
              TextDictionary(
                  "$$$/Bootstrapper/QuitButton=Beenden(&Q)\n$$$/Bootstrapper/Title=Velmo Installationsprogramm\n"));
    controller->initLocalization();
    EXPECT_EQ(controller->getlocalizedString("$$$/Bootstrapper/Title=Velmo Installer"), "Velmo Installationsprogramm");
    // A text is requested as key and default, split at the equals sign. This key isn't in the
    // dictionary, so the default comes back, with its ampersand still in it.
    EXPECT_EQ(controller->getlocalizedString("$$$/Bootstrapper/RetryButton=&Retry"), "&Retry");
    // Looking a text up doesn't strip it: the dictionary's "Beenden(&Q)" needs this second step
    // before it can label a button.
    EXPECT_EQ(WindowController::removeHotKeyAcceleratorFromString(
                  controller->getlocalizedString("$$$/Bootstrapper/QuitButton=&Quit")),
              "Beenden");
}

TEST_F(WindowControllerTest, WindowRunInstallsAndHandsOverToTheApplicationManager)
{
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
    for (int i = 0; i < 50; ++i)
        MakeFolders(media.launch + "/payloads/p" + std::to_string(i));
    // Starts the complete run without a click: it sets the texts, makes the checks, installs and
    // hands over. The end shows when the view is asked to terminate.
    controller->awakeFromNib();
    EXPECT_EQ(view.titles[WindowView::StartButton], "Start");
    EXPECT_EQ(view.windowTitle, "Velmo Installer");
    ASSERT_TRUE(WaitFor([&] { return view.terminated.load(); })) << controller->bootstrapperState();
    EXPECT_EQ(controller->bootstrapperState(), StateFinished);
    // The run ends at 0.6 and not at the starting ratio of 0.75.
    EXPECT_FLOAT_EQ(controller->installProgressRatio(), 0.6f);
    {
        std::lock_guard<std::mutex> guard(view.mutex);
        ASSERT_FALSE(view.progress.empty());
        EXPECT_EQ(view.progress.back(), 100.0);
        // The first value is left out of the order check; from the second on the bar may not fall.
        // The check above for an empty list makes it valid to skip one.
        EXPECT_TRUE(std::is_sorted(view.progress.begin() + 1, view.progress.end()));
    }
    EXPECT_EQ(media.libraryCalls()[0], "create 1");
    EXPECT_TRUE(Contains(media.libraryCalls(), "callback"));
    const std::string manager = root.target + "/Nimbo/Nimbo.app/Contents/MacOS/Nimbo";
    EXPECT_TRUE(Contains(Lines(ReadText(manager + ".arguments")), "--appletID=ZUX_UI"));
    EXPECT_TRUE(Contains(root.log(), "[INFO] Setup - TimeLog: Nimbo window came. Exiting"));
    // After a finished run this removes nothing. The clean-up belongs to runs that failed or were
    // cancelled.
    EXPECT_EQ(controller->applicationWillTerminate(), 0);
    EXPECT_TRUE(std::filesystem::exists(manager));  // a finished run keeps what it installed
}

TEST_F(WindowControllerTest, ConfirmedCancelStopsTheInstallAndCleansUp)
{
    // Something of another product already lies in the shared folders.
    const std::string shared = root.root + "/Library/Application Support/Velmo";
    MakeFolders(shared);
    WriteText(shared + "/other-product.txt", "kept");
    for (int i = 0; i < 20; ++i)
        media.AddCoreText("data/file" + std::to_string(i), "x");
    // Slows the library down so that the install of these 20 files is still going when the cancel
    // comes.
    media.SetFaults("delay=50\n");
    controller->retryButtonClick();
    ASSERT_TRUE(WaitFor([&] {
        // More than two progress values mean that the install is under way, so the cancel can't
        // fall into the checks before it.
        std::lock_guard<std::mutex> guard(view.mutex);
        return view.progress.size() > 2;
    }));
    controller->cancelButtonClick();
    // 1 is Yes. The new status text is there as soon as this returns, before the install has
    // stopped.
    controller->alertSheetDidEnd(1);
    EXPECT_EQ(controller->statusLines(), (std::vector<StatusLine>{{0, "Cancelling Installation"}}));
    ASSERT_TRUE(WaitFor([&] { return view.terminated.load(); }));
    EXPECT_EQ(controller->bootstrapperState(), StateFailed);
    // The 1 is the answer to the library's progress callback that makes it stop. The test where
    // the user says No looks for its absence.
    EXPECT_TRUE(Contains(media.libraryCalls(), "-> 1"));
    // Stopping alone leaves the partial files in place. They are removed by the call below, which
    // the application makes when it ends.
    EXPECT_FALSE(std::filesystem::is_empty(root.target));
    EXPECT_EQ(controller->applicationWillTerminate(), 0);
    // What the run made is gone, up to the shared folder that was there.
    EXPECT_FALSE(std::filesystem::exists(root.root + "/Library/Application Support/Velmo/ZPM"));
    EXPECT_EQ(ReadText(shared + "/other-product.txt"), "kept");
}

// A click on Cancel that arrives just as the install ends (here: while the
// install thread shows the install's last layout) asks nothing: the install
// is over and nothing is left to cancel.
TEST_F(WindowControllerTest, CancelClickAsTheInstallEndsAsksNothing)
{
    ClickingView clicking(ClickingView::OnLastLayout);
    const auto windowController = ReadyForAFailingInstall(clicking);
    // Runs on the test's own thread, which nobody else could answer for. If the click had opened a
    // question, this call would wait for ever.
    EXPECT_EQ(windowController->installPackages(), BootstrapperExitCode::PackageInstallFailed);
    EXPECT_TRUE(clicking.clicked);
    EXPECT_TRUE(clicking.asked.empty());
    EXPECT_EQ(windowController->bootstrapperState(), StateFailed);
}

// The question still open when the packages are done: the install thread
// waits for the answer, and a No lets the install end as it would have.
TEST_F(WindowControllerTest, OpenCancelQuestionIsAwaitedAndNoGoesOn)
{
    ClickingView clicking(ClickingView::AtLastTick);
    const auto windowController = ReadyForAFailingInstall(clicking);
    // 1 means that the install hasn't returned yet.
    std::atomic<int> result{1};
    // Needs its own thread: the call blocks until the question is answered, and the answer comes
    // from here.
    std::thread install([&] { result = windowController->installPackages(); });
    ASSERT_TRUE(WaitFor([&] { return Contains(media.libraryCalls(), "postinstall"); }));
    // Done installing, and still waiting for the answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The pause before this gives an install that doesn't wait the time to return and be noticed.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(windowController->bootstrapperState(), StateCancelAsked);
    windowController->alertSheetDidEnd(0);
    install.join();
    EXPECT_EQ(result, BootstrapperExitCode::PackageInstallFailed);
    EXPECT_EQ(windowController->bootstrapperState(), StateFailed);
    // The one click asked one question, although the install went on behind it.
    EXPECT_EQ(clicking.asked.size(), 1u);
    EXPECT_FALSE(Contains(media.libraryCalls(), "-> 1"));
}

TEST_F(WindowControllerTest, CleanUpKeepsWhatWasThereBefore)
{
    // These files lie in folders the install also writes to, so the clean-up has to tell old from
    // new file by file.
    MakeFolders(root.target + "/Nimbo");
    WriteText(root.target + "/Nimbo/settings.plist", "old");
    WriteText(root.target + "/earlier.txt", "old");
    media.SetFaults("postinstall=-3\n");
    session->setSilent(false);
    ASSERT_EQ(controller->runInitialChecks(), 0);
    EXPECT_EQ(controller->installPackages(), BootstrapperExitCode::PackageInstallFailed);
    EXPECT_EQ(controller->bootstrapperState(), StateFailed);
    EXPECT_TRUE(view.hyperlink);
    // A failed install doesn't clean up by itself; the files stay until applicationWillTerminate.
    EXPECT_TRUE(std::filesystem::exists(root.target + "/ZUX/Setup.app"));
    EXPECT_EQ(controller->applicationWillTerminate(), 0);
    // This folder wasn't there before the run and goes as a whole. Nimbo was, so it stays with its
    // old settings and loses just the file the run added.
    EXPECT_FALSE(std::filesystem::exists(root.target + "/ZUX"));
    EXPECT_FALSE(std::filesystem::exists(root.target + "/Nimbo/NimboVire.swf"));
    EXPECT_EQ(ReadText(root.target + "/Nimbo/settings.plist"), "old");
    EXPECT_EQ(ReadText(root.target + "/earlier.txt"), "old");
}

TEST_F(WindowControllerTest, FailedChecksOfferRetryOrQuit)
{
    media.SetFaults("free=1\n");
    // Also the way to start a run: it makes the checks and goes on to install only if they pass.
    // Here the disk check fails, and the state offers another try.
    controller->retryButtonClick();
    EXPECT_EQ(controller->bootstrapperState(), StateChecksFailedRetry);
    EXPECT_EQ(controller->statusLines(),
              (std::vector<StatusLine>{{0, "We've encountered the following issues:"},
                                       {2,
                                        "Insufficient hard disk space. Please refer to the installation guide for "
                                        "more details."}}));
    // A retry keeps the manifest and the locks and runs the checks again.
    media.SetFaults("");
    // With the fault gone the same controller gets through the checks and runs to the end, so a
    // failed check leaves nothing behind that blocks it.
    controller->retryButtonClick();
    ASSERT_TRUE(WaitFor([&] { return view.terminated.load(); }));
    EXPECT_EQ(controller->bootstrapperState(), StateFinished);

    // The second half needs a session that hasn't read a manifest yet, since a retry would keep
    // the good one.
    BootstrapperSession::destroy();
    FileLogger::setLevel(FileLogger::instance(), FileLogger::Trace, nullptr);
    session = BootstrapperSession::instance();
    ASSERT_TRUE(session->setLaunchPathFromBundle(media.bundle));
    media.WriteManifest("<setup_info/>");
    WindowController broken(*session, view);
    broken.retryButtonClick();
    // A manifest without a core package can't be mended by trying again, so this state differs
    // from the one above that offers a retry.
    EXPECT_EQ(broken.bootstrapperState(), StateChecksFailed);
    EXPECT_TRUE(view.hyperlink);
}

}  // namespace
