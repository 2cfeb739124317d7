#include "setup/platform/Logger.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <ctime>

#include "compat/WritableFile.h"
#include "setup/platform/LogFileSupport.h"

namespace {

class MutexLock {
public:
    explicit MutexLock(pthread_mutex_t* mutex) : mutex_(mutex) { pthread_mutex_lock(mutex_); }
    ~MutexLock() { pthread_mutex_unlock(mutex_); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    pthread_mutex_t* mutex_;
};

const char* LevelWord(int level)
{
    switch (level) {
        case LogLevel::Fatal:
            return "FATAL";
        case LogLevel::Error:
            return "ERROR";
        case LogLevel::Warn:
            return " WARN";
        case LogLevel::Info:
            return " INFO";
        case LogLevel::Debug:
            return "DEBUG";
        default:
            return "*** ERROR in Logger logic *** : ";
    }
}

std::string LocalTimeText()
{
    std::time_t now = std::time(nullptr);
    struct tm local {};
    char buffer[64] = {0};
    if (!localtime_r(&now, &local) || !asctime_r(&local, buffer))
        return std::string();
    std::string text(buffer);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

constexpr std::size_t kArchiveBlock = 1024;

// Copies until a read comes back short; true only when that was the end of
// the file and every block reached the archive.
bool CopyFileToGzip(std::FILE* in, gzFile out)
{
    char buffer[kArchiveBlock];
    for (;;) {
        std::size_t n = std::fread(buffer, 1, sizeof buffer, in);
        if (n > 0 && gzwrite(out, buffer, static_cast<unsigned>(n)) != static_cast<int>(n))
            return false;
        if (n < sizeof buffer)
            break;
    }
    return std::feof(in) && !std::ferror(in);
}

const std::string kSummaryLine =
    "-------------------------------------- Summary --------------------------------------";
const std::string kClosingLine(85, '-');

// The summary line, the counts and the collected problems.
std::string SummaryHead(int fatals, int errors, int warnings, const std::string& problems)
{
    return kSummaryLine + "\n - " + std::to_string(fatals) + " fatal error(s), " + std::to_string(errors) +
           " error(s), " + std::to_string(warnings) + " warning(s)\n" + problems;
}

}  // namespace

// ---------------------------------------------------------------------------
// Logger::LoggerImpl

Logger::LoggerImpl::LoggerImpl(const std::string& path) : path_(path) {}

Logger::LoggerImpl::~LoggerImpl()
{
    Close();
    if (Archive())
        ::unlink(path_.c_str());
}

void Logger::LoggerImpl::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool Logger::LoggerImpl::SetPath(const std::string& path)
{
    if (path == path_)
        return false;
    path_ = path;
    openAttempted_ = false;
    Close();
    return true;
}

bool Logger::LoggerImpl::EnsureOpen()
{
    bool exists = logsupport::PathExists(path_);
    if (fd_ >= 0 && !exists) {
        // Moved or removed under us: start a fresh file at the path.
        Close();
    }
    if (openAttempted_ && exists)
        return fd_ >= 0;
    openAttempted_ = true;
    if (path_.empty())
        return false;
    // The log folder may be a user's while the run is root: a link put at
    // the log's name is never written through.
    if (logsupport::EnsureLogFolder(path_))
        fd_ = compat::OpenForWriting(path_, O_CREAT | O_APPEND, 0666);
    return fd_ >= 0;
}

bool Logger::LoggerImpl::Write(const std::string& text)
{
    if (!EnsureOpen())
        return false;
    if (!compat::WriteAll(fd_, text.data(), text.size())) {
        // A failed write (a full disk, for a moment) must not silence the rest
        // of the run: start over with a fresh descriptor on the next entry.
        Close();
        openAttempted_ = false;
        return false;
    }
    return true;
}

bool Logger::LoggerImpl::Archive()
{
    // No name to archive under; an empty path would create ".gz" in the
    // working folder.
    if (path_.empty())
        return false;
    // A logger that never wrote has no file: leave no empty archive behind.
    std::FILE* plain = std::fopen(path_.c_str(), "rb");
    if (!plain)
        return false;
    const int archiveFd = compat::OpenForWriting(path_ + ".gz", O_CREAT | O_APPEND, 0666);
    gzFile archive = archiveFd < 0 ? nullptr : gzdopen(archiveFd, "ab");
    if (!archive) {
        if (archiveFd >= 0)
            ::close(archiveFd);
        std::fclose(plain);
        return false;
    }
    bool copied = CopyFileToGzip(plain, archive);
    std::fclose(plain);
    // Most write errors (a full disk) only show when the last block is
    // flushed by the close.
    bool closed = gzclose(archive) == Z_OK;
    return copied && closed;
}

unsigned Logger::LoggerImpl::GetThreadIndex()
{
    pthread_t self = pthread_self();
    if (!threads_.empty() && lastIndex_ < threads_.size() && pthread_equal(threads_[lastIndex_], self))
        return lastIndex_;
    for (std::size_t i = 0; i < threads_.size(); ++i) {
        if (pthread_equal(threads_[i], self)) {
            lastIndex_ = static_cast<unsigned>(i);
            return lastIndex_;
        }
    }
    threads_.push_back(self);
    lastIndex_ = static_cast<unsigned>(threads_.size() - 1);
    return lastIndex_;
}

// ---------------------------------------------------------------------------
// Logger

Logger::Logger(const std::string& path, pthread_mutex_t* mutex)
    : impl_(std::make_shared<LoggerImpl>(path)), mutex_(mutex)
{
}

Logger::~Logger() = default;

std::string Logger::BuildHeader(int level)
{
    char index[32];
    std::snprintf(index, sizeof index, "%8u", impl_->GetThreadIndex());
    return std::string("[") + index + "] " + LocalTimeText() + " " + LevelWord(level);
}

void Logger::Log(int level, const std::string& text)
{
    MutexLock lock(mutex_);
    if (maxLevel_ != 0 && level <= maxLevel_) {
        std::string header = BuildHeader(level);
        std::string output;
        if (header != previousHeader_) {
            output = header + "\n" + text + "\n";
            previousHeader_ = header;
        } else {
            output = text + "\n";
        }
        impl_->Write(output);
    }
    // The worker and the main thread both log; the summary state is kept
    // under the same lock as the file.
    Collect(level, text);
}

void Logger::Collect(int level, const std::string& text)
{
    if (level == LogLevel::Fatal || level == LogLevel::Error || level == LogLevel::Warn) {
        if (payloadHeaderPending_) {
            errorText_ += payloadHeader_;
            payloadHeaderPending_ = false;
        }
    }
    switch (level) {
        case LogLevel::Error:
            errorText_ += "\nERROR: " + text;
            ++errorCount_;
            break;
        case LogLevel::Fatal:
            errorText_ += "\nFATAL: " + text;
            ++fatalCount_;
            break;
        case LogLevel::Warn:
            errorText_ += "\nWARNING: " + text;
            ++warningCount_;
            break;
        case LogLevel::Resolution:
            if (maxLevel_ == LogLevel::Debug)
                resolutions_.insert(text);
            break;
        default:
            break;
    }
    if (capture) {
        if (!capturedText.empty())
            capturedText += "\n";
        capturedText += text;
    }
}

int Logger::SetMaxLevel(int level)
{
    MutexLock lock(mutex_);
    int previous = maxLevel_;
    maxLevel_ = level;
    return previous;
}

bool Logger::SetLogFilePath(const std::string& path)
{
    MutexLock lock(mutex_);
    return impl_->SetPath(path);
}

std::string Logger::GetLogFilePath() const
{
    MutexLock lock(mutex_);
    return impl_->GetPath();
}

void Logger::SetPayloadHeader(const std::string& payloadName)
{
    MutexLock lock(mutex_);
    payloadHeader_.clear();
    if (payloadName.empty())
        payloadHeader_ = "\n";
    else
        payloadHeader_ = "\n----------- Payload: " + payloadName + " -----------";
    payloadHeaderPending_ = true;
}

void Logger::WriteSummary()
{
    MutexLock lock(mutex_);
    std::string block = SummaryHead(fatalCount_, errorCount_, warningCount_, errorText_);
    if (fatalCount_ + errorCount_ + warningCount_ > 0) {
        block += "\n\nPlease search the above error/warning string(s) to find when the error occurred.";
        block += "\nThese errors resulted in installer Exit Code mentioned below.";
    }
    if (!resolutions_.empty()) {
        block += "\n\nPossible reasons/proposed resolutions: ";
        for (const std::string& resolution : resolutions_)
            block += "\n -" + resolution;
    }
    block += "\n" + kClosingLine + "\n";
    impl_->Write(block);
}

void Logger::AppendSummary(std::string& out)
{
    MutexLock lock(mutex_);
    out += "\n" + SummaryHead(fatalCount_, errorCount_, warningCount_, errorText_);
    out += "\n" + kClosingLine + "\n";
}
