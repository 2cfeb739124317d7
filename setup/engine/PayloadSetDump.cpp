/*
 * Builds the record lines before logging anything, because the opening line depends on whether a
 * line is left once null records are skipped.
 */
#include "setup/engine/PayloadSetDump.h"

#include "setup/engine/SessionPayload.h"
#include "setup/platform/LogAppender.h"

void DumpPayloadSet(LogAppender* logger, const std::string& title, const std::vector<SessionPayload*>& records,
                    LogPayloadSetAppend* appender, bool verbose)
{
    if (logger == nullptr)
        return;
    const int level = verbose ? 4 : 5;
    std::vector<std::string> lines;
    for (SessionPayload* record : records) {
        if (record == nullptr)
            continue;
        std::string line = "  " + record->GetDescription();
        if (appender != nullptr)
            line += ": " + appender->Append(record);
        lines.push_back(std::move(line));
    }
    // Tests the built lines, not the list passed in, so a list of two null records is also logged
    // as empty.
    if (lines.empty()) {
        logger->Log(level, "EMPTY SET " + title);
        return;
    }
    logger->Log(level, "BEGIN " + title);
    for (const std::string& line : lines)
        logger->Log(level, line);
    logger->Log(level, "END " + title);
}
