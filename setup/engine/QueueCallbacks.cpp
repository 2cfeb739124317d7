/*
 * Both callbacks accept a null queue; the cancel callback still polls then, so the control packet
 * is taken even with no queue to mark.
 */
#include "setup/engine/QueueCallbacks.h"

#include "setup/engine/InstallOperationsQueue.h"
#include "setup/engine/IpcControlQueue.h"
#include "setup/engine/IpcPipes.h"
#include "setup/engine/SetupApp.h"

void StatusCallbackFunction::operator()(InstallOperationsQueue* queue)
{
    if (queue != nullptr)
        queue->SendProgressPacket(STATUS_WorkflowProgress);
}

void CancelCallbackFunction::operator()(InstallOperationsQueue* queue)
{
    SetupApp* app = SetupApp::Instance();
    if (app == nullptr)
        return;
    // Polled before the flag is read, so a cancel taken here can count in this same call.
    if (!app->IsIpcListenerStopped())
        PollControlQueue();
    if (app->cancelled.load() && queue != nullptr)
        queue->cancelled = true;
}

void PollControlQueue()
{
    SetupApp* app = SetupApp::Instance();
    if (app == nullptr)
        return;
    IpcControlQueue* control = app->GetControlQueue();
    if (control == nullptr || control->GetState() != IpcControlQueue::Running)
        return;
    // Held until the function returns, so it covers the Pop.
    IpcControlQueue::ConsumerGuard guard(*control);
    Packet packet{};
    control->Pop(packet);
}
