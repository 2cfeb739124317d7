/*
 * Frames a span of log output by tying the opening line to construction and the closing line to
 * destruction, so the enclosing scope decides where the block ends. The appender is a borrowed
 * pointer that must outlive the block; null silences both lines.
 */
#include "setup/platform/InfoLogBlock.h"

namespace {

const std::string kRule(20, '-');
const std::string kBanner = "*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*";

}  // namespace

InfoLogBlock::InfoLogBlock(int level, LogAppender* appender, const std::string& name)
    : level_(level), appender_(appender), name_(name)
{
    if (appender_)
        appender_->Log(level_, kRule + " BEGIN - " + name_ + " - BEGIN " + kRule);
}

InfoLogBlock::~InfoLogBlock()
{
    if (appender_)
        appender_->Log(level_, kRule + "  END  - " + name_ + " -  END  " + kRule);
}

InfoLogHeader::InfoLogHeader(int level, LogAppender* appender, const std::string& text)
{
    if (!appender || text.empty())
        return;
    appender->Log(level, kBanner);
    appender->Log(level, text);
    appender->Log(level, kBanner);
}
