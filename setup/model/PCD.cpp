#include "setup/model/PCD.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "compat/FolderFiles.h"
#include "setup/platform/LogFactory.h"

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

std::atomic<bool> cacheSkipped{false};
// The busy time-out every connection has.
constexpr int kCacheBusyTimeoutMs = 2000;
constexpr int kCacheBusyStepMs = 10;

void SkipCache(const std::string& file)
{
    if (cacheSkipped.exchange(true))
        return;
    if (Logger* logger = LogFactory::GetLogger(LogFactory::GetInstanceList(), "Velmo Setup Error"))
        logger->Log(LogLevel::Error, "The product-configuration cache " + file +
                                         " stays locked by another process: its writes are skipped for this run");
}

std::string CacheFile()
{
    std::string pcdFolder, cacheFolder, file;
    if (!PCDFolders(pcdFolder, cacheFolder) || !JoinDbPath(cacheFolder, kPCDCacheFileName, file))
        return kPCDCacheFileName;
    return file;
}

// The cache's busy handler: the same time-out as every connection, after
// which the cache is skipped for the run; once skipped, no more waiting.
int CacheBusy(void*, int count)
{
    if (cacheSkipped.load())
        return 0;
    if (count * kCacheBusyStepMs >= kCacheBusyTimeoutMs) {
        SkipCache(CacheFile());
        return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kCacheBusyStepMs));
    return 1;
}

// Whether the cache can be read now, waiting for its lock the way its
// connections do. The check runs through SQLite, which keeps one lock state
// per file for every connection of the process, so closing it drops no lock
// another connection holds. Anything but a plain file, at the file's name
// or at a journal's (SQLite would wait on a FIFO there), or a file that does
// not open, is left to the real open, which logs it.
bool CacheAnswers(const std::string& folder)
{
    char* real = realpath(folder.c_str(), nullptr);
    if (real == nullptr)
        return true;
    const std::string resolved = real;
    std::free(real);
    const compat::FolderFd dir(resolved);
    if (!dir.IsOpen() || compat::LookAt(dir.Get(), kPCDCacheFileName) != compat::Entry::kPlain)
        return true;
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const compat::Entry beside = compat::LookAt(dir.Get(), std::string(kPCDCacheFileName) + suffix);
        if (beside != compat::Entry::kAbsent && beside != compat::Entry::kPlain)
            return true;
    }
    const std::string file = resolved + "/" + kPCDCacheFileName;
    sqlite3* db = nullptr;
    bool answers = true;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) == SQLITE_OK) {
        sqlite3_busy_handler(db, CacheBusy, nullptr);
        answers =
            (sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) & 0xff) != SQLITE_BUSY;
    }
    sqlite3_close(db);
    return answers;
}

}  // namespace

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
    if (cacheSkipped.load())
        return kSqlBusy;
    std::string pcdFolder, cacheFolder;
    if (!PCDFolders(pcdFolder, cacheFolder))
        return kSqlFailed;
    // A fresh connection would wait out its time-out at each step of its
    // schema check.
    if (!CacheAnswers(cacheFolder))
        return kSqlBusy;
    const SqlResult r = OpenInto(out, cacheFolder, kPCDCacheFileName, kCacheLists, true);
    if (r == kSqlBusy)
        SkipCache(cacheFolder + "/" + kPCDCacheFileName);
    if (r == kSqlOk)
        sqlite3_busy_handler((*out)->db->Connection(), CacheBusy, nullptr);
    return r;
}

bool PCDCacheSkipped()
{
    return cacheSkipped.load();
}

SqlResult PCDClose(PCDHandle* handle)
{
    if (handle == nullptr)
        return kSqlInvalidArgument;
    SqlResult r = handle->db ? SqlCommitAndClose(*handle->db) : kSqlOk;
    delete handle;
    return r;
}

SqlResult PCDGetDomainKeys(PCDHandle* handle, int domain, const char* subDomain, const char*** out)
{
    if (subDomain == nullptr || out == nullptr)
        return kSqlInvalidArgument;
    if (SqlResult r = SqlHandleReady(handle); r != kSqlOk)
        return r;
    return handle->db->QueryRows(out, "SELECT key FROM domain_data WHERE domain = %d AND subDomain = '%q'", domain,
                                 subDomain);
}

SqlResult PCDGetDomainValue(PCDHandle* handle, int domain, const char* subDomain, const char* key, const char** out)
{
    if (subDomain == nullptr || key == nullptr || out == nullptr)
        return kSqlInvalidArgument;
    if (SqlResult r = SqlHandleReady(handle); r != kSqlOk)
        return r;
    return handle->db->QueryValue(out,
                                  "SELECT value FROM domain_data WHERE domain = %d AND subDomain = '%q' AND key = '%q'",
                                  domain, subDomain, key);
}

SqlResult PCDSetDomainValue(PCDHandle* handle, int domain, const char* subDomain, const char* key, const char* value)
{
    if (subDomain == nullptr || key == nullptr)
        return kSqlInvalidArgument;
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
    if (subDomain == nullptr || key == nullptr)
        return kSqlInvalidArgument;
    if (SqlResult r = SqlHandleReady(handle); r != kSqlOk)
        return r;
    return handle->db->Execute("DELETE FROM domain_data WHERE domain = %d AND subDomain = '%q' AND key = '%q'", domain,
                               subDomain, key);
}

SqlResult PCDGetCollectionData(PCDHandle* handle, const char* collectionID, int domain, const char*** out)
{
    if (collectionID == nullptr || out == nullptr)
        return kSqlInvalidArgument;
    if (SqlResult r = SqlHandleReady(handle); r != kSqlOk)
        return r;
    return handle->db->QueryRows(
        out, "SELECT key, value FROM collection_data WHERE collectionID = '%q' AND domain = %d", collectionID, domain);
}
