/*
 * Appends levelled, time-stamped records to one log file under the user's home. A record passes
 * through a level function, which tests its switch, then writeRecord, which formats it, then
 * writeLine, which takes the thread mutex and after it the cross-process lock before writing. A
 * new logger has every switch off, so setLevel has to run before anything is recorded. Logging
 * never reports failure to its caller: a line that cannot be locked or written is lost.
 */
#include "bootstrapper/support/FileLogger.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "compat/ConsoleUser.h"
#include "compat/Folders.h"
#include "compat/WritableFile.h"

namespace {

// Guards the pointer below, not the object behind it. A pointer obtained from instance() dangles
// once shutdown() has run, so other users of the logger must be finished by then.
std::mutex gInstanceMutex;
FileLogger* gInstance = nullptr;

// Indexed directly by Level, which starts at 1; the empty word fills slot 0.
const char* const kLevelWords[] = {"", "FATAL", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};

constexpr const char* kLogFileName = "Nimbo.log";
constexpr std::size_t kLineMax = 1024;  // with the terminator

bool Exists(const std::string& path)
{
    // lstat, so a marker that is a symbolic link counts even when its target is gone.
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Opens <home>/Library/Logs/Nimbo.log for appending. No step below the home
// folder follows a link, and only a plain file with one name is accepted: the
// folders belong to the user, and a root run must not be steered elsewhere.
int OpenLog(const std::string& home, bool& created)
{
    created = false;
    // The home folder itself may be reached through a link; O_NOFOLLOW starts with the parts below
    // it.
    int dir = open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return -1;
    for (const char* part : {"Library", "Logs"}) {
        // Each part is opened relative to the descriptor of its parent, so renaming or swapping a
        // folder already passed cannot redirect the walk. One folder descriptor is carried from
        // round to round, the parent being closed as soon as the child has been tried.
        const int next = openat(dir, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(dir);
        if (next < 0)
            return -1;
        dir = next;
    }
    // O_NONBLOCK: a FIFO planted in its place must not stall the open.
    const int flags = O_APPEND | O_NONBLOCK;
    // The exclusive create comes first because its success is the proof that this call made the
    // file; only then may the constructor change mode and owner. EEXIST leads to a second open
    // without O_CREAT, which leaves `created` false.
    int fd = compat::OpenForWriting(dir, kLogFileName, flags | O_CREAT | O_EXCL, 0644);
    if (fd >= 0)
        created = true;
    else if (errno == EEXIST)
        fd = compat::OpenForWriting(dir, kLogFileName, flags);
    close(dir);
    if (fd < 0)
        return -1;
    // Checked on the open descriptor rather than the path, so the file examined is the file
    // written. A link count above 1 means the file also has another name, and 0 means it has been
    // unlinked.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        close(fd);
        return -1;
    }
    // F_SETFL replaces the status flags: O_NONBLOCK has done its work and goes, while O_APPEND
    // must be repeated or it would be lost too. The access mode is not changed by this call.
    fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
    return fd;
}

}  // namespace

FileLogger* FileLogger::instance()
{
    // Held through construction, so two first callers cannot build two loggers. The constructor
    // must therefore never call instance() itself: the mutex is not recursive.
    std::lock_guard<std::mutex> guard(gInstanceMutex);
    if (!gInstance) {
        const compat::UserAccount user = compat::ConsoleOrCurrentUser();
        gInstance = new FileLogger(user.homeFolder, user.uid, user.gid);
    }
    return gInstance;
}

bool FileLogger::shutdown()
{
    // The pointer is cleared under the mutex and the object destroyed outside it. A later
    // instance() builds a fresh logger, again with all switches off.
    FileLogger* logger = nullptr;
    {
        std::lock_guard<std::mutex> guard(gInstanceMutex);
        logger = gInstance;
        gInstance = nullptr;
    }
    if (!logger)
        return false;
    delete logger;
    return true;
}

FileLogger::FileLogger(const std::string& home, uid_t owner, gid_t group, std::chrono::milliseconds lockWait)
    : lockWait_(lockWait)
{
    // Leaves fd_ at -1 and both paths empty, so writeLine returns at once and setLevel looks for
    // no marker files.
    if (home.empty())
        return;
    logsFolder_ = home + "/Library/Logs";
    logPath_ = logsFolder_ + "/" + kLogFileName;

    // A root run hands what it makes to the user, whose own programs append
    // to the same log.
    const bool handOver = geteuid() == 0 && owner != static_cast<uid_t>(-1);
    const uid_t folderOwner = handOver ? owner : static_cast<uid_t>(-1);
    const gid_t folderGroup = handOver ? group : static_cast<gid_t>(-1);
    compat::EnsureFolderChain(home, "Library/Logs", 0700, 0, folderOwner, folderGroup);

    bool created = false;
    fd_ = OpenLog(home, created);
    // Only a log made just now is adjusted; an existing one keeps its mode and owner. fchmod is
    // needed because the umask may have narrowed the 0644 given at creation.
    if (fd_ != -1 && created) {
        bool ok = fchmod(fd_, 0644) == 0;
        if (ok && handOver)
            ok = fchown(fd_, owner, group) == 0;
        (void)ok;  // the log stays usable for this run either way
    }
    // If this attach fails, lock_.lock() answers false and writeLine drops each line, even though
    // isOpen() is true.
    lock_.open(home, LogFileLockProjectId);
}

FileLogger::~FileLogger()
{
    if (fd_ != -1)
        close(fd_);
    lock_.unlock();
    lock_.close();
}

bool FileLogger::isEnabled(int level) const
{
    // Switches are stored from TRACE down: Fatal (1) is at index 5 and Trace (6) at 0. The range
    // test comes first to keep the index within 0 to 5.
    return level >= Fatal && level <= Trace && switches_[Trace - level];
}

std::string FileLogger::currentTimeText()
{
    const std::time_t now = std::time(nullptr);
    char text[64] = {};
    if (!ctime_r(&now, text))
        return std::string();
    std::string stamp(text);
    while (!stamp.empty() && (stamp.back() == '\n' || stamp.back() == '\r'))
        stamp.pop_back();
    return stamp;
}

// A marker file replaces the requested level instead of raising it: with "ovu.debug" present, a
// request for Trace yields Debug. "ovu.trace" is looked for first and wins when both exist.
void FileLogger::setLevel(FileLogger* logger, int requested, const char* module)
{
    if (!logger)
        return;
    int effective = requested;
    if (!logger->logsFolder_.empty()) {
        if (Exists(logger->logsFolder_ + "/ovu.trace"))
            effective = Trace;
        else if (Exists(logger->logsFolder_ + "/ovu.debug"))
            effective = Debug;
    }
    // Requesting Info (4) sets indexes 5 to 2. Nothing is cleared, so a later request for Error
    // changes nothing.
    for (int level = Fatal; level <= Trace; ++level) {
        if (level <= effective)
            logger->switches_[Trace - level] = true;
    }
    // These go through the switches just set, so they appear only if INFO is on.
    if (module) {
        info(logger, module, "Build Version - %s", kBootstrapperBuildVersion);
        info(logger, module, "Logging Level verbosity Set  to %d", effective);
    }
}

// The functions are static and take the logger as an argument so that a null one is simply
// ignored. The switch is tested before any formatting, which makes a disabled level cheap,
// although the caller's arguments are still evaluated.
#define FILELOGGER_LEVEL_FUNCTION(name, level)                                             \
    void FileLogger::name(FileLogger* logger, const char* module, const char* format, ...) \
    {                                                                                      \
        if (!logger || !logger->isEnabled(level))                                          \
            return;                                                                        \
        va_list args;                                                                      \
        va_start(args, format);                                                            \
        logger->writeRecord(level, module, format, args);                                  \
        va_end(args);                                                                      \
    }

FILELOGGER_LEVEL_FUNCTION(fatal, Fatal)
FILELOGGER_LEVEL_FUNCTION(error, Error)
FILELOGGER_LEVEL_FUNCTION(warn, Warn)
FILELOGGER_LEVEL_FUNCTION(info, Info)
FILELOGGER_LEVEL_FUNCTION(debug, Debug)
FILELOGGER_LEVEL_FUNCTION(trace, Trace)

#undef FILELOGGER_LEVEL_FUNCTION

void FileLogger::writeRecord(int level, const char* module, const char* format, va_list args)
{
    // Text is cut twice, here and again when the prefix joins it. With a 24-character stamp, INFO
    // and the module "Native-Utils", the prefix takes 47 characters, leaving 976 of the 1023 for
    // the message.
    char message[kLineMax];
    if (vsnprintf(message, sizeof message, format ? format : "", args) < 0)
        message[0] = '\0';
    const std::string stamp = currentTimeText();
    char line[kLineMax];
    if (snprintf(line, sizeof line, "%s\t[%s] %s - %s", stamp.c_str(), kLevelWords[level], module ? module : "",
                 message) < 0)
        return;
    writeLine(line);
}

void FileLogger::writeLine(const char* line)
{
    if (fd_ == -1)
        return;
    // Both locks share one time budget: if the thread mutex takes 1200 of 3000 ms, the semaphore
    // gets 1800. The mutex comes first because it also guards the `held` flag inside lock_, which
    // this process's threads share.
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::timed_mutex> guard(writeMutex_, std::defer_lock);
    if (!guard.try_lock_for(lockWait_))
        return;
    const auto left =
        lockWait_ - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // A lock we cannot take drops the line rather than hang the run.
    if (!lock_.lock(left))
        return;
    // The line end joins the text before writing, so both are handed over as one buffer while the
    // lock is held.
    std::string text(line);
    text += '\n';
    compat::WriteAll(fd_, text.data(), text.size());
    lock_.unlock();
}
