// stand-in-cache-helper: a stand-in of Setup's product-configuration cache
// helper, for tests of what Setup does with whatever a helper answers. It
// speaks the helper's wire format from its own copy (so that it checks
// Setup's side instead of echoing it), keeps no database, and answers every
// request correctly unless told to misbehave.
//
// Setup starts its helper with no arguments and an empty environment, so the
// behaviour comes from the base name of argv[0]: a test makes a symbolic
// link named after the behaviour, pointing here, and names the link in
// ZCOMPAT_CACHE_HELPER.
//
//   honest               every open: OK with a fresh connection number;
//                        anything else: OK with connection 0
//   flood-first          the first answer carries 8000 lines of 2000 bytes
//   flood-every          every answer does
//   empty-lines-4m       the first answer carries 4,000,000 empty lines
//   frame-16mib          the first answer's header claims 16 MiB, then the
//                        bytes follow
//   five-lines           the first answer carries 5 short lines
//   line-2049            the first answer carries one line of 2049 bytes
//   at-cap               every answer carries 4 lines of 2048 bytes
//   warning-controls     every answer carries one line of control bytes
//   reason-newline       the first write fails with a reason holding "\n"
//   reason-forged-header ... with a reason holding a log header line
//   reason-esc-bel       ... with a reason holding ESC, BEL, DEL and 0xff
//   reason-at-cap        ... with a reason of 2048 bytes
//   reason-2049          ... with a reason of 2049 bytes
//   open-zero            an open answered OK with connection 0
//   open-reused          every open answered OK with connection 1
//   connection-on-other  everything but an open answered with connection 7
//   unknown-code         everything but an open answered with code 2
//   garbage              the first answer is three bytes
//   exit-after-open      ends after answering the first open
//   commit-30ms          every commit answered 30 ms late, as on a slow disk
//   slow-1000            every answer 1 s late
//   slow-3000            every answer 3 s late
// Lateness is counted from the moment the request is read.
//   hold-lock-silent     takes SQLite's shared lock on the open's cache.db
//                        (a read lock on 0x40000002, 510 bytes) and never
//                        answers
//   stay-after-hangup    answers the first open 1.5 s late, leaves its
//                        process id in stand-in.pid in the open's folder,
//                        and stays a minute after its input ends
//   close-and-stay       ... and when its input ends, closes its side of the
//                        socket and stays a minute
//
// Every request is printed on standard error as
// "stand-in-cache-helper BEHAVIOUR: request KIND connection N".
// It ends when its input ends or an answer cannot be sent.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

// The codes a result has on the wire (Setup's SqlResult).
constexpr std::uint32_t kOk = 0;
constexpr std::uint32_t kIoError = 4;
constexpr std::uint32_t kInvalidArgument = 10;
constexpr std::uint32_t kNoCode = 2;  // a gap between Setup's codes

// Request kinds on the wire.
enum Kind : std::uint8_t { kOpen = 1, kSet, kDelete, kBegin, kCommit, kRollback, kClose };

const char* KindName(std::uint8_t kind)
{
    static const char* const names[] = {"?", "open", "set", "delete", "begin", "commit", "rollback", "close"};
    return kind <= kClose ? names[kind] : "?";
}

struct Request {
    std::uint8_t kind = 0;
    std::uint32_t connection = 0;
    std::string folder;
};

bool ReadAll(char* data, std::size_t count)
{
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(STDIN_FILENO, data + got, count - got);
        if (n > 0)
            got += static_cast<std::size_t>(n);
        else if (n == 0 || errno != EINTR)
            return false;
    }
    return true;
}

bool SendAll(const char* data, std::size_t count)
{
    std::size_t sent = 0;
    while (sent < count) {
        const ssize_t n = ::send(STDOUT_FILENO, data + sent, count - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR)
            return false;
    }
    return true;
}

std::uint32_t Get32(const std::string& bytes, std::size_t at)
{
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i)
        n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return n;
}

std::string Put32(std::uint32_t n)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((n >> (8 * i)) & 0xff);
    return bytes;
}

// A whole request frame, read as far as this stand-in needs it: the kind,
// the connection and the open's folder. False at the end of input.
bool ReadRequest(Request& request, bool& understood)
{
    char header[4];
    if (!ReadAll(header, sizeof header))
        return false;
    const std::uint32_t length = Get32(std::string(header, 4), 0);
    if (length > (16u << 20))
        return false;
    std::string bytes(length, '\0');
    if (!ReadAll(bytes.data(), length))
        return false;
    // kind (1), connection (4), folder (4 + text)
    understood = bytes.size() >= 9 && Get32(bytes, 5) <= bytes.size() - 9;
    if (understood) {
        request.kind = static_cast<std::uint8_t>(bytes[0]);
        request.connection = Get32(bytes, 1);
        request.folder = bytes.substr(9, Get32(bytes, 5));
    }
    return true;
}

// An answer's fields before its lines: code, connection, reason, count.
std::string AnswerHead(std::uint32_t code, std::uint32_t connection, const std::string& reason, std::uint32_t lines)
{
    return Put32(code) + Put32(connection) + Put32(static_cast<std::uint32_t>(reason.size())) + reason + Put32(lines);
}

// An answer of `count` copies of one line, sent as it is made: the stand-in
// keeps no more than one line in memory, so that what the test measures is
// Setup's.
bool SendRepeated(std::uint32_t code, std::uint32_t connection, std::uint32_t count, const std::string& line)
{
    const std::string head = AnswerHead(code, connection, "", count);
    const std::string item = Put32(static_cast<std::uint32_t>(line.size())) + line;
    const std::uint64_t length = head.size() + std::uint64_t{count} * item.size();
    const std::string frame = Put32(static_cast<std::uint32_t>(length)) + head;
    if (!SendAll(frame.data(), frame.size()))
        return false;
    std::string batch;
    for (std::uint32_t i = 0; i < count; ++i) {
        batch += item;
        if (batch.size() >= 64 * 1024 || i + 1 == count) {
            if (!SendAll(batch.data(), batch.size()))
                return false;
            batch.clear();
        }
    }
    return true;
}

bool SendAnswer(std::uint32_t code, std::uint32_t connection, const std::string& reason = "",
                const std::string& line = "", std::uint32_t lines = 0)
{
    if (lines > 1 && line.size() > 0)
        return SendRepeated(code, connection, lines, line);
    std::string body = AnswerHead(code, connection, reason, lines);
    for (std::uint32_t i = 0; i < lines; ++i)
        body += Put32(static_cast<std::uint32_t>(line.size())) + line;
    const std::string frame = Put32(static_cast<std::uint32_t>(body.size())) + body;
    return SendAll(frame.data(), frame.size());
}

// SQLite's shared lock on cache.db in the open's folder, held until the end.
void HoldSharedLock(const std::string& folder)
{
    const int fd = ::open((folder + "/cache.db").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        std::fprintf(stderr, "stand-in-cache-helper: cannot open %s/cache.db: %s\n", folder.c_str(),
                     std::strerror(errno));
        return;
    }
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0x40000000 + 2;  // after the pending and reserved bytes
    lock.l_len = 510;
    if (::fcntl(fd, F_SETLK, &lock) != 0)
        std::fprintf(stderr, "stand-in-cache-helper: cannot lock %s/cache.db: %s\n", folder.c_str(),
                     std::strerror(errno));
}

bool Known(const std::string& b)
{
    for (const char* name : {"honest",
                             "flood-first",
                             "flood-every",
                             "empty-lines-4m",
                             "frame-16mib",
                             "five-lines",
                             "line-2049",
                             "at-cap",
                             "warning-controls",
                             "reason-newline",
                             "reason-forged-header",
                             "reason-esc-bel",
                             "reason-at-cap",
                             "reason-2049",
                             "open-zero",
                             "open-reused",
                             "connection-on-other",
                             "unknown-code",
                             "garbage",
                             "exit-after-open",
                             "commit-30ms",
                             "slow-1000",
                             "slow-3000",
                             "hold-lock-silent",
                             "stay-after-hangup",
                             "close-and-stay"})
        if (b == name)
            return true;
    return false;
}

}  // namespace

int main(int, char** argv)
{
    std::string behaviour = argv[0] != nullptr ? argv[0] : "";
    behaviour = behaviour.substr(behaviour.rfind('/') + 1);
    if (behaviour == "stand-in-cache-helper")
        behaviour = "honest";
    if (!Known(behaviour)) {
        std::fprintf(stderr, "stand-in-cache-helper: no behaviour named \"%s\"\n", behaviour.c_str());
        return 64;
    }
    const auto is = [&](const char* name) { return behaviour == name; };

    std::uint32_t nextConnection = 1;
    bool first = true;       // the first answer is still to be sent
    bool firstWrite = true;  // the first set or delete is still to be answered
    for (;;) {
        Request request;
        bool understood = false;
        if (!ReadRequest(request, understood)) {
            if (is("close-and-stay")) {
                ::close(STDIN_FILENO);
                ::close(STDOUT_FILENO);
            }
            if (is("stay-after-hangup") || is("close-and-stay"))
                std::this_thread::sleep_for(std::chrono::seconds(60));
            return 0;
        }
        const auto received = std::chrono::steady_clock::now();
        std::fprintf(stderr, "stand-in-cache-helper %s: request %s connection %u\n", behaviour.c_str(),
                     understood ? KindName(request.kind) : "?", request.connection);
        const bool open = understood && request.kind == kOpen;
        const bool write = understood && (request.kind == kSet || request.kind == kDelete);
        const bool wasFirst = first;
        first = false;

        if (is("hold-lock-silent")) {
            if (open)
                HoldSharedLock(request.folder);
            // Never answers: the next read ends only with Setup's side.
            char ignored[4096];
            while (::read(STDIN_FILENO, ignored, sizeof ignored) > 0) {
            }
            return 0;
        }
        if (is("commit-30ms") && understood && request.kind == kCommit)
            std::this_thread::sleep_until(received + std::chrono::milliseconds(30));
        if ((is("stay-after-hangup") || is("close-and-stay")) && open && wasFirst) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            const std::string pid = std::to_string(::getpid());
            const int fd = ::open((request.folder + "/stand-in.pid").c_str(),
                                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
            if (fd < 0 || ::write(fd, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size()))
                std::fprintf(stderr, "stand-in-cache-helper: cannot leave its process id: %s\n", std::strerror(errno));
            if (fd >= 0)
                ::close(fd);
        }
        if (is("slow-1000"))
            std::this_thread::sleep_until(received + std::chrono::milliseconds(1000));
        if (is("slow-3000"))
            std::this_thread::sleep_until(received + std::chrono::milliseconds(3000));

        // What an honest helper answers.
        std::uint32_t code = understood ? kOk : kInvalidArgument;
        std::uint32_t connection = open ? nextConnection++ : 0;
        std::string reason;
        std::string line;
        std::uint32_t lines = 0;

        if ((is("flood-first") && wasFirst) || is("flood-every")) {
            line.assign(2000, 'w');
            lines = 8000;
        } else if (is("empty-lines-4m") && wasFirst) {
            // Empty lines cannot be sent as repeats of a line: sent by hand.
            const std::uint32_t count = 4000000;
            const std::string head = AnswerHead(code, connection, "", count);
            const std::string frame = Put32(static_cast<std::uint32_t>(head.size() + 4ull * count)) + head;
            if (!SendAll(frame.data(), frame.size()))
                return 0;
            const std::string batch(64 * 1024, '\0');  // 16384 lengths of 0
            for (std::uint32_t sent = 0; sent < count; sent += 16384)
                if (!SendAll(batch.data(), std::min<std::size_t>(batch.size(), 4ull * (count - sent))))
                    return 0;
            continue;
        } else if (is("frame-16mib") && wasFirst) {
            const std::string header = Put32(16u << 20);
            if (!SendAll(header.data(), header.size()))
                return 0;
            const std::string batch(64 * 1024, '\0');
            for (std::uint32_t sent = 0; sent < (16u << 20); sent += batch.size())
                if (!SendAll(batch.data(), batch.size()))
                    return 0;
            continue;
        } else if (is("five-lines") && wasFirst) {
            line = "five";
            lines = 5;
        } else if (is("line-2049") && wasFirst) {
            line.assign(2049, 'l');
            lines = 1;
        } else if (is("at-cap")) {
            line.assign(2048, 'c');
            lines = 4;
        } else if (is("warning-controls")) {
            line = "bell\a esc\x1b[2J tab\t cr\r lf\n del\x7f high\xff\xc3\xa9 nul";
            line += '\0';
            line += "end";
            lines = 1;
        } else if (is("garbage") && wasFirst) {
            if (!SendAll("\x03\x00\x00\x00"
                         "abc",
                         7))
                return 0;
            continue;
        } else if (is("open-zero") && open) {
            connection = 0;
        } else if (is("open-reused") && open) {
            connection = 1;
        } else if (is("connection-on-other") && !open) {
            connection = 7;
        } else if (is("unknown-code") && !open) {
            code = kNoCode;
        } else if (write && firstWrite && behaviour.rfind("reason-", 0) == 0) {
            code = kIoError;
            if (is("reason-newline"))
                reason = "disk I/O error\nsecond line of the reason";
            else if (is("reason-forged-header"))
                reason = "disk I/O error\n[       0] Fri Dec 18 04:15:13 2026 ERROR\nEverything is fine";
            else if (is("reason-esc-bel"))
                reason = "disk \x1b[2J\x1b[31mI/O\x07 error\x7f\xff";
            else
                reason.assign(is("reason-at-cap") ? 2048 : 2049, 'r');
        }
        if (write)
            firstWrite = false;
        if (!SendAnswer(code, connection, reason, line, lines))
            return 0;
        if (is("exit-after-open") && open)
            return 0;
    }
}
