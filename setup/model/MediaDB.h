// Media database "Media_db.db": what an install source offers (suites,
// payloads, proxy documents, relationships, branding, licence texts).
#pragma once

#include <memory>
#include <string>

#include "setup/model/SqlDatabase.h"

struct MediaDBHandle {
    std::unique_ptr<SqlDatabase> db;
};

// One DependencyData row. Columns that hold NULL are handed out as nullptr.
// An array of records ends with a record whose fields are all nullptr.
struct MediaDependencyRecord {
    const char* payloadID;
    const char* payloadIDb;
    const char* productFamily;
    const char* productName;
    const char* type;
    const char* version;
};

extern const char* const kMediaDBFileName;     // "Media_db.db"
extern const char* const kMediaDBLocalFolder;  // "tesk"
extern const SqlStatementLists kMediaDBSchema;

// The local copy, below the installer data folder.
SqlResult MediaDBOpen(MediaDBHandle** out);
// "Media_db.db" in the given folder (an install source's media folder).
SqlResult MediaDBOpenInFolder(MediaDBHandle** out, const char* folder);
// The local copy, only when it already exists.
SqlResult MediaDBOpenIfExists(MediaDBHandle** out);
// Commits and closes; frees the handle.
SqlResult MediaDBClose(MediaDBHandle* handle);

SqlResult MediaDBGetSuiteProducts(MediaDBHandle* handle, const char*** out);
SqlResult MediaDBGetProductsOfPayload(MediaDBHandle* handle, const char* payloadID, const char*** out);
SqlResult MediaDBGetPayloadsOfProduct(MediaDBHandle* handle, const char* productID, const char*** out);
SqlResult MediaDBGetBrandingResource(MediaDBHandle* handle, const char* productID, const char* resourceType,
                                     const char** out);
SqlResult MediaDBGetPayloadValue(MediaDBHandle* handle, const char* payloadID, int domain, const char* key,
                                 const char** out);
SqlResult MediaDBGetDependencyData(MediaDBHandle* handle, const char* payloadID, MediaDependencyRecord** out);

// Merges "Media_db.db" of the media folder into the local copy (or copies it
// whole when there is no local copy yet). All or nothing. On failure *why
// (when given) says which file and why: "<file>: <cause>".
SqlResult SyncMediaDBFromFolder(const char* mediaFolder, std::string* why = nullptr);
