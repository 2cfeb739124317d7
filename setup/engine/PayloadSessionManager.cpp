/*
 * Builds, serves and tears down the single payload session held in g_session. InitializeSession
 * publishes an empty session, loads Setup.xml and the payloads, picks the driver code, and only
 * then names the log, since the file name is derived from the driver. Failures are collected in
 * flags along the way and reported once the logger has its file, after which the session is
 * dropped. The application object reaches all this through the callbacks filled in at the end, and
 * other code finds payloads through the registered locator.
 */
#include "setup/engine/PayloadSessionManager.h"

#include <strings.h>
#include <sys/stat.h>

#include <ctime>
#include <set>

#include "setup/model/FourPartVersion.h"
#include "setup/model/PDB.h"
#include "setup/platform/InfoLogBlock.h"
#include "setup/platform/Logger.h"
#include "setup/platform/SystemInfo.h"

namespace {

const char* const kLogAnalysisPage = "http://www.velmo.com/go/installer_log_analysis";

std::shared_ptr<PayloadSessionManager> g_session;

// Registered once a session is being built and left registered afterwards; since it reads
// g_session at each call, it yields null after EndSession or a failed start. The returned shared
// pointer keeps the session alive for the caller.
std::shared_ptr<PayloadAccessorSource> LocateSession()
{
    return g_session;
}

Logger* ErrorLogger()
{
    return GetRunErrorLogger();
}

void WriteBanner(Logger& logger)
{
    InfoLogHeader(LogLevel::Info, &logger, std::string("Visit ") + kLogAnalysisPage + " for more information");
    InfoLogHeader(LogLevel::Info, &logger, "START - Installer Session");
    logger.Log(LogLevel::Info, "QARN version: " + CurrentFrameworkVersion().ToString());
    const OSVersionInfo os = SystemInfo().GetOSVersionInfo();
    // Both suffixes may be empty: 10.6.8 on a 64-bit non-server system gives "OSX version: 10.6.8
    // 64 bit " with a trailing space.
    logger.Logf(LogLevel::Info, "OSX version: %d.%d.%d %s %s", os.major, os.minor, os.bugfix,
                os.is64Bit ? "64 bit" : "", os.isServer ? "Server" : "");
    // Text captured before the log had its file goes in below the version lines, and is cleared so
    // that it is written once.
    if (!logger.capturedText.empty()) {
        logger.Log(LogLevel::Info, logger.capturedText);
        logger.capturedText.clear();
    }
    logger.capture = false;
}

bool DebugRequested()
{
    // The marker is tested first because it needs no application object; the logLevel option does,
    // and is compared without regard to case.
    if (DebugMarkerPresent())
        return true;
    const SetupApp* app = SetupApp::Instance();
    return app && strcasecmp(app->GetOption("logLevel").c_str(), "debug") == 0;
}

}  // namespace

bool DebugMarkerPresent(const std::string& path)
{
    struct stat st {};
    // lstat judges the path itself: with stat, a symbolic link to some root-owned file would pass
    // as a regular file owned by root.
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1;
}

// ---------------------------------------------------------------------------
// PayloadSessionManager

PayloadSessionManager::PayloadSessionManager() = default;
PayloadSessionManager::~PayloadSessionManager() = default;

PayloadAccessorPtr PayloadSessionManager::GetPayload(const std::string& payloadCode) const
{
    const auto found = m_payloads.find(payloadCode);
    return found == m_payloads.end() ? nullptr : found->second;
}

bool PayloadSessionManager::AddPayload(const std::string& payloadCode, const PayloadAccessorPtr& accessor)
{
    if (!accessor)
        return false;
    // emplace leaves an existing entry untouched, so the accessor added first for a code wins.
    return m_payloads.emplace(payloadCode, accessor).second;
}

std::string PayloadSessionManager::GetSessionID()
{
    // The identifier sticks at the first call that finds a driver code; a later SetDriverCode no
    // longer changes it. While the driver code is empty nothing sticks, and the next call tries
    // again.
    if (m_sessionId.empty())
        m_sessionId = m_driverCode;
    return m_sessionId;
}

bool PayloadSessionManager::GetSetupData(std::shared_ptr<ConfigurationData::ConfigurationDataStore>& out) const
{
    // The caller's pointer is overwritten even when the result is false, so it is then null and
    // not its former value.
    out = m_setupData;
    return out != nullptr;
}

std::vector<std::string> PayloadSessionManager::GetPayloadCodes(bool excludeExtensions) const
{
    std::vector<std::string> codes;
    for (const auto& [code, accessor] : m_payloads) {
        // An extension is recognised by a non-empty parent product list. A payload without a proxy
        // cannot be tested and stays in the result.
        if (excludeExtensions && accessor && accessor->GetProxy()) {
            std::vector<PayloadProxy::ExtendsProductInfoData> parents;
            accessor->GetProxy()->GetParentProductList().GetItems(parents);
            if (!parents.empty())
                continue;
        }
        codes.push_back(code);
    }
    return codes;  // the map keeps them sorted
}

bool PayloadSessionManager::GetLogFileName(std::string& out)
{
    out.clear();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // The format begins with the space that separates name and date: product "Foo", version "2.0"
    // on 9 March 2024 gives "Foo 2.0 03-09-2024.log".
    char date[32] = {0};
    if (!localtime_r(&now, &local) || std::strftime(date, sizeof date, " %m-%d-%Y", &local) == 0)
        return false;
    const std::string suffix = std::string(date) + ".log";
    if (!m_driverCode.empty()) {
        std::string code, name, version, created;
        if (GetPayloadProductInfo(GetPayload(m_driverCode), code, name, version, created))
            out = name + " " + version;
    }
    // Product texts come from the proxy: the name must stay inside the log
    // folder, else the session identifier names the log.
    if (!out.empty() && !IsSinglePathComponent(out + suffix))
        out.clear();
    if (out.empty())
        out = GetSessionID();
    // The identifier gets the same test as the product text, because it is a payload code and
    // comes from a proxy as well. Both tests include the suffix, so what is checked is the
    // complete file name.
    if (out.empty() || !IsSinglePathComponent(out + suffix)) {
        out.clear();
        return false;
    }
    out += suffix;
    return true;
}

bool PayloadSessionManager::UpdateMediaSources(SetupApp* app, const FileSystemPath& installerFolder, PDBHandle* pdb,
                                               Logger* logger)
{
    // Held at function scope so that the log block spans the whole loop, including an early stop.
    std::unique_ptr<InfoLogBlock> block;
    if (logger) {
        block = std::make_unique<InfoLogBlock>(LogLevel::Info, logger, "Updating Media Sources");
        logger->Log(LogLevel::Info, "Updated source path: " + installerFolder.GetString());
    }
    MediaSourceOptions options;
    if (app)
        options.yrtWorkflow = app->yrtWorkflow.load();
    bool result = true;
    for (auto& [code, accessor] : m_payloads) {
        // The options are passed only when there is an application object. Payloads updated before
        // a failure are not rolled back here.
        result = accessor->GetMediaSource().UpdateMediaInfo(app ? &options : nullptr, accessor->GetProxy(),
                                                            installerFolder, pdb, logger);
        if (!result)
            break;
    }
    return result;
}

bool PayloadSessionManager::GetPayloadCode(const PayloadAccessorPtr& accessor, std::string& out)
{
    out.clear();
    if (accessor && accessor->GetProxy())
        out = ReadProxyPayloadCode(*accessor->GetProxy());
    return !out.empty();
}

// ---------------------------------------------------------------------------
// The process-wide session

std::shared_ptr<PayloadSessionManager> GetPayloadSessionManager()
{
    return g_session;
}

bool InitializeSession(const FileSystemPath& installerFolder, const char* masterProduct)
{
    if (g_session)
        return false;
    // The locator and g_session are both set before any payload loads, so a lookup made during
    // loading finds this session, though still without payloads.
    SetPayloadSessionLocator(&LocateSession);
    // Loading logs before the session names the log file: never beside the
    // working folder.
    ErrorLogger();
    auto session = std::make_shared<PayloadSessionManager>();
    g_session = session;

    FileSystemPath payloadsFolder = installerFolder;
    payloadsFolder.Append("payloads");
    FileSystemPath setupFile = payloadsFolder;
    setupFile.Append("Setup.xml");
    if (setupFile.Exists()) {
        auto data = std::make_shared<ConfigurationData::ConfigurationDataStore>();
        try {
            if (data->LoadFromFile(setupFile.GetString()))
                session->SetSetupData(data);
        } catch (const std::exception&) {
            // Not UTF-8: the session goes on without Setup.xml data.
        }
    }
    std::shared_ptr<ConfigurationData::ConfigurationDataStore> setupData;
    session->GetSetupData(setupData);

    std::vector<PayloadAccessorPtr> accessors;
    std::vector<std::string> failed;
    // setupData is null when Setup.xml is absent or did not load; that alone does not fail the
    // session.
    bool result = LoadSessionPayloads(payloadsFolder, setupData, accessors, failed, masterProduct);
    bool malformed = false;
    bool duplicates = false;
    std::map<std::string, std::vector<FileSystemPath>> folders;
    if (result) {
        for (const PayloadAccessorPtr& accessor : accessors) {
            std::string code;
            if (!PayloadSessionManager::GetPayloadCode(accessor, code)) {
                result = false;
                malformed = true;
                break;
            }
            // Recorded before the duplicate test, so the report can show every folder of a
            // repeated code. A duplicate does not end the loop, whereas a proxy without a code
            // does.
            folders[code].push_back(accessor->GetFolder());
            if (session->GetPayload(code)) {
                duplicates = true;
                continue;
            }
            session->AddPayload(code, accessor);
            // Provisional choice: the first suite payload in load order. The top-level test below
            // may replace it.
            if (accessor->IsSuitePayload() && session->GetDriverCode().empty())
                session->SetDriverCode(code);
        }
    }
    if (result) {
        std::vector<std::string> topLevel;
        for (const std::string& code : session->GetPayloadCodes(false)) {
            bool hasParent = false;
            std::string family, name, minVersion, type, parentCode;
            GetExtendsProductInfo(session->GetPayload(code), hasParent, family, name, minVersion, type, parentCode);
            if (!hasParent)
                topLevel.push_back(code);
        }
        // A sole payload without a parent becomes the driver, suite or not: with A and its
        // extensions B and C, the list is just A. With two parentless payloads the suite choice
        // stands, or the driver stays empty. With duplicates the list lacks the skipped copies, so
        // it is not relied on.
        if (topLevel.size() == 1 && !duplicates)
            session->SetDriverCode(topLevel.front());
    }

    Logger* logger = ErrorLogger();
    if (logger) {
        // Runs for failed starts too, so errors reach the log file if it can be named. When
        // loading itself failed no driver is known, so no name results and the banner is left out.
        std::string fileName, path;
        if (session->GetLogFileName(fileName) && GetLogFolder(fileName, path) && logger->SetLogFilePath(path))
            WriteBanner(*logger);
        if (duplicates) {
            logger->Log(LogLevel::Error, "Duplicate VelmoCodes exist in session.  See below");
            // Lists all codes read, not just the repeated ones; a repeated code is one with more
            // than one path line.
            for (const auto& [code, paths] : folders) {
                logger->Log(LogLevel::Error, "VelmoCode: " + code);
                for (const FileSystemPath& folder : paths)
                    logger->Log(LogLevel::Error, "\tPath: " + folder.GetString());
            }
        }
        if (DebugRequested())
            logger->SetMaxLevel(LogLevel::Debug);
    }
    // Which folder's payload would be used is a matter of load order: a
    // duplicate fails the session whether or not it could be reported.
    if (duplicates)
        result = false;

    if (!result) {
        if (logger) {
            InfoLogBlock block(LogLevel::Error, logger, "Initialization Failures");
            logger->Log(LogLevel::Error, "Fatal error initializing from proxy files.");
            if (malformed)
                logger->Log(LogLevel::Error, "Possibly malformed proxy file");
            if (!session->UnloadedProxyFiles().empty()) {
                logger->Log(LogLevel::Error, "The following proxy files could not be loaded");
                for (const auto& files : session->UnloadedProxyFiles())
                    logger->Log(LogLevel::Error, files.first.GetString());
            }
        }
        // Clearing the global lets a later InitializeSession start afresh instead of being
        // refused.
        g_session.reset();
        return false;
    }
    return true;
}

void EndSession()
{
    if (!g_session)
        return;
    // Released explicitly because another holder of the session pointer could otherwise keep the
    // Setup.xml data alive past the end.
    g_session->SetSetupData(nullptr);
    if (Logger* logger = ErrorLogger())
        InfoLogHeader(LogLevel::Info, logger, "END - Installer Session");
    g_session.reset();
}

// ---------------------------------------------------------------------------
// Services of the application object

void InstallPayloadSessionServices(SetupApp::Services& services)
{
    // An empty product name becomes null, meaning no restriction. The result is null, not the
    // existing session, when one is already running.
    services.initializeSession = [](const FileSystemPath& installerFolder, const std::string& masterProduct) {
        if (!InitializeSession(installerFolder, masterProduct.empty() ? nullptr : masterProduct.c_str()))
            return std::shared_ptr<PayloadSessionManager>();
        return GetPayloadSessionManager();
    };
    services.updateMediaSources = [](SetupApp& app) {
        std::shared_ptr<PayloadSessionManager> session = app.GetSession();
        if (!session)
            return false;
        std::shared_ptr<ConfigurationData::ConfigurationDataStore> setupData;
        // The volume count changes only when Setup.xml data exists, and it is stored before the
        // database is opened, so it stays set even if the update then fails.
        if (session->GetSetupData(setupData)) {
            std::vector<ConfigurationData::VolumeInfo> volumes;
            setupData->GetMediaVolumes().GetItems(volumes);
            app.mediaVolumeCount = static_cast<int>(volumes.size());
        }
        PDBHandle* pdb = nullptr;
        if (PDBOpen(&pdb) != kSqlOk || !pdb)
            return false;
        // The result is kept in a variable so that the database is closed after a failed update as
        // well.
        const bool result = session->UpdateMediaSources(&app, app.GetInstallerFolder(), pdb, ErrorLogger());
        PDBClose(pdb);
        return result;
    };
    services.sessionIdentifier = [](PayloadSessionManager& session) { return session.GetSessionID(); };
    services.endSession = [] { EndSession(); };
}
