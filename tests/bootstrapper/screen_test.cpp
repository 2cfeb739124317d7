// The screen-size check against a real X server (Xvfb): the size compat
// reads, and a silent run on a screen below the manifest's minimum.
#include <gtest/gtest.h>

#include "compat/Display.h"
#include "tests/bootstrapper/BootTestSupport.h"
#include "tests/bootstrapper_support/TestChild.h"

using namespace boottest;

namespace {

// An X server of 800 x 600 pixels on a display number it picks itself.
class VirtualScreen {
public:
    // With "-displayfd 1" the server picks a free display number and writes it to its standard
    // output, where it is read for up to 20 seconds. If no line comes, the name stays empty, and
    // that is what the tests check first.
    VirtualScreen()
        : server_({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp", "-noreset"})
    {
        if (const auto number = server_.readLine(std::chrono::seconds(20)))
            display = ":" + *number;
    }
    std::string display;

private:
    TestChild server_;
};

TEST(ScreenSize, ComesFromTheXServer)
{
    VirtualScreen screen;
    ASSERT_FALSE(screen.display.empty()) << "Xvfb did not start";
    // Declared after the server, so DISPLAY is put back before the server's object goes.
    ScopedEnv display("DISPLAY", screen.display);
    unsigned width = 0, height = 0;
    ASSERT_TRUE(compat::MainDisplaySize(width, height));
    EXPECT_EQ(width, 800u);
    EXPECT_EQ(height, 600u);
}

TEST(ScreenSize, SilentRunOnASmallScreenStopsAfterTheLaterChecks)
{
    VirtualScreen screen;
    ASSERT_FALSE(screen.display.empty()) << "Xvfb did not start";
    PrivateRoot root;
    Media media;
    media.AddProgram();
    media.AddStandInSetupAndInterfaceFiles();
    const std::string deployment = media.launch + "/install.xml";
    WriteText(deployment, "<Deployment/>");
    std::vector<std::string> env = root.environment();
    // The program runs as a process of its own, so the display goes into its environment and not
    // into this one's.
    env.push_back("DISPLAY=" + screen.display);

    // An exit code keeps 8 bits, so -13 arrives as 256 - 13 = 243. With little disk space as well,
    // both messages appear but the code stays that of the screen. A screen of exactly the minimum
    // size passes.
    const struct {
        const char* size;
        std::string faults;
        int status;
        std::vector<std::string> console;
    } cases[] = {
        {"<horizontal>1024</horizontal><vertical>768</vertical>", "", 256 - 13, {"Minimum screen resolution not met."}},
        {"<horizontal>1024</horizontal><vertical>768</vertical>",
         "free=1\n",
         256 - 13,
         {"Minimum screen resolution not met.", "Insufficient disk space."}},
        {"<horizontal>800</horizontal><vertical>600</vertical>", "", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        media.WriteManifest(Media::ManifestText(std::string("<checks><scr_res>") + c.size + "</scr_res></checks>"));
        media.SetFaults(c.faults);
        // The library's record of calls would otherwise still hold those of the run before, and
        // the checks below could pass or fail on them.
        std::filesystem::remove(media.dylibs + "/VelmoZPM.calls");
        const RunResult r = RunProgram({media.program, "--mode=silent", "--deploymentFile=" + deployment}, env);
        EXPECT_EQ(r.status, c.status) << r.output;
        std::vector<std::string> expected{"Starting Installer...", "In Silent mode."};
        expected.insert(expected.end(), c.console.begin(), c.console.end());
        if (c.status != 0) {
            // The program prints the code with its sign, although its exit status is 243.
            expected.push_back("Exiting Installer with Code: -13");
            // The checks after the screen size still ran; nothing was installed.
            EXPECT_TRUE(Contains(media.libraryCalls(), "diskspace 1"));
            EXPECT_FALSE(Contains(media.libraryCalls(), "install "));
        } else {
            expected.push_back("Exiting Installer with Code: 0");
        }
        EXPECT_EQ(r.lines, expected);
    }
}

}  // namespace
