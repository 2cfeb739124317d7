// Logs a few entries through the process-wide registry and returns from main;
// the registry is torn down at exit, which archives the log.
#include <cstdio>

#include "setup/platform/InfoLogBlock.h"
#include "setup/platform/LogFactory.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: log_writer <log path>\n");
        return 2;
    }
    Logger* logger = LogFactory::GetLogger(LogFactory::GetInstanceList(), "Velmo Setup Error");
    if (!logger || !logger->SetLogFilePath(argv[1]))
        return 1;
    {
        InfoLogBlock block(LogLevel::Info, logger, "Writer");
        logger->Log(LogLevel::Info, "first entry");
        logger->LogWithCode(LogLevel::Error, "DW001", "an error");
    }
    logger->WriteSummary();
    return 0;
}
