#pragma once
// What the install loop writes after each payload operation: the payload's
// rows in the payload database, the driver entry, the install language and
// the product-configuration data; and the install folder fixed before each
// operation. The session methods are declared with InstallerSession; this
// file holds the fixed key list they share and the transaction that makes
// one payload's records all or nothing. Every database handle is opened and
// closed within one step; a step that fails leaves its database as it was.
#include <string>
#include <utility>
#include <vector>

struct PCDHandle;
struct PDBHandle;

// The option keys whose values an operation stores with the payload.
const std::vector<std::string>& PersistedInstallPropertyKeys();

// The one place where a payload's records after its operation are written:
// the payload database, the product-configuration database and its cache
// are each opened once, each in one transaction that every write of the step
// goes through (and that every read of the step sees). Commit makes them
// durable database by database, the payload database first; whatever was
// not committed when the object goes is rolled back, so no database ever
// holds part of a payload's records (a payload row without its values).
class PayloadRecordTransaction {
public:
    PayloadRecordTransaction();
    ~PayloadRecordTransaction();
    PayloadRecordTransaction(const PayloadRecordTransaction&) = delete;
    PayloadRecordTransaction& operator=(const PayloadRecordTransaction&) = delete;

    // Null for a database that did not open; its part of the step is skipped.
    // pcd.db is handed out whatever became of its cache.
    PDBHandle* Payloads() const { return pdb_; }
    PCDHandle* Configuration() const { return pcd_; }
    PCDHandle* Cache() const { return cache_; }
    // The result of opening the payload database.
    int PayloadsOpenResult() const { return pdbOpen_; }
    // The result of CommitPayloads (0 before it ran).
    int PayloadsCommitResult() const { return pdbCommit_; }

    // Commits the payload database. False when its writes did not become
    // durable: the commit failed, or SQLite ended the transaction itself
    // after a failed write. Nothing of the step is then committed anywhere:
    // every database rolls back when the object goes.
    bool CommitPayloads();
    // After the payload database, pcd.db and the cache, each on its own: one
    // whose commit fails, one with a write that failed (LoseConfiguration),
    // or the cache once skipped for the run, loses only its own writes. For
    // each that lost them, but a cache given up for the run (before or by
    // its commit), which was named once already: its file, and why when
    // known ("<file>: <cause>").
    std::vector<std::string> CommitConfiguration();
    // A write of the step to pcd.db or the cache failed: none of that
    // store's writes of the step stay. `why` ("<file>: <cause>") is what
    // CommitConfiguration reports for it (the first failure of a store).
    void LoseConfiguration(PCDHandle* handle, const std::string& why);
    // Both; true when every open database committed.
    bool Commit();

private:
    PDBHandle* pdb_ = nullptr;
    PCDHandle* pcd_ = nullptr;
    PCDHandle* cache_ = nullptr;
    int pdbOpen_ = 0;
    int pdbCommit_ = 0;
    bool pdbBegun_ = false;
    std::vector<std::pair<PCDHandle*, std::string>> lost_;
};

// Whether a database result is a fault of the database itself (I/O, a full
// disk, a damaged file, busy after the time-out, no memory) rather than a
// refusal of the request.
bool IsDatabaseFault(int result);
