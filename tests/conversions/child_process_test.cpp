/*
 * Starts the probe program through RunProcess and SpawnProcess and compares what the child reports
 * about itself with what the caller gets back. RunChild gathers exit code, output and the
 * incomplete flag in one value, while the callbacks keep their state behind the void pointer that
 * RunProcess hands on to them. Some tests change state of the whole process, such as the
 * environment or SIGPIPE, and two expect that no child at all is left. The tests therefore cannot
 * share a process with others running at the same time, and a test has to reap what it starts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "setup/platform/ChildProcess.h"

namespace {

// The build must define CHILD_PROBE as a path to the probe, not a bare name, because starting a
// program does not search PATH.
const std::string kProbe = CHILD_PROBE;

struct RunResult {
    int code = -1;
    // Starts as true so that a check for false passes only if RunProcess has cleared it.
    bool incomplete = true;
    std::string output;
};

// Passes an output buffer in every run and copies the bytes by range, so zero bytes in the output
// would survive. Tests that need no buffer or a working folder call RunProcess directly.
RunResult RunChild(const std::vector<std::string>& arguments, ProcessOutputCallback callback = nullptr,
                   void* context = nullptr)
{
    RunResult result;
    std::vector<unsigned char> output;
    result.code = RunProcess(arguments, &output, result.incomplete, callback, context);
    result.output.assign(output.begin(), output.end());
    return result;
}

// Records each call and answers from a script of results (the last one repeats).
struct CallbackLog {
    // Needs at least one entry: with an empty list, size() - 1 wraps around and the index in
    // RecordingCallback runs past the end.
    std::vector<int> answers;
    std::vector<std::string> blocks;
};

int RecordingCallback(const std::string& block, void* context)
{
    auto* log = static_cast<CallbackLog*>(context);
    log->blocks.push_back(block);
    // The block just stored gives the index, capped at the last answer. With answers {50}, the
    // third block gives min(2, 0) = 0 and so 50 again.
    const size_t index = std::min(log->blocks.size() - 1, log->answers.size() - 1);
    return log->answers[index];
}

struct UntilAll {
    size_t target;
    size_t seen = 0;
};

int DoneAfterAll(const std::string& block, void* context)
{
    auto* until = static_cast<UntilAll*>(context);
    // Counts bytes and not calls, since the number and size of the blocks depend on how the pipe
    // is read.
    until->seen += block.size();
    return until->seen >= until->target ? kProcessOutputDone : 50;
}

int ThrowingCallback(const std::string&, void*)
{
    throw std::runtime_error("callback failed");
}

std::string Joined(const std::vector<std::string>& blocks)
{
    std::string all;
    for (const std::string& block : blocks)
        all += block;
    return all;
}

}  // namespace

TEST(RunProcess, ExitStatusesAndStartFailures)
{
    struct Case {
        std::vector<std::string> arguments;
        int code;
    };
    // A program that exits with 71 by itself yields the same number as a failed start, so the code
    // alone does not tell the two apart.
    const Case cases[] = {
        {{kProbe, "exit", "0"}, 0},
        {{kProbe, "exit", "3"}, 3},
        {{kProbe, "exit", "71"}, 71},
        {{kProbe, "exit", "255"}, 255},
        {{kProbe, "kill"}, kProcessSignalled},
        // No program: the child cannot start it and ends with 71.
        {{"/nonexistent/program"}, kProcessStartFailed},
        // No search along a path: a bare name is not found.
        {{"true"}, kProcessStartFailed},
        {{}, kProcessStartFailed},
    };
    for (const Case& c : cases) {
        const RunResult result = RunChild(c.arguments);
        // back() on an empty vector is undefined, hence the separate label for the row without
        // arguments.
        EXPECT_EQ(result.code, c.code) << (c.arguments.empty() ? "(empty)" : c.arguments.back());
        EXPECT_FALSE(result.incomplete);
    }
}

TEST(RunProcess, PassesArgumentsUnchangedWithoutAShell)
{
    const RunResult result = RunChild({kProbe, "args", "two words", "$HOME", "; exit 9", "", "*"});
    EXPECT_EQ(result.code, 0);
    // The empty argument shows up as the blank line before "*". A shell would have expanded $HOME
    // and the star, and would have run "exit 9".
    EXPECT_EQ(result.output, kProbe + "\nargs\ntwo words\n$HOME\n; exit 9\n\n*\n");
}

TEST(RunProcess, WorkingFolderIsTheChildsAlone)
{
    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
    const std::string ours = buffer;
    // getcwd reports a path with links resolved, so the first row relies on /tmp being a real
    // folder.
    struct Case {
        std::string folder;
        std::string seen;
    } cases[] = {
        {"/tmp", "/tmp"},
        {"", ours},
        // A folder that cannot be entered leaves the child in ours.
        {"/no/such/folder", ours},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> output;
        bool incomplete = true;
        EXPECT_EQ(RunProcess({kProbe, "cwd"}, &output, incomplete, nullptr, nullptr, c.folder), 0);
        EXPECT_EQ(std::string(output.begin(), output.end()), c.seen) << c.folder;
        // Asked again after each run, because a folder change made in the parent instead of the
        // child would stay in force for the next row.
        ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
        EXPECT_EQ(std::string(buffer), ours);
    }
}

TEST(RunProcess, CollectsLargeOutputWhileCallbackStopsEarly)
{
    // More than one read block, so the callback could be called again.
    const size_t size = 5 * kProcessReadBlock + 123;
    CallbackLog log;
    log.answers = {kProcessOutputDone};
    const RunResult result = RunChild({kProbe, "spew", std::to_string(size)}, RecordingCallback, &log);
    EXPECT_EQ(result.code, 0);
    EXPECT_FALSE(result.incomplete);
    // Has to stop the test on a mismatch, as the loop below indexes up to size.
    ASSERT_EQ(result.output.size(), size);
    // Samples are enough: 4099 % 26 is 17, so neighbouring samples expect different letters (a, r,
    // i, ...), and a lost or repeated stretch shifts them unless its length is a multiple of 26.
    for (size_t i = 0; i < size; i += 4099)
        ASSERT_EQ(result.output[i], static_cast<char>('a' + i % 26)) << i;
    ASSERT_EQ(log.blocks.size(), 1u);
    EXPECT_LE(log.blocks[0].size(), kProcessReadBlock);
    EXPECT_EQ(log.blocks[0], result.output.substr(0, log.blocks[0].size()));
}

TEST(RunProcess, CallbackSeesAllOutputUntilItIsDone)
{
    const size_t size = 3 * kProcessReadBlock;
    CallbackLog log;
    log.answers = {50};
    const RunResult result = RunChild({kProbe, "spew", std::to_string(size)}, RecordingCallback, &log);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(Joined(log.blocks), result.output);
    EXPECT_EQ(result.output.size(), size);
    // It never said it was done: the run counts as incomplete, status unchanged.
    EXPECT_TRUE(result.incomplete);

    // One that says it is done once it has seen everything leaves it complete.
    UntilAll until{size};
    bool incomplete = true;
    // Without an output buffer the callback alone receives the bytes.
    EXPECT_EQ(RunProcess({kProbe, "spew", std::to_string(size)}, nullptr, incomplete, DoneAfterAll, &until), 0);
    EXPECT_EQ(until.seen, size);
    EXPECT_FALSE(incomplete);
}

TEST(RunProcess, SilentChildNeverCallsTheCallback)
{
    CallbackLog log;
    log.answers = {50};
    const RunResult result = RunChild({kProbe, "exit", "0"}, RecordingCallback, &log);
    EXPECT_EQ(result.code, 0);
    // Differs from a callback that was called and never finished: with no output there was nothing
    // to answer, so the run is complete.
    EXPECT_FALSE(result.incomplete);
    EXPECT_TRUE(log.blocks.empty());
}

// The exception must not leave RunProcess. The child's own status still comes back, and waitpid
// fails because no child exists; it would return 0 for one still running.
TEST(RunProcess, ThrowingCallbackMarksIncompleteAndStillWaits)
{
    bool incomplete = false;
    const int code = RunProcess({kProbe, "spew", "10"}, nullptr, incomplete, ThrowingCallback, nullptr);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(incomplete);
    // Reaped: no child of ours is left.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(RunProcess, StandardInputIsEmpty)
{
    const RunResult result = RunChild({kProbe, "stdin"});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.output, "0");
}

TEST(RunProcess, InheritsNoDescriptorAboveStandardError)
{
    // One inheritable descriptor and one close-on-exec descriptor in the parent.
    const int plain = open("/dev/null", O_RDONLY);
    ASSERT_GE(plain, 0);
    // A number far above the next free one catches a child that closes just the first few
    // descriptors.
    const int high = dup2(plain, 57);
    ASSERT_EQ(high, 57);
    const RunResult result = RunChild({kProbe, "fds"});
    close(high);
    close(plain);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.output, "0 1 2");
}

TEST(RunProcess, RestoresDefaultSigpipe)
{
    struct sigaction ignore {};
    // An ignored signal stays ignored across exec, unlike one with a handler, so the child reports
    // "default" only if it was reset before the program started.
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);
    const RunResult result = RunChild({kProbe, "sigpipe"});
    sigaction(SIGPIPE, &previous, nullptr);
    EXPECT_EQ(result.output, "default");
}

TEST(RunProcess, EnvironmentHoldsOnlyWhitelistedVariables)
{
    // PATH and HOME are set on purpose, so that the empty result shows they were held back and not
    // merely absent.
    setenv("PATH", "/usr/bin:/bin", 1);
    setenv("HOME", "/root", 1);
    unsetenv("__CF_USER_TEXT_ENCODING");
    unsetenv("SECURITYSESSIONID");
    RunResult result = RunChild({kProbe, "env"});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.output, "");

    setenv("__CF_USER_TEXT_ENCODING", "0x1F5:0:0", 1);
    setenv("SECURITYSESSIONID", "186a4", 1);
    // Begins with a permitted name, so comparing by prefix would let it through.
    setenv("SECURITYSESSIONID_NOT", "x", 1);
    result = RunChild({kProbe, "env"});
    unsetenv("__CF_USER_TEXT_ENCODING");
    unsetenv("SECURITYSESSIONID");
    unsetenv("SECURITYSESSIONID_NOT");
    EXPECT_EQ(result.code, 0);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = result.output.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(result.output.substr(start, end - start));
    // The order of environment entries is not fixed. After sorting, "S" comes before "_" in ASCII.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"SECURITYSESSIONID=186a4", "__CF_USER_TEXT_ENCODING=0x1F5:0:0"}));
}

TEST(SpawnProcess, GivesPipesToTheChildsStandardStreams)
{
    int stdinWrite = -1;
    int stdoutRead = -1;
    const pid_t pid = SpawnProcess({kProbe, "cat"}, stdinWrite, stdoutRead);
    ASSERT_GT(pid, 0);
    const std::string text = "hello child\n";
    ASSERT_EQ(write(stdinWrite, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // The probe copies until end of input, so without this close it would keep waiting and the
    // read loop below would never end.
    close(stdinWrite);
    std::string echoed;
    char buffer[256];
    ssize_t count;
    // Ends when the child exits and its end of the pipe closes, which is why waitpid can follow
    // without blocking for long.
    while ((count = read(stdoutRead, buffer, sizeof buffer)) > 0)
        echoed.append(buffer, static_cast<size_t>(count));
    close(stdoutRead);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(echoed, text);
    // The pipe ends the caller got do not leak into later children.
    EXPECT_EQ(fcntl(stdinWrite, F_GETFD), -1);
}

TEST(SpawnProcess, EmptyArgumentListStartsNothing)
{
    // An arbitrary marker that shows whether a refused start wrote to the variable.
    int stdinWrite = 12345;
    int stdoutRead = 12345;
    EXPECT_EQ(SpawnProcess({}, stdinWrite, stdoutRead), -1);
    EXPECT_EQ(stdinWrite, 12345);
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(BuildArgumentVector, FlattensBackToBack)
{
    FlatArguments flat;
    BuildArgumentVector({"/bin/prog", "", "a b"}, flat);
    // The length is given because a plain conversion would stop at the first zero byte. It adds up
    // as 9 + 1 for the path, 1 for the empty argument and 3 + 1 for "a b".
    const std::string expected("/bin/prog\0\0a b\0", 15);
    EXPECT_EQ(std::string(flat.buffer.begin(), flat.buffer.end()), expected);
    // Three arguments and the closing null pointer that exec needs. The others point into
    // flat.buffer, at offsets 0, 10 and 11, so they are valid only while that buffer stays in
    // place.
    ASSERT_EQ(flat.pointers.size(), 4u);
    EXPECT_EQ(flat.pointers[0], flat.buffer.data());
    EXPECT_EQ(flat.pointers[1], flat.buffer.data() + 10);
    EXPECT_EQ(flat.pointers[2], flat.buffer.data() + 11);
    EXPECT_EQ(flat.pointers[3], nullptr);
}
