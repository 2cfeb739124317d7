#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "compat/AuthExec.h"
#include "setup/engine/AuthExec.h"
#include "tests/setup_entry/RunTools.h"

namespace {

class SetupEntryAuthExec : public ::testing::Test {
protected:
    void TearDown() override { unsetenv("ZCOMPAT_AUTH_HELPER"); }
    void UseHelper(const std::string& options)
    {
        // The value is split at blanks, so an option holding a blank would reach the helper as two
        // words.
        setenv("ZCOMPAT_AUTH_HELPER", (std::string(AUTH_HELPER) + " " + options).c_str(), 1);
    }
};

TEST_F(SetupEntryAuthExec, HelperCommandSplitsAtBlanks)
{
    unsetenv("ZCOMPAT_AUTH_HELPER");
    EXPECT_EQ(compat::AuthHelperCommand(), (std::vector<std::string>{"sudo", "-n"}));
    // A value of blanks alone counts as unset and gives the default command again.
    setenv("ZCOMPAT_AUTH_HELPER", "   ", 1);
    EXPECT_EQ(compat::AuthHelperCommand(), (std::vector<std::string>{"sudo", "-n"}));
    // Leading, doubled and trailing blanks and the tab yield no empty words, so three words
    // remain.
    setenv("ZCOMPAT_AUTH_HELPER", "  /opt/h  --x=1\t-y ", 1);
    EXPECT_EQ(compat::AuthHelperCommand(), (std::vector<std::string>{"/opt/h", "--x=1", "-y"}));
}

TEST_F(SetupEntryAuthExec, AnswersOfTheRightCheck)
{
    struct Case {
        const char* options;
        int answer;
    } cases[] = {{"--check=grant", AuthExec::Granted},
                 {"--check=cancel", AuthExec::CancelledByUser},
                 {"--check=fail", AuthExec::Failure}};
    for (const Case& c : cases) {
        UseHelper(c.options);
        // A new object for each case keeps an earlier grant from deciding the next answer.
        AuthExec auth;
        EXPECT_EQ(auth.PreAuthorize(), c.answer) << c.options;
        EXPECT_EQ(auth.IsAuthorized(), c.answer == AuthExec::Granted) << c.options;
    }
    setenv("ZCOMPAT_AUTH_HELPER", "/nonexistent/helper", 1);
    AuthExec missing;
    EXPECT_EQ(missing.PreAuthorize(), AuthExec::Failure);
}

TEST_F(SetupEntryAuthExec, NothingRunsWithoutTheRightOrACommand)
{
    entrytest::TempFolder folder;
    const std::string record = folder / "record";
    UseHelper("--record=" + record);
    AuthExec unauthorized;
    // The command is set but PreAuthorize was not called, so Execute refuses and the wait status
    // keeps its -1.
    unauthorized.SetCommand("/bin/echo");
    EXPECT_FALSE(unauthorized.Execute());
    EXPECT_EQ(unauthorized.GetWaitStatus(), -1);

    AuthExec noCommand;
    ASSERT_EQ(noCommand.PreAuthorize(), AuthExec::Granted);
    EXPECT_FALSE(noCommand.Execute());
    // ReadText also gives "" for a file that was never made, so the record need not exist.
    EXPECT_EQ(entrytest::ReadText(record), "") << "the helper never ran a program";
}

TEST_F(SetupEntryAuthExec, RunsTheProgramAndHandsOverItsOutput)
{
    UseHelper("");
    AuthExec auth;
    ASSERT_EQ(auth.PreAuthorize(), AuthExec::Granted);
    auth.SetCommand("/bin/sh");
    // The word "sh" after the script becomes $0, so "$@" holds "a b", "" and "c". printf repeats
    // its format for each of them, which gives "a b||c|".
    auth.SetArguments({"-c", "printf '%s|' \"$@\"; exit 3", "sh", "a b", "", "c"});
    std::string output;
    int ends = 0;
    auth.SetStdoutDelegate([&](const char* data, size_t length) {
        // A null data pointer marks the end of the output and must come exactly once.
        if (data)
            output.append(data, length);
        else
            ++ends;
    });
    ASSERT_TRUE(auth.Execute());
    EXPECT_EQ(output, "a b||c|") << "arguments pass one by one, never through a shell line";
    EXPECT_EQ(ends, 1);
    ASSERT_TRUE(WIFEXITED(auth.GetWaitStatus()));
    EXPECT_EQ(WEXITSTATUS(auth.GetWaitStatus()), 3);
}

// The privileged run gets nothing of ours beyond its standard streams: no
// descriptor this process happens to hold open.
TEST_F(SetupEntryAuthExec, PrivilegedRunInheritsNoDescriptorAboveStandardError)
{
    const int plain = open("/dev/null", O_RDONLY);
    ASSERT_GE(plain, 0);
    // dup2 leaves close-on-exec off, so descriptor 57 would pass through a plain fork and exec.
    ASSERT_EQ(dup2(plain, 57), 57);
    UseHelper("");
    AuthExec auth;
    ASSERT_EQ(auth.PreAuthorize(), AuthExec::Granted);
    auth.SetCommand(CHILD_PROBE);
    auth.SetArguments({"fds"});
    std::string output;
    auth.SetStdoutDelegate([&](const char* data, size_t length) {
        if (data)
            output.append(data, length);
    });
    const bool ran = auth.Execute();
    // Both descriptors are closed before the assertion, because a failing ASSERT leaves the test
    // at once.
    close(57);
    close(plain);
    ASSERT_TRUE(ran);
    EXPECT_EQ(output, "0 1 2");
}

TEST_F(SetupEntryAuthExec, HelperThatCannotStartIsAFailedExecute)
{
    UseHelper("");
    AuthExec auth;
    ASSERT_EQ(auth.PreAuthorize(), AuthExec::Granted);
    // The helper is swapped after the grant, so the failure belongs to Execute and not to
    // PreAuthorize.
    setenv("ZCOMPAT_AUTH_HELPER", "/nonexistent/helper", 1);
    auth.SetCommand("/bin/true");
    EXPECT_FALSE(auth.Execute());
    EXPECT_EQ(auth.GetWaitStatus(), -1);
}

}  // namespace
