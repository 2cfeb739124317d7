#pragma once
// Paired log lines that frame a span of work: a begin/end block and a banner
// header.

#include <string>

#include "setup/platform/LogAppender.h"

// Logs a begin line now and the matching end line when destroyed.
class InfoLogBlock {
public:
    InfoLogBlock(int level, LogAppender* appender, const std::string& name);
    ~InfoLogBlock();
    InfoLogBlock(const InfoLogBlock&) = delete;
    InfoLogBlock& operator=(const InfoLogBlock&) = delete;

private:
    int level_;
    LogAppender* appender_;
    std::string name_;
};

// Logs a banner, the text, and the banner again.
class InfoLogHeader {
public:
    InfoLogHeader(int level, LogAppender* appender, const std::string& text);
};
