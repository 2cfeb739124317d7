#pragma once
// Repair and removal of an installed third-party payload on the worker
// thread: the payload's own installer runs again from the session's copy or
// the recorded media path (optionally copied into the payload cache first),
// or its uninstaller runs from where it lies now; the exit status is judged
// against the payload's success codes, the outcome recorded in the payload
// database, and the files the uninstaller needs kept in the uninstall cache
// after a repair (or dropped after the removal that used them).
//
// The uninstall cache holds the uninstaller directly: caching copies the
// folder that holds it into "[VelmoCommon]/Uninstall/ThirdParty/<code>", so
// a payload-relative uninstaller ("[PAYLOAD]/Tools/Remove.app") is looked for
// as ".../<code>/Remove.app", whatever the depth of its folder in the
// payload. A run that drops a cached payload ("installFromCache" = "2") only
// removes the cache. A removal or repair counts only once the payload
// database has taken (and committed) its outcome.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "setup/engine/ThirdPartyInstallers.h"
#include "setup/model/PMMUtilities.h"
#include "setup/model/PayloadProxy.h"
#include "setup/platform/FileSystemPath.h"

class SetupApp;

// "[VelmoCommon]" then "Uninstall", "ThirdParty" and the code is
// GetThirdPartyUninstallCachePath (PayloadCache.h).

// Whether the metadata's uninstaller "path" begins with "[PAYLOAD]".
bool IsPayloadRelativeUninstaller(const std::map<std::string, std::string>& metadata);

// Copies the folder that holds a payload-relative uninstaller (taken below
// the payload source's folder) into the payload's uninstall cache. True when
// there is nothing to copy or the copy succeeded; a failure logs DF027. A
// relative path that climbs out with ".." is refused.
bool CacheThirdPartyUninstallFiles(const std::string& payloadCode, const FileSystemPath& sourcePath,
                                   const std::map<std::string, std::string>& metadata, ThreadOperation* operation);

// The folder a third-party payload runs its installer in: the folder that
// holds the component named like the package (the last such component),
// else the source's parent folder. Components, not text, are compared.
std::string ThirdPartyPayloadDir(const std::string& source, const std::string& packageName);

class ModifyInstalledThirdPartyPayloadOperation : public ThirdPartyUninstallOperation {
public:
    // Throws std::runtime_error "Unable to get package name or type from third
    // party proxy file" when the component lacks its name or type.
    ModifyInstalledThirdPartyPayloadOperation(const std::string& payloadCode, const std::string& sessionId, int action,
                                              const std::string& localCopyPath,
                                              PayloadProxy::ThirdPartyComponent& component, SetupApp* app,
                                              const std::map<std::string, std::string>& properties);

    // 0 success, 1 failure; the status is set on every way out.
    int DoOperation(UIThreadOperationManager* manager, UIPromptList* prompts) override;
    std::string GetName() override { return "ModifyThirdPartyPayloadOperation"; }
    bool CreateFailurePrompt(std::shared_ptr<QARNUIRequest>& prompt) override;
    bool UpdatePayloadDatabase(PDBSession& session, PackageManagementResult& result) override;

    // The uninstaller as the uninstall cache or the installed payload holds
    // it; true when it exists. Sets the properties "PAYLOAD" and "INSTALLDIR".
    bool GetUninstallerPath(FileSystemPath& out);

    // ThirdPartyUninstallOperation
    const ThirdPartyProperties& GetUninstallerProperties() override { return m_metadata; }
    FileSystemPath LocateUninstaller() override;
    void SetUninstallerRun(const FileSystemPath& uninstaller) override { m_uninstallerRun = uninstaller; }

    bool IsCapable() const { return m_capable; }
    const std::map<std::string, std::string>& GetProperties() const { return m_properties; }

private:
    bool FindRepairSource(FileSystemPath& source);
    void AddRepairProperties(const FileSystemPath& source);

    std::string m_code;
    std::string m_sessionId;
    int m_action;
    std::string m_kind;
    std::string m_name;
    std::string m_prefix;
    std::string m_delimiter;
    std::vector<std::string> m_arguments;
    ThirdPartySuccessRanges m_ranges;
    std::shared_ptr<PMMUtilities::PackageManagementData> m_request;
    bool m_capable = false;
    std::map<std::string, std::string> m_capabilityTexts;
    FileSystemPath m_localCopy;
    bool m_installed = false;
    std::map<std::string, std::string> m_properties;
    std::map<std::string, std::string> m_metadata;
    FileSystemPath m_uninstallerRun;
};
