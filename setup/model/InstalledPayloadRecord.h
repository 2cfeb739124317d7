// A payload as the payload database knows it, read in one go for the session.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "setup/model/FourPartVersion.h"
#include "setup/model/PDB.h"

struct InstalledPayloadRecord {
    std::string payloadCode;
    ProductVersionInfo product;  // family, name and the stored version
    std::string signature;
    std::int32_t installTime = 0;
    std::int32_t installState = 0;
    std::string installedLanguages;  // "installedLanguages" of domain 0
    std::string installDir;          // "INSTALLDIR" of domain 0, else of domain 5
    // The codes that this payload names in its relationships of each type.
    std::vector<std::string> conflictCodes;  // 0
    std::vector<std::string> upgradeCodes;   // 1
    std::vector<std::string> requireCodes;   // 2
    std::vector<std::string> patchCodes;     // 6
    // The payloads whose langPack relationship names this one.
    std::set<std::string> langPackParents;
};

// Null when the payload has no readable row.
std::shared_ptr<InstalledPayloadRecord> LoadInstalledPayloadRecord(PDBHandle* handle, const std::string& code);
std::shared_ptr<InstalledPayloadRecord> LoadInstalledPayloadRecord(PDBSession& session, const std::string& code);
