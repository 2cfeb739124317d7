#pragma once

// The parent-installer side of the conflicting-process checks: the report
// goes out as an error notice with code 19, and the wait reads the parent's
// answers from the control queue. What the checks need of the session is left
// to the subclass.

#include <functional>

#include "setup/engine/IpcControlQueue.h"
#include "setup/engine/IpcPipes.h"
#include "setup/platform/ConflictingProcesses.h"

constexpr uint16_t kConflictingProcessErrorCode = 19;

// The report packet: id 10, errorCode 19, text cut to 4095 characters.
Packet MakeConflictReportPacket(const std::string& report);

class ParentConflictingProcessHost : public ConflictingProcessHost {
public:
    using PacketSender = std::function<void(const Packet&)>;

    // `queue` may be null when no parent is attached: the wait then ends at
    // once as cancelled. Without a sender, packets go to the pipe channel.
    explicit ParentConflictingProcessHost(IpcControlQueue* queue, PacketSender sender = {});

    void SendReport(const std::string& text) override;
    void BeginParentWait() override;
    void EndParentWait() override;
    bool WaitForParent(unsigned& packetId) override;

private:
    IpcControlQueue* queue_;
    PacketSender sender_;
};
