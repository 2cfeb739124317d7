/*
 * Decides whether a payload goes to the engine and assembles the property map it gets. An install
 * is judged by the caller's map and a removal by the type in the payload database, while a repair
 * needs only a database that opens. Repair and removal start from the recorded properties and lay
 * the caller's over them, so the merge order decides which value wins. Repair then ends in the
 * same engine call as a first install.
 */
#include "setup/engine/PayloadTypeDispatch.h"

#include "setup/engine/ModifyInstalledPayloadOperation.h"
#include "setup/engine/ZEBPayloadBridge.h"
#include "setup/model/PDB.h"
#include "setup/platform/FileSystemPath.h"
#include "setup/platform/LogAppender.h"
#include "setup/platform/SystemFolders.h"
#include "setup/platform/ThreadOperation.h"

const char* const kEnginePayloadType = "SQLite";

namespace {

const char* const kUninstallTemplate = "resources/uninstall/Uninstall.db";

bool IsEngineType(const std::string* type)
{
    // A null type, which Find gives for a missing key, counts as another type, so callers need no
    // check of their own.
    return type && *type == kEnginePayloadType;
}

const std::string* Find(const PayloadPropertyMap& map, const char* key)
{
    // The result points into the map and holds only while that entry exists; null keeps a missing
    // key apart from an empty value.
    auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

// The payload type the payload database records for the code; false when
// the database cannot be opened or holds none.
bool ReadRecordedType(const std::string& code, std::string& type)
{
    PDBHandle* handle = nullptr;
    if (PDBOpen(&handle) != kSqlOk)
        return false;
    const char* value = nullptr;
    // A lookup that succeeds but yields a null value counts as not recorded.
    const bool found =
        PDBGetPayloadValue(handle, code.c_str(), kPDBPayloadDomain, "payloadType", &value) == kSqlOk && value;
    // Copied before the handle is closed, so the caller's string does not depend on the database's
    // pointer.
    if (found)
        type = value;
    PDBClose(handle);
    return found;
}

// Whether the payload database can be opened at all; the handle is not
// kept, so nothing holds the file while the engine runs.
bool PayloadDatabaseAvailable()
{
    PDBHandle* handle = nullptr;
    if (PDBOpen(&handle) != kSqlOk)
        return false;
    PDBClose(handle);
    return true;
}

}  // namespace

void DumpPayloadProperties(const PayloadPropertyMap& properties, ThreadOperation* operation)
{
    if (!operation)
        return;
    for (const auto& [key, value] : properties)
        operation->Logf(LogLevel::Debug, "%-32s = %s", key.c_str(), value.c_str());
}

int InstallEnginePayload(const PayloadPropertyMap& properties, ThreadOperation* operation,
                         UIThreadOperationManager* runArgument)
{
    PayloadPropertyMap engineProperties = properties;
    const FileSystemPath mediaPath(engineProperties["mediaPath"]);
    FileSystemPath templatePath;
    try {
        templatePath = GetMainBundlePath().GetParent();
        templatePath.Append(kUninstallTemplate);
    } catch (const std::exception&) {
        // Drops a half-built path: when Append throws, templatePath already holds the bundle's
        // parent folder. The property below is set either way, and the install goes on.
        templatePath = FileSystemPath();
    }
    engineProperties["UninstallDBTemplatePath"] = templatePath.GetString();
    DumpPayloadProperties(engineProperties, operation);
    ZEBSQLitePayloadInstaller installer(mediaPath, engineProperties, operation, runArgument);
    // The value left in status is not read here; only the return value reaches the caller.
    int status = 2;
    return installer.InstallPayload(status);
}

int UninstallEnginePayload(const std::string& payloadCode, const PayloadPropertyMap& properties,
                           ThreadOperation* operation, UIThreadOperationManager* runArgument)
{
    DumpPayloadProperties(properties, operation);
    ZEBSQLitePayloadUninstaller uninstaller(payloadCode, properties, operation, runArgument);
    int status = 2;
    return uninstaller.UninstallPayload(status);
}

int InstallPayloadByType(const PayloadPropertyMap& properties, ThreadOperation* operation,
                         UIThreadOperationManager* runArgument)
{
    if (!operation)
        return 1;
    if (!IsEngineType(Find(properties, "payloadType")))
        return 1;
    return InstallEnginePayload(properties, operation, runArgument);
}

int ReinstallPayloadByType(const std::string& payloadCode, const std::string& sessionID,
                           const PayloadPropertyMap& properties, ThreadOperation* operation,
                           UIThreadOperationManager* runArgument)
{
    if (!operation)
        return 1;
    if (!PayloadDatabaseAvailable())
        return 1;
    // Without recorded properties the engine gets the caller's alone.
    PayloadPropertyMap engineProperties;
    CarryOverProperties(payloadCode, sessionID, engineProperties);
    // Laid over the recorded values, so the caller wins on a shared key. With INSTALLDIR recorded
    // as /A and given as /B the repair uses /A; with none recorded it uses /B.
    for (const auto& [key, value] : properties) {
        // The folder the payload was installed to is where it is repaired.
        if (key == "INSTALLDIR" && engineProperties.count(key))
            continue;
        engineProperties[key] = value;
    }
    // Set after the merge, so that neither a recorded nor a caller's value can replace these two.
    engineProperties["installMode"] = "Reinstall";
    engineProperties["velmoCode"] = payloadCode;
    return InstallEnginePayload(engineProperties, operation, runArgument);
}

int UninstallPayloadByType(const std::string& payloadCode, const std::string& sessionID,
                           const PayloadPropertyMap& properties, ThreadOperation* operation,
                           UIThreadOperationManager* runArgument)
{
    std::string type;
    // The caller's own "payloadType" plays no part in this choice; it is merged only after the
    // recorded type has passed.
    if (!ReadRecordedType(payloadCode, type) || !IsEngineType(&type))
        return 1;
    PayloadPropertyMap engineProperties;
    CarryOverProperties(payloadCode, sessionID, engineProperties);
    for (const auto& [key, value] : properties)
        engineProperties[key] = value;
    return UninstallEnginePayload(payloadCode, engineProperties, operation, runArgument);
}
