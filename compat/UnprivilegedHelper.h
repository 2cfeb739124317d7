#pragma once
// A helper process that does, for a process running as root, the work that
// must not run with root's rights: a library's own file work in a folder
// every user can write. The helper is a program of ours started through
// LaunchChild; before it reads anything it gives up root for good (no
// supplementary group, user and group nobody, no way back to privileges, not
// dumpable), and it ends when its parent goes. It starts in a session of its
// own with standard error on /dev/null: nothing of the parent's (terminal,
// process group, descriptors) reaches it. Parent and helper exchange
// whole messages over a socket pair (a pipe in both directions that never
// raises SIGPIPE). Every exchange is bounded: a helper that has not answered
// by its deadline (blocked on a FIFO, waiting for a lock, spinning on
// planted content) is killed and reaped, so nothing it held outlives it.
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "compat/FolderFiles.h"

namespace compat {

// The account a helper runs as: nobody, which every Debian machine has and
// which owns no files.
inline constexpr uid_t kHelperUser = 65534;
inline constexpr gid_t kHelperGroup = 65534;

// The longest message either side takes; a longer one breaks the exchange.
inline constexpr std::size_t kMaxHelperMessageBytes = 16u << 20;

// In the sanitizer build a helper ends with this status after a sanitizer
// report (an error, or a leak at its orderly end): its report options are
// compiled in, since it runs with an empty environment, and its report goes
// to /dev/null. A parent that reaps a helper with this status ends the way
// its own report would end it: a line on its standard error, and exit
// status 1. The normal build gives the status no meaning. To read the
// report itself, name in ZCOMPAT_CACHE_HELPER a script that starts the
// helper with its standard error kept.
inline constexpr int kHelperSanitizerExit = 86;

// The product-configuration cache helper: ZCOMPAT_CACHE_HELPER when set,
// else "SetupCacheHelper" beside the running program.
std::string CacheHelperProgram();

// The parent's side of one helper process.
class HelperProcess {
public:
    HelperProcess() = default;
    ~HelperProcess() { Kill(); }
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // Starts the program (arguments[0]) with an empty environment, in "/",
    // in a session of its own, its standard input and output on the socket
    // and its standard error on /dev/null. False, with errno set, when it
    // could not be started.
    bool Start(const std::vector<std::string>& arguments);
    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    enum class Answer {
        kAnswered,
        kLate,  // no whole answer by the deadline: the helper was killed
        kGone,  // the helper ended or broke the exchange: it was reaped
    };
    // Sends one request and waits for its answer, both within deadlineMs. An
    // answer longer than maxAnswerBytes breaks the exchange (kGone).
    Answer Ask(const std::string& request, std::string& answer, int deadlineMs,
               std::size_t maxAnswerBytes = kMaxHelperMessageBytes);
    // Kills the helper (SIGKILL) and reaps it. Nothing when none runs.
    void Kill();
    // Hangs up and waits for the helper to end, at most deadlineMs; one that
    // is still there then is killed. Nothing when none runs. Whichever way a
    // helper is reaped, an end with kHelperSanitizerExit is acted on; a
    // killed helper has no end of its own to check.
    void Stop(int deadlineMs);

private:
    void Reap();

    pid_t pid_ = -1;
    Fd socket_;
    std::string program_;
};

// Helper side.

// Gives up root for good: supplementary groups dropped, real, effective and
// saved group and user ids set to nobody, no new privileges through exec,
// not dumpable. True only when all of that holds afterwards and no
// capability is left; the helper must end otherwise.
bool DropRootForGood();
// Ends this process at once, whatever its other threads are doing (a thread
// blocked in open() on a FIFO included), when the other end of the socket
// goes: the parent died or hung up.
bool EndWithPeer(int socketFd);
// One whole message; false at the end of input or on a broken message.
bool ReadMessage(int fd, std::string& message);
bool WriteMessage(int fd, const std::string& message);

}  // namespace compat
