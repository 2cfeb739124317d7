/*
 * Reads the installer's media database, an SQLite file kept under the installer data folder, and
 * brings it up to date from the one found in a media folder. The openers end in one helper that
 * supplies file name and schema; the getters check their arguments, then the handle, then query
 * through the handle's database. Closing commits, which is why an aborted merge has to roll back
 * first. The synchronization copies the media's file whole when there is no local one; otherwise
 * it opens both databases and merges them table by table under one commit.
 */
#include "setup/model/MediaDB.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// Names both ends of a synchronization, the file in the media folder and the local one. With a
// data folder /d the local path is /d/tesk/Media_db.db.
const char* const kMediaDBFileName = "Media_db.db";
const char* const kMediaDBLocalFolder = "tesk";

namespace {

// Every column is TEXT. The references are declarative (SQLite does not
// enforce them by default); the triggers check and cascade instead.
const char* const kMediaSchemaV1[] = {
    "CREATE TABLE Suites ("
    " ProductID TEXT NOT NULL,"
    " group_name TEXT NOT NULL,"
    " group_family TEXT NOT NULL,"
    " display_name TEXT NOT NULL,"
    " PRIMARY KEY (ProductID))",

    "CREATE TABLE SuitePayloads ("
    " ProductID TEXT NOT NULL REFERENCES Suites (ProductID),"
    " PayloadID TEXT NOT NULL REFERENCES Payloads (PayloadID),"
    " PRIMARY KEY (ProductID, PayloadID))",

    "CREATE TABLE Payloads ("
    " PayloadID TEXT NOT NULL,"
    " payload_family TEXT NOT NULL,"
    " payload_name TEXT NOT NULL,"
    " payload_version TEXT NOT NULL,"
    " payload_type TEXT NOT NULL,"
    " PRIMARY KEY (PayloadID))",

    "CREATE TABLE Branding ("
    " ProductID TEXT NOT NULL REFERENCES Suites (ProductID),"
    " resource_type TEXT NOT NULL,"
    " resource_data TEXT NOT NULL,"
    " PRIMARY KEY (ProductID, resource_type))",

    "CREATE TABLE PayloadData ("
    " PayloadID TEXT NOT NULL REFERENCES Payloads (PayloadID),"
    " domain TEXT NOT NULL,"
    " key TEXT NOT NULL,"
    " value TEXT NOT NULL,"
    " PRIMARY KEY (PayloadID, domain, key))",

    "CREATE TABLE DependencyData ("
    " PayloadID TEXT NOT NULL REFERENCES Payloads (PayloadID),"
    " PayloadIDb TEXT,"
    " type TEXT NOT NULL,"
    " product_family TEXT,"
    " product_name TEXT,"
    " version TEXT,"
    " PRIMARY KEY (PayloadID, PayloadIDb, type, product_family, product_name, version))",

    "CREATE TABLE EULA_Files ("
    " productID TEXT NOT NULL,"
    " langCode TEXT NOT NULL,"
    " eula TEXT NOT NULL,"
    " PRIMARY KEY (productID, langCode))",

    "CREATE TRIGGER ctd_Suites BEFORE DELETE ON Suites FOR EACH ROW BEGIN"
    " DELETE FROM SuitePayloads WHERE ProductID = OLD.ProductID;"
    " DELETE FROM Branding WHERE ProductID = OLD.ProductID;"
    " END",

    "CREATE TRIGGER ctd_Payloads BEFORE DELETE ON Payloads FOR EACH ROW BEGIN"
    " DELETE FROM DependencyData WHERE PayloadID = OLD.PayloadID;"
    " DELETE FROM PayloadData WHERE PayloadID = OLD.PayloadID;"
    " DELETE FROM SuitePayloads WHERE PayloadID = OLD.PayloadID;"
    " END",

    "CREATE TRIGGER cti_PayloadData BEFORE INSERT ON PayloadData FOR EACH ROW BEGIN"
    " SELECT RAISE(ABORT, 'cti_PayloadData: PayloadID is invalid.')"
    " WHERE (SELECT PayloadID FROM Payloads WHERE PayloadID = NEW.PayloadID) IS NULL;"
    " END",

    "CREATE TRIGGER ctu_PayloadData BEFORE UPDATE ON PayloadData FOR EACH ROW BEGIN"
    " SELECT RAISE(ABORT, 'ctu_PayloadData: PayloadID is invalid.')"
    " WHERE (SELECT PayloadID FROM Payloads WHERE PayloadID = NEW.PayloadID) IS NULL;"
    " END",

    "CREATE TRIGGER cti_DependencyData BEFORE INSERT ON DependencyData FOR EACH ROW BEGIN"
    " SELECT RAISE(ABORT, 'cti_DependencyData: PayloadID is invalid.')"
    " WHERE (SELECT PayloadID FROM Payloads WHERE PayloadID = NEW.PayloadID) IS NULL;"
    " END",

    "CREATE TRIGGER ctu_DependencyData BEFORE UPDATE ON DependencyData FOR EACH ROW BEGIN"
    " SELECT RAISE(ABORT, 'ctu_DependencyData: PayloadID is invalid.')"
    " WHERE (SELECT PayloadID FROM Payloads WHERE PayloadID = NEW.PayloadID) IS NULL;"
    " END",

    nullptr,
};

// An entry is itself a statement list ended by nullptr, and another nullptr ends the outer list,
// so both can be walked without a count.
const SqlStatementList kMediaSchemaLists[] = {kMediaSchemaV1, nullptr};

// In merge order: the parents before the rows that their triggers check.
const char* const kMergeTables[] = {"Suites",      "SuitePayloads",  "Payloads",  "Branding",
                                    "PayloadData", "DependencyData", "EULA_Files"};

SqlResult OpenMedia(MediaDBHandle** out, const std::string& folder, bool skipPermissions)
{
    // The local copy and a database in a media folder differ here only in the folder and in
    // skipPermissions, which is false for the first and true for the second.
    return SqlOpenHandle(out, folder, kMediaDBFileName, kMediaSchemaLists, false, skipPermissions, kSqlKindMedia);
}

bool LocalMediaPaths(std::string& folder, std::string& file)
{
    std::string data;
    // The steps run left to right and stop at the first that fails, because file is built from
    // folder and folder from data. The outputs are meaningful only when the result is true.
    return GetInstallerDataFolder(data) && JoinDbPath(data, kMediaDBLocalFolder, folder) &&
           JoinDbPath(folder, kMediaDBFileName, file);
}

// Copies one table of the source into the local copy: every row through a
// prepared INSERT OR REPLACE with its columns bound as texts (a NULL becomes
// an empty text, as the local copy has always stored it).
SqlResult MergeTable(SqlDatabase& local, SqlDatabase& source, const char* table)
{
    // A table name cannot be bound as a parameter, so it is joined into the text; the names come
    // from kMergeTables.
    const std::string select = std::string("SELECT * FROM ") + table;
    sqlite3_stmt* rows = nullptr;
    int rc = sqlite3_prepare_v2(source.Connection(), select.c_str(), -1, &rows, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(rows);
        return SqlResultFromSqlite(rc);
    }
    const int columns = sqlite3_column_count(rows);
    // The insert names no columns, so values go in by position and the source must have the local
    // table's column order. For the four columns of Suites the text becomes INSERT OR REPLACE INTO
    // Suites VALUES(?, ?, ?, ?).
    std::string insert = std::string("INSERT OR REPLACE INTO ") + table + " VALUES(";
    for (int c = 0; c < columns; ++c)
        insert += c == 0 ? "?" : ", ?";
    insert += ")";

    SqlResult r = kSqlOk;
    // texts owns the current row's bytes and values points into it. Assigning to a slot may move
    // its buffer, so the pointers are taken anew for each row.
    std::vector<std::string> texts(static_cast<std::size_t>(columns));
    std::vector<const char*> values(static_cast<std::size_t>(columns));
    while ((rc = sqlite3_step(rows)) == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c) {
            // The text is fetched before the byte count, because fetching may convert the column
            // and the count has to be that of the converted text.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(rows, c));
            auto& slot = texts[static_cast<std::size_t>(c)];
            // The empty text matters in DependencyData, whose key includes nullable columns:
            // SQLite treats NULLs in such a key as distinct, so a repeated merge would add the row
            // again, while empty texts meet the stored key and replace it.
            if (text != nullptr)
                slot.assign(text, static_cast<std::size_t>(sqlite3_column_bytes(rows, c)));
            else
                slot.clear();
            values[static_cast<std::size_t>(c)] = slot.c_str();
        }
        r = local.ExecuteBound(insert.c_str(), values);
        if (r != kSqlOk)
            break;
    }
    // The loop ends with a failed insert or with a step that gave no row; in the second case
    // SQLITE_DONE alone means that the table was read to its end.
    if (r == kSqlOk && rc != SQLITE_DONE)
        r = SqlResultFromSqlite(rc);
    // Finalized after either way out of the loop. Its code counts only when there is no earlier
    // error, so the first cause is the one reported.
    rc = sqlite3_finalize(rows);
    if (r == kSqlOk && rc != SQLITE_OK)
        r = SqlResultFromSqlite(rc);
    return r;
}

}  // namespace

const SqlStatementLists kMediaDBSchema = kMediaSchemaLists;

SqlResult MediaDBOpen(MediaDBHandle** out)
{
    if (out == nullptr)
        return kSqlInvalidArgument;
    *out = nullptr;
    std::string folder, file;
    if (!LocalMediaPaths(folder, file))
        return kSqlFailed;
    return OpenMedia(out, folder, false);
}

SqlResult MediaDBOpenInFolder(MediaDBHandle** out, const char* folder)
{
    if (out == nullptr || folder == nullptr)
        return kSqlInvalidArgument;
    *out = nullptr;
    // A missing folder fails here, before an open is tried.
    if (!IsFolder(folder))
        return kSqlFailed;
    return OpenMedia(out, folder, true);
}

SqlResult MediaDBOpenIfExists(MediaDBHandle** out)
{
    if (out == nullptr)
        return kSqlInvalidArgument;
    *out = nullptr;
    std::string folder, file;
    // The file is looked for before the full open, so a lookup on a machine without a local copy
    // ends here. A data folder that cannot be determined gives the same answer.
    if (!LocalMediaPaths(folder, file) || !IsPlainFile(file))
        return kSqlNotFound;
    return MediaDBOpen(out);
}

SqlResult MediaDBClose(MediaDBHandle* handle)
{
    if (handle == nullptr)
        return kSqlInvalidArgument;
    // Pending writes are committed here. The handle is deleted whatever the commit returned, so it
    // must not be used again, not even after an error.
    SqlResult r = handle->db ? SqlCommitAndClose(*handle->db) : kSqlOk;
    delete handle;
    return r;
}

SqlResult MediaDBGetSuiteProducts(MediaDBHandle* handle, const char*** out)
{
    if (out == nullptr)
        return kSqlInvalidArgument;
    // Arguments are checked before the handle, so a bad argument is reported even when the handle
    // is unusable too. The getters below keep this order.
    if (SqlResult r = SqlHandleReady(handle); r != kSqlOk)
        return r;
    return handle->db->QueryRows(out, "SELECT DISTINCT ProductID FROM Suites");
}

SqlResult MediaDBGetProductsOfPayload(MediaDBHandle* handle, const char* payloadID, const char*** out)
{
    if (out == nullptr || payloadID == nullptr)
        return kSqlInvalidArgument;
    if (SqlResult r = SqlHandleReady(handle); r != kSqlOk)
        return r;
    // The reverse of MediaDBGetPayloadsOfProduct: both read SuitePayloads, one from each side of
    // its key.
    return handle->db->QueryRows(out, "SELECT ProductID FROM SuitePayloads WHERE PayloadID = '%q'", payloadID);
}

SqlResult MediaDBGetPayloadsOfProduct(MediaDBHandle* handle, const char* productID, const char*** out)
{
    if (out == nullptr || productID == nullptr)
        return kSqlInvalidArgument;
    if (SqlResult r = SqlHandleReady(handle); r != kSqlOk)
        return r;
    return handle->db->QueryRows(out, "SELECT PayloadID FROM SuitePayloads WHERE ProductID = '%q'", productID);
}

SqlResult MediaDBGetBrandingResource(MediaDBHandle* handle, const char* productID, const char* resourceType,
                                     const char** out)
{
    if (out == nullptr || productID == nullptr || resourceType == nullptr)
        return kSqlInvalidArgument;
    if (SqlResult r = SqlHandleReady(handle); r != kSqlOk)
        return r;
    // The two conditions cover the table's primary key, so at most one row can match.
    return handle->db->QueryValue(out,
                                  "SELECT resource_data FROM Branding WHERE ProductID = '%q' AND resource_type = '%q'",
                                  productID, resourceType);
}

SqlResult MediaDBGetPayloadValue(MediaDBHandle* handle, const char* payloadID, int domain, const char* key,
                                 const char** out)
{
    if (out == nullptr || payloadID == nullptr || key == nullptr)
        return kSqlInvalidArgument;
    if (SqlResult r = SqlHandleReady(handle); r != kSqlOk)
        return r;
    // The domain column is TEXT and the number is written without quotes; SQLite applies the
    // column's text affinity to it, so domain 1 matches the stored '1'.
    return handle->db->QueryValue(out,
                                  "SELECT value FROM PayloadData WHERE PayloadID = '%q' AND domain = %d AND key = '%q'",
                                  payloadID, domain, key);
}

SqlResult MediaDBGetDependencyData(MediaDBHandle* handle, const char* payloadID, MediaDependencyRecord** out)
{
    if (out == nullptr || payloadID == nullptr)
        return kSqlInvalidArgument;
    if (SqlResult r = SqlHandleReady(handle); r != kSqlOk)
        return r;
    *out = nullptr;
    SqlDatabase& db = *handle->db;
    if (!db.IsOpen())
        return kSqlNotFound;

    // %q doubles single quotes, so an ID such as a'b becomes 'a''b' and does not end the literal
    // early. The string comes from SQLite's allocator and goes back through sqlite3_free.
    char* sql = sqlite3_mprintf(
        "SELECT PayloadID, PayloadIDb, product_family, product_name, version, type"
        " FROM DependencyData WHERE PayloadID = '%q'",
        payloadID);
    if (sql == nullptr)
        return kSqlNoMemory;
    char** table = nullptr;
    int rows = 0;
    int columns = 0;
    int rc = sqlite3_get_table(db.Connection(), sql, &table, &rows, &columns, nullptr);
    sqlite3_free(sql);
    if (rc != SQLITE_OK) {
        sqlite3_free_table(table);
        return SqlResultFromSqlite(rc);
    }
    SqlResult r = kSqlOk;
    // Tested before the column count, so a payload without dependencies gives kSqlNotFound
    // whatever that count is.
    if (rows == 0) {
        r = kSqlNotFound;
    } else if (columns != 6) {
        r = kSqlError;
    } else {
        // One record more than there are rows: 2 rows give 3 records, and the last one marks the
        // end for a caller that gets no count.
        auto* records = static_cast<MediaDependencyRecord*>(
            db.AllocateResult((static_cast<std::size_t>(rows) + 1) * sizeof(MediaDependencyRecord)));
        if (records == nullptr) {
            r = kSqlNoMemory;
        } else {
            for (int i = 0; i < rows && r == kSqlOk; ++i) {
                // With six columns, the first data row starts at table[6] and the second at
                // table[12].
                char** row = table + (i + 1) * columns;  // the first row holds the column names
                MediaDependencyRecord& rec = records[i];
                // Follows the column order of the SELECT, in which type comes last; the two must
                // be changed together.
                const char** fields[6] = {&rec.payloadID,   &rec.payloadIDb, &rec.productFamily,
                                          &rec.productName, &rec.version,    &rec.type};
                for (int c = 0; c < 6; ++c) {
                    *fields[c] = db.CopyResult(row[c]);
                    // A null copy of a text that was there means that memory ran out, while a NULL
                    // column is no error. Copies are needed because the table is freed before the
                    // return.
                    if (row[c] != nullptr && *fields[c] == nullptr)
                        r = kSqlNoMemory;
                }
            }
            if (r == kSqlOk)
                *out = records;  // the last record stays zero-filled
        }
    }
    sqlite3_free_table(table);
    return r;
}

SqlResult SyncMediaDBFromFolder(const char* mediaFolder, std::string* why)
{
    // Lets the steps below write a reason without testing the pointer.
    std::string ignored;
    if (why == nullptr)
        why = &ignored;
    if (mediaFolder == nullptr)
        return kSqlInvalidArgument;
    std::string source;
    // Media without a database ends here, before anything is created locally.
    if (!IsFolder(mediaFolder) || !JoinDbPath(mediaFolder, kMediaDBFileName, source) || !IsPlainFile(source))
        return kSqlNotFound;

    std::string data, localFolder, localFile;
    if (!GetInstallerDataFolder(data) || !JoinDbPath(data, kMediaDBLocalFolder, localFolder) ||
        !JoinDbPath(localFolder, kMediaDBFileName, localFile))
        return kSqlNotFound;

    if (!IsFolder(data))
        CreateDbFolder(data);  // a failure shows in the next step

    if (!IsFolder(localFolder)) {
        // Without a local folder there is nothing to merge with, so the media's file is copied as
        // it is.
        if (CreateDbFolder(localFolder) != kSqlOk) {
            *why = localFolder + ": " + std::strerror(errno);
            return kSqlIoError;
        }
        if (!CopyDbFile(source, localFile)) {
            *why = localFile + ": " + std::strerror(errno);
            return kSqlIoError;
        }
        return kSqlOk;
    }
    // A folder without its database is filled the same way; the merge below is for a local file
    // that already exists.
    if (!IsPlainFile(localFile)) {
        if (CopyDbFile(source, localFile))
            return kSqlOk;
        *why = localFile + ": " + std::strerror(errno);
        return kSqlIoError;
    }

    MediaDBHandle* local = nullptr;
    SqlResult r = MediaDBOpen(&local);
    if (r != kSqlOk) {
        *why = localFile + ": result " + std::to_string(r);
        return r;
    }
    MediaDBHandle* from = nullptr;
    r = MediaDBOpenInFolder(&from, mediaFolder);
    if (r != kSqlOk) {
        // The local handle is already open at this point and has to be closed on this way out too.
        MediaDBClose(local);
        return r;
    }

    SqlResult merge = kSqlOk;
    // Rows merge by primary key: a source row takes the place of the local row with the same key,
    // and the loop issues no DELETE for local rows that the source lacks. Payloads has to go
    // before PayloadData and DependencyData, or their insert triggers would abort on a payload
    // that is new to the local copy.
    for (const char* table : kMergeTables) {
        if (!local->db || !from->db) {
            merge = kSqlInvalidArgument;
            break;
        }
        if (!local->db->IsOpen() || !from->db->IsOpen()) {
            merge = kSqlNotFound;
            break;
        }
        merge = MergeTable(*local->db, *from->db, table);
        if (merge != kSqlOk)
            break;
    }

    // Committed explicitly and not left to the close, because the failure text is read from the
    // database object while it is still open.
    if (merge == kSqlOk && local->db && (merge = local->db->Commit()) != kSqlOk)
        *why = SqlFailureText(local->db.get(), merge);
    if (merge != kSqlOk) {
        if (why->empty())
            *why = local->db ? SqlFailureText(local->db.get(), merge) : localFile + ": result " + std::to_string(merge);
        // All or nothing: what this merge copied so far goes again.
        if (local->db)
            local->db->Rollback();
        // The close commits, so it may come only after the rollback; in the other order the
        // partial merge would be kept.
        MediaDBClose(local);
        MediaDBClose(from);
        return merge;
    }
    // Both handles are closed before either result is judged, so a failed local close does not
    // leave the source open. When both fail, the local result is returned.
    SqlResult localClose = MediaDBClose(local);
    SqlResult sourceClose = MediaDBClose(from);
    if (localClose != kSqlOk)
        *why = localFile + ": result " + std::to_string(localClose);
    else if (sourceClose != kSqlOk)
        *why = source + ": result " + std::to_string(sourceClose);
    return localClose != kSqlOk ? localClose : sourceClose;
}
