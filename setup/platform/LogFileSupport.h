#pragma once
// The few file-system steps the logger needs to open its file.

#include <string>

namespace logsupport {

// True when the path can be examined (the link itself for a symbolic link).
bool PathExists(const std::string& path);

// Makes sure the folder that holds the log file exists. Only that one folder
// is created (mode 0755, owner and group of its own parent); a missing
// grandparent means no log.
bool EnsureLogFolder(const std::string& logPath);

}  // namespace logsupport
