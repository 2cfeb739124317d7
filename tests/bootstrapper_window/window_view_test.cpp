// The GTK window in this process, driven like a user would (buttons clicked,
// the window closed, questions answered) while the real controller checks,
// installs through the package-install library stand-in and hands over to
// the application-manager stand-in. What is asserted is read back from the
// widgets; a screenshot of each state is left beside the test results.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bootstrapper/BootstrapperSession.h"
#include "bootstrapper/support/FileLogger.h"
#include "compat/ConsoleUser.h"
#include "tests/bootstrapper_window/WindowTestSupport.h"

// Printed by the assertions that compare status lines.
std::ostream& operator<<(std::ostream& out, const StatusLine& line)
{
    return out << "{" << line.icon << ", \"" << line.text << "\"}";
}

using namespace boottest;
using windowtest::Screenshot;
using windowtest::Settle;
using windowtest::WaitFor;

namespace {

using B = WindowView::Button;

// What the window shows besides the status lines.
struct Shown {
    bool progress, start, quit, retry, cancel, cancelEnabled, link;
    bool operator==(const Shown&) const = default;
};

Shown Read(const GtkWindowView& view)
{
    return {view.isProgressVisible(),
            view.isButtonVisible(B::StartButton),
            view.isButtonVisible(B::QuitButton),
            view.isButtonVisible(B::RetryButton),
            view.isButtonVisible(B::CancelButton),
            view.isButtonEnabled(B::CancelButton),
            view.isHyperlinkVisible()};
}

std::ostream& operator<<(std::ostream& out, const Shown& s)
{
    return out << "progress " << s.progress << " start " << s.start << " quit " << s.quit << " retry " << s.retry
               << " cancel " << s.cancel << "/" << s.cancelEnabled << " link " << s.link;
}

void Click(GtkWidget* button)
{
    ASSERT_NE(button, nullptr);
    gtk_button_clicked(GTK_BUTTON(button));
}

void Answer(const GtkWindowView& view, bool yes)
{
    ASSERT_TRUE(view.questionShown());
    Click(gtk_dialog_get_widget_for_response(GTK_DIALOG(view.questionDialog()),
                                             yes ? GTK_RESPONSE_YES : GTK_RESPONSE_NO));
}

class BootWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_DISPLAY();
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
        FileLogger::setLevel(FileLogger::instance(), FileLogger::Trace, nullptr);
        windowtest::CopyStagedResources(media);
        media.AddStandInSetupAndInterfaceFiles();
        media.AddCoreFile("Nimbo/Nimbo.app/Contents/MacOS/Nimbo", APP_MANAGER, 0755);
        session = BootstrapperSession::instance();
        ASSERT_TRUE(session->setLaunchPathFromBundle(media.bundle));
        view = std::make_unique<GtkWindowView>(media.bundle + "/Contents/Resources");
        controller = std::make_unique<WindowController>(*session, *view);
        view->attach(controller.get());
    }
    void TearDown() override
    {
        if (!controller)
            return;
        ReleaseWorker();
        // The install thread must be done with the view before it goes.
        EXPECT_TRUE(WaitFor([&] {
            const int s = controller->bootstrapperState();
            return s != StateInstalling && s != StateCancelAsked && s != StateCancelConfirmed && s != StateInstalled &&
                   s != StateAppManagerUp;
        }));
        const std::string record = root.target + "/Nimbo/Nimbo.app/Contents/MacOS/Nimbo.arguments";
        if (std::filesystem::exists(record)) {
            compat::PostDistributedNotification("com.velmo.installer.ovu.ndw.closeall_notification",
                                                "com.velmo.installer.ovu.ndw");
            EXPECT_TRUE(WaitFor([&] { return Contains(Lines(ReadText(record)), "quit "); }));
        }
        Settle();
        controller.reset();
        view.reset();
        BootstrapperSession::destroy();
        FileLogger::shutdown();
    }
    // Slow enough copying that the install can be watched and cancelled.
    void SlowInstall(const std::string& faults = "")
    {
        for (int i = 0; i < 20; ++i)
            media.AddCoreText("data/file" + std::to_string(i), "x");
        media.SetFaults("delay=40\n" + faults);
    }
    // An install whose worker, once a cancel stops it, is held in the
    // package-install library until ReleaseWorker.
    void SlowInstallHeldAtItsStop()
    {
        hold = root.root + "/stop-hold";
        ASSERT_EQ(mkfifo(hold.c_str(), 0600), 0);
        SlowInstall("stophold=" + hold + "\n");
    }
    bool WorkerHeld() const { return Contains(media.libraryCalls(), "held"); }
    // Lets a held worker go on; nothing when none is held.
    void ReleaseWorker()
    {
        if (hold.empty())
            return;
        media.SetFaults("delay=40\n");  // a worker not there yet is no longer held
        const int fd = open(hold.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            close(fd);
        hold.clear();
    }
    bool WaitForProgress()
    {
        return WaitFor([&] { return view->progressValue() > 2.0; });
    }

    PrivateRoot root;
    ScopedEnv rootEnv{"ZCOMPAT_ROOT", root.root};
    ScopedEnv console{"ZCOMPAT_CONSOLE_USER", std::string()};
    ScopedEnv language{"LANGUAGE", std::string("en_US")};
    Media media;
    BootstrapperSession* session = nullptr;
    std::unique_ptr<GtkWindowView> view;
    std::unique_ptr<WindowController> controller;
    std::string hold;  // the FIFO of SlowInstallHeldAtItsStop
};

TEST_F(BootWindow, SuccessfulInstallRunsToTheHandOver)
{
    SlowInstall();
    controller->awakeFromNib();
    // The checks passed and the install started; nothing queued has run yet.
    EXPECT_EQ(controller->bootstrapperState(), StateInstalling);
    EXPECT_EQ(view->windowTitle(), "Velmo Installer");
    EXPECT_TRUE(view->isWindowVisible());
    EXPECT_EQ(view->shownStatus(), (std::vector<StatusLine>{{0, "Initializing Installer"}}));
    EXPECT_EQ(Read(*view), (Shown{true, false, false, false, true, true, false}));
    EXPECT_TRUE(view->isProgressFocused());
    EXPECT_EQ(view->buttonTitle(B::StartButton), "Start");
    EXPECT_EQ(view->buttonTitle(B::CancelButton), "Cancel");
    EXPECT_EQ(view->hyperlinkText(), "Get Velmo Issue Scout");
    EXPECT_EQ(view->hyperlinkAddress(), kIssueScoutAddress);
    ASSERT_TRUE(WaitForProgress());
    EXPECT_FALSE(Screenshot(*view, "installing").empty());

    // Once the packages are in, Cancel is greyed while the application
    // manager comes up, and the bar keeps moving up to the end.
    double before = 0;
    ASSERT_TRUE(WaitFor([&] {
        before = view->progressValue();
        return controller->bootstrapperState() >= StateInstalled || view->isTerminated();
    }));
    ASSERT_TRUE(WaitFor([&] { return view->isTerminated(); }));
    EXPECT_EQ(controller->bootstrapperState(), StateFinished);
    EXPECT_DOUBLE_EQ(view->progressValue(), 100.0);
    EXPECT_LT(before, 100.0);
    EXPECT_FALSE(view->isButtonEnabled(B::CancelButton));
    EXPECT_FALSE(view->isWindowVisible());
    EXPECT_TRUE(Contains(root.log(), "[INFO] Setup - TimeLog: Nimbo window came. Exiting"));
    EXPECT_EQ(controller->applicationWillTerminate(), 0);
    EXPECT_TRUE(std::filesystem::exists(root.target + "/Nimbo/Nimbo.app/Contents/MacOS/Nimbo"));
}

TEST_F(BootWindow, ConfirmedCancelEndsTheRunAndRemovesWhatItPlaced)
{
    SlowInstallHeldAtItsStop();
    controller->awakeFromNib();
    ASSERT_TRUE(WaitForProgress());
    Click(view->button(B::CancelButton));
    EXPECT_EQ(controller->bootstrapperState(), StateCancelAsked);
    ASSERT_TRUE(view->questionShown());
    const GtkWindowView::Question question = view->shownQuestion();
    EXPECT_EQ(question.title, "Velmo Installer");
    EXPECT_EQ(question.text, "Are you sure you want to Cancel installation?");
    EXPECT_EQ(question.yes, "Yes");
    EXPECT_EQ(question.no, "No");
    EXPECT_FALSE(Screenshot(*view, "cancel-question").empty());
    // The install waits for the answer at its next progress report.
    Settle();

    Answer(*view, true);
    // The install stopped at its next report and is held there: the run
    // cannot end while the cancelling state is read.
    ASSERT_TRUE(WaitFor([&] { return WorkerHeld(); }));
    EXPECT_EQ(controller->bootstrapperState(), StateCancelConfirmed);
    EXPECT_FALSE(view->questionShown());
    EXPECT_EQ(view->shownStatus(), (std::vector<StatusLine>{{0, "Cancelling Installation"}}));
    EXPECT_EQ(Read(*view), (Shown{true, false, false, false, true, false, false}));
    EXPECT_FALSE(Screenshot(*view, "cancelling").empty());
    EXPECT_FALSE(view->isTerminated());
    ReleaseWorker();
    ASSERT_TRUE(WaitFor([&] { return view->isTerminated(); }));
    EXPECT_EQ(controller->bootstrapperState(), StateFailed);
    EXPECT_TRUE(Contains(media.libraryCalls(), "-> 1"));
    EXPECT_EQ(controller->applicationWillTerminate(), 0);
    EXPECT_FALSE(std::filesystem::exists(root.root + "/Library/Application Support/Velmo"));
}

TEST_F(BootWindow, ClosingWhileInstallingAsksToCancelAndNoGoesOn)
{
    SlowInstall();
    controller->awakeFromNib();
    ASSERT_TRUE(WaitForProgress());
    gtk_window_close(GTK_WINDOW(view->window()));
    ASSERT_TRUE(WaitFor([&] { return view->questionShown(); }));
    EXPECT_TRUE(view->isWindowVisible());
    EXPECT_FALSE(view->isTerminated());
    EXPECT_EQ(controller->bootstrapperState(), StateCancelAsked);
    EXPECT_FALSE(Screenshot(*view, "close-asks-to-cancel").empty());

    Answer(*view, false);
    EXPECT_EQ(controller->bootstrapperState(), StateInstalling);
    EXPECT_EQ(Read(*view), (Shown{true, false, false, false, true, true, false}));
    EXPECT_EQ(view->shownStatus(), (std::vector<StatusLine>{{0, "Initializing Installer"}}));
    // Refused, the install runs to its end.
    ASSERT_TRUE(WaitFor([&] { return view->isTerminated(); }));
    EXPECT_EQ(controller->bootstrapperState(), StateFinished);
    EXPECT_FALSE(Contains(media.libraryCalls(), "-> 1"));
    EXPECT_EQ(controller->applicationWillTerminate(), 0);
}

TEST_F(BootWindow, FailingChecksShowWhyAndOfferRetryOrQuit)
{
    // Too little disk space: a warning below the headline, Retry offered.
    media.SetFaults("free=1\n");
    controller->awakeFromNib();
    Settle();
    EXPECT_EQ(controller->bootstrapperState(), StateChecksFailedRetry);
    EXPECT_EQ(view->shownStatus(),
              (std::vector<StatusLine>{{0, "We've encountered the following issues:"},
                                       {2,
                                        "Insufficient hard disk space. Please refer to the installation guide for "
                                        "more details."}}));
    EXPECT_EQ(Read(*view), (Shown{false, false, true, true, false, true, false}));
    EXPECT_TRUE(view->hasFocus(B::RetryButton));
    EXPECT_FALSE(Screenshot(*view, "checks-failed-retry").empty());
    // Closing is allowed here.
    gtk_window_close(GTK_WINDOW(view->window()));
    ASSERT_TRUE(WaitFor([&] { return view->isTerminated(); }));
    EXPECT_EQ(controller->applicationWillTerminate(), 0);
}

TEST_F(BootWindow, UnusableManifestLeavesOnlyQuitAndTheLink)
{
    media.WriteManifest("<setup_info/>");
    controller->awakeFromNib();
    Settle();
    EXPECT_EQ(controller->bootstrapperState(), StateChecksFailed);
    EXPECT_EQ(view->shownStatus(),
              (std::vector<StatusLine>{{1,
                                        "Installer failed to initialize. This could be due to a missing file. "
                                        "Please download Velmo Issue Scout to detect the problem."}}));
    EXPECT_EQ(Read(*view), (Shown{false, false, true, false, false, true, true}));
    EXPECT_TRUE(view->hasFocus(B::QuitButton));
    EXPECT_FALSE(Screenshot(*view, "checks-failed").empty());
    Click(view->button(B::QuitButton));
    EXPECT_TRUE(view->isTerminated());
    EXPECT_EQ(controller->applicationWillTerminate(), 0);
}

TEST_F(BootWindow, RetryAfterAFailedCheckInstalls)
{
    media.SetFaults("free=1\n");
    controller->awakeFromNib();
    Settle();
    ASSERT_EQ(controller->bootstrapperState(), StateChecksFailedRetry);
    media.SetFaults("");
    Click(view->button(B::RetryButton));
    EXPECT_EQ(view->shownStatus(), (std::vector<StatusLine>{{0, "Initializing Installer"}}));
    ASSERT_TRUE(WaitFor([&] { return view->isTerminated(); }));
    EXPECT_EQ(controller->bootstrapperState(), StateFinished);
    EXPECT_EQ(controller->applicationWillTerminate(), 0);
}

class GermanWindow : public BootWindow {
protected:
    ScopedEnv german{"LANGUAGE", std::string("de_DE")};
};

TEST_F(GermanWindow, TextsComeFromTheUsersLanguage)
{
    media.SetFaults("free=1\n");
    controller->awakeFromNib();
    Settle();
    EXPECT_EQ(view->windowTitle(), "Velmo Installationsprogramm");
    EXPECT_EQ(view->buttonTitle(B::QuitButton), "Beenden");
    EXPECT_EQ(view->buttonTitle(B::RetryButton), "Wiederholen");
    EXPECT_EQ(view->buttonTitle(B::CancelButton), "Abbrechen");
    EXPECT_EQ(view->hyperlinkText(), "Velmo Issue Scout herunterladen");
    EXPECT_EQ(view->shownStatus(),
              (std::vector<StatusLine>{{0, "Folgende Probleme sind aufgetreten:"},
                                       {2,
                                        "Nicht genügend Speicherplatz auf der Festplatte. Einzelheiten finden Sie "
                                        "im Installationshandbuch."}}));
    EXPECT_FALSE(Screenshot(*view, "german-checks-failed").empty());
    Click(view->button(B::QuitButton));
    EXPECT_TRUE(view->isTerminated());
}

}  // namespace

namespace {

// A patch run while another workflow of the application manager runs: the
// modal question whether to close it. Yes closes it and the patch installs;
// No ends the run, which as a failed self-update exits with 1.
TEST_F(BootWindow, PatchRunAsksToCloseOtherWorkflows)
{
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        TempFolder elsewhere;
        const std::string other = elsewhere.path() + "/Nimbo";
        ASSERT_TRUE(entrytest::CopyFile(APP_MANAGER, other, 0755));
        WriteText(other + ".behaviour", "post=0\nlinger=20000\n");
        TestChild running({other});
        ASSERT_TRUE(WaitFor([&] { return Contains(Lines(ReadText(other + ".arguments")), "ready"); }));
        if (Contains(Lines(ReadText(other + ".arguments")), "ready without-locks"))
            GTEST_SKIP() << "another lock's semaphore set sits on the key of the workflow locks";
        WriteText(media.launch + "/packages/update.sig", "patch\n");
        session->setAction(ActionPatch);

        // The question runs its own loop; it is answered from inside it.
        struct Answering {
            GtkWindowView* view;
            bool yes;
            GtkWindowView::Question seen;
            std::string screenshot;
        } answering{view.get(), yes, {}, {}};
        g_timeout_add(
            20,
            [](gpointer data) -> gboolean {
                auto* a = static_cast<Answering*>(data);
                if (!a->view->questionShown())
                    return G_SOURCE_CONTINUE;
                a->seen = a->view->shownQuestion();
                if (a->yes)
                    a->screenshot = Screenshot(*a->view, "close-other-workflows");
                Answer(*a->view, a->yes);
                return G_SOURCE_REMOVE;
            },
            &answering);
        controller->awakeFromNib();
        EXPECT_EQ(answering.seen.title, "Velmo Installer");
        EXPECT_EQ(answering.seen.text,
                  "Other instances of Velmo Rigwell are running, which must be closed to proceed. Do you want to "
                  "close them and continue with this installation?");
        EXPECT_EQ(answering.seen.yes, "Yes");
        EXPECT_EQ(answering.seen.no, "No");
        if (!yes) {
            EXPECT_TRUE(view->isTerminated());
            EXPECT_FALSE(Contains(media.libraryCalls(), "install "));
            EXPECT_EQ(controller->applicationWillTerminate(), 1);
            compat::PostDistributedNotification("com.velmo.installer.ovu.ndw.closeall_notification",
                                                "com.velmo.installer.ovu.ndw");
            EXPECT_EQ(running.wait(std::chrono::seconds(20)), 0);
            // A fresh run for the second case.
            controller.reset();
            view.reset();
            BootstrapperSession::destroy();
            session = BootstrapperSession::instance();
            ASSERT_TRUE(session->setLaunchPathFromBundle(media.bundle));
            view = std::make_unique<GtkWindowView>(media.bundle + "/Contents/Resources");
            controller = std::make_unique<WindowController>(*session, *view);
            view->attach(controller.get());
            continue;
        }
        EXPECT_FALSE(answering.screenshot.empty());
        // Yes: the other workflow was told to close, and the patch went in
        // without starting the application manager.
        EXPECT_EQ(running.wait(std::chrono::seconds(20)), 0);
        EXPECT_EQ(Lines(ReadText(other + ".arguments")).back(),
                  "quit com.velmo.installer.ovu.ndw.closeall_notification");
        ASSERT_TRUE(WaitFor([&] { return view->isTerminated(); }));
        EXPECT_EQ(controller->bootstrapperState(), StateFinished);
        EXPECT_DOUBLE_EQ(view->progressValue(), 99.99);
        EXPECT_FALSE(view->isButtonVisible(B::CancelButton));
        EXPECT_FALSE(std::filesystem::exists(root.target + "/Nimbo/Nimbo.app/Contents/MacOS/Nimbo.arguments"));
        EXPECT_EQ(controller->applicationWillTerminate(), 0);
    }
}

}  // namespace

namespace {

// Started by root while someone sits at the console, the window run does its
// checks as that user and keeps root as its real user for the hand-over.
TEST_F(BootWindow, RunByRootActsAsTheConsoleUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can act as another user";
    const std::optional<compat::UserAccount> nobody = compat::LookupUser("nobody");
    if (!nobody || nobody->uid == 0)
        GTEST_SKIP() << "no unprivileged account \"nobody\"";
    ScopedEnv atConsole("ZCOMPAT_CONSOLE_USER", std::string("nobody"));
    controller->awakeFromNib();
    const uid_t during = geteuid();
    ASSERT_EQ(seteuid(0), 0);
    EXPECT_EQ(during, nobody->uid);
    EXPECT_EQ(getuid(), 0u);
    // As that user the library cannot take its lock in root's folders: the
    // checks stop before anything is installed.
    EXPECT_NE(controller->bootstrapperState(), StateInstalling);
    EXPECT_FALSE(Contains(media.libraryCalls(), "install "));
}

}  // namespace
