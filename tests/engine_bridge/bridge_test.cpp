// The payload-engine bridge driving the stand-in engine, loaded with dlopen
// from "resources/libraries" beside this test's own bundle, on real worker
// threads over a private compat root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "setup/engine/IpcControlQueue.h"
#include "setup/engine/IpcPipes.h"
#include "setup/engine/SetupApp.h"
#include "setup/engine/ZEBLoader.h"
#include "setup/model/PDB.h"
#include "setup/platform/NamedLock.h"
#include "tests/engine_bridge/BridgeTestSupport.h"

using namespace bridgetest;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Drives the bridge from end to end: a test writes a payload folder, runs an install or removal
// body on a Worker thread, then judges the returned Outcome, the files on disk, the manifest and
// the log. The base fixture gives each test its own temporary root and unloads the engine before
// and after, so no library or replaced-payload lookup carries over. One derived fixture feeds the
// application's control queue by hand; the other has a separate parent process send packets over
// the pipes. Both open the channel before the application is built and close it after the
// application is gone.
constexpr const char* kCategory = "Engine Bridge Test";
constexpr const char* kCode = "{A1B2C3D4-0000-4000-8000-000000000001}";

class EngineBridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZEBLoader::UnloadAll();
        SetReplacedPayloadsLookup(nullptr);
        root = MakeTempFolder();
        ASSERT_FALSE(root.empty());
        // The last argument makes setenv overwrite, so a root already present in the environment
        // cannot win over this test's own.
        setenv("ZCOMPAT_ROOT", root.c_str(), 1);
        ASSERT_TRUE(MakeFolders(root + "/Library/Application Support"));
        ASSERT_TRUE(MakeFolders(root + "/Applications"));
        media = root + "/source/payloads/Core";
        // This folder is named but not created. A fresh install has to make it, so its absence
        // afterwards tells whether a rollback or removal was complete.
        installDir = root + "/Applications/Velmo Suite";
        logPath = UseLogFile(kCategory, root + "/bridge.log");
    }
    void TearDown() override
    {
        // A failed ASSERT leaves the test body at once, so a lookup that captured one of its
        // locals by reference may still be set here. Clearing it keeps later code from calling
        // into a dead frame.
        SetReplacedPayloadsLookup(nullptr);
        ZEBLoader::UnloadAll();
        unsetenv("ZCOMPAT_ROOT");
        RemoveTree(root);
    }

    // Has no installMode, which is how the tests ask for a fresh install; RepairProps adds the one
    // key that makes it a repair.
    Properties Props(const std::string& code = kCode) const
    {
        return {{"INSTALLDIR", installDir},
                {"velmoCode", code},
                {"payloadType", "SQLite"},
                {"mediaPath", media},
                {"SessionID", "{5E551010-0000-4000-8000-000000000000}"},
                {"UninstallDBTemplatePath", root + "/resources/uninstall/Uninstall.db"}};
    }
    Properties RepairProps() const
    {
        Properties p = Props();
        p["installMode"] = "Reinstall";
        return p;
    }
    // Starts the worker and blocks until it ends. Where the tests check both numbers, result is 0
    // for success and 1 otherwise, while status tells the outcomes apart: 0 done, 1 cancelled, 2
    // failed.
    Outcome Install(const Properties& properties)
    {
        Worker worker(InstallBody(properties), kCategory);
        return worker.Wait();
    }
    // Passes no mediaPath, so a removal has to work from what the install left in INSTALLDIR and
    // not from the payload's source.
    Outcome Remove(const std::string& code = kCode)
    {
        Worker worker(RemoveBody(code, {{"INSTALLDIR", installDir}, {"payloadType", "SQLite"}}), kCategory);
        return worker.Wait();
    }
    std::string Log() const { return ReadFile(logPath); }
    // The code is the file name, so payloads sharing one install folder keep separate records.
    std::string Manifest(const std::string& code = kCode) const
    {
        return installDir + "/.ZEBEngine/" + code + ".manifest";
    }

public:
    // Public because lambdas in the case tables reach these through an EngineBridge reference, and
    // C++ does not let a derived test class read protected members that way.
    std::string root, media, installDir, logPath;
};

// The order matters: the tests on links and on stopped removals rely on bin/tool coming first and
// table.bin last. The three modes differ, so one default mode could not satisfy the mode checks.
// table.bin passes its length of 10 (four bytes and "binary") because the text starts with a zero
// byte and would otherwise give an empty string.
const std::vector<PayloadFile> kFiles = {
    {"bin/tool", "#!/bin/sh\necho tool\n", 0755},
    {"readme.txt", "Velmo suite core\n", 0644},
    {"share/data/table.bin", std::string("\0\1\2\3binary", 10), 0640},
};

TEST_F(EngineBridge, InstallRepairAndRemoveARealPayload)
{
    ASSERT_TRUE(WritePayload(media, {"code " + std::string(kCode)}, kFiles));

    Outcome installed = Install(Props());
    ASSERT_TRUE(installed.finished);
    EXPECT_EQ(installed.result, 0);
    EXPECT_EQ(installed.status, 0);
    EXPECT_EQ(installed.progress, 100);
    EXPECT_TRUE(installed.errors.empty());
    for (const auto& f : kFiles) {
        EXPECT_EQ(ReadFile(installDir + "/" + f.relative), f.content) << f.relative;
        EXPECT_EQ(ModeOf(installDir + "/" + f.relative), f.mode) << f.relative;
    }
    const std::string manifest = ReadFile(Manifest());
    EXPECT_NE(manifest.find("file share/data/table.bin\n"), std::string::npos) << manifest;
    EXPECT_NE(Log().find("InstallPayload succeeded."), std::string::npos) << Log();

    // Damage the install, then repair it from the same media.
    ASSERT_EQ(unlink((installDir + "/bin/tool").c_str()), 0);
    ASSERT_TRUE(WriteFile(installDir + "/readme.txt", "scribbled over"));
    // The repair meets one missing file, one with wrong content and one intact, so it has to
    // create as well as overwrite.
    Outcome repaired = Install(RepairProps());
    EXPECT_EQ(repaired.result, 0);
    EXPECT_EQ(repaired.status, 0);
    for (const auto& f : kFiles)
        EXPECT_EQ(ReadFile(installDir + "/" + f.relative), f.content) << f.relative;
    EXPECT_NE(Log().find("repaired " + std::string(kCode)), std::string::npos);
    EXPECT_EQ(ReadFile(Manifest()), manifest) << "a repair records the same files and folders";

    // What others put in the install folder stays, and so do its folders.
    ASSERT_TRUE(WriteFile(installDir + "/share/notes.txt", "mine"));
    Outcome removed = Remove();
    EXPECT_EQ(removed.result, 0);
    EXPECT_EQ(removed.status, 0);
    EXPECT_EQ(removed.progress, 100);
    for (const auto& f : kFiles)
        EXPECT_FALSE(Exists(installDir + "/" + f.relative)) << f.relative;
    // bin and share/data are empty once their files are gone, so they go too. share stays because
    // notes.txt is still in it.
    EXPECT_FALSE(Exists(installDir + "/bin"));
    EXPECT_FALSE(Exists(installDir + "/share/data"));
    EXPECT_FALSE(Exists(installDir + "/.ZEBEngine"));
    EXPECT_EQ(ReadFile(installDir + "/share/notes.txt"), "mine");
    EXPECT_NE(Log().find("UninstallPayload succeeded."), std::string::npos);

    // Without anything foreign the install folder it created goes as well.
    ASSERT_EQ(unlink((installDir + "/share/notes.txt").c_str()), 0);
    // rmdir fails on a folder that is not empty, so this call and the next also prove that the
    // removal left nothing else behind.
    ASSERT_EQ(rmdir((installDir + "/share").c_str()), 0);
    ASSERT_EQ(rmdir(installDir.c_str()), 0);
    ASSERT_EQ(Install(Props()).status, 0);
    EXPECT_EQ(Remove().status, 0);
    EXPECT_FALSE(Exists(installDir));
    // The removal takes away the install folder it had created, but not the parent that was there
    // before.
    EXPECT_TRUE(Exists(root + "/Applications"));
}

TEST_F(EngineBridge, TwoPayloadsShareAFolder)
{
    // The two payloads have the folder share in common but no file, so removing one must leave the
    // other's file and manifest alone.
    const std::string other = "{A1B2C3D4-0000-4000-8000-000000000002}";
    const std::string otherMedia = root + "/source/payloads/Extra";
    ASSERT_TRUE(WritePayload(media, {}, kFiles));
    ASSERT_TRUE(WritePayload(otherMedia, {}, {{"share/extra.txt", "extra"}}));
    ASSERT_EQ(Install(Props()).status, 0);
    // Props changes only the code and still names the first payload's media, so the path has to be
    // replaced before the install.
    Properties p = Props(other);
    p["mediaPath"] = otherMedia;
    ASSERT_EQ(Install(p).status, 0);

    EXPECT_EQ(Remove().status, 0);
    EXPECT_EQ(ReadFile(installDir + "/share/extra.txt"), "extra");
    EXPECT_FALSE(Exists(installDir + "/readme.txt"));
    EXPECT_TRUE(Exists(Manifest(other)));
    EXPECT_FALSE(Exists(Manifest()));
    EXPECT_EQ(Remove(other).status, 0);
    EXPECT_FALSE(Exists(installDir + "/share/extra.txt"));
    // The hidden folder had to outlive the first removal, as it still held the other manifest. It
    // goes with the last one.
    EXPECT_FALSE(Exists(installDir + "/.ZEBEngine"));
    // The folders the first payload made were in use when it went; they stay.
    EXPECT_TRUE(Exists(installDir + "/share"));
}

TEST_F(EngineBridge, ProgressIsClampedAndOnlyTheEndReaches100)
{
    // The body is empty and the test never runs it. Both objects exist so that progress can be
    // read from the operation itself and through the thread's status.
    auto operation = std::make_shared<BridgeOperation>([](BridgeOperation&, UIThreadOperationManager*) { return 0; });
    ThreadPayloadOperation thread(operation, nullptr, nullptr, "");
    ZEBSQLitePayloadController controller(operation.get(), nullptr);
    // Fractions are cut off, not rounded: 42.7 gives 42 and 98.99 gives 98. NaN and negatives give
    // 0, and 100 or more gives 99. NaN compares false with everything, so it needs care in a
    // clamp. 4294967296.0 is 2^32, which does not fit a 32-bit int, so the limit has to be applied
    // before the conversion.
    struct Case {
        double percent;
        int progress;
    } cases[] = {{std::numeric_limits<double>::quiet_NaN(), 0},
                 {-std::numeric_limits<double>::quiet_NaN(), 0},
                 {-3.0, 0},
                 {-std::numeric_limits<double>::infinity(), 0},
                 {0.0, 0},
                 {0.999, 0},
                 {42.7, 42},
                 {98.99, 98},
                 {99.9, 99},
                 {100.0, 99},
                 {250.0, 99},
                 {4294967296.0, 99},
                 {1e300, 99},
                 {std::numeric_limits<double>::infinity(), 99}};
    for (const Case& c : cases) {
        controller.OnProgress(c.percent);
        ThreadPayloadOperationState state;
        thread.GetStatus(state);
        EXPECT_EQ(operation->GetProgress(), c.progress) << c.percent;
        EXPECT_EQ(state.progress, c.progress) << c.percent;
    }
    // Reaching 100 takes OnEnd, even after OnProgress(100.0). OnStart then goes back to 0 instead
    // of keeping the highest value seen.
    controller.OnEnd();
    EXPECT_EQ(operation->GetProgress(), 100);
    controller.OnStart();
    EXPECT_EQ(operation->GetProgress(), 0);

    // Only a result of 1 counts as a cancel.
    for (int code : {0, 2, 7, -1}) {
        controller.OnResult(code);
        EXPECT_FALSE(controller.IsCancelled()) << code;
    }
    controller.OnResult(1);
    EXPECT_TRUE(controller.IsCancelled());
}

TEST_F(EngineBridge, WithoutAParentTheEngineIsNeverHeldBack)
{
    // No application object, then one without a control queue.
    ZEBSQLitePayloadController controller(nullptr, nullptr);
    EXPECT_TRUE(controller.ShouldContinue());
    SetupApp app(root);
    // The flag alone does not stop the engine: without a control queue the controller still
    // answers that it may continue. PausedRunAlreadyCancelledEndsAsCancelled shows the same flag
    // taking effect once a queue is paused.
    app.cancelled = true;
    EXPECT_TRUE(controller.ShouldContinue());
    EXPECT_FALSE(controller.IsCancelled());
}

// Fault points chosen by the payload; an install that stops part-way puts
// the install folder back as it was, for a fresh install and for a repair.
TEST_F(EngineBridge, FaultPointsRollBack)
{
    // The line goes into the payload descriptor. The points lie early and late in the run, so the
    // rollback is tried with little and with more to undo.
    struct Case {
        const char* line;
        int status;
        const char* logged;
    } cases[] = {
        {"fail-at 1", 2, "InstallPayload failed."},
        {"fail-at 3", 2, "InstallPayload failed."},
        {"cancel-at 2", 1, "InstallPayload was cancelled."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_TRUE(WritePayload(media, {c.line}, kFiles));
        Outcome fresh = Install(Props());
        EXPECT_EQ(fresh.result, 1);
        EXPECT_EQ(fresh.status, c.status);
        EXPECT_FALSE(Exists(installDir)) << "nothing of a stopped fresh install stays";
        EXPECT_TRUE(Exists(root + "/Applications"));
        EXPECT_NE(Log().find(c.logged), std::string::npos);

        // Over an existing install: the former files come back.
        ASSERT_TRUE(WritePayload(media, {}, kFiles));
        ASSERT_EQ(Install(Props()).status, 0);
        const std::string manifest = ReadFile(Manifest());
        ASSERT_TRUE(WriteFile(installDir + "/readme.txt", "the user's own edit"));
        // 0700 differs from the payload's 0755, so the later check shows that the rollback
        // restores the mode along with the content.
        ASSERT_TRUE(WriteFile(installDir + "/bin/tool", "older tool", 0700));
        // The fault line goes in only now, because the install before it had to succeed to give
        // the repair something to work over.
        ASSERT_TRUE(WritePayload(media, {c.line}, kFiles));
        Outcome repair = Install(RepairProps());
        EXPECT_EQ(repair.status, c.status);
        EXPECT_EQ(ReadFile(installDir + "/readme.txt"), "the user's own edit");
        EXPECT_EQ(ReadFile(installDir + "/bin/tool"), "older tool");
        EXPECT_EQ(ModeOf(installDir + "/bin/tool"), 0700u);
        EXPECT_EQ(ReadFile(Manifest()), manifest);
        ASSERT_TRUE(WritePayload(media, {}, kFiles));
        ASSERT_EQ(Remove().status, 0);
        // The next case starts with a fresh install and would not be one if this folder were still
        // there, so the loop must not go on.
        ASSERT_FALSE(Exists(installDir));
    }
}

TEST_F(EngineBridge, PermissionPointReachesTheApplication)
{
    // The object is not handed to the install. Constructing it is enough for the bridge to find it
    // and set its flag.
    SetupApp app(root);
    ASSERT_TRUE(WritePayload(media, {"permission-at 2"}, kFiles));
    EXPECT_FALSE(app.permissionAcquired.load());
    EXPECT_EQ(Install(Props()).status, 0);
    EXPECT_TRUE(app.permissionAcquired.load());
}

TEST_F(EngineBridge, BadPayloadsAndRequestsChangeNothing)
{
    struct Case {
        const char* name;
        // Each case either writes a bad payload or spoils one property. The fixture comes in as an
        // argument, so the lambdas need no capture.
        std::function<void(EngineBridge&, Properties&)> prepare;
    } cases[] = {
        {"descriptor of another kind",
         [](EngineBridge& t, Properties&) { ASSERT_TRUE(WriteFile(t.media + "/payload.zeb", "ZEBPayload 2\n")); }},
        {"unknown descriptor line",
         [](EngineBridge& t, Properties&) { ASSERT_TRUE(WritePayload(t.media, {"fail-at soon"}, kFiles)); }},
        {"payload of another code",
         [](EngineBridge& t, Properties&) { ASSERT_TRUE(WritePayload(t.media, {"code {OTHER}"}, kFiles)); }},
        {"link among the payload files",
         [](EngineBridge& t, Properties&) {
             ASSERT_TRUE(WritePayload(t.media, {}, kFiles));
             // One link is enough to refuse the whole payload. The install folder must not appear
             // at all, so copying the other files and skipping the link would fail the test.
             ASSERT_EQ(symlink("/etc/passwd", (t.media + "/files/passwd").c_str()), 0);
         }},
        {"no media folder", [](EngineBridge&, Properties& p) { p["mediaPath"] = "/nonexistent/media"; }},
        {"relative INSTALLDIR",
         [](EngineBridge& t, Properties& p) {
             ASSERT_TRUE(WritePayload(t.media, {}, kFiles));
             p["INSTALLDIR"] = "Applications/Velmo Suite";
         }},
        {"code that is a path",
         [](EngineBridge& t, Properties& p) {
             ASSERT_TRUE(WritePayload(t.media, {}, kFiles));
             // The code becomes part of the manifest's file name, so one with a slash could place
             // the manifest outside its own folder.
             p["velmoCode"] = "../escape";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left, such as the link under files, so that each case
        // fails for its own reason.
        RemoveTree(root + "/source");
        ASSERT_TRUE(MakeFolders(root + "/source"));
        Properties p = Props();
        c.prepare(*this, p);
        Outcome outcome = Install(p);
        EXPECT_EQ(outcome.result, 1);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_FALSE(Exists(installDir));
        EXPECT_FALSE(Exists(root + "/Applications/escape.manifest"));
    }
}

// A folder below INSTALLDIR replaced by a link elsewhere is refused, never
// written through, and a removal does not delete through one either.
TEST_F(EngineBridge, LinksBelowTheInstallFolderAreNeverFollowed)
{
    const std::string elsewhere = root + "/elsewhere";
    ASSERT_TRUE(MakeFolders(elsewhere));
    ASSERT_TRUE(MakeFolders(installDir));
    ASSERT_EQ(symlink(elsewhere.c_str(), (installDir + "/share").c_str()), 0);
    ASSERT_TRUE(WritePayload(media, {}, kFiles));
    // bin/tool and readme.txt come before share/data/table.bin in kFiles, so files are already in
    // place when the link is met and the refusal has something to take back.
    Outcome blocked = Install(Props());
    EXPECT_EQ(blocked.status, 2);
    EXPECT_FALSE(Exists(elsewhere + "/data"));
    EXPECT_FALSE(Exists(installDir + "/bin/tool")) << "files placed before the refusal are taken back";
    EXPECT_TRUE(Exists(installDir + "/share")) << "what was there stays";

    ASSERT_EQ(unlink((installDir + "/share").c_str()), 0);
    ASSERT_EQ(Install(Props()).status, 0);
    // Swap the installed folder for a link to a folder holding a same-named file.
    ASSERT_TRUE(WriteFile(elsewhere + "/data/table.bin", "not the payload's"));
    // The manifest still lists share/data/table.bin. After the swap that path leads through the
    // link to a file of the same name elsewhere, which a removal following links would delete.
    ASSERT_EQ(rename((installDir + "/share").c_str(), (root + "/moved-share").c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), (installDir + "/share").c_str()), 0);
    Outcome removed = Remove();
    EXPECT_EQ(removed.status, 2);
    EXPECT_EQ(ReadFile(elsewhere + "/data/table.bin"), "not the payload's");
    EXPECT_TRUE(Exists(Manifest())) << "what could not be removed stays recorded";
}

TEST_F(EngineBridge, RemovalStoppedPartWayKeepsTheRestRecorded)
{
    struct Case {
        const char* line;
        int status;
        const char* logged;
    } cases[] = {{"remove-fail-at 2", 2, "UninstallPayload failed."},
                 {"remove-cancel-at 3", 1, "UninstallPayload was cancelled."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_TRUE(WritePayload(media, {c.line}, kFiles));
        ASSERT_EQ(Install(Props()).status, 0);
        Outcome removed = Remove();
        EXPECT_EQ(removed.result, 1);
        EXPECT_EQ(removed.status, c.status);
        EXPECT_NE(Log().find(c.logged), std::string::npos);
        const std::string manifest = ReadFile(Manifest());
        // Takes the number after the last space: "remove-fail-at 2" gives 2 and "remove-cancel-at
        // 3" gives 3. atol skips the leading space.
        long stoppedAt = std::atol(std::string(c.line).substr(std::string(c.line).rfind(' ')).c_str());
        for (std::size_t i = 0; i < kFiles.size(); ++i) {
            // Fault points count from 1 and i from 0. Stopping at 2 means only bin/tool is gone;
            // stopping at 3 means readme.txt is gone too and table.bin is left.
            const bool gone = static_cast<long>(i) + 1 < stoppedAt;
            EXPECT_EQ(Exists(installDir + "/" + kFiles[i].relative), !gone) << kFiles[i].relative;
            // Disk and manifest must agree file by file: what is still there is still recorded,
            // and what was deleted is not.
            EXPECT_EQ(manifest.find("file " + kFiles[i].relative + "\n") != std::string::npos, !gone) << manifest;
        }
        // A stopped removal leaves files and a manifest behind, so the whole tree is wiped to make
        // the next case a fresh install.
        RemoveTree(root + "/Applications");
        ASSERT_TRUE(MakeFolders(root + "/Applications"));
    }
}

// Asked again after a removal that ran (its installer died before it could
// record it), the engine finds nothing and has nothing to do.
TEST_F(EngineBridge, RemovalOfAPayloadTheEngineHasNoRecordOfChangesNothing)
{
    ASSERT_TRUE(MakeFolders(installDir));
    ASSERT_TRUE(WriteFile(installDir + "/kept.txt", "another payload's"));
    Outcome missing = Remove();
    EXPECT_EQ(missing.result, 0);
    EXPECT_EQ(missing.status, 0);
    EXPECT_EQ(ReadFile(installDir + "/kept.txt"), "another payload's");
    EXPECT_NE(Log().find("nothing recorded for " + std::string(kCode)), std::string::npos);
    RemoveTree(installDir);
    EXPECT_EQ(Remove().status, 0) << "no install folder left: nothing to remove either";

    // The entry gets the code itself, not a path to follow.
    ASSERT_TRUE(WriteFile(root + "/Applications/x.manifest", "ZEBManifest 1\ncode x\n"));
    // A code that is a path is refused with 2. It is not treated like an unknown payload, which
    // gives 0 above.
    EXPECT_EQ(Remove("../x").status, 2);
    EXPECT_TRUE(Exists(root + "/Applications/x.manifest"));
}

// The installed payloads a payload replaces reach the engine, less those an
// installed payload has upgraded already, in code order.
TEST_F(EngineBridge, ReplacedPayloadsReachTheEngine)
{
    ASSERT_TRUE(WritePayload(media, {}, kFiles));
    std::string asked;
    // The answer is out of order and names {A} twice, and the database marks {B} as upgraded by
    // {X}. Dropping {B} and the duplicate and sorting the rest leaves {A} and {C}, so the count is
    // 2.
    SetReplacedPayloadsLookup([&asked](const std::string& code, std::vector<std::string>& replaced) {
        asked = code;
        replaced = {"{C}", "{A}", "{B}", "{A}"};
        return true;
    });
    PDBHandle* handle = nullptr;
    ASSERT_EQ(PDBOpen(&handle), kSqlOk);
    ASSERT_EQ(PDBAddUpgradedPayload(handle, "{B}", "{X}"), kSqlOk);
    ASSERT_EQ(PDBClose(handle), kSqlOk);

    const Properties p = Props();
    const FileSystemPath path(media);
    ZEBSQLitePayloadInstaller installer(path, p, nullptr, nullptr);
    // Starts with an old entry to show that the call replaces the list and does not append to it.
    std::vector<std::string> list{"stale"};
    EXPECT_EQ(installer.CollectUpgradedPayloads(list), 2u);
    EXPECT_EQ(list, (std::vector<std::string>{"{A}", "{C}"}));
    EXPECT_EQ(asked, kCode);

    ASSERT_EQ(Install(p).status, 0);
    EXPECT_NE(Log().find(std::string(kCode) + " replaces {A}"), std::string::npos) << Log();
    EXPECT_NE(Log().find(std::string(kCode) + " replaces {C}"), std::string::npos);
    EXPECT_EQ(Log().find("replaces {B}"), std::string::npos);

    // No session record, no lookup, or no database: an empty list.
    SetReplacedPayloadsLookup([](const std::string&, std::vector<std::string>& replaced) {
        replaced = {"{A}"};
        // The return value decides: the entry filled in above is dropped because the lookup
        // reports false.
        return false;
    });
    EXPECT_EQ(installer.CollectUpgradedPayloads(list), 0u);
    // The list still held {A} and {C} from the first call, so this shows that it is emptied when
    // there is nothing to report.
    EXPECT_TRUE(list.empty());
    SetReplacedPayloadsLookup(nullptr);
    EXPECT_EQ(installer.CollectUpgradedPayloads(list), 0u);
    SetReplacedPayloadsLookup([](const std::string&, std::vector<std::string>& replaced) {
        replaced = {"{A}"};
        return true;
    });
    RemoveTree(root + "/Library");
    // With a plain file in the way, the folder for the database cannot be made. The lookup works
    // here, so the empty list comes from the database alone.
    ASSERT_TRUE(WriteFile(root + "/Library/Application Support/Velmo", "a file where the folder goes"));
    list = {"stale"};
    EXPECT_EQ(installer.CollectUpgradedPayloads(list), 0u);
    EXPECT_TRUE(list.empty());
}

// The control queue of an attached parent, fed by the test itself: the
// listener runs on the updater pair with the parent's lock held here.
class EngineBridgeControl : public EngineBridge {
protected:
    void SetUp() override
    {
        EngineBridge::SetUp();
        // The lock is taken first, then the channel is opened, and only then does the application
        // parse its arguments, so a parent appears to be alive by the time the queue is asked for.
        ASSERT_TRUE(UnNamedLock::TryCreate(kUpdaterParentLockId, parentLock_));
        ASSERT_TRUE(Open_IPC_Channel(4));
        app_ = std::make_unique<SetupApp>(root);
        app_->ParseArguments({"Setup", "--workflow=updater"});
        // False is passed before the queue is used and true before the application goes, so the
        // flag marks a stop, not a start.
        app_->SetIpcListener(false);
        queue = app_->GetControlQueue();
        ASSERT_NE(queue, nullptr);
        ASSERT_TRUE(WritePayload(media, {}, kFiles));
    }
    void TearDown() override
    {
        // TearDown also runs after a fatal failure in SetUp, when the application may not exist
        // yet. The rest undoes SetUp in reverse, with the channel closed only after the
        // application that uses it is gone.
        if (app_)
            app_->SetIpcListener(true);
        app_.reset();
        Close_IPC_Channel();
        parentLock_.reset();
        EngineBridge::TearDown();
    }
    // What the main thread's cancel poll does while the queue runs.
    void TakePacket()
    {
        IpcControlQueue::ConsumerGuard guard(*queue);
        Packet packet = MakePacket(PKT_None);
        ASSERT_TRUE(queue->Pop(packet));
    }
    void Pause()
    {
        // The test pushes and takes the packet itself before any worker exists, so the state is
        // already Paused when the engine first asks whether to go on.
        queue->Push(MakePacket(PKT_Pause));
        TakePacket();
        ASSERT_EQ(queue->GetState(), IpcControlQueue::Paused);
    }
    // The engine is held before its first file.
    void ExpectHeld(Worker& worker)
    {
        // The wait gives an engine that is not held ample time to place a file. bin/tool is first
        // in kFiles, so its absence means that nothing was copied.
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(worker.Running());
        EXPECT_EQ(worker.Progress(), 0);
        EXPECT_FALSE(Exists(installDir + "/bin/tool"));
    }

    std::shared_ptr<UnNamedLock> parentLock_;
    std::unique_ptr<SetupApp> app_;
    // Borrowed from app_ and not to be used once app_ has been reset.
    IpcControlQueue* queue = nullptr;
};

TEST_F(EngineBridgeControl, PauseHoldsTheEngineUntilResumeNotUntilASecondPause)
{
    Pause();
    Worker worker(InstallBody(Props()), kCategory);
    ExpectHeld(worker);
    // If a pause packet worked as a toggle, this one would release the engine. It is not taken by
    // the test, since the held worker has to deal with it.
    queue->Push(MakePacket(PKT_Pause));
    ExpectHeld(worker);
    queue->Push(MakePacket(PKT_Resume));
    Outcome outcome = worker.Wait();
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(queue->GetState(), IpcControlQueue::Running);
    for (const auto& f : kFiles)
        EXPECT_EQ(ReadFile(installDir + "/" + f.relative), f.content);
    EXPECT_FALSE(app_->cancelled.load());
}

TEST_F(EngineBridgeControl, CancelWhilePausedStopsTheEngine)
{
    Pause();
    Worker worker(InstallBody(Props()), kCategory);
    ExpectHeld(worker);
    queue->Push(MakePacket(PKT_Cancel));
    // The limit in milliseconds turns a cancel that goes unnoticed into a failed check instead of
    // a test that hangs.
    Outcome outcome = worker.Wait(3000);
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.result, 1);
    // Only a packet was pushed, so the flag shows that a cancel met during a pause reaches the
    // application as well as the engine.
    EXPECT_TRUE(app_->cancelled.load());
    EXPECT_FALSE(Exists(installDir));
    EXPECT_NE(Log().find("InstallPayload was cancelled."), std::string::npos);
}

TEST_F(EngineBridgeControl, CancelOfTheRunWithoutAPacketEndsThePause)
{
    // The install comes before the pause, because a paused queue would hold it as well.
    ASSERT_EQ(Install(Props()).status, 0);
    Pause();
    Worker worker(RemoveBody(kCode, {{"INSTALLDIR", installDir}}), kCategory);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(worker.Running());
    app_->cancelled = true;  // as the install loop does
    Outcome outcome = worker.Wait(3000);
    // This has to come before the ASSERT below, which leaves the test body and destroys the worker
    // while the engine might still be held.
    if (!outcome.finished)
        queue->Push(MakePacket(PKT_Cancel));  // let the worker go
    ASSERT_TRUE(outcome.finished) << "the wait ends without a packet";
    EXPECT_EQ(outcome.status, 1);
}

TEST_F(EngineBridgeControl, PausedRunAlreadyCancelledEndsAsCancelled)
{
    Pause();
    app_->cancelled = true;
    // The controller records the cancel itself, whatever result the engine reports.
    ZEBSQLitePayloadController controller(nullptr, nullptr);
    // With the queue paused the set flag ends the wait at once. The controller has no operation
    // here, so the answer comes from the application and the queue alone.
    EXPECT_FALSE(controller.ShouldContinue());
    EXPECT_TRUE(controller.IsCancelled());
    Outcome outcome = Install(Props());
    EXPECT_EQ(outcome.status, 1) << "a cancel is not reported as a failure";
    EXPECT_EQ(outcome.result, 1);
    EXPECT_FALSE(Exists(installDir));
}

TEST_F(EngineBridgeControl, CancelWhileRunningDoesNotStopTheEngine)
{
    queue->Push(MakePacket(PKT_Cancel));
    TakePacket();
    ASSERT_EQ(queue->GetState(), IpcControlQueue::Cancelled);
    // Here the cancel was taken while nothing was paused, and the payload still runs to its end
    // with status 0. The same packet ends a held engine with status 1.
    Outcome outcome = Install(Props());
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(Exists(installDir + "/bin/tool"));
}

TEST_F(EngineBridgeControl, RemovalHonoursPauseAndCancel)
{
    ASSERT_EQ(Install(Props()).status, 0);
    Pause();
    Worker worker(RemoveBody(kCode, {{"INSTALLDIR", installDir}}), kCategory);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(worker.Running());
    EXPECT_TRUE(Exists(installDir + "/bin/tool"));
    queue->Push(MakePacket(PKT_Cancel));
    Outcome outcome = worker.Wait(3000);
    EXPECT_EQ(outcome.status, 1);
    // The removal was held before its first file, so a cancel at that point leaves the files and
    // the manifest whole.
    for (const auto& f : kFiles)
        EXPECT_TRUE(Exists(installDir + "/" + f.relative)) << f.relative;
    EXPECT_TRUE(Exists(Manifest()));
}

// The stand-in parent installer sends the control packets over the real
// FIFO pair; the test's main thread polls the queue as the install loop does.
class EngineBridgeParent : public EngineBridge {
protected:
    void SetUp() override
    {
        EngineBridge::SetUp();
        ASSERT_TRUE(Open_IPC_Channel(4));
        // Twenty files at 100 ms each: a pause at 300 ms finds the engine busy.
        std::vector<PayloadFile> files;
        // Adding 100 gives names of equal length, file100 to file119, and the content i tells the
        // files apart.
        for (int i = 0; i < 20; ++i)
            files.push_back({"data/file" + std::to_string(100 + i), std::to_string(i)});
        ASSERT_TRUE(WritePayload(media, {"delay-ms 100"}, files));
    }
    void TearDown() override
    {
        Close_IPC_Channel();
        EngineBridge::TearDown();
    }

    struct Seen {
        Outcome outcome;
        // Shows that the pause really arrived while the engine was working; the final status alone
        // would not.
        bool sawPause = false;
        Clock::duration took{};
    };
    Seen RunWithParent(std::vector<std::string> rules)
    {
        Seen seen;
        rules.insert(rules.begin(), {PARENT_INSTALLER, "--workflow=updater", "--timeout=8000"});
        // Runs on its own thread because std::system does not return until the parent process
        // ends. The rules are copied into the lambda.
        std::thread parent([rules] { RunParent(rules); });
        // The application should find a living parent when it parses its arguments, so the start
        // is held until the parent is seen, for 3 seconds at most.
        const auto deadline = Clock::now() + 3s;
        while (!IsParentAliveUpdater() && Clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        SetupApp app(root);
        app.ParseArguments({"Setup", "--workflow=updater"});
        app.SetIpcListener(false);
        IpcControlQueue* queue = app.GetControlQueue();
        const auto start = Clock::now();
        {
            // The inner scope destroys the worker before the listener is stopped and the parent is
            // told to end.
            Worker worker(InstallBody(Props()), kCategory);
            while (worker.Running()) {
                if (queue->GetState() == IpcControlQueue::Paused)
                    seen.sawPause = true;
                // Packets are taken here only while the state is Running. During a pause, the
                // resume or cancel is left for the held engine, which would otherwise wait for a
                // packet this loop had already removed. The result of Pop is ignored because many
                // rounds find the queue empty.
                if (queue->GetState() == IpcControlQueue::Running) {
                    IpcControlQueue::ConsumerGuard guard(*queue);
                    Packet packet = MakePacket(PKT_None);
                    queue->Pop(packet);
                }
                std::this_thread::sleep_for(20ms);
            }
            seen.outcome = worker.Wait();
        }
        seen.took = Clock::now() - start;
        app.SetIpcListener(true);
        // The parent stops at the exit code.
        Send_IPC_Packet(MakePacket(PKT_ExitCode, "0"));
        // The join comes after the exit code is sent, since the thread ends only with the parent
        // process, and that waits for the exit code.
        parent.join();
        return seen;
    }
    static void RunParent(const std::vector<std::string>& argv);
};

void EngineBridgeParent::RunParent(const std::vector<std::string>& argv)
{
    // Each argument is put in single quotes, so the shell passes a path with spaces as one word.
    std::string command;
    for (const auto& a : argv)
        command += "'" + a + "' ";
    command += ">/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
    }
}

TEST_F(EngineBridgeParent, PauseThenResumeFromTheParent)
{
    // The pause lasts from 300 to 1300 ms, about 1000 ms on top of 20 times 100 ms of copying, so
    // a run takes about 3000 ms. The lower bound of 2500 ms leaves room for timing differences.
    Seen seen = RunWithParent({"--on=ms=300:pause", "--on=ms=1300:resume"});
    ASSERT_TRUE(seen.outcome.finished);
    EXPECT_TRUE(seen.sawPause);
    EXPECT_EQ(seen.outcome.status, 0);
    EXPECT_EQ(seen.outcome.result, 0);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(ReadFile(installDir + "/data/file" + std::to_string(100 + i)), std::to_string(i));
    // Two seconds of copying and most of a second held.
    EXPECT_GE(seen.took, 2500ms);
}

TEST_F(EngineBridgeParent, PauseThenCancelFromTheParent)
{
    Seen seen = RunWithParent({"--on=ms=300:pause", "--on=ms=800:cancel"});
    ASSERT_TRUE(seen.outcome.finished);
    EXPECT_TRUE(seen.sawPause);
    EXPECT_EQ(seen.outcome.status, 1);
    EXPECT_EQ(seen.outcome.result, 1);
    EXPECT_FALSE(Exists(installDir)) << "the engine took back what it had copied";
    // Twenty files at 100 ms take 2000 ms even without a pause, so a shorter run shows that the
    // cancel cut it off.
    EXPECT_LT(seen.took, 2000ms);
}

}  // namespace
