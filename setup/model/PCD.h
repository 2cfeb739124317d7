// Product-configuration database "pcd.db" (machine-wide, shared with other
// installer programs) and its cache "cache.db" (writable by every user).
#pragma once

#include <memory>

#include "setup/model/SqlDatabase.h"

struct PCDHandle {
    std::unique_ptr<SqlDatabase> db;
};

extern const char* const kPCDFolder;         // "Velmo PCD"
extern const char* const kPCDFileName;       // "pcd.db"
extern const char* const kPCDCacheFolder;    // "cache"
extern const char* const kPCDCacheFileName;  // "cache.db"
extern const SqlStatementLists kPCDSchema;
extern const SqlStatementLists kPCDCacheSchema;

// Opens or creates pcd.db, then makes sure the cache exists. When pcd.db
// opened, *out is handed out even if the cache step fails (its code is then
// the result).
SqlResult PCDOpen(PCDHandle** out);
// PCDOpen, only when pcd.db already exists (8 otherwise).
SqlResult PCDOpenIfExists(PCDHandle** out);
// cache.db is writable by every user, so any of them can hold its lock. The
// first time it answers busy after the time-out in a run, that is logged
// once and the cache counts as not open for the rest of the run: this opens
// nothing and returns kSqlBusy, and a cache connection already open gives up
// at once on a lock it would wait for.
SqlResult PCDCacheOpen(PCDHandle** out);
// Whether the cache is skipped for the rest of the run (see PCDCacheOpen).
bool PCDCacheSkipped();
// Commits and closes either database; frees the handle.
SqlResult PCDClose(PCDHandle* handle);

SqlResult PCDGetDomainKeys(PCDHandle* handle, int domain, const char* subDomain, const char*** out);
SqlResult PCDGetDomainValue(PCDHandle* handle, int domain, const char* subDomain, const char* key, const char** out);
// A null value deletes the row.
SqlResult PCDSetDomainValue(PCDHandle* handle, int domain, const char* subDomain, const char* key, const char* value);
SqlResult PCDDeleteDomainValue(PCDHandle* handle, int domain, const char* subDomain, const char* key);
// Flat array of key, value pairs.
SqlResult PCDGetCollectionData(PCDHandle* handle, const char* collectionID, int domain, const char*** out);
