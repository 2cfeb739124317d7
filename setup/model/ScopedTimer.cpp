/*
 * Times one scope: construction reads the clock and the free space and logs a start line, and
 * destruction reads both again and logs the text FormatEnd builds. The transfer rate comes from
 * the net change in free space, so whatever else fills or frees that volume meanwhile counts too.
 * A free-space reading that fails becomes 0.
 */
#include "setup/model/ScopedTimer.h"

#include <chrono>
#include <exception>
#include <sstream>

#include "setup/platform/FileSystemVolume.h"
#include "setup/platform/SystemFolders.h"

namespace {

const char* const kDefaultWatchedFolder = "[VelmoCommon]";

std::uint64_t NowMicroseconds()
{
    using namespace std::chrono;
    // A steady clock does not jump when the system time is set; its values mean something only as
    // differences.
    return static_cast<std::uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

// A double as a default-formatted stream writes it.
std::string Number(double value)
{
    std::ostringstream s;
    s << value;
    return s.str();
}

}  // namespace

std::uint64_t GetVolumeFreeSpaceOfFolder(const FileSystemPath& folder)
{
    // A diagnostic: whatever goes wrong reads as no free space.
    try {
        FileSystemPath expanded;
        if (!ExpandFolderTokens(folder.GetString(), expanded))
            return 0;
        FileSystemVolume volume(expanded);
        std::uint64_t bytes = 0;
        return volume.GetFreeSpace(bytes) ? bytes : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

ScopedTimer::ScopedTimer(LogAppender* logger, const std::string& name, int level, const FileSystemPath* folder)
    : name_(name), logger_(logger), level_(level), watchedFolder(folder)
{
    // The clock is read before the free space here and in the destructor, so the elapsed time
    // includes the first sampling but not the last. Logger and folder are used again at
    // destruction and must outlive the timer.
    startTime_ = NowMicroseconds();
    startFreeSpace_ = SampleFreeSpace();
    if (logger_ != nullptr)
        logger_->Log(level_, "::START TIMER:: [" + name_ + "]");
}

ScopedTimer::~ScopedTimer()
{
    try {
        endTime_ = NowMicroseconds();
        const std::uint64_t elapsed = endTime_ >= startTime_ ? endTime_ - startTime_ : 0;
        const std::uint64_t endFreeSpace = SampleFreeSpace();
        if (logger_ != nullptr)
            logger_->Log(level_, FormatEnd(name_, elapsed, startFreeSpace_, endFreeSpace));
    } catch (...) {
        // a timer must never take the step it timed down with it
    }
}

std::uint64_t ScopedTimer::SampleFreeSpace() const
{
    try {
        return GetVolumeFreeSpaceOfFolder(watchedFolder != nullptr ? *watchedFolder
                                                                   : FileSystemPath(kDefaultWatchedFolder));
    } catch (...) {
        return 0;
    }
}

std::string ScopedTimer::FormatEnd(const std::string& name, std::uint64_t elapsedMicroseconds,
                                   std::uint64_t startFreeBytes, std::uint64_t endFreeBytes)
{
    // Whole milliseconds only: 1999 microseconds give 1 millisecond and 0.001 seconds.
    const double milliseconds = static_cast<double>(elapsedMicroseconds / 1000);
    const double seconds = milliseconds / 1000.0;
    std::string text = ":: END TIMER :: [" + name + "] took " + Number(milliseconds) + " milliseconds (" +
                       Number(seconds) + " seconds)";
    if (endFreeBytes != startFreeBytes) {
        // The larger reading comes first because an unsigned difference would wrap; space gained
        // and space used give the same rate.
        const std::uint64_t delta =
            endFreeBytes > startFreeBytes ? endFreeBytes - startFreeBytes : startFreeBytes - endFreeBytes;
        // For example, 10485760 bytes in 2 seconds are 10240 / 2 = 5120 KBPS, and 5 MBPS after the
        // factor of 1/1024.
        const double kilobytesPerSecond = static_cast<double>(delta / 1024) / seconds;
        const double megabytesPerSecond = kilobytesPerSecond * 0.0009765625;
        text += " DTR = " + Number(kilobytesPerSecond) + " KBPS (" + Number(megabytesPerSecond) + " MBPS)";
    }
    return text;
}
