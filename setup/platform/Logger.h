#pragma once
// A named log: entries under thread/time/level headers in one text file, a
// maximum level, and the collection of problems for the end-of-run summary.
// Obtain one from LogFactory; the mutex it serialises on belongs to the
// factory's entry and must outlive the logger.

#include "setup/platform/LogAppender.h"

#include <pthread.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

class Logger : public LogAppender {
public:
    // The file behind one logger. Opens on demand, reopens a file that was
    // removed or moved, and appends the file to "<path>.gz" when destroyed.
    class LoggerImpl {
    public:
        explicit LoggerImpl(const std::string& path);
        ~LoggerImpl();
        LoggerImpl(const LoggerImpl&) = delete;
        LoggerImpl& operator=(const LoggerImpl&) = delete;

        bool SetPath(const std::string& path);
        const std::string& GetPath() const { return path_; }
        bool EnsureOpen();
        bool Write(const std::string& text);
        // Appends the plain file as a new gzip member; true only when the
        // whole file went into a properly closed archive.
        bool Archive();
        unsigned GetThreadIndex();

    private:
        void Close();

        std::string path_;
        int fd_ = -1;
        bool openAttempted_ = false;
        std::vector<pthread_t> threads_;
        unsigned lastIndex_ = 0;
    };

    Logger(const std::string& path, pthread_mutex_t* mutex);
    ~Logger() override;
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void Log(int level, const std::string& text) override;

    // Returns the previous maximum level. 0 writes nothing (problems are
    // still collected).
    int SetMaxLevel(int level);
    // True when the path changed. The old file is left as it is.
    bool SetLogFilePath(const std::string& path);
    std::string GetLogFilePath() const;

    // The summary block, written straight into the log file.
    void WriteSummary();
    // The short summary (no hints, no resolutions), appended to `out`.
    void AppendSummary(std::string& out);
    // The next collected problem starts a group for this payload.
    void SetPayloadHeader(const std::string& payloadName);

    // While set, every text given to Log is also kept in capturedText, so
    // that entries made before the final log file was chosen can be written
    // into it later.
    bool capture = false;
    std::string capturedText;

private:
    std::string BuildHeader(int level);
    void Collect(int level, const std::string& text);

    std::shared_ptr<LoggerImpl> impl_;
    int maxLevel_ = LogLevel::Info;
    pthread_mutex_t* mutex_;
    std::string previousHeader_;
    std::set<std::string> resolutions_;
    std::string errorText_;
    bool payloadHeaderPending_ = false;
    std::string payloadHeader_;
    int warningCount_ = 0;
    int errorCount_ = 0;
    int fatalCount_ = 0;
};
