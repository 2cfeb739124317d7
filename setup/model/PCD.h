// Product-configuration database "pcd.db" (machine-wide, shared with other
// installer programs) and its cache "cache.db" (writable by every user).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "setup/model/SqlDatabase.h"

struct PCDHandle {
    // pcd.db (and, inside the cache helper, cache.db).
    std::unique_ptr<SqlDatabase> db;
    // cache.db as Setup holds it: its connection lives in the cache helper,
    // under this number (0: a handle that drops its writes).
    bool cache = false;
    std::uint32_t cacheConnection = 0;
    // A write went to the cache through this handle.
    bool cacheWritten = false;
};

extern const char* const kPCDFolder;         // "Velmo PCD"
extern const char* const kPCDFileName;       // "pcd.db"
extern const char* const kPCDCacheFolder;    // "cache"
extern const char* const kPCDCacheFileName;  // "cache.db"
extern const SqlStatementLists kPCDSchema;
extern const SqlStatementLists kPCDCacheSchema;
// The texts the schema steps give the cache's two tables, as sqlite_schema
// keeps them.
extern const char* const kPCDMetaTableSql;
extern const char* const kPCDDomainDataTableSql;

// Opens or creates pcd.db, then makes sure the cache exists. When pcd.db
// opened, *out is handed out even if the cache step fails (its code is then
// the result).
SqlResult PCDOpen(PCDHandle** out);
// PCDOpen, only when pcd.db already exists (8 otherwise).
SqlResult PCDOpenIfExists(PCDHandle** out);
// cache.db and its folder are every user's: whatever any of them put there
// (a lock held for ever, a FIFO or a folder at a journal's name, a forged
// hot journal, a view or trigger that never ends) must cost at most the
// cache's writes. Setup itself only makes the cache folder (root's, 01777),
// removes a symbolic link planted at one of cache.db's names (the link
// itself), and takes cache.db over (0:80, 0666) once it is a plain file
// with one name; everything else, SQLite's own file work included, runs in
// the cache helper as user nobody (PCDCacheHelper.h), each request bounded
// by the busy time-out plus a margin for the commit. The first time the
// cache fails a request in a run (another kind of plant at its names, busy
// past the time-out, no answer in time, any failure of the cache itself),
// that is logged once at the error level, the helper is killed, and the
// cache counts as not open for the rest of the run: no later request waits
// on it, PCDCacheOpen returns kSqlBusy (kSqlFailed for a plant), and the
// writes of cache handles already open are dropped.
SqlResult PCDCacheOpen(PCDHandle** out);
// PCDCacheOpen, and when the cache did not open, a cache handle that drops
// its writes: writes through it succeed without reaching any file, so that a
// cache no one can use costs nothing but its own values. Always hands out a
// handle (unless out is null); the open's result.
SqlResult PCDCacheOpenOrDrop(PCDHandle** out);
// Whether the cache is not open for the rest of the run (see PCDCacheOpen).
bool PCDCacheSkipped();
// The end of a run's use of the cache: the helper closes its connections
// and ends (killed when it does not within what is left of the run's
// budget, at once when nothing is), and the next use
// starts afresh, with a new helper.
void PCDCacheEndRun();
// How long Setup waits for one answer of the cache helper.
int PCDCacheDeadlineMs();
// The file a handle stands for (pcd.db or cache.db), for messages.
std::string PCDFilePath(const PCDHandle* handle);
// "<file>: <cause>" of a failed write or commit through the handle (see
// SqlFailureText); the cache's connection lives in its helper, so for the
// cache the cause is the result code.
std::string PCDFailureText(const PCDHandle* handle, int result);
// Transactions of either kind of handle: Begin opens one unless one is
// open; Commit and Rollback are SqlDatabase's. A cache handle whose writes
// were dropped cannot commit (kSqlBusy); one that wrote nothing can.
SqlResult PCDBegin(PCDHandle* handle);
SqlResult PCDCommit(PCDHandle* handle);
SqlResult PCDRollback(PCDHandle* handle);
// Commits and closes either database; frees the handle.
SqlResult PCDClose(PCDHandle* handle);

// Setup never reads the cache (anyone writes it): the readers below give
// kSqlNoConnection for a cache handle.
SqlResult PCDGetDomainKeys(PCDHandle* handle, int domain, const char* subDomain, const char*** out);
SqlResult PCDGetDomainValue(PCDHandle* handle, int domain, const char* subDomain, const char* key, const char** out);
// A null value deletes the row. Through a cache handle, a write the cache
// does not take (or one made once the cache is not open for the run) is
// dropped, and the result is 0: the cache is then given up for the run.
SqlResult PCDSetDomainValue(PCDHandle* handle, int domain, const char* subDomain, const char* key, const char* value);
SqlResult PCDDeleteDomainValue(PCDHandle* handle, int domain, const char* subDomain, const char* key);
// Flat array of key, value pairs.
SqlResult PCDGetCollectionData(PCDHandle* handle, const char* collectionID, int domain, const char*** out);
