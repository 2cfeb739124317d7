/*
 * Copies one payload's row, relationship codes and a few stored values from the payload database
 * into a shared record. The row is read first, since without it there is no record; the values
 * queried after it are optional. Both overloads end in the one that takes a handle. Callers get
 * null when the row cannot be read and also when memory runs out.
 */
#include "setup/model/InstalledPayloadRecord.h"

#include <new>

#include "setup/model/PayloadVersions.h"

namespace {

// On failure out keeps its old content, which lets a caller try a second domain with the same
// target.
bool ReadValue(PDBHandle* handle, const std::string& code, int domain, const char* key, std::string& out)
{
    const char* value = nullptr;
    if (PDBGetPayloadValue(handle, code.c_str(), domain, key, &value) != kSqlOk || value == nullptr)
        return false;
    out = value;
    return true;
}

}  // namespace

std::shared_ptr<InstalledPayloadRecord> LoadInstalledPayloadRecord(PDBHandle* handle, const std::string& code)
{
    PDBPayloadRow row;
    if (PDBGetPayload(handle, code.c_str(), &row) != kSqlOk)
        return nullptr;
    try {
        auto record = std::make_shared<InstalledPayloadRecord>();
        record->payloadCode = row.payloadID;
        record->product = ProductVersionInfo(row.productFamily, row.productName, FourPartVersion(row.version));
        record->signature = row.signature;
        record->installTime = row.installTime;
        record->installState = row.installState;

        const char** rows = nullptr;
        const struct {
            int type;
            std::vector<std::string>* list;
        } lists[] = {{kDependencyConflicts, &record->conflictCodes},
                     {kDependencyUpgrades, &record->upgradeCodes},
                     {kDependencyRequires, &record->requireCodes},
                     {kDependencyPatch, &record->patchCodes}};
        // A list whose query fails stays empty.
        for (const auto& l : lists)
            SqlAddTexts(PDBGetDependencies(handle, code.c_str(), l.type, &rows), rows, *l.list);
        // Asks in the opposite direction from the queries above: which payloads name this code.
        // The set holds each of them once.
        SqlAddTexts(PDBGetDependents(handle, code.c_str(), kDependencyLangPack, &rows), rows, record->langPackParents);

        ReadValue(handle, code, kPDBPayloadDomain, "installedLanguages", record->installedLanguages);
        // An empty text stored in the payload domain counts as found; the property domain is asked
        // only when the first query fails or gives no value.
        if (!ReadValue(handle, code, kPDBPayloadDomain, "INSTALLDIR", record->installDir))
            ReadValue(handle, code, kPDBPropertyDomain, "INSTALLDIR", record->installDir);
        return record;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::shared_ptr<InstalledPayloadRecord> LoadInstalledPayloadRecord(PDBSession& session, const std::string& code)
{
    return LoadInstalledPayloadRecord(session.handle, code);
}
