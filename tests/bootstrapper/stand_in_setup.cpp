// A stand-in Setup for the launch tests. It appends its arguments, one a
// line, to "<executable>.record", then the descriptors it holds above
// standard error ("fd N"), then a blank line; and ends as
// "<executable>.exit" says: a number to exit with, or "signal" to kill
// itself with SIGKILL. Without that file it exits with 0.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 99;
    self[n] = '\0';
    const std::string executable = self;
    std::vector<int> inherited;
    if (DIR* fds = opendir("/proc/self/fd")) {
        const int own = dirfd(fds);
        while (dirent* entry = readdir(fds)) {
            const int fd = std::atoi(entry->d_name);
            if (entry->d_name[0] != '.' && fd > 2 && fd != own)
                inherited.push_back(fd);
        }
        closedir(fds);
    }
    {
        std::ofstream record(executable + ".record", std::ios::app);
        for (int i = 1; i < argc; ++i)
            record << argv[i] << '\n';
        for (int fd : inherited)
            record << "fd " << fd << '\n';
        record << '\n';
    }
    std::ifstream exitFile(executable + ".exit");
    std::string how;
    if (!(exitFile >> how))
        return 0;
    if (how == "signal")
        raise(SIGKILL);
    return std::atoi(how.c_str());
}
