// Install-path and disk-space checks made before a run and before each
// payload operation.
#include "setup/engine/DiskSpaceChecks.h"

#include <exception>

#include "setup/engine/InstallOperationsQueue.h"
#include "setup/engine/SessionHelpers.h"
#include "setup/engine/SessionPayload.h"
#include "setup/model/InstallerPayload.h"
#include "setup/model/PayloadAction.h"
#include "setup/model/PayloadVersions.h"
#include "setup/platform/Conversions.h"
#include "setup/platform/FileSystemPath.h"
#include "setup/platform/FileSystemVolume.h"
#include "setup/platform/LogAppender.h"

bool CreateRequiredFolders()
{
    const FileSystemPath folder = GetCommonUninstallFolder();
    // Stays true for a folder that is already there. The permissions below are set on each call,
    // because an existing folder may carry another mode.
    bool result = true;
    if (!folder.Exists())
        result = folder.CreateDirectories(0775, true);
    try {
        folder.GetParent().SetPermissions(0775);
    } catch (const std::exception&) {
        // a folder without a parent text: only the creation counts
    }
    folder.SetPermissions(0775);
    return result;
}

// Picks the largest unit with a non-zero whole part. 1536 bytes is 1 KB with 512 left over, and
// 512 * 10 / 1024 is 5, so the text is "1.5 KB"; 2048 gives "2 KB" without a tenth.
void FormatByteSize(std::string& out, std::uint64_t bytes)
{
    struct Unit {
        const char* text;
        unsigned shift;
    };
    // The order matters: the search runs from the largest unit down and takes the first that fits.
    // For 0 bytes none fits, and the preset last entry gives "0 Bytes".
    static constexpr Unit kUnits[] = {{"TB", 40}, {"GB", 30}, {"MB", 20}, {"KB", 10}, {"Bytes", 0}};
    const Unit* unit = &kUnits[4];
    for (const Unit& u : kUnits) {
        if ((bytes >> u.shift) != 0) {
            unit = &u;
            break;
        }
    }
    // The cast cannot overflow: below TB the whole part is under 1024, and 64 bits shifted by 40
    // leave at most 24 bits.
    out += IntToString(static_cast<int>(bytes >> unit->shift));
    if (unit->shift >= 10) {
        const std::uint64_t below = bytes & ((std::uint64_t{1} << unit->shift) - 1);
        // The remainder is scaled to 0 to 1023, whatever the unit. The factor below is 1/1024, so
        // the largest case, 1023 * 10 / 1024, truncates to 9 and the tenth stays one digit.
        const float fraction = static_cast<float>(below >> (unit->shift - 10));
        const int tenths = static_cast<int>(fraction * 10.0f * 0.0009765625f);
        if (tenths != 0) {
            out += '.';
            out += static_cast<char>('0' + tenths);
        }
    }
    out += ' ';
    out += unit->text;
}

int CheckDiskSpaceRequirements(LogAppender* logger, const DiskSpaceRequirements& list, const std::string& name)
{
    int result = 0;
    for (const DiskSpaceRequirement& entry : list.entries) {
        std::uint64_t freeBytes = 0;
        // Starts as the raw volume text, so the shortage message still names a place when the
        // lookup below throws.
        std::string mountPoint = entry.volume;
        try {
            const FileSystemVolume volume{FileSystemPath(entry.volume)};
            mountPoint = volume.GetMountPoint().GetPathString();
            if (!volume.GetFreeSpace(freeBytes))
                freeBytes = 0;
        } catch (const std::exception&) {
            // No volume holds the text: nothing can be written there, so it is
            // reported as a shortage rather than ending the caller's step.
            freeBytes = 0;
        }
        // An entry of 0 bytes passes even on a volume that was not found, because 0 is not greater
        // than 0.
        if (entry.bytes > freeBytes) {
            std::string need;
            std::string have;
            FormatByteSize(need, entry.bytes);
            FormatByteSize(have, freeBytes);
            if (logger != nullptr)
                logger->LogfWithCode(LogLevel::Error, "DW048",
                                     "Payload : %s disk space %s required on '%s' is greater than free space %s",
                                     name.c_str(), need.c_str(), mountPoint.c_str(), have.c_str());
            result = 1;
        }
        // The path length is checked whether or not the space was enough, so one entry can log
        // both errors.
        if (FileSystemPath(entry.deepestPath).CheckLimits() == 2) {
            if (logger != nullptr)
                logger->LogfWithCode(LogLevel::Fatal, "DW041", "Path '%s' exceeds the max limit",
                                     entry.deepestPath.c_str());
            result = 1;
        }
    }
    return result;
}

namespace {

// The requirements the record's own proxy lists; none without session data.
const DiskSpaceRequirements* ListedRequirements(SessionPayload* record)
{
    // The returned address points into the payload's own data. The caller does not own it and has
    // to use it while that data lives.
    InstallerPayload* data = record->GetSessionData();
    return data == nullptr ? nullptr : &data->diskSpace;
}

}  // namespace

bool CheckPayloadDiskSpace(LogAppender* logger, SessionPayload* record)
{
    // A null record has nothing to write and counts as fitting.
    if (record == nullptr)
        return true;
    DiskSpaceRequirements list;
    GetPayloadOperationSize(record, false, &list);
    if (record->GetAction() == kPayloadActionRepair)
        if (const DiskSpaceRequirements* listed = ListedRequirements(record))
            list.AddAll(*listed);
    return CheckDiskSpaceRequirements(logger, list, record->GetDescription()) == 0;
}

int CheckCumulativeDiskSpace(LogAppender* logger, const std::vector<SessionPayload*>& records)
{
    DiskSpaceRequirements totals;
    DiskSpaceRequirements repairs;
    for (SessionPayload* record : records) {
        if (record == nullptr)
            continue;
        GetPayloadOperationSize(record, false, &totals);
        if (record->GetAction() == kPayloadActionRepair)
            if (const DiskSpaceRequirements* listed = ListedRequirements(record))
                repairs.MergeMaxAll(*listed);
    }
    // Repairs are merged apart and added only after the loop, when each volume's maximum is known.
    // Two repairs that list 300 MB and 500 MB on one volume add 500 MB here, not 800 MB.
    totals.AddAll(repairs);
    return CheckDiskSpaceRequirements(logger, totals, "Cumulative");
}
