#pragma once
// Asks the parent installer for the disk that holds a payload's media and
// waits for its answer over the control queue. Runs on the main thread
// before the payload's operation; without a parent it does nothing.
#include <string>

class InstallerSession;
class SessionPayload;

// The two values the prompt shares with the install operations queue: its
// cancel flag and the volume it recorded for ejection (empty for none).
struct DiskSwapQueueState {
    bool& cancelled;
    const std::string& ejectPath;
};

// Afterwards the payload's media is present, or both the queue's and the
// application's cancel flags are set, or no parent is attached. A run
// already cancelled ends the prompt as a cancel at once.
void PromptDiskSwap(InstallerSession& session, DiskSwapQueueState queue, SessionPayload& payload);
