/*
 * Answers whether a path exists and prepares a log file's parent folder before the file is opened.
 */
#include "setup/platform/LogFileSupport.h"

#include <sys/stat.h>

#include "setup/platform/FileOperationsCore.h"

namespace logsupport {

bool PathExists(const std::string& path)
{
    struct stat st;
    // lstat doesn't follow links, so a dangling link counts as present.
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool EnsureLogFolder(const std::string& logPath)
{
    std::string parent = fileops::ParentText(logPath);
    if (PathExists(parent))
        return true;
    return fileops::CreateDirectoryAt(parent, 0755, true);
}

}  // namespace logsupport
