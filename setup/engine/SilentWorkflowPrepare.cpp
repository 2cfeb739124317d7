// The silent workflow's preparation: from the single-instance check to the
// pipe listener. Steps before the payload session exists clear the continue
// flag and fall through to the YRT switch, which is the first place the run
// returns; from the session on, a failed step returns at once.
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "setup/engine/DiskSpaceChecks.h"
#include "setup/engine/ExitCodes.h"
#include "setup/engine/InstalledLocation.h"
#include "setup/engine/InstallerSession.h"
#include "setup/engine/IpcPipes.h"
#include "setup/engine/RequestedPayloadActions.h"
#include "setup/engine/SetupApp.h"
#include "setup/engine/UIDriverSilentWorkflow.h"
#include "setup/engine/UpdaterInventory.h"
#include "setup/model/InstallerPayload.h"
#include "setup/model/InterruptedRunRecovery.h"
#include "setup/model/MediaDB.h"
#include "setup/model/PDB.h"
#include "setup/model/PayloadAction.h"
#include "setup/model/PreservedFile.h"
#include "setup/model/ScopedTimer.h"
#include "setup/model/UninstallRegistration.h"
#include "setup/platform/FileOperations.h"
#include "setup/platform/Logger.h"
#include "setup/platform/SystemFolders.h"
#include "setup/platform/SystemInfo.h"

namespace {

// A failed bootstrap reaches the parent as its exit code's number in packet 10.
constexpr int kBootstrapFailedErrorCode = kExitBootstrapFailed;

// Shared by three stops in ApplyModeTable: an install or a repair after a removal, and a removal
// once the mode is fresh install or maintenance.
const char* const kCannotMix = "Cannot mix install/repair actions with remove actions in a deployment file.";

// A missing key and any text other than exactly "1", such as "true" or "01", both count as no.
bool IsOne(const std::map<std::string, std::string>& map, const char* key)
{
    auto found = map.find(key);
    return found != map.end() && found->second == "1";
}

// The texts of a one-column query, copied at once (the handle's arrays do
// not outlive the next query). `rows` is read only after the query that is
// the first argument has filled it.
template <typename Container>
void CopyTexts(SqlResult r, const char** const& rows, Container& out)
{
    // A failed query adds nothing, so the caller cannot tell it from an empty answer. `rows` is a
    // reference because the order in which arguments are evaluated is not fixed: a pointer passed
    // by value could be read before the query sets it.
    if (r != kSqlOk || rows == nullptr)
        return;
    // The array ends at a null pointer. Inserting at end() compiles for both containers: a vector
    // appends, a set takes the position as a hint and drops duplicates.
    for (const char** p = rows; *p != nullptr; ++p)
        out.insert(out.end(), *p);
}

// "<product_family>:<product_name>" of the payload's dependency rows whose
// family is not empty.
std::set<std::string> CollectDependencyKeys(MediaDBHandle* db, const std::string& code)
{
    // The result is the same empty set for a payload without dependencies and for a failed query,
    // so a comparison of two such sets sees no difference between them.
    std::set<std::string> keys;
    MediaDependencyRecord* rows = nullptr;
    if (MediaDBGetDependencyData(db, code.c_str(), &rows) != kSqlOk || rows == nullptr)
        return keys;
    // A row with a null payloadID ends the array. A missing product name still gives a key,
    // "family:", with nothing after the colon.
    for (MediaDependencyRecord* row = rows; row->payloadID != nullptr; ++row)
        if (row->productFamily != nullptr && row->productFamily[0] != '\0')
            keys.insert(std::string(row->productFamily) + ":" + (row->productName ? row->productName : ""));
    return keys;
}

// Both sets iterate in the same sorted order, so comparing them element by element is enough. The
// size test comes first because std::equal takes no end for `b` and would run past it if `b` were
// shorter.
bool StringSetsEqual(const std::set<std::string>& a, const std::set<std::string>& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// "Media_db.db" in the installer data folder's "tesk" folder.
FileSystemPath LocalMediaDBPath()
{
    FileSystemPath path;
    ExpandFolderTokens("[VelmoCommon]", path);
    path.Append(kMediaDBLocalFolder);
    path.Append(kMediaDBFileName);
    return path;
}

// Append changes the path in place, so it works on a copy and the installer folder stays as it
// was.
FileSystemPath MediaFolderOf(const FileSystemPath& installerFolder)
{
    FileSystemPath folder = installerFolder;
    folder.Append("payloads");
    return folder;
}

// The local media database takes in the install source's.
bool SyncMediaDatabase(const FileSystemPath& mediaFolder, LogAppender* logger)
{
    // It has to run before the sync, while the local database still holds the dependencies of what
    // is installed. Its count is dropped: changed dependencies are logged but do not stop the
    // sync.
    PreCheckMediaDBSync(mediaFolder, logger);  // only reports
    std::string why;
    const SqlResult synced = SyncMediaDBFromFolder(mediaFolder.GetString().c_str(), &why);
    if (synced != kSqlOk && logger != nullptr)
        logger->Log(LogLevel::Error,
                    "Unable to sync Media DB: " + (why.empty() ? "result " + std::to_string(synced) : why));
    // Only these two results also print a line on stdout; any other failure shows up in the log
    // alone. In each failing case the function ends with false.
    switch (synced) {
        case kSqlOk:
            return true;
        case kSqlIoError:
            std::printf("Disk Error : Unable to sync Media DB\n");
            break;
        case kSqlNotFound:
            std::printf("Media DB Error : Media DB not found\n");
            break;
        default:
            break;
    }
    // When stdout is a pipe it is usually buffered in blocks, so without the flush a reading
    // process could get the line much later.
    std::fflush(stdout);
    return false;
}

// The marker that turns the permission request off counts only as a plain
// file that root owns, with one name: anyone can make a folder, a link or a
// second name of a root file there. It is looked at, never opened.
bool PermissionMarkerPresent()
{
    FileSystemPath marker;
    if (!GetTemporaryFolder(marker))
        return false;
    marker.Append("qvidna.txt");
    struct stat st {};
    // lstat describes a symbolic link itself and not its target, so a link to a root-owned file
    // fails the S_ISREG test. With stat the same link would pass.
    return lstat(marker.GetString().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1;
}

// The installer mode after one requested action; false with the text of a
// mode-table stop in `stop`.
bool ApplyModeTable(int action, bool masterProduct, int& mode, const char*& stop)
{
    using M = UIDriverSilentWorkflow;
    // The mode carries over from one request to the next, so the order of the list matters.
    // Starting undetermined, install then remove goes to maintenance and stops at the remove;
    // remove then install goes to removal and stops at the install. The comma expressions set
    // `stop` and then return false.
    switch (action) {
        case kPayloadActionInstall:
            if (mode == M::kModeRemoval)
                return stop = kCannotMix, false;
            // Fresh install stays as it is; only an undetermined mode, meaning the driver payload
            // is already installed, becomes maintenance.
            if (mode == M::kModeUndetermined)
                mode = M::kModeMaintenance;
            return true;
        case kPayloadActionRepair:
            // Fresh install is never set in this table. It is only the starting mode when the
            // driver payload is not installed, so a repair needs an installed driver.
            if (mode == M::kModeFreshInstall)
                return stop = "Cannot repair payloads in install mode.", false;
            if (mode == M::kModeRemoval)
                return stop = kCannotMix, false;
            if (mode == M::kModeUndetermined)
                mode = M::kModeMaintenance;
            return true;
        case kPayloadActionRemove:
            // Undetermined and removal go on, so several remove requests may follow each other. A
            // run that starts as fresh install, with no installed driver, stops here at its first
            // remove.
            if (mode == M::kModeFreshInstall || mode == M::kModeMaintenance)
                return stop = kCannotMix, false;
            mode = M::kModeRemoval;
            return true;
        case kPayloadActionDoNotInstall:
            // This action never changes the mode. A list with nothing else leaves an undetermined
            // mode undetermined, and Prepare then turns it into maintenance.
            if (mode == M::kModeRemoval)
                return stop = "Can not mix donotinstall action  with remove actions in a deployment file.", false;
            return true;
        case kPayloadActionConfigDbOnly:
            // The action picks removal only in an uninstall run, where masterProduct is set, and
            // only if no earlier request has settled the mode. It never stops the run.
            if (mode == M::kModeUndetermined && masterProduct)
                mode = M::kModeRemoval;
            return true;
        default:
            return true;
    }
}

}  // namespace

// Compares, for each payload of the source's first suite product, the dependencies in the local
// media database with those in the source. Each payload that differs adds 2 to the result, so
// three changed payloads return 6. The result is also 0 when one of the databases cannot be
// opened, because nothing is compared then.
int PreCheckMediaDBSync(const FileSystemPath& mediaFolder, LogAppender* logger)
{
    if (logger)
        logger->Log(LogLevel::Debug, "Pre check media db sync");
    int result = 0;
    MediaDBHandle* local = nullptr;
    MediaDBHandle* source = nullptr;
    PDBHandle* pdb = nullptr;
    // The handles start null and the chain stops at the first one that fails to open. Control then
    // goes on to the closes below, which release just the handles that were opened.
    if (MediaDBOpenIfExists(&local) == kSqlOk && local != nullptr &&
        MediaDBOpenInFolder(&source, mediaFolder.GetString().c_str()) == kSqlOk && source != nullptr &&
        PDBOpenIfExists(&pdb) == kSqlOk && pdb != nullptr) {
        std::set<std::string> acted;  // products of the user actions
        const char** rows = nullptr;
        // The array is flat, three strings for each action with the product first, and ends at a
        // null pointer.
        if (PDBGetUserActions(pdb, &rows) == kSqlOk && rows != nullptr)
            for (const char** p = rows; p[0] != nullptr; p += 3) {
                acted.insert(p[0]);
                // If the array ends inside a group of three, p += 3 would step over the
                // terminating null and read past the array, so the loop ends here. The product has
                // already been taken.
                if (p[1] == nullptr || p[2] == nullptr)
                    break;
            }
        std::vector<std::string> products, payloads;
        CopyTexts(MediaDBGetSuiteProducts(source, &rows), rows, products);
        std::set<std::string> suite;
        // Only the first suite product is used, so `suite` holds one code, or none when the source
        // names no product. In that case there are no payloads to compare either.
        if (!products.empty()) {
            suite.insert(products.front());
            CopyTexts(MediaDBGetPayloadsOfProduct(source, products.front().c_str(), &rows), rows, payloads);
        }
        for (const std::string& code : payloads) {
            std::vector<std::string> localProducts;
            CopyTexts(MediaDBGetProductsOfPayload(local, code.c_str(), &rows), rows, localProducts);
            // The owners are the products that the local database ties to this payload and that
            // also have a user action in the PDB. Products known only to the media database do not
            // count.
            std::set<std::string> owners;
            for (const std::string& product : localProducts)
                if (acted.count(product))
                    owners.insert(product);
            // When the suite's own product is the sole owner, a changed dependency touches no
            // other product and is not reported. With suite {A}, owners {A} are skipped, while {A,
            // B} and {B} go on to the comparison.
            if (StringSetsEqual(owners, suite))
                continue;
            int state = 0;
            // Only the success of the query matters; the value in `state` is not looked at. A
            // payload for which no install state can be read is left out.
            if (PDBGetInstallState(pdb, code.c_str(), &state) != kSqlOk)
                continue;
            const std::set<std::string> installed = CollectDependencyKeys(local, code);
            const std::set<std::string> offered = CollectDependencyKeys(source, code);
            if (StringSetsEqual(installed, offered))
                continue;
            // The count goes up before the logger is tested, so the result is the same with and
            // without a logger.
            result += 2;
            if (!logger)
                continue;
            PDBPayloadRow row;
            // The row only supplies the names for the message. If it cannot be read, the payload
            // is still reported, with empty family and name.
            const bool haveRow = PDBGetPayload(pdb, code.c_str(), &row) == kSqlOk;
            logger->LogfWithCode(LogLevel::Error, "DW051", "Dependency of session payload %s %s %s has changed.",
                                 code.c_str(), haveRow ? row.productFamily : "", haveRow ? row.productName : "");
            logger->Logf(LogLevel::Debug, "%80s|%-80s", "Installed payload", "Session payload");
            // The two sorted sets are printed by position and not matched by key. Installed {a:1,
            // b:2} against offered {b:2} prints a:1 beside b:2 and then b:2 alone on the left, so
            // entries on one line need not belong together.
            auto left = installed.begin();
            auto right = offered.begin();
            for (; left != installed.end() && right != offered.end(); ++left, ++right)
                logger->Logf(LogLevel::Info, "%80s|%-80s", left->c_str(), right->c_str());
            // At most one of these two loops prints anything, since the loop above ends when the
            // shorter set runs out.
            for (; left != installed.end(); ++left)
                logger->Logf(LogLevel::Info, "%80s|", left->c_str());
            for (; right != offered.end(); ++right)
                logger->Logf(LogLevel::Info, "%80s|%-80s", "", right->c_str());
        }
    }
    if (pdb)
        PDBClose(pdb);
    if (source)
        MediaDBClose(source);
    if (local)
        MediaDBClose(local);
    if (logger)
        logger->Logf(LogLevel::Debug, "End of Pre check media db sync. Exit code: %d", result);
    return result;
}

// True only when every step has passed; the session, the plan and parentAttached are then filled
// in `state`, and the mode is in installerMode_. Up to the YRT switch the steps test
// state.proceed, so the first failure skips the later ones and its exit code is not replaced by
// theirs.
bool UIDriverSilentWorkflow::Prepare(RunState& state)
{
    SetupApp* app = GetApp();
    Logger* log = logger_;
    // Gives `options` something to refer to when the app has no options. It must be a local of the
    // whole function because the reference is used down to the session part.
    const std::map<std::string, std::string> noOptions;
    const std::map<std::string, std::string>& options = app->GetOptions() ? *app->GetOptions() : noOptions;
    // Both names refer into deployment_, which LoadDeploymentOptions fills further down. Changes
    // made through them, such as added or disabled actions, are what SetRequestedPayloadActions
    // gets at the end.
    std::map<std::string, std::string>& properties = deployment_.properties;
    std::vector<PayloadActionRequest>& actions = deployment_.payloadActions;

    // Single instance, credentials, deployment file.
    log->Log(LogLevel::Info, "CHECK: Single instance running");
    if (IsAnotherInstanceRunning(state.instanceLock)) {
        app->SetExitCode(kExitAnotherInstance);
        log->LogWithCode(LogLevel::Error, "DW037", "Setup is already Running.");
        state.proceed = false;
    }
    log->Log(LogLevel::Info, "CHECK : Credentials");
    if (state.proceed && !IsRunningAsRoot()) {
        app->SetExitCode(kExitInsufficientPrivileges);
        log->LogWithCode(LogLevel::Error, "DW038",
                         "The current user doesn't have sufficient security credentials to install this software.");
        state.proceed = false;
    }
    // With the single-instance lock held, any copy or journal beside the
    // databases is a dead run's: settled before anything reads them, so the
    // session plans from the state its operations will work on.
    if (state.proceed && !SettleInterruptedRun(log)) {
        log->LogWithCode(LogLevel::Error, "DB001", "Unable to settle the databases an interrupted run left");
        state.proceed = false;
    }
    log->Log(LogLevel::Info, "Load Deployment File");
    if (state.proceed && !LoadDeploymentOptions(options, log, deployment_)) {
        app->SetExitCode(kExitDeploymentFileFailed);
        log->LogWithCode(LogLevel::Error, "DW039", "Failed to load deployment File");
        state.proceed = false;
    }

    log->Log(LogLevel::Info, "Create Required Folders");
    if (state.proceed && !CreateRequiredFolders()) {
        log->LogWithCode(LogLevel::Error, "DF016", "Failed to create required folders");
        state.proceed = false;
    }

    // An empty action list skips both the install and the uninstall preparation. Such a run still
    // creates the session and is refused with DW039 before the mode is chosen.
    if (state.proceed && !actions.empty()) {
        // Install or uninstall: the first install or remove action decides.
        bool uninstall = false;
        bool decided = false;
        for (const PayloadActionRequest& request : actions) {
            // Repairs and other actions do not decide the direction. For repair, remove, install,
            // the remove comes first and the run is prepared as an uninstall; the mixture itself
            // is only refused later, by ApplyModeTable.
            if (request.action == kPayloadActionInstall || request.action == kPayloadActionRemove) {
                uninstall = request.action == kPayloadActionRemove;
                decided = true;
                break;
            }
        }
        if (!decided)
            uninstall = IsOne(options, "uninstall") || IsOne(properties, "uninstall");

        if (!uninstall) {
            log->Log(LogLevel::Info, "Assuming install mode");
            if (app->HasOption("userOVUPath")) {
                ScopedTimer timer(log, "Bootstrap", LogLevel::Info, nullptr);
                const std::string& path = app->GetOption("userOVUPath");
                log->Log(LogLevel::Info, "Perform Bootstrapping ...");
                // The library takes a 1024-byte buffer: a longer path is
                // refused as a whole rather than cut into another one.
                if (path.size() > kMaxConfigurationFolderPath)
                    log->Logf(LogLevel::Error, "The userOVUPath value is %zu characters long; at most %zu are taken",
                              path.size(), kMaxConfigurationFolderPath);
                // A failed bootstrap is reported to the parent and on stdout, but state.proceed is
                // left alone, so the run goes on to the install source.
                if (SyncConfigurationFolderFromOption(path) != 0) {
                    Packet packet = MakePacket(PKT_ErrorNotice);
                    packet.errorCode = kBootstrapFailedErrorCode;
                    Send_IPC_Packet(packet);
                    std::printf("Velmo Rigwell BootStrap has Failed\n");
                    std::fflush(stdout);
                }
            }

            log->Log(LogLevel::Info, "Looking up install source path");
            // The option is applied after the property, so it wins when both name a source. With
            // neither, the installer folder the app already has is used.
            if (auto found = properties.find("installSourcePath"); found != properties.end())
                app->SetInstallerFolder(FileSystemPath(found->second));
            if (app->HasOption("installSourcePath"))
                app->SetInstallerFolder(FileSystemPath(app->GetOption("installSourcePath")));
            // A plain assignment cannot revive a failed run here: the enclosing block is entered
            // only with state.proceed true, and nothing since then has cleared it.
            state.proceed = app->GetInstallerFolder().Exists();
            if (!state.proceed)
                app->SetExitCode(kExitInstallSourceMissing);
            const FileSystemPath mediaFolder = MediaFolderOf(app->GetInstallerFolder());
            FileSystemPath sourceMediaDB = mediaFolder;
            sourceMediaDB.Append(kMediaDBFileName);
            // A source folder without its media database under "payloads" is treated like a
            // missing source and gets the same exit code.
            if (state.proceed && !sourceMediaDB.Exists()) {
                app->SetExitCode(kExitInstallSourceMissing);
                state.proceed = false;
            }

            log->Log(LogLevel::Info, "Sync Media DB ...");
            // Must be created before the sync, since it stands for the local database as it was
            // until then. Created later, it could not bring back the earlier contents after a
            // failed sync.
            PreservedFile preserved(LocalMediaDBPath(), true);
            {
                ScopedTimer timer(log, "Sync Media DB", LogLevel::Info, nullptr);
                if (state.proceed && !SyncMediaDatabase(mediaFolder, log)) {
                    // The local copy goes back to what it was before the sync.
                    preserved.RestoreLeftover(true);
                    app->SetExitCode(kExitMediaDBSyncFailed);
                    state.proceed = false;
                }
            }
        } else {
            log->Log(LogLevel::Info, "Assuming uninstall mode");
            // The flag is read again below: it removes the permission property and lets a
            // config-only action select removal mode.
            app->masterProduct = true;
            log->Log(LogLevel::Info, "Lookup for master payload");
            // Looks keys up with find because operator[] would add an empty entry for a missing
            // key, and the properties are later copied into the session one by one.
            auto value = [&](const char* key) {
                auto found = properties.find(key);
                return found == properties.end() ? std::string() : found->second;
            };
            std::string signature = value("mediaSignature");
            // mediaSignature wins over driverVelmoCode, and the chosen code is written to the
            // other key. With A and B given, both end up as A; with only driverVelmoCode B, both
            // end up as B. Later readers therefore find the same product under either key.
            if (!signature.empty()) {
                properties["driverVelmoCode"] = signature;
            } else if (!(signature = value("driverVelmoCode")).empty()) {
                properties["mediaSignature"] = signature;
            } else {
                log->LogWithCode(LogLevel::Fatal, "DW039",
                                 "mediaSignature property not specified in deployment file for uninstall mode");
                // Without a product code there is nothing to look up in the PDB, so this case
                // returns at once and does not reach the YRT switch.
                return false;
            }
            app->masterProductId = signature;
            if (!IsPayloadInPDB(signature)) {
                log->LogfWithCode(LogLevel::Error, "DW040",
                                  "The product \"%s\" is not installed. Cannot proceed with the uninstall",
                                  signature.c_str());
                app->SetExitCode(kExitProductNotInstalled);
                state.proceed = false;
            }
        }
    }

    // The YRT switch runs whatever happened before.
    if (app->HasOption("yrtWorkflow"))
        properties["yrtWorkflow"] = app->GetOption("yrtWorkflow");
    // Only the presence of the key counts, not its value, so "0" turns the workflow on as well.
    if (properties.count("yrtWorkflow")) {
        app->yrtWorkflow = true;
        log->Log(LogLevel::Info, "##### Running YRT Workflow #####");
    }
    if (!state.proceed)
        return false;

    // The payload session.
    log->Log(LogLevel::Info, "Ready to initialize session to start with ...");
    InstallerSession* session = nullptr;
    {
        ScopedTimer timer(log, "CreatePayloadSession", LogLevel::Debug, nullptr);
        log->capture = false;
        session = GetInstallerSession();
        const int created = session->CreatePayloadSession();
        // Any result other than 0 is a failure, but only the unsupported-versions code is passed
        // on as the exit code. The return comes after the permission request has been settled.
        if (created != 0) {
            state.proceed = false;
            if (created == kExitUnsupportedPayloadVersions)
                app->SetExitCode(kExitUnsupportedPayloadVersions);
        }
    }
    state.session = session;

    // The permission request.
    if (app->masterProduct.load()) {
        properties.erase("acquirePermission");
    } else if (!app->yrtWorkflow.load() && !IsOne(options, "patchesOnly")) {
        // In an ordinary install the deployment's own value is dropped and only the marker can
        // turn the request off. In a YRT or patches-only run that is not an uninstall, the value
        // from the deployment stands.
        properties.erase("acquirePermission");
        if (PermissionMarkerPresent())
            properties["acquirePermission"] = "0";
    }
    if (auto found = properties.find("acquirePermission"); found != properties.end() && found->second == "0")
        log->Log(LogLevel::Info,
                 "ACQUIRED_PERMISSION: Permission acquire for admin is disabled - payloads might fail to install");
    if (!state.proceed)
        return false;

    // A deployment of extensions only names no payload.
    if (actions.size() == 1 && actions.front().payloadCode.empty()) {
        // One action without a payload code is accepted only with extensionsOnly set to "1";
        // otherwise the deployment file counts as not loaded.
        if (!IsOne(options, "extensionsOnly")) {
            app->SetExitCode(kExitDeploymentFileFailed);
            log->LogWithCode(LogLevel::Error, "DW039", "Failed to load deployment File");
            return false;
        }
        // Copied out before the loop because push_back may move the vector's storage, and a
        // reference to the first entry would then dangle.
        const int action = actions.front().action;
        const std::string& driverCode = session->GetDriverCode();
        actions.front().payloadCode = driverCode;
        for (const auto& [code, record] : session->GetSessionPayloads()) {
            // The driver already has the first entry. Language packs and payloads with dependency
            // records are left out, so with driver D, plain X, dependent Y and language pack Z the
            // list becomes D and X, both with the action first given.
            if (code == driverCode || record->IsLanguagePack() || !record->GetDependencyRecords().empty())
                continue;
            actions.push_back(PayloadActionRequest{code, action});
        }
    }

    // The early log file had the run's first entries copied into the
    // session's log; it goes, unless it still is the file being written.
    if (!errorLogPath_.GetString().empty() && log->GetLogFilePath() != errorLogPath_.GetString())
        errorLogPath_.Remove();
    if (IsOne(options, "patchesOnly")) {
        // The product to be patched is the driver's extension parent. No driver, no parent and a
        // parent that is not in the PDB all end in the same DW052 refusal.
        SessionPayload* driver = session->GetDriverPayload();
        SessionPayload* base = driver ? driver->GetExtensionParent() : nullptr;
        if (base && IsPayloadInPDB(base->GetCode())) {
            bool changed = false;
            FileSystemPath folder;
            // Only success matters here; `changed` and `folder` are not used afterwards. The base
            // product is recorded as installed but its folder cannot be located, hence a different
            // exit code from the one for a missing base.
            if (!LocatePayloadInstallDir(base->GetCode(), log, changed, folder)) {
                log->LogWithCode(LogLevel::Error, "DW053",
                                 "The base product has been moved or trashed, Unable to proceed with the patch "
                                 "operation");
                log->Log(LogLevel::Resolution,
                         "Please relaunch the application and retry the patch, else reinstall the product and retry.");
                app->SetExitCode(kExitBaseProductMoved);
                return false;
            }
        } else {
            log->LogWithCode(LogLevel::Error, "DW052",
                             "The base product is not installed, Unable to proceed with the patch operation");
            log->Log(LogLevel::Resolution,
                     "This patch can be run only if the base product is installed on the machine, please install "
                     "the base product.");
            app->SetExitCode(kExitBaseProductMissing);
            return false;
        }
    }

    // Deployment properties and options into the session.
    std::map<std::string, std::string>& sessionProperties = session->GetSessionProperties();
    InstallerPayload* driverProxy = session->GetDriverSessionData();
    // The text is expanded into a local path first and stored only afterwards, so a throw leaves
    // the previous INSTALLDIR in place. Exceptions not derived from std::exception also give
    // false, but without a log entry.
    auto expandFolder = [&](const std::string& text, bool report) -> bool {
        try {
            FileSystemPath expanded;
            ExpandFolderTokens(text, expanded);
            sessionProperties["INSTALLDIR"] = expanded.GetString();
            return true;
        } catch (const std::exception& error) {
            if (report)
                log->LogfWithCode(LogLevel::Error, "DW041", "Invalid INSTALLDIR - %s", error.what());
        } catch (...) {
        }
        return false;
    };
    // The driver's default goes in first, so that a deployment value can replace it below. If that
    // value is invalid the default stays; if the folder is marked as fixed, the deployment value
    // is not tried at all.
    if (driverProxy) {
        installDirFixed_ = driverProxy->installDirFixed;
        if (installDirFixed_)
            log->Log(LogLevel::Info, "Ignoring deployment input for the INSTALLDIR: marked as fixed");
        expandFolder(driverProxy->installDirDefault, true);
    }
    for (const auto& [key, value] : properties) {
        if (key == "INSTALLDIR") {
            if (installDirFixed_)
                continue;
            if (expandFolder(value, true))
                log->Logf(LogLevel::Info, "Setting property \"%s\" to: %s", key.c_str(),
                          sessionProperties["INSTALLDIR"].c_str());
        } else if (key == "installLanguage") {
            sessionProperties[key] = value;
            log->Logf(LogLevel::Info, "Setting property \"installLanguage\" to: \"%s", value.c_str());
            // An empty set means the session could not supply its languages and gets its own code,
            // DW043. Without this test, any language would be reported as unsupported with DW042.
            const std::set<std::string>& languages = session->GetSupportedLanguages();
            if (languages.empty()) {
                log->LogWithCode(LogLevel::Fatal, "DW043", "Could not get the list of supported languages");
                return false;
            }
            log->Log(LogLevel::Info,
                     "Attempting to find the selected language in the set of available payload languages");
            if (!languages.count(value)) {
                log->LogWithCode(LogLevel::Fatal, "DW042",
                                 "Language " + value + " is not in the list of supported languages");
                return false;
            }
        } else {
            sessionProperties[key] = value;
            log->Logf(LogLevel::Info, "Setting property \"%s\" to: %s", key.c_str(), value.c_str());
        }
    }
    // Options come after the properties and overwrite them: a property set to "a" and an option of
    // the same name set to "b" leave "b" in the session. The two keys skipped here have already
    // been used to load the file and find the source.
    for (const auto& [key, value] : options) {
        if (key == "deploymentFile" || key == "installSourcePath")
            continue;
        sessionProperties[key] = value;
        log->Logf(LogLevel::Info, "Overwrite property \"%s\" to: %s", key.c_str(), value.c_str());
    }
    session->GetInstallLanguage();
    const bool is64 = Is64BitSystem();
    // Set after both loops, so a property or option with this name cannot replace the detected
    // value.
    sessionProperties["OS64Bit"] = is64 ? "1" : "0";

    // The action list against the session, and the installer mode.
    const char* const machine = is64 ? "x64" : "x86";
    const char* const other = is64 ? "x86" : "x64";
    SessionPayloadMap& skipped = session->GetSkippedPayloads();
    for (PayloadActionRequest& request : actions) {
        SessionPayload* record = FindSessionPayload(skipped, request.payloadCode);
        if (!record)
            continue;
        log->LogWithCode(LogLevel::Warn, "DM003",
                         std::string(other) + " payload specified in deployment. Currently running on " + machine +
                             " machine. Skipping this payload. VelmoCode:" + request.payloadCode + " Product Name:" +
                             record->GetProductName() + " Deployment action was: " + GetActionName(request.action));
        // The request is a reference into deployment_, so the disabled action is also what
        // SetRequestedPayloadActions sees. The entry stays in the list, which keeps a list of
        // skipped payloads from counting as empty below.
        request.action = kPayloadActionNone;
    }
    if (actions.empty()) {
        log->LogWithCode(LogLevel::Fatal, "DW039",
                         "Could not set the installer payload choices from the silent deployment file");
        return false;
    }
    log->Log(LogLevel::Info, "Found payload actions: ");
    log->Log(LogLevel::Info, "Deciding what installer mode to use...");
    // Without an installed driver the mode is fixed as fresh install from the start. With one it
    // is open, and the requests below settle it in list order.
    int mode = session->IsDriverPayloadInstalled() ? kModeUndetermined : kModeFreshInstall;
    for (const PayloadActionRequest& request : actions) {
        SessionPayload* record = FindSessionPayload(session->GetSessionPayloads(), request.payloadCode);
        if (!record) {
            // A code that belongs to a skipped payload gets a warning and has no say in the mode.
            // A code found in neither map ends the run.
            if (FindSessionPayload(skipped, request.payloadCode)) {
                log->LogWithCode(LogLevel::Warn, "DM003",
                                 std::string("Machine is ") + machine + " and " + other +
                                     " payload VelmoCode was specified in the deployment file: " + request.payloadCode);
                continue;
            }
            log->LogWithCode(LogLevel::Fatal, "DW039",
                             "An invalid VelmoCode was specified in the deployment file: " + request.payloadCode);
            log->Log(LogLevel::Resolution,
                     "There are no payloads corresponding to few velmo codes specified in the deployment file. "
                     "Ensure that you have specified the correct deployment file.");
            return false;
        }
        // Also set in an extensions-only run, because the driver's code was put into the first
        // action above.
        if (request.payloadCode == session->GetDriverCode())
            driverNamed_ = true;
        log->Logf(LogLevel::Debug, "Requested action \"%s\" for %s", GetActionName(request.action),
                  record->GetDescription().c_str());
        const char* stop = nullptr;
        if (!ApplyModeTable(request.action, app->masterProduct.load(), mode, stop)) {
            log->LogWithCode(LogLevel::Fatal, "DW039", stop);
            return false;
        }
    }
    // Still open when the driver is installed and no request settled the mode, for example when
    // the list holds only do-not-install actions.
    if (mode == kModeUndetermined)
        mode = kModeMaintenance;
    installerMode_ = mode;
    log->Logf(LogLevel::Debug, "Using installer mode %d", installerMode_);
    if (installerMode_ == kModeMaintenance) {
        bool changed = false;
        FileSystemPath folder;
        // A driver folder that cannot be found does not stop the run here; the outcome is only
        // kept in the app. The other modes leave driverLocated untouched.
        app->driverLocated = LocatePayloadInstallDir(session->GetDriverCode(), log, changed, folder);
    }

    // The requested actions onto the policy graph.
    if (!SetRequestedPayloadActions(app, session, deployment_, installerMode_, state.plan))
        return false;

    // The parent's control packets are read only while a parent is attached.
    state.parentAttached = app->HasOption("userOVUPath") || app->IsUpdaterWorkflow();
    app->SetIpcListener(!state.parentAttached);
    return true;
}
