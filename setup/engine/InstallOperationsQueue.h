#pragma once
// The operations of one run, in order, handed out one payload at a time.
// Opening the queue applies the planning rules that need the whole run
// (patches of extensions-only runs and of repaired parents, removals that
// follow the driver, upgraded payloads), refuses runs that mix installs with
// removals and orders the list. Each Next re-checks what has happened so far
// (a cancel, repairs that must not run, failed parents, failed dependencies
// of the driver) and hands a payload that cannot run out with its result set
// (or passes over it). The queue also keeps the media bookkeeping and the
// size-weighted progress of the run.
//
// Main thread only; nothing here is locked. The queue lives on its caller's
// stack for one install loop or one preflight simulation. The progress
// weights are computed once on Open (left at zero while the session
// simulates) and survive RestartWithPushedBack; the overall percent never
// goes back and reaches 100 exactly once, when the last payload reports 100.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "setup/engine/PayloadSetDump.h"
#include "setup/engine/SessionPayload.h"

class CancelCallbackFunction;
class InstallerSession;
class StatusCallbackFunction;
struct DiskSpaceRequirements;

// Turns weights into the share of the run's bar one phase covers.
struct ProgressPhase {
    std::uint64_t total = 0;
    std::uint64_t done = 0;
    double percent = 0;
    double base = 0;
    double scale = 0;
    double end = 0;

    void Init();
    void Reset();
    // Takes `share` percent (at most 100) of what is left of the run; nothing
    // for a total of 0.
    void Begin(std::uint64_t total, double share);
    // False when the value did not move.
    bool Set(std::uint64_t value);
};

// The part of the queue that describes the payload being handed out; the
// preflight simulation also uses it alone to carry a payload and its result.
class OperationInstruction {
public:
    OperationInstruction();

    SessionPayload* current = nullptr;
    int index = -1;
    int count = 0;
    int listSize = 0;
    bool cancelled = false;
    std::string ejectPath;
    std::string mediumName;
    int payloadsOnMedium = 0;
    int mediumNumber = 1;
    int volumeCount = 0;
    OperationResult result;
    double overallPercent = 0;
    bool finished = false;
    std::uint64_t totalWeight = 0;
    std::uint64_t currentWeight = 0;
    std::uint64_t doneWeight = 0;
    ProgressPhase phase;
};

class InstallOperationsQueue : public OperationInstruction {
public:
    // Either callback may be null; neither is owned.
    InstallOperationsQueue(StatusCallbackFunction* statusCallback, CancelCallbackFunction* cancelCallback);
    InstallOperationsQueue(const InstallOperationsQueue&) = delete;
    InstallOperationsQueue& operator=(const InstallOperationsQueue&) = delete;

    // Plans and orders the list; false when the queue cannot be used (opened
    // before, installs mixed with removals, nothing to do).
    bool Open();
    // The next payload of the current pass, or null when the pass is over.
    // `simulate` leaves out the media bookkeeping.
    SessionPayload* Next(bool simulate);
    bool IsOperationFinished() const { return !result.running; }
    // The status callback, then the cancel callback, each when present.
    void CallCallbacks();
    // The record's code is among the entries behind the current pass.
    bool IsPushedBack(SessionPayload* record) const;
    // Appends the record (a reinstalled patch right behind its parent); with
    // `thisPass` the current pass reaches it.
    void Push(SessionPayload* record, bool thisPass);
    // Drops the entries handed out so far and starts a pass over the rest
    // (the weights are kept); false (nothing changed) when the index is past
    // the list.
    bool RestartWithPushedBack();
    bool ShouldSkipRepair(SessionPayload* record);
    void UpdateMediaInfo(SessionPayload* record);

    // --- progress --------------------------------------------------------------
    void InitProgress(const std::vector<SessionPayload*>& list, bool keepWeights);
    // Counts the weight of the payload before this one as done and takes
    // `percent` of this payload's weight as the current one.
    void AdvanceProgress(SessionPayload* record, int percent);
    // Copies the running operation's state into the result and moves the bar.
    void UpdateProgress();
    // A status packet with the operation and overall percents and the current
    // payload's code, then the overall percent on standard output.
    void SendProgressPacket(std::uint32_t status);

    const std::vector<SessionPayload*>& GetList() const { return m_list; }
    bool IsRemovalRun() const { return m_removalRun; }
    InstallerSession* GetSession() const { return m_session; }

private:
    void StoreResult(SessionPayload* record);
    void CallCancel();
    bool InList(SessionPayload* record) const;

    InstallerSession* m_session;
    std::vector<SessionPayload*> m_list;
    bool m_removalRun = false;
    StatusCallbackFunction* m_statusCallback;
    CancelCallbackFunction* m_cancelCallback;
};

// " with operation <action>" and " but marked for configdbonly".
class LogPayloadUnOrderedOperation : public LogPayloadSetAppend {
public:
    std::string Append(SessionPayload* record) override;
};

// Groups records by "<depends-on count>,<dependents count>": the group
// number goes up whenever the key changes along the dump.
class LogPayloadApendOrderedOperation : public LogPayloadSetAppend {
public:
    LogPayloadApendOrderedOperation(std::string key = "0,0", int group = 0) : m_key(std::move(key)), m_group(group) {}
    std::string Append(SessionPayload* record) override;

private:
    std::string m_key;
    int m_group;
};

// Bytes the payload's pending operation takes (negative when it frees more
// than its log overhead takes). With `sizeOnly` every entry counts as an
// install. `requirements`, when given, receives the entries per volume and
// the log overhead on the log volume.
std::int64_t GetPayloadOperationSize(SessionPayload* record, bool sizeOnly, DiskSpaceRequirements* requirements);
// Turns the folder texts of the entries into mount points (once); entries
// whose folder lies on no volume are dropped with DS011.
void ResolveDiskSpaceRequirements(DiskSpaceRequirements& requirements);
