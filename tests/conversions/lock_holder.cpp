// Takes a cross-process lock and holds it until its standard input ends.
//   lock_holder named <name> | numbered <id>
// Prints "held" once the lock is taken, "busy" (exit 1) when it is not free.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "setup/platform/NamedLock.h"

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    std::shared_ptr<NamedLock> named;
    std::shared_ptr<UnNamedLock> numbered;
    bool taken = false;
    if (std::strcmp(argv[1], "named") == 0)
        taken = NamedLock::TryCreate(argv[2], named);
    else if (std::strcmp(argv[1], "numbered") == 0)
        taken = UnNamedLock::TryCreate(std::atoi(argv[2]), numbered);
    else
        return 2;

    const char* answer = taken ? "held\n" : "busy\n";
    if (write(1, answer, std::strlen(answer)) < 0)
        return 2;
    if (!taken)
        return 1;
    char buffer[64];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
