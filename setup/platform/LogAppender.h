#pragma once
// The logging face every producer of log entries writes through: the entry
// levels by name, the "DWnnn: " code prefix, and the appender interface that
// loggers and payload operations share.

#include <string>

// Entry levels. Callers pass them as plain ints, so the values are fixed.
namespace LogLevel {
enum Value : int {
    Fatal = 1,
    Error = 2,
    Warn = 3,
    Info = 4,
    Debug = 5,
    Resolution = 6,
};
}

// "DW037" gives "DW037: "; a null code gives an empty prefix.
std::string MakeCodePrefix(const char* code);

// Logging face shared by loggers and by the payload operations, which relay
// their entries to a logger.
class LogAppender {
public:
    virtual ~LogAppender();

    virtual void Log(int level, const std::string& text) = 0;

    // Formats into at most 4095 characters, then logs.
    virtual void Logf(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    virtual void LogfWithCode(int level, const char* code, const char* format, ...)
        __attribute__((format(printf, 4, 5)));

    // A null text logs nothing.
    void LogText(int level, const char* text);
    void LogWithCode(int level, const char* code, const char* text);
    void LogWithCode(int level, const char* code, const std::string& text);
};
