/*
 * Holds the run until the media of a payload can be read or the user gives up. PromptDiskSwap
 * first leaves out payloads that need no disk, then loops: it ejects the recorded volume, waits
 * for a packet on the control queue and acts on it. A turn without a packet sends the prompt, a
 * Retry packet arms the check, and the Resume packet after it looks for the media again. A cancel
 * sets the flags of both the queue and the application, so the code around the prompt can see it.
 */
#include "setup/engine/DiskSwapPrompt.h"

#include "setup/engine/InstallerSession.h"
#include "setup/engine/IpcControlQueue.h"
#include "setup/engine/IpcPipes.h"
#include "setup/engine/PayloadPolicyNode.h"
#include "setup/engine/SessionHelpers.h"
#include "setup/engine/SessionPayload.h"
#include "setup/engine/SetupApp.h"
#include "setup/model/InstallerPayload.h"
#include "setup/platform/FileSystemPath.h"
#include "setup/platform/LogAppender.h"
#include "setup/platform/Logger.h"
#include "setup/platform/SystemFolders.h"

namespace {

void Log(InstallerSession& session, int level, const std::string& text)
{
    if (session.GetLogger() != nullptr)
        session.GetLogger()->Log(level, text);
}

void Prompt(InstallerSession& session, IpcControlQueue& control, const std::string& mediaName,
            const std::string& mountPoint)
{
    Log(session, LogLevel::Info, "Disk Swap Needed, Prompting user to swap disk " + mediaName + " " + mountPoint);
    // The parent gets both values in one text, split by "{|}", for example "mediaName:Disk
    // 2{|}driveLetter:/Volumes/A".
    const std::string text = "mediaName:" + mediaName + "{|}driveLetter:" + mountPoint;
    Packet packet = MakePacket(PKT_Status, text.c_str());
    packet.status = STATUS_DiskSwap;
    Send_IPC_Packet(packet);
    control.SetState(IpcControlQueue::WaitingDiskSwap);
}

// Whether the recorded volume is the one that now holds the media (the disk
// the user just inserted): that one must stay.
bool HoldsMedia(const std::string& ejectPath, const std::string& mediaPath)
{
    // Compares mount points, not paths, so two different folders on one disk match. A path that
    // cannot be resolved gives false, and the caller then goes on to eject the recorded volume.
    PathCheckResult recorded, current;
    try {
        if (!CheckInstallPath(ejectPath, recorded) || !recorded.usable || recorded.mountPoint.empty())
            return false;
        if (!CheckInstallPath(mediaPath, current) || !current.usable)
            return false;
    } catch (const std::exception&) {
        return false;
    }
    return recorded.mountPoint == current.mountPoint;
}

}  // namespace

void PromptDiskSwap(InstallerSession& session, DiskSwapQueueState queue, SessionPayload& payload)
{
    InstallerPayload* data = payload.GetSessionData();
    if (data == nullptr || data->mediaSource == nullptr)
        return;
    const PayloadMediaSource& media = *data->mediaSource;
    const PayloadPolicyNode* node = payload.GetPolicyNode();
    // Each of these conditions alone means that no disk is asked for. A cached payload, for one,
    // is installed from its cache and no longer needs its media.
    if (media.GetMediaType() != 1 || payload.GetAction() == 2 ||
        (node != nullptr && node->IsInstalledUnderOtherCode()) || payload.cached.load())
        return;

    SetupApp* app = SetupApp::Instance();
    IpcControlQueue* control = app != nullptr ? app->GetControlQueue() : nullptr;
    PathCheckResult check;
    try {
        CheckInstallPath(media.GetMediaPath().GetString(), check);
    } catch (const std::exception&) {
        check.mountPoint.clear();  // no volume holds the path
    }
    // Used only in the prompt's text; an empty value does not stop the prompt.
    const std::string mountPoint = check.usable ? check.mountPoint : "";
    const std::string mediaName = media.GetMediaName();

    bool present = session.IsPayloadMediaPathValid(payload);
    bool armed = false;
    // A control queue exists only with an application object, so the loop may use app without a
    // test. Cancelling also sets present, which is what ends the loop.
    while (!present && control != nullptr) {
        // Asked again on each turn, because the user may have put the right disk in since the last
        // one.
        if (!queue.ejectPath.empty() && !HoldsMedia(queue.ejectPath, media.GetMediaPath().GetString()))
            EjectVolume(FileSystemPath(queue.ejectPath));
        // Taken anew on each turn, so the guard is not held while a volume is being ejected.
        IpcControlQueue::ConsumerGuard guard(*control);
        Packet packet = MakePacket(PKT_None);
        const bool goOn = control->WaitWhilePaused(packet);
        // A run already cancelled returns at once with no packet: asking again
        // would spin without end, so it ends as the parent's cancel would.
        const bool cancelled = !goOn || control->GetState() == IpcControlQueue::Cancelled || app->cancelled.load();
        if (packet.id == PKT_Cancel || (packet.id == PKT_None && cancelled)) {
            queue.cancelled = true;
            Log(session, LogLevel::Debug, "User opted to Cancel the install");
            app->cancelled = true;
            present = true;
        } else if (packet.id == PKT_Retry) {
            // Retry only arms the check; the media is looked for when Resume follows. A Resume
            // without an earlier Retry is ignored.
            armed = true;
        } else if (packet.id == PKT_Resume) {
            if (armed) {
                Log(session, LogLevel::Debug, "User opted to swap disk and Retry");
                present = session.IsPayloadMediaPathValid(payload);
                if (present) {
                    Log(session, LogLevel::Info,
                        "Starting installation from Disk " + std::to_string(media.GetMediaVolumeIndex()) + " - " +
                            mediaName);
                } else {
                    // The wrong disk disarms the check, so the user has to answer the new prompt
                    // with another Retry and Resume.
                    armed = false;
                    Prompt(session, *control, mediaName, mountPoint);
                }
            }
        } else if (packet.id == PKT_None && !armed) {
            Prompt(session, *control, mediaName, mountPoint);
        }
    }
}
