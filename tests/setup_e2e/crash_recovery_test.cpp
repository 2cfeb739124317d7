// Setup killed with SIGKILL part-way through an install and a removal of a
// source with many third-party payloads, then the same deployment run again:
// the second run converges. Its exit code is 0, every payload the deployment
// asks for is on disk and recorded as installed (or gone and unrecorded),
// every database is sound, and no preserved copy, temporary copy or journal
// is left beside the databases.
//
// The kill points are reached through the payloads' own installer and
// uninstaller scripts and their custom-action library (which, when the test
// asks, stop at a moment until released), through the stand-in parent (which
// kills Setup on a packet), and through file-system events of the files
// Setup opens or creates at that point.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/setup_e2e/E2EFixture.h"

namespace {

using e2e::FolderEvents;
using e2e::SetupRun;
using e2e::Workspace;
namespace fs = e2e::fs;
using Clock = std::chrono::steady_clock;

constexpr int kCrashPayloads = 20;
constexpr int kKilledStatus = 128 + SIGKILL;

// The example's payloads and the file each puts below the install folder.
const std::map<std::string, std::string> kExampleMarkers = {
    {e2e::kConverter, "Sample Converter/converter.txt"},
    {e2e::kViewer, "Velmo Viewer.app/Contents/Info.plist"},
    {e2e::kFrench, "Velmo Viewer.app/Contents/Resources/fr.lproj/Viewer.strings"},
    {e2e::kPlugins, "Velmo Viewer.app/Contents/PlugIns/Annotate.plugin/Contents/Annotate.txt"},
};

std::string CrashName(int i)
{
    char name[8];
    std::snprintf(name, sizeof name, "P%02d", i);
    return name;
}
std::string CrashCode(int i)
{
    return "{CRASH-PAYLOAD-" + CrashName(i).substr(1) + "}";
}

// The installer and the uninstaller of the crash payloads: one script, run
// by Setup with an empty environment. Before and after its work it notes the
// moment in <control>/moments; when <control>/hold.<moment> exists it also
// leaves its process id in <control>/reached.<moment> and waits (a minute at
// most) for <control>/go.<moment>.
std::string PayloadScript(const std::string& control, bool install)
{
    const std::string verb = install ? "install" : "remove";
    std::string text =
        "#!/bin/sh\n"
        "# " +
        verb +
        "-payload --target=<folder> --name=<name>\n"
        "ctl='" +
        control +
        "'\n"
        "target=\nname=\n"
        "for a in \"$@\"; do\n"
        "  case \"$a\" in --target=*) target=${a#--target=} ;; --name=*) name=${a#--name=} ;; esac\n"
        "done\n"
        "[ -n \"$target\" ] && [ -n \"$name\" ] || exit 2\n"
        "moment() {\n"
        "  echo \"$1\" >> \"$ctl/moments\"\n"
        "  if [ -e \"$ctl/hold.$1\" ]; then\n"
        "    echo $$ > \"$ctl/reached.$1.new\" && /bin/mv \"$ctl/reached.$1.new\" \"$ctl/reached.$1\"\n"
        "    i=0\n"
        "    while [ ! -e \"$ctl/go.$1\" ] && [ $i -lt 3000 ]; do /bin/sleep 0.02; i=$((i+1)); done\n"
        "  fi\n"
        "}\n"
        "moment \"" +
        verb + "-start.$name\"\n";
    if (install)
        text +=
            "/bin/mkdir -p \"$target/Crash Payloads\" || exit 3\n"
            "printf '%s\\n' \"$name\" > \"$target/Crash Payloads/$name.txt\" || exit 3\n";
    else
        text +=
            "/bin/rm -f \"$target/Crash Payloads/$name.txt\" || exit 3\n"
            "/bin/rmdir \"$target/Crash Payloads\" 2>/dev/null\n";
    text += "moment \"" + verb + "-end.$name\"\nexit 0\n";
    return text;
}

std::string CrashProxy(int i)
{
    const std::string name = CrashName(i);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<PayloadInfo version=\"2.0\">\n"
           "  <BuildInfo>\n"
           "    <Property name=\"TargetName\">Crash" +
           name +
           "</Property>\n"
           "    <Property name=\"Created\">2026-12-02 08:00:00</Property>\n"
           "  </BuildInfo>\n"
           "  <InstallerProperties>\n"
           "    <Property name=\"VelmoCode\">" +
           CrashCode(i) +
           "</Property>\n"
           "    <Property name=\"ProductName\">Crash Payload " +
           name +
           "</Property>\n"
           "    <Property name=\"ProductVersion\">1.0.0.0</Property>\n"
           "  </InstallerProperties>\n"
           "  <Languages languageIndependent=\"1\"/>\n"
           "  <Satisfies>\n"
           "    <ProductInfo>\n"
           "      <Family>NonVelmoPayload</Family>\n"
           "      <ProductName>Crash Payload " +
           name +
           "</ProductName>\n"
           "      <ProductVersion>1.0</ProductVersion>\n"
           "    </ProductInfo>\n"
           "  </Satisfies>\n"
           "  <InstallDir>\n"
           "    <Platform name=\"OSX\" folderName=\"Velmo Viewer\" isFixed=\"0\">[VelmoProgramFiles]/Velmo "
           "Viewer</Platform>\n"
           "  </InstallDir>\n"
           "  <ThirdPartyComponent>\n"
           "    <Metadata>\n"
           "      <Name>install-payload</Name>\n"
           "      <Type>application</Type>\n"
           "      <Properties>\n"
           "        <Property name=\"UninstallerType\">application</Property>\n"
           "        <Property name=\"path\">[PAYLOAD]/Tools/remove-payload</Property>\n"
           "      </Properties>\n"
           "    </Metadata>\n"
           "    <Arguments prefix=\"--\" delimiter=\"=\">\n"
           "      <Install><Argument name=\"target\">[INSTALLDIR]</Argument><Argument name=\"name\">" +
           name +
           "</Argument></Install>\n"
           "      <Repair><Argument name=\"target\">[INSTALLDIR]</Argument><Argument name=\"name\">" +
           name +
           "</Argument></Repair>\n"
           "      <Uninstall><Argument name=\"target\">[INSTALLDIR]</Argument><Argument name=\"name\">" +
           name +
           "</Argument></Uninstall>\n"
           "    </Arguments>\n"
           "    <SuccessCodes>\n"
           "      <Install><Range lowerBound=\"0\" upperBound=\"0\"/></Install>\n"
           "      <Repair><Range lowerBound=\"0\" upperBound=\"0\"/></Repair>\n"
           "      <Uninstall><Range lowerBound=\"0\" upperBound=\"0\"/></Uninstall>\n"
           "    </SuccessCodes>\n"
           "    <Capabilities>\n"
           "      <Install/>\n"
           "      <Repair isRepairable=\"1\"/>\n"
           "      <Uninstall isUninstallable=\"1\"/>\n"
           "    </Capabilities>\n"
           "  </ThirdPartyComponent>\n"
           "</PayloadInfo>\n";
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// How a killed run is stopped.
enum class Trigger {
    kSessionInput,   // the session opens its first input (Setup.xml of the source, or the local media database)
    kScriptHold,     // a payload's script is held at a moment; Setup and the script are killed there
    kHookHold,       // a payload's custom-action library holds Setup at a hook stage; killed there
    kRecords,        // the first write of the product-configuration database after a script moment
    kPreservedCopy,  // the preserved copy of pcd.db being made, after a script moment
    kResultPackets,  // the parent kills Setup on the first result packet
};

struct KillPoint {
    const char* name;
    Trigger trigger;
    const char* moment;          // "<verb>-start" or "<verb>-end" of a script, "hook<stage>" of the library
    int payload;                 // crash payload number
    const char* code = nullptr;  // for a hook moment of another payload: its code

    // The name the scripts and the library use for the moment.
    std::string Moment() const
    {
        if (moment == nullptr)
            return {};
        if (code != nullptr)
            return std::string(moment) + "." + code;
        return std::string(moment) + "." + (trigger == Trigger::kHookHold ? CrashCode(payload) : CrashName(payload));
    }
};

// The session point: the session opens its first input.
const KillPoint kSession = {"during session creation", Trigger::kSessionInput, nullptr, 0};

class CrashRecovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string blocker = e2e::DeployBlocker(ws); !blocker.empty())
            GTEST_SKIP() << blocker;
        control = ws.Path() + "/control";
        fs::create_directories(control);
        const std::string copy = ws.CopyExampleTemplate();
        std::string setupXml = e2e::ReadText(copy + "/payloads/Setup.xml");
        std::string folders;
        std::string install =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Deployment>\n  <Properties>\n"
            "    <Property name=\"installLanguage\">fr_FR</Property>\n"
            "    <Property name=\"INSTALLDIR\">[VelmoProgramFiles]/Velmo Viewer</Property>\n"
            "    <Property name=\"hookStandInHold\">" +
            control +
            "</Property>\n  </Properties>\n"
            "  <Payloads>\n";
        std::string remove =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Deployment>\n  <Properties>\n"
            "    <Property name=\"mediaSignature\">{VELMO-VIEWER-1.0}</Property>\n"
            "    <Property name=\"hookStandInHold\">" +
            control + "</Property>\n  </Properties>\n  <Payloads>\n";
        std::vector<std::string> codes;
        for (const auto& [code, marker] : kExampleMarkers)
            codes.push_back(code);
        for (int i = 1; i <= kCrashPayloads; ++i) {
            codes.push_back(CrashCode(i));
            const std::string folder = copy + "/payloads/Crash" + CrashName(i);
            e2e::WriteText(folder + "/install-payload", PayloadScript(control, true));
            e2e::WriteText(folder + "/Tools/remove-payload", PayloadScript(control, false));
            chmod((folder + "/install-payload").c_str(), 0755);
            chmod((folder + "/Tools/remove-payload").c_str(), 0755);
            fs::copy_file(CUSTOM_ACTION_LIBRARY, folder + "/customaction.data");
            e2e::WriteText(copy + "/proxies/10-crash-" + CrashName(i) + ".xml", CrashProxy(i));
            folders += "        <Payload folder=\"Crash" + CrashName(i) + "\"></Payload>\n";
        }
        for (const std::string& code : codes) {
            install += "    <Payload velmoCode=\"" + code + "\"><Action>install</Action></Payload>\n";
            remove += "    <Payload velmoCode=\"" + code + "\"><Action>remove</Action></Payload>\n";
        }
        fs::copy_file(CUSTOM_ACTION_LIBRARY, copy + "/payloads/VelmoViewer/customaction.data");
        e2e::WriteText(copy + "/deploy/install.xml", install + "  </Payloads>\n</Deployment>\n");
        e2e::WriteText(copy + "/deploy/remove.xml", remove + "  </Payloads>\n</Deployment>\n");
        const size_t end = setupXml.find("      </Payloads>");
        ASSERT_NE(end, std::string::npos);
        setupXml.insert(end, folders);
        e2e::WriteText(copy + "/payloads/Setup.xml", setupXml);
        source = ws.MakeSource(copy);
        ASSERT_TRUE(fs::exists(source + "/payloads/Media_db.db"));
    }

    std::string Marker(const std::string& code) const
    {
        auto found = kExampleMarkers.find(code);
        if (found != kExampleMarkers.end())
            return ws.InstallFolder() + "/" + found->second;
        for (int i = 1; i <= kCrashPayloads; ++i)
            if (CrashCode(i) == code)
                return ws.InstallFolder() + "/Crash Payloads/" + CrashName(i) + ".txt";
        return {};
    }
    std::vector<std::string> AllCodes() const
    {
        std::vector<std::string> codes;
        for (const auto& [code, marker] : kExampleMarkers)
            codes.push_back(code);
        for (int i = 1; i <= kCrashPayloads; ++i)
            codes.push_back(CrashCode(i));
        return codes;
    }

    // What a dead run may leave beside the databases.
    std::vector<std::string> Leftovers() const
    {
        std::vector<std::string> found;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(ws.AtRoot("Library/Application Support/Velmo"), ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            for (const char* mark : {"_preserved", ".tmp-", "-journal", "-wal"})
                if (name.find(mark) != std::string::npos)
                    found.push_back(it->path().string());
        }
        return found;
    }

    // The end state of the deployment, checked after the run that converged.
    void ExpectConverged(const SetupRun& run, bool installed, const std::string& label)
    {
        SCOPED_TRACE(label);
        if (installed)
            EXPECT_EQ(run.exitCode, 0) << run.Describe();
        else
            EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 33) << run.Describe();
        const std::set<std::string> recorded = e2e::RecordedInstalled(ws);
        for (const std::string& code : AllCodes()) {
            EXPECT_EQ(fs::exists(Marker(code)), installed) << code << " on disk";
            EXPECT_EQ(recorded.count(code) != 0, installed) << code << " recorded";
        }
        const std::vector<std::string> databases = ws.Databases();
        EXPECT_GE(databases.size(), 3u);
        for (const std::string& db : databases)
            EXPECT_EQ(e2e::IntegrityCheck(db), "ok") << db;
        std::string left;
        for (const std::string& path : Leftovers())
            left += path + "\n";
        EXPECT_EQ(left, "") << "left beside the databases";
    }

    // Replaces the machine below the compat root by a snapshot taken earlier
    // (the paths recorded in the databases stay valid: the root keeps its
    // place), and clears the scripts' control folder.
    void TakeSnapshot(const std::string& name) const
    {
        const std::string to = ws.Path() + "/" + name;
        fs::remove_all(to);
        fs::copy(ws.Root(), to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    void RestoreSnapshot(const std::string& name) const
    {
        fs::remove_all(ws.Root());
        fs::copy(ws.Path() + "/" + name, ws.Root(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        ClearControl();
    }
    void ClearControl() const
    {
        for (const auto& entry : fs::directory_iterator(control))
            fs::remove_all(entry.path());
    }

    std::vector<std::string> Moments() const
    {
        std::vector<std::string> lines;
        std::istringstream in(e2e::ReadText(control + "/moments"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Setup, the only child of the stand-in parent.
    static pid_t SetupOf(pid_t parent)
    {
        const std::string children =
            e2e::ReadText("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
        return children.empty() ? -1 : static_cast<pid_t>(std::atoi(children.c_str()));
    }
    static pid_t WaitForSetup(pid_t parent)
    {
        for (int i = 0; i < 2000; ++i) {
            if (pid_t setup = SetupOf(parent); setup > 0)
                return setup;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return -1;
    }

    // Waits (a minute at most) for a file the scripts write.
    bool WaitForFile(const std::string& path) const
    {
        for (int i = 0; i < 6000; ++i) {
            if (fs::exists(path))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // One deployment run killed at the point; `reached` tells whether Setup
    // was killed there (rather than the run ending by itself).
    SetupRun KilledRun(const char* deployment, const KillPoint& point, bool install, bool& reached)
    {
        reached = false;
        const std::string moment = point.Moment();
        std::vector<std::string> parentOptions;
        if (point.trigger == Trigger::kResultPackets) {
            parentOptions.push_back("--on=recv=16:kill");
            const SetupRun run = ws.Deploy(source, deployment, parentOptions);
            reached = run.exitCode == kKilledStatus && !run.Of(16).empty();
            return run;
        }
        if (!moment.empty())
            e2e::WriteText(control + "/hold." + moment, "");
        // The session's first input: the source's Setup.xml in an install, the
        // local media database in a removal (an install synchronises it first).
        const std::string sessionFolder = install ? source + "/payloads" : ws.DatabaseFolder();
        const std::string sessionInput = install ? "Setup.xml" : "Media_db.db";
        std::unique_ptr<FolderEvents> sessionEvents;
        if (point.trigger == Trigger::kSessionInput) {
            sessionEvents = std::make_unique<FolderEvents>(sessionFolder, IN_OPEN);
            EXPECT_TRUE(sessionEvents->Ok()) << sessionFolder;
        }
        std::thread killer;
        const SetupRun run = ws.Deploy(source, deployment, parentOptions, {}, [&](pid_t parent) {
            killer = std::thread([&, parent] {
                const pid_t setup = WaitForSetup(parent);
                if (setup <= 0)
                    return;
                const auto going = [&] { return SetupOf(parent) == setup; };
                pid_t script = -1;
                switch (point.trigger) {
                    case Trigger::kSessionInput:
                        reached = sessionEvents->WaitFor([&](const std::string& name) { return name == sessionInput; },
                                                         60000, going);
                        break;
                    case Trigger::kScriptHold:
                        reached = WaitForFile(control + "/reached." + moment);
                        script = static_cast<pid_t>(std::atoi(e2e::ReadText(control + "/reached." + moment).c_str()));
                        break;
                    case Trigger::kHookHold:
                        reached = WaitForFile(control + "/reached." + moment);
                        break;
                    case Trigger::kRecords:
                    case Trigger::kPreservedCopy: {
                        if (!WaitForFile(control + "/reached." + moment))
                            break;
                        const bool records = point.trigger == Trigger::kRecords;
                        const std::string folder = ws.AtRoot("Library/Application Support/Velmo/Velmo PCD");
                        FolderEvents events(folder, IN_CREATE);
                        if (!events.Ok())
                            break;
                        e2e::WriteText(control + "/go." + moment, "");
                        reached = events.WaitFor(
                            [&](const std::string& name) {
                                return records ? name == "pcd.db-journal" : StartsWith(name, "pcd.db_preserved.tmp-");
                            },
                            60000, going);
                        break;
                    }
                    case Trigger::kResultPackets:
                        break;
                }
                kill(setup, SIGKILL);
                if (script > 0)
                    kill(script, SIGKILL);  // everything stops, as at a power cut
                if (!reached && !moment.empty())
                    e2e::WriteText(control + "/go." + moment, "");
            });
        });
        if (killer.joinable())
            killer.join();
        return run;
    }

    // Kills a run at the point, checks it stopped there, then runs the same
    // deployment again and checks the end state.
    void KillAndRecover(const char* deployment, const KillPoint& point, bool install)
    {
        bool reached = false;
        const SetupRun killed = KilledRun(deployment, point, install, reached);
        EXPECT_TRUE(reached) << "the kill point was not reached\n" << killed.Describe();
        EXPECT_EQ(killed.exitCode, kKilledStatus) << killed.Describe();
        if (point.trigger == Trigger::kScriptHold || point.trigger == Trigger::kHookHold) {
            // Killed inside a payload's turn: the turn's copies are still there.
            EXPECT_TRUE(fs::exists(ws.DatabaseFolder() + "/pdb.db_preserved"));
        }
        if (point.trigger == Trigger::kPreservedCopy) {
            bool temporary = false;
            for (const std::string& left : Leftovers())
                temporary = temporary || left.find(".tmp-") != std::string::npos;
            EXPECT_TRUE(temporary) << "killed after the copy was made";
        }
        if (point.trigger == Trigger::kSessionInput) {
            EXPECT_TRUE(Moments().empty()) << "killed before any payload's turn";
        }
        ClearControl();
        const SetupRun again = ws.Deploy(source, deployment);
        ExpectConverged(again, install, point.name);
        if (::testing::Test::HasFailure())
            std::printf("%s\n", ws.Logs().c_str());
    }

    // Makes pcd.db large (unrelated rows of another installer program), so
    // that its preserved copy takes long enough to be caught.
    void AddBallastToConfigurationDatabase() const
    {
        const std::string folder = ws.AtRoot("Library/Application Support/Velmo/Velmo PCD");
        fs::create_directories(folder);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((folder + "/pcd.db").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE IF NOT EXISTS ballast (k INTEGER PRIMARY KEY, v BLOB);"
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
                               "INSERT INTO ballast SELECT i, randomblob(4000) FROM n;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }

    // Each point of the table from the snapshot's machine, then the session
    // point, whose run starts from the leftovers of a run killed inside a turn.
    template <std::size_t N>
    void KillAtEachPoint(const KillPoint (&points)[N], const char* deployment, bool install, const char* snapshot,
                         const KillPoint& beforeSession)
    {
        for (const KillPoint& point : points) {
            SCOPED_TRACE(point.name);
            RestoreSnapshot(snapshot);
            if (point.trigger == Trigger::kPreservedCopy)
                AddBallastToConfigurationDatabase();
            KillAndRecover(deployment, point, install);
        }
        SCOPED_TRACE(kSession.name);
        RestoreSnapshot(snapshot);
        bool reached = false;
        EXPECT_EQ(KilledRun(deployment, beforeSession, install, reached).exitCode, kKilledStatus);
        EXPECT_TRUE(reached);
        ClearControl();
        KillAndRecover(deployment, kSession, install);
    }

    Workspace ws;
    std::string control;
    std::string source;
};

const KillPoint kInstallPoints[] = {
    {"while a payload's installer runs", Trigger::kScriptHold, "install-start", 3},
    {"between an operation's end and its bookkeeping", Trigger::kScriptHold, "install-end", 7},
    {"during a payload's database writes", Trigger::kRecords, "install-end", 11},
    {"during the preserved-copy step", Trigger::kPreservedCopy, "install-end", 5},
    {"after a payload's records, before its turn ends", Trigger::kHookHold, "hook2", 8},
    {"during the result packets", Trigger::kResultPackets, nullptr, 0},
};

const KillPoint kRemovalPoints[] = {
    {"while a payload's uninstaller runs", Trigger::kScriptHold, "remove-start", 4},
    {"between an operation's end and its bookkeeping", Trigger::kScriptHold, "remove-end", 9},
    {"during a payload's database writes", Trigger::kRecords, "remove-end", 13},
    {"during the last payload's database writes", Trigger::kRecords, "remove-end", 1},
    {"during the preserved-copy step", Trigger::kPreservedCopy, "remove-end", 2},
    {"after a payload's records, before its turn ends", Trigger::kHookHold, "hook2", 10},
    {"after the driver's records, before its turn ends", Trigger::kHookHold, "hook2", 0, e2e::kViewer},
    {"during the result packets", Trigger::kResultPackets, nullptr, 0},
};

// During session creation: the run before it died inside a payload's turn,
// so the run killed in its session has settled those leftovers first.
const KillPoint kBeforeSession = {"inside a turn, before the session kill", Trigger::kScriptHold, "install-end", 6};
const KillPoint kRemovalBeforeSession = {"inside a turn, before the session kill", Trigger::kScriptHold, "remove-end",
                                         6};

TEST_F(CrashRecovery, InstallKilledAtEachPointConvergesOnTheNextRun)
{
    TakeSnapshot("fresh");
    KillAtEachPoint(kInstallPoints, "install.xml", true, "fresh", kBeforeSession);
}

TEST_F(CrashRecovery, RemovalKilledAtEachPointConvergesOnTheNextRun)
{
    const SetupRun install = ws.Deploy(source, "install.xml");
    ExpectConverged(install, true, "the install the removals start from");
    TakeSnapshot("installed");
    KillAtEachPoint(kRemovalPoints, "remove.xml", false, "installed", kRemovalBeforeSession);
}

// Waits (a minute at most, while Setup runs) for the first preserved copy of
// the payload database a run makes: its simulation's, then every payload's
// turn's.
bool WaitForFirstPreservedCopy(const Workspace& ws, const std::function<bool()>& going)
{
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!fs::exists(ws.DatabaseFolder()) && Clock::now() < deadline && going())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    FolderEvents events(ws.DatabaseFolder(), IN_CREATE | IN_MOVED_TO);
    return events.Ok() &&
           (fs::exists(ws.DatabaseFolder() + "/pdb.db_preserved") ||
            events.WaitFor([](const std::string& name) { return name == "pdb.db_preserved"; }, 60000, going));
}

// Real SIGKILLs at moments drawn over the payload loop: installs and
// removals killed in turn, each followed by the run that must converge. Each
// moment is drawn inside the span an unkilled run of the same deployment
// took, from its first preserved copy of the payload database to its
// post-session hook. Every run is held at that hook until the test lets it
// go, so a run a little faster than the measured one is still there when the
// kill comes: every drawn kill lands.
TEST_F(CrashRecovery, RandomKillsOverThePayloadLoopConverge)
{
    const unsigned seed = std::random_device()();
    std::printf("crash recovery: random kills with seed %u\n", seed);
    std::mt19937 random(seed);
    const std::string endMoment = std::string("hook4.") + e2e::kViewer;
    const auto holdAtTheEnd = [&] { e2e::WriteText(control + "/hold." + endMoment, ""); };

    // The spans of an unkilled install and removal (which also leave the
    // machine as the first round starts it: nothing installed).
    std::map<bool, long long> spanMs;
    for (const bool install : {true, false}) {
        const char* deployment = install ? "install.xml" : "remove.xml";
        ClearControl();
        holdAtTheEnd();
        Clock::time_point first{};
        Clock::time_point end{};
        std::thread watcher;
        const SetupRun run = ws.Deploy(source, deployment, {}, {}, [&](pid_t parent) {
            watcher = std::thread([&, parent] {
                const pid_t setup = WaitForSetup(parent);
                if (setup > 0 && WaitForFirstPreservedCopy(ws, [&] { return SetupOf(parent) == setup; }))
                    first = Clock::now();
                if (WaitForFile(control + "/reached." + endMoment))
                    end = Clock::now();
                e2e::WriteText(control + "/go." + endMoment, "");
            });
        });
        if (watcher.joinable())
            watcher.join();
        ExpectConverged(run, install, std::string("unkilled ") + deployment);
        ASSERT_NE(first, Clock::time_point{}) << "no preserved copy seen\n" << ws.Logs();
        ASSERT_NE(end, Clock::time_point{}) << "the post-session hook was not reached\n" << ws.Logs();
        spanMs[install] = std::chrono::duration_cast<std::chrono::milliseconds>(end - first).count();
        std::printf("crash recovery: an unkilled %s reaches its end %lld ms after its first preserved copy\n",
                    deployment, spanMs[install]);
        ASSERT_GT(spanMs[install], 0);
    }

    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        for (const bool install : {true, false}) {
            const char* deployment = install ? "install.xml" : "remove.xml";
            const long long delayMs = std::uniform_int_distribution<long long>(0, spanMs[install])(random);
            SCOPED_TRACE(std::string(deployment) + " round " + std::to_string(round) + " killed at " +
                         std::to_string(delayMs) + " ms, seed " + std::to_string(seed));
            ClearControl();
            holdAtTheEnd();
            std::thread killer;
            bool killedIt = false;
            const SetupRun run = ws.Deploy(source, deployment, {}, {}, [&](pid_t parent) {
                killer = std::thread([&, parent] {
                    const pid_t setup = WaitForSetup(parent);
                    if (setup <= 0)
                        return;
                    const auto going = [&] { return SetupOf(parent) == setup; };
                    if (!WaitForFirstPreservedCopy(ws, going))
                        return;
                    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                    killedIt = going() && kill(setup, SIGKILL) == 0;
                });
            });
            if (killer.joinable())
                killer.join();
            std::printf("crash recovery: %s round %d killed at %lld ms: exit %d\n", deployment, round, delayMs,
                        run.exitCode);
            // A run that was not killed tests nothing here.
            EXPECT_TRUE(killedIt) << "the kill did not land\n" << run.Describe();
            EXPECT_EQ(run.exitCode, kKilledStatus) << run.Describe();
            if (::testing::Test::HasFailure()) {
                std::printf("%s\n", ws.Logs().c_str());
                return;
            }
            // The scripts a killed Setup left running finish on their own.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ClearControl();
            const SetupRun again = ws.Deploy(source, deployment);
            ExpectConverged(again, install, deployment);
            if (::testing::Test::HasFailure()) {
                std::printf("%s\n", ws.Logs().c_str());
                return;
            }
        }
    }
}

}  // namespace
