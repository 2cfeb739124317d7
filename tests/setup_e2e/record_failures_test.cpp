// The databases failing Setup during a payload's bookkeeping, while another
// process holds a lock on them: a payload whose payload-database records
// cannot be committed is a failed payload and leaves nothing of itself in
// any database; a product-configuration cache that cannot be committed, or
// is locked through a whole run, costs only its own writes and stalls the
// run once at most.
//
// The lock is an SQLite transaction of the test process: a reader of pdb.db
// keeps Setup's commit from finishing (busy after its time-out), an
// exclusive transaction on cache.db keeps Setup from reading it at all.
// Every payload of the source imports a configuration document, so each
// turn writes pdb.db, pcd.db and cache.db.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/setup_e2e/E2EFixture.h"

namespace {

using e2e::FolderEvents;
using e2e::SetupRun;
using e2e::SmallFileSystem;
using e2e::Workspace;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kCodes[] = {e2e::kConverter, e2e::kViewer, e2e::kFrench, e2e::kPlugins};

// An SQLite connection of the test process holding a lock on a database
// file until it is released (or goes).
class HeldLock {
public:
    // "BEGIN; SELECT ..." holds a shared lock (writers cannot commit);
    // "BEGIN EXCLUSIVE" an exclusive one (nobody else reads or writes).
    HeldLock(const std::string& path, bool exclusive)
    {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            return;
        sqlite3_busy_timeout(db_, 5000);  // Setup may be committing right then
        const char* sql = exclusive ? "BEGIN EXCLUSIVE" : "BEGIN; SELECT count(*) FROM sqlite_master";
        held_ = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~HeldLock() { Release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    bool Held() const { return held_; }
    void Release()
    {
        if (db_ != nullptr) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db_);
            db_ = nullptr;
        }
    }

private:
    sqlite3* db_ = nullptr;
    bool held_ = false;
};

// The rows of a database that name the code; empty when there are none.
std::string RowsOf(const std::string& db, const std::string& query, const std::string& code)
{
    std::string rows;
    sqlite3* handle = nullptr;
    sqlite3_stmt* step = nullptr;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(handle, query.c_str(), -1, &step, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(step, 1, code.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(step) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(step); ++i) {
                const unsigned char* text = sqlite3_column_text(step, i);
                rows += std::string(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL") + " ";
            }
            rows += "\n";
        }
    }
    sqlite3_finalize(step);
    sqlite3_close(handle);
    return rows;
}

int CountOf(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A row of the tables whose payload fails on its records.
struct FailedTurn {
    const char* name;
    std::string code;
    bool thirdParty;
    std::string failure;  // its DW050 line
    int exitCode;
};

class RecordFailures : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string blocker = e2e::DeployBlocker(ws); !blocker.empty())
            GTEST_SKIP() << blocker;
        control = ws.Path() + "/control";
        source = e2e::MakeHeldKvxSource(ws, CUSTOM_ACTION_LIBRARY, control);
        ASSERT_FALSE(HasFailure());
    }

    // The machine below the compat root, kept and put back between rows.
    void TakeSnapshot() const
    {
        fs::copy(ws.Root(), ws.Path() + "/snapshot", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    void RestoreSnapshot() const
    {
        fs::remove_all(ws.Root());
        fs::copy(ws.Path() + "/snapshot", ws.Root(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        for (const auto& entry : fs::directory_iterator(control))
            fs::remove_all(entry.path());
    }

    std::string Pdb() const { return ws.DatabaseFolder() + "/pdb.db"; }
    std::string PcdFolder() const { return ws.AtRoot("Library/Application Support/Velmo/Velmo PCD"); }
    std::string Pcd() const { return PcdFolder() + "/pcd.db"; }
    std::string Cache() const { return PcdFolder() + "/cache/cache.db"; }

    // What the three databases keep of the code.
    std::string PdbRows(const std::string& code) const
    {
        return RowsOf(Pdb(), "SELECT PayloadID, installState FROM payloads WHERE PayloadID = ?1", code) +
               RowsOf(Pdb(), "SELECT key, value FROM payload_data WHERE PayloadID = ?1", code);
    }
    std::string PcdRows(const std::string& db, const std::string& code) const
    {
        return RowsOf(db, "SELECT key, value FROM domain_data WHERE subDomain = ?1", code);
    }
    // Nothing of a payload whose records failed stays in any database, and
    // every database is whole.
    void ExpectNothingLeftOf(const std::string& code) const
    {
        if (code == e2e::kViewer) {
            // The driver entry, added in the first payload's turn, stands for
            // the product while any payload is installed; nothing of the
            // driver's own records of its turn is there.
            EXPECT_NE(e2e::InstallState(ws, code), 2);
            EXPECT_EQ(RowsOf(Pdb(),
                             "SELECT key FROM payload_data WHERE PayloadID = ?1 AND key NOT IN ('INSTALLDIR', "
                             "'installLanguage', 'installedLanguages')",
                             code),
                      "")
                << "left in pdb.db";
        } else {
            EXPECT_EQ(PdbRows(code), "") << "left in pdb.db";
        }
        EXPECT_EQ(PcdRows(Pcd(), code), "") << "left in pcd.db";
        EXPECT_EQ(PcdRows(Cache(), code), "") << "left in cache.db";
        for (const std::string& db : ws.Databases())
            EXPECT_EQ(e2e::IntegrityCheck(db), "ok") << db;
    }

    // The install, with `act` run in the payload's turn (held at its
    // pre-payload hook; for a third-party payload after the operation's own
    // commit of its record); what it returns is kept until the turn has
    // ended, and null means it could not act.
    SetupRun InstallActingInTurnOf(
        const std::string& code, bool thirdParty, const std::function<std::shared_ptr<void>()>& act, bool& acted,
        const std::function<void()>& prepare = [] {})
    {
        acted = false;
        const std::string moment = "hook1." + code;
        e2e::WriteText(control + "/hold." + moment, "");
        std::thread actor;
        const SetupRun run = ws.Deploy(source, "install.xml", {}, {}, [&](pid_t) {
            actor = std::thread([&] {
                const auto deadline = Clock::now() + std::chrono::seconds(60);
                while (!fs::exists(control + "/reached." + moment) && Clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                FolderEvents events(ws.DatabaseFolder(), IN_DELETE | IN_MOVED_FROM);
                if (!fs::exists(ws.DatabaseFolder() + "/pdb.db_preserved") || !events.Ok()) {
                    why = fs::exists(control + "/reached." + moment) ? "no preserved copy in the turn"
                                                                     : "the hook was not reached";
                    e2e::WriteText(control + "/go." + moment, "");
                    return;
                }
                // Whatever can be done ahead, so that acting takes no time.
                prepare();
                std::shared_ptr<void> held;
                if (!thirdParty)
                    held = act();
                e2e::WriteText(control + "/go." + moment, "");
                if (thirdParty) {
                    // The operation commits the payload's own record first.
                    if (!events.WaitFor([](const std::string& name) { return name == "pdb.db-journal"; }, 60000)) {
                        why = "the operation committed nothing";
                        return;
                    }
                    held = act();
                }
                acted = held != nullptr;
                if (!acted)
                    why = "could not act in the turn";
                events.WaitFor([](const std::string& name) { return name == "pdb.db_preserved"; }, 60000);
            });
        });
        if (actor.joinable())
            actor.join();
        fs::remove(control + "/hold." + moment);
        return run;
    }

    // The install, with a lock of `file` taken in the payload's turn and
    // released once the turn has ended.
    SetupRun InstallLockedInTurnOf(const std::string& code, const std::string& file, bool thirdParty, bool& locked)
    {
        return InstallActingInTurnOf(
            code, thirdParty,
            [&]() -> std::shared_ptr<void> {
                auto lock = std::make_shared<HeldLock>(file, false);
                return lock->Held() ? lock : nullptr;
            },
            locked);
    }

    Workspace ws;
    std::string control;
    std::string source;
    std::string why;  // why a lock was not taken
};

// A pdb.db commit that fails during one payload's records: that payload
// failed, and no database keeps anything of it.
TEST_F(RecordFailures, PayloadDatabaseCommitThatFailsFailsThePayload)
{
    const FailedTurn cases[] = {
        {"a third-party payload, its own record already committed", e2e::kConverter, true,
         "Sample Converter: Install failed", 6},
        {"a payload of the suite's own type", e2e::kPlugins, false, "Velmo Viewer Plug-ins: Install failed", 6},
        // Its language pack cannot follow it, which then names the reason.
        {"the driver", e2e::kViewer, false, "Velmo Viewer: ", 7},
    };
    TakeSnapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RestoreSnapshot();
        bool locked = false;
        const SetupRun run = InstallLockedInTurnOf(c.code, Pdb(), c.thirdParty, locked);
        const std::string logs = ws.Logs();
        ASSERT_TRUE(locked) << why << "\n" << logs;
        EXPECT_EQ(run.exitCode, c.exitCode) << run.Describe() << logs;
        const std::string result = e2e::ResultText(run);
        const size_t fail = result.find("fail:");
        ASSERT_NE(fail, std::string::npos) << result;
        EXPECT_NE(result.find(c.code, fail), std::string::npos) << result;
        EXPECT_NE(logs.find("DW050:  - " + c.failure), std::string::npos) << logs;
        EXPECT_NE(logs.find("Unable to commit the records of payload " + c.code), std::string::npos) << logs;
        if (c.thirdParty) {
            EXPECT_NE(logs.find("Third party payload completed.  Testing return code: 0"), std::string::npos);
        }
        // The post-payload hook saw the failure.
        EXPECT_NE(logs.find("Calling the ROLLBACK custom action code for pre-install for payload " + c.code),
                  std::string::npos)
            << logs;
        ExpectNothingLeftOf(c.code);
        EXPECT_FALSE(fs::exists(Pdb() + "_preserved"));
        if (c.code == e2e::kViewer) {
            // Its extensions cannot follow a driver that failed.
            for (const char* extension : {e2e::kFrench, e2e::kPlugins}) {
                EXPECT_NE(e2e::InstallState(ws, extension), 2) << extension;
                EXPECT_NE(result.find(extension, fail), std::string::npos) << result;
            }
            EXPECT_NE(logs.find("DW036: Payload cannot be installed due to dependent operation failure"),
                      std::string::npos);
        }
        // The other payloads that could go on were recorded, with their values.
        for (const std::string& other : kCodes) {
            if (other == c.code || c.code == e2e::kViewer)
                continue;
            EXPECT_EQ(e2e::InstallState(ws, other), 2) << other;
            EXPECT_NE(PcdRows(Cache(), other), "") << other;
        }
    }
}

// The disk under the databases fills in a payload's turn: SQLite gives up
// the payload database's transaction at the first write that needs room.
// That payload failed, the log names the database and the cause, nothing of
// it stays in any database, and once the space is back the same deployment
// ends 0.
TEST_F(RecordFailures, FullDiskInAPayloadsTurnFailsThePayloadAndSaysWhy)
{
    const FailedTurn cases[] = {
        {"a third-party payload, its own record already committed", e2e::kConverter, true,
         "Sample Converter: Install failed", 6},
        {"the driver", e2e::kViewer, false, "Velmo Viewer: ", 7},
    };
    TakeSnapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RestoreSnapshot();
        SmallFileSystem disk(ws.AtRoot("Library/Application Support/Velmo"), "24m");
        ASSERT_EQ(disk.Error(), "");
        bool filled = false;
        // All but a little room is taken ahead; the rest at the moment.
        const SetupRun run = InstallActingInTurnOf(
            c.code, c.thirdParty,
            [&]() -> std::shared_ptr<void> { return disk.Fill() ? std::make_shared<int>(0) : nullptr; }, filled,
            [&] { disk.Fill(2 << 20); });
        const std::string logs = ws.Logs();
        ASSERT_TRUE(filled) << why << "\n" << logs;
        // The disk stays full to the end of the run: a later turn may find
        // room (what the failed turn gave back) or fail the same way, which
        // its language pack's driver then reports (7).
        EXPECT_TRUE(run.exitCode == c.exitCode || run.exitCode == 7) << run.Describe() << logs;
        const std::string result = e2e::ResultText(run);
        const size_t fail = result.find("fail:");
        ASSERT_NE(fail, std::string::npos) << result;
        EXPECT_NE(result.find(c.code, fail), std::string::npos) << result;
        // Every other payload is either recorded or failed (the
        // configuration databases may lose their writes of it: that costs
        // only them).
        for (const std::string& other : kCodes) {
            if (other == c.code || result.find(other, fail) != std::string::npos)
                continue;
            EXPECT_EQ(e2e::InstallState(ws, other), 2) << other;
        }
        EXPECT_NE(logs.find("DW050:  - " + c.failure), std::string::npos) << logs;
        EXPECT_NE(logs.find("Unable to commit the records of payload " + c.code), std::string::npos) << logs;
        EXPECT_NE(logs.find(ws.DatabaseFolder() + "/pdb.db: No space left on device"), std::string::npos) << logs;
        ExpectNothingLeftOf(c.code);

        disk.Empty();
        const SetupRun again = ws.Deploy(source, "install.xml");
        EXPECT_EQ(again.exitCode, 0) << again.Describe() << ws.Logs();
        for (const std::string& code : kCodes)
            EXPECT_EQ(e2e::InstallState(ws, code), 2) << code;
        for (const std::string& db : ws.Databases())
            EXPECT_EQ(e2e::IntegrityCheck(db), "ok") << db;
    }
}

// SQLite ends a payload's transaction itself and every write after it would
// go through: one statement of the payload's records is interrupted (as
// another thread's sqlite3_interrupt would; the preloaded setup-call-shim
// does it), the one whose result the step does not check. That payload
// failed, the log says why, nothing of it stays in any database, and the
// same deployment run again installs it.
TEST_F(RecordFailures, AWriteInterruptedInAPayloadsTurnFailsThePayload)
{
    // Its first run is the run's simulation's, which is rolled back anyway.
    ws.setupEnvironment = {std::string("LD_PRELOAD=") + SETUP_CALL_SHIM_PRELOAD,
                           "ZTEST_INTERRUPT_SQL='" + std::string(e2e::kPlugins) + "', '0', 'installedLanguages'",
                           "ZTEST_INTERRUPT_SQL_COUNT=2"};
    const SetupRun run = ws.Deploy(source, "install.xml");
    ws.setupEnvironment.clear();
    const std::string logs = ws.Logs();
    EXPECT_EQ(run.exitCode, 6) << run.Describe() << logs;
    const std::string result = e2e::ResultText(run);
    const size_t fail = result.find("fail:");
    ASSERT_NE(fail, std::string::npos) << result;
    EXPECT_NE(result.find(e2e::kPlugins, fail), std::string::npos) << result;
    EXPECT_NE(logs.find("DW050:  - Velmo Viewer Plug-ins: Install failed"), std::string::npos) << logs;
    EXPECT_NE(logs.find("Unable to commit the records of payload " + std::string(e2e::kPlugins)), std::string::npos)
        << logs;
    EXPECT_NE(logs.find(Pdb() + ": interrupted"), std::string::npos) << logs;
    ExpectNothingLeftOf(e2e::kPlugins);
    for (const std::string& other : kCodes) {
        if (other == e2e::kPlugins)
            continue;
        EXPECT_EQ(e2e::InstallState(ws, other), 2) << other;
        EXPECT_NE(PcdRows(Cache(), other), "") << other;
    }

    const SetupRun again = ws.Deploy(source, "install.xml");
    EXPECT_EQ(again.exitCode, 0) << again.Describe() << ws.Logs();
    EXPECT_EQ(e2e::InstallState(ws, e2e::kPlugins), 2);
    EXPECT_EQ(e2e::PayloadValue(ws, e2e::kPlugins, "installedLanguages"), "fr_FR");
}

// A cache.db or pcd.db commit that fails costs that database its writes,
// logged once; the payload succeeds with the records of the other two.
TEST_F(RecordFailures, ConfigurationCommitThatFailsOnlyLogs)
{
    const struct {
        const char* name;
        bool cache;
    } cases[] = {{"cache.db", true}, {"pcd.db", false}};
    TakeSnapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RestoreSnapshot();
        const std::string lost = c.cache ? Cache() : Pcd();
        const std::string kept = c.cache ? Pcd() : Cache();
        bool locked = false;
        const SetupRun run = InstallLockedInTurnOf(e2e::kFrench, lost, false, locked);
        const std::string logs = ws.Logs();
        ASSERT_TRUE(locked) << why << "\n" << logs;
        EXPECT_EQ(run.exitCode, 0) << run.Describe() << logs;
        const std::string result = e2e::ResultText(run);
        EXPECT_LT(result.find(e2e::kFrench), result.find("{|}repair:")) << "installed: " << result;
        EXPECT_EQ(e2e::InstallState(ws, e2e::kFrench), 2);
        EXPECT_NE(PdbRows(e2e::kFrench), "");
        EXPECT_NE(PcdRows(kept, e2e::kFrench), "") << "kept its writes";
        EXPECT_EQ(PcdRows(lost, e2e::kFrench), "");
        // A cache given up by its own commit is named once, as the cache; a
        // pcd.db commit that fails is named as the payload's lost records.
        const std::string recordsLost = "Unable to commit the configuration records of payload " +
                                        std::string(e2e::kFrench) + " Velmo Viewer French 1.0.0.0 to " + lost;
        EXPECT_EQ(e2e::LogLinesHolding(logs, recordsLost), c.cache ? 0 : 1) << logs;
        if (c.cache) {
            EXPECT_EQ(e2e::LogLinesHolding(logs, "The product-configuration cache " + lost + " "), 1) << logs;
        }
        EXPECT_EQ(logs.find("DW050"), std::string::npos) << logs;
        for (const std::string& db : ws.Databases())
            EXPECT_EQ(e2e::IntegrityCheck(db), "ok") << db;
    }
}

// Another process holds cache.db exclusively through a whole install: the run
// ends 0, waits for the cache once, says so once, and loses nothing but the
// cache's own values.
TEST_F(RecordFailures, CacheLockedThroughTheRunStallsItOnce)
{
    // How long the same install takes with nothing locked.
    Workspace baseline;
    const std::string baselineSource = baseline.MakeSource();
    auto start = Clock::now();
    ASSERT_EQ(baseline.Deploy(baselineSource, "install.xml").exitCode, 0) << baseline.Logs();
    const auto unlocked = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();

    // Another installer program made the cache first.
    fs::create_directories(PcdFolder() + "/cache");
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(Cache().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE other_program (k TEXT)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    HeldLock lock(Cache(), true);
    ASSERT_TRUE(lock.Held());
    start = Clock::now();
    const SetupRun run = ws.Deploy(source, "install.xml");
    const auto locked = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    lock.Release();
    const std::string logs = ws.Logs();
    EXPECT_EQ(run.exitCode, 0) << run.Describe() << logs;
    // The cache costs only its own values: every payload's protected value
    // and its records are in pcd.db, nothing of the run is in the cache.
    for (const std::string& code : kCodes) {
        EXPECT_EQ(e2e::InstallState(ws, code), 2) << code;
        const std::string rows = PcdRows(Pcd(), code);
        EXPECT_NE(rows.find("Secret closed"), std::string::npos) << code << "\n" << rows;
        EXPECT_NE(rows.find("KVXConfigPath "), std::string::npos) << code << "\n" << rows;
        EXPECT_EQ(PcdRows(Cache(), code), "") << code;
    }
    // One busy time-out (2 s) at most, with room for a loaded machine.
    EXPECT_LT(locked - unlocked, 3500) << "unlocked " << unlocked << " ms, locked " << locked << " ms";
    // Once in the run (the log's closing summary repeats its errors).
    EXPECT_EQ(CountOf(logs, "\nThe product-configuration cache "), 1) << logs;
    EXPECT_NE(logs.find(Cache() + " stays locked by another process: its writes are skipped for this run"),
              std::string::npos)
        << logs;
}

}  // namespace
