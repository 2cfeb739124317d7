#pragma once
// The Bootstrapper's log: one file shared with the application-manager
// program, "Library/Logs/Nimbo.log" in the console user's home folder. Each
// line is written whole under the cross-process log-file lock.

#include <sys/types.h>
#include <chrono>
#include <cstdarg>
#include <mutex>
#include <string>

#include "bootstrapper/support/VLBLock.h"

// The build version written when the level is set.
inline constexpr const char* kBootstrapperBuildVersion = "3.0.6.0";

// How long a writer waits for the log-file lock before dropping its line.
inline constexpr std::chrono::milliseconds kLogLockWait{3000};

class FileLogger {
public:
    enum Level { Fatal = 1, Error = 2, Warn = 3, Info = 4, Debug = 5, Trace = 6 };

    // The process-wide logger, made on first use for the console user.
    static FileLogger* instance();
    // Destroys the process-wide logger; false when there is none.
    static bool shutdown();

    // Switches on every level up to the requested one, or up to TRACE / DEBUG
    // when the marker file "ovu.trace" / "ovu.debug" lies beside the log.
    // Switches only ever go on. With a module name, records the build version
    // and the effective level under it.
    static void setLevel(FileLogger* logger, int requested, const char* module);

    // One record at the level when its switch is on. Outside text goes in as
    // an argument, never as the format.
    static void fatal(FileLogger* logger, const char* module, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    static void error(FileLogger* logger, const char* module, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    static void warn(FileLogger* logger, const char* module, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    static void info(FileLogger* logger, const char* module, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    static void debug(FileLogger* logger, const char* module, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    static void trace(FileLogger* logger, const char* module, const char* format, ...)
        __attribute__((format(printf, 3, 4)));

    // `ctime` of now without its line end.
    static std::string currentTimeText();

    // A logger on "<home>/Library/Logs/Nimbo.log", its lock keyed by the home
    // folder. Folders and a log made here get the given owner when the process
    // runs as root (uid -1: keep root's). An empty home gives a logger that
    // writes nothing.
    FileLogger(const std::string& home, uid_t owner, gid_t group, std::chrono::milliseconds lockWait = kLogLockWait);
    ~FileLogger();
    FileLogger(const FileLogger&) = delete;
    FileLogger& operator=(const FileLogger&) = delete;

    bool isEnabled(int level) const;
    const std::string& logPath() const { return logPath_; }
    // False when the log could not be opened; every write then vanishes.
    bool isOpen() const { return fd_ != -1; }

private:
    void writeRecord(int level, const char* module, const char* format, va_list args)
        __attribute__((format(printf, 4, 0)));
    void writeLine(const char* line);

    int fd_ = -1;
    LogFileLock lock_;
    // TRACE, DEBUG, INFO, WARN, ERROR, FATAL.
    bool switches_[6] = {};
    std::string logsFolder_;
    std::string logPath_;
    std::chrono::milliseconds lockWait_;
    // Lines of this process's threads; the semaphore orders the processes.
    std::timed_mutex writeMutex_;
};
