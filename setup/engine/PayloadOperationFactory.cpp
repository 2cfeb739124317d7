/*
 * Turns a request for one payload into a running operation. The runner copies the options, records
 * a moved install folder for a repair, and hands the request to the factory. The factory gathers
 * the payload's identity, media folder and installed equivalents, then picks one of four operation
 * classes. The two steps share the request's options: the relocation flag the runner stores there
 * is read back by the factory when it builds a modify operation. The runner therefore has to
 * finish the options before it calls the factory.
 */
#include "setup/engine/PayloadOperationFactory.h"

#include "setup/engine/InstallPayloadOperation.h"
#include "setup/engine/InstallThirdPartyPayloadOperation.h"
#include "setup/engine/InstalledLocation.h"
#include "setup/engine/InstallerSession.h"
#include "setup/engine/ModifyInstalledPayloadOperation.h"
#include "setup/engine/ModifyInstalledThirdPartyPayloadOperation.h"
#include "setup/engine/PayloadSessionManager.h"
#include "setup/engine/SetupApp.h"
#include "setup/model/PDB.h"
#include "setup/model/PMMUtilities.h"
#include "setup/model/PayloadAccessor.h"
#include "setup/model/PayloadAction.h"
#include "setup/model/PayloadProxy.h"
#include "setup/model/ThirdPartyProxy.h"
#include "setup/platform/LogAppender.h"
#include "setup/platform/Logger.h"

namespace {

// Null means the key is absent, which callers tell apart from an empty value. The pointer refers
// into the map, so it holds only while that entry exists.
const std::string* FindOption(const std::map<std::string, std::string>& options, const std::string& key)
{
    auto it = options.find(key);
    return it == options.end() ? nullptr : &it->second;
}

std::string OptionOrEmpty(const std::map<std::string, std::string>& options, const std::string& key)
{
    const std::string* value = FindOption(options, key);
    return value ? *value : std::string();
}

// The payload database for the factory's queries, closed on every way out.
class PdbScope {
public:
    PdbScope()
    {
        // A failed open can still leave a handle behind. It is closed and nulled here, so get()
        // returns null after a failure and the destructor does not close it again.
        if (PDBOpen(&handle_) != kSqlOk && handle_ != nullptr) {
            PDBClose(handle_);
            handle_ = nullptr;
        }
    }
    ~PdbScope()
    {
        if (handle_ != nullptr)
            PDBClose(handle_);
    }
    // A copy would close the same handle twice.
    PdbScope(const PdbScope&) = delete;
    PdbScope& operator=(const PdbScope&) = delete;
    PDBHandle* get() const { return handle_; }

private:
    PDBHandle* handle_ = nullptr;
};

}  // namespace

std::string ResolveInstallFolder(const std::string& payloadFolder, bool extensionsOnly,
                                 const std::string* extensionMediaPath)
{
    // An empty media path counts as none given, so the payload folder is used unchanged.
    if (!extensionsOnly || extensionMediaPath == nullptr || extensionMediaPath->empty())
        return payloadFolder;
    const FileSystemPath folder(payloadFolder);
    FileSystemPath moved(*extensionMediaPath);
    // With payload folder "/Volumes/Disc/payloads/ABC" and media path "/Volumes/Ext", the parent's
    // name "payloads" and then "ABC" are appended, giving "/Volumes/Ext/payloads/ABC".
    moved.Append(folder.GetParent().GetBaseName()).Append(folder.GetBaseName());
    return moved.GetString();
}

bool CreatePayloadOperation(SetupApp* app, const PayloadOperationRequest& request,
                            std::shared_ptr<ThreadOperation>& out)
{
    // Reset first, so that a refusal further down cannot leave the caller holding an earlier
    // operation.
    out.reset();
    if (app == nullptr)
        return false;
    std::shared_ptr<PayloadSessionManager> payloads = app->GetSession();
    if (!payloads)
        return false;
    PayloadAccessorPtr accessor = payloads->GetPayload(request.payloadCode);
    if (!accessor)
        return false;

    const std::string sessionID = payloads->GetSessionID();
    const FileSystemPath installerFolder = app->GetInstallerFolder();
    // From here on the code read from the payload itself is used, not the requested one. An empty
    // code is refused because the record lookup, the equivalents query and the operations depend
    // on it.
    std::string code, productName, productVersion, created;
    if (!GetPayloadProductInfo(accessor, code, productName, productVersion, created) || code.empty())
        return false;

    // The payload must be known twice: to the payload session, which gave the accessor, and to the
    // installer session, whose record supplies the media folder.
    InstallerSession* session = FindInstallerSession();
    SessionPayload* record = session ? FindSessionPayload(session->GetSessionPayloads(), code) : nullptr;
    if (record == nullptr)
        return false;
    const FileSystemPath payloadFolder = record->GetMediaPath(true);
    const std::string payloadFolderText = payloadFolder.GetString();

    PdbScope pdb;
    if (pdb.get() == nullptr)
        return false;
    // A failed query refuses the request. Going on with an empty set would look like "not
    // installed" and choose a fresh install.
    std::set<std::string> equivalents;
    if (!PMMUtilities::GetInstalledEquivalents(pdb.get(), code, equivalents))
        return false;
    bool thirdParty = false;
    CheckNonVelmoPayload(accessor->GetProxy(), thirdParty);

    const auto& options = request.options;
    if (request.action == kPayloadActionInstall) {
        // An install over something already installed becomes a modify operation that keeps the
        // install action. This is decided before the media type and the third-party flag are
        // looked at, so neither matters here.
        if (!equivalents.empty()) {
            out = std::make_shared<ModifyInstalledPayloadOperation>(
                code, sessionID, kPayloadActionInstall, payloadFolderText, OptionOrEmpty(options, "overrideFile"),
                options, false);
            return true;
        }
        const int mediaType = accessor->GetMediaSource().GetMediaType();
        if (mediaType != 0 && mediaType != 1)
            return false;
        // Extensions-only runs read fixed media from the folder the parent
        // names; a payload's own "mediaPath" is where it already is.
        const bool extensionsOnly = app->IsExtensionsOnly() || OptionOrEmpty(options, "extensionsOnly") == "1";
        // The request's own option wins over the application's, even when it is empty; an empty
        // one then makes ResolveInstallFolder keep the payload folder.
        const std::string* extensionMedia = FindOption(options, "extensionMediaPath");
        if (extensionMedia == nullptr && app->HasOption("extensionMediaPath"))
            extensionMedia = &app->GetOption("extensionMediaPath");
        // Only media type 0 can be redirected to the extension media. Type 1 reads from the
        // record's folder whatever the options say.
        const FileSystemPath installFolder(mediaType == 0
                                               ? ResolveInstallFolder(payloadFolderText, extensionsOnly, extensionMedia)
                                               : payloadFolderText);
        if (thirdParty) {
            // The constructor refuses a proxy without the installer's name or type.
            try {
                out = std::make_shared<InstallThirdPartyPayloadOperation<LocalFileSourceProvider>>(
                    accessor, sessionID, installerFolder, installFolder, options, app);
            } catch (const std::exception& e) {
                // The throw comes before the assignment, so `out` is still empty when false is
                // returned.
                if (Logger* log = GetRunErrorLogger())
                    log->Logf(LogLevel::Error, "PayloadOperationFactory.CreatePayloadOperation: %s", e.what());
                return false;
            }
            return true;
        }
        out = std::make_shared<InstallPayloadOperation<LocalFileSourceProvider>>(accessor, sessionID, installerFolder,
                                                                                 installFolder, options);
        return true;
    }
    // Reached for actions other than install, whether or not equivalents were found.
    if (thirdParty) {
        PayloadProxy::ThirdPartyComponent component = accessor->GetProxy()->GetThirdPartyComponent();
        out = std::make_shared<ModifyInstalledThirdPartyPayloadOperation>(code, sessionID, request.action,
                                                                          payloadFolderText, component, app, options);
        return true;
    }
    // The last argument is true only for the exact text "1", as the runner stores it after a
    // recorded move. The install branch above passes a plain false instead.
    out = std::make_shared<ModifyInstalledPayloadOperation>(code, sessionID, request.action, payloadFolderText,
                                                            OptionOrEmpty(options, "overrideFile"), options,
                                                            OptionOrEmpty(options, "ZEB_skipRelocationDB") == "1");
    return true;
}

int ExecutePayloadOperation(const std::string& payloadCode, int action,
                            const std::map<std::string, std::string>& options, LogAppender* logger)
{
    SetupApp* app = SetupApp::Instance();
    if (app == nullptr)
        return -1;
    // The request holds its own copy of the options, so the additions below do not reach the
    // caller's map.
    PayloadOperationRequest request(payloadCode, action, options);

    // Both stay false when nothing below sets them, so an action other than repair gets the skip
    // flag "0" unless the caller supplied one.
    bool moved = false;
    bool extension = false;
    // An unknown payload is not refused here; it merely counts as no extension, and the factory
    // refuses it later.
    if (std::shared_ptr<PayloadSessionManager> payloads = app->GetSession()) {
        if (PayloadAccessorPtr accessor = payloads->GetPayload(payloadCode)) {
            std::string family, product, version, type, parent;
            GetExtendsProductInfo(accessor, extension, family, product, version, type, parent);
        }
    }
    // A repair that names the install folder records where the payload
    // lies now (and, for an extension, where its parent lies).
    const std::string* installDir = FindOption(request.options, "INSTALLDIR");
    // The move is recorded before the factory runs, and it is not undone if the factory then
    // refuses the request.
    if (action == kPayloadActionRepair && installDir != nullptr) {
        const std::string* parentOption = FindOption(request.options, "parentVelmoCode");
        // A missing or empty parent code makes the payload its own parent.
        const std::string parentCode = parentOption && !parentOption->empty() ? *parentOption : payloadCode;
        moved = false;
        // The mark follows the return value 0, not `moved`, which is reported separately.
        if (RelocatePayloadInstallDir(payloadCode, parentCode, FileSystemPath(*installDir), app, moved) == 0)
            request.options["INSTALLDIR_Changed"].assign(1, '1');
        if (logger != nullptr)
            logger->Log(LogLevel::Debug, "Trying to find actual installation ... ");
        // Only a parent found somewhere new is recorded again: recording a
        // parent that stayed put writes nothing and would hide the
        // extension's own recorded move from the engine.
        bool found = false;
        FileSystemPath located;
        // All four conditions must hold: the lookup succeeded, it found a place, the payload is an
        // extension and the path is not empty. For other payloads the lookup changes nothing.
        if (LocatePayloadInstallDir(parentCode, logger, found, located) && found && extension &&
            !located.GetString().empty()) {
            // The parent is passed as its own parent. `moved` now reports this second call,
            // replacing the extension's result, and that value goes into the skip flag. A caller's
            // own flag still wins, since emplace does not overwrite an existing key.
            moved = false;
            RelocatePayloadInstallDir(parentCode, parentCode, located, app, moved);
        }
    }
    // The skip flag tells the engine the payload database already holds the
    // moved install folder.
    request.options.emplace("ZEB_skipRelocationDB", moved ? "1" : "0");

    std::shared_ptr<ThreadOperation> operation;
    if (!CreatePayloadOperation(app, request, operation))
        return -1;
    // Success means only that the worker was started; the operation's own result is not known yet.
    return app->StartPayloadOperation(operation) ? 0 : -1;
}
