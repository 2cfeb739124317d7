#include "setup/platform/Conversions.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

std::string IntToString(int value)
{
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "%d", value);
    return buffer;
}

std::string LongToString(long value)
{
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "%ld", value);
    return buffer;
}

std::string FormatString(const char* format, ...)
{
    char buffer[4096];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (written < 0)
        return std::string();
    return buffer;
}

bool LookupValue(const std::map<std::string, std::string>& map, const std::string& key, std::string& out)
{
    const auto found = map.find(key);
    if (found == map.end())
        return false;
    out = found->second;
    return true;
}

void SplitString(std::vector<std::string>& out, const std::string& text, const std::string& delimiter)
{
    out.clear();
    if (text.empty())
        return;
    if (delimiter.empty()) {
        // Nothing to cut at; searching for "" would never advance.
        out.push_back(text);
        return;
    }
    std::string::size_type start = 0;
    for (;;) {
        const auto found = text.find(delimiter, start);
        if (found == std::string::npos)
            break;
        out.push_back(text.substr(start, found - start));
        start = found + delimiter.size();
    }
    out.push_back(text.substr(start));
}

namespace {

// atoi's reading (leading blanks, optional sign, digits up to the first other
// character, 0 without digits), clamped instead of overflowing.
int32_t ReadVersionPart(const std::string& part)
{
    const long value = std::strtol(part.c_str(), nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

}  // namespace

bool ParseVersionNumber(const std::string& text, int32_t out[4])
{
    for (int i = 0; i < 4; ++i)
        out[i] = 0;
    if (text.empty())
        return false;

    // A part that starts right after a separator is taken to be at least one
    // character long, so the next separator is searched from one further on.
    std::string::size_type start = 0;
    std::string::size_type searchFrom = 0;
    for (int index = 0; index < 4; ++index) {
        const auto separator = searchFrom < text.size() ? text.find_first_of(".,", searchFrom) : std::string::npos;
        if (separator == std::string::npos) {
            out[index] = ReadVersionPart(start < text.size() ? text.substr(start) : std::string());
            break;
        }
        out[index] = ReadVersionPart(text.substr(start, separator - start));
        start = separator + 1;
        searchFrom = separator + 2;
    }
    return true;
}
