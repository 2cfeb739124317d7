// Both ends of a helper process, for the helper-process tests: a stand-in
// parent that starts a helper as Setup does, and stand-in helpers that do
// what a faulty helper would. It prints only the lines named here.
//
//   helper_process_probe parent <folder> <helper> [<argument>...]
//       Starts the helper, prints "helper <pid>", asks it to open the cache
//       in <folder>, prints "answered", "late" or "gone", then waits to be
//       killed.
//   helper_process_probe stop <folder> <helper> [<argument>...]
//       The same, then hangs up and waits for the helper's end (at most
//       20 s), prints "stopped" and ends with 0. In the sanitizer build a
//       helper that ended with a sanitizer report ends this process first.
//   helper_process_probe helper leak|heap-overflow|undefined|status|stuck
//       A helper: gives up root and ends with its parent, as the cache
//       helper does, then answers every request as done (an open with a new
//       connection number) until its input ends. "leak" loses a block first
//       (found at its end in the sanitizer build); "heap-overflow" (a
//       write one past a block sized at run time) and "undefined" (a signed
//       overflow) commit their fault on the first request; "status" ends
//       there with the status of a sanitizer report, whatever the build;
//       "stuck" answers once, then never reads again.
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "compat/UnprivilegedHelper.h"
#include "setup/model/PCDCacheHelper.h"

namespace {

constexpr int kDeadlineMs = 20000;

char* volatile lost = nullptr;

// Out of line, so that no copy of the pointer stays in a live frame.
__attribute__((noinline)) void LoseABlock()
{
    lost = new char[64];
    lost = nullptr;
}

int RunHelper(const std::string& mode)
{
    if (!compat::DropRootForGood() || !compat::EndWithPeer(STDIN_FILENO))
        return 3;
    if (mode == "leak")
        LoseABlock();
    std::string request;
    std::uint32_t nextConnection = 1;
    while (compat::ReadMessage(STDIN_FILENO, request)) {
        if (mode == "heap-overflow") {
            // Sized at run time, so that only the address checker can see
            // the write one past the block (the undefined-behaviour
            // checker's object-size check needs a size known when compiling).
            const std::size_t size = request.size();
            char* block = new char[size];
            block[size] = 1;
            delete[] block;
        } else if (mode == "undefined") {
            volatile int largest = std::numeric_limits<int>::max();
            volatile int sum = largest + static_cast<int>(request.size() + 1);
            (void)sum;
        } else if (mode == "status") {
            ::_exit(compat::kHelperSanitizerExit);
        }
        // Every request done: a new number for each open.
        CacheRequest decoded;
        CacheAnswer answer;
        answer.code = DecodeCacheRequest(request, decoded) ? kSqlOk : kSqlInvalidArgument;
        if (answer.code == kSqlOk && decoded.kind == CacheRequestKind::kOpen)
            answer.connection = nextConnection++;
        if (!compat::WriteMessage(STDIN_FILENO, EncodeCacheAnswer(answer)))
            break;
        if (mode == "stuck")
            for (;;)
                ::pause();
    }
    return 0;
}

int RunParent(bool stop, const std::string& folder, const std::vector<std::string>& helper)
{
    compat::HelperProcess process;
    if (!process.Start(helper)) {
        std::fprintf(stderr, "cannot start %s: %s\n", helper[0].c_str(), std::strerror(errno));
        return 2;
    }
    std::printf("helper %d\n", static_cast<int>(process.Pid()));
    std::fflush(stdout);
    CacheRequest request;
    request.kind = CacheRequestKind::kOpen;
    request.folder = folder;
    std::string answer;
    switch (process.Ask(EncodeCacheRequest(request), answer, kDeadlineMs)) {
        case compat::HelperProcess::Answer::kAnswered:
            std::printf("answered\n");
            break;
        case compat::HelperProcess::Answer::kLate:
            std::printf("late\n");
            break;
        case compat::HelperProcess::Answer::kGone:
            std::printf("gone\n");
            break;
    }
    std::fflush(stdout);
    if (!stop)
        for (;;)
            ::pause();
    process.Stop(kDeadlineMs);
    std::printf("stopped\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "helper")
        return RunHelper(args[1]);
    if (args.size() >= 3 && (args[0] == "parent" || args[0] == "stop"))
        return RunParent(args[0] == "stop", args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    std::fprintf(stderr, "usage: see the top of helper_process_probe.cpp\n");
    return 2;
}
