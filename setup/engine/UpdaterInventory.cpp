/*
 * Keeps an external updater inventory in step with payload operations, and passes a configuration
 * folder to a second external library. Both libraries are reached by symbol name through the
 * shared ZEBLoader, so an entry that cannot be found yields -1 instead of a link failure.
 * UpdateUpdaterInventory reads a payload's channel and update values from the media database,
 * picks adding or removing by the payload's action, and for a removal first consults the payload
 * database. Its outcome goes only to the log, whereas the folder sync returns the library's answer
 * to its caller.
 */
#include "setup/engine/UpdaterInventory.h"

#include <cstdio>

#include "setup/engine/InstallerSession.h"
#include "setup/engine/SessionPayload.h"
#include "setup/engine/ZEBLoader.h"
#include "setup/model/MediaDB.h"
#include "setup/model/PDB.h"
#include "setup/model/PayloadAction.h"
#include "setup/platform/LogAppender.h"

namespace {

const char* const kInventoryLibrary = "UpdaterInventory.framework/UpdaterInventory";
const char* const kPackageLibrary = "VelmoZPM.dylib";

using AddProc = int (*)(int*, int*, const char*, const char*, UpdaterInventoryEntry*, const char*, const char*);
using RemoveProc = int (*)(int*, int*, const char*, const char*);
using SyncProc = int (*)(const char*);

void* ResolveOutside(const char* library, const char* symbol)
{
    // The loader is shared, so the library folder is set again before each load and not taken from
    // an earlier caller.
    ZEBLoader* loader = ZEBLoader::Instance();
    loader->SetLibraryFolder(ZEBLoader::DefaultLibraryFolder());
    if (!loader->LoadLibrary(library, ""))
        return nullptr;
    return loader->GetSymbol(library, symbol);
}

// A domain-0 value of the payload in the media database.
bool MediaValue(MediaDBHandle* media, const std::string& code, const char* key, std::string& out)
{
    const char* value = nullptr;
    // A kSqlOk answer with a null value counts as missing too; `out` is then left untouched.
    if (media == nullptr || MediaDBGetPayloadValue(media, code.c_str(), 0, key, &value) != kSqlOk || !value)
        return false;
    out = value;
    return true;
}

}  // namespace

int AddToUpdaterInventory(int* out1, int* out2, const char* channelId, const char* channelInfo,
                          UpdaterInventoryEntry* entry, const char* updateId, const char* updateInfo)
{
    auto add = reinterpret_cast<AddProc>(ResolveOutside(kInventoryLibrary, "UpdaterInventoryAddToMCL"));
    if (add == nullptr)
        return -1;
    return add(out1, out2, channelId, channelInfo, entry, updateId, updateInfo);
}

int RemoveFromUpdaterInventory(int* out1, int* out2, const char* channelId, const char* updateId)
{
    auto remove = reinterpret_cast<RemoveProc>(ResolveOutside(kInventoryLibrary, "UpdaterInventoryRemoveFromMCL"));
    if (remove == nullptr)
        return -1;
    return remove(out1, out2, channelId, updateId);
}

int UpdateUpdaterInventory(InstallerSession* /*session*/, SessionPayload& payload)
{
    MediaDBHandle* media = nullptr;
    if (MediaDBOpenIfExists(&media) != kSqlOk)
        media = nullptr;
    PDBHandle* pdb = nullptr;
    // Stays -1 on every path that makes no inventory call, which the last log branch reports as
    // not updated.
    int result = -1;
    int out1 = 0;
    int out2 = 0;
    UpdaterInventoryEntry entry;
    const std::string& code = payload.GetCode();
    const OperationResult* outcome = payload.GetOperationResult();
    const int action = payload.GetAction();
    if (outcome != nullptr && IsSuccessfulOperationStatus(outcome->status) && media != nullptr) {
        std::string channelId, channelInfo, updateId, updateInfo;
        // Each lookup needs the ones before it: haveInfo implies haveId, and haveUpdate needs a
        // patch with all four values. A patch lacking UpdateInfo is therefore neither added nor
        // removed, although a removal passes just the two IDs.
        const bool haveId = MediaValue(media, code, "ChannelID", channelId);
        const bool haveInfo = haveId && MediaValue(media, code, "ChannelInfo", channelInfo);
        const bool patch = payload.IsPatch();
        const bool haveUpdate = patch && haveId && haveInfo && MediaValue(media, code, "UpdateID", updateId) &&
                                MediaValue(media, code, "UpdateInfo", updateInfo);
        if (action == kPayloadActionInstall || action == kPayloadActionRepair) {
            if (!patch && haveInfo)
                result = AddToUpdaterInventory(&out1, &out2, channelId.c_str(), channelInfo.c_str(), &entry, nullptr,
                                               nullptr);
            else if (haveUpdate)
                result = AddToUpdaterInventory(&out1, &out2, channelId.c_str(), channelInfo.c_str(), &entry,
                                               updateId.c_str(), updateInfo.c_str());
        } else if (action == kPayloadActionRemove) {
            if (PDBOpen(&pdb) == kSqlOk && pdb != nullptr) {
                PDBPayloadRow row;
                // A missing row and a row in another state both count as no longer installed.
                const bool stillInstalled =
                    PDBGetPayload(pdb, code.c_str(), &row) == kSqlOk && row.installState == kPDBInstalled;
                if (!stillInstalled) {
                    // A payload recorded under another code on the same
                    // channel keeps the channel's registration.
                    const std::string& recorded = payload.GetInstallStateRecord().latestCode;
                    std::string recordedChannel;
                    // Example: code A is removed, the recorded code is B, and both have ChannelID
                    // X, so sameChannel is true and a non-patch removal makes no call. The patch
                    // branch does not look at it, as it names a single update.
                    const bool sameChannel = !recorded.empty() && recorded != code && haveId &&
                                             MediaValue(media, recorded, "ChannelID", recordedChannel) &&
                                             recordedChannel == channelId;
                    if (!patch && haveInfo && !sameChannel)
                        result = RemoveFromUpdaterInventory(&out1, &out2, channelId.c_str(), nullptr);
                    else if (haveUpdate)
                        result = RemoveFromUpdaterInventory(&out1, &out2, channelId.c_str(), updateId.c_str());
                }
            }
        }
    }
    if (LogAppender* logger = payload.GetLogger()) {
        const char* description = payload.GetDescription().c_str();
        if (result == 1)
            logger->Logf(LogLevel::Info, "Successfully updated the qvu inventory for %s return values %d:%d",
                         description, out1, out2);
        else if (result == 0)
            logger->Logf(LogLevel::Warn, "Failed to update the qvu inventory for %s return values %d:%d", description,
                         out1, out2);
        else
            logger->Logf(LogLevel::Info, "The qvu inventory was not updated for payload %s, value of local var is %d",
                         description, result);
    }
    // Reached on every path, since the function has no early return; pdb can be non-null only
    // after a removal tried to open it.
    if (pdb != nullptr)
        PDBClose(pdb);
    if (media != nullptr)
        MediaDBClose(media);
    return 0;
}

int SyncConfigurationFolder(const char* path)
{
    ZEBLoader* loader = ZEBLoader::Instance();
    loader->SetLibraryFolder(ZEBLoader::DefaultLibraryFolder());
    // A failed load only prints the message; whether -1 is returned is decided by the symbol
    // lookup below.
    if (!loader->LoadLibrary(kPackageLibrary, "")) {
        std::fputs("Unable to locate ZPM Module\n", stdout);
        std::fflush(stdout);
    }
    auto sync = reinterpret_cast<SyncProc>(loader->GetSymbol(kPackageLibrary, "zpm_syncFromPathToYCF"));
    if (sync == nullptr)
        return -1;
    const int result = sync(path);
    std::printf("Value returned by ZPM : %d\n", result);
    // Standard output is usually block-buffered when it is a pipe, so the flush lets a reading
    // process see the line at once.
    std::fflush(stdout);
    return result;
}

int SyncConfigurationFolderFromOption(const std::string& value)
{
    // A value of 1023 bytes passes and fills 1024 with its terminator; one of 1024 is refused. An
    // embedded NUL would end the C string early, so "/a", NUL, "b" would sync "/a".
    if (value.size() > kMaxConfigurationFolderPath || value.find('\0') != std::string::npos)
        return -1;
    return SyncConfigurationFolder(value.c_str());
}
