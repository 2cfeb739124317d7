#include "setup/model/PCD.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "compat/FolderFiles.h"
#include "compat/UnprivilegedHelper.h"
#include "setup/model/PCDCacheHelper.h"
#include "setup/platform/LogFactory.h"
#include "setup/platform/Logger.h"

const char* const kPCDFolder = "Velmo PCD";
const char* const kPCDFileName = "pcd.db";
const char* const kPCDCacheFolder = "cache";
const char* const kPCDCacheFileName = "cache.db";

namespace {

#define PCD_META_TABLE "CREATE TABLE pcd_meta (key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (key))"
#define PCD_DOMAIN_DATA_TABLE                                                                     \
    "CREATE TABLE domain_data (domain TEXT NOT NULL, subDomain TEXT NOT NULL, key TEXT NOT NULL," \
    " value TEXT, PRIMARY KEY (domain, subDomain, key))"
#define PCD_META_ROWS                                                   \
    "INSERT INTO pcd_meta (key, value) VALUES ('schema_version', '1')", \
        "INSERT INTO pcd_meta (key, value) VALUES ('schema_compatibility_version', '1')"

// The references are declarative only; the triggers check and cascade.
const char* const kPCDSchemaV1[] = {
    PCD_META_TABLE,

    "CREATE TABLE qarn_payload ("
    " payloadID TEXT NOT NULL,"
    " productFamily TEXT NOT NULL,"
    " productName TEXT NOT NULL,"
    " version TEXT NOT NULL,"
    " PRIMARY KEY (payloadID))",

    "CREATE TABLE qarn_collection ("
    " collectionID TEXT NOT NULL,"
    " collectionPayloadID TEXT NOT NULL REFERENCES qarn_payload (payloadID) ON DELETE RESTRICT,"
    " tsInstalled INT,"
    " tsModified INT,"
    " PRIMARY KEY (collectionID))",

    "CREATE TABLE qarn_collection_payload ("
    " collectionID TEXT NOT NULL REFERENCES qarn_collection (collectionID) ON DELETE CASCADE,"
    " payloadID TEXT NOT NULL REFERENCES qarn_payload (payloadID) ON DELETE RESTRICT,"
    " installState INT NOT NULL DEFAULT 0,"
    " tsInstalled INTEGER,"
    " PRIMARY KEY (collectionID, payloadID))",

    "CREATE TABLE qarn_payload_constraint ("
    " payloadID TEXT NOT NULL REFERENCES qarn_payload (payloadID) ON DELETE CASCADE,"
    " payloadIDb TEXT NOT NULL,"
    " constraintType INTEGER NOT NULL,"
    " PRIMARY KEY (payloadID, payloadIDb, constraintType))",

    "CREATE TABLE collection_data ("
    " collectionID TEXT NOT NULL REFERENCES qarn_collection (collectionID),"
    " domain TEXT NOT NULL,"
    " key TEXT NOT NULL,"
    " value TEXT,"
    " PRIMARY KEY (collectionID, domain, key))",

    "CREATE TABLE payload_data ("
    " payloadID TEXT NOT NULL REFERENCES qarn_payload (payloadID),"
    " domain TEXT NOT NULL,"
    " key TEXT NOT NULL,"
    " value TEXT,"
    " PRIMARY KEY (payloadID, domain, key))",

    PCD_DOMAIN_DATA_TABLE,

    "CREATE TRIGGER ctd_qarn_payload BEFORE DELETE ON qarn_payload FOR EACH ROW BEGIN"
    " DELETE FROM qarn_collection_payload WHERE payloadID = OLD.payloadID;"
    " DELETE FROM qarn_payload_constraint WHERE payloadID = OLD.payloadID;"
    " DELETE FROM payload_data WHERE payloadID = OLD.payloadID;"
    " END",

    "CREATE TRIGGER cti_collection_data BEFORE INSERT ON collection_data FOR EACH ROW BEGIN"
    " SELECT RAISE(ABORT, 'cti_collection_data: collectionID is invalid.')"
    " WHERE (SELECT collectionID FROM qarn_collection WHERE collectionID = NEW.collectionID) IS NULL;"
    " END",

    "CREATE TRIGGER ctu_collection_data BEFORE UPDATE ON collection_data FOR EACH ROW BEGIN"
    " SELECT RAISE(ABORT, 'ctu_collection_data: collectionID is invalid.')"
    " WHERE (SELECT collectionID FROM qarn_collection WHERE collectionID = NEW.collectionID) IS NULL;"
    " END",

    "CREATE TRIGGER cti_payload_data BEFORE INSERT ON payload_data FOR EACH ROW BEGIN"
    " SELECT RAISE(ABORT, 'cti_payload_data: payloadID is invalid.')"
    " WHERE (SELECT payloadID FROM qarn_payload WHERE payloadID = NEW.payloadID) IS NULL;"
    " END",

    "CREATE TRIGGER ctu_payload_data BEFORE UPDATE ON payload_data FOR EACH ROW BEGIN"
    " SELECT RAISE(ABORT, 'ctu_payload_data: payloadID is invalid.')"
    " WHERE (SELECT payloadID FROM qarn_payload WHERE payloadID = NEW.payloadID) IS NULL;"
    " END",

    "CREATE TRIGGER ctd_qarn_collection BEFORE DELETE ON qarn_collection FOR EACH ROW BEGIN"
    " DELETE FROM qarn_collection_payload WHERE collectionID = OLD.collectionID;"
    " DELETE FROM qarn_payload WHERE payloadID NOT IN (SELECT payloadID FROM qarn_collection_payload);"
    " DELETE FROM collection_data WHERE collectionID = OLD.collectionID;"
    " END",

    "CREATE TRIGGER cti_qarn_collection_payload BEFORE INSERT ON qarn_collection_payload FOR EACH ROW BEGIN"
    " SELECT RAISE(ABORT, 'cti_qarn_collection_payload: collectionID is invalid.')"
    " WHERE (SELECT collectionID FROM qarn_collection WHERE collectionID = NEW.collectionID) IS NULL;"
    " SELECT RAISE(ABORT, 'cti_qarn_collection_payload: payloadID is invalid.')"
    " WHERE (SELECT payloadID FROM qarn_payload WHERE payloadID = NEW.payloadID) IS NULL;"
    " END",

    "CREATE TRIGGER ctu_qarn_collection_payload BEFORE UPDATE ON qarn_collection_payload FOR EACH ROW BEGIN"
    " SELECT RAISE(ABORT, 'ctu_qarn_collection_payload: collectionID is invalid.')"
    " WHERE (SELECT collectionID FROM qarn_collection WHERE collectionID = NEW.collectionID) IS NULL;"
    " SELECT RAISE(ABORT, 'ctu_qarn_collection_payload: payloadID is invalid.')"
    " WHERE (SELECT payloadID FROM qarn_payload WHERE payloadID = NEW.payloadID) IS NULL;"
    " END",

    "CREATE TRIGGER ctd_qarn_collection_payload BEFORE DELETE ON qarn_collection_payload FOR EACH ROW"
    " WHEN OLD.installState <> 0 BEGIN"
    " SELECT RAISE(ABORT, 'ctd_qarn_collection_payload: Payload must be marked as uninstalled before removing');"
    " END",

    "CREATE TRIGGER cti_qarn_payload_constraint BEFORE INSERT ON qarn_payload_constraint FOR EACH ROW BEGIN"
    " SELECT RAISE(ABORT, 'cti_qarn_payload_constraint: payloadID is invalid.')"
    " WHERE (SELECT payloadID FROM qarn_payload WHERE payloadID = NEW.payloadID) IS NULL;"
    " END",

    "CREATE TRIGGER ctu_qarn_payload_constraint BEFORE UPDATE ON qarn_payload_constraint FOR EACH ROW BEGIN"
    " SELECT RAISE(ABORT, 'ctu_qarn_payload_constraint: payloadID is invalid.')"
    " WHERE (SELECT payloadID FROM qarn_payload WHERE payloadID = NEW.payloadID) IS NULL;"
    " END",

    PCD_META_ROWS,
    nullptr,
};

const char* const kCacheSchemaV1[] = {PCD_META_TABLE, PCD_DOMAIN_DATA_TABLE, PCD_META_ROWS, nullptr};

// Version 2 changes nothing (and so runs again at every open).
const char* const kEmptyVersion[] = {nullptr};

const SqlStatementList kPCDLists[] = {kPCDSchemaV1, kEmptyVersion, nullptr};
const SqlStatementList kCacheLists[] = {kCacheSchemaV1, kEmptyVersion, nullptr};

bool PCDFolders(std::string& pcdFolder, std::string& cacheFolder)
{
    std::string data;
    return GetInstallerDataFolder(data) && JoinDbPath(data, kPCDFolder, pcdFolder) &&
           JoinDbPath(pcdFolder, kPCDCacheFolder, cacheFolder);
}

SqlResult OpenInto(PCDHandle** out, const std::string& folder, const char* file, SqlStatementLists lists,
                   bool groupWritable)
{
    return SqlOpenHandle(out, folder, file, lists, groupWritable, false, kSqlKindProductConfiguration);
}

// The busy time-out every connection has, and what a cache request may take
// beyond it: its commit's writes and syncs, and the helper's start.
constexpr int kCacheBusyTimeoutMs = 2000;
constexpr int kCacheCommitMarginMs = 2000;

// What an honest request may take on a slow disk: a commit or a close syncs
// the journal and the file, an open may also start the helper and write the
// schema; a write inside a transaction only reaches the page cache.
std::chrono::milliseconds Allowance(CacheRequestKind kind)
{
    switch (kind) {
        case CacheRequestKind::kOpen:
        case CacheRequestKind::kCommit:
        case CacheRequestKind::kClose:
            return std::chrono::milliseconds(250);
        default:
            return std::chrono::milliseconds(50);
    }
}

// An answer is small: a code, a number, a reason and a few lines. Anything
// beyond these caps is a broken answer.
constexpr std::size_t kMaxAnswerBytes = 16 * 1024;
constexpr std::size_t kMaxWarningsPerRun = 8;

std::string CacheFile()
{
    std::string pcdFolder, cacheFolder, file;
    if (!PCDFolders(pcdFolder, cacheFolder) || !JoinDbPath(cacheFolder, kPCDCacheFileName, file))
        return kPCDCacheFileName;
    return file;
}

Logger* ErrorLog()
{
    return LogFactory::GetLogger(LogFactory::GetInstanceList(), "Velmo Setup Error");
}

// A text the helper handed back, logged as a line of ours: one line of
// printable ASCII, of a sane length.
std::string OneLine(const std::string& text)
{
    constexpr std::size_t kLongest = 512;
    std::string line = text.substr(0, kLongest);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            c = '?';
    return line;
}

// The cache of one run: its helper, whether it was given up, the time it
// may still cost, the connections the helper handed out and the lines it
// had logged. One request at a time, from whichever thread.
struct CacheRun {
    std::mutex mutex;
    compat::HelperProcess helper;
    std::atomic<bool> givenUp{false};
    SqlResult givenUpCode = kSqlBusy;
    std::chrono::milliseconds budget{PCDCacheDeadlineMs()};
    std::set<std::uint32_t> connections;
    std::size_t warnings = 0;

    void Reset()
    {
        givenUp.store(false);
        givenUpCode = kSqlBusy;
        budget = std::chrono::milliseconds(PCDCacheDeadlineMs());
        connections.clear();
        warnings = 0;
    }
};

// Never destroyed: a detached worker may still close a handle while the
// process exits; the helper ends with the process anyway.
CacheRun& Run()
{
    static CacheRun* run = new CacheRun;
    return *run;
}

// With the run's mutex held. Once per run: logs why, kills the helper
// (which rolls back whatever it had not committed) and keeps every later
// request off it.
void GiveUp(CacheRun& run, const std::string& why, SqlResult code)
{
    if (run.givenUp.exchange(true))
        return;
    run.givenUpCode = code;
    run.helper.Kill();
    if (Logger* log = ErrorLog())
        log->Log(LogLevel::Error, "The product-configuration cache " + CacheFile() + " " + why +
                                      ": its writes are skipped for this run");
}

void GiveUpFor(CacheRun& run, SqlResult code, const std::string& reason)
{
    if (code == kSqlBusy) {
        GiveUp(run, "stays locked by another process", code);
        return;
    }
    std::string why = code == kSqlIncompatibleSchema
                          ? std::string("is not used")
                          : "failed a request (" + std::to_string(static_cast<int>(code)) + ")";
    if (!reason.empty())
        why += ": " + OneLine(reason);
    GiveUp(run, why, code);
}

bool KnownCode(SqlResult code)
{
    switch (code) {
        case kSqlOk:
        case kSqlFailed:
        case kSqlNoMemory:
        case kSqlIoError:
        case kSqlNoStatements:
        case kSqlConstraint:
        case kSqlNotFound:
        case kSqlNoConnection:
        case kSqlInvalidArgument:
        case kSqlAccessDenied:
        case kSqlError:
        case kSqlIncompatibleSchema:
        case kSqlBusy:
        case kSqlConflict:
            return true;
    }
    return false;
}

// Whether an answer is one the request can have: an open that succeeded
// names a connection not in use, anything else names none; a close ends its
// connection.
bool FitsRequest(CacheRun& run, const CacheRequest& request, const CacheAnswer& answer)
{
    if (!KnownCode(answer.code))
        return false;
    if (request.kind == CacheRequestKind::kOpen && answer.code == kSqlOk)
        return answer.connection != 0 && run.connections.insert(answer.connection).second;
    if (answer.connection != 0)
        return false;
    if (request.kind == CacheRequestKind::kClose)
        run.connections.erase(request.connection);
    return true;
}

// With the run's mutex held: one exchange with the helper, started when
// none runs. False when the cache is (or now was) given up. Every request
// waits at most what is left of the run's budget: one deadline, topped up
// by what each request may honestly take, never above one deadline; time is
// Setup's own, so whatever cache.db holds costs a run at most one deadline
// beyond what an honest cache costs.
bool Ask(CacheRun& run, const CacheRequest& request, CacheAnswer& answer)
{
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    if (run.givenUp.load())
        return false;
    if (!run.helper.Running()) {
        const std::string program = compat::CacheHelperProgram();
        if (!run.helper.Start({program})) {
            GiveUp(
                run,
                "cannot be reached: its helper " + OneLine(program) + " did not start (" + std::strerror(errno) + ")",
                kSqlFailed);
            return false;
        }
    }
    const milliseconds deadline(PCDCacheDeadlineMs());
    run.budget = std::min(deadline, run.budget + Allowance(request.kind));
    const milliseconds wait = run.budget;
    std::string bytes;
    const Clock::time_point start = Clock::now();
    const auto outcome =
        run.helper.Ask(EncodeCacheRequest(request), bytes, static_cast<int>(wait.count()), kMaxAnswerBytes);
    run.budget -= std::min(run.budget, std::chrono::duration_cast<milliseconds>(Clock::now() - start));
    switch (outcome) {
        case compat::HelperProcess::Answer::kAnswered:
            break;
        case compat::HelperProcess::Answer::kLate:
            GiveUp(run,
                   wait < deadline ? "used up its time for this run"
                                   : "did not answer within " + std::to_string(deadline.count()) + " ms",
                   kSqlBusy);
            return false;
        case compat::HelperProcess::Answer::kGone:
            GiveUp(run, "cannot be reached: its helper ended or broke the exchange", kSqlFailed);
            return false;
    }
    if (!DecodeCacheAnswer(bytes, answer) || !FitsRequest(run, request, answer) ||
        run.warnings + answer.warnings.size() > kMaxWarningsPerRun) {
        GiveUp(run, "cannot be reached: its helper's answer is broken", kSqlFailed);
        return false;
    }
    run.warnings += answer.warnings.size();
    if (Logger* log = ErrorLog(); log != nullptr)
        for (const std::string& line : answer.warnings)
            log->Log(LogLevel::Warn, OneLine(line));
    return true;
}

// Root's look at cache.db's names, through the folder and without following
// anything. A symbolic link is removed (the link itself: unlinkat never
// follows it, and the sticky folder lets root remove anyone's name), so the
// helper never meets it; that is safe because only the name goes, whatever
// it points to, and the folder is root's own, below a folder only root
// writes. Anything else but a plain file keeps the cache closed for the run
// (the helper would block on a FIFO, and fail on a folder). What was found
// and where; empty when every name is absent or usable.
std::string PlantedAtCacheNames(const std::string& folder)
{
    compat::FolderFd dir(folder);
    if (!dir.IsOpen())
        return "its folder " + folder + " cannot be opened";
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        const std::string name = std::string(kPCDCacheFileName) + suffix;
        const compat::Entry entry = compat::LookAt(dir.Get(), name);
        if (entry == compat::Entry::kAbsent || entry == compat::Entry::kPlain)
            continue;
        const std::string what = compat::DescribeEntry(dir.Get(), name);
        const std::string path = folder + "/" + name;
        if (entry == compat::Entry::kLink) {
            const bool removed = compat::RemoveLink(dir.Get(), name);
            SqlWarnPlanted(path, what, removed);
            if (removed)
                continue;
        }
        return what + " at " + path;
    }
    return std::string();
}

// A write request through a cache handle: dropped (result 0) once the cache
// is not open, and the cache given up when it does not take it.
SqlResult CacheWrite(PCDHandle* handle, CacheRequest request)
{
    CacheRun& run = Run();
    std::lock_guard<std::mutex> lock(run.mutex);
    handle->cacheWritten = true;
    if (handle->cacheConnection == 0)
        return kSqlOk;
    request.connection = handle->cacheConnection;
    CacheAnswer answer;
    if (Ask(run, request, answer) && answer.code != kSqlOk)
        GiveUpFor(run, answer.code, answer.reason);
    return kSqlOk;
}

// Begin, commit, rollback and close through a cache handle.
SqlResult CacheStep(PCDHandle* handle, CacheRequestKind kind)
{
    CacheRun& run = Run();
    std::lock_guard<std::mutex> lock(run.mutex);
    // Writes that never reached the file, or went with a killed helper.
    const SqlResult dropped = handle->cacheWritten ? kSqlBusy : kSqlOk;
    if (handle->cacheConnection == 0 || run.givenUp.load())
        return kind == CacheRequestKind::kRollback ? kSqlOk : dropped;
    CacheRequest request;
    request.kind = kind;
    request.connection = handle->cacheConnection;
    CacheAnswer answer;
    if (!Ask(run, request, answer))
        return kind == CacheRequestKind::kRollback ? kSqlOk : dropped;
    if (answer.code != kSqlOk && kind != CacheRequestKind::kRollback)
        GiveUpFor(run, answer.code, answer.reason);
    if (kind == CacheRequestKind::kCommit && answer.code == kSqlOk)
        handle->cacheWritten = false;
    return answer.code;
}

// Nothing Setup decides may come from the cache: it is never read.
SqlResult Readable(const PCDHandle* handle)
{
    if (handle != nullptr && handle->cache)
        return kSqlNoConnection;
    return SqlHandleReady(handle);
}

}  // namespace

const char* const kPCDMetaTableSql = PCD_META_TABLE;
const char* const kPCDDomainDataTableSql = PCD_DOMAIN_DATA_TABLE;
const SqlStatementLists kPCDSchema = kPCDLists;
const SqlStatementLists kPCDCacheSchema = kCacheLists;

SqlResult PCDOpen(PCDHandle** out)
{
    if (out == nullptr)
        return kSqlInvalidArgument;
    *out = nullptr;
    std::string pcdFolder, cacheFolder;
    if (!PCDFolders(pcdFolder, cacheFolder))
        return kSqlFailed;
    SqlResult r = OpenInto(out, pcdFolder, kPCDFileName, kPCDLists, false);
    if (r != kSqlOk)
        return r;
    PCDHandle* cache = nullptr;
    r = PCDCacheOpen(&cache);
    if (r != kSqlOk)
        return r;
    return PCDClose(cache);
}

SqlResult PCDOpenIfExists(PCDHandle** out)
{
    if (out == nullptr)
        return kSqlInvalidArgument;
    *out = nullptr;
    std::string pcdFolder, cacheFolder, file;
    if (!PCDFolders(pcdFolder, cacheFolder) || !JoinDbPath(pcdFolder, kPCDFileName, file) || !IsPlainFile(file))
        return kSqlNotFound;
    return PCDOpen(out);
}

SqlResult PCDCacheOpen(PCDHandle** out)
{
    if (out == nullptr)
        return kSqlInvalidArgument;
    *out = nullptr;
    CacheRun& run = Run();
    std::lock_guard<std::mutex> lock(run.mutex);
    if (run.givenUp.load())
        return run.givenUpCode;
    std::string pcdFolder, cacheFolder;
    if (!PCDFolders(pcdFolder, cacheFolder))
        return kSqlFailed;
    // Root's part: the folder, inside the root-only "Velmo PCD", made root's
    // and sticky, with cache.db when it is missing made where no one else
    // can move it (in a new folder, before it opens to everyone); then a
    // look at the names before the helper's open.
    SqlResult r = IsFolder(cacheFolder) ? kSqlOk : CreateDbFolders(cacheFolder);
    if (r != kSqlOk) {
        GiveUp(run, "has no folder (" + std::to_string(static_cast<int>(r)) + ")", r);
        return r;
    }
    // The helper then only fills an empty file of root's.
    std::string unsettled;
    r = SettleSharedDbFolder(cacheFolder, kPCDCacheFileName, unsettled);
    if (r != kSqlOk) {
        GiveUp(run, "is not used: " + unsettled, r);
        return r;
    }
    const std::string planted = PlantedAtCacheNames(cacheFolder);
    if (!planted.empty()) {
        GiveUp(run, "is not used: found " + planted, kSqlFailed);
        return kSqlFailed;
    }
    CreateDbFile(cacheFolder, kPCDCacheFileName, true);  // in place of a link just removed

    CacheRequest request;
    request.kind = CacheRequestKind::kOpen;
    request.folder = cacheFolder;
    CacheAnswer answer;
    if (!Ask(run, request, answer))
        return run.givenUpCode;
    if (answer.code != kSqlOk) {
        GiveUpFor(run, answer.code, answer.reason);
        return answer.code;
    }
    // Group and mode of a cache.db of root's own (one made before these
    // were set); another owner's file is left as it is.
    FixDbOwnershipAndModes(cacheFolder, kPCDCacheFileName, true);
    auto* handle = new (std::nothrow) PCDHandle;
    if (handle == nullptr)
        return kSqlFailed;  // the helper's connection goes with the run
    handle->cache = true;
    handle->cacheConnection = answer.connection;
    *out = handle;
    return kSqlOk;
}

SqlResult PCDCacheOpenOrDrop(PCDHandle** out)
{
    if (out == nullptr)
        return kSqlInvalidArgument;
    const SqlResult r = PCDCacheOpen(out);
    if (*out == nullptr) {
        *out = new (std::nothrow) PCDHandle;
        if (*out != nullptr)
            (*out)->cache = true;
    }
    return r;
}

bool PCDCacheSkipped()
{
    return Run().givenUp.load();
}

void PCDCacheEndRun()
{
    CacheRun& run = Run();
    std::lock_guard<std::mutex> lock(run.mutex);
    // Its orderly end is one more wait on it: within what is left of the
    // run's budget, or it is killed.
    run.helper.Stop(static_cast<int>(run.budget.count()));
    run.Reset();
}

int PCDCacheDeadlineMs()
{
    return kCacheBusyTimeoutMs + kCacheCommitMarginMs;
}

std::string PCDFilePath(const PCDHandle* handle)
{
    if (handle == nullptr)
        return std::string();
    if (handle->cache)
        return CacheFile();
    if (!handle->db)
        return std::string();
    return handle->db->FilePath();
}

std::string PCDFailureText(const PCDHandle* handle, int result)
{
    if (handle != nullptr && handle->db)
        return SqlFailureText(handle->db.get(), result);
    return PCDFilePath(handle) + ": " + SqlFailureText(nullptr, result);
}

SqlResult PCDBegin(PCDHandle* handle)
{
    if (handle == nullptr)
        return kSqlInvalidArgument;
    if (handle->cache)
        return CacheStep(handle, CacheRequestKind::kBegin);
    if (!handle->db || !handle->db->IsOpen() || handle->db->InTransaction())
        return kSqlOk;
    return handle->db->Execute("BEGIN");
}

SqlResult PCDCommit(PCDHandle* handle)
{
    if (handle == nullptr)
        return kSqlInvalidArgument;
    if (handle->cache)
        return CacheStep(handle, CacheRequestKind::kCommit);
    return handle->db ? handle->db->Commit() : kSqlOk;
}

SqlResult PCDRollback(PCDHandle* handle)
{
    if (handle == nullptr)
        return kSqlInvalidArgument;
    if (handle->cache)
        return CacheStep(handle, CacheRequestKind::kRollback);
    return handle->db ? handle->db->Rollback() : kSqlOk;
}

SqlResult PCDClose(PCDHandle* handle)
{
    if (handle == nullptr)
        return kSqlInvalidArgument;
    SqlResult r = kSqlOk;
    if (handle->cache)
        r = CacheStep(handle, CacheRequestKind::kClose);
    else if (handle->db)
        r = SqlCommitAndClose(*handle->db);
    delete handle;
    return r;
}

SqlResult PCDGetDomainKeys(PCDHandle* handle, int domain, const char* subDomain, const char*** out)
{
    if (subDomain == nullptr || out == nullptr)
        return kSqlInvalidArgument;
    if (SqlResult r = Readable(handle); r != kSqlOk)
        return r;
    return handle->db->QueryRows(out, "SELECT key FROM domain_data WHERE domain = %d AND subDomain = '%q'", domain,
                                 subDomain);
}

SqlResult PCDGetDomainValue(PCDHandle* handle, int domain, const char* subDomain, const char* key, const char** out)
{
    if (subDomain == nullptr || key == nullptr || out == nullptr)
        return kSqlInvalidArgument;
    if (SqlResult r = Readable(handle); r != kSqlOk)
        return r;
    return handle->db->QueryValue(out,
                                  "SELECT value FROM domain_data WHERE domain = %d AND subDomain = '%q' AND key = '%q'",
                                  domain, subDomain, key);
}

SqlResult PCDSetDomainValue(PCDHandle* handle, int domain, const char* subDomain, const char* key, const char* value)
{
    if (subDomain == nullptr || key == nullptr || handle == nullptr)
        return kSqlInvalidArgument;
    if (handle->cache) {
        CacheRequest request;
        request.kind = CacheRequestKind::kSet;
        request.domain = domain;
        request.subDomain = subDomain;
        request.key = key;
        request.hasValue = value != nullptr;
        request.value = value != nullptr ? value : "";
        return CacheWrite(handle, std::move(request));
    }
    if (SqlResult r = SqlHandleReady(handle); r != kSqlOk)
        return r;
    if (value == nullptr)
        return PCDDeleteDomainValue(handle, domain, subDomain, key);
    return handle->db->Execute(
        "INSERT OR REPLACE INTO domain_data (domain, subDomain, key, value) VALUES (%d, '%q', '%q', '%q')", domain,
        subDomain, key, value);
}

SqlResult PCDDeleteDomainValue(PCDHandle* handle, int domain, const char* subDomain, const char* key)
{
    if (subDomain == nullptr || key == nullptr || handle == nullptr)
        return kSqlInvalidArgument;
    if (handle->cache) {
        CacheRequest request;
        request.kind = CacheRequestKind::kDelete;
        request.domain = domain;
        request.subDomain = subDomain;
        request.key = key;
        return CacheWrite(handle, std::move(request));
    }
    if (SqlResult r = SqlHandleReady(handle); r != kSqlOk)
        return r;
    return handle->db->Execute("DELETE FROM domain_data WHERE domain = %d AND subDomain = '%q' AND key = '%q'", domain,
                               subDomain, key);
}

SqlResult PCDGetCollectionData(PCDHandle* handle, const char* collectionID, int domain, const char*** out)
{
    if (collectionID == nullptr || out == nullptr)
        return kSqlInvalidArgument;
    if (SqlResult r = Readable(handle); r != kSqlOk)
        return r;
    return handle->db->QueryRows(
        out, "SELECT key, value FROM collection_data WHERE collectionID = '%q' AND domain = %d", collectionID, domain);
}
