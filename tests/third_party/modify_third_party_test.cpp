// Repair and removal of an installed third-party payload on a real worker
// thread: the payload's installer and uninstaller are shell scripts run by
// the process runner, the payload database is a real pdb.db on a private
// compat root, and the caches are real folders below it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "setup/engine/ModifyInstalledThirdPartyPayloadOperation.h"
#include "setup/engine/PayloadCache.h"
#include "setup/model/PDB.h"
#include "setup/platform/ThreadPayloadOperation.h"
#include "tests/files_logging/TestDir.h"
#include "tests/sql/db_test_support.h"

namespace {

namespace fs = std::filesystem;
using Properties = std::map<std::string, std::string>;

// The database rows, the uninstaller cache and the payload cache are all reached through this one
// code.
const char kCode[] = "{TP-TOOL}";

// The worker thread of one operation, keeping what the operation logged.
class RecordingThread : public ThreadPayloadOperation {
public:
    explicit RecordingThread(const std::shared_ptr<ThreadOperation>& operation)
        : ThreadPayloadOperation(operation, nullptr, nullptr, "")
    {
    }
    // The operation logs while the worker runs and the test reads from its own thread, so both
    // sides take the lock.
    void LogRelay(int level, const std::string& text) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entries.emplace_back(level, text);
    }
    // Matches whole messages, whatever their level.
    bool Logged(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& entry : entries)
            if (entry.second == text)
                return true;
        return false;
    }
    // Guarded by the mutex; reading it directly while the worker runs would bypass the lock, so
    // tests ask through Logged.
    std::vector<std::pair<int, std::string>> entries;

private:
    std::mutex mutex_;
};

// A missing file reads as an empty string, so a script that did not run fails the comparison.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates the parent folders first, so scripts can be placed several levels deep, and sets the
// executable bit because the process runner starts the file as a program.
void WriteScript(const std::string& path, const std::string& body)
{
    fs::create_directories(fs::path(path).parent_path());
    WriteText(path, "#!/bin/sh\n" + body);
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

// The defaults describe a payload that can be both repaired and removed; a test changes just the
// field it is about.
struct ProxyOptions {
    // With this type the "lumoAppPath" argument reaches the script as its bare value, not as
    // "-lumoAppPath=<path>", which is why the scripts below can use it directly as a path.
    std::string kind = "lumoApplication";
    // Lies two folders below the payload, so that the tests can see whether those levels survive
    // the copy into the cache.
    std::string uninstallerPath = "[PAYLOAD]/Tools/Bin/Remove.sh";
    bool repairable = true;
    bool uninstallable = true;
    std::string repairTexts;  // "Value" elements of the repair capability
};

// Both actions accept the range 0 to 0 and nothing else, so an exit status of 1 or 3 is a failure
// here. The repair texts are inserted unescaped and have to be well-formed elements.
std::string ProxyText(const ProxyOptions& o)
{
    return "<PayloadInfo version=\"2.0\"><ThirdPartyComponent><Metadata><Name>Tool.sh</Name><Type>" + o.kind +
           "</Type><Properties><Property name=\"UninstallerType\">application</Property>"
           "<Property name=\"path\">" +
           o.uninstallerPath +
           "</Property></Properties></Metadata>"
           "<Arguments prefix=\"-\" delimiter=\"=\">"
           "<Repair><Argument name=\"silent\"/><Argument name=\"lumoAppPath\">[INSTALLDIR]/Tool.app</Argument></Repair>"
           "<Uninstall><Argument name=\"lumoAppPath\">[INSTALLDIR]/Tool.app</Argument></Uninstall></Arguments>"
           "<SuccessCodes><Repair><Range lowerBound=\"0\" upperBound=\"0\"/></Repair>"
           "<Uninstall><Range lowerBound=\"0\" upperBound=\"0\"/></Uninstall></SuccessCodes>"
           "<Capabilities><Repair isRepairable=\"" +
           std::string(o.repairable ? "1" : "0") + "\">" + o.repairTexts + "</Repair><Uninstall isUninstallable=\"" +
           (o.uninstallable ? "1" : "0") + "\"/></Capabilities></ThirdPartyComponent></PayloadInfo>";
}

// Every test starts with the payload on the media and recorded as installed, but without an
// uninstaller cache and without the application's "Tool.app". In the tests action 1 is the repair
// and action 2 the removal.
class ModifyThirdParty : public TempRootTest {
protected:
    void SetUp() override
    {
        TempRootTest::SetUp();
        source = Root() + "/media/payloads/TP";
        installDir = Root() + "/Applications/Tool";
        record = Root() + "/record.txt";
        fs::create_directories(installDir);
        // The installer puts the application in place; the uninstaller takes it
        // away. Both note their working folder and arguments.
        WriteScript(source + "/Tool.sh", "echo \"install $(pwd) $*\" >> '" + record +
                                             "'\nmkdir -p \"$2\" && echo app > \"$2/app\"\nexit 0\n");
        // The removal passes the application path as its single argument, hence "$1" here. The
        // repair passes "-silent" before it, so the installer above takes the path from "$2".
        WriteScript(source + "/Tools/Bin/Remove.sh",
                    "echo \"remove $(pwd) $*\" >> '" + record + "'\nrm -rf \"$1\"\nexit 0\n");
        // Has to come after the install folder is set, since that path is written into the
        // database.
        RecordInstalled();
    }

    // The install folder goes into the payload domain and "recordedKey" into the property domain.
    // The second value is not given to Run anywhere, so finding it in an operation's properties
    // proves that they were read from the database.
    void RecordInstalled()
    {
        PDBHandle* pdb = nullptr;
        ASSERT_EQ(PDBOpen(&pdb), kSqlOk);
        ASSERT_EQ(PDBAddPayload(pdb, kCode, "NonVelmoPayload", "Tool", "1.0", "sig", nullptr, nullptr), kSqlOk);
        ASSERT_EQ(PDBUpdateInstallState(pdb, kCode, kPDBInstalled), kSqlOk);
        ASSERT_EQ(PDBSetPayloadValue(pdb, kCode, kPDBPayloadDomain, "INSTALLDIR", installDir.c_str()), kSqlOk);
        ASSERT_EQ(PDBSetPayloadValue(pdb, kCode, kPDBPropertyDomain, "recordedKey", "fromPDB"), kSqlOk);
        ASSERT_EQ(PDBClose(pdb), kSqlOk);
    }

    // Tells whether the payload's row can be read. A failed query counts as no row.
    bool PayloadRecorded()
    {
        PDBHandle* pdb = nullptr;
        EXPECT_EQ(PDBOpen(&pdb), kSqlOk);
        PDBPayloadRow row;
        const bool found = PDBGetPayload(pdb, kCode, &row) == kSqlOk;
        PDBClose(pdb);
        return found;
    }

    // Builds the operation from the proxy and runs it on its own worker.
    int Run(const ProxyOptions& options, int action, Properties properties = {}, std::string localCopy = "")
    {
        PayloadProxy::ProxyFileDataStore store;
        EXPECT_TRUE(store.LoadFromString(ProxyText(options)));
        PayloadProxy::ThirdPartyComponent component = store.GetThirdPartyComponent();
        // An INSTALLDIR passed by the test takes precedence, since emplace does not overwrite.
        properties.emplace("INSTALLDIR", installDir);
        // An empty local copy stands for the installer on the media. The path is passed on even
        // after a test has deleted that file, which is how the missing source is tested.
        operation = std::make_shared<ModifyInstalledThirdPartyPayloadOperation>(
            kCode, "{SESSION}", action, localCopy.empty() ? source + "/Tool.sh" : localCopy, component, nullptr,
            properties);
        // Kept in the fixture, unlike the status state below, so that a test can search the log
        // after Run has returned.
        thread = std::make_unique<RecordingThread>(operation);
        EXPECT_TRUE(thread->Start());
        // At most 2000 waits of 5 ms, about ten seconds, so a hanging script fails the test and
        // does not block it here.
        for (int i = 0; i < 2000 && thread->IsRunning(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(thread->IsRunning());
        ThreadPayloadOperationState state;
        thread->GetStatus(state);
        status = state.status;
        return operation->GetResult();
    }

    std::string UninstallCache() const { return GetThirdPartyUninstallCachePath(kCode).GetString(); }

    std::string source, installDir, record;
    std::shared_ptr<ModifyInstalledThirdPartyPayloadOperation> operation;
    std::unique_ptr<RecordingThread> thread;
    OperationStatus status;
};

// The result is the parent folder of the source path, even where the name does not match the file,
// as with "other.pkg". Searching for the first occurrence of the name would stop too early: for
// "/Volumes/Foo.pkg/payloads/TP/Foo.pkg" it would give "/Volumes".
TEST(ThirdPartyPayloadDir, TheFolderHoldingThePackageByComponents)
{
    struct Case {
        std::string source, name, expected;
    } cases[] = {
        {"/m/payloads/Foo/Foo.pkg", "Foo.pkg", "/m/payloads/Foo"},
        {"/m/payloads/TP/other.pkg", "Foo.pkg", "/m/payloads/TP"},
        // A volume named like the package, and one whose name holds it.
        {"/Volumes/Foo.pkg/payloads/TP/Foo.pkg", "Foo.pkg", "/Volumes/Foo.pkg/payloads/TP"},
        {"/Volumes/FooBar/payloads/TP/Foo", "Foo", "/Volumes/FooBar/payloads/TP"},
        {"/Volumes/My Foo/payloads/TP/Foo", "Foo", "/Volumes/My Foo/payloads/TP"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ThirdPartyPayloadDir(c.source, c.name), c.expected) << c.source;
}

// The cache holds the contents of the uninstaller's own folder without the levels above it, so
// "[PAYLOAD]/Tools/Bin/Remove.sh" and "[PAYLOAD]/Remove.sh" both lead to "Remove.sh" in the cache.
// A path that climbs out with ".." is refused. For "Other.sh" the path is filled in, but the
// result is false because no such file is cached.
TEST_F(ModifyThirdParty, TheUninstallerIsLookedForWhereTheCachingPutsIt)
{
    struct Case {
        std::string path;
        bool found;
        std::string expected;
    } cases[] = {
        {"[PAYLOAD]/Tools/Bin/Remove.sh", true, "/Remove.sh"}, {"[PAYLOAD]/Tools/Remove.sh", true, "/Remove.sh"},
        {"[PAYLOAD]/Remove.sh", true, "/Remove.sh"},           {"[PAYLOAD]Remove.sh", true, "/Remove.sh"},
        {"[PAYLOAD]/Tools/../../Remove.sh", false, ""},        {"[PAYLOAD]/Tools/Other.sh", false, "/Other.sh"},
    };
    fs::create_directories(UninstallCache());
    WriteText(UninstallCache() + "/Remove.sh", "x");
    for (const Case& c : cases) {
        ProxyOptions options;
        options.uninstallerPath = c.path;
        PayloadProxy::ProxyFileDataStore store;
        ASSERT_TRUE(store.LoadFromString(ProxyText(options)));
        PayloadProxy::ThirdPartyComponent component = store.GetThirdPartyComponent();
        // Asked directly, without a worker. The properties are empty, so INSTALLDIR has to come
        // from the payload database.
        ModifyInstalledThirdPartyPayloadOperation op(kCode, "{S}", 2, source + "/Tool.sh", component, nullptr, {});
        FileSystemPath out;
        EXPECT_EQ(op.GetUninstallerPath(out), c.found) << c.path;
        // An empty expectation means that the path is left unchecked, as for the refused "..".
        if (!c.expected.empty()) {
            EXPECT_EQ(out.GetString(), UninstallCache() + c.expected) << c.path;
            // The PAYLOAD token now stands for the uninstaller cache and not for the media, which
            // may no longer be there at removal.
            EXPECT_EQ(op.GetProperties().at("PAYLOAD"), UninstallCache());
            EXPECT_EQ(op.GetProperties().at("INSTALLDIR"), installDir) << "located from the payload database";
        }
    }

    // An uninstaller named through the install folder, and descriptions that
    // name none.
    ProxyOptions installed;
    installed.uninstallerPath = "[INSTALLDIR]/Uninstall.sh";
    // The file must exist for the lookup to succeed; this uninstaller is used where it is
    // installed and not from the cache.
    WriteText(installDir + "/Uninstall.sh", "x");
    PayloadProxy::ProxyFileDataStore store;
    ASSERT_TRUE(store.LoadFromString(ProxyText(installed)));
    PayloadProxy::ThirdPartyComponent component = store.GetThirdPartyComponent();
    ModifyInstalledThirdPartyPayloadOperation op(kCode, "{S}", 2, source + "/Tool.sh", component, nullptr, {});
    FileSystemPath out;
    EXPECT_TRUE(op.GetUninstallerPath(out));
    EXPECT_EQ(out.GetString(), installDir + "/Uninstall.sh");

    // The store is loaded again with a description whose uninstaller type is "script". That type
    // is not accepted, whatever its path names, and the output must keep its earlier value.
    ASSERT_TRUE(store.LoadFromString(
        "<PayloadInfo><ThirdPartyComponent><Metadata><Name>T</Name><Type>application</Type><Properties>"
        "<Property name=\"UninstallerType\">script</Property><Property name=\"path\">/bin/true</Property>"
        "</Properties></Metadata></ThirdPartyComponent></PayloadInfo>"));
    PayloadProxy::ThirdPartyComponent other = store.GetThirdPartyComponent();
    ModifyInstalledThirdPartyPayloadOperation wrongType(kCode, "{S}", 2, source + "/Tool.sh", other, nullptr, {});
    FileSystemPath untouched("/unchanged");
    EXPECT_FALSE(wrongType.GetUninstallerPath(untouched));
    EXPECT_EQ(untouched.GetString(), "/unchanged");

    ASSERT_TRUE(
        store.LoadFromString("<PayloadInfo><ThirdPartyComponent><Metadata><Name>T</Name></Metadata>"
                             "</ThirdPartyComponent></PayloadInfo>"));
    PayloadProxy::ThirdPartyComponent noType = store.GetThirdPartyComponent();
    // A missing payload type is reported by the constructor, before any lookup or run.
    EXPECT_THROW(ModifyInstalledThirdPartyPayloadOperation(kCode, "{S}", 2, "", noType, nullptr, {}),
                 std::runtime_error);
}

// The repair comes first because it fills the uninstaller cache that the removal then depends on.
// Between the two the media is deleted, so the second half can succeed just with the cached copy.
TEST_F(ModifyThirdParty, RepairThenRemovalThroughTheCachedUninstaller)
{
    ProxyOptions options;
    options.repairTexts = "<Value lang=\"en_US\">Repaired</Value>";
    ASSERT_EQ(Run(options, 1), 0);
    EXPECT_EQ(status.GetCode(), 7) << "the capability texts make it a success with a message";
    EXPECT_EQ(status.GetDetails(), (Properties{{"en_US", "Repaired"}}));
    // The script notes its folder and its arguments: "silent" becomes "-silent", and the
    // application path follows without its argument name.
    EXPECT_EQ(ReadFile(record), "install " + source + " -silent " + installDir + "/Tool.app\n")
        << "run in the payload's folder with the lumo arguments, tokens expanded";
    EXPECT_TRUE(PathExists(installDir + "/Tool.app/app"));
    EXPECT_TRUE(PathExists(UninstallCache() + "/Remove.sh")) << "the uninstaller's folder went into the cache";
    // The folder's contents were copied, not the "Tools/Bin" levels leading to it.
    EXPECT_FALSE(PathExists(UninstallCache() + "/Tools"));
    EXPECT_FALSE(PathExists(GetPayloadCachePath(kCode).GetString()));
    EXPECT_EQ(operation->GetProperties().at("recordedKey"), "fromPDB");
    EXPECT_EQ(operation->GetProperties().at("payloadDir"), source);
    EXPECT_TRUE(PayloadRecorded());

    // The install source is gone; the removal runs the cached uninstaller.
    fs::remove_all(Root() + "/media");
    // The scripts append to the record, so the repair's line has to go before the removal's line
    // can be compared alone.
    fs::remove(record);
    // The default options carry no capability texts, so the success code is 0 here and not 7.
    ASSERT_EQ(Run(ProxyOptions(), 2), 0);
    EXPECT_EQ(status.GetCode(), 0);
    EXPECT_EQ(ReadFile(record), "remove " + UninstallCache() + " " + installDir + "/Tool.app\n");
    // The install folder itself is not checked, as the script deletes just the path it was given.
    EXPECT_FALSE(PathExists(installDir + "/Tool.app"));
    EXPECT_FALSE(PayloadRecorded()) << "removed from the payload database";
    EXPECT_FALSE(PathExists(UninstallCache())) << "the cache it ran from is dropped";
    EXPECT_FALSE(PathExists(fs::path(UninstallCache()).parent_path().string())) << "and its empty parent";
}

// The cached script is replaced by one that notes its run and exits with 3, outside the accepted
// range 0 to 0. Since the application may still be there, the database row and the cached
// uninstaller have to remain.
TEST_F(ModifyThirdParty, ARejectedUninstallerExitStatusFailsAndKeepsEverything)
{
    fs::create_directories(UninstallCache());
    WriteScript(UninstallCache() + "/Remove.sh", "echo ran >> '" + record + "'\nexit 3\n");
    EXPECT_EQ(Run(ProxyOptions(), 2), 1);
    EXPECT_EQ(status.GetCode(), 2);
    EXPECT_EQ(ReadFile(record), "ran\n");
    EXPECT_TRUE(thread->Logged("Third party payload completed.  Testing return code: 3"));
    EXPECT_TRUE(PayloadRecorded());
    EXPECT_TRUE(PathExists(UninstallCache() + "/Remove.sh"));
}

// The uninstaller succeeds with 0, so the failure can come from the database step alone. The cache
// may be dropped just after the row is gone; otherwise a later removal would have no uninstaller
// to run.
TEST_F(ModifyThirdParty, ARemovalWhoseDatabaseUpdateFailsIsAFailure)
{
    fs::create_directories(UninstallCache());
    WriteScript(UninstallCache() + "/Remove.sh", "exit 0\n");
    // The trigger is stored in the database file, so it also acts on the connection the operation
    // opens. RAISE(ABORT) makes the delete fail and undoes that statement's changes. The temporary
    // RawDb object is destroyed at the end of this statement, before the run starts.
    RawDb(DataFolder() + "/tesk/pdb.db")
        .Exec("CREATE TRIGGER keep_rows BEFORE DELETE ON payloads BEGIN SELECT RAISE(ABORT, 'kept'); END");
    EXPECT_EQ(Run(ProxyOptions(), 2), 1);
    EXPECT_EQ(status.GetCode(), 2);
    EXPECT_TRUE(PayloadRecorded());
    EXPECT_TRUE(PathExists(UninstallCache() + "/Remove.sh")) << "kept for another attempt";
}

// The value 2 of "installFromCache" overrides the action: the repair and the removal both just
// delete the cache and succeed, and the payload stays recorded.
TEST_F(ModifyThirdParty, DroppingACachedPayloadOnlyRemovesTheCache)
{
    const std::string cache = GetPayloadCachePath(kCode).GetString();
    fs::create_directories(cache);
    WriteText(cache + "/Tool.sh", "cached");
    for (int action : {1, 2}) {
        // The first pass removed the folder, so it is created again for the second; on the first
        // pass this call changes nothing.
        fs::create_directories(cache);
        EXPECT_EQ(Run(ProxyOptions(), action, {{"installFromCache", "2"}}), 0);
        EXPECT_EQ(status.GetCode(), 0);
        EXPECT_FALSE(PathExists(cache));
        EXPECT_FALSE(PathExists(record)) << "no installer or uninstaller ran";
        EXPECT_TRUE(PayloadRecorded());
    }
}

// Code 6 comes with the media path to ask for: empty while none is recorded, and the recorded path
// as it stands once there is one, even though nothing exists there.
TEST_F(ModifyThirdParty, ARepairWithoutSourceReportsTheMissingMedia)
{
    fs::remove_all(source);
    EXPECT_EQ(Run(ProxyOptions(), 1), 1);
    EXPECT_EQ(status.GetCode(), 6);
    EXPECT_EQ(status.GetDetails(), (Properties{{"mediaPath", ""}}));

    // A recorded media path that is gone as well.
    PDBHandle* pdb = nullptr;
    ASSERT_EQ(PDBOpen(&pdb), kSqlOk);
    // Stored in the property domain, the same one as "recordedKey", from which the operation takes
    // its recorded properties.
    ASSERT_EQ(PDBSetPayloadValue(pdb, kCode, kPDBPropertyDomain, "mediaPath", "/nowhere/Tool.sh"), kSqlOk);
    ASSERT_EQ(PDBClose(pdb), kSqlOk);
    EXPECT_EQ(Run(ProxyOptions(), 1), 1);
    EXPECT_EQ(status.GetCode(), 6);
    EXPECT_EQ(status.GetDetails(), (Properties{{"mediaPath", "/nowhere/Tool.sh"}}));
    EXPECT_FALSE(PathExists(record));
    EXPECT_TRUE(PayloadRecorded());
}

// "cachePayload" turns the repair into a plain copy. The installer would leave a line in the
// record, so the missing record shows that it was not started.
TEST_F(ModifyThirdParty, ACachingRunOnlyCopiesThePayload)
{
    EXPECT_EQ(Run(ProxyOptions(), 1, {{"cachePayload", "1"}}), 0);
    EXPECT_EQ(status.GetCode(), 0);
    EXPECT_TRUE(PathExists(GetPayloadCachePath(kCode).GetString() + "/Tool.sh")) << "the copy stays";
    EXPECT_FALSE(PathExists(record));
}

// With isUninstallable set to "0" no script is run, yet the removal counts as a success and the
// payload's row is deleted. The log message tells this apart from a removal that ran the
// uninstaller.
TEST_F(ModifyThirdParty, AnUnsupportedRemovalOnlyUpdatesTheDatabase)
{
    ProxyOptions options;
    options.uninstallable = false;
    EXPECT_EQ(Run(options, 2), 0);
    EXPECT_EQ(status.GetCode(), 0);
    EXPECT_TRUE(
        thread->Logged("Payload doesn't support physical action or it is already installed.  Treating as success."));
    EXPECT_FALSE(PathExists(record));
    EXPECT_FALSE(PayloadRecorded());
}

}  // namespace
