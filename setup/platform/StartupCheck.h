#pragma once

// The start-up check: refuses an operating system older than 10.5 (exit code
// 9) and unsupported file systems (exit code 10) before any workflow runs.

#include <string>

// Where the start-up check's alert goes. Setup has no window: the driver
// behind it logs the alert.
class StartupAlertSink {
public:
    virtual ~StartupAlertSink() = default;
    virtual bool ShowAlert(const std::string& title, const std::string& body, const std::string& button) = 0;
};

// The facts the check asks for; the defaults answer from the machine.
class StartupFacts {
public:
    virtual ~StartupFacts() = default;
    // The system version numbers; false when it cannot be read.
    virtual bool SystemVersion(unsigned& major, unsigned& minor);
    // The system volume's folder: the root of the system layout.
    virtual std::string SystemVolumePath();
    // The folder that holds the running program's bundle.
    virtual std::string SetupFolder();
    // Each answers for the volume that holds the path: false when it cannot be
    // queried; an exception (no volume) counts the same.
    virtual bool IsLocalDevice(const std::string& path, bool& local);
    virtual bool IsWritable(const std::string& path, bool& writable);
    virtual bool IsCaseSensitive(const std::string& path, bool& sensitive);
    // The localised text of an alert key from the main bundle; empty when none.
    virtual std::string LocalizedText(const std::string& key);
};

constexpr int kUnsupportedOSExitCode = 9;
constexpr int kUnsupportedFileSystemExitCode = 10;

// 0, 9 or 10. Without a sink the result is returned without an alert;
// without facts the machine's are used.
int CheckSystemPrerequisites(StartupAlertSink* sink, StartupFacts* facts = nullptr);
