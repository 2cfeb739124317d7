// System facts and the console user.
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "TempRoot.h"
#include "compat/ConsoleUser.h"
#include "compat/SystemFacts.h"
#include "setup/platform/SystemFolders.h"

namespace {

TEST(SystemFacts, ProductVersionFromTheRootOrTheDefault)
{
    TempRoot root;
    ScopedEnv env("ZCOMPAT_ROOT", root.path().c_str());
    // The root is still empty, so the default version is returned. Its numbers fold to 10 * 10000
    // + 6 * 100 + 8 = 100608.
    EXPECT_EQ(compat::ProductVersion(), "10.6.8");
    unsigned major = 0, minor = 0, bugfix = 0;
    ASSERT_TRUE(compat::ProductVersionNumbers(major, minor, bugfix));
    EXPECT_EQ(major * 10000 + minor * 100 + bugfix, 100608u);

    const std::string file = "System/Library/CoreServices/SystemVersion.plist";
    // A missing third part counts as 0, so 10.4 gives {10, 4, 0}. Text without numbers is still
    // returned as the version but fails to parse. A file without the key, or one that is no
    // property list, falls back to the default.
    const struct {
        std::string body;
        const char* version;
        unsigned numbers[3];
        bool parses;
    } cases[] = {
        {"<plist version=\"1.0\"><dict><key>ProductVersion</key><string>10.5.8</string></dict></plist>",
         "10.5.8",
         {10, 5, 8},
         true},
        {"<plist version=\"1.0\"><dict><key>ProductName</key><string>Mac OS X</string>"
         "<key>ProductVersion</key><string>10.4</string></dict></plist>",
         "10.4",
         {10, 4, 0},
         true},
        {"<plist version=\"1.0\"><dict><key>ProductVersion</key><string>beta</string></dict></plist>",
         "beta",
         {0, 0, 0},
         false},
        {"<plist version=\"1.0\"><dict><key>Other</key><string>1.2</string></dict></plist>",
         "10.6.8",
         {10, 6, 8},
         true},
        {"not a property list", "10.6.8", {10, 6, 8}, true},
    };
    for (const auto& c : cases) {
        // The same path is rewritten within one process, so an answer kept from the case before
        // would fail here.
        root.WriteFile(file, c.body);
        EXPECT_EQ(compat::ProductVersion(), c.version);
        // 99 is in none of the expected versions, so a part left unwritten shows up. After a
        // failed parse the three values are not checked.
        major = minor = bugfix = 99;
        EXPECT_EQ(compat::ProductVersionNumbers(major, minor, bugfix), c.parses) << c.version;
        if (c.parses) {
            EXPECT_EQ(major, c.numbers[0]);
            EXPECT_EQ(minor, c.numbers[1]);
            EXPECT_EQ(bugfix, c.numbers[2]);
        }
    }
}

TEST(SystemFacts, ServerEditionMarker)
{
    TempRoot root;
    ScopedEnv env("ZCOMPAT_ROOT", root.path().c_str());
    EXPECT_FALSE(compat::IsServerSystem());
    // The file carries no version at all; its presence is enough.
    root.WriteFile("System/Library/CoreServices/ServerVersion.plist", "<plist/>");
    EXPECT_TRUE(compat::IsServerSystem());
}

TEST(SystemFacts, MachineFactsMatchTheKernel)
{
    // Both factors are widened before the multiplication, so the product does not wrap where long
    // has 32 bits.
    EXPECT_EQ(compat::PhysicalMemory(), std::uint64_t(sysconf(_SC_PHYS_PAGES)) * std::uint64_t(sysconf(_SC_PAGE_SIZE)));
    EXPECT_GT(compat::PhysicalMemory(), 64ull << 20);
    struct utsname name {};
    ASSERT_EQ(uname(&name), 0);
    const std::string machine = name.machine;
    // The expectation comes from uname, so it follows the machine the tests run on. A name in
    // neither list expects false from both calls.
    EXPECT_EQ(compat::Is64BitMachine(), machine == "x86_64" || machine == "aarch64" || machine == "ppc64le" ||
                                            machine == "s390x" || machine == "riscv64");
    EXPECT_EQ(compat::IsIntelProcessor(), machine == "x86_64" || machine == "i686" || machine == "i386");
}

TEST(ConsoleUser, OverrideNamesTheUser)
{
    TempRoot root;
    ScopedEnv rootEnv("ZCOMPAT_ROOT", root.path().c_str());
    {
        ScopedEnv env("ZCOMPAT_CONSOLE_USER", "nobody");
        std::optional<compat::UserAccount> user = compat::ConsoleUser();
        ASSERT_TRUE(user.has_value());
        EXPECT_EQ(user->name, "nobody");
        EXPECT_EQ(user->uid, 65534u);
        EXPECT_EQ(user->gid, 65534u);
        EXPECT_EQ(user->home, "/nonexistent");
        // home keeps the path as the user database has it, while homeFolder is that path placed
        // under the root.
        EXPECT_EQ(user->homeFolder, root / "nonexistent");
        EXPECT_EQ(compat::ConsoleOrCurrentUser().uid, 65534u);
    }
    {
        ScopedEnv env("ZCOMPAT_CONSOLE_USER", "");
        EXPECT_FALSE(compat::ConsoleUser().has_value());
        // With no console user found, the fallback is the effective user of this process, whose
        // home is placed under the root in the same way.
        const compat::UserAccount me = compat::ConsoleOrCurrentUser();
        EXPECT_EQ(me.uid, geteuid());
        EXPECT_EQ(me.homeFolder, root.path() + me.home);
    }
}

}  // namespace
