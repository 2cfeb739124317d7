// The staged program's window run, as a child process on the private X
// server: a whole run to the hand-over, a run whose checks fail closed
// through the window manager's close message, and a run without a display.
#include <gtest/gtest.h>

#include "tests/bootstrapper_window/WindowTestSupport.h"

// After the test headers: Xlib defines None and Status as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace boottest;
using windowtest::PrivateDisplay;

namespace {

// Asks the top-level window of the given title to close, as a window
// manager's close box does. False when no such window is mapped.
bool CloseWindowTitled(const std::string& title)
{
    Display* display = XOpenDisplay(PrivateDisplay::instance().name().c_str());
    if (!display)
        return false;
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    bool sent = false;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !sent; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
                continue;
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* value = nullptr;
            if (XGetWindowProperty(display, children[i], netName, 0, 1024, False, utf8, &type, &format, &items, &after,
                                   &value) != Success ||
                !value)
                continue;
            const bool match = title == reinterpret_cast<const char*>(value);
            XFree(value);
            if (!match)
                continue;
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = children[i];
            event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
            event.xclient.data.l[1] = CurrentTime;
            sent = XSendEvent(display, children[i], False, NoEventMask, &event) != 0;
        }
        if (children)
            XFree(children);
    }
    XSync(display, False);
    XCloseDisplay(display);
    return sent;
}

class WindowRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_DISPLAY();
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
        media.AddProgram();
        windowtest::CopyStagedResources(media);
        media.AddStandInSetupAndInterfaceFiles();
        media.AddCoreFile("Nimbo/Nimbo.app/Contents/MacOS/Nimbo", APP_MANAGER, 0755);
    }
    void TearDown() override
    {
        const std::string record = manager() + ".arguments";
        if (std::filesystem::exists(record)) {
            compat::PostDistributedNotification("com.velmo.installer.ovu.ndw.closeall_notification",
                                                "com.velmo.installer.ovu.ndw");
            EXPECT_TRUE(windowtest::WaitFor([&] { return Contains(Lines(ReadText(record)), "quit "); }));
        }
    }
    std::string manager() const { return root.target + "/Nimbo/Nimbo.app/Contents/MacOS/Nimbo"; }

    PrivateRoot root;
    Media media;
};

TEST_F(WindowRun, InstallsHandsOverAndEndsWhenTheApplicationManagerIsUp)
{
    ScopedEnv rootEnv("ZCOMPAT_ROOT", root.root);
    ScopedEnv console("ZCOMPAT_CONSOLE_USER", std::string());
    ScopedEnv language("LANGUAGE", std::string("en_US"));
    // Waited for by its exit: the application manager it starts keeps the
    // output open.
    TestChild program({media.program});
    EXPECT_EQ(program.wait(std::chrono::seconds(60)), 0);
    EXPECT_TRUE(Contains(Lines(ReadText(manager() + ".arguments")), "--appletID=ZUX_UI"));
    const std::vector<std::string> log = root.log();
    EXPECT_TRUE(Contains(log, "[INFO] Setup - TimeLog: End initial checks"));
    EXPECT_TRUE(Contains(log, "[INFO] Setup - TimeLog: Nimbo window came. Exiting"));
    EXPECT_TRUE(Contains(log, "[INFO] Setup - Exiting Installer with Code: 0"));
    EXPECT_FALSE(Contains(log, "Error finding english dictionary file."));
    EXPECT_TRUE(std::filesystem::exists(root.target + "/NimboVire.swf"));
}

TEST_F(WindowRun, FailedChecksWaitForTheUserAndClosingEndsTheRun)
{
    // A normal run ends with 0, a self-update run with 1; the window speaks
    // the user's language.
    const struct {
        bool selfUpdate;
        const char* language;
        const char* title;
        int status;
    } cases[] = {{false, "de_DE", "Velmo Installationsprogramm", 0}, {true, "en_US", "Velmo Installer", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        std::filesystem::remove(root.logPath());
        if (c.selfUpdate)
            WriteText(media.launch + "/packages/update.sig", "patch\n");
        media.SetFaults("free=1\n");
        ScopedEnv rootEnv("ZCOMPAT_ROOT", root.root);
        ScopedEnv console("ZCOMPAT_CONSOLE_USER", std::string());
        ScopedEnv language("LANGUAGE", std::string(c.language));
        TestChild program({media.program});
        ASSERT_TRUE(
            windowtest::WaitFor([&] { return Contains(root.log(), "[INFO] Setup - TimeLog: End initial checks"); }));
        // Nothing ends the run by itself while the window waits.
        ASSERT_TRUE(windowtest::WaitFor([&] { return CloseWindowTitled(c.title); }));
        EXPECT_EQ(program.wait(std::chrono::seconds(20)), c.status);
        EXPECT_FALSE(Contains(media.libraryCalls(), "install "));
    }
}

TEST_F(WindowRun, WithoutADisplayTheRunEndsWithAnInternalError)
{
    std::vector<std::string> env = root.environment();
    env.push_back("DISPLAY=");
    const RunResult r = RunProgram({media.program}, env);
    EXPECT_EQ(r.status, 256 - 1);
    EXPECT_TRUE(Contains(r.lines, "Unable to open the installer's window: no display can be reached.")) << r.output;
    EXPECT_FALSE(std::filesystem::exists(media.dylibs + "/VelmoZPM.calls"));
}

}  // namespace
