// The example's third-party payload under codes of every length a folder
// name allows, installed and removed by whole runs of the staged Setup: its
// removal takes the uninstaller Setup kept for it, and whatever a stopped
// removal left moved aside; an uninstaller that cannot go (root is stopped
// by a read-only mount only) leaves the removal's outcome as it was, and
// the run names what stayed in one line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/PrivateMounts.h"
#include "tests/setup_e2e/E2EFixture.h"

namespace {

using e2e::SetupRun;
using e2e::Workspace;
namespace fs = e2e::fs;

const std::string kStayedLine = "Cannot remove the uninstall files of third party payload ";

// A code of `length` bytes.
std::string CodeOf(std::size_t length)
{
    return "{" + std::string(length - 2, 'L') + "}";
}

// One workspace with the example's source, the converter's code replaced,
// and its kept uninstaller a bundle with a folder of its own.
class LongCodeRun {
public:
    explicit LongCodeRun(const std::string& code) : code_(code)
    {
        const std::string copy = ws_.CopyExampleTemplate();
        for (const char* file : {"/deploy/install.xml", "/deploy/remove.xml", "/proxies/04-sample-converter.xml"})
            e2e::ReplaceIn(copy + file, e2e::kConverter, code);
        e2e::WriteText(copy + "/payloads/SampleConverter/Tools/Resources/manifest", "remove-converter 2.3\n");
        source_ = ws_.MakeSource(copy);
    }

    Workspace& ws() { return ws_; }
    std::string ThirdParty() const { return ws_.AtRoot("Library/Application Support/Velmo/Uninstall/ThirdParty"); }
    std::string Kept() const { return ThirdParty() + "/" + code_; }
    std::string Installed() const { return ws_.InstallFolder() + "/Sample Converter/converter.txt"; }

    SetupRun Deploy(const std::string& deployment) { return ws_.Deploy(source_, deployment); }

    // Everything in the uninstall cache's folder of third-party payloads.
    std::vector<std::string> InTheCache() const
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(ThirdParty(), ec))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // The runs' lines that name an uninstaller left behind (the closing
    // summary's copies left out).
    std::vector<std::string> StayedLines() const
    {
        std::vector<std::string> found;
        std::istringstream lines(ws_.Logs());
        for (std::string line; std::getline(lines, line);)
            if (e2e::LogLinesHolding(line, kStayedLine + code_) == 1)
                found.push_back(line);
        return found;
    }

private:
    std::string code_;
    Workspace ws_;
    std::string source_;
};

class KeptUninstallerOfAnyCode : public ::testing::Test {
protected:
    void SetUp() override
    {
        Workspace probe;
        if (const std::string blocker = e2e::DeployBlocker(probe); !blocker.empty())
            GTEST_SKIP() << blocker;
    }
};

// The removal takes the kept uninstaller whatever the code's length (up to
// the 255 bytes of a folder name), and what a removal stopped part-way left
// at ".<code>.removed" goes with it.
TEST_F(KeptUninstallerOfAnyCode, GoesWithItsPayloadsRemoval)
{
    const struct {
        const char* name;
        std::string code;
        bool leftover;  // a stopped removal's ".<code>.removed" beside the kept one
    } rows[] = {
        {"the example's code, a leftover beside it", e2e::kConverter, true},
        {"246 bytes, a leftover beside it", CodeOf(246), true},
        {"247 bytes", CodeOf(247), false},
        {"255 bytes", CodeOf(255), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LongCodeRun run(row.code);
        const SetupRun install = run.Deploy("install.xml");
        ASSERT_EQ(install.exitCode, 0) << install.Describe() << run.ws().Logs();
        ASSERT_EQ(e2e::InstallState(run.ws(), row.code), 2);
        ASSERT_TRUE(fs::exists(run.Kept() + "/remove-converter"));
        ASSERT_TRUE(fs::exists(run.Kept() + "/Resources/manifest"));
        if (row.leftover) {
            const std::string aside = run.ThirdParty() + "/." + row.code + ".removed";
            fs::create_directories(aside + "/Resources");
            e2e::WriteText(aside + "/Resources/manifest", "remove-converter 2.2\n");
        }

        const SetupRun removal = run.Deploy("remove.xml");
        EXPECT_EQ(removal.exitCode, 0) << removal.Describe() << run.ws().Logs();
        EXPECT_EQ(e2e::RecordedInstalled(run.ws()).count(row.code), 0u);
        EXPECT_FALSE(fs::exists(run.Installed())) << "the kept uninstaller ran";
        EXPECT_EQ(run.InTheCache(), std::vector<std::string>{}) << "nothing of the uninstaller stays";
        EXPECT_EQ(run.StayedLines(), std::vector<std::string>{});
    }
}

// An uninstaller that cannot go: the folder that holds it read-only (it
// cannot be moved aside), or a folder of it read-only (it is moved aside,
// and cannot be deleted there). The removal's outcome is the clean one's;
// the run names what stayed in one line.
TEST_F(KeptUninstallerOfAnyCode, ThatCannotGoLeavesTheOutcomeAndOneLine)
{
    enum class ReadOnly { kNothing, kItsFolder, kAFolderOfIt };
    const struct {
        const char* name;
        std::string code;
        ReadOnly readOnly;
    } rows[] = {
        {"the example's code, clean", e2e::kConverter, ReadOnly::kNothing},
        {"the example's code, its folder read-only", e2e::kConverter, ReadOnly::kItsFolder},
        {"the example's code, a folder of it read-only", e2e::kConverter, ReadOnly::kAFolderOfIt},
        {"255 bytes, clean", CodeOf(255), ReadOnly::kNothing},
        {"255 bytes, its folder read-only", CodeOf(255), ReadOnly::kItsFolder},
        {"255 bytes, a folder of it read-only", CodeOf(255), ReadOnly::kAFolderOfIt},
    };
    struct Outcome {
        int exitCode = -1;
        std::string result;
        int state = -2;
    } clean;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LongCodeRun run(row.code);
        const SetupRun install = run.Deploy("install.xml");
        ASSERT_EQ(install.exitCode, 0) << install.Describe() << run.ws().Logs();
        ASSERT_TRUE(fs::exists(run.Kept() + "/Resources/manifest"));
        std::optional<testmounts::ReadOnlyFolder> readOnly;
        if (row.readOnly != ReadOnly::kNothing) {
            readOnly.emplace(row.readOnly == ReadOnly::kItsFolder ? run.ThirdParty() : run.Kept() + "/Resources");
            if (!readOnly->Error().empty())
                GTEST_SKIP() << readOnly->Error();
        }

        const SetupRun removal = run.Deploy("remove.xml");
        const Outcome outcome{removal.exitCode, e2e::ResultText(removal), e2e::InstallState(run.ws(), row.code)};
        EXPECT_FALSE(fs::exists(run.Installed())) << "the kept uninstaller ran";
        const std::vector<std::string> stayed = run.StayedLines();
        if (row.readOnly == ReadOnly::kNothing) {
            EXPECT_EQ(outcome.exitCode, 0) << removal.Describe() << run.ws().Logs();
            EXPECT_NE(outcome.state, 2);
            EXPECT_EQ(stayed, std::vector<std::string>{});
            EXPECT_EQ(run.InTheCache(), std::vector<std::string>{});
            clean = outcome;
            continue;
        }
        EXPECT_EQ(outcome.exitCode, clean.exitCode) << removal.Describe() << run.ws().Logs();
        EXPECT_EQ(outcome.result, clean.result);
        EXPECT_EQ(outcome.state, clean.state);
        ASSERT_EQ(stayed.size(), 1u) << run.ws().Logs();
        const std::string::size_type left = stayed[0].find("; left: ");
        ASSERT_NE(left, std::string::npos) << stayed[0];
        const std::string named = stayed[0].substr(left + 8);
        if (row.readOnly == ReadOnly::kItsFolder) {
            EXPECT_EQ(named, run.Kept() + ": " + std::strerror(EROFS));
            EXPECT_TRUE(fs::exists(run.Kept() + "/remove-converter")) << "whole at its place";
            continue;
        }
        // Moved aside beside its place, and what could not go is there.
        const std::string path = named.substr(0, named.rfind(": "));
        EXPECT_EQ(fs::path(path).parent_path().string(), run.ThirdParty()) << named;
        EXPECT_FALSE(fs::exists(run.Kept()));
        EXPECT_EQ(e2e::ReadText(path + "/Resources/manifest"), "remove-converter 2.3\n") << named;
        readOnly->Release(path + "/Resources");
    }
}

}  // namespace
