#pragma once
// The worker-thread operation that installs a payload of the suite's own type
// that is not installed yet, from a folder on local disk. Built on the main
// thread from the payload's proxy document: what the payload database must
// record of it (its package data) and the engine's option map. On the worker
// it either hands the payload to the payload engine (InstallPayloadByType,
// with "velmoCode" and "mediaPath" = the payload folder in the options), or,
// when an installed payload already upgrades it, only records it in the
// payload database.
//
// The payload database is rolled back and closed before the engine runs, and
// rolled back before closing on every failure, so a failed step never
// commits. Every success path sets a success status.
#include <map>
#include <memory>
#include <string>

#include "setup/platform/FileSystemPath.h"
#include "setup/platform/ThreadOperation.h"

class PayloadAccessor;
namespace PMMUtilities {
struct PackageManagementData;
}

// Payload files read from a folder on local disk.
struct LocalFileSourceProvider {};

// The code no payload may have: installing it fails on purpose.
extern const char* const kReservedPayloadCode;  // "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"

template <typename SourceProvider>
class InstallPayloadOperation : public ThreadOperation {
public:
    // Never fails: a proxy without the payload's identity leaves the package
    // data empty (the run then fails), other missing proxy data leave the
    // options without the corresponding keys. Options given keep their
    // values ("VELMO_SETUP", "IsExtensionPayload", "Extension..."), except
    // "INSTALLDIR" of an extension payload, which is its parent's recorded one.
    InstallPayloadOperation(const std::shared_ptr<PayloadAccessor>& accessor, const std::string& sessionID,
                            const FileSystemPath& installerFolder, const FileSystemPath& payloadFolder,
                            const std::map<std::string, std::string>& options);

    // 0 when the run reached a status (which tells success or failure), 1
    // when it failed before one.
    int DoOperation(UIThreadOperationManager* manager, UIPromptList* prompts) override;
    std::string GetName() override;  // "PayloadInstaller"
    // "InstallPayloadOperation - not called" (12, 0, 2); always true.
    bool CreateFailurePrompt(std::shared_ptr<QARNUIRequest>& prompt) override;
    // False when the session is not open; true without package data.
    bool UpdatePayloadDatabase(PDBSession& session, PackageManagementResult& result) override;

    const std::shared_ptr<PMMUtilities::PackageManagementData>& GetPackageData() const { return packageData_; }
    const FileSystemPath& GetInstallerFolder() const { return installerFolder_; }
    const FileSystemPath& GetPayloadFolder() const { return payloadFolder_; }
    const std::map<std::string, std::string>& GetOptions() const { return options_; }

private:
    std::shared_ptr<PMMUtilities::PackageManagementData> packageData_;
    FileSystemPath installerFolder_;
    FileSystemPath payloadFolder_;
    std::map<std::string, std::string> options_;
};

extern template class InstallPayloadOperation<LocalFileSourceProvider>;
