#pragma once
// The two callbacks the install loop hands to the operations queue: one
// forwards progress to the parent installer, the other looks for a cancel
// from it. They keep no state: the figures live in the queue, the cancel
// state in the application object and the pipe's control queue. Both run
// on the thread that drives the queue.
class InstallOperationsQueue;

// Lives on its creator's stack and is never deleted through the base.
class CallbackFunction {
public:
    virtual void operator()(InstallOperationsQueue* queue) = 0;

protected:
    ~CallbackFunction() = default;
};

// Sends a workflow-progress status packet (status 6) for the queue.
class StatusCallbackFunction : public CallbackFunction {
public:
    void operator()(InstallOperationsQueue* queue) override;
};

// Polls the control queue once (when the listener runs) and sets the
// queue's cancelled flag once the run has been cancelled; never clears it.
class CancelCallbackFunction : public CallbackFunction {
public:
    void operator()(InstallOperationsQueue* queue) override;
};

// Takes at most one control packet, and only while the control state is
// running, so a pause stays for the consumers that wait on it. The packet
// is dropped: only the state change it makes counts.
void PollControlQueue();
