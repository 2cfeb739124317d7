#pragma once
// The payload session: every payload of the install source as an accessor
// keyed by payload code, the Setup.xml data, the driver payload's code and
// the session identifier. One per process: InitializeSession builds it (and
// names the run's log file after the driver product and the date, writing
// the opening banner), the application object and the operations look
// payloads up in it, EndSession ends it. Main thread only; no lock is taken.
//
// Initialisation fails as a whole: a payload that does not load, a proxy
// without a payload code, or one code in two payload folders.
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "setup/engine/SetupApp.h"
#include "setup/model/ConfigurationData.h"
#include "setup/model/PayloadAccessor.h"
#include "setup/platform/FileSystemPath.h"

class Logger;

class PayloadSessionManager : public PayloadAccessorSource {
public:
    PayloadSessionManager();
    ~PayloadSessionManager() override;
    PayloadSessionManager(const PayloadSessionManager&) = delete;
    PayloadSessionManager& operator=(const PayloadSessionManager&) = delete;

    PayloadAccessorPtr GetPayload(const std::string& payloadCode) const override;
    // False when the code is present already (the first accessor stays) or
    // the accessor is null.
    bool AddPayload(const std::string& payloadCode, const PayloadAccessorPtr& accessor) override;

    std::string GetDriverCode() const { return m_driverCode; }
    void SetDriverCode(const std::string& code) { m_driverCode = code; }
    // The driver code when nothing else was set.
    std::string GetSessionID();
    bool GetSetupData(std::shared_ptr<ConfigurationData::ConfigurationDataStore>& out) const;
    void SetSetupData(std::shared_ptr<ConfigurationData::ConfigurationDataStore> data)
    {
        m_setupData = std::move(data);
    }
    // Sorted; with `excludeExtensions` the payloads that name a parent product
    // are left out.
    std::vector<std::string> GetPayloadCodes(bool excludeExtensions) const;
    // "<product> <version> MM-DD-YYYY.log" of the driver payload, else
    // "<session id> MM-DD-YYYY.log"; false when neither makes one file name.
    bool GetLogFileName(std::string& out);
    // PayloadMediaSource::UpdateMediaInfo for every payload in code order,
    // stopping at the first failure; true without payloads.
    bool UpdateMediaSources(SetupApp* app, const FileSystemPath& installerFolder, PDBHandle* pdb, Logger* logger);
    // Proxy files that could not be loaded (reported on a failed start).
    std::vector<std::pair<FileSystemPath, FileSystemPath>>& UnloadedProxyFiles() { return m_unloadedProxyFiles; }

    // The proxy's "VelmoCode"; false when there is none.
    static bool GetPayloadCode(const PayloadAccessorPtr& accessor, std::string& out);

private:
    std::map<std::string, PayloadAccessorPtr> m_payloads;
    std::vector<std::pair<FileSystemPath, FileSystemPath>> m_unloadedProxyFiles;
    std::string m_driverCode;
    std::string m_sessionId;
    std::shared_ptr<ConfigurationData::ConfigurationDataStore> m_setupData;
};

// Builds the process-wide session from "<installer folder>/payloads" (only
// the master product's payloads when one is named). False, leaving no
// session, when it fails; false and nothing changed when one exists.
bool InitializeSession(const FileSystemPath& installerFolder, const char* masterProduct);
// Ends the process-wide session (nothing without one).
void EndSession();
// The process-wide session; null when there is none.
std::shared_ptr<PayloadSessionManager> GetPayloadSessionManager();

// The debug marker "/tmp/qarn3debug": it counts only as a regular file owned
// by root with one name, since anyone may create files in /tmp, and a second
// name of a root file there (one every user may write, such as the cache).
bool DebugMarkerPresent(const std::string& path = "/tmp/qarn3debug");

// Session creation, media-source update, session identifier and end of
// session for the application object.
void InstallPayloadSessionServices(SetupApp::Services& services);
