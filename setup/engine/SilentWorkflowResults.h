#pragma once
// The end of the silent workflow, after the install loop: every payload
// record sorted by the outcome of its operation, the per-payload result text
// sent to the parent installer in chunks that fit a packet, the summary
// lines of the log, the exit code that failures, low disk space, patches and
// a cancel give, and the restart notice. The pieces are free functions over
// the session so that each can be checked alone; the driver's Finish stage
// strings them together.
#include <functional>
#include <string>
#include <vector>

#include "setup/engine/ExitCodes.h"

class InstallerSession;
class LogAppender;

// What the records of a run came to.
struct PayloadOutcomes {
    // Each class's text: its prefix, then the codes separated by ",".
    std::string install = "install:";
    std::string repair = "repair:";
    std::string remove = "remove:";
    std::string cancel = "cancel:";
    std::string fail = "fail:";
    int installed = 0;
    int repaired = 0;
    int removed = 0;
    int cancelled = 0;
    int failed = 0;
    int patchAlreadyInstalled = 0;  // failures with status 14
    std::vector<std::string> installedNames;
    std::vector<std::string> repairedNames;
    std::vector<std::string> removedNames;
    std::vector<std::string> failures;  // "<product name>: <reason>"
    bool driverFailed = false;          // the driver failed or has no result
    bool restart = false;               // some operation ended with status 5
};

// The reason text of a failed operation status ("Install failed" for any
// status without one of its own).
const char* OperationFailureReason(int status);

// Sorts the session's payload records (code order) by action and operation
// result, logging what needs it (DW049, DW015, a success message). Removed
// payloads that are neither the driver nor third-party lose their
// uninstaller when nothing recorded needs it any more.
PayloadOutcomes ClassifyPayloadOutcomes(InstallerSession& session, LogAppender* logger);

// "install:..{|}repair:..{|}remove:..{|}cancel:..{|}fail:..".
std::string JoinResultText(const PayloadOutcomes& outcomes);

// The chunks of the result text as the parent receives them: 4095
// characters each; a text of exactly 4095 characters is one chunk, and a
// longer text whose length is a multiple of 4095 ends with an empty chunk.
std::vector<std::string> SplitResultText(const std::string& text);

// One second, the pause the parent gets to read each result packet.
void PauseAfterResultPacket();

// The permission notice (15; "ACQUIRED_PERMISSION=1" when the right was
// acquired), one chunk packet (16) per chunk, then the end packet (17).
// `pause` runs after the notice and after every chunk.
void SendResultPackets(bool permissionAcquired, const std::string& resultText, const std::function<void()>& pause);

// The installed, repaired and removed counts and names, at level 4.
void LogResultSummary(LogAppender* logger, const PayloadOutcomes& outcomes);

// What the exit code is chosen from besides the outcomes.
struct ResultExitInputs {
    int exitCode = kExitSilentWorkflowIncomplete;  // the code set so far
    bool installResult = false;                    // the install loop's result
    int payloadCount = 0;                          // records of the session
    bool lowDiskSpace = false;
    bool patchesOnly = false;
    bool cancelled = false;
};

struct ResultExitDecision {
    int exitCode = kExitSilentWorkflowIncomplete;
    bool installResult = false;
};

// Failures (DW050 lines) give 6, 7, 30 or 31 and a false install result; a
// patch run whose failures were all "Patch already installed" gives 32 when
// every payload failed so, and otherwise keeps the install result true; a
// cancel (DW001) overrides with 24. Exit code 0 for a true install result is
// left to the caller, after the post-session hook.
ResultExitDecision DecideResultExitCode(const PayloadOutcomes& outcomes, const ResultExitInputs& inputs,
                                        LogAppender* logger);

// With a restart due (or pending on the system): packet 11 when the install
// result is true or the exit code is 6, and the four restart lines. True
// when a restart was announced.
bool AnnounceRestart(bool restartNeeded, bool installResult, int exitCode, LogAppender* logger);
