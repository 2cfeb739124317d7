// What the install loop records after each payload operation, read back from
// the real pdb.db and pcd.db.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "setup/engine/PayloadBookkeeping.h"
#include "setup/model/InstallerPayload.h"
#include "tests/payload_bookkeeping/BookkeepingFixture.h"

using namespace bookkeeping_test;

namespace {

class Bookkeeping : public SessionFixture {
protected:
    // A payload's turn whose driver-entry write failed: the entry stays to
    // be written, and the payload either failed with nothing of its turn
    // kept, or stands with its records.
    static void ExpectTurnWithoutTheDriverEntry(SessionPayload* payload, bool payloadFails, bool driverDataPending)
    {
        EXPECT_TRUE(driverDataPending) << "the entry is still to be written";
        EXPECT_EQ(State("{DRV}"), -1);
        EXPECT_TRUE(UserActions("{DRV}").empty());
        if (payloadFails) {
            EXPECT_EQ(payload->GetOperationResult()->status, kOperationFailed);
            EXPECT_EQ(State("{P1}"), -1);
            EXPECT_EQ(Value("{P1}", "installedLanguages"), "<none>");
            EXPECT_EQ(ConfigValue("{P1}", "InstallDate"), "<none>");
        } else {
            EXPECT_EQ(payload->GetOperationResult()->status, kOperationSuccess);
            EXPECT_EQ(State("{P1}"), kPDBInstalled);
            EXPECT_EQ(Value("{P1}", "installedLanguages"), "en_US");
        }
    }
    // The driver's own turn, once nothing fails: its entry is written.
    void ExpectNextTurnWritesTheDriverEntry(InstallerSession* session)
    {
        SessionPayload* driver = Operated("{DRV}", 0, kOperationSuccess);
        bool driverDataPending = true;
        EXPECT_TRUE(session->RecordPayloadOutcome(*driver, driverDataPending));
        EXPECT_FALSE(driverDataPending);
        EXPECT_EQ(State("{DRV}"), kPDBInstalled);
        EXPECT_EQ(UserActions("{DRV}"), std::vector<std::string>{"QARN"});
    }
};

// The change counter of a database file's header: SQLite adds one for every
// transaction that changed the file.
unsigned ChangeCounter(const char* folder, const char* file)
{
    std::string data;
    if (!GetInstallerDataFolder(data))
        return 0;
    std::ifstream in(data + "/" + folder + "/" + file, std::ios::binary);
    unsigned char header[28] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    return (unsigned{header[24]} << 24) | (unsigned{header[25]} << 16) | (unsigned{header[26]} << 8) | header[27];
}

// Every record of one payload's operation, the driver entry among them, is
// written in one transaction per database: no state in between (a payload
// row without its driver entry or its values) is ever on disk.
TEST_F(Bookkeeping, APayloadsRecordsAreOneTransactionPerDatabase)
{
    InstallerSession* session = Start();
    SessionPayload* p1 = Operated("{P1}", 0, kOperationSuccess);
    session->SetPayloadInstallDir(*p1, true);
    ASSERT_EQ(ConfigValue("{P1}", "InstallDate"), "<none>");  // the configuration database exists
    const unsigned payloadsBefore = ChangeCounter(kPDBFolder, kPDBFileName);
    const unsigned configurationBefore = ChangeCounter(kPCDFolder, kPCDFileName);
    bool driverDataPending = true;
    session->RecordPayloadOutcome(*p1, driverDataPending);
    EXPECT_FALSE(driverDataPending);
    EXPECT_EQ(ChangeCounter(kPDBFolder, kPDBFileName), payloadsBefore + 1);
    EXPECT_EQ(ChangeCounter(kPCDFolder, kPCDFileName), configurationBefore + 1);
    EXPECT_EQ(State("{P1}"), kPDBInstalled);
    EXPECT_EQ(Value("{P1}", "INSTALLDIR"), InstallDir());
    EXPECT_NE(State("{DRV}"), -1);
    EXPECT_EQ(Value("{DRV}", "INSTALLDIR"), InstallDir());
    EXPECT_NE(ConfigValue("{P1}", "InstallDate"), "<none>");
    EXPECT_EQ(ConfigValue("{P1}", "installedLanguages"), "en_US");

    // The next payload's records leave the written driver entry alone.
    SessionPayload* driver = Operated("{DRV}", 0, kOperationSuccess);
    session->RecordPayloadOutcome(*driver, driverDataPending);
    EXPECT_EQ(ChangeCounter(kPDBFolder, kPDBFileName), payloadsBefore + 2);
    EXPECT_EQ(State("{DRV}"), kPDBInstalled);
}

// The product's entry goes with the removal of its last installed payload,
// in that payload's transaction: no state on disk holds an entry of a
// product with nothing installed.
TEST_F(Bookkeeping, TheLastRemovalTakesTheProductEntryInItsTransaction)
{
    InstallerSession* session = Start("", {"{P1}"});
    ASSERT_TRUE(session->UpdateDriverDataInPDB(true));
    ASSERT_NE(State("{DRV}"), -1);
    ASSERT_EQ(UserActions("{DRV}"), std::vector<std::string>{"QARN"});
    const unsigned before = ChangeCounter(kPDBFolder, kPDBFileName);
    SessionPayload* p1 = Operated("{P1}", 2, kOperationSuccess);
    bool driverDataPending = true;
    session->RecordPayloadOutcome(*p1, driverDataPending);
    EXPECT_EQ(ChangeCounter(kPDBFolder, kPDBFileName), before + 1);
    EXPECT_EQ(State("{P1}"), -1);
    EXPECT_EQ(State("{DRV}"), -1);
    EXPECT_TRUE(UserActions("{DRV}").empty());
}

TEST_F(Bookkeeping, RecordsLeftWithoutCommitAreRolledBack)
{
    Start();
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "committed" : "left");
        {
            PayloadRecordTransaction records;
            ASSERT_NE(records.Payloads(), nullptr);
            ASSERT_NE(records.Configuration(), nullptr);
            ASSERT_NE(records.Cache(), nullptr);
            ASSERT_EQ(PDBAddPayload(records.Payloads(), "{P9}", "Other", "P9", "1.0", "2010", nullptr, nullptr),
                      kSqlOk);
            ASSERT_EQ(PCDSetDomainValue(records.Configuration(), 1, "{P9}", "InstallDate", "1"), kSqlOk);
            // Not seen from outside before the commit.
            EXPECT_EQ(State("{P9}"), -1);
            EXPECT_EQ(ConfigValue("{P9}", "InstallDate"), "<none>");
            if (commit) {
                EXPECT_TRUE(records.Commit());
            }
        }
        EXPECT_EQ(State("{P9}"), commit ? kPDBNotInstalled : -1);
        EXPECT_EQ(ConfigValue("{P9}", "InstallDate"), commit ? "1" : "<none>");
    }
}

TEST_F(Bookkeeping, ASuccessfulInstallIsRecordedWithItsFolderAndLanguage)
{
    InstallerSession* session = Start();
    SessionPayload* p1 = Operated("{P1}", 0, kOperationSuccess);
    session->GetSessionProperties()["installLanguage"] = "de_DE";
    session->SetPayloadInstallDir(*p1, true);
    EXPECT_EQ(session->GetSessionProperties()["INSTALLDIR"], InstallDir());

    ASSERT_TRUE(session->UpdatePayloadInPDB(*p1));
    EXPECT_EQ(State("{P1}"), kPDBInstalled);
    // The engine finds an installed payload's folder here at removal.
    EXPECT_EQ(Value("{P1}", "INSTALLDIR"), InstallDir());
    EXPECT_EQ(Value("{P1}", "installedLanguages"), "de_DE");
    EXPECT_EQ(Value("{P1}", "installLanguage"), "de_DE");
    EXPECT_EQ(Value("{P1}", "mediaPath"), p1->GetMediaPath(false).GetString());
    // The record is loaded and attached once written.
    ASSERT_NE(p1->GetPDBData(), nullptr);
    EXPECT_EQ(session->GetInstalledRecords().count("{P1}"), 1u);

    // The driver entry follows the first successful install.
    ASSERT_TRUE(session->UpdateDriverDataInPDB(true));
    EXPECT_NE(State("{DRV}"), -1);
    EXPECT_EQ(Value("{DRV}", "INSTALLDIR"), InstallDir());
    EXPECT_EQ(UserActions("{DRV}"), std::vector<std::string>{"QARN"});

    // At the end of a run with {P1} still installed the entry stays.
    ASSERT_TRUE(session->UpdateDriverDataInPDB(false));
    EXPECT_NE(State("{DRV}"), -1);
}

TEST_F(Bookkeeping, AFailedOrMissingOperationWritesNothing)
{
    InstallerSession* session = Start();
    struct Case {
        int status;
        bool withResult;
    } cases[] = {{kOperationFailed, true},
                 {kOperationCancelled, true},
                 {kOperationDependencyFailed, true},
                 {kOperationSuccess, false}};
    for (const Case& c : cases) {
        SessionPayload* p1 = Operated("{P1}", 0, c.status);
        if (!c.withResult)
            p1->SetOperationResult(nullptr);
        EXPECT_FALSE(session->UpdatePayloadInPDB(*p1)) << c.status;
        EXPECT_FALSE(RecordPayloadInConfigDB(*session, *p1)) << c.status;
        EXPECT_EQ(State("{P1}"), -1) << c.status;
        EXPECT_EQ(ConfigValue("{P1}", "InstallDate"), "<none>") << c.status;
    }
}

TEST_F(Bookkeeping, ARefusedDriverInstallLeavesNoUserAction)
{
    // {CX} is installed and conflicts with the driver: its install is refused.
    // The user action recorded on the way must not be committed by the close.
    InstallerSession* session = Start("", {"{CX}"}, {"Setup"}, "<Conflicts><VelmoCode>{CX}</VelmoCode></Conflicts>");
    SessionPayload* driver = Operated("{DRV}", 0, kOperationSuccess);
    session->SetPayloadInstallDir(*driver, true);
    EXPECT_FALSE(session->UpdatePayloadInPDB(*driver));
    EXPECT_NE(State("{DRV}"), kPDBInstalled);
    EXPECT_TRUE(UserActions("{DRV}").empty());
    EXPECT_EQ(Value("{DRV}", "installedLanguages"), "<none>");
    EXPECT_EQ(driver->GetPDBData(), nullptr);
}

TEST_F(Bookkeeping, InstalledLanguagesAreJoinedOnce)
{
    InstallerSession* session = Start("", {"{P1}"});
    struct Step {
        const char* language;
        const char* expected;
    } steps[] = {{"en_US", "en_US"}, {"fr_FR", "en_US,fr_FR"}, {"en_US", "en_US,fr_FR"}};
    for (const Step& step : steps) {
        session->GetSessionProperties()["installLanguage"] = step.language;
        EXPECT_EQ(session->AddInstalledLanguage("{P1}", nullptr), kSqlOk);
        EXPECT_EQ(Value("{P1}", "installedLanguages"), step.expected);
        EXPECT_EQ(Value("{P1}", "installLanguage"), step.language);
    }
}

TEST_F(Bookkeeping, TheInstallLanguageFallsBackToTheDefaultThenEnglish)
{
    InstallerSession* session = Start();
    auto& properties = session->GetSessionProperties();
    properties["installLanguage"] = "";
    properties["defaultLanguage"] = "ja_JP";
    EXPECT_EQ(session->GetInstallLanguage(), "ja_JP");
    properties["installLanguage"] = "";
    properties["defaultLanguage"] = "";
    EXPECT_EQ(session->GetInstallLanguage(), "en_US");
    EXPECT_EQ(properties["installLanguage"], "en_US");
}

TEST_F(Bookkeeping, TheConfigDataFollowsInstallAndRemoval)
{
    InstallerSession* session = Start();
    SessionPayload* p1 = Operated("{P1}", 0, kOperationSuccess);
    session->SetPayloadInstallDir(*p1, true);
    ASSERT_TRUE(session->UpdatePayloadInPDB(*p1));
    const long long before = static_cast<long long>(time(nullptr));
    EXPECT_TRUE(RecordPayloadInConfigDB(*session, *p1));
    const std::string date = ConfigValue("{P1}", "InstallDate");
    ASSERT_NE(date, "<none>");
    EXPECT_LE(std::llabs(std::stoll(date) - before), 5);
    EXPECT_EQ(ConfigValue("{P1}", "installedLanguages"), "en_US");

    // A removal while the payload's row still says installed changes nothing.
    p1 = Operated("{P1}", 2, kOperationSuccess);
    EXPECT_FALSE(RecordPayloadInConfigDB(*session, *p1));
    EXPECT_EQ(ConfigValue("{P1}", "InstallDate"), date);

    // Once the row is gone the configuration data goes too.
    PDBHandle* pdb = nullptr;
    ASSERT_EQ(PDBOpen(&pdb), kSqlOk);
    ASSERT_EQ(PDBDeletePayload(pdb, "{P1}"), kSqlOk);
    ASSERT_EQ(PDBClose(pdb), kSqlOk);
    RecordPayloadInConfigDB(*session, *p1);
    EXPECT_EQ(ConfigValue("{P1}", "InstallDate"), "<none>");
    EXPECT_EQ(ConfigValue("{P1}", "installedLanguages"), "<none>");
}

TEST_F(Bookkeeping, TheDriverEntryGoesWithTheLastInstalledPayload)
{
    InstallerSession* session = Start();
    SessionPayload* p1 = Operated("{P1}", 0, kOperationSuccess);
    session->SetPayloadInstallDir(*p1, true);
    ASSERT_TRUE(session->UpdatePayloadInPDB(*p1));
    ASSERT_TRUE(session->UpdateDriverDataInPDB(true));
    ASSERT_NE(State("{DRV}"), -1);

    PDBHandle* pdb = nullptr;
    ASSERT_EQ(PDBOpen(&pdb), kSqlOk);
    ASSERT_EQ(PDBDeletePayload(pdb, "{P1}"), kSqlOk);
    ASSERT_EQ(PDBClose(pdb), kSqlOk);
    EXPECT_TRUE(session->UpdateDriverDataInPDB(false));
    EXPECT_EQ(State("{DRV}"), -1);
    EXPECT_TRUE(UserActions("{DRV}").empty());
}

// The driver payload that another product still depends on: counted as
// installed outside an uninstall run (its entry stays whole); in a run the
// workflow made an uninstall it is not counted, so the product's user
// actions go, while its row is kept for the product that needs it.
TEST_F(Bookkeeping, InAnUninstallRunADriverOthersDependOnKeepsOnlyItsRow)
{
    InstallerSession* session = Start();
    SessionPayload* driver = Operated("{DRV}", 0, kOperationSuccess);
    session->SetPayloadInstallDir(*driver, true);
    ASSERT_TRUE(session->UpdatePayloadInPDB(*driver));
    ASSERT_TRUE(session->UpdateDriverDataInPDB(true));
    ASSERT_EQ(State("{DRV}"), kPDBInstalled);
    ASSERT_EQ(UserActions("{DRV}"), (std::vector<std::string>{"QARN"}));
    PDBHandle* pdb = nullptr;
    ASSERT_EQ(PDBOpen(&pdb), kSqlOk);
    ASSERT_EQ(PDBAddPayload(pdb, "{ELSEWHERE}", "Other", "Elsewhere", "1.0", "2010", nullptr, nullptr), kSqlOk);
    ASSERT_EQ(PDBAddDependency(pdb, "{ELSEWHERE}", kDependencyCritical, "{DRV}"), kSqlOk);
    ASSERT_EQ(PDBClose(pdb), kSqlOk);

    // The option alone does not make an uninstall run.
    ASSERT_TRUE(app->ParseArguments({"Setup", "--uninstall=1"}));
    EXPECT_TRUE(session->UpdateDriverDataInPDB(false));
    EXPECT_EQ(State("{DRV}"), kPDBInstalled);
    EXPECT_EQ(UserActions("{DRV}"), (std::vector<std::string>{"QARN"}));

    app->masterProduct = true;
    EXPECT_TRUE(session->UpdateDriverDataInPDB(false));
    EXPECT_EQ(State("{DRV}"), kPDBInstalled) << "another product depends on it";
    EXPECT_TRUE(UserActions("{DRV}").empty());
}

TEST_F(Bookkeeping, AnExtensionsOnlyRunNeverTouchesTheDriverEntry)
{
    InstallerSession* session = Start("", {}, {"Setup", "--extensionsOnly=1"});
    if (!app->IsExtensionsOnly())
        GTEST_SKIP() << "option not taken from the command line";
    EXPECT_FALSE(session->UpdateDriverDataInPDB(true));
    EXPECT_EQ(State("{DRV}"), -1);
}

TEST_F(Bookkeeping, AFixedInstallFolderWinsOverTheDriversUnlessInstalled)
{
    InstallerSession* session = Start();
    SessionPayload* p1 = Record("{P1}");
    session->GetSessionProperties()["driverINSTALLDIR"] = "[AppsFolder]/Suite";
    session->GetSessionProperties()["AppsFolder"] = root.Path() + "/Apps";
    session->SetPayloadInstallDir(*p1, false);
    // Bracketed tokens are expanded from the session properties.
    EXPECT_EQ(session->GetSessionProperties()["INSTALLDIR"], root.Path() + "/Apps/Suite");
    p1->GetSessionData()->installDirFixed = true;
    p1->GetSessionData()->installDirDefault = root.Path() + "/Fixed";
    session->SetPayloadInstallDir(*p1, false);
    EXPECT_EQ(session->GetSessionProperties()["INSTALLDIR"], root.Path() + "/Fixed");
}

}  // namespace

namespace {

// A connection of the test that reads a database file, so that a writer's
// commit stays busy, until it goes.
class Reader {
public:
    explicit Reader(const std::string& path)
    {
        held = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
               sqlite3_exec(db_, "BEGIN; SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~Reader()
    {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
    }
    bool held = false;

private:
    sqlite3* db_ = nullptr;
};

std::string DataFile(const char* folder, const char* file)
{
    std::string data;
    GetInstallerDataFolder(data);
    return data + "/" + folder + "/" + file;
}

// The driver entry at the end of a run is kept only once committed: a
// commit that fails makes the step report failure, and nothing of it stays.
TEST_F(Bookkeeping, ADriverEntryWhoseCommitFailsIsReportedFailed)
{
    InstallerSession* session = Start();
    ASSERT_EQ(State("{DRV}"), -1);
    {
        Reader reader(DataFile(kPDBFolder, kPDBFileName));
        ASSERT_TRUE(reader.held);
        EXPECT_FALSE(session->UpdateDriverDataInPDB(true));
    }
    EXPECT_EQ(State("{DRV}"), -1);
    EXPECT_TRUE(UserActions("{DRV}").empty());
    EXPECT_TRUE(session->UpdateDriverDataInPDB(true)) << "the next try goes through";
    EXPECT_NE(State("{DRV}"), -1);
}

// The SQL function "fail_full()" fails its statement as a full disk would,
// on every connection the test program opens while it is given.
void FailFull(sqlite3_context* context, int, sqlite3_value**)
{
    sqlite3_result_error_code(context, SQLITE_FULL);
}
int AddFailFull(sqlite3* db, char**, const sqlite3_api_routines*)
{
    return sqlite3_create_function(db, "fail_full", 0, SQLITE_UTF8, nullptr, FailFull, nullptr, nullptr);
}
// Runs `add` on every connection the test program opens while it lives
// (the idle ones are closed, so that Setup opens new ones).
using ConnectionSetUp = int (*)(sqlite3*, char**, const sqlite3_api_routines*);
class EveryConnection {
public:
    explicit EveryConnection(ConnectionSetUp add) : add_(add)
    {
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(add_));
        SqlCloseIdleConnections();
    }
    ~EveryConnection()
    {
        SqlCloseIdleConnections();
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(add_));
    }
    EveryConnection(const EveryConnection&) = delete;
    EveryConnection& operator=(const EveryConnection&) = delete;

private:
    ConnectionSetUp add_;
};
class FailFullFunction : public EveryConnection {
public:
    FailFullFunction() : EveryConnection(AddFailFull) {}
};

// Runs sql on pdb.db from outside Setup's connections, which are then
// opened anew (the schema changed behind them).
void ChangePayloadDatabase(const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(DataFile(kPDBFolder, kPDBFileName).c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    SqlCloseIdleConnections();
}

// The driver entry written in a payload's turn is one of that payload's
// records: a write of it that fails with a database fault while the
// transaction stays open (a full disk met by a statement SQLite takes back
// alone) fails the payload, and nothing of the turn is kept; a write the
// database refuses leaves the entry to a later turn, and the payload stands.
TEST_F(Bookkeeping, ADriverEntryWriteThatFailsInATurnIsThatTurnsFailure)
{
    InstallerSession* session = Start();
    FailFullFunction function;
    const struct {
        const char* name;
        const char* fails;  // the trigger's body at the driver's last write of its entry
        bool payloadFails;
    } cases[] = {
        {"a full disk", "SELECT fail_full();", true},
        {"a refused write", "SELECT RAISE(ABORT, 'no folder');", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChangePayloadDatabase(std::string("DROP TRIGGER IF EXISTS fail_driver_dir;"
                                          "CREATE TRIGGER fail_driver_dir BEFORE INSERT ON payload_data WHEN "
                                          "NEW.PayloadID = '{DRV}' AND NEW.key = 'INSTALLDIR' BEGIN ") +
                              c.fails + " END");
        SessionPayload* p1 = Operated("{P1}", 0, kOperationSuccess);
        session->SetPayloadInstallDir(*p1, true);
        bool driverDataPending = true;
        EXPECT_EQ(session->RecordPayloadOutcome(*p1, driverDataPending), !c.payloadFails);
        ExpectTurnWithoutTheDriverEntry(p1, c.payloadFails, driverDataPending);
    }
    // Once the database takes it, the next turn writes the entry.
    ChangePayloadDatabase("DROP TRIGGER fail_driver_dir");
    ExpectNextTurnWritesTheDriverEntry(session);
}

// SQLite's own allocator, wrapped before SQLite starts so that one
// allocation can fail on cue, as on a machine that ran out of memory for a
// moment: the next one after FailNextAllocation(), and none after it.
sqlite3_mem_methods g_memory{};
std::atomic<bool> g_failNextAllocation{false};
void* MaybeMalloc(int bytes)
{
    return g_failNextAllocation.exchange(false) ? nullptr : g_memory.xMalloc(bytes);
}
void* MaybeRealloc(void* p, int bytes)
{
    return g_failNextAllocation.exchange(false) ? nullptr : g_memory.xRealloc(p, bytes);
}
const bool g_allocatorWrapped = [] {
    if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &g_memory) != SQLITE_OK)
        return false;
    sqlite3_mem_methods wrapped = g_memory;
    wrapped.xMalloc = MaybeMalloc;
    wrapped.xRealloc = MaybeRealloc;
    return sqlite3_config(SQLITE_CONFIG_MALLOC, &wrapped) == SQLITE_OK;
}();

// What preparing the driver's user action meets, on every connection where
// AddUserActionFault runs: SQLite refuses the statement (an authorizer's
// denial), or the next allocation fails.
enum class PrepareFault { kDenied, kOutOfMemory };
PrepareFault g_prepareFault = PrepareFault::kDenied;

int FaultAtUserAction(void*, int action, const char* table, const char*, const char*, const char*)
{
    if (action != SQLITE_INSERT || table == nullptr || std::strcmp(table, "user_actions") != 0)
        return SQLITE_OK;
    if (g_prepareFault == PrepareFault::kDenied)
        return SQLITE_DENY;
    g_failNextAllocation = true;
    return SQLITE_OK;
}
int AddUserActionFault(sqlite3* db, char**, const sqlite3_api_routines*)
{
    return sqlite3_set_authorizer(db, FaultAtUserAction, nullptr);
}

// The driver entry's write that fails while it is prepared counts as one
// that fails while it runs: a database fault (no memory) fails the payload
// and nothing of the turn is kept; a statement SQLite refuses leaves the
// entry to a later turn, and the payload stands.
TEST_F(Bookkeeping, ADriverEntryWriteThatFailsToPrepareInATurnIsThatTurnsFailure)
{
    ASSERT_TRUE(g_allocatorWrapped) << "SQLite started before the test could wrap its allocator";
    InstallerSession* session = Start();
    const struct {
        const char* name;
        PrepareFault fault;
        bool payloadFails;
    } cases[] = {
        {"no memory", PrepareFault::kOutOfMemory, true},
        {"refused by SQLite", PrepareFault::kDenied, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_prepareFault = c.fault;
        SessionPayload* p1 = Operated("{P1}", 0, kOperationSuccess);
        session->SetPayloadInstallDir(*p1, true);
        bool driverDataPending = true;
        bool recorded = false;
        {
            EveryConnection fault(AddUserActionFault);
            recorded = session->RecordPayloadOutcome(*p1, driverDataPending);
        }
        EXPECT_FALSE(g_failNextAllocation) << "the user action was prepared in the turn";
        EXPECT_EQ(recorded, !c.payloadFails);
        ExpectTurnWithoutTheDriverEntry(p1, c.payloadFails, driverDataPending);
    }
    // Prepared as it should be, the next turn writes the entry.
    ExpectNextTurnWritesTheDriverEntry(session);
}

// The product's entry goes in the turn of its last payload's removal, or
// that removal fails: no state on disk holds an entry of a product with
// nothing installed.
TEST_F(Bookkeeping, AProductEntryThatCannotGoWithTheLastRemovalFailsIt)
{
    InstallerSession* session = Start("", {"{P1}"});
    ASSERT_TRUE(session->UpdateDriverDataInPDB(true));
    ASSERT_NE(State("{DRV}"), -1);
    FailFullFunction function;
    ChangePayloadDatabase(
        "CREATE TRIGGER keep_driver BEFORE DELETE ON payloads WHEN OLD.PayloadID = '{DRV}' BEGIN SELECT fail_full(); "
        "END");
    SessionPayload* p1 = Operated("{P1}", 2, kOperationSuccess);
    bool driverDataPending = true;
    EXPECT_FALSE(session->RecordPayloadOutcome(*p1, driverDataPending));
    EXPECT_EQ(p1->GetOperationResult()->status, kOperationFailed);
    EXPECT_EQ(State("{P1}"), kPDBInstalled);
    EXPECT_NE(State("{DRV}"), -1);
    EXPECT_EQ(UserActions("{DRV}"), std::vector<std::string>{"QARN"});
}

// A write to pcd.db that fails loses that database's writes of the payload
// (never part of them), while the payload and its other records stay.
TEST_F(Bookkeeping, AConfigurationWriteThatFailsLosesAllOfThatDatabasesWrites)
{
    InstallerSession* session = Start();
    ASSERT_EQ(ConfigValue("{P1}", "InstallDate"), "<none>");  // the configuration database exists
    sqlite3* pcd = nullptr;
    ASSERT_EQ(sqlite3_open(DataFile(kPCDFolder, kPCDFileName).c_str(), &pcd), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(pcd,
                           "CREATE TRIGGER refuse_date BEFORE INSERT ON domain_data WHEN NEW.key = 'InstallDate' BEGIN"
                           " SELECT RAISE(ABORT, 'no date'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(pcd);
    SqlCloseIdleConnections();  // the schema changed behind the kept connections
    SessionPayload* p1 = Operated("{P1}", 0, kOperationSuccess);
    session->SetPayloadInstallDir(*p1, true);
    bool driverDataPending = true;
    EXPECT_TRUE(session->RecordPayloadOutcome(*p1, driverDataPending));
    EXPECT_EQ(State("{P1}"), kPDBInstalled);
    EXPECT_EQ(ConfigValue("{P1}", "InstallDate"), "<none>");
    EXPECT_EQ(ConfigValue("{P1}", "installedLanguages"), "<none>") << "written after the failed write, lost with it";
}

// A cache given up by its own commit (another process reads cache.db in a
// transaction, so the helper's commit waits out the busy time-out) was named
// by the line that gave it up: its records are not reported lost beside it,
// and pcd.db's records of the step stay.
TEST_F(Bookkeeping, ACacheGivenUpByItsOwnCommitIsNamedOnce)
{
    Start();
    PayloadRecordTransaction records;
    ASSERT_NE(records.Cache(), nullptr);
    ASSERT_FALSE(PCDCacheSkipped()) << root.LogText();
    EXPECT_EQ(PCDSetDomainValue(records.Configuration(), 1, "{P1}", "Secret", "closed"), kSqlOk);
    EXPECT_EQ(PCDSetDomainValue(records.Cache(), 1, "{P1}", "Public", "open"), kSqlOk);

    // A reader of its own, holding SHARED until told.
    const std::string cache = DataFile(kPCDFolder, (std::string(kPCDCacheFolder) + "/" + kPCDCacheFileName).c_str());
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t reader = fork();
    if (reader == 0) {
        close(ready[0]);
        close(release[1]);
        sqlite3* db = nullptr;
        const bool reading =
            sqlite3_open_v2(cache.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, "BEGIN; SELECT count(*) FROM domain_data", nullptr, nullptr, nullptr) == SQLITE_OK;
        char c = reading ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1 || read(release[0], &c, 1) < 0)
            _exit(3);
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');

    EXPECT_TRUE(records.CommitPayloads());
    EXPECT_EQ(records.CommitConfiguration(), std::vector<std::string>{});
    EXPECT_TRUE(PCDCacheSkipped());
    close(release[1]);
    close(ready[0]);
    int status = 0;
    waitpid(reader, &status, 0);
    EXPECT_EQ(ConfigValue("{P1}", "Secret"), "closed");
    // The run's log, where the session put it.
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(root.Path() + "/Library/Logs/Velmo/Installers"))
        log += payload_session_test::ReadText(entry.path().string());
    const auto linesWith = [&](const std::string& text) {
        int n = 0;
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);)
            n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    };
    EXPECT_EQ(linesWith(kPCDCacheFileName), 1) << log;
    EXPECT_EQ(linesWith("stays locked by another process"), 1) << log;
}

}  // namespace
