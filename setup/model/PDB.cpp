/*
 * Records payloads, how they depend on, conflict with and upgrade one another, their key and value
 * data, and a log of user actions in the SQLite file pdb.db. PDBOpen hands out a handle whose
 * database serves the later calls; these check their arguments and the handle, read through
 * formatted queries and write through bound statements. A payload's row must exist before its
 * dependencies and data, because triggers refuse them otherwise. Its dependencies must be in place
 * before PDBUpdateInstallState marks it installed, because conflicts and upgrades are worked out
 * from them. PDBCommit also backs up a legacy file kept beside pdb.db, and PDBClose commits before
 * it frees the handle.
 */
#include "setup/model/PDB.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

const char* const kPDBFolder = "tesk";
const char* const kPDBFileName = "pdb.db";
const char* const kPDBLegacyFileName = "tesk.db";
const char* const kPDBBackupFolder = "backup";

namespace {

// The references are declarative only (SQLite leaves them unenforced); the
// triggers check and cascade instead.
const char* const kPDBSchemaV1[] = {
    "CREATE TABLE pcd_meta (key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (key))",

    "CREATE TABLE payloads ("
    " PayloadID TEXT NOT NULL,"
    " productFamily TEXT,"
    " productName TEXT,"
    " version TEXT,"
    " signature TEXT,"
    " installState INT NOT NULL DEFAULT 0,"
    " installTime INT,"
    " PRIMARY KEY (PayloadID))",

    "CREATE TABLE dependency_type ("
    " type INTEGER NOT NULL,"
    " description TEXT NOT NULL,"
    " PRIMARY KEY (type))",

    "CREATE TABLE dependencies ("
    " PayloadID TEXT NOT NULL REFERENCES payloads (PayloadID) ON DELETE CASCADE,"
    " PayloadIDb TEXT NOT NULL,"
    " type INTEGER NOT NULL REFERENCES dependency_type (type),"
    " PRIMARY KEY (PayloadID, PayloadIDb))",

    "CREATE TABLE payload_data ("
    " PayloadID TEXT NOT NULL REFERENCES payloads (PayloadID),"
    " domain TEXT NOT NULL,"
    " key TEXT NOT NULL,"
    " value TEXT,"
    " PRIMARY KEY (PayloadID, domain, key))",

    "CREATE TABLE upgraded_payloads ("
    " payloadIDOriginal TEXT NOT NULL,"
    " payloadIDUpgraded TEXT NOT NULL REFERENCES payloads (PayloadID),"
    " PRIMARY KEY (payloadIDOriginal, payloadIDUpgraded))",

    "CREATE TABLE user_actions ("
    " product_id TEXT NOT NULL,"
    " actor TEXT,"
    " time_action TEXT NOT NULL)",

    "CREATE TRIGGER ctd_payloads BEFORE DELETE ON payloads FOR EACH ROW BEGIN"
    " DELETE FROM dependencies WHERE PayloadID = OLD.PayloadID;"
    " DELETE FROM payload_data WHERE PayloadID = OLD.PayloadID;"
    " END",

    "CREATE TRIGGER cti_dependencies BEFORE INSERT ON dependencies FOR EACH ROW BEGIN"
    " SELECT RAISE(ABORT, 'cti_dependencies: PayloadID is invalid.')"
    " WHERE (SELECT PayloadID FROM payloads WHERE PayloadID = NEW.PayloadID) IS NULL;"
    " END",

    "CREATE TRIGGER ctu_dependencies BEFORE UPDATE ON dependencies FOR EACH ROW BEGIN"
    " SELECT RAISE(ABORT, 'ctu_dependencies: PayloadID is invalid.')"
    " WHERE (SELECT PayloadID FROM payloads WHERE PayloadID = NEW.PayloadID) IS NULL;"
    " END",

    "CREATE TRIGGER cti_payload_data BEFORE INSERT ON payload_data FOR EACH ROW BEGIN"
    " SELECT RAISE(ABORT, 'cti_payload_data: PayloadID is invalid.')"
    " WHERE (SELECT PayloadID FROM payloads WHERE PayloadID = NEW.PayloadID) IS NULL;"
    " END",

    "CREATE TRIGGER ctu_payload_data BEFORE UPDATE ON payload_data FOR EACH ROW BEGIN"
    " SELECT RAISE(ABORT, 'ctu_payload_data: PayloadID is invalid.')"
    " WHERE (SELECT PayloadID FROM payloads WHERE PayloadID = NEW.PayloadID) IS NULL;"
    " END",

    "INSERT INTO pcd_meta (key, value) VALUES ('schema_version', '1')",
    "INSERT INTO pcd_meta (key, value) VALUES ('schema_compatibility_version', '1')",
    "INSERT INTO dependency_type (type, description) VALUES (0, 'Conflicts')",
    "INSERT INTO dependency_type (type, description) VALUES (1, 'Upgrades')",
    "INSERT INTO dependency_type (type, description) VALUES (2, 'Requires')",
    "INSERT INTO dependency_type (type, description) VALUES (3, 'Required')",
    "INSERT INTO dependency_type (type, description) VALUES (4, 'Critical')",
    "INSERT INTO dependency_type (type, description) VALUES (5, 'Recommended')",
    "INSERT INTO dependency_type (type, description) VALUES (6, 'loadPatch')",
    "INSERT INTO dependency_type (type, description) VALUES (7, 'loadLangPack')",
    nullptr,
};

// Both the outer list and the statement list in it end with a null entry; additions go before it.
const SqlStatementList kPDBSchemaLists[] = {kPDBSchemaV1, nullptr};

// Must equal the highest type the schema inserts into dependency_type. SQLite does not enforce the
// reference to that table and no trigger checks the type, so the range test in ValidDependencyType
// is what keeps an unknown type out. A new type needs its row there as well as a higher number
// here.
constexpr int kLastDependencyType = 7;
// Upper end of the states PDBGetPayloadIDs accepts as a filter. PDBUpdateInstallState is narrower
// and takes only kPDBNotInstalled and kPDBInstalled.
constexpr int kLastQueryState = 4;

bool ValidDependencyType(int type)
{
    return type >= 0 && type <= kLastDependencyType;
}

// Seconds as decimal text, because ExecuteBound is given its values as texts. In installTime the
// column's INT affinity turns the text back into a number, so ORDER BY installTime sorts by value;
// time_action is a TEXT column and keeps the text.
std::string Now()
{
    return std::to_string(static_cast<long long>(std::time(nullptr)));
}

// On false, folder may already be filled in, so the paths count only after true.
bool PdbPaths(std::string& folder, std::string& file)
{
    std::string data;
    return GetInstallerDataFolder(data) && JoinDbPath(data, kPDBFolder, folder) &&
           JoinDbPath(folder, kPDBFileName, file);
}

// Whether the backup at `copy` already is a copy of `file` as CopyDbFile
// makes it: a plain file of the same bytes and mode 0644.
bool HoldsSameCopy(const std::string& file, const std::string& copy)
{
    // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps it from waiting for
    // a writer when a FIFO stands at the name; the S_ISREG tests below then turn the FIFO down.
    const int a = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // Tried only once the source is open, so b >= 0 below implies that a is valid too.
    const int b = a < 0 ? -1 : ::open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat sa {};
    struct stat sb {};
    // The link count and the exact mode belong to the match: a copy with the right bytes but mode
    // 0600, or with a second hard link, counts as different and is made again. Two empty files
    // match without a read.
    bool same = b >= 0 && ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode) &&
                sb.st_nlink == 1 && (sb.st_mode & 07777) == 0644 && sa.st_size == sb.st_size;
    char ba[16384], bb[sizeof ba];
    // With 20000 equal bytes and full reads, left goes from 20000 to 3616 to 0.
    for (off_t left = sa.st_size; same && left > 0;) {
        const ssize_t n = ::read(a, ba, sizeof ba);
        // The copy must deliver exactly as many bytes as the source just did. A short read, an
        // error or an early end makes the files count as different, which costs no more than
        // another copy.
        same = n > 0 && ::read(b, bb, static_cast<size_t>(n)) == n && std::memcmp(ba, bb, static_cast<size_t>(n)) == 0;
        left -= n;
    }
    if (a >= 0)
        ::close(a);
    if (b >= 0)
        ::close(b);
    return same;
}

// kSqlNotFound says that there is no plain legacy file to save; no backup folder is made in that
// case.
SqlResult BackupLegacyDatabaseIn(const std::string& folder)
{
    std::string legacy, backupFolder, target;
    if (!JoinDbPath(folder, kPDBLegacyFileName, legacy) || !IsPlainFile(legacy))
        return kSqlNotFound;
    if (!JoinDbPath(folder, kPDBBackupFolder, backupFolder) || !JoinDbPath(backupFolder, kPDBLegacyFileName, target))
        return kSqlInvalidArgument;
    if (!IsFolder(backupFolder)) {
        SqlResult r = CreateDbFolder(backupFolder);
        if (r != kSqlOk)
            return r;
    }
    // The legacy file is never written here: after the first commit the
    // backup already holds it, synced, and another copy would only cost a
    // write and a sync per commit.
    if (HoldsSameCopy(legacy, target))
        return kSqlOk;
    return CopyDbFile(legacy, target) ? kSqlOk : kSqlIoError;
}

// Install state of one payload: kSqlOk with the state when it has a row,
// kSqlNotFound without one, another code when the query failed.
SqlResult ReadState(PDBHandle* handle, const char* code, int& state)
{
    state = 0;
    return PDBGetInstallState(handle, code, &state);
}

// One statement sets the state and the time together, so installTime tells when the state was last
// set, for kPDBNotInstalled too. An UPDATE creates no row, so the payload must have been added
// before.
SqlResult SetState(PDBHandle* handle, const char* code, int state)
{
    const std::string stateText = std::to_string(state);
    const std::string now = Now();
    return handle->db->ExecuteBound("UPDATE payloads SET installState = ?, installTime = ? WHERE PayloadID = ?",
                                    {stateText.c_str(), now.c_str(), code});
}

}  // namespace

const SqlStatementLists kPDBSchema = kPDBSchemaLists;

// kSqlFailed with a null *out can mean that the paths could not be built, in which case no
// database was touched; other results come from SqlOpenHandle.
SqlResult PDBOpen(PDBHandle** out)
{
    if (out == nullptr)
        return kSqlInvalidArgument;
    *out = nullptr;
    std::string folder, file;
    if (!PdbPaths(folder, file))
        return kSqlFailed;
    return SqlOpenHandle(out, folder, kPDBFileName, kPDBSchemaLists, false, false, kSqlKindPayload);
}

// Looks for a plain file before calling PDBOpen, so nothing is opened when there is none.
// kSqlNotFound also covers paths that could not be built, where PDBOpen gives kSqlFailed.
SqlResult PDBOpenIfExists(PDBHandle** out)
{
    if (out == nullptr)
        return kSqlInvalidArgument;
    *out = nullptr;
    std::string folder, file;
    if (!PdbPaths(folder, file) || !IsPlainFile(file))
        return kSqlNotFound;
    return PDBOpen(out);
}

// The backup is tried only after a commit that succeeded, in the folder of this handle's own
// database. A handle without a database has nothing to commit and gives kSqlOk.
SqlResult PDBCommit(PDBHandle* handle)
{
    if (handle == nullptr)
        return kSqlInvalidArgument;
    if (!handle->db)
        return kSqlOk;
    SqlResult r = handle->db->Commit();
    if (r != kSqlOk)
        return r;
    BackupLegacyDatabaseIn(handle->db->Folder());  // a best effort; the commit itself succeeded
    return kSqlOk;
}

SqlResult PDBRollback(PDBHandle* handle)
{
    if (handle == nullptr)
        return kSqlInvalidArgument;
    if (!handle->db)
        return kSqlOk;
    return handle->db->Rollback();
}

// Commits what is pending, so a caller that wants to discard its changes calls PDBRollback first.
// The handle is freed even when the commit or the close fails and must not be used afterwards. If
// both fail, the commit's code is returned.
SqlResult PDBClose(PDBHandle* handle)
{
    if (handle == nullptr)
        return kSqlInvalidArgument;
    SqlResult r = kSqlOk;
    if (handle->db) {
        SqlResult commit = PDBCommit(handle);
        SqlResult close = handle->db->Close();
        r = commit != kSqlOk ? commit : close;
    }
    delete handle;
    return r;
}

// Without a handle or its database the text is built from the number alone, for example "pdb.db:
// result 5", so a failed open can be reported too.
std::string PDBFailureText(const PDBHandle* handle, int result)
{
    if (handle == nullptr || !handle->db)
        return std::string(kPDBFileName) + ": result " + std::to_string(result);
    return SqlFailureText(handle->db.get(), result);
}

SqlResult BackupLegacyDatabase()
{
    std::string folder, file;
    if (!PdbPaths(folder, file))
        return kSqlFailed;
    return BackupLegacyDatabaseIn(folder);
}

SqlResult PDBGetPayload(PDBHandle* handle, const char* code, PDBPayloadRow* out)
{
    if (code == nullptr || out == nullptr)
        return kSqlInvalidArgument;
    if (SqlResult r = SqlHandleReady(handle); r != kSqlOk)
        return r;
    const char** rows = nullptr;
    // SQLite's %q doubles single quotes: the code a'b becomes 'a''b' in the statement and does not
    // end the text early.
    SqlResult r = handle->db->QueryRows(&rows,
                                        "SELECT PayloadID, productFamily, productName, version, signature,"
                                        " installState, installTime FROM payloads WHERE PayloadID = '%q'",
                                        code);
    if (r != kSqlOk)
        return r;
    // One row of the seven selected columns; every column but the first may
    // hold NULL, which is handed out as an empty text.
    auto text = [&](int i) { return rows[i] != nullptr ? rows[i] : ""; };
    out->payloadID = text(0);
    out->productFamily = text(1);
    out->productName = text(2);
    out->version = text(3);
    out->signature = text(4);
    // atoi gives 0 for an empty text, so a NULL installTime reads as 0. The column is NULL in a
    // new row until SetState stamps it.
    out->installState = std::atoi(text(5));
    out->installTime = std::atoi(text(6));
    return kSqlOk;
}

// *state is 0 after a failure as well as for a row whose state is 0, so the result has to be
// looked at first. PDBUpdateInstallState uses the result, through ReadState, as its test for
// whether a payload exists.
SqlResult PDBGetInstallState(PDBHandle* handle, const char* code, int* state)
{
    if (code == nullptr || state == nullptr)
        return kSqlInvalidArgument;
    *state = 0;
    if (SqlResult r = SqlHandleReady(handle); r != kSqlOk)
        return r;
    const char* value = nullptr;
    SqlResult r = handle->db->QueryValue(&value, "SELECT installState FROM payloads WHERE PayloadID = '%q'", code);
    if (r == kSqlOk && value != nullptr)
        *state = std::atoi(value);
    return r;
}

SqlResult PDBGetPayloadIDs(PDBHandle* handle, int state, const char*** out)
{
    if (out == nullptr || state < 0 || state > kLastQueryState)
        return kSqlInvalidArgument;
    if (SqlResult r = SqlHandleReady(handle); r != kSqlOk)
        return r;
    // Tested after the range check, so kPDBAnyState has to lie within that range. SQLite sorts
    // NULL first, which puts payloads without an installTime at the front.
    if (state == kPDBAnyState)
        return handle->db->QueryRows(out, "SELECT DISTINCT PayloadID FROM payloads ORDER BY installTime");
    return handle->db->QueryRows(
        out, "SELECT DISTINCT PayloadID FROM payloads WHERE installState = %d ORDER BY installTime", state);
}

// conflicts and upgrades are arrays ended by a null pointer, and either may itself be null for
// none. This method does not undo its earlier rows when a later step fails; a caller that wants
// all or nothing rolls back.
SqlResult PDBAddPayload(PDBHandle* handle, const char* code, const char* productFamily, const char* productName,
                        const char* version, const char* signature, const char* const* conflicts,
                        const char* const* upgrades)
{
    if (code == nullptr || productFamily == nullptr || productName == nullptr || version == nullptr ||
        signature == nullptr)
        return kSqlInvalidArgument;
    if (SqlResult r = SqlHandleReady(handle); r != kSqlOk)
        return r;
    // Adding a known code again replaces its row, so an installed payload falls back to the column
    // default 0. SQLite runs delete triggers for such a replacement only with recursive_triggers
    // on; otherwise ctd_payloads does not fire and the earlier dependencies and data stay.
    SqlResult r = handle->db->ExecuteBound(
        "INSERT OR REPLACE INTO payloads (PayloadID, productFamily, productName, version, signature)"
        " VALUES (?, ?, ?, ?, ?)",
        {code, productFamily, productName, version, signature});
    if (r != kSqlOk)
        return r;
    // A row refused by a constraint keeps the state it has; a failure that
    // ended the transaction still fails the commit (the handle keeps it).
    r = SetState(handle, code, kPDBNotInstalled);
    if (r != kSqlOk && r != kSqlConstraint)
        return r;
    const struct {
        const char* const* codes;
        int type;
    } lists[] = {{conflicts, 0}, {upgrades, 1}};
    // The order matters for a code named in both lists: it is stored as type 0 first and then
    // replaced by type 1, so it ends up as an upgrade and not as a conflict.
    for (const auto& list : lists) {
        if (list.codes == nullptr)
            continue;
        for (const char* const* p = list.codes; *p != nullptr; ++p) {
            r = PDBAddDependency(handle, code, list.type, *p);
            if (r != kSqlOk)
                return r;
        }
    }
    return kSqlOk;
}

// Marking a payload as not installed changes only its own row; upgrades recorded earlier stay.
// Marking it installed checks conflicts before the first write, so kSqlConflict leaves the
// database as it was.
SqlResult PDBUpdateInstallState(PDBHandle* handle, const char* code, int state)
{
    if (code == nullptr || (state != kPDBNotInstalled && state != kPDBInstalled))
        return kSqlInvalidArgument;
    if (SqlResult r = SqlHandleReady(handle); r != kSqlOk)
        return r;
    if (state == kPDBNotInstalled)
        return SetState(handle, code, kPDBNotInstalled);

    const char** rows = nullptr;
    // Only gives ReadState a place to write. The value is not looked at: another payload counts by
    // having a row, whatever its state.
    int otherState = 0;

    // A payload that conflicts with this one, either way round, and has a row.
    for (int pass = 0; pass < 2; ++pass) {
        // Holds copies, because ReadState runs further queries on the same handle and the loop
        // must not depend on rows outlasting them.
        std::vector<std::string> codes;
        // Pass 0 finds payloads that declare a conflict with this one, pass 1 those it declares
        // itself, so one side's declaration is enough. If only B declares a conflict with A,
        // marking A installed finds B in pass 0.
        SqlResult r = pass == 0 ? PDBGetDependents(handle, code, 0, &rows) : PDBGetDependencies(handle, code, 0, &rows);
        if ((r = SqlAddTexts(r, rows, codes)) != kSqlOk)
            return r;
        for (const auto& other : codes) {
            r = ReadState(handle, other.c_str(), otherState);
            if (r == kSqlOk)
                return kSqlConflict;
            if (r != kSqlNotFound)
                return r;
        }
    }

    // An existing payload that declares it upgrades this one has upgraded it.
    std::vector<std::string> upgraders;
    SqlResult r = SqlAddTexts(PDBGetDependents(handle, code, 1, &rows), rows, upgraders);
    if (r != kSqlOk)
        return r;
    // Records at most one upgrader, the first that has a row. With X lacking a row and Y and Z
    // having one, in that order, only the pair (code, Y) is written.
    for (const auto& upgrader : upgraders) {
        r = ReadState(handle, upgrader.c_str(), otherState);
        if (r == kSqlNotFound)
            continue;
        if (r != kSqlOk)
            return r;
        r = PDBAddUpgradedPayload(handle, code, upgrader.c_str());
        if (r != kSqlOk)
            return r;
        break;
    }

    // This one upgrades every existing payload that it declares.
    std::vector<std::string> originals;
    r = SqlAddTexts(PDBGetDependencies(handle, code, 1, &rows), rows, originals);
    if (r != kSqlOk)
        return r;
    // No early end here: with rows for P and Q but none for R, the pairs (P, code) and (Q, code)
    // are written.
    for (const auto& original : originals) {
        r = ReadState(handle, original.c_str(), otherState);
        if (r == kSqlNotFound)
            continue;
        if (r != kSqlOk)
            return r;
        r = PDBAddUpgradedPayload(handle, original.c_str(), code);
        if (r != kSqlOk)
            return r;
    }

    // Also reached when an upgrader was recorded above: having been upgraded does not keep a
    // payload from being marked installed.
    return SetState(handle, code, kPDBInstalled);
}

// Deletes the payloads this one upgraded and then the payload itself, one level deep. With the
// pairs (A, B) and (B, C), deleting C removes B and C but leaves A. ctd_payloads clears the
// dependencies and data of the deleted rows; the pairs in upgraded_payloads remain until
// PDBDeleteUpgradedPayload.
SqlResult PDBDeletePayload(PDBHandle* handle, const char* code)
{
    if (code == nullptr)
        return kSqlInvalidArgument;
    if (SqlResult r = SqlHandleReady(handle); r != kSqlOk)
        return r;
    const char** pairs = nullptr;
    SqlResult r = PDBGetUpgradedPayloads(handle, &pairs);
    if (r != kSqlOk && r != kSqlNotFound)
        return r;
    if (r == kSqlOk) {
        // The array is walked while deletes run on the same handle, so it has to stay readable
        // across ExecuteBound. Both columns are NOT NULL, so a null marks the end and not a value.
        for (const char** p = pairs; p[0] != nullptr && p[1] != nullptr; p += 2) {
            if (std::string(p[1]) != code)
                continue;
            // No row to delete is no failure (a failure that ended the
            // transaction is kept by the handle and fails the commit).
            r = handle->db->ExecuteBound("DELETE FROM payloads WHERE PayloadID = ?", {p[0]});
            if (r != kSqlOk && r != kSqlNotFound)
                return r;
        }
    }
    return handle->db->ExecuteBound("DELETE FROM payloads WHERE PayloadID = ?", {code});
}

// The primary key leaves out the type: adding the same pair with another type changes its type
// instead of adding a row. The trigger checks only code, so otherCode may name a payload that has
// no row yet.
SqlResult PDBAddDependency(PDBHandle* handle, const char* code, int type, const char* otherCode)
{
    if (code == nullptr || otherCode == nullptr || !ValidDependencyType(type))
        return kSqlInvalidArgument;
    if (SqlResult r = SqlHandleReady(handle); r != kSqlOk)
        return r;
    const std::string typeText = std::to_string(type);
    return handle->db->ExecuteBound(
        "INSERT OR REPLACE INTO dependencies (PayloadID, PayloadIDb, type) VALUES (?, ?, ?)",
        {code, otherCode, typeText.c_str()});
}

SqlResult PDBGetDependencies(PDBHandle* handle, const char* code, int type, const char*** out)
{
    if (code == nullptr || out == nullptr || !ValidDependencyType(type))
        return kSqlInvalidArgument;
    if (SqlResult r = SqlHandleReady(handle); r != kSqlOk)
        return r;
    return handle->db->QueryRows(out, "SELECT PayloadIDb FROM dependencies WHERE PayloadID = '%q' AND type = %d", code,
                                 type);
}

// The reverse of PDBGetDependencies: for a stored row (B, A, 0), asking here for A gives B, and
// asking there for B gives A.
SqlResult PDBGetDependents(PDBHandle* handle, const char* otherCode, int type, const char*** out)
{
    if (otherCode == nullptr || out == nullptr || !ValidDependencyType(type))
        return kSqlInvalidArgument;
    if (SqlResult r = SqlHandleReady(handle); r != kSqlOk)
        return r;
    return handle->db->QueryRows(out, "SELECT PayloadID FROM dependencies WHERE PayloadIDb = '%q' AND type = %d",
                                 otherCode, type);
}

// Two entries per row in one flat array: the rows (A, B) and (A, C) come out as A, B, A, C.
SqlResult PDBGetDependenciesOfType(PDBHandle* handle, int type, const char*** out)
{
    if (out == nullptr || !ValidDependencyType(type))
        return kSqlInvalidArgument;
    if (SqlResult r = SqlHandleReady(handle); r != kSqlOk)
        return r;
    return handle->db->QueryRows(out, "SELECT PayloadID, PayloadIDb FROM dependencies WHERE type = %d", type);
}

SqlResult PDBGetPayloadValue(PDBHandle* handle, const char* code, int domain, const char* key, const char** out)
{
    if (code == nullptr || key == nullptr || out == nullptr)
        return kSqlInvalidArgument;
    if (SqlResult r = SqlHandleReady(handle); r != kSqlOk)
        return r;
    // The domain column is TEXT while %d writes a bare number. SQLite applies the column's text
    // affinity to the number before comparing, so domain = 3 finds the '3' that PDBSetPayloadValue
    // stored.
    return handle->db->QueryValue(
        out, "SELECT value FROM payload_data WHERE PayloadID = '%q' AND domain = %d AND key = '%q'", code, domain, key);
}

// Gives key, value, key, value in one flat array. The value column allows NULL, but
// PDBSetPayloadValue stores none, so a pair it wrote has no null in its second place.
SqlResult PDBGetPayloadData(PDBHandle* handle, const char* code, int domain, const char*** out)
{
    if (code == nullptr || out == nullptr)
        return kSqlInvalidArgument;
    if (SqlResult r = SqlHandleReady(handle); r != kSqlOk)
        return r;
    return handle->db->QueryRows(out, "SELECT key, value FROM payload_data WHERE PayloadID = '%q' AND domain = %d",
                                 code, domain);
}

SqlResult PDBSetPayloadValue(PDBHandle* handle, const char* code, int domain, const char* key, const char* value)
{
    if (code == nullptr || key == nullptr)
        return kSqlInvalidArgument;
    if (SqlResult r = SqlHandleReady(handle); r != kSqlOk)
        return r;
    if (value == nullptr)
        return PDBDeletePayloadValue(handle, code, domain, key);
    const std::string domainText = std::to_string(domain);
    // cti_payload_data aborts the insert when code has no row in payloads, so values can only be
    // set after PDBAddPayload.
    return handle->db->ExecuteBound(
        "INSERT OR REPLACE INTO payload_data (PayloadID, domain, key, value) VALUES (?, ?, ?, ?)",
        {code, domainText.c_str(), key, value});
}

SqlResult PDBDeletePayloadValue(PDBHandle* handle, const char* code, int domain, const char* key)
{
    if (code == nullptr || key == nullptr)
        return kSqlInvalidArgument;
    if (SqlResult r = SqlHandleReady(handle); r != kSqlOk)
        return r;
    const std::string domainText = std::to_string(domain);
    return handle->db->ExecuteBound("DELETE FROM payload_data WHERE PayloadID = ? AND domain = ? AND key = ?",
                                    {code, domainText.c_str(), key});
}

SqlResult PDBGetUpgradedPayloads(PDBHandle* handle, const char*** out)
{
    if (out == nullptr)
        return kSqlInvalidArgument;
    if (SqlResult r = SqlHandleReady(handle); r != kSqlOk)
        return r;
    return handle->db->QueryRows(out, "SELECT payloadIDOriginal, payloadIDUpgraded FROM upgraded_payloads");
}

// The table can hold several upgraders for one original and the map only one, so it may have fewer
// entries than the flat array has pairs. The query has no ORDER BY, so callers cannot choose which
// one is kept. The map is empty after a failure.
SqlResult PDBGetUpgradedPayloads(PDBHandle* handle, std::map<std::string, std::string>& out)
{
    out.clear();
    const char** pairs = nullptr;
    SqlResult r = PDBGetUpgradedPayloads(handle, &pairs);
    if (r != kSqlOk)
        return r;
    for (const char** p = pairs; p[0] != nullptr && p[1] != nullptr; p += 2)
        out.emplace(p[0], p[1]);  // the first row of an original wins
    return kSqlOk;
}

// The key spans both columns, so recording a pair again leaves a single row, and
// PDBUpdateInstallState can be repeated for the same payload.
SqlResult PDBAddUpgradedPayload(PDBHandle* handle, const char* original, const char* upgraded)
{
    if (original == nullptr || upgraded == nullptr)
        return kSqlInvalidArgument;
    if (SqlResult r = SqlHandleReady(handle); r != kSqlOk)
        return r;
    return handle->db->ExecuteBound(
        "INSERT OR REPLACE INTO upgraded_payloads (payloadIDOriginal, payloadIDUpgraded) VALUES (?, ?)",
        {original, upgraded});
}

// Removes the pairs in which this payload is the upgrader, not those in which it is the original.
// Finding none counts as success, so no check is needed beforehand.
SqlResult PDBDeleteUpgradedPayload(PDBHandle* handle, const char* upgraded)
{
    if (upgraded == nullptr)
        return kSqlInvalidArgument;
    if (SqlResult r = SqlHandleReady(handle); r != kSqlOk)
        return r;
    SqlResult r = handle->db->ExecuteBound("DELETE FROM upgraded_payloads WHERE payloadIDUpgraded = ?", {upgraded});
    return r == kSqlNotFound ? kSqlOk : r;
}

SqlResult PDBAddUserAction(PDBHandle* handle, const char* productID, const char* actor)
{
    if (productID == nullptr || actor == nullptr)
        return kSqlInvalidArgument;
    if (SqlResult r = SqlHandleReady(handle); r != kSqlOk)
        return r;
    const std::string now = Now();
    // user_actions has no key, so nothing is ever replaced here: two actions on one product give
    // two rows.
    return handle->db->ExecuteBound(
        "INSERT OR REPLACE INTO user_actions (product_id, actor, time_action) VALUES (?, ?, ?)",
        {productID, actor, now.c_str()});
}

SqlResult PDBGetUserActions(PDBHandle* handle, const char*** out)
{
    if (out == nullptr)
        return kSqlInvalidArgument;
    if (SqlResult r = SqlHandleReady(handle); r != kSqlOk)
        return r;
    return handle->db->QueryRows(out, "SELECT product_id, actor, time_action FROM user_actions");
}

// Removes the whole log of the product, whoever the actor was. The result is passed on unchanged,
// where PDBDeleteUpgradedPayload turns kSqlNotFound into kSqlOk.
SqlResult PDBDeleteUserActions(PDBHandle* handle, const char* productID)
{
    if (productID == nullptr)
        return kSqlInvalidArgument;
    if (SqlResult r = SqlHandleReady(handle); r != kSqlOk)
        return r;
    return handle->db->ExecuteBound("DELETE FROM user_actions WHERE product_id = ?", {productID});
}
