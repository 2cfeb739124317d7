/*
 * Answers installed-state questions from the payload database, inspects install paths, and
 * converts between C++ containers and the C arrays used at the database and hook boundaries.
 * GetPayloadInstallState is the central query: it follows upgrades from a code to the payload that
 * now stands for it, then lets a machine probe override the database for third-party payloads.
 * Tables from BuildHookPropertyArray belong to the caller and go back through
 * FreeHookPropertyArray, which relies on the null pair at the end.
 */
#include "setup/engine/SessionHelpers.h"

#include <cstring>
#include <new>

#include "setup/engine/CustomHookLibrary.h"
#include "setup/engine/PayloadSessionManager.h"
#include "setup/engine/SessionBindings.h"
#include "setup/engine/SetupApp.h"
#include "setup/model/PDB.h"
#include "setup/model/PMMUtilities.h"
#include "setup/model/PayloadVersions.h"
#include "setup/model/ThirdPartyProxy.h"
#include "setup/platform/FileSystemVolume.h"
#include "setup/platform/SystemFolders.h"

bool QueryPayloadInstalled(const std::string& code, bool& installed)
{
    installed = false;
    PDBHandle* pdb = nullptr;
    if (PDBOpen(&pdb) != kSqlOk || pdb == nullptr) {
        if (pdb != nullptr)
            PDBClose(pdb);
        return false;
    }
    PDBPayloadRow row;
    const SqlResult r = PDBGetPayload(pdb, code.c_str(), &row);
    if (r == kSqlOk)
        installed = row.installState == kPDBInstalled;
    PDBClose(pdb);
    // A missing row is a definite answer, so it returns true with `installed` false; other
    // database errors return false.
    return r == kSqlOk || r == kSqlNotFound;
}

bool GetPayloadInstallState(const std::string& code, bool& recorded, bool& installed, std::string& latest,
                            PDBHandle* pdb)
{
    // `latest` is not reset here: it keeps the caller's value unless an upgrade is found, and the
    // comparison further down depends on that value.
    recorded = false;
    installed = false;
    bool ok = false;
    if (!code.empty() && pdb != nullptr) {
        PDBPayloadRow row;
        const SqlResult r = PDBGetPayload(pdb, code.c_str(), &row);
        if (r == kSqlOk) {
            // A row that exists in some other state leaves the result undetermined, so the
            // function returns false unless the probe below succeeds.
            if (row.installState == kPDBInstalled) {
                recorded = true;
                ok = true;
                std::string found;
                if (PMMUtilities::GetLatestUpgrade(pdb, code, found)) {
                    latest = found;
                    // The code counts as installed only while nothing newer replaced it. If B
                    // upgraded A, asking for A gives recorded true, latest B and installed false.
                    installed = latest == code;
                }
            }
        } else if (r == kSqlNotFound) {
            std::string found;
            if (PMMUtilities::GetLatestUpgrade(pdb, code, found)) {
                latest = found;
                recorded = false;
                ok = true;
                PDBPayloadRow latestRow;
                if (PDBGetPayload(pdb, latest.c_str(), &latestRow) == kSqlOk)
                    installed = latestRow.installState == kPDBInstalled;
            }
            // Holds when the caller passed the code itself in `latest` or the upgrade lookup
            // returned it, meaning no other successor is known yet.
            if (latest == code) {
                // Not recorded under its own code: a payload that declares it
                // upgrades this one stands for it.
                const char** pairs = nullptr;
                if (PDBGetDependenciesOfType(pdb, kDependencyUpgrades, &pairs) == kSqlOk && pairs != nullptr) {
                    // The array is flat, upgrader then upgraded code, and ends at a null: {B, A,
                    // C, D, null} says B upgrades A and C upgrades D. The first upgrader with a
                    // readable row wins, whether or not it is installed.
                    for (const char** p = pairs; p[0] != nullptr && p[1] != nullptr; p += 2) {
                        if (code != p[1])
                            continue;
                        const std::string upgrader = p[0];
                        PDBPayloadRow upgraderRow;
                        if (PDBGetPayload(pdb, upgrader.c_str(), &upgraderRow) != kSqlOk)
                            continue;
                        installed = upgraderRow.installState == kPDBInstalled;
                        latest = upgrader;
                        ok = true;
                        break;
                    }
                }
            }
        }
    }
    // Third-party payloads are asked of the machine itself.
    if (!code.empty()) {
        if (std::shared_ptr<PayloadSessionManager> session = GetPayloadSessionManager()) {
            if (PayloadAccessorPtr accessor = session->GetPayload(code)) {
                bool thirdParty = false;
                if (CheckNonVelmoPayload(accessor->GetProxy(), thirdParty) && thirdParty) {
                    bool probed = false;
                    if (IsThirdPartyPayloadInstalled(SetupApp::Instance(), code, accessor, probed)) {
                        // The probe replaces the database's `installed` but leaves `recorded` and
                        // `latest` as they were.
                        installed = probed;
                        ok = true;
                    }
                }
            }
        }
    }
    return ok;
}

FileSystemPath GetCommonUninstallFolder()
{
    FileSystemPath folder;
    ResolveFolderToken("VelmoCommon", folder);
    folder.Append("Uninstall");
    return folder;
}

FileSystemPath GetPayloadUninstallDataPath(const std::string& code)
{
    FileSystemPath path = GetCommonUninstallFolder();
    path.Append(CustomHookWorkingCopyName(code));
    return path;
}

bool CheckInstallPath(const std::string& text, PathCheckResult& out)
{
    const FileSystemPath path(text);
    out.limitsResult = path.CheckLimits();
    out.usable = out.limitsResult == 0;
    // An unusable path is still a completed check, so the result is true; the volume fields keep
    // the values the caller passed in.
    if (!out.usable)
        return true;
    FileSystemVolume volume(path);
    bool isRoot = false;
    if (!path.IsVolumeRoot(isRoot))
        return false;
    out.isVolumeRoot = isRoot;
    out.mountPoint = volume.GetMountPoint().GetString();
    out.exists = path.Exists();
    // Each property is stored only if its query succeeds, so one that can't be read keeps its
    // previous value, false or empty in a fresh result.
    bool flag = false;
    if (volume.IsLocalDevice(flag))
        out.localDevice = flag;
    if (volume.IsWritable(flag))
        out.writable = flag;
    if (volume.IsCaseSensitive(flag))
        out.caseSensitive = flag;
    std::string type;
    if (volume.GetFileSystemType(type))
        out.fileSystemType = type;
    return true;
}

// Returns the length of the array, not the size of the set: {"a", "a", null} gives 2 and a set of
// one.
int CStringArrayToSet(const char* const* strings, std::set<std::string>& out)
{
    out.clear();
    int count = 0;
    for (; strings != nullptr && strings[count] != nullptr; ++count)
        out.insert(strings[count]);
    return count;
}

int CStringArrayToVector(const char* const* strings, std::vector<std::string>& out)
{
    out.clear();
    int count = 0;
    for (; strings != nullptr && strings[count] != nullptr; ++count)
        out.emplace_back(strings[count]);
    return count;
}

namespace {

// Copies the terminator too, hence the extra byte; null when memory runs out.
char* CopyText(const std::string& text)
{
    char* copy = new (std::nothrow) char[text.size() + 1];
    if (copy != nullptr)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // namespace

CustomHookPropertyTable BuildHookPropertyArray(const std::map<std::string, std::string>& properties)
{
    if (properties.empty())
        return nullptr;
    // One pair more than the map holds, for the end marker: two properties take three pairs.
    CustomHookPropertyTable table = new (std::nothrow) CustomHookPropertyPair[properties.size() + 1];
    if (table == nullptr)
        return nullptr;
    // Clearing every pair first means a partly filled table already has its end marker wherever
    // filling stops, so it can be released at any point.
    for (std::size_t i = 0; i <= properties.size(); ++i)
        table[i][0] = table[i][1] = nullptr;
    std::size_t i = 0;
    for (const auto& [key, value] : properties) {
        table[i][0] = CopyText(key);
        table[i][1] = CopyText(value);
        // If only the key's copy failed, the release walk would stop here and miss the value, so
        // this pair is freed by hand before the walk handles the earlier ones.
        if (table[i][0] == nullptr || table[i][1] == nullptr) {
            // The release walk stops at the first pair without a key.
            delete[] table[i][0];
            delete[] table[i][1];
            table[i][0] = table[i][1] = nullptr;
            FreeHookPropertyArray(table);
            return nullptr;
        }
        ++i;
    }
    return table;
}

// Accepts null. Keys, values and the table must come from array new, as BuildHookPropertyArray
// makes them.
void FreeHookPropertyArray(CustomHookPropertyTable table)
{
    if (table == nullptr)
        return;
    for (std::size_t i = 0; table[i][0] != nullptr; ++i) {
        delete[] table[i][0];
        delete[] table[i][1];
    }
    delete[] table;
}

const std::vector<std::string>& DefaultLanguageCodes()
{
    // Built on the first call and shared afterwards, so the returned reference stays valid until
    // static destruction.
    static const std::vector<std::string> codes = {
        "en_US", "en_GB", "en_XM", "es_QM", "fr_FR", "de_DE", "ja_JP", "es_ES", "es_MX", "it_IT", "nl_NL", "da_DK",
        "fi_FI", "no_NO", "sv_SE", "pt_BR", "ko_KR", "zh_CN", "zh_TW", "fr_CA", "es_LA", "cs_CZ", "pl_PL", "tr_TR",
        "ar_AE", "hu_HU", "he_IL", "ru_RU", "el_GR", "bg_BG", "lv_LV", "et_EE", "hr_HR", "ro_RO", "sl_SI", "sk_SK",
        "th_TH", "vi_VN", "en_XC", "fr_XM", "sq_AL", "ar_SA", "be_BY", "ca_ES", "hi_IN", "is_IS", "lt_LT", "mk_MK",
        "nn_NO", "nb_NO", "pt_PT", "sh_YU", "uk_UA", "sr_YU", "kk_KZ", "az_AZ", "fr_MX", "en_MX"};
    return codes;
}

void GetDefaultLanguageList(std::set<std::string>& out)
{
    out.clear();
    out.insert(DefaultLanguageCodes().begin(), DefaultLanguageCodes().end());
}
