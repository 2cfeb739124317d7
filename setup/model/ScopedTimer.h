// Logs when a named step starts and how long it took, with the transfer rate
// seen in the free space of a volume meanwhile.
#pragma once

#include <cstdint>
#include <string>

#include "setup/platform/FileSystemPath.h"
#include "setup/platform/LogAppender.h"

// Free bytes of the volume that holds the folder (folder tokens expanded);
// 0 when the volume cannot be found or read.
std::uint64_t GetVolumeFreeSpaceOfFolder(const FileSystemPath& folder);

class ScopedTimer {
public:
    // Logger and folder are not owned and may be null: without a logger the
    // timer is silent, without a folder it watches "[VelmoCommon]".
    ScopedTimer(LogAppender* logger, const std::string& name, int level, const FileSystemPath* watchedFolder);
    ~ScopedTimer();
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;

    // The end line as the destructor logs it, for the given end readings.
    static std::string FormatEnd(const std::string& name, std::uint64_t elapsedMicroseconds,
                                 std::uint64_t startFreeBytes, std::uint64_t endFreeBytes);

private:
    std::uint64_t SampleFreeSpace() const;

    std::uint64_t startTime_ = 0;  // microseconds of a steady clock
    std::uint64_t endTime_ = 0;
    std::string name_;
    LogAppender* logger_ = nullptr;
    int level_ = 0;
    const FileSystemPath* watchedFolder = nullptr;
    std::uint64_t startFreeSpace_ = 0;
};
