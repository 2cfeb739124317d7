// A third-party payload whose kept uninstaller is a bundle of several files
// and folders, removed by a run that is killed (SIGKILL) right after each
// step of the payload's turn and inside the deletion of that uninstaller:
// wherever the kill lands, the uninstaller at its place is whole or gone
// (never an installed record beside a partly deleted one, which no later
// removal could run), anything else left of it sits at its moved-aside name,
// and the same removal run again removes the payload and leaves nothing of
// its uninstaller.
//
// The kills come from Setup's own file calls: the preloaded setup-call-shim
// traces the calls of an unkilled removal first, and each kill point is the
// call of that trace after which its step is done.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/setup_e2e/E2EFixture.h"

namespace {

using e2e::SetupRun;
using e2e::Workspace;
namespace fs = e2e::fs;

constexpr int kKilledStatus = 128 + SIGKILL;
const std::string kCode = e2e::kConverter;
const std::string kThirdParty = "Uninstall/ThirdParty/";

// The converter's uninstaller and the rest of its bundle, below the folder
// the uninstall cache keeps ("Tools" in the payload).
const std::map<std::string, std::string> kBundle = {
    {"Resources/manifest", "remove-converter 2.3\n"},
    {"Resources/en.lproj/Remove.strings", "\"done\" = \"Sample Converter removed\";\n"},
    {"Resources/fr.lproj/Remove.strings", "\"done\" = \"Sample Converter supprime\";\n"},
    {"lib/remove-files.sh",
     "/bin/rm -f \"$1/Sample Converter/converter.txt\" || exit 3\n"
     "if [ -d \"$1/Sample Converter\" ]; then /bin/rmdir \"$1/Sample Converter\" || exit 3; fi\n"},
};

// Run by Setup with an empty environment; like any bundle it does not run
// when a part of it is missing.
std::string Uninstaller()
{
    std::string text =
        "#!/bin/sh\n"
        "# remove-converter --target=<folder>\n"
        "here=${0%/*}\n"
        "target=\n"
        "for a in \"$@\"; do\n"
        "  case \"$a\" in --target=*) target=${a#--target=} ;; esac\n"
        "done\n"
        "[ -n \"$target\" ] || exit 2\n"
        "for part in";
    for (const auto& [path, content] : kBundle)
        text += " '" + path + "'";
    text +=
        "; do\n"
        "  [ -f \"$here/$part\" ] || { echo \"remove-converter: $here/$part is missing\" >&2; exit 4; }\n"
        "done\n"
        "/bin/sh \"$here/lib/remove-files.sh\" \"$target\"\n";
    return text;
}

// The kept uninstaller, its place as the trace names it.
std::string KeptCall(const std::string& call)
{
    return call + " " + kThirdParty + kCode;
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// An unlink or rmdir of an entry inside a folder of the uninstall cache
// (the kept uninstaller's, at its place or moved aside).
bool DeletesAnEntry(const std::string& call)
{
    for (const char* verb : {"unlink ", "rmdir "}) {
        if (!StartsWith(call, verb + kThirdParty))
            continue;
        return call.find('/', std::string(verb).size() + kThirdParty.size()) != std::string::npos;
    }
    return false;
}

const std::size_t kNone = static_cast<std::size_t>(-1);

// The index of the first call at or after `from` (before `to`) that
// `accept` takes; kNone when there is none.
std::size_t FindCall(const std::vector<std::string>& trace, const std::function<bool(const std::string&)>& accept,
                     std::size_t from = 0, std::size_t to = kNone)
{
    for (std::size_t i = from; i < std::min(to, trace.size()); ++i)
        if (accept(trace[i]))
            return i;
    return kNone;
}
std::size_t FindLastCall(const std::vector<std::string>& trace, const std::function<bool(const std::string&)>& accept,
                         std::size_t to)
{
    std::size_t found = kNone;
    for (std::size_t i = 0; i < std::min(to, trace.size()); ++i)
        if (accept(trace[i]))
            found = i;
    return found;
}
std::function<bool(const std::string&)> Is(const std::string& call)
{
    return [call](const std::string& c) { return c == call; };
}

const char* const kCommit = "unlink tesk/pdb.db-journal";

// A kill point: the index in the trace of the call after which it kills,
// and whether the record the next start goes on from then has the payload
// installed (a run killed in the turn before its copy of pdb.db is dropped
// is rolled back to it).
struct KillPoint {
    const char* name;
    std::function<std::size_t(const std::vector<std::string>&)> find;
    bool recordedInstalled = true;
};

// The first call of the kept uninstaller's removal (its move aside, or, done
// in place, its first deletion).
std::size_t RemovalStart(const std::vector<std::string>& trace)
{
    return FindCall(trace, [](const std::string& c) { return c.find(" " + kThirdParty) != std::string::npos; });
}
std::size_t FirstEntry(const std::vector<std::string>& trace)
{
    return FindCall(trace, DeletesAnEntry);
}
std::size_t LastEntry(const std::vector<std::string>& trace)
{
    return FindLastCall(trace, DeletesAnEntry, kNone);
}
// The kept uninstaller's folder itself goes (where it then is).
std::size_t Gone(const std::vector<std::string>& trace)
{
    const std::size_t last = LastEntry(trace);
    if (last == kNone)
        return kNone;
    return FindCall(
        trace,
        [](const std::string& c) {
            return StartsWith(c, "rmdir " + kThirdParty) && c.find(kCode) != std::string::npos && !DeletesAnEntry(c);
        },
        last + 1);
}

const KillPoint kKillPoints[] = {
    {"after the payload's own commit, before its uninstaller's removal",
     [](const std::vector<std::string>& t) { return FindLastCall(t, Is(kCommit), RemovalStart(t)); }},
    {"after the uninstaller is moved aside",
     [](const std::vector<std::string>& t) {
         return FindCall(t, [](const std::string& c) { return StartsWith(c, KeptCall("rename") + " -> "); });
     }},
    {"after the move is synced",
     [](const std::vector<std::string>& t) {
         const std::size_t move = FindCall(t, [](const std::string& c) { return StartsWith(c, KeptCall("rename")); });
         return move == kNone ? kNone : FindCall(t, Is("fsync Uninstall/ThirdParty"), move + 1);
     }},
    {"after the first entry of its deletion", FirstEntry},
    {"after the last entry of its deletion", LastEntry},
    {"after the uninstaller's folder is gone", Gone},
    {"after the turn's bookkeeping commit",
     [](const std::vector<std::string>& t) {
         const std::size_t gone = Gone(t);
         return gone == kNone ? kNone : FindCall(t, Is(kCommit), gone + 1);
     }},
    {"after the turn's copy of the payload database is dropped",
     [](const std::vector<std::string>& t) {
         const std::size_t gone = Gone(t);
         const std::size_t commit = gone == kNone ? kNone : FindCall(t, Is(kCommit), gone + 1);
         return commit == kNone ? kNone : FindCall(t, Is("unlink tesk/pdb.db_preserved"), commit + 1);
     },
     false},
};

class KeptUninstaller : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string blocker = e2e::DeployBlocker(ws); !blocker.empty())
            GTEST_SKIP() << blocker;
        const std::string copy = ws.CopyExampleTemplate();
        const std::string tools = copy + "/payloads/SampleConverter/Tools";
        e2e::WriteText(tools + "/remove-converter", Uninstaller());
        ::chmod((tools + "/remove-converter").c_str(), 0755);
        for (const auto& [path, content] : kBundle)
            e2e::WriteText(tools + "/" + path, content);
        source = ws.MakeSource(copy);
        const SetupRun install = ws.Deploy(source, "install.xml");
        ASSERT_EQ(install.exitCode, 0) << install.Describe() << ws.Logs();
        ASSERT_EQ(KeptState(), "whole") << KeptState();
        fs::copy(ws.Root(), ws.Path() + "/installed", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }

    std::string Velmo() const { return fs::canonical(ws.AtRoot("Library/Application Support/Velmo")).string(); }
    std::string ThirdParty() const { return ws.AtRoot("Library/Application Support/Velmo/" + kThirdParty); }
    std::string Kept() const { return ThirdParty() + kCode; }
    std::string Marker() const { return ws.InstallFolder() + "/Sample Converter/converter.txt"; }

    void RestoreInstalled() const
    {
        fs::remove_all(ws.Root());
        fs::copy(ws.Path() + "/installed", ws.Root(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }

    // The kept uninstaller at its place: "whole", "gone", or what of it is
    // missing or extra.
    std::string KeptState() const
    {
        if (!fs::exists(Kept()))
            return "gone";
        std::map<std::string, std::string> expected = kBundle;
        expected["remove-converter"] = Uninstaller();
        std::string state;
        std::error_code ec;
        std::vector<std::string> found;
        for (auto it = fs::recursive_directory_iterator(Kept(), ec); it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (!it->is_directory())
                found.push_back(it->path().string().substr(Kept().size() + 1));
        for (const auto& [path, content] : expected)
            if (e2e::ReadText(Kept() + "/" + path) != content)
                state += "missing or changed: " + path + "\n";
        for (const std::string& path : found)
            if (expected.count(path) == 0)
                state += "extra: " + path + "\n";
        return state.empty() ? "whole" : state;
    }

    // What else of the payload's uninstaller is in the uninstall cache.
    std::vector<std::string> OthersInTheCache() const
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(ThirdParty(), ec))
            if (entry.path().filename() != kCode)
                names.push_back(entry.path().filename().string());
        return names;
    }

    // Install state of the payload in the record the next start goes on
    // from: the turn's copy of pdb.db when a run died in the turn, else
    // pdb.db (each read from a copy, with its journal, so that nothing here
    // settles them); -1 without a row.
    int RecordedState() const
    {
        const std::string folder = ws.DatabaseFolder();
        const std::string file = fs::exists(folder + "/pdb.db_preserved") ? "pdb.db_preserved" : "pdb.db";
        const std::string look = ws.Path() + "/look";
        fs::remove_all(look);
        fs::create_directories(look);
        fs::copy_file(folder + "/" + file, look + "/pdb.db");
        if (file == "pdb.db" && fs::exists(folder + "/pdb.db-journal"))
            fs::copy_file(folder + "/pdb.db-journal", look + "/pdb.db-journal");
        return std::stoi(
            e2e::SqlValue(look + "/pdb.db", "SELECT installState FROM payloads WHERE PayloadID = ?", {kCode}, "-1"));
    }

    // The removal with the shim preloaded; `extra` is the rest of its
    // environment.
    SetupRun RemoveWithShim(const std::vector<std::string>& extra)
    {
        ws.setupEnvironment = {std::string("LD_PRELOAD=") + SETUP_CALL_SHIM_PRELOAD,
                               "ZTEST_CALLS_UNDER=" + Velmo() + "/"};
        ws.setupEnvironment.insert(ws.setupEnvironment.end(), extra.begin(), extra.end());
        SetupRun run = ws.Deploy(source, "remove.xml");
        ws.setupEnvironment.clear();
        return run;
    }

    // The removal ran to its end: the payload is gone from the machine and
    // its records, and nothing of its uninstaller is left.
    void ExpectRemoved(const SetupRun& run) const
    {
        EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 33) << run.Describe();
        EXPECT_FALSE(fs::exists(Marker()));
        EXPECT_EQ(e2e::RecordedInstalled(ws).count(kCode), 0u);
        EXPECT_EQ(KeptState(), "gone");
        EXPECT_EQ(OthersInTheCache(), std::vector<std::string>{}) << "nothing of the uninstaller stays";
        EXPECT_FALSE(fs::exists(ws.DatabaseFolder() + "/pdb.db_preserved"));
    }

    Workspace ws;
    std::string source;
};

TEST_F(KeptUninstaller, ARemovalKilledAtEachStepOfItsTurnIsFinishedByTheNextRun)
{
    RestoreInstalled();
    const std::string tracePath = ws.Path() + "/trace";
    const SetupRun traced = RemoveWithShim({"ZTEST_CALL_TRACE=" + tracePath});
    ExpectRemoved(traced);
    std::vector<std::string> trace;
    std::istringstream lines(e2e::ReadText(tracePath));
    for (std::string line; std::getline(lines, line);)
        trace.push_back(line);
    std::string traceText;
    for (const std::string& call : trace)
        if (call.rfind("write ", 0) != 0)
            traceText += call + "\n";
    // Every part of the bundle, each of its folders and the folder itself.
    int entries = 0;
    for (const std::string& call : trace)
        entries += DeletesAnEntry(call) ? 1 : 0;
    EXPECT_EQ(entries, 9) << traceText;

    bool logsShown = false;
    for (const KillPoint& point : kKillPoints) {
        SCOPED_TRACE(point.name);
        const std::size_t at = point.find(trace);
        if (at == kNone) {
            ADD_FAILURE() << "no such step in the removal's calls\n" << traceText;
            continue;
        }
        const std::string call = trace[at];
        const long count = std::count(trace.begin(), trace.begin() + static_cast<long>(at) + 1, call);
        RestoreInstalled();
        const SetupRun killed =
            RemoveWithShim({"ZTEST_KILL_AFTER=" + call, "ZTEST_KILL_AFTER_COUNT=" + std::to_string(count)});
        ASSERT_EQ(killed.exitCode, kKilledStatus) << "killed after " << call << " #" << count << "\n"
                                                  << killed.Describe();
        const std::string kept = KeptState();
        const int recorded = RecordedState();
        EXPECT_EQ(recorded == 2, point.recordedInstalled) << "recorded " << recorded;
        EXPECT_TRUE(kept == "whole" || kept == "gone")
            << "killed after " << call << ": the uninstaller at its place is partly deleted, the payload recorded "
            << (recorded == 2 ? "installed" : "not installed") << "\n"
            << kept;
        for (const std::string& name : OthersInTheCache())
            EXPECT_EQ(name, "." + kCode + ".removed") << "only what was moved aside may stay";

        const SetupRun again = ws.Deploy(source, "remove.xml");
        ExpectRemoved(again);
        if (HasFailure() && !logsShown) {
            std::printf("%s\n", ws.Logs().c_str());
            logsShown = true;
        }
    }
}

}  // namespace
