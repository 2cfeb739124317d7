#pragma once
// The worker-thread operation that installs a third-party payload (one
// whose proxy names its own installer) from a folder on local disk: the
// installer's description is read from the proxy's third-party component at
// construction; on the worker the installer runs as a child process
// (InstallThirdPartyPayload, ThirdPartyInstallers.h, with the payload's file
// or its cached copy as the program and the options as its properties), its
// exit status is judged by the payload's kind and success codes, the payload
// is recorded in the payload database with its carried properties, and the
// files its uninstaller needs go into the uninstall cache.
//
// A caching run ("cachePayload") only copies the payload into its cache; a
// cache drop ("installFromCache" = "2") only removes that copy. The outcome
// counts only once the payload database has committed it.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "setup/engine/InstallPayloadOperation.h"
#include "setup/engine/ThirdPartyInstallers.h"
#include "setup/platform/FileSystemPath.h"
#include "setup/platform/ThreadOperation.h"

class PayloadAccessor;
class SetupApp;
namespace PMMUtilities {
struct PackageManagementData;
}

template <typename SourceProvider>
class InstallThirdPartyPayloadOperation : public ThreadOperation {
public:
    // Throws std::runtime_error "Unable to get package name or type from
    // third party proxy file" without the component's name or type, and
    // "Unable to get metadata from proxy file for third party install"
    // without the payload's identity.
    InstallThirdPartyPayloadOperation(const std::shared_ptr<PayloadAccessor>& accessor, const std::string& sessionID,
                                      const FileSystemPath& installerFolder, const FileSystemPath& payloadFolder,
                                      const std::map<std::string, std::string>& options, SetupApp* app);

    // 0 success, 1 failure; always ends with a status at 100 %.
    int DoOperation(UIThreadOperationManager* manager, UIPromptList* prompts) override;
    std::string GetName() override { return "InstallThirdPartyPayloadOperation"; }
    // "InstallThirdPartyPayloadOperation - not called" (12, 0, 2); true.
    bool CreateFailurePrompt(std::shared_ptr<QARNUIRequest>& prompt) override;
    // The package data, then the carried properties of the options in
    // payload-data domain 5; rolled back on any failure.
    bool UpdatePayloadDatabase(PDBSession& session, PackageManagementResult& result) override;

    const std::string& GetPayloadCode() const { return payloadCode_; }
    const std::map<std::string, std::string>& GetOptions() const { return options_; }
    const FileSystemPath& GetWorkingFolder() const { return workingFolder_; }

private:
    std::shared_ptr<PMMUtilities::PackageManagementData> packageData_;
    std::string payloadCode_;
    FileSystemPath installerFolder_;
    FileSystemPath payloadFolder_;
    std::string payloadType_;
    std::string packageName_;
    ThirdPartySuccessRanges ranges_;
    std::string prefix_;
    std::string delimiter_;
    std::vector<std::string> arguments_;
    std::map<std::string, std::string> capabilityTexts_;
    FileSystemPath workingFolder_;
    std::map<std::string, std::string> options_;
    std::map<std::string, std::string> installProperties_;
};

extern template class InstallThirdPartyPayloadOperation<LocalFileSourceProvider>;
