// Payload database "pdb.db": what is installed on the machine, how installed
// payloads relate, their stored values, which payloads upgraded which, and the
// user actions recorded against products.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "setup/model/SqlDatabase.h"

struct PDBHandle {
    std::unique_ptr<SqlDatabase> db;
};

// The payload database as a payload operation holds it: the handle and
// whether it is open.
struct PDBSession {
    PDBHandle* handle = nullptr;
    bool open = false;
};

// One payloads row. Texts are owned by the handle; a NULL column is handed
// out as an empty text (and a NULL install time as 0).
struct PDBPayloadRow {
    const char* payloadID = nullptr;
    const char* productFamily = nullptr;
    const char* productName = nullptr;
    const char* version = nullptr;
    const char* signature = nullptr;
    std::int32_t installState = 0;
    std::int32_t installTime = 0;
};

// Stored install states; the only two this program writes.
enum PDBInstallState : int {
    kPDBNotInstalled = 0,
    kPDBInstalled = 2,
    kPDBAnyState = 4,  // PDBGetPayloadIDs: every payload
};

// payload_data domains.
enum PDBDomain : int {
    kPDBPayloadDomain = 0,   // the payload's own values
    kPDBPropertyDomain = 5,  // install properties, second place for "INSTALLDIR"
};

extern const char* const kPDBFolder;          // "tesk"
extern const char* const kPDBFileName;        // "pdb.db"
extern const char* const kPDBLegacyFileName;  // "tesk.db"
extern const char* const kPDBBackupFolder;    // "backup"
extern const SqlStatementLists kPDBSchema;

// Opens or creates pdb.db in the folder "tesk" of the installer data folder.
// 1 when the folder or the path cannot be built.
SqlResult PDBOpen(PDBHandle** out);
// PDBOpen only when pdb.db already is a plain file (8 otherwise).
SqlResult PDBOpenIfExists(PDBHandle** out);
// Commits the open transaction (none open: nothing to do); after a
// successful commit copies a legacy "tesk.db", when present, into "backup".
SqlResult PDBCommit(PDBHandle* handle);
SqlResult PDBRollback(PDBHandle* handle);
// Commits, closes and frees the handle. A failing commit is the result (the
// close then drops what was not saved); otherwise the close's code.
SqlResult PDBClose(PDBHandle* handle);
// "<file>: <cause>" of the handle's last failed statement (see
// SqlFailureText), for the line that says a write of pdb.db failed and why.
std::string PDBFailureText(const PDBHandle* handle, int result);
// Copies "tesk.db" into "backup" (8 when there is none, 4 when the copy fails).
SqlResult BackupLegacyDatabase();

SqlResult PDBGetPayload(PDBHandle* handle, const char* code, PDBPayloadRow* out);
// *state is 0 when nothing was read.
SqlResult PDBGetInstallState(PDBHandle* handle, const char* code, int* state);
// State 0..3: the payloads in that state; 4: every payload; by install time.
SqlResult PDBGetPayloadIDs(PDBHandle* handle, int state, const char*** out);
// Adds or replaces the payload's row (state 0, install time now) and records
// its conflicts (type 0) and upgrades (type 1). Arrays end with nullptr and
// may be null.
SqlResult PDBAddPayload(PDBHandle* handle, const char* code, const char* productFamily, const char* productName,
                        const char* version, const char* signature, const char* const* conflicts,
                        const char* const* upgrades);
// State 0 or 2. Moving to 2 is refused with 16 while a payload that conflicts
// with the code (either direction) has a row; it also records the upgrades
// that the change completes.
SqlResult PDBUpdateInstallState(PDBHandle* handle, const char* code, int state);
// Deletes the payload's row (its relationships and values go with it) and
// the rows of the payloads it has upgraded.
SqlResult PDBDeletePayload(PDBHandle* handle, const char* code);

// Relationship types 0..7; anything else gives 10.
SqlResult PDBAddDependency(PDBHandle* handle, const char* code, int type, const char* otherCode);
// The codes that code relates to with the type.
SqlResult PDBGetDependencies(PDBHandle* handle, const char* code, int type, const char*** out);
// The codes that relate to otherCode with the type.
SqlResult PDBGetDependents(PDBHandle* handle, const char* otherCode, int type, const char*** out);
// (payload, other payload) pairs of every row of the type, flat.
SqlResult PDBGetDependenciesOfType(PDBHandle* handle, int type, const char*** out);

SqlResult PDBGetPayloadValue(PDBHandle* handle, const char* code, int domain, const char* key, const char** out);
// (key, value) pairs of the code's values in the domain, flat.
SqlResult PDBGetPayloadData(PDBHandle* handle, const char* code, int domain, const char*** out);
// A null value deletes the row.
SqlResult PDBSetPayloadValue(PDBHandle* handle, const char* code, int domain, const char* key, const char* value);
SqlResult PDBDeletePayloadValue(PDBHandle* handle, const char* code, int domain, const char* key);

// (original, upgraded) pairs of every upgraded_payloads row, flat.
SqlResult PDBGetUpgradedPayloads(PDBHandle* handle, const char*** out);
// The same as a map from each upgraded (original) code to the code that
// upgraded it; for an original listed twice the first row wins.
SqlResult PDBGetUpgradedPayloads(PDBHandle* handle, std::map<std::string, std::string>& out);
SqlResult PDBAddUpgradedPayload(PDBHandle* handle, const char* original, const char* upgraded);
// No matching row is not a failure.
SqlResult PDBDeleteUpgradedPayload(PDBHandle* handle, const char* upgraded);

SqlResult PDBAddUserAction(PDBHandle* handle, const char* productID, const char* actor);
// (product_id, actor, time_action) triples, flat.
SqlResult PDBGetUserActions(PDBHandle* handle, const char*** out);
SqlResult PDBDeleteUserActions(PDBHandle* handle, const char* productID);
