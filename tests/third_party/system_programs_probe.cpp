// Prints where the running program finds the system programs run by fixed path.
#include <cstdio>

#include "compat/SystemPrograms.h"

int main()
{
    std::printf("%s\n%s\n", compat::SystemProgramPath("/usr/sbin/installer").c_str(),
                compat::SystemProgramPath("/System/Library/Frameworks/Carbon.framework/Versions/A/Support/LaunchCFMApp")
                    .c_str());
    return 0;
}
