// The stand-in parent installer shows the progress packets it receives as a
// progress line on standard error, and still prints every packet as before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

#include "tests/setup_e2e/E2EFixture.h"

namespace {

// The wire record as Setup writes it (4128 bytes).
#pragma pack(push, 1)
struct Wire {
    uint32_t id;
    uint16_t errorCode;
    uint16_t pad;
    uint32_t param;
    uint32_t status;
    double value1;
    double value2;
    char text[4096];
};
#pragma pack(pop)
static_assert(sizeof(Wire) == 4128);

Wire Make(uint32_t id, uint32_t status, double v1, double v2, const char* text)
{
    Wire w;
    std::memset(&w, 0, sizeof w);
    w.id = id;
    w.status = status;
    w.value1 = v1;
    w.value2 = v2;
    std::strncpy(w.text, text, sizeof w.text - 1);
    return w;
}

// Plays Setup's side of the pipe pair: waits for the parent to open its
// reading end, then writes the packets.
void Send(const std::vector<Wire>& packets)
{
    int fd = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
        fd = open("/tmp/ovurd_deploywr", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(fd, 0) << "the parent never opened its end";
    // The parent throws away what is in the pipe right after opening it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const Wire& w : packets)
        ASSERT_EQ(write(fd, &w, sizeof w), static_cast<ssize_t>(sizeof w));
    close(fd);
}

e2e::Captured RunParent(const char* option, const std::vector<Wire>& packets)
{
    std::thread writer;
    e2e::Captured parent = e2e::Capture({PARENT_INSTALLER, "--no-lock", "--timeout=15000", option}, {}, 20000,
                                        [&](pid_t) { writer = std::thread([&] { Send(packets); }); });
    if (writer.joinable())
        writer.join();
    return parent;
}

const std::vector<Wire> kRun = {
    Make(9, 8, 0, 0, "Authorization Successful"),
    Make(9, 0, 0, 0, "{VELMO-VIEWER-1.0}"),
    Make(9, 0, 50, 12.5, "{VELMO-VIEWER-1.0}"),
    Make(9, 0, 50, 12.5, "{VELMO-VIEWER-1.0}"),  // nothing new to show
    Make(9, 6, 0, 60, ""),
    Make(16, 0, 0, 0, "install:A{|}repair:"),
    Make(13, 0, 0, 0, "0"),
};

TEST(ParentProgress, ProgressPacketsBecomeAProgressLine)
{
    const e2e::Captured parent = RunParent("--progress", kRun);
    ASSERT_EQ(parent.status, 0) << parent.out << parent.err;
    // Standard error is no terminal here: one line per change of the bar.
    EXPECT_EQ(parent.err,
              "progress [------------------------------]   0.0%  {VELMO-VIEWER-1.0}   0%\n"
              "progress [####--------------------------]  12.5%  {VELMO-VIEWER-1.0}  50%\n"
              "progress [##################------------]  60.0%\n");
    // Every packet is still printed as it was received.
    const e2e::SetupRun seen = e2e::ParseParent(parent);
    ASSERT_EQ(seen.packets.size(), kRun.size()) << parent.out;
    EXPECT_EQ(seen.packets[2].value1, 50);
    EXPECT_EQ(seen.packets[2].value2, 12.5);
    EXPECT_EQ(seen.packets[5].text, "install:A{|}repair:");
}

TEST(ParentProgress, NoProgressLineWhenAskedForNone)
{
    const e2e::Captured parent = RunParent("--no-progress", kRun);
    ASSERT_EQ(parent.status, 0) << parent.out << parent.err;
    EXPECT_EQ(parent.err, "");
    EXPECT_EQ(e2e::ParseParent(parent).packets.size(), kRun.size()) << parent.out;
}

// The cancel that a test wants in the middle of one payload's operation is
// sent on the first packet that names that payload.
TEST(ParentProgress, TextTriggerFiresOnTheFirstPacketThatNamesThePayload)
{
    const e2e::Captured parent = RunParent("--on=text=VELMO-VIEWER:cancel", kRun);
    ASSERT_EQ(parent.status, 0) << parent.out << parent.err;
    std::vector<std::string> lines;
    std::istringstream in(parent.out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), kRun.size() + 1) << parent.out;
    EXPECT_EQ(lines[0].rfind("packet id=9 status=8 ", 0), 0u) << parent.out;
    EXPECT_EQ(lines[1].rfind("packet id=9 status=0 ", 0), 0u) << parent.out;
    EXPECT_EQ(lines[2], "sent 8") << parent.out;
    // Once only.
    EXPECT_EQ(parent.out.find("sent 8", parent.out.find("sent 8") + 1), std::string::npos) << parent.out;
}

}  // namespace
