/*
 * Sends the conflicting-process report to a parent installer and reads the parent's answer from
 * the control queue. BeginParentWait locks the queue's consumer side and EndParentWait unlocks it,
 * so the two calls must be paired.
 */
#include "setup/engine/ConflictingProcessParent.h"

Packet MakeConflictReportPacket(const std::string& report)
{
    Packet packet = MakePacket(PKT_ErrorNotice, report.c_str());
    packet.errorCode = kConflictingProcessErrorCode;
    return packet;
}

ParentConflictingProcessHost::ParentConflictingProcessHost(IpcControlQueue* queue, PacketSender sender)
    : queue_(queue), sender_(std::move(sender))
{
}

void ParentConflictingProcessHost::SendReport(const std::string& text)
{
    const Packet packet = MakeConflictReportPacket(text);
    if (sender_)
        sender_(packet);
    else
        Send_IPC_Packet(packet);
}

void ParentConflictingProcessHost::BeginParentWait()
{
    if (queue_)
        queue_->LockConsumer();
}

void ParentConflictingProcessHost::EndParentWait()
{
    if (queue_)
        queue_->UnlockConsumer();
}

bool ParentConflictingProcessHost::WaitForParent(unsigned& packetId)
{
    packetId = PKT_None;
    if (!queue_)
        return false;
    queue_->SetState(IpcControlQueue::WaitingProcesses);
    Packet packet{};
    const bool goOn = queue_->WaitWhilePaused(packet);
    // The id is handed out even when the wait returns false, so the caller can see which packet,
    // if one was filled in, ended it.
    packetId = packet.id;
    return goOn;
}
