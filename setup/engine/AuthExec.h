#pragma once
// Obtains the administrator right and runs a program with it, waiting for
// the program to end. Used once per object: PreAuthorize, setters, Execute.
#include <functional>
#include <string>
#include <vector>

class AuthExec {
public:
    enum { Granted = 0, CancelledByUser = 1, Failure = 2 };

    // Receives the program's standard output chunk by chunk, then once with
    // (nullptr, 0) when the output has ended.
    using StdoutDelegate = std::function<void(const char* data, size_t length)>;

    AuthExec() = default;
    AuthExec(const AuthExec&) = delete;
    AuthExec& operator=(const AuthExec&) = delete;

    // 0 granted, 1 cancelled by the user, 2 failure.
    int PreAuthorize();
    // True when the program was started and waited for; its wait status is
    // then in GetWaitStatus().
    bool Execute();

    const std::string& GetCommand() const { return command_; }
    void SetCommand(const std::string& command) { command_ = command; }
    const std::vector<std::string>& GetArguments() const { return arguments_; }
    // The program's arguments, without a program name.
    void SetArguments(const std::vector<std::string>& arguments) { arguments_ = arguments; }
    void SetStdoutDelegate(StdoutDelegate delegate) { stdoutDelegate_ = std::move(delegate); }
    // -1 until known, and after a failed wait.
    int GetWaitStatus() const { return waitStatus_; }
    bool IsAuthorized() const { return authorized_; }

private:
    void ProcessFile(int fd);

    bool authorized_ = false;
    std::string command_;
    std::vector<std::string> arguments_;
    int waitStatus_ = -1;
    StdoutDelegate stdoutDelegate_;
};
