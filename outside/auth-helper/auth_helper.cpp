// auth-helper: a stand-in of the program Setup asks for administrator rights
// (in place of "sudo -n"). It is called as
//
//   auth-helper [OPTIONS...] PROGRAM ARGS...
//
// PROGRAM "/bin/true" is the right check; anything else is the privileged run.
//
//   --check=grant|cancel|fail   answer to the check: exit 0, exit 130, exit 1
//   --run=exec|exit:N|kill      the privileged run: become root (when this
//                               helper is set-user-id root) and exec PROGRAM;
//                               exit with N without running it; or end by
//                               SIGKILL without running it
//   --record=FILE               append PROGRAM and ARGS to FILE, one a line,
//                               followed by an empty line
//   --whoami                    print the effective user id and exit 0
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    std::string check = "grant", run = "exec", record;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        std::string a = argv[i];
        if (a.rfind("--check=", 0) == 0) {
            check = a.substr(8);
        } else if (a.rfind("--run=", 0) == 0) {
            run = a.substr(6);
        } else if (a.rfind("--record=", 0) == 0) {
            record = a.substr(9);
        } else if (a == "--whoami") {
            std::printf("%u\n", static_cast<unsigned>(geteuid()));
            return 0;
        } else {
            std::fprintf(stderr, "auth-helper: unknown option %s\n", a.c_str());
            return 64;
        }
    }
    if (i >= argc) {
        std::fprintf(stderr, "auth-helper: no program\n");
        return 64;
    }
    if (std::strcmp(argv[i], "/bin/true") == 0) {
        if (check == "grant")
            return 0;
        if (check == "cancel")
            return 130;
        return 1;
    }
    if (!record.empty()) {
        FILE* f = std::fopen(record.c_str(), "a");
        if (!f)
            return 65;
        for (int j = i; j < argc; ++j)
            std::fprintf(f, "%s\n", argv[j]);
        std::fprintf(f, "\n");
        std::fclose(f);
    }
    if (run.rfind("exit:", 0) == 0)
        return std::atoi(run.c_str() + 5);
    if (run == "kill") {
        raise(SIGKILL);
        return 66;
    }
    // Like sudo: the real user becomes root too, so the program sees a plain
    // root run.
    if (geteuid() == 0 && (setgid(0) != 0 || setuid(0) != 0))
        return 67;
    execv(argv[i], argv + i);
    std::perror("auth-helper: exec");
    return 127;
}
