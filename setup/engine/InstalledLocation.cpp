/*
 * Finds where an installed payload lies now and rewrites its recorded folder after a move. Locate
 * starts from the INSTALLDIR in the payload database and then tries, in order, the recorded
 * configuration file, the folder of an extension's parent, third-party detection, and a search
 * from the configuration path the application recorded last. LocatePayloadInstallDir and the
 * registered locator both end in Locate, and RelocatePayloadInstallDir uses it to choose the
 * target before it writes the new paths in one transaction. The parent step and detection need an
 * InstallerSession; without one they are skipped.
 */
#include "setup/engine/InstalledLocation.h"

#include <exception>
#include <vector>

#include "compat/PathComponents.h"
#include "setup/engine/InstallerSession.h"
#include "setup/engine/PayloadSessionManager.h"
#include "setup/engine/SessionPayload.h"
#include "setup/engine/SetupApp.h"
#include "setup/model/PCD.h"
#include "setup/model/PDB.h"
#include "setup/model/PayloadAccessor.h"
#include "setup/model/PayloadProxyRequirements.h"
#include "setup/model/ThirdPartyDetection.h"
#include "setup/platform/LogAppender.h"

namespace {

// Extensions name their parent product; a chain of parents longer than this
// is a loop in the documents.
constexpr int kMaxParentHops = 16;

void LogInfo(LogAppender* log, const std::string& text, int level = LogLevel::Info)
{
    if (log)
        log->Log(level, text);
}

// A value of the open payload database, copied out (the handle reuses its
// buffer on the next query).
SqlResult ReadValue(PDBHandle* pdb, const std::string& code, int domain, const char* key, std::string& out)
{
    const char* value = nullptr;
    const SqlResult r = PDBGetPayloadValue(pdb, code.c_str(), domain, key, &value);
    // A null value with kSqlOk reads as an empty string. On any other result out keeps its old
    // content, so a second query for the same value can follow.
    if (r == kSqlOk)
        out = value ? value : "";
    return r;
}

bool SamePath(const FileSystemPath& a, const FileSystemPath& b)
{
    // When Equals throws, the paths are compared as text, component by component, and both must be
    // absolute or both relative. So "/a/b" and "a/b" stay different although both split into a and
    // b.
    try {
        return a.Equals(b);
    } catch (const std::exception&) {
        return compat::Components(a.GetString(), compat::DotComponents::Drop) ==
                   compat::Components(b.GetString(), compat::DotComponents::Drop) &&
               (a.GetString().rfind('/', 0) == 0) == (b.GetString().rfind('/', 0) == 0);
    }
}

bool IsFileSystemRoot(const FileSystemPath& path)
{
    return path.GetString() == "/";
}

FileSystemPath ParentOf(const FileSystemPath& path)
{
    try {
        return path.GetParent();
    } catch (const std::exception&) {
        return path;
    }
}

FileSystemPath JoinBelow(const FileSystemPath& folder, const std::string& below)
{
    // below starts with a slash, as GetPathBelow builds it. A folder ending in a slash drops that
    // one, so "/" and "/x" give "/x" rather than "//x"; an empty below gives the folder itself.
    const std::string& text = folder.GetString();
    if (!text.empty() && text.back() == '/')
        return FileSystemPath(text + below.substr(below.empty() ? 0 : 1));
    return FileSystemPath(text + below);
}

// Whether the configuration path names a file of a bundle's KVX folder.
bool HasKVXFolder(const std::string& path)
{
    const std::vector<std::string> parts = compat::Components(path, compat::DotComponents::Drop);
    for (std::size_t i = 0; i + 2 < parts.size(); ++i)
        if (parts[i] == "Contents" && parts[i + 1] == "Resources" && parts[i + 2] == "KVX")
            return true;
    return false;
}

std::string CurrentConfigPath(const std::string& code)
{
    PCDHandle* pcd = nullptr;
    std::string current;
    // pcd.db is handed out even when its cache failed; only the cache is lost then.
    PCDOpenIfExists(&pcd);
    if (pcd) {
        const char* value = nullptr;
        if (PCDGetDomainValue(pcd, 1, code.c_str(), "KVXConfigPath", &value) == kSqlOk && value)
            current = value;
    }
    if (pcd)
        PCDClose(pcd);
    return current;
}

// The configuration-path search: the application recorded where its
// configuration file lies now; walk up from its new install root until the
// file's place below the old INSTALLDIR is found again.
bool LocateByConfigPath(const std::string& code, LogAppender* log, const std::string& recordedInstallDir,
                        const std::string& recordedConfig, FileSystemPath& found)
{
    std::string relative;
    // relative is empty when the configuration path equals the old INSTALLDIR; the walk would then
    // have no file to look for.
    if (!HasKVXFolder(recordedConfig) || !GetPathBelow(recordedConfig, recordedInstallDir, relative) ||
        relative.empty()) {
        LogInfo(log, "Cannot determine relative KVX file path ", LogLevel::Debug);
        return false;
    }
    const std::string current = CurrentConfigPath(code);
    if (current.empty()) {
        LogInfo(log, "Failed to get updated install root");
        return false;
    }
    const FileSystemPath newRoot = GetKVXInstallRoot(FileSystemPath(current));
    LogInfo(log, "New Install root : " + newRoot.GetString());
    if (!newRoot.Exists()) {
        LogInfo(log, "Application could not be located. Assuming drag to trash.");
        return false;
    }
    const FileSystemPath installDir(recordedInstallDir);
    // oldRoot and cursor climb in step, one level a turn. Say the old INSTALLDIR is /A/Suite and
    // the file lay directly in /A/Suite/Tool/Tool.app/Contents/Resources/KVX: oldRoot starts at
    // /A/Suite/Tool. With newRoot /B/Suite/Tool the first test looks below
    // /B/Suite/Tool/Tool/Tool.app, which is missing; one level up, /B/Suite joined with relative
    // exists and becomes found.
    FileSystemPath oldRoot = GetKVXInstallRoot(FileSystemPath(recordedConfig));
    FileSystemPath cursor = newRoot;
    for (;;) {
        const bool here = JoinBelow(cursor, relative).Exists();
        // Once oldRoot has reached the old INSTALLDIR the file must be here or the search fails;
        // climbing further would leave the payload's own folder.
        if (SamePath(oldRoot, installDir)) {
            if (!here)
                return false;
            break;
        }
        if (here)
            break;
        if (IsFileSystemRoot(oldRoot) || IsFileSystemRoot(cursor))
            return false;
        const FileSystemPath oldParent = ParentOf(oldRoot);
        const FileSystemPath cursorParent = ParentOf(cursor);
        // ParentOf hands a path back unchanged when its parent cannot be had; without this test
        // the loop would then not end.
        if (oldParent.GetString() == oldRoot.GetString() || cursorParent.GetString() == cursor.GetString())
            return false;
        oldRoot = oldParent;
        cursor = cursorParent;
    }
    found = cursor;
    return true;
}

// Returns true when a folder was found or is assumed valid. changed is raised by the third-party
// and configuration-path steps. installDir may already hold the recorded folder when false comes
// back, so a filled installDir alone does not mean success.
bool Locate(const std::string& code, LogAppender* log, bool& changed, FileSystemPath& installDir, int hops)
{
    changed = false;
    bool result = false;
    std::string recordedInstallDir;
    std::string recordedConfig;
    bool configRecorded = false;
    bool askProxy = false;

    PDBHandle* pdb = nullptr;
    if (PDBOpen(&pdb) == kSqlOk && pdb) {
        if (ReadValue(pdb, code, kPDBPayloadDomain, "INSTALLDIR", recordedInstallDir) != kSqlOk &&
            ReadValue(pdb, code, kPDBPropertyDomain, "INSTALLDIR", recordedInstallDir) != kSqlOk) {
            LogInfo(log, "Failed to get INSTALLDIR from PDB for " + code);
        } else {
            installDir = FileSystemPath(recordedInstallDir);
            LogInfo(log, "Initializing the INSTALLDIR with PDB data for payload " + code);
            const SqlResult r = ReadValue(pdb, code, kPDBPayloadDomain, "KVXConfigPath", recordedConfig);
            // A missing row and a failed query part here: without a configuration path the proxy
            // step decides, whereas another error leaves result and configRecorded false, so that
            // third-party detection is the one way left.
            if (r == kSqlNotFound) {
                askProxy = true;
            } else if (r == kSqlOk) {
                configRecorded = true;
                if (FileSystemPath(recordedConfig).Exists()) {
                    LogInfo(log, "File Exists: " + recordedConfig);
                    result = true;
                } else {
                    LogInfo(log, "File does not exist at: " + recordedConfig);
                }
            } else {
                LogInfo(log, "Could not find KVX file path from PDB");
            }
        }
        // Closed before the proxy step, which may search the parent's database
        // rows again.
        PDBClose(pdb);
    } else if (pdb) {
        PDBClose(pdb);
    }

    if (askProxy) {
        const PayloadAccessorPtr accessor = GetPayloadAccessor(code);
        if (!accessor || !accessor->GetProxy()) {
            LogInfo(log, "Unable to locate INSTALLDIR from Media_db. Assuming installed.");
        } else {
            std::string directory, folderName;
            bool fixed = false;
            ReadInstallDir(*accessor->GetProxy(), "OSX", directory, folderName, fixed);
            bool hasParent = false;
            std::string family, product, minVersion, type, parentCode;
            GetExtendsProductInfo(accessor, hasParent, family, product, minVersion, type, parentCode);
            InstallerSession* session = FindInstallerSession();
            // A parent is followed when ReadInstallDir leaves fixed false. hops is 0 for the
            // payload asked about and grows by one with each parent, so at most 16 parents are
            // visited and a circular chain ends; a parent equal to the payload itself is skipped.
            if (!fixed && hasParent && session && hops < kMaxParentHops) {
                SessionPayload* parent = session->FindPayloadByProduct(family, product);
                if (parent && parent->GetCode() != code) {
                    bool parentChanged = false;
                    FileSystemPath parentDir;
                    if (Locate(parent->GetCode(), log, parentChanged, parentDir, hops + 1))
                        installDir = parentDir;
                }
            }
        }
        // Reached with or without a proxy or parent: as there is no configuration file to test,
        // the folder is taken as valid.
        result = true;
    }

    if (InstallerSession* session = FindInstallerSession()) {
        SessionPayload* record = FindSessionPayload(session->GetAllRecords(), code);
        if (record && record->IsThirdParty()) {
            LogInfo(log, "Re-computing INSTALLDIR for third party using bundle information:");
            const PayloadAccessorPtr accessor = GetPayloadAccessor(code);
            bool found = false;
            FileSystemPath folder;
            if (accessor && accessor->GetProxy()) {
                PayloadProxy::ThirdPartyComponent component = accessor->GetProxy()->GetThirdPartyComponent();
                IsThirdPartyInstalled(component, found, folder, true);
            }
            if (found && !folder.GetString().empty()) {
                // Compared before installDir is overwritten on the next line; an empty installDir
                // counts as changed. This step runs even if result is already true, so what
                // detection finds replaces the recorded folder.
                changed = installDir.GetString().empty() || !SamePath(installDir, folder);
                installDir = folder;
                result = true;
                LogInfo(log, "Computed INSTALLDIR using Bundle ID and Bundle Version for payload " + code);
            } else {
                LogInfo(log, "Could not locate INSTALLDIR using bundle information.");
            }
        }
    }

    // The last resort, for a recorded configuration path whose file is gone: the search derives
    // the file's relative place from that path.
    if (!result && configRecorded) {
        FileSystemPath moved;
        if (LocateByConfigPath(code, log, recordedInstallDir, recordedConfig, moved)) {
            LogInfo(log, "Computed INSTALLDIR using PCD method for payload : " + code +
                             " moved to new location : " + moved.GetString());
            changed = true;
            installDir = moved;
            result = true;
        }
    }

    if (result && log)
        log->Logf(LogLevel::Info, "Located the INSTALLDIR for payload '%s' : '%s'", code.c_str(),
                  installDir.GetString().c_str());
    return result;
}

// found carries the outcome; the return value is true either way. The changed flag is dropped, and
// folder stays untouched when nothing was found.
bool SessionInstallDirLocator(const std::string& code, LogAppender* logger, bool& found, std::string& folder)
{
    bool changed = false;
    FileSystemPath located;
    found = LocatePayloadInstallDir(code, logger, changed, located);
    if (found)
        folder = located.GetString();
    return true;
}

}  // namespace

// Goes five levels up from the file: KVX, Resources, Contents, the bundle, and the folder that
// holds it. /Apps/X/X.app/Contents/Resources/KVX/f gives /Apps/X.
FileSystemPath GetKVXInstallRoot(const FileSystemPath& configPath)
{
    FileSystemPath root = configPath;
    for (int i = 0; i < 5; ++i)
        root = ParentOf(root);
    return root;
}

// Compares whole components, so /Apps/Foo2 is not below /Apps/Foo. /Apps/Foo/a/b gives /a/b for
// the folder /Apps/Foo, and equal paths give true with an empty below. On false below is left
// untouched.
bool GetPathBelow(const std::string& path, const std::string& folder, std::string& below)
{
    if (path.empty() || folder.empty() || (path[0] == '/') != (folder[0] == '/'))
        return false;
    const std::vector<std::string> pathParts = compat::Components(path, compat::DotComponents::Drop);
    const std::vector<std::string> folderParts = compat::Components(folder, compat::DotComponents::Drop);
    if (pathParts.size() < folderParts.size())
        return false;
    for (std::size_t i = 0; i < folderParts.size(); ++i)
        if (pathParts[i] != folderParts[i])
            return false;
    below.clear();
    for (std::size_t i = folderParts.size(); i < pathParts.size(); ++i)
        below += "/" + pathParts[i];
    return true;
}

bool LocatePayloadInstallDir(const std::string& payloadCode, LogAppender* log, bool& changed,
                             FileSystemPath& installDir)
{
    return Locate(payloadCode, log, changed, installDir, 0);
}

// Returns 0 with updated set after a commit, 1 otherwise. The target is settled first; the
// configuration path and INSTALLDIR then change together or not at all.
int RelocatePayloadInstallDir(const std::string& payloadCode, const std::string& parentCode,
                              const FileSystemPath& newDir, SetupApp* app, bool& updated)
{
    updated = false;
    FileSystemPath target = newDir;

    std::string driverCode;
    bool hasParent = false;
    if (app) {
        if (std::shared_ptr<PayloadSessionManager> session = app->GetSession()) {
            driverCode = session->GetDriverCode();
            if (PayloadAccessorPtr accessor = session->GetPayload(payloadCode)) {
                std::string family, product, minVersion, type, code;
                GetExtendsProductInfo(accessor, hasParent, family, product, minVersion, type, code);
            }
        }
    }

    PDBHandle* pdb = nullptr;
    if (PDBOpen(&pdb) != kSqlOk || !pdb) {
        if (pdb)
            PDBClose(pdb);
        return 1;
    }
    // Nothing written is kept unless every step succeeds.
    auto fail = [&pdb]() {
        PDBRollback(pdb);
        PDBClose(pdb);
        return 1;
    };

    std::string oldInstallDir;
    if (ReadValue(pdb, payloadCode, kPDBPayloadDomain, "INSTALLDIR", oldInstallDir) != kSqlOk)
        return fail();

    // Until driverLocated is set, newDir is recorded as given and no search is made.
    if (app && app->driverLocated.load()) {
        if (hasParent) {
            bool changed = false;
            // An extension follows its parent, with the driver standing in when no parent code was
            // passed. The search may replace newDir in target.
            LocatePayloadInstallDir(parentCode.empty() ? driverCode : parentCode, nullptr, changed, target);
        } else {
            bool changed = false;
            FileSystemPath located = newDir;
            if (LocatePayloadInstallDir(payloadCode, nullptr, changed, located)) {
                // Found without a change means there is no move to write, so the call ends with 1.
                if (!changed)
                    return fail();
                target = located;
            } else {
                bool driverChanged = false;
                FileSystemPath driverDir;
                // When the payload itself cannot be found, newDir is accepted under two
                // conditions: the UI mode is 1 and the driver cannot be located either.
                if (app->GetUIMode() != 1 || LocatePayloadInstallDir(driverCode, nullptr, driverChanged, driverDir))
                    return fail();
            }
        }
    }

    std::string oldConfig;
    if (ReadValue(pdb, payloadCode, kPDBPayloadDomain, "KVXConfigPath", oldConfig) == kSqlOk) {
        std::string below;
        // Carries the file's place below the old folder over to the new one: /Old/X/c/f with old
        // folder /Old/X and target /New/X becomes /New/X/c/f. A file outside the old folder keeps
        // its recorded path.
        if (GetPathBelow(oldConfig, oldInstallDir, below)) {
            const std::string moved = JoinBelow(target, below).GetString();
            if (PDBSetPayloadValue(pdb, payloadCode.c_str(), kPDBPayloadDomain, "KVXConfigPath", moved.c_str()) !=
                kSqlOk)
                return fail();
        }
    }
    if (PDBSetPayloadValue(pdb, payloadCode.c_str(), kPDBPayloadDomain, "INSTALLDIR", target.GetString().c_str()) !=
        kSqlOk)
        return fail();
    if (PDBCommit(pdb) != kSqlOk)
        return fail();
    PDBClose(pdb);
    updated = true;
    return 0;
}

void InstallInstallDirLocator()
{
    SetInstallDirLocator(SessionInstallDirLocator);
}
