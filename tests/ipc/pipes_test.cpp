/*
 * Checks the pair of named pipes that carries fixed-size packets between Setup and the parent that
 * started it. Open_IPC_Channel(2) opens Setup's side of the process-wide channel, which
 * Send_IPC_Packet and Read_IPC_Packet then use. Setup writes to kDeployWritePath and reads from
 * kDeployReadPath, so a test plays the parent with a MsgPipes in mode 0 or by writing to the read
 * path itself. The last two tests run a separate parent program instead and judge it by its
 * printed output.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "setup/engine/IpcPipes.h"
#include "tests/setup_entry/RunTools.h"

namespace {

// The FIFO names are machine-wide: every test starts from a clean pair.
void RemovePair()
{
    // A name that does not exist makes unlink fail, which is fine here: the aim is only that none
    // is left.
    for (const char* p : {kDeployWritePath, kDeployReadPath, kUpdaterWritePath, kUpdaterReadPath})
        unlink(p);
}

// The channel belongs to the process and would outlive a test, so it is closed along with removing
// the names, both before and after. Removing a name alone would leave open descriptors on the old
// FIFO.
class PipesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Close_IPC_Channel();
        RemovePair();
    }
    void TearDown() override
    {
        Close_IPC_Channel();
        RemovePair();
    }
};

// Gives the text of the exception Init throws, or an empty string when it throws none.
std::string InitError(int mode)
{
    MsgPipes pipes;
    try {
        pipes.Init(mode);
    } catch (const PXRD::BasicException& e) {
        return e.what();
    }
    return "";
}

bool IsFifo(const char* path)
{
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link that leads to a FIFO does not count as
    // one.
    return lstat(path, &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace

TEST_F(PipesTest, OpeningSetupSideCreatesThePair)
{
    ASSERT_TRUE(Open_IPC_Channel(2));
    EXPECT_TRUE(IsFifo(kDeployWritePath));
    EXPECT_TRUE(IsFifo(kDeployReadPath));
    struct stat st {};
    ASSERT_EQ(stat(kDeployWritePath, &st), 0);
    // The mode must be exact. A plain mkfifo with 0666 under a umask of 022 would give 0644, and a
    // parent running as another user could not write.
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    // Nothing written by a parent: an empty read.
    Packet p = MakePacket(PKT_Status, "junk");
    // The packet held "junk" before; an empty read must clear both its id and its text.
    EXPECT_EQ(Read_IPC_Packet(p), PKT_None);
    EXPECT_EQ(p.id, PKT_None);
    EXPECT_EQ(p.text[0], '\0');
    // Without a reader, sends neither fail nor block.
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 400; ++i)
        Send_IPC_Packet(MakePacket(PKT_Status, "x"));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST_F(PipesTest, UnusableModesAndPaths)
{
    // A refused mode must fail before it creates anything, which the two IsFifo checks below
    // confirm.
    EXPECT_EQ(InitError(1), "Pipe Initialization failed");
    EXPECT_EQ(InitError(5), "Pipe Initialization failed");
    EXPECT_FALSE(IsFifo(kDeployWritePath));
    EXPECT_FALSE(IsFifo(kUpdaterWritePath));

    // A symbolic link or a plain file where a FIFO belongs.
    char tmpl[] = "/tmp/pipes-target-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string target = std::string(tmpl) + "/fifo";
    ASSERT_EQ(mkfifo(target.c_str(), 0666), 0);
    // The link leads to a real FIFO, so it is the link itself that must be refused.
    ASSERT_EQ(symlink(target.c_str(), kDeployReadPath), 0);
    EXPECT_EQ(InitError(2), "Pipe Initialization failed");
    // The link has to go first: fopen would follow it and block on the target FIFO, which has no
    // reader.
    unlink(kDeployReadPath);
    {
        FILE* f = fopen(kDeployReadPath, "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
    }
    EXPECT_EQ(InitError(2), "Pipe Initialization failed");
    unlink(kDeployReadPath);
    unlink(target.c_str());
    rmdir(tmpl);
}

TEST_F(PipesTest, FifoOwnedBySomeoneElseIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the FIFO away";
    ASSERT_EQ(mkfifo(kDeployReadPath, 0666), 0);
    // Init must refuse a FIFO of the right type when its owner is a different user, here 65534
    // while the test runs as root.
    ASSERT_EQ(chown(kDeployReadPath, 65534, 65534), 0);
    EXPECT_EQ(InitError(2), "Pipe Initialization failed");
}

// A parent may start Setup with standard input closed: the first FIFO opened
// then gets descriptor 0, which is a usable end.
TEST_F(PipesTest, DescriptorZeroIsAUsableEnd)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child works in its own copy of the descriptors, so closing 0 does not touch the test
    // process. It leaves through _exit with a number for the failed step, which skips the test
    // framework's own exit work.
    if (pid == 0) {
        close(0);
        try {
            if (!Open_IPC_Channel(2))
                _exit(2);
        } catch (const PXRD::BasicException&) {
            _exit(3);
        }
        // open hands out the lowest free descriptor, so the FIFO opened first gets 0. Code that
        // took 0 for "not open" would fail in the read further down.
        if (IPCImpl::Get_IPC_Instance().readEnd.fd != 0)
            _exit(4);
        // A non-blocking open for writing fails on a FIFO without a reader, so success also shows
        // that Setup's read end is open.
        const int writer = open(kDeployReadPath, O_WRONLY | O_NONBLOCK);
        Packet sent = MakePacket(PKT_Pause, "zero");
        if (writer < 0 || write(writer, &sent, sizeof sent) != static_cast<ssize_t>(sizeof sent))
            _exit(5);
        Packet got;
        if (Read_IPC_Packet(got) != PKT_Pause || std::strcmp(got.text, "zero") != 0)
            _exit(6);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1-6: step that failed in the child";
}

TEST_F(PipesTest, PacketsCrossWholeAndInOrder)
{
    ASSERT_TRUE(Open_IPC_Channel(2));
    MsgPipes parent;
    ASSERT_TRUE(parent.Init(0));
    for (int i = 0; i < 10; ++i) {
        Packet p = MakePacket(PKT_Status, ("payload-" + std::to_string(i)).c_str());
        p.value1 = i;
        p.value2 = 100 - i;
        Send_IPC_Packet(p);
    }
    for (int i = 0; i < 10; ++i) {
        Packet p;
        ASSERT_EQ(parent.Read(p), PKT_Status);
        EXPECT_STREQ(p.text, ("payload-" + std::to_string(i)).c_str());
        EXPECT_EQ(p.value1, i);
        EXPECT_EQ(p.value2, 100 - i);
    }
    // The parent side reads blocking: check there is nothing left instead.
    int avail = 0;
    ASSERT_EQ(ioctl(parent.readEnd.fd, FIONREAD, &avail), 0);
    EXPECT_EQ(avail, 0);
}

// A packet is larger than 4096 bytes, the most that Linux writes to a pipe in one piece, so a
// non-blocking write to a nearly full pipe may store only part of it. The sender has to keep such
// a fragment from staying in the stream, or the reader would take every later packet from the
// wrong offset.
TEST_F(PipesTest, FullPipeLosesWholePacketsOnly)
{
    ASSERT_TRUE(Open_IPC_Channel(2));
    MsgPipes parent;
    ASSERT_TRUE(parent.Init(0));
    const int sent = 600;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < sent; ++i)
        Send_IPC_Packet(MakePacket(PKT_ExitCode, std::to_string(i).c_str()));
    // A full pipe drops packets at once, it does not stall the sender.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    int avail = 0;
    ASSERT_EQ(ioctl(parent.readEnd.fd, FIONREAD, &avail), 0);
    ASSERT_GT(avail, 0);
    // The byte count must be a multiple of the packet size; a remainder would be the start of a
    // packet that was cut off.
    EXPECT_EQ(avail % static_cast<int>(sizeof(Packet)), 0) << "a broken frame is in the pipe";
    const int kept = avail / static_cast<int>(sizeof(Packet));
    EXPECT_LT(kept, sent);
    // The packets kept are the first ones sent, without gaps: number 0 up to kept - 1. What is
    // lost is the end of the series.
    for (int i = 0; i < kept; ++i) {
        Packet p;
        ASSERT_EQ(parent.Read(p), PKT_ExitCode);
        EXPECT_STREQ(p.text, std::to_string(i).c_str());
    }
    // Once the parent has read, sending works again.
    Send_IPC_Packet(MakePacket(PKT_ResultEnd));
    Packet p;
    EXPECT_EQ(parent.Read(p), PKT_ResultEnd);
}

TEST_F(PipesTest, PacketArrivingInPiecesIsCompleted)
{
    ASSERT_TRUE(Open_IPC_Channel(2));
    int writer = open(kDeployReadPath, O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    Packet sent = MakePacket(PKT_Cancel, "split");
    const char* raw = reinterpret_cast<const char*>(&sent);
    // Only the first 1000 bytes arrive at once and the rest follows about 100 ms later, so the
    // reader must hold on to the first part and wait.
    ASSERT_EQ(write(writer, raw, 1000), 1000);
    std::thread rest([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(write(writer, raw + 1000, sizeof sent - 1000), static_cast<ssize_t>(sizeof sent - 1000));
    });
    Packet got;
    EXPECT_EQ(Read_IPC_Packet(got), PKT_Cancel);
    rest.join();
    EXPECT_STREQ(got.text, "split");
    close(writer);
}

// The listener may wait up to two seconds for the rest of a packet; the
// worker's progress must go out meanwhile.
TEST_F(PipesTest, SendIsNotHeldByAPacketArrivingInPieces)
{
    ASSERT_TRUE(Open_IPC_Channel(2));
    MsgPipes parent;
    ASSERT_TRUE(parent.Init(0));
    Packet incoming = MakePacket(PKT_Pause, "slow");
    const char* raw = reinterpret_cast<const char*>(&incoming);
    ASSERT_EQ(write(parent.writeEnd.fd, raw, 1000), 1000);
    // Starts with an id that is not sent here. The reader thread writes it, and it is looked at
    // only after the join.
    PACKET_ID read = PKT_Retry;
    std::thread reader([&] {
        Packet got;
        read = Read_IPC_Packet(got);
    });
    // Let the reader get into its wait for the rest.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto t0 = std::chrono::steady_clock::now();
    Send_IPC_Packet(MakePacket(PKT_Status, "progress"));
    const auto took = std::chrono::steady_clock::now() - t0;
    // Far below the reader's two seconds, so a send that had to wait for the reader to finish
    // would miss this limit.
    EXPECT_LT(took, std::chrono::milliseconds(500));
    Packet out;
    EXPECT_EQ(parent.Read(out), PKT_Status);
    EXPECT_STREQ(out.text, "progress");
    // Has to be sent before the join, so that the reader gets its whole packet instead of running
    // out of time.
    ASSERT_EQ(write(parent.writeEnd.fd, raw + 1000, sizeof incoming - 1000),
              static_cast<ssize_t>(sizeof incoming - 1000));
    reader.join();
    EXPECT_EQ(read, PKT_Pause);
}

TEST_F(PipesTest, LongTextIsCutAndReceivedTextTerminated)
{
    std::string big(5000, 'a');
    Packet p = MakePacket(PKT_ResultChunk, big.c_str());
    // The text field takes 4096 bytes with its final null, so 5000 characters are cut to 4095.
    EXPECT_EQ(std::strlen(p.text), 4095u);

    ASSERT_TRUE(Open_IPC_Channel(2));
    int writer = open(kDeployReadPath, O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    Packet raw;
    // Fills the whole packet with 'z', so its text has no null at all. The receiver must end the
    // text itself, or strlen below would run past the field.
    std::memset(&raw, 'z', sizeof raw);
    raw.id = PKT_Retry;
    ASSERT_EQ(write(writer, &raw, sizeof raw), static_cast<ssize_t>(sizeof raw));
    Packet got;
    EXPECT_EQ(Read_IPC_Packet(got), PKT_Retry);
    EXPECT_EQ(std::strlen(got.text), 4095u);
    close(writer);
}

// Nothing was sent, so the expected resume cannot be there. The failure closes only the read end;
// the write end stays open.
TEST_F(PipesTest, ReadExpectedThrowsAndClosesTheReadEnd)
{
    MsgPipes setup;
    ASSERT_TRUE(setup.Init(2));
    try {
        setup.ReadExpected(PKT_Resume);
        FAIL() << "no exception";
    } catch (const MsgPipeException& e) {
        EXPECT_STREQ(e.what(), "Unexpected msg id");
    }
    EXPECT_EQ(setup.readEnd.fd, -1);
    EXPECT_GE(setup.writeEnd.fd, 0);
}

TEST_F(PipesTest, ClosedChannelLosesSendsAndReadsNothing)
{
    ASSERT_TRUE(Open_IPC_Channel(2));
    Close_IPC_Channel();
    Send_IPC_Packet(MakePacket(PKT_Status, "lost"));
    Packet p;
    EXPECT_EQ(Read_IPC_Packet(p), PKT_None);
}

// The stand-in parent has its own idea of the wire layout; both must agree.
TEST_F(PipesTest, StandInParentUnderstandsSetup)
{
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        execl(PARENT_INSTALLER, PARENT_INSTALLER, "--no-lock", "--timeout=10000", "--on=recv=9:pause",
              "--on=recv=10:cancel", static_cast<char*>(nullptr));
        _exit(127);
    }
    // While this copy of the write end is open, the read loop at the end would not see the end of
    // the output.
    close(out[1]);
    // Give the stand-in time to create and open its ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(Open_IPC_Channel(2));
    Packet status = MakePacket(PKT_Status, "PAYLOAD_A");
    status.status = STATUS_Progress;
    status.value1 = 42.5;
    status.value2 = 7;
    Send_IPC_Packet(status);
    // One limit of five seconds serves both answers together.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The stand-in's answer, or PKT_None when none came in time.
    auto answer = [&deadline] {
        Packet got;
        PACKET_ID id = PKT_None;
        // An empty read returns at once, so the wait is a loop with short sleeps.
        while (id == PKT_None && std::chrono::steady_clock::now() < deadline) {
            id = Read_IPC_Packet(got);
            if (id == PKT_None)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return id;
    };
    EXPECT_EQ(answer(), PKT_Pause);
    Packet notice = MakePacket(PKT_ErrorNotice, "block:Viewer{|}warn:Other");
    notice.errorCode = 19;
    Send_IPC_Packet(notice);
    EXPECT_EQ(answer(), PKT_Cancel);
    Send_IPC_Packet(MakePacket(PKT_ExitCode, "5"));
    std::string output;
    char buf[512];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        output.append(buf, n);
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << output;
    EXPECT_NE(output.find("packet id=9 status=0 errorCode=0 value1=42.5 value2=7 text=PAYLOAD_A"), std::string::npos)
        << output;
    EXPECT_NE(output.find("packet id=10 status=0 errorCode=19 value1=0 value2=0 text=block:Viewer{|}warn:Other"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("packet id=13 status=0 errorCode=0 value1=0 value2=0 text=5"), std::string::npos) << output;
}

// Packets still in the pipe when the child ends are printed too: the stand-in
// is the witness of every later end-to-end run.
TEST_F(PipesTest, StandInParentKeepsThePacketsOfAChildThatHasEnded)
{
    char folder[] = "/tmp/pipes-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/packets";
    constexpr int kCount = 60;
    {
        FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        for (int i = 0; i < kCount; ++i) {
            Packet p = MakePacket(PKT_ResultChunk, ("chunk " + std::to_string(i)).c_str());
            ASSERT_EQ(std::fwrite(&p, sizeof p, 1, f), 1u);
        }
        std::fclose(f);
    }
    ASSERT_EQ(mkfifo(kDeployWritePath, 0666), 0);
    // Room for all of them at once (the pipe lives while this end is open).
    const int keeper = open(kDeployWritePath, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(keeper, 0);
    // Room is counted in pages of 4096 bytes. A packet is slightly longer than one and is given
    // two, so 60 packets need 60 * 2 * 4096 = 491520 bytes, well within the 1048576 asked for.
    ASSERT_GE(fcntl(keeper, F_SETPIPE_SZ, 1 << 20), kCount * 2 * 4096);
    // The stand-in dozes after the first packet, so the child writes the rest
    // and ends while nearly all of it is still queued.
    entrytest::RunResult r = entrytest::RunProgram({PARENT_INSTALLER, "--no-lock", "--timeout=10000",
                                                    "--on=count=1:sleep=400", "--run", "/bin/dd", "if=" + file,
                                                    std::string("of=") + kDeployWritePath, "bs=4128", "status=none"});
    // Closed only after the run, since the enlarged pipe and what is queued in it last only while
    // an end is open.
    close(keeper);
    entrytest::RunProgram({"/bin/rm", "-rf", folder});
    int seen = 0;
    for (const std::string& line : r.lines)
        if (line.rfind("packet id=16 ", 0) == 0) {
            // The packets must appear in the order they were written, so the running count is also
            // the number expected in the text.
            EXPECT_NE(line.find("text=chunk " + std::to_string(seen)), std::string::npos) << line;
            ++seen;
        }
    EXPECT_EQ(seen, kCount) << r.output;
    EXPECT_NE(r.output.find("child-exit 0"), std::string::npos) << r.output;
}
