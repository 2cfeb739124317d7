// The install loop over a whole session created from the example install
// source (a driver, its extension, its language pack and a third-party
// payload), run in this process with the stand-in payload engine loaded from
// "resources/libraries" beside the test's bundle, the third-party installer
// run as a real child process, and real payload and configuration databases
// below a private compat root.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "setup/engine/CustomHookLibrary.h"
#include "setup/engine/CustomHooks.h"
#include "setup/engine/InstallOperationsQueue.h"
#include "setup/engine/InstallerSession.h"
#include "setup/engine/PayloadCache.h"
#include "setup/engine/PayloadPolicyNode.h"
#include "setup/engine/PayloadSessionManager.h"
#include "setup/engine/QueueCallbacks.h"
#include "setup/engine/SetupApp.h"
#include "setup/engine/SetupWiring.h"
#include "setup/engine/ZEBLoader.h"
#include "setup/model/PCD.h"
#include "setup/model/PDB.h"
#include "setup/model/PayloadAccessor.h"
#include "setup/model/PayloadAction.h"
#include "setup/platform/LogFactory.h"
#include "setup/platform/Logger.h"
#include "setup/platform/OperationStatus.h"
#include "setup/platform/ThreadOperation.h"
#include "tests/FifoReaderWatch.h"
#include "tests/setup_e2e/E2EFixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using e2e::kConverter;
using e2e::kFrench;
using e2e::kPlugins;
using e2e::kViewer;

// Sets the application's cancel flag on its first call, as a parent's
// cancel arriving during the first operation would.
class CancellingStatus : public StatusCallbackFunction {
public:
    void operator()(InstallOperationsQueue*) override
    {
        if (SetupApp* app = SetupApp::Instance())
            app->cancelled = true;
    }
};

class InstallLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZEBLoader::UnloadAll();
        EndInstallerSession();
        EndSession();
        saved = SetupApp::GetServices();
        WireSetup();
        setenv("ZCOMPAT_ROOT", ws.Root().c_str(), 1);
        Logger* log = ErrorLog();
        log->SetLogFilePath(ws.Path() + "/error.log");
        log->SetMaxLevel(LogLevel::Debug);
    }
    void TearDown() override
    {
        EndInstallerSession();
        app.reset();
        EndSession();
        SetupApp::GetServices() = saved;
        ErrorLog()->SetLogFilePath(ws.Path() + ".unused.log");
        ZEBLoader::UnloadAll();
        PCDCacheEndRun();  // each test is a run of its own
        unsetenv("ZCOMPAT_ROOT");
    }
    static Logger* ErrorLog() { return LogFactory::GetLogger(LogFactory::GetInstanceList(), "Velmo Setup Error"); }

    // A session created from the source with every payload planned for
    // install into the workspace's install folder.
    InstallerSession* Start(const std::string& source)
    {
        app = std::make_unique<SetupApp>(FileSystemPath(source));
        EXPECT_TRUE(app->ParseArguments({"Setup"}));
        InstallerSession* s = GetInstallerSession();
        EXPECT_EQ(s->CreatePayloadSession(), 0) << Log();
        s->GetSessionProperties()["driverINSTALLDIR"] = ws.InstallFolder();
        PayloadPolicyInit(s, kPolicyModeInstall);
        // As the deployment file of the example asks.
        s->GetSessionProperties()["installLanguage"] = "fr_FR";
        for (const char* code : {kViewer, kPlugins, kFrench, kConverter})
            Record(code)->SetAction(kPayloadActionInstall);
        session = s;
        return s;
    }
    SessionPayload* Record(const std::string& code) const { return GetInstallerSession()->GetAllRecords().at(code); }
    int Status(const std::string& code) const
    {
        const OperationResult* r = Record(code)->GetOperationResult();
        return r == nullptr ? -1 : r->status;
    }
    // Install state in the payload database; -1 without a row.
    static int Recorded(const std::string& code)
    {
        PDBHandle* pdb = nullptr;
        if (PDBOpen(&pdb) != kSqlOk)
            return -2;
        int state = -1;
        if (PDBGetInstallState(pdb, code.c_str(), &state) != kSqlOk)
            state = -1;
        PDBClose(pdb);
        return state;
    }
    // Wherever the application moved the run's error log.
    static std::string Log() { return e2e::ReadText(ErrorLog()->GetLogFilePath()); }
    // Payload codes in the order their operations were timed.
    static int LogLines(const std::string& part)
    {
        std::istringstream lines(Log());
        int n = 0;
        for (std::string line; std::getline(lines, line);)
            n += line.find(part) != std::string::npos;
        return n;
    }
    static std::vector<std::string> OperationOrder()
    {
        std::vector<std::string> order;
        const std::string log = Log();
        const std::string mark = "Payload Operation :";
        std::string last;
        for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
            const size_t end = log.find_first_of("} ", at + mark.size());
            std::string code = log.substr(at + mark.size(), end - at - mark.size() + 1);
            if (code != last)
                order.push_back(code);  // start and end lines of one timer
            last = code;
        }
        return order;
    }
    // The example source whose converter names this very test program as a
    // blocking process.
    std::string SourceWithBlockedConverter() const
    {
        const std::string folder = ws.CopyExampleTemplate();
        const std::string proxy = folder + "/proxies/04-sample-converter.xml";
        std::string text = e2e::ReadText(proxy);
        text.insert(text.find("<ThirdPartyComponent>"),
                    "<ConflictingProcesses><OSX><Process blocking=\"1\">install_loop_te</Process></OSX>"
                    "</ConflictingProcesses>");
        e2e::WriteText(proxy, text);
        return ws.MakeSource(folder);
    }
    bool Installed(const std::string& relative) const { return e2e::fs::exists(ws.InstallFolder() + "/" + relative); }

    e2e::Workspace ws;
    SetupApp::Services saved;
    std::unique_ptr<SetupApp> app;
    InstallerSession* session = nullptr;
};

TEST_F(InstallLoop, EveryPayloadRunsInOrderAndIsRecorded)
{
    InstallerSession* s = Start(ws.MakeSource());
    StatusCallbackFunction status;
    CancelCallbackFunction cancel;
    const auto begin = Clock::now();
    ASSERT_TRUE(s->RunInstallQueue(&status, &cancel)) << Log();
    const auto spent = Clock::now() - begin;

    for (const char* code : {kViewer, kPlugins, kFrench, kConverter}) {
        EXPECT_EQ(Status(code), kOperationSuccess) << code << "\n" << Log();
        EXPECT_EQ(Recorded(code), kPDBInstalled) << code;
    }
    const std::vector<std::string> order = OperationOrder();
    ASSERT_EQ(order.size(), 4u) << Log();
    auto at = [&](const std::string& code) { return std::find(order.begin(), order.end(), code) - order.begin(); };
    EXPECT_LT(at(kViewer), at(kPlugins));
    EXPECT_LT(at(kViewer), at(kFrench));
    EXPECT_TRUE(Installed("Velmo Viewer.app/Contents/Info.plist"));
    EXPECT_TRUE(Installed("Sample Converter/converter.txt")) << "the third-party installer ran";
    EXPECT_NE(Log().find("No operation.  We're done:"), std::string::npos);
    EXPECT_FALSE(e2e::fs::exists(ws.DatabaseFolder() + "/pdb.db_preserved")) << "the turn's copy is gone";
    // Four operations, none of them waited on for a second after its end.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(spent).count();
    RecordProperty("loopMs", static_cast<int>(ms));
    EXPECT_LT(ms, 3000) << "idle waiting";
}

// Asked by the queue right after the first turn's copies were made (each
// turn asks before handing out its payload): removes what was planted.
class RemovePlantAtFirstCall : public CancelCallbackFunction {
public:
    explicit RemovePlantAtFirstCall(std::string path) : path_(std::move(path)) {}
    void operator()(InstallOperationsQueue*) override
    {
        if (!done_)
            unlink(path_.c_str());
        done_ = true;
    }

private:
    std::string path_;
    bool done_ = false;
};

// Each turn's copy of the payload database is made through SQLite, which
// opens a journal beside the file before reading it. A FIFO planted there
// (here for the first turn's copy) is named in the log and never waited on:
// that turn goes on without a copy, as after any copy that could not be
// made, and the run ends as it would have.
TEST_F(InstallLoop, TheTurnsCopyNeverWaitsOnAFifoAtTheJournal)
{
    InstallerSession* s = Start(ws.MakeSource());
    const std::string journal = ws.DatabaseFolder() + "/pdb.db-journal";
    ASSERT_EQ(mkfifo(journal.c_str(), 0600), 0);
    FifoReaderWatch watch(journal);
    RemovePlantAtFirstCall removal(journal);
    ASSERT_TRUE(s->RunInstallQueue(nullptr, &removal)) << Log();
    EXPECT_EQ(watch.Stop(), 0) << "the turn's copy waited on the FIFO";
    EXPECT_EQ(LogLines("Found a FIFO owned by user 0 at " + journal + ", where Setup keeps a database file"), 1)
        << Log();
    for (const char* code : {kViewer, kPlugins, kFrench, kConverter}) {
        EXPECT_EQ(Status(code), kOperationSuccess) << code << "\n" << Log();
        EXPECT_EQ(Recorded(code), kPDBInstalled) << code;
    }
    EXPECT_FALSE(e2e::fs::exists(ws.DatabaseFolder() + "/pdb.db_preserved"));
}

TEST_F(InstallLoop, AFailedExtensionIsRecordedAndTheRunGoesOn)
{
    const std::string folder = ws.CopyExampleTemplate();
    e2e::WriteText(folder + "/payloads/ViewerPlugins/ViewerPlugins.dmg/payload.zeb",
                   "ZEBPayload 1\ncode {VELMO-VIEWER-PLUGINS-1.0}\nfail-at 1\n");
    InstallerSession* s = Start(ws.MakeSource(folder));
    ASSERT_TRUE(s->RunInstallQueue(nullptr, nullptr)) << Log();
    EXPECT_EQ(Status(kPlugins), kOperationFailed) << Log();
    EXPECT_NE(Recorded(kPlugins), kPDBInstalled);
    EXPECT_FALSE(Installed("Velmo Viewer.app/Contents/PlugIns"));
    for (const char* code : {kViewer, kFrench, kConverter}) {
        EXPECT_EQ(Status(code), kOperationSuccess) << code;
        EXPECT_EQ(Recorded(code), kPDBInstalled) << code;
    }
}

TEST_F(InstallLoop, ACancelSkipsEveryPayloadThatFollows)
{
    InstallerSession* s = Start(ws.MakeSource());
    CancellingStatus status;
    CancelCallbackFunction cancel;
    ASSERT_TRUE(s->RunInstallQueue(&status, &cancel)) << Log();
    const std::vector<std::string> order = OperationOrder();
    ASSERT_EQ(order.size(), 1u) << "only the operation running at the cancel\n" << Log();
    // The payload handed out next is marked cancelled and the loop ends;
    // those never handed out keep no result, for the workflow to judge.
    int cancelled = 0;
    for (const char* code : {kViewer, kPlugins, kFrench, kConverter}) {
        if (code == order[0])
            continue;
        EXPECT_NE(Recorded(code), kPDBInstalled) << code;
        if (Status(code) == kOperationCancelled)
            ++cancelled;
        else
            EXPECT_EQ(Status(code), -1) << code;
    }
    EXPECT_EQ(cancelled, 1);
}

// Marks the processes that blocked a deferred payload as gone once the
// payload waits for the later pass.
class ProcessesEndOnceDeferred : public StatusCallbackFunction {
public:
    explicit ProcessesEndOnceDeferred(SessionPayload* deferred) : deferred_(deferred) {}
    void operator()(InstallOperationsQueue* queue) override
    {
        if (queue->IsPushedBack(deferred_))
            SetupApp::Instance()->skipProcessChecks = true;
    }

private:
    SessionPayload* deferred_;
};

TEST_F(InstallLoop, BlockedPayloadIsDeferredToTheLaterPass)
{
    const std::string source = SourceWithBlockedConverter();

    for (const bool processesEnd : {true, false}) {
        SCOPED_TRACE(processesEnd ? "processes end meanwhile" : "processes still run");
        TearDown();
        SetUp();
        e2e::fs::remove_all(ws.Root() + "/Library/Application Support/Velmo");
        e2e::fs::remove_all(ws.InstallFolder());
        InstallerSession* s = Start(source);
        e2e::WriteText(ErrorLog()->GetLogFilePath(), "");  // this round's lines only
        Record(kConverter)->conflictingProcess = true;     // as the process check before the run found
        ProcessesEndOnceDeferred status(Record(kConverter));
        ASSERT_TRUE(s->RunInstallQueue(processesEnd ? &status : nullptr, nullptr)) << Log();
        EXPECT_NE(Log().find(std::string("Deferring payload ") + kConverter), std::string::npos);
        const std::vector<std::string> order = OperationOrder();
        for (const char* code : {kViewer, kPlugins, kFrench})
            EXPECT_EQ(Status(code), kOperationSuccess) << code;
        if (processesEnd) {
            ASSERT_EQ(order.size(), 4u) << Log();
            EXPECT_EQ(order.back(), kConverter) << "run once, after everything else";
            EXPECT_EQ(Status(kConverter), kOperationSuccess) << Log();
            EXPECT_EQ(Recorded(kConverter), kPDBInstalled);
        } else {
            // Nobody can close them: the wait before the later pass stops the run.
            EXPECT_EQ(order.size(), 3u) << Log();
            EXPECT_EQ(Status(kConverter), kOperationCancelled) << Log();
            EXPECT_NE(Recorded(kConverter), kPDBInstalled);
        }
    }
}

// A removal the workflow made an uninstall runs every payload in its turn:
// a payload whose processes block it is not deferred to a later pass (where
// the wait for those processes would stop it).
TEST_F(InstallLoop, InAnUninstallRunABlockedPayloadIsRemovedInItsTurn)
{
    const std::string source = SourceWithBlockedConverter();
    ASSERT_TRUE(Start(source)->RunInstallQueue(nullptr, nullptr)) << Log();
    ASSERT_EQ(Recorded(kConverter), kPDBInstalled) << Log();

    for (const bool uninstallMode : {false, true}) {
        SCOPED_TRACE(uninstallMode ? "uninstall mode" : "the option alone");
        TearDown();
        SetUp();
        app = std::make_unique<SetupApp>(FileSystemPath(source));
        ASSERT_TRUE(app->ParseArguments({"Setup", "--uninstall=1"}));
        app->masterProduct = uninstallMode;
        InstallerSession* s = GetInstallerSession();
        ASSERT_EQ(s->CreatePayloadSession(), 0) << Log();
        s->GetSessionProperties()["driverINSTALLDIR"] = ws.InstallFolder();
        PayloadPolicyInit(s, kPolicyModeRemove);
        Record(kConverter)->SetAction(kPayloadActionRemove);
        Record(kConverter)->conflictingProcess = true;
        e2e::WriteText(ErrorLog()->GetLogFilePath(), "");
        ASSERT_TRUE(s->RunInstallQueue(nullptr, nullptr)) << Log();
        if (uninstallMode) {
            EXPECT_EQ(Log().find("Deferring payload"), std::string::npos) << Log();
            EXPECT_EQ(Status(kConverter), kOperationSuccess) << Log();
            EXPECT_NE(Recorded(kConverter), kPDBInstalled);
        } else {
            // Not an uninstall run: deferred, and the wait before the later pass
            // finds this program still running.
            EXPECT_NE(Log().find(std::string("Deferring payload ") + kConverter), std::string::npos) << Log();
            EXPECT_EQ(Status(kConverter), kOperationCancelled) << Log();
            EXPECT_EQ(Recorded(kConverter), kPDBInstalled);
        }
    }
}

// Once the language pack waits in the cache for the later pass: either its
// disc is taken out (the source's copy goes) and its processes end, or the
// parent cancels.
class CachedThen : public StatusCallbackFunction {
public:
    CachedThen(SessionPayload* payload, std::string sourceFolder, bool cancel)
        : payload_(payload), sourceFolder_(std::move(sourceFolder)), cancel_(cancel)
    {
    }
    void operator()(InstallOperationsQueue* queue) override
    {
        if (!payload_->cached.load() || !queue->IsPushedBack(payload_))
            return;
        sawCache = sawCache || e2e::fs::exists(GetPayloadCachePath(payload_->GetCode()).GetString());
        if (cancel_) {
            SetupApp::Instance()->cancelled = true;
        } else {
            e2e::fs::remove_all(sourceFolder_);
            SetupApp::Instance()->skipProcessChecks = true;
        }
    }
    bool sawCache = false;

private:
    SessionPayload* payload_;
    std::string sourceFolder_;
    bool cancel_;
};

TEST_F(InstallLoop, ABlockedPayloadOnTheFirstDiscIsCachedThenInstalledOrDroppedFromTheCache)
{
    // The language pack lies on the first of two discs and names this test
    // program as a blocking process.
    const std::string folder = ws.CopyExampleTemplate();
    e2e::WriteText(folder + "/payloads/Setup.xml",
                   "<Setup><Media><Volume><Name>Disc 1</Name><Payloads><Payload folder=\"ViewerFrench\"></Payload>"
                   "</Payloads></Volume><Volume><Name>Disc 2</Name></Volume></Media></Setup>");
    const std::string proxy = folder + "/proxies/03-viewer-french.xml";
    std::string text = e2e::ReadText(proxy);
    text.insert(text.find("<Extends"),
                "<ConflictingProcesses><OSX><Process blocking=\"1\">install_loop_te</Process>"
                "</OSX></ConflictingProcesses>");
    e2e::WriteText(proxy, text);

    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled while cached" : "installed from the cache");
        TearDown();
        SetUp();
        e2e::fs::remove_all(ws.Root() + "/Library/Application Support/Velmo");
        e2e::fs::remove_all(ws.InstallFolder());
        const std::string source = ws.MakeSource(folder, cancel ? "source-cancel" : "source");
        InstallerSession* s = Start(source);
        e2e::WriteText(ErrorLog()->GetLogFilePath(), "");
        // A local source counts as fixed media; take the payload's place on the
        // discs as the media build wrote it, with its files where the source is.
        PayloadAccessorPtr accessor = GetPayloadSessionManager()->GetPayload(kFrench);
        ASSERT_TRUE(accessor);
        std::shared_ptr<ConfigurationData::ConfigurationDataStore> setupData;
        ASSERT_TRUE(GetPayloadSessionManager()->GetSetupData(setupData));
        std::vector<ConfigurationData::VolumeInfo> volumes;
        setupData->GetMediaVolumes().GetItems(volumes);
        accessor->GetMediaSource() = PayloadMediaSource(
            FileSystemPath(source), FileSystemPath(source + "/payloads/ViewerFrench/ViewerFrench.dmg"),
            accessor->GetProxy(), volumes);
        MediaSourceOptions options;
        options.yrtWorkflow = true;
        ASSERT_TRUE(accessor->GetMediaSource().UpdateMediaInfo(&options, accessor->GetProxy(), FileSystemPath(source),
                                                               nullptr, nullptr));
        ASSERT_EQ(accessor->GetMediaSource().GetMediaType(), 1);
        ASSERT_EQ(app->mediaVolumeCount, 2);
        SessionPayload* french = Record(kFrench);
        french->conflictingProcess = true;
        ASSERT_TRUE(french->ShouldCache());

        CachedThen status(french, source + "/payloads/ViewerFrench", cancel);
        CancelCallbackFunction cancelCallback;
        ASSERT_TRUE(s->RunInstallQueue(&status, &cancelCallback)) << Log();
        EXPECT_TRUE(status.sawCache) << "the copy waited in the cache\n" << Log();
        EXPECT_NE(Log().find(std::string("Caching payload ") + kFrench), std::string::npos);
        EXPECT_FALSE(e2e::fs::exists(GetPayloadCachePath(kFrench).GetString())) << "no copy is left behind";
        if (!cancel) {
            EXPECT_NE(Log().find(std::string("Installing payload ") + kFrench), std::string::npos);
            EXPECT_EQ(Status(kFrench), kOperationSuccess) << Log();
            EXPECT_EQ(Recorded(kFrench), kPDBInstalled);
            EXPECT_TRUE(Installed("Velmo Viewer.app/Contents/Resources/fr.lproj/Viewer.strings")) << Log();
            EXPECT_EQ(OperationOrder().back(), kFrench);
        } else {
            EXPECT_NE(Log().find(std::string("Removing payload ") + kFrench), std::string::npos);
            EXPECT_EQ(Status(kFrench), kOperationCancelled) << Log();
            EXPECT_NE(Recorded(kFrench), kPDBInstalled);
            EXPECT_FALSE(Installed("Velmo Viewer.app/Contents/Resources/fr.lproj"));
        }
    }
}

// "stage mode flag" of every hook call the stand-in recorded, in order.
std::vector<std::string> HookCalls(const std::string& record)
{
    std::vector<std::string> out;
    std::istringstream in(e2e::ReadText(record));
    for (std::string line; std::getline(in, line);) {
        int stage, mode, flag;
        if (std::sscanf(line.c_str(), "call stage=%d mode=%d flag=%d", &stage, &mode, &flag) == 3)
            out.push_back(std::to_string(stage) + " " + std::to_string(mode) + " " + std::to_string(flag));
    }
    return out;
}

TEST_F(InstallLoop, HooksRunAroundTheOperationAndASkipStopsThePayloadAndItsExtensions)
{
    // The viewer ships the recording stand-in as its custom-action library.
    const std::string folder = ws.CopyExampleTemplate();
    e2e::fs::copy_file(HOOK_SAMPLE, folder + "/payloads/VelmoViewer/customaction.data");
    const std::string calls = ws.Path() + "/hook-calls.txt";
    for (const char* answer : {"0", "5"}) {
        SCOPED_TRACE(std::string("pre-payload hook answers ") + answer);
        TearDown();
        SetUp();
        e2e::fs::remove_all(ws.Root() + "/Library/Application Support/Velmo");
        e2e::fs::remove_all(ws.InstallFolder());
        e2e::fs::remove(calls);
        InstallerSession* s = Start(ws.MakeSource(folder, std::string("source-") + answer));
        e2e::WriteText(ErrorLog()->GetLogFilePath(), "");
        s->GetSessionProperties()["hookStandInRecord"] = calls;
        s->GetSessionProperties()[std::string("hookStandInResult.") + kViewer + ".1"] = answer;
        // The system check makes the working copy the later stages load.
        std::map<std::string, std::string> properties;
        Record(kViewer)->BuildPayloadProperties(s->GetSessionProperties(), properties);
        ASSERT_EQ(RunCustomHook(kViewer, 0, properties, ErrorLog(), kHookStageSystemCheck, 0), 0) << Log();
        ASSERT_TRUE(s->RunInstallQueue(nullptr, nullptr)) << Log();
        if (std::string(answer) == "0") {
            EXPECT_EQ(HookCalls(calls), (std::vector<std::string>{"0 0 0", "1 0 0", "2 0 0"}));
            EXPECT_EQ(Status(kViewer), kOperationSuccess);
            EXPECT_EQ(Status(kPlugins), kOperationSuccess);
        } else {
            // Skipped by its hook: no operation, no post-payload call, and the
            // extensions that need it do not run either.
            EXPECT_EQ(HookCalls(calls), (std::vector<std::string>{"0 0 0", "1 0 0"}));
            EXPECT_FALSE(IsSuccessfulOperationStatus(Status(kViewer)));
            EXPECT_GE(LogLines("DW029: Custom Action for payload"), 1) << Log();
            EXPECT_NE(Recorded(kViewer), kPDBInstalled);
            EXPECT_FALSE(Installed("Velmo Viewer.app/Contents/Info.plist"));
            const std::vector<std::string> order = OperationOrder();
            for (const char* code : {kViewer, kPlugins, kFrench}) {
                EXPECT_FALSE(IsSuccessfulOperationStatus(Status(code))) << code;
                EXPECT_EQ(std::find(order.begin(), order.end(), code), order.end()) << code << " ran";
            }
        }
    }
}

TEST_F(InstallLoop, AnOperationThatCannotBeCreatedFailsAndIsNotRecorded)
{
    InstallerSession* s = Start(ws.MakeSource());
    // The converter's proxy loses its identity after planning: no operation
    // can be built for it. The worker still holds the previous payload's
    // successful state, which must not be taken for the converter's.
    PayloadAccessorPtr accessor = GetPayloadSessionManager()->GetPayload(kConverter);
    ASSERT_TRUE(accessor);
    ASSERT_TRUE(accessor->GetProxy()->LoadFromString("<PayloadInfo version=\"2.0\"/>"));
    ASSERT_TRUE(s->RunInstallQueue(nullptr, nullptr)) << Log();
    EXPECT_EQ(Status(kConverter), kOperationFailed) << Log();
    EXPECT_NE(Recorded(kConverter), kPDBInstalled);
    EXPECT_FALSE(Installed("Sample Converter/converter.txt"));
    EXPECT_EQ(LogLines(std::string("Unable to start the operation of payload ") + kConverter), 1) << Log();
    for (const char* code : {kViewer, kPlugins, kFrench})
        EXPECT_EQ(Status(code), kOperationSuccess) << code;
    EXPECT_EQ(OperationOrder().size(), 4u) << "every payload reached its operation step";
}

TEST_F(InstallLoop, ConfigurationOnlyPayloadIsRecordedWithoutAnOperation)
{
    InstallerSession* s = Start(ws.MakeSource());
    Record(kConverter)->configDbOnly = true;
    ASSERT_TRUE(s->RunInstallQueue(nullptr, nullptr)) << Log();
    EXPECT_EQ(Status(kConverter), kOperationSuccess);
    EXPECT_FALSE(Installed("Sample Converter/converter.txt")) << "no installer ran";
    EXPECT_EQ(Status(kViewer), kOperationSuccess);
}

TEST_F(InstallLoop, NothingPlannedRefusesToOpen)
{
    InstallerSession* s = Start(ws.MakeSource());
    for (auto& [code, record] : s->GetSessionPayloads())
        record->SetAction(kPayloadActionNone);
    EXPECT_FALSE(s->RunInstallQueue(nullptr, nullptr));
    EXPECT_NE(Log().find("DW028: Unable to open operation queue"), std::string::npos);
    for (const char* code : {kViewer, kConverter})
        EXPECT_EQ(Status(code), -1) << "untouched";
}

// Reports success, holds, then fails just before it ends: the loop must
// record the failure, and notice the end at once.
class LateFailure : public ThreadOperation {
public:
    int DoOperation(UIThreadOperationManager*, UIPromptList*) override
    {
        SetStatus(50, OperationStatus(0, {}));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        SetStatus(100, OperationStatus(2, {}));
        ended = Clock::now();
        return 1;
    }
    std::string GetName() override { return "late failure"; }
    bool CreateFailurePrompt(std::shared_ptr<QARNUIRequest>&) override { return false; }
    bool UpdatePayloadDatabase(PDBSession&, PackageManagementResult&) override { return true; }
    Clock::time_point ended;
};

TEST_F(InstallLoop, WaitEndsWithinMillisecondsOfTheWorkerAndTakesItsFinalState)
{
    InstallerSession* s = Start(ws.MakeSource());
    InstallOperationsQueue queue(nullptr, nullptr);
    ASSERT_TRUE(queue.Open());
    SessionPayload* p = queue.Next(true);
    ASSERT_NE(p, nullptr);
    for (int round = 0; round < 3; ++round) {
        auto op = std::make_shared<LateFailure>();
        std::shared_ptr<ThreadOperation> started = op;
        queue.result = OperationResult();
        queue.result.running = true;
        ASSERT_TRUE(app->StartPayloadOperation(started));
        s->WaitForOperation(queue);
        const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - op->ended).count();
        EXPECT_LT(late, 100) << "round " << round;
        ASSERT_NE(p->GetOperationResult(), nullptr);
        EXPECT_EQ(p->GetOperationResult()->status, kOperationFailed) << "the state after the last report";
        EXPECT_EQ(p->GetOperationResult()->percent, 100);
    }
}

// Ends at once, noting when.
class QuickOperation : public ThreadOperation {
public:
    int DoOperation(UIThreadOperationManager*, UIPromptList*) override
    {
        SetStatus(100, OperationStatus(0, {}));
        ended = Clock::now();
        return 0;
    }
    std::string GetName() override { return "quick"; }
    bool CreateFailurePrompt(std::shared_ptr<QARNUIRequest>&) override { return false; }
    bool UpdatePayloadDatabase(PDBSession&, PackageManagementResult&) override { return true; }
    Clock::time_point ended;
};

TEST_F(InstallLoop, AHundredOperationsSpendMillisecondsWaiting)
{
    InstallerSession* s = Start(ws.MakeSource());
    InstallOperationsQueue queue(nullptr, nullptr);
    ASSERT_TRUE(queue.Open());
    ASSERT_NE(queue.Next(true), nullptr);
    Clock::duration waited{};
    for (int i = 0; i < 100; ++i) {
        auto op = std::make_shared<QuickOperation>();
        std::shared_ptr<ThreadOperation> started = op;
        queue.result = OperationResult();
        queue.result.running = true;
        ASSERT_TRUE(app->StartPayloadOperation(started));
        s->WaitForOperation(queue);
        waited += Clock::now() - op->ended;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
    RecordProperty("waitedAfterTheWorkersEndMs", static_cast<int>(ms));
    EXPECT_LT(ms, 1000) << "a second's turn per operation would be 100 s";
}

}  // namespace
