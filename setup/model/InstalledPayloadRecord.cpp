#include "setup/model/InstalledPayloadRecord.h"

#include <new>

#include "setup/model/PayloadVersions.h"

namespace {

// A query that fails leaves the list empty.
// rows is taken by reference: the query that fills it is usually the first
// argument of the same call.
void ReadCodes(SqlResult r, const char** const& rows, std::vector<std::string>& out) {
    out.clear();
    if (r != kSqlOk)
        return;
    for (const char** p = rows; *p != nullptr; ++p)
        out.emplace_back(*p);
}

bool ReadValue(PDBHandle* handle, const std::string& code, int domain, const char* key, std::string& out) {
    const char* value = nullptr;
    if (PDBGetPayloadValue(handle, code.c_str(), domain, key, &value) != kSqlOk || value == nullptr)
        return false;
    out = value;
    return true;
}

}  // namespace

std::shared_ptr<InstalledPayloadRecord> LoadInstalledPayloadRecord(PDBHandle* handle, const std::string& code) {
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
        for (const auto& l : lists)
            ReadCodes(PDBGetDependencies(handle, code.c_str(), l.type, &rows), rows, *l.list);

        std::vector<std::string> parents;
        ReadCodes(PDBGetDependents(handle, code.c_str(), kDependencyLangPack, &rows), rows, parents);
        record->langPackParents.insert(parents.begin(), parents.end());

        ReadValue(handle, code, kPDBPayloadDomain, "installedLanguages", record->installedLanguages);
        if (!ReadValue(handle, code, kPDBPayloadDomain, "INSTALLDIR", record->installDir))
            ReadValue(handle, code, kPDBPropertyDomain, "INSTALLDIR", record->installDir);
        return record;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::shared_ptr<InstalledPayloadRecord> LoadInstalledPayloadRecord(PDBSession& session, const std::string& code) {
    return LoadInstalledPayloadRecord(session.handle, code);
}
