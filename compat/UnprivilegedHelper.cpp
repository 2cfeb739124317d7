/*
 * Runs a request-and-answer exchange with a child process over one socket pair, and holds the code
 * that child uses for its side of it. Each message travels as a four-byte length followed by that
 * many bytes. In the parent, Start launches the child, Ask makes one bounded exchange at a time,
 * and Stop or Kill ends the child; these paths meet in Reap, which resets the shared pid and
 * socket. A failed Ask also kills the child, because a half-finished exchange leaves the stream at
 * an unknown position. In the child, DropRootForGood belongs before any message is read, and
 * ReadMessage and WriteMessage then mirror the parent's framing without deadlines.
 */
#include "compat/UnprivilegedHelper.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

#include "compat/Bundle.h"
#include "compat/ChildLauncher.h"
#include "compat/Env.h"

namespace compat {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kHeaderBytes = 4;
constexpr std::uint32_t kMaxMessageBytes = kMaxHelperMessageBytes;

// Lowest byte first, whatever the machine's own order: a length of 300 (0x12c) becomes the bytes
// 2c 01 00 00.
std::string Header(std::size_t length)
{
    std::string header(kHeaderBytes, '\0');
    for (std::size_t i = 0; i < kHeaderBytes; ++i)
        header[i] = static_cast<char>((length >> (8 * i)) & 0xff);
    return header;
}

// Inverse of Header; the string must hold at least kHeaderBytes bytes. Each goes through unsigned
// char, since a signed 0x80 would widen to 0xffffff80 and overwrite the higher bytes.
std::uint32_t Length(const std::string& header)
{
    std::uint32_t length = 0;
    for (std::size_t i = 0; i < kHeaderBytes; ++i)
        length |= static_cast<std::uint32_t>(static_cast<unsigned char>(header[i])) << (8 * i);
    return length;
}

// Rounds down, so a remainder under one millisecond already counts as expired. It never returns a
// negative number, which poll would take as "wait forever".
int MillisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

// Ask turns kLate into Answer::kLate and kBroken into Answer::kGone.
enum class Io { kDone, kLate, kBroken };

// Sends all bytes before the deadline, never raising SIGPIPE.
Io SendAll(int fd, const std::string& bytes, Clock::time_point deadline)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const int left = MillisecondsLeft(deadline);
        if (left == 0)
            return Io::kLate;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, left) < 0 && errno != EINTR)
            return Io::kBroken;
        // MSG_DONTWAIT keeps the wait inside poll, where the deadline applies. If poll timed out
        // or was interrupted, this attempt gives EAGAIN and the loop checks the time again.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return Io::kBroken;
    }
    return Io::kDone;
}

// Receives exactly `count` bytes before the deadline; the end of input is a
// broken exchange.
Io ReceiveExactly(int fd, std::size_t count, std::string& out, Clock::time_point deadline)
{
    // Sized up front so that recv can write in place. After a failure it still has the full
    // length, padded with zeros, which is why Ask clears the answer.
    out.assign(count, '\0');
    std::size_t got = 0;
    while (got < count) {
        const int left = MillisecondsLeft(deadline);
        if (left == 0)
            return Io::kLate;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, left) < 0 && errno != EINTR)
            return Io::kBroken;
        const ssize_t n = ::recv(fd, out.data() + got, count - got, MSG_DONTWAIT);
        if (n > 0)
            got += static_cast<std::size_t>(n);
        else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return Io::kBroken;
    }
    return Io::kDone;
}

// Blocking reads and writes of the helper side: it has nothing else to do.
bool ReadFully(int fd, char* data, std::size_t count)
{
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd, data + got, count - got);
        if (n > 0)
            got += static_cast<std::size_t>(n);
        else if (n == 0 || errno != EINTR)
            return false;
    }
    return true;
}

// The sanitizer build's check of a reaped helper; see kHelperSanitizerExit.
void EndOnHelperReport([[maybe_unused]] const std::string& program, [[maybe_unused]] pid_t pid,
                       [[maybe_unused]] int status)
{
#if defined(ZSUITE_SANITIZE)
    // A helper ended by a signal, as after Kill, fails WIFEXITED and is ignored here.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != kHelperSanitizerExit)
        return;
    // Its report itself went to its standard error, /dev/null.
    const std::string line = "==" + std::to_string(::getpid()) + "==ERROR: the helper " + program + " (process " +
                             std::to_string(pid) + ") ended with a sanitizer report (exit status " +
                             std::to_string(kHelperSanitizerExit) + ")\n";
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
    ::_exit(1);
#endif
}

// Looks at the calling thread. Version 3 of the call spreads the capability bits over several
// 32-bit records, so each has to be zero.
bool NoCapabilityLeft()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    for (const __user_cap_data_struct& d : data)
        if (d.effective != 0 || d.permitted != 0)
            return false;
    return true;
}

}  // namespace

// An empty variable counts as unset. A program at /opt/z/setup gives /opt/z/SetupCacheHelper; a
// path without a slash gives an empty string.
std::string CacheHelperProgram()
{
    if (auto named = GetEnv("ZCOMPAT_CACHE_HELPER"); named && !named->empty())
        return *named;
    const std::string self = ExecutablePath();
    const std::string::size_type slash = self.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return self.substr(0, slash + 1) + "SetupCacheHelper";
}

bool HelperProcess::Start(const std::vector<std::string>& arguments)
{
    // One object holds one helper at a time: an earlier one is killed and reaped before its pid
    // and socket are replaced.
    Kill();
    int pair[2];
    // Close-on-exec keeps both ends out of other programs this process starts; a stray copy would
    // hide the hang-up from the other side.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    Fd ours(pair[0]);
    Fd theirs(pair[1]);
    // Never left closed: the helper's next open would take descriptor 2, and
    // whatever it writes there (a library's message, a sanitizer report)
    // would land in that file.
    Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null.valid())
        return false;
    const std::vector<std::string> noEnvironment;
    ChildOptions options;
    options.stdinFd = theirs.get();
    options.stdoutFd = theirs.get();
    options.stderrFd = null.get();
    options.environment = &noEnvironment;
    options.workingFolder = "/";
    options.newSession = true;
    const pid_t pid = LaunchChild(arguments, options);
    if (pid <= 0)
        return false;
    pid_ = pid;
    socket_ = std::move(ours);
    program_ = arguments.empty() ? std::string() : arguments[0];
    return true;
}

// The request and answer must be different strings, as the answer is cleared before the request is
// sent. A single deadline covers sending, header and body together.
HelperProcess::Answer HelperProcess::Ask(const std::string& request, std::string& answer, int deadlineMs,
                                         std::size_t maxAnswerBytes)
{
    answer.clear();
    if (pid_ <= 0)
        return Answer::kGone;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(deadlineMs);
    Io io = SendAll(socket_.get(), Header(request.size()) + request, deadline);
    std::string header;
    if (io == Io::kDone)
        io = ReceiveExactly(socket_.get(), kHeaderBytes, header, deadline);
    // Checked before the body's memory is allocated. The refused body stays unread in the socket,
    // so the helper cannot be used again.
    if (io == Io::kDone && Length(header) > std::min<std::size_t>(kMaxMessageBytes, maxAnswerBytes))
        io = Io::kBroken;
    if (io == Io::kDone)
        io = ReceiveExactly(socket_.get(), Length(header), answer, deadline);
    if (io == Io::kDone)
        return Answer::kAnswered;
    answer.clear();
    Kill();
    return io == Io::kLate ? Answer::kLate : Answer::kGone;
}

void HelperProcess::Kill()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    // The pid stays reserved until the child is reaped, so the signal above cannot reach an
    // unrelated process.
    Reap();
}

// Shuts just the writing direction: the helper reads end of input and can finish in order, whereas
// closing the socket would trigger the hang-up that EndWithPeer answers with an immediate exit.
void HelperProcess::Stop(int deadlineMs)
{
    if (pid_ <= 0)
        return;
    // The helper reads the end of its input, closes what it holds and ends;
    // its end of the socket closes with it.
    ::shutdown(socket_.get(), SHUT_WR);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(deadlineMs);
    for (;;) {
        const int left = MillisecondsLeft(deadline);
        if (left == 0)
            break;
        pollfd p{socket_.get(), POLLIN, 0};
        if (::poll(&p, 1, left) < 0 && errno != EINTR)
            break;
        // Late answer bytes are thrown away, so a helper blocked while sending can go on to its
        // next read and see the end.
        char ignored[256];
        const ssize_t n = ::recv(socket_.get(), ignored, sizeof ignored, MSG_DONTWAIT);
        if (n == 0)
            break;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            break;
    }
    // A helper that closed its socket may still be there: its end is waited
    // for within the same deadline.
    for (;;) {
        siginfo_t info{};
        // WNOWAIT leaves the exit status for Reap to collect. With WNOHANG the call also succeeds
        // while the child still runs, leaving si_pid zero, hence the second test.
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
            Reap();
            return;
        }
        if (MillisecondsLeft(deadline) == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Kill();
}

// Fields are reset before the wait, so Running is already false when the status is examined. The
// program name is kept for the report.
void HelperProcess::Reap()
{
    socket_ = Fd();
    const pid_t pid = pid_;
    pid_ = -1;
    int status = 0;
    if (WaitForChild(pid, status))
        EndOnHelperReport(program_, pid, status);
}

// Call it before starting other threads: the no-new-privileges flag and the capability check
// concern the calling thread, and later threads inherit its state.
bool DropRootForGood()
{
    // Groups go first, because giving up user 0 also gives up the right to change them.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kHelperGroup, kHelperGroup, kHelperGroup) != 0 ||
        ::setresuid(kHelperUser, kHelperUser, kHelperUser) != 0)
        return false;
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    if (::getresuid(&ruid, &euid, &suid) != 0 || ::getresgid(&rgid, &egid, &sgid) != 0)
        return false;
    if (ruid != kHelperUser || euid != kHelperUser || suid != kHelperUser || rgid != kHelperGroup ||
        egid != kHelperGroup || sgid != kHelperGroup || ::getgroups(0, nullptr) != 0)
        return false;
    // Comes after the id changes, since changing credentials can itself reset the dumpable flag.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        return false;
    // No way back.
    return NoCapabilityLeft() && ::setuid(0) != 0 && ::setgid(0) != 0;
}

bool EndWithPeer(int socketFd)
{
    try {
        // The descriptor must stay open for the life of the process: closing it makes poll report
        // POLLNVAL, which also ends the process. Failure to create the thread throws and becomes
        // false.
        std::thread([socketFd] {
            for (;;) {
                // Nothing asked for: only the hang-up (or an error) wakes it.
                pollfd p{socketFd, 0, 0};
                if (::poll(&p, 1, -1) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
                    ::_exit(0);
            }
        }).detach();
    } catch (...) {
        return false;
    }
    return true;
}

bool ReadMessage(int fd, std::string& message)
{
    std::string header(kHeaderBytes, '\0');
    if (!ReadFully(fd, header.data(), header.size()))
        return false;
    const std::uint32_t length = Length(header);
    // The length comes from the other side, so it is bounded before memory is reserved for it.
    // Zero is valid and gives an empty message.
    if (length > kMaxMessageBytes)
        return false;
    message.assign(length, '\0');
    return ReadFully(fd, message.data(), length);
}

bool WriteMessage(int fd, const std::string& message)
{
    if (message.size() > kMaxMessageBytes)
        return false;
    const std::string bytes = Header(message.size()) + message;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // May block until the parent reads; MSG_NOSIGNAL turns a vanished parent into an error
        // return instead of SIGPIPE. Needs a socket, as send fails on a pipe.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR)
            return false;
    }
    return true;
}

}  // namespace compat
