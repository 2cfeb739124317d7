#pragma once
// Checks made before anything is written to the machine: the folders every
// run needs, a readable size text, and the comparison of disk-space
// requirements with the free space of their volumes (plus the length of the
// deepest path each will create), for one payload or for a whole run.
//
// The checks never throw: a requirement whose volume cannot be found counts
// as a volume with no free space (a shortage is logged), so the workflow's
// warning step and the install loop's per-payload step cannot end a run by
// an exception. Every entry is checked even after a failure, so every
// shortage and every long path is logged.
#include <cstdint>
#include <string>
#include <vector>

class LogAppender;
class SessionPayload;
struct DiskSpaceRequirements;

// Creates the common uninstall folder when missing (mode 0775) and sets it
// and its parent to 0775; only the creation can fail the call.
bool CreateRequiredFolders();

// Appends "<whole>[.<tenth>] <unit>" in powers of 1024 (TB, GB, MB, KB,
// Bytes); the tenth is truncated, never rounded up.
void FormatByteSize(std::string& out, std::uint64_t bytes);

// 0 when every entry fits its volume's free space (an exact fit fits) and
// every deepest path is within the path limits; 1 otherwise, with DW048 for
// each shortage and DW041 for each path too long.
int CheckDiskSpaceRequirements(LogAppender* logger, const DiskSpaceRequirements& list, const std::string& name);

// The record's pending operation (and, for a repair, its own listed
// requirements) fits.
bool CheckPayloadDiskSpace(LogAppender* logger, SessionPayload* record);

// All records together: their operations add up, while repairs count only
// the largest requirement per volume. 0 fits, 1 short (a warning for the
// workflow).
int CheckCumulativeDiskSpace(LogAppender* logger, const std::vector<SessionPayload*>& records);
