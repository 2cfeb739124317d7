// slow-sync-cache-helper: Setup's own cache helper (RunCacheHelper, with the
// system's SQLite) on a slow disk: every fsync and fdatasync of the process
// takes N ms longer than the disk does, N read from the base name of
// argv[0], "slow-sync-<N>ms" (Setup starts its helper with no argument and
// an empty environment: a test makes a symbolic link of that name pointing
// here, and names it in ZCOMPAT_CACHE_HELPER).
//
// The two calls are defined here, in the program itself: SQLite's calls to
// them resolve to these before the C library's, with nothing preloaded.
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "setup/model/PCDCacheHelper.h"

namespace {

int delayMs = 0;

void Delay()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
}

}  // namespace

extern "C" int fsync(int fd)
{
    Delay();
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd)
{
    Delay();
    return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

int main(int, char** argv)
{
    std::string name = argv[0] != nullptr ? argv[0] : "";
    name = name.substr(name.rfind('/') + 1);
    const std::string prefix = "slow-sync-";
    if (name.rfind(prefix, 0) != 0 || name.size() < prefix.size() + 3 || name.compare(name.size() - 2, 2, "ms") != 0)
        return 64;
    delayMs = std::atoi(name.c_str() + prefix.size());
    return RunCacheHelper(STDIN_FILENO);
}
