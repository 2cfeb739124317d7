#pragma once

// Programs that must not run while a payload is installed or removed: the
// running processes matched against the names a payload lists, the report to
// the parent installer and the wait until the parent says they were closed.

#include <map>
#include <string>
#include <vector>

#include "setup/platform/RunningProcesses.h"

class LogAppender;

// How a payload lists one program.
struct ConflictingProcessFlags {
    bool blocking = false;  // the install cannot go on while it runs
    bool nonVelmo = false;  // processType "NonVelmo": not the suite's own
};

// Process name (a Perl-syntax regular expression) to its flags.
using ConflictingProcessMap = std::map<std::string, ConflictingProcessFlags>;

// Which entries a check takes: the suite's own, the "NonVelmo" ones, or all
// (any other value).
enum ConflictingProcessMode : int {
    kConflictModeVelmo = 0,
    kConflictModeNonVelmo = 1,
    kConflictModeAll = 2,
};

// What the checks need of the session and of the parent installer.
class ConflictingProcessHost {
public:
    virtual ~ConflictingProcessHost() = default;

    // The option skipProcessChecks is "1".
    virtual bool SkipProcessChecks() = 0;
    // The conflict entries of a payload of the session; false when the payload
    // is unknown or its entries cannot be read.
    virtual bool GetPayloadConflicts(const std::string& payloadCode, ConflictingProcessMap& out) = 0;
    // Marks the session's record of the payload as having a blocking
    // "NonVelmo" process.
    virtual void MarkBlockingNonVelmo(const std::string& payloadCode) = 0;
    // Sends the report to the parent.
    virtual void SendReport(const std::string& text) = 0;

    // The wait for the parent: begin and end hold the control channel for the
    // whole wait; WaitForParent sets the waiting state and returns after the
    // parent's next packet with its id, or false when the run was cancelled.
    virtual void BeginParentWait() = 0;
    virtual void EndParentWait() = 0;
    virtual bool WaitForParent(unsigned& packetId) = 0;

    // Where problems are logged; null for the run's logger.
    virtual LogAppender* GetLog() { return nullptr; }
};

// Whether an entry passes the mode.
bool ConflictPassesMode(const ConflictingProcessFlags& flags, int mode);

// Adds an entry to a merged map: a new name is taken; a blocking entry
// replaces a warning one of the same name.
void MergeConflict(ConflictingProcessMap& merged, const std::string& name, const ConflictingProcessFlags& flags);

// Matches the processes (in their order) against the map: each name must match
// the start of the whole executable name. Lists are sorted and without
// duplicates; true when either is not empty. A name that is not a valid
// regular expression is logged and skipped. The display name of a matched
// process is read here, once per bundle.
bool MatchProcessList(const ConflictingProcessMap& conflicts, const std::vector<RunningProcess>& processes,
                      std::vector<std::string>& blocking, std::vector<std::string>& warning,
                      LogAppender* log = nullptr);

// The same against the machine's running processes.
bool MatchConflictingProcesses(const ConflictingProcessMap& conflicts, std::vector<std::string>& blocking,
                               std::vector<std::string>& warning, LogAppender* log = nullptr);

// "block:A{|}block:B{|}warn:C".
std::string FormatConflictReport(const std::vector<std::string>& blocking, const std::vector<std::string>& warning);

// Matches and sends the report through the host. False when nothing matched
// or when a warnings-only report is held back: only the first warnings-only
// report of the process is sent until a blocking one has been.
bool ReportConflictingProcesses(ConflictingProcessHost& host, const ConflictingProcessMap& conflicts,
                                std::vector<std::string>& blocking, std::vector<std::string>& warning,
                                std::string& report);

// The conflicts of one payload of the session under the mode.
bool FindPayloadConflictingProcesses(ConflictingProcessHost& host, const std::string& payloadCode,
                                     std::vector<std::string>& blocking, std::vector<std::string>& warning, int mode);

// True when blocking conflicts remain (or the parent cancelled while waiting);
// false when the installation may go on.
bool CheckConflictingProcessesWithParent(ConflictingProcessHost& host, const std::vector<std::string>& payloadCodes,
                                         std::string& report, bool waitForParent, int mode);
