// Stand-in child program for the child-process tests. Modes:
//   exit N        exit with status N
//   kill          end itself with SIGKILL
//   spew N        write N bytes of a repeating pattern, then exit 0
//   fds           print the open descriptors, separated by blanks
//   env           print every environment entry, one a line
//   stdin         print how many bytes standard input held
//   sigpipe       print "default" or "ignored" for SIGPIPE's disposition
//   cat           copy standard input to standard output
//   args ...      print each argument (argv[0] included) on its own line
//   cwd           print the working folder
//   ids           print its process id, parent's process id and session id
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

void WriteAll(const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = write(1, data, size);
        if (written <= 0)
            std::_Exit(3);
        data += written;
        size -= static_cast<size_t>(written);
    }
}

void WriteText(const std::string& text)
{
    WriteAll(text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string mode = argv[1];
    if (mode == "exit" && argc > 2)
        return std::atoi(argv[2]);
    if (mode == "kill") {
        kill(getpid(), SIGKILL);
        return 0;
    }
    if (mode == "spew" && argc > 2) {
        const long total = std::atol(argv[2]);
        std::string chunk;
        for (long i = 0; i < total; ++i)
            chunk.push_back(static_cast<char>('a' + i % 26));
        WriteText(chunk);
        return 0;
    }
    if (mode == "fds") {
        DIR* dir = opendir("/proc/self/fd");
        if (dir == nullptr)
            return 2;
        const int own = dirfd(dir);
        std::string list;
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            if (std::atoi(entry->d_name) == own)
                continue;
            list += std::string(list.empty() ? "" : " ") + entry->d_name;
        }
        closedir(dir);
        WriteText(list);
        return 0;
    }
    if (mode == "env") {
        for (char** entry = environ; *entry != nullptr; ++entry)
            WriteText(std::string(*entry) + "\n");
        return 0;
    }
    if (mode == "stdin") {
        char buffer[4096];
        long total = 0;
        ssize_t count;
        while ((count = read(0, buffer, sizeof buffer)) > 0)
            total += count;
        WriteText(std::to_string(count < 0 ? -1 : total));
        return 0;
    }
    if (mode == "sigpipe") {
        struct sigaction action;
        sigaction(SIGPIPE, nullptr, &action);
        WriteText(action.sa_handler == SIG_IGN ? "ignored" : "default");
        return 0;
    }
    if (mode == "cat") {
        char buffer[4096];
        ssize_t count;
        while ((count = read(0, buffer, sizeof buffer)) > 0)
            WriteAll(buffer, static_cast<size_t>(count));
        return 0;
    }
    if (mode == "cwd") {
        char folder[4096];
        WriteText(getcwd(folder, sizeof folder) ? folder : "?");
        return 0;
    }
    if (mode == "ids") {
        WriteText(std::to_string(getpid()) + " " + std::to_string(getppid()) + " " + std::to_string(getsid(0)));
        return 0;
    }
    if (mode == "args") {
        for (int i = 0; i < argc; ++i)
            WriteText(std::string(argv[i]) + "\n");
        return 0;
    }
    return 2;
}
