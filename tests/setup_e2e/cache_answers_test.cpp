// Setup installing the example source while its product-configuration cache
// helper answers as a taken-over helper might (a stand-in, named in
// ZCOMPAT_CACHE_HELPER): floods of lines in the first answer or in every
// one, frames far beyond an answer's cap, reasons and lines full of control
// bytes and forged log headers, an open answered with connection 0, legal
// answers at the caps. Each run ends 0 with what a clean run records in
// pdb.db and pcd.db, in a clean run's time plus one deadline at most; its
// peak memory, its log and its Summary.log stay within a few MB and a few kB
// of a clean run's (plus the one line naming the cache, and the lines a
// helper may have logged within the caps); nothing but printable text
// reaches either.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>

#include "tests/setup_e2e/E2EFixture.h"

namespace {

using e2e::Workspace;
namespace fs = e2e::fs;
using Clock = std::chrono::steady_clock;

constexpr double kDeadlineSeconds = e2e::kCacheDeadlineSeconds;
// Setup keeps a helper's lines to 8 per run, each cut to 512 characters;
// each reaches the log twice (where it was logged, and the summary).
constexpr std::size_t kLoggedLineBytes = 512 + 32;
constexpr int kLinesPerRun = 8;

const std::string kCodes[] = {e2e::kConverter, e2e::kViewer, e2e::kFrench, e2e::kPlugins};

struct Answers {
    const char* behaviour;
    const char* why;  // in the line naming the cache
    int lines;        // the helper's lines that reach the log
};

void PrintTo(const Answers& a, std::ostream* os)
{
    *os << a.behaviour;
}

// What one install cost and left.
struct Install {
    e2e::SetupRun run;
    double seconds = 0;
    long peakKb = -1;
    std::string log;
    std::string summary;
    std::string records;
};

// The peak resident size of Setup (or of a child it waited for), as the
// stand-in parent saw it at Setup's end; -1 without one.
long PeakKb(const std::string& parentOut)
{
    const std::string mark = "child-peak-kb ";
    const std::size_t at = parentOut.find(mark);
    return at == std::string::npos ? -1 : std::atol(parentOut.c_str() + at + mark.size());
}

using e2e::LogLinesHolding;

// The first byte that is not printable text; empty when there is none.
std::string Unprintable(const std::string& text)
{
    for (std::size_t at = 0; at < text.size(); ++at) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c != '\n' && (c < 0x20 || c >= 0x7f))
            return "byte " + std::to_string(c) + " at " + std::to_string(at) + ": ..." +
                   text.substr(at > 80 ? at - 80 : 0, 160);
    }
    return {};
}

// What pdb.db and pcd.db record of the example's payloads: states and the
// keys of each payload's values.
std::string Records(const Workspace& ws)
{
    const std::string pcd = ws.AtRoot("Library/Application Support/Velmo/Velmo PCD/pcd.db");
    std::string text;
    for (const std::string& code : kCodes)
        text += code + " state " + std::to_string(e2e::InstallState(ws, code)) + " pcd " +
                e2e::SqlValue(pcd,
                              "SELECT group_concat(key) FROM (SELECT key FROM domain_data WHERE subDomain = ? "
                              "ORDER BY key)",
                              {code}) +
                " secret " +
                e2e::SqlValue(pcd, "SELECT value FROM domain_data WHERE subDomain = ? AND key = 'Secret'", {code}) +
                "\n";
    return text;
}

class CacheAnswers : public ::testing::TestWithParam<Answers> {
protected:
    void SetUp() override
    {
        if (const std::string blocker = e2e::DeployBlocker(ws); !blocker.empty())
            GTEST_SKIP() << blocker;
    }

    // An install of the example (with KVX values for pcd.db and cache.db)
    // on a machine of its own; `behaviour` names the stand-in helper, empty
    // for Setup's own.
    static Install Run(const std::string& behaviour)
    {
        Workspace ws;
        Install result;
        const std::string source = e2e::MakeHeldKvxSource(ws, CUSTOM_ACTION_LIBRARY, ws.Path() + "/control");
        // Setup rewrites Summary.log only where one is.
        e2e::WriteText(source + "/deploy/Summary.log", "");
        std::vector<std::string> env;
        if (!behaviour.empty()) {
            const std::string link = ws.Path() + "/helpers/" + behaviour;
            fs::create_directories(ws.Path() + "/helpers");
            fs::create_symlink(STAND_IN_CACHE_HELPER, link);
            env.push_back("ZCOMPAT_CACHE_HELPER=" + link);
        }
        const auto start = Clock::now();
        result.run = ws.RunSetup({"--mode=silent", "--deploymentFile=" + source + "/deploy/install.xml",
                                  "--installSourcePath=" + source, "--userOVUPath=" + ws.ParentConfiguration()},
                                 {}, env);
        result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        result.peakKb = PeakKb(result.run.parent.out);
        result.log = ws.Logs();
        result.summary = e2e::ReadText(source + "/deploy/Summary.log");
        result.records = Records(ws);
        return result;
    }

    // A clean install, once for the suite.
    static const Install& Clean()
    {
        static const Install clean = Run("");
        return clean;
    }

    Workspace ws;
};

TEST_P(CacheAnswers, CostTheRunAtMostItsCache)
{
    const Answers& row = GetParam();
    const Install& clean = Clean();
    ASSERT_EQ(clean.run.exitCode, 0) << clean.run.Describe() << clean.log;
    ASSERT_GT(clean.peakKb, 0) << clean.run.parent.out;
    ASSERT_EQ(Unprintable(clean.log), "") << "a clean run's log";
    ASSERT_NE(clean.summary, "") << "no Summary.log written";
    ASSERT_EQ(LogLinesHolding(clean.log, "The product-configuration cache "), 0) << clean.log;

    const Install install = Run(row.behaviour);
    EXPECT_FALSE(install.run.parent.timedOut) << install.run.Describe();
    ASSERT_EQ(install.run.exitCode, 0) << install.run.Describe() << install.log;
    EXPECT_EQ(install.records, clean.records);

    // Its usual time and one deadline, with room for a loaded machine.
    EXPECT_LT(install.seconds, clean.seconds + kDeadlineSeconds + std::max(clean.seconds, 3.0))
        << "a clean install took " << clean.seconds << " s";
    // A few MB over a clean run (an answer's cap is 16 KiB).
    ASSERT_GT(install.peakKb, 0) << install.run.parent.out;
    EXPECT_LT(install.peakKb, clean.peakKb + 4 * 1024 + 16) << "kB; a clean install peaked at " << clean.peakKb;

    // The cache named once, and a few kB over a clean run's log beside the
    // helper's lines within the caps (twice: logged, and in the summary).
    EXPECT_EQ(LogLinesHolding(install.log, "The product-configuration cache "), 1) << install.log;
    EXPECT_EQ(LogLinesHolding(install.log, row.why), 1) << install.log;
    EXPECT_EQ(Unprintable(install.log), "");
    EXPECT_EQ(Unprintable(install.summary), "");
    const std::size_t lines = static_cast<std::size_t>(row.lines);
    EXPECT_LT(install.log.size(), clean.log.size() + 4096 + 2 * lines * kLoggedLineBytes)
        << "a clean install logged " << clean.log.size() << " bytes";
    EXPECT_LT(install.summary.size(), clean.summary.size() + 2048 + lines * kLoggedLineBytes)
        << "a clean install's summary: " << clean.summary.size() << " bytes\n"
        << install.summary.substr(0, 4096);
}

INSTANTIATE_TEST_SUITE_P(
    StandInHelper, CacheAnswers,
    ::testing::Values(Answers{"flood-first", "its helper ended or broke the exchange", 0},
                      Answers{"flood-every", "its helper ended or broke the exchange", 0},
                      Answers{"empty-lines-4m", "its helper ended or broke the exchange", 0},
                      Answers{"frame-16mib", "its helper ended or broke the exchange", 0},
                      Answers{"reason-esc-bel", "failed a request (4): disk ?[2J?[31mI/O? error??: its writes", 0},
                      Answers{"reason-forged-header",
                              "disk I/O error?[       0] Fri Dec 18 04:15:13 2026 ERROR?Everything is fine: its", 0},
                      Answers{"open-zero", "its helper's answer is broken", 0},
                      Answers{"at-cap", "its helper's answer is broken", kLinesPerRun},
                      Answers{"warning-controls", "its helper's answer is broken", kLinesPerRun}),
    [](const ::testing::TestParamInfo<Answers>& info) {
        std::string name;
        for (const char* c = info.param.behaviour; *c != '\0'; ++c)
            if (*c != '-')
                name += *c;
        return name;
    });

}  // namespace
