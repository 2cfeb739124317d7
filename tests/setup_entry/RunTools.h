/*
 * Runs real programs with posix_spawn and hands their output to the tests, with small file helpers
 * around that. RunProgram builds the environment, starts the program, reads its pipe until end of
 * file or the deadline, and then reaps the child. TempFolder and CopyFile go through it for rm and
 * cp, while WriteText and ReadText work on descriptors directly.
 */
#pragma once
// Running real programs from the tests and reading what they print.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace entrytest {

struct RunResult {
    int status = -1;     // exit status, 128+signal, or -1 when not run
    std::string output;  // standard output and standard error
    std::vector<std::string> lines;
};

// Runs argv with extra "NAME=value" environment entries (a name given again
// replaces the inherited value); kills it after timeoutMs.
inline RunResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
                            int timeoutMs = 20000)
{
    RunResult result;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        // The comparison takes in the '=' sign, so "PATH=/x" replaces "PATH=/bin" but leaves
        // "PATHS=1" alone.
        for (const auto& extra : extraEnv)
            if (entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0)
                replaced = true;
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // These arrays only point into the strings of argv and env, so neither may change before
    // posix_spawn has returned.
    std::vector<char*> args, envp;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int out[2];
    // Close-on-exec keeps both pipe ends out of the child; the dup2 copies made below lose that
    // flag and stay open.
    if (pipe2(out, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv must hold at least one entry and the first must be
    // a path.
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // Our own write end has to go before the loop, or read would never report end of file.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    for (;;) {
        pollfd pfd{out[0], POLLIN, 0};
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) {
            kill(pid, SIGKILL);
            result.output += "\n[killed after time-out]\n";
            break;
        }
        // A time-out or an interrupted wait returns to the top, where the remaining time is worked
        // out again.
        if (poll(&pfd, 1, left) <= 0)
            continue;
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        result.output.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by SIGKILL (9) gives 128 + 9 = 137, the usual status after a time-out.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::istringstream in(result.output);
    std::string line;
    while (std::getline(in, line))
        result.lines.push_back(line);
    return result;
}

// A fresh private folder; removed with its content by the destructor.
class TempFolder {
public:
    TempFolder()
    {
        char pattern[] = "/tmp/setup-entry-XXXXXX";
        if (mkdtemp(pattern))
            path_ = pattern;
        // mkdtemp creates the folder with mode 0700; 0755 lets other users' processes enter it as
        // well.
        chmod(path_.c_str(), 0755);
    }
    ~TempFolder()
    {
        if (!path_.empty())
            RunProgram({"/bin/rm", "-rf", path_});
    }
    // A copy would remove the same folder a second time, or while the other object still uses it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline bool CopyFile(const std::string& from, const std::string& to, mode_t mode)
{
    return RunProgram({"/bin/cp", from, to}).status == 0 && chmod(to.c_str(), mode) == 0;
}

inline bool WriteText(const std::string& path, const std::string& text)
{
    // The mode counts only for a new file; an existing one is emptied and keeps its permissions.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

inline std::string ReadText(const std::string& path)
{
    // A file that cannot be opened gives the same empty text as an empty file.
    std::string text;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

}  // namespace entrytest
