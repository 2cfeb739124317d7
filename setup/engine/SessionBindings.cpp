/*
 * Connects the model's uninstall registration, KVX import, third-party probe and replaced-payload
 * lookup to the live application and its sessions. The uninstall functions turn the application
 * pointer into a plain context and pass it to the model overload of the same name. The two Install
 * functions register callbacks that find the current session each time they run, so they may be
 * registered before a session exists. A callback that finds no session answers with an empty or
 * unknown value rather than failing.
 */
#include "setup/engine/SessionBindings.h"

#include "setup/engine/InstallerSession.h"
#include "setup/engine/PayloadSessionManager.h"
#include "setup/engine/SetupApp.h"
#include "setup/engine/ZEBPayloadBridge.h"
#include "setup/model/InstalledPayloadRecord.h"
#include "setup/model/InstallerPayload.h"
#include "setup/model/KVXConfiguration.h"
#include "setup/model/PDB.h"
#include "setup/model/ThirdPartyDetection.h"
#include "setup/platform/Conversions.h"
#include "setup/platform/SystemFolders.h"

namespace {

// Gives an empty string for an empty code, a database that can't be opened and a driver without a
// record, so callers can't tell these cases apart.
std::string DriverInstalledLanguages(const std::string& driverCode)
{
    if (driverCode.empty())
        return {};
    PDBHandle* pdb = nullptr;
    std::string languages;
    if (PDBOpenIfExists(&pdb) == kSqlOk && pdb != nullptr) {
        if (std::shared_ptr<InstalledPayloadRecord> record = LoadInstalledPayloadRecord(pdb, driverCode))
            languages = record->installedLanguages;
    }
    // The handle is closed whenever one was handed out, even if the open call reported an error.
    if (pdb != nullptr)
        PDBClose(pdb);
    return languages;
}

}  // namespace

UninstallerContext MakeUninstallerContext(SetupApp* app)
{
    UninstallerContext context;
    if (app == nullptr)
        return context;
    context.setupBundle = GetMainBundlePath();
    std::shared_ptr<PayloadSessionManager> session = app->GetSession();
    context.session = session;
    context.driverLocated = app->driverLocated.load();
    if (session)
        context.driverInstalledLanguages = DriverInstalledLanguages(session->GetDriverCode());
    return context;
}

// The context argument selects the model's overload, so this call does not recurse; the two
// functions below work the same way.
FileSystemPath GetUninstallerAliasPath(SetupApp* app, const std::string& payloadCode, const std::string& language)
{
    return GetUninstallerAliasPath(MakeUninstallerContext(app), payloadCode, language);
}

bool CreateUninstallerApp(SetupApp* app, const std::string& payloadCode, const std::string& language)
{
    return CreateUninstallerApp(MakeUninstallerContext(app), payloadCode, language);
}

bool CreateSessionUninstaller(SetupApp* app, const std::string& payloadCode, const std::string& language)
{
    return CreateSessionUninstaller(MakeUninstallerContext(app), payloadCode, language);
}

void InstallKVXSessionHooks()
{
    KVXSessionHooks& hooks = GetKVXSessionHooks();
    hooks.driverPayloadCode = [] {
        std::shared_ptr<PayloadSessionManager> session = GetPayloadSessionManager();
        return session ? session->GetDriverCode() : std::string();
    };
    // No value means the bitness is unknown, which is different from false for a payload known not
    // to be x64.
    hooks.payloadIs64Bit = [](const std::string& payloadCode) -> std::optional<bool> {
        InstallerSession* session = FindInstallerSession();
        if (session == nullptr)
            return std::nullopt;
        SessionPayload* record = FindSessionPayload(session->GetAllRecords(), payloadCode);
        if (record == nullptr || record->GetSessionData() == nullptr)
            return std::nullopt;
        return record->GetSessionData()->IsX64();
    };
    hooks.expandTokens = [](const std::string& text, bool use32BitFolders) {
        std::string expanded = text;
        if (InstallerSession* session = FindInstallerSession())
            session->ExpandTokens(expanded, use32BitFolders);
        else
            ExpandPropertyTokens({}, expanded, use32BitFolders);
        return expanded;
    };
}

bool ProbeThirdPartyInstalled(PayloadProxy::ThirdPartyComponent& component, SetupApp* /*app*/, bool& installed)
{
    return ProbeThirdPartyInstalled(component, installed);
}

bool IsThirdPartyPayloadInstalled(SetupApp* app, const std::string& payloadCode, const PayloadAccessorPtr& accessor,
                                  bool& installed)
{
    installed = false;
    if (app == nullptr || payloadCode.empty() || !accessor || !accessor->GetProxy())
        return false;
    // The probe takes a non-const reference, so it needs a named local rather than the getter's
    // result.
    PayloadProxy::ThirdPartyComponent component = accessor->GetProxy()->GetThirdPartyComponent();
    return ProbeThirdPartyInstalled(component, installed);
}

void InstallReplacedPayloadsLookup()
{
    SetReplacedPayloadsLookup([](const std::string& code, std::vector<std::string>& replaced) {
        replaced.clear();
        InstallerSession* session = FindInstallerSession();
        SessionPayload* record = session ? FindSessionPayload(session->GetAllRecords(), code) : nullptr;
        // False means the code has no record to ask; true with an empty list means it is known and
        // replaces nothing installed.
        if (record == nullptr)
            return false;
        for (const SessionPayload* upgraded : record->GetUpgrades())
            if (upgraded->IsInstalled())
                replaced.push_back(upgraded->GetCode());
        return true;
    });
}
