/*
 * Reduces the printf-style and code-prefixed calls to one finished string each and passes it to
 * the virtual Log, which a subclass supplies.
 */
#include "setup/platform/LogAppender.h"

#include <cstdarg>
#include <cstdio>

namespace {

constexpr std::size_t kFormatBufferSize = 4096;

std::string FormatV(const char* format, va_list args)
{
    // Logf still logs an entry for a null format, with empty text.
    if (!format)
        return std::string();
    char buffer[kFormatBufferSize];
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (n < 0)
        return std::string();
    // vsnprintf ends the text with a zero inside the buffer, so longer output is cut, not
    // rejected.
    return std::string(buffer);
}

}  // namespace

std::string MakeCodePrefix(const char* code)
{
    if (!code)
        return std::string();
    return std::string(code) + ": ";
}

LogAppender::~LogAppender() = default;

void LogAppender::Logf(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = FormatV(format, args);
    va_end(args);
    LogText(level, text.c_str());
}

void LogAppender::LogfWithCode(int level, const char* code, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = FormatV(format, args);
    va_end(args);
    Log(level, MakeCodePrefix(code) + text);
}

void LogAppender::LogText(int level, const char* text)
{
    if (!text)
        return;
    Log(level, std::string(text));
}

void LogAppender::LogWithCode(int level, const char* code, const char* text)
{
    // Must precede the concatenation: adding a null char pointer to a std::string is undefined.
    if (!text)
        return;
    Log(level, MakeCodePrefix(code) + text);
}

void LogAppender::LogWithCode(int level, const char* code, const std::string& text)
{
    Log(level, MakeCodePrefix(code) + text);
}
