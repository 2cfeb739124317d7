// parent-installer: a stand-in of the installer program that starts Setup and
// talks to it over the FIFO pair. It holds the parent's liveness lock, opens
// its ends of the pair, prints every packet it receives and sends control
// packets at chosen moments.
//
//   parent-installer [--workflow=deploy|updater] [--no-lock] [--timeout=MS]
//                    [--progress|--no-progress]
//                    [--on=TRIGGER:ACTION]... [--run PROGRAM ARGS...]
//
// TRIGGER: start | ms=N (N ms after start) | recv=ID (first packet of that id)
//          | count=N (after the N-th packet received)
//          | text=S (first packet whose text holds S, such as a payload code)
// ACTION:  pause | resume | cancel | retry | vanish (exit at once, lock and
//          all) | sleep=N | kill (SIGKILL to the child, as an impatient user
//          or a watchdog does; the parent goes on to report its exit)
//
// Output, one line each, flushed: "packet id=.. status=.. errorCode=..
// value1=.. value2=.. text=..", "sent ID", "child-peak-kb K" (the child's
// peak resident size, or that of a child of its own it waited for, when
// larger), "child-exit N", "timeout".
// Without --run it stops after packet 13 (the exit code) or the time-out.
//
// Progress packets (id 9, status 0 or 6: value1 the current payload's
// percent, value2 the overall percent, text the payload's code) are also
// shown on standard error as a progress line, as a parent installer shows
// them: redrawn in place on a terminal, one "progress ..." line per change
// otherwise. Shown by default only when standard error is a terminal;
// --progress shows it always, --no-progress never.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The wire record, laid out independently of Setup's own definition.
#pragma pack(push, 1)
struct WirePacket {
    uint32_t id;
    uint16_t errorCode;
    uint16_t pad;
    uint32_t param;
    uint32_t status;
    double value1;
    double value2;
    char text[4096];
};
#pragma pack(pop)
static_assert(sizeof(WirePacket) == 4128);

struct Rule {
    std::string trigger;
    long arg = 0;
    std::string textArg;
    std::string action;
    long actionArg = 0;
    bool done = false;
};

using Clock = std::chrono::steady_clock;

// The progress line on standard error. Lines printed on standard output go
// through Print so that they never land in the middle of the bar.
class ProgressLine {
public:
    void Enable(bool on) { enabled_ = on; }
    bool Enabled() const { return enabled_; }

    void Update(const WirePacket& p)
    {
        if (!enabled_ || p.id != 9 || (p.status != 0 && p.status != 6))
            return;
        const double overall = Clamp(p.value2);
        const int filled = static_cast<int>(overall * kWidth / 100.0 + 0.5);
        std::string text = "[" + std::string(static_cast<size_t>(filled), '#') +
                           std::string(static_cast<size_t>(kWidth - filled), '-') + "] ";
        char number[64];
        std::snprintf(number, sizeof number, "%5.1f%%", overall);
        text += number;
        if (p.text[0] != '\0') {
            std::snprintf(number, sizeof number, " %3.0f%%", Clamp(p.value1));
            text += std::string("  ") + p.text + number;
        }
        if (text == text_)
            return;
        text_ = text;
        if (tty_) {
            Draw();
        } else {
            std::fprintf(stderr, "progress %s\n", text_.c_str());
            std::fflush(stderr);
        }
    }

    // Prints a whole line on standard output, the bar cleared and redrawn.
    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (shown_) {
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
        }
        va_list args;
        va_start(args, format);
        std::vprintf(format, args);
        va_end(args);
        std::fflush(stdout);
        if (shown_)
            Draw();
    }

    // Leaves the last state of the bar on its own line.
    void Finish()
    {
        if (!shown_)
            return;
        std::fputs("\n", stderr);
        std::fflush(stderr);
        shown_ = false;
    }

private:
    static constexpr int kWidth = 30;
    static double Clamp(double v) { return v < 0 || v != v ? 0 : (v > 100 ? 100 : v); }
    void Draw()
    {
        std::fprintf(stderr, "\r\033[K%s", text_.c_str());
        std::fflush(stderr);
        shown_ = true;
    }

    bool enabled_ = false;
    const bool tty_ = isatty(STDERR_FILENO) == 1;
    bool shown_ = false;
    std::string text_;
};

ProgressLine progress;

bool TakeLivenessLock(int id)
{
    key_t key = ftok("/tmp", id);
    if (key == -1)
        return false;
    int set = semget(key, 1, 0666 | IPC_CREAT | IPC_EXCL);
    if (set >= 0) {
        if (semctl(set, 0, SETVAL, 1) != 0)
            return false;
    } else if (errno == EEXIST) {
        set = semget(key, 1, 0666);
        if (set < 0)
            return false;
    } else {
        return false;
    }
    // Setup probes the lock by taking and giving it back at once: retry for a
    // while rather than lose a start-up race against a probe.
    sembuf op{0, -1, static_cast<short>(IPC_NOWAIT | SEM_UNDO)};
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (semop(set, &op, 1) == 0)
            return true;
        if (errno != EAGAIN)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// True when another parent holds the lock (its value stays 0 for as long
// as TakeLivenessLock would retry: Setup's probes take it only for a moment).
bool LivenessLockHeld(int id)
{
    key_t key = ftok("/tmp", id);
    if (key == -1)
        return false;
    int set = semget(key, 1, 0666);
    if (set < 0)
        return false;
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (semctl(set, 0, GETVAL) != 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void MakeFifo(const char* path)
{
    struct stat st {};
    if (lstat(path, &st) == 0)
        return;
    mode_t old = umask(0);
    mkfifo(path, 0666);
    umask(old);
}

bool WriteAll(int fd, const void* data, size_t len)
{
    const char* p = static_cast<const char*>(data);
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n > 0) {
            p += n;
            len -= static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (Clock::now() > deadline)
                return false;
            pollfd pfd{fd, POLLOUT, 0};
            poll(&pfd, 1, 50);
        } else {
            return false;
        }
    }
    return true;
}

uint32_t ActionId(const std::string& action)
{
    if (action == "pause")
        return 6;
    if (action == "resume")
        return 7;
    if (action == "cancel")
        return 8;
    if (action == "retry")
        return 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string workflow = "deploy";
    bool lock = true;
    long timeoutMs = 120000;
    std::vector<Rule> rules;
    std::vector<char*> child;
    int progressChoice = -1;  // -1: when standard error is a terminal
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--workflow=", 0) == 0) {
            workflow = a.substr(11);
        } else if (a == "--no-lock") {
            lock = false;
        } else if (a == "--progress") {
            progressChoice = 1;
        } else if (a == "--no-progress") {
            progressChoice = 0;
        } else if (a.rfind("--timeout=", 0) == 0) {
            timeoutMs = std::atol(a.c_str() + 10);
        } else if (a.rfind("--on=", 0) == 0) {
            std::string rule = a.substr(5);
            size_t colon = rule.find(':');
            if (colon == std::string::npos) {
                std::fprintf(stderr, "bad rule %s\n", a.c_str());
                return 64;
            }
            Rule r;
            std::string trig = rule.substr(0, colon), act = rule.substr(colon + 1);
            size_t eq = trig.find('=');
            r.trigger = trig.substr(0, eq);
            if (eq != std::string::npos) {
                r.arg = std::atol(trig.c_str() + eq + 1);
                r.textArg = trig.substr(eq + 1);
            }
            eq = act.find('=');
            r.action = act.substr(0, eq);
            if (eq != std::string::npos)
                r.actionArg = std::atol(act.c_str() + eq + 1);
            rules.push_back(r);
        } else if (a == "--run") {
            for (int j = i + 1; j < argc; ++j)
                child.push_back(argv[j]);
            break;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 64;
        }
    }
    child.push_back(nullptr);
    progress.Enable(progressChoice == 1 || (progressChoice == -1 && isatty(STDERR_FILENO) == 1));
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, nullptr, _IOLBF, 0);

    const bool updater = workflow == "updater";
    const char* fromSetup = updater ? "/tmp/ovurd_updaterwr" : "/tmp/ovurd_deploywr";
    const char* toSetup = updater ? "/tmp/ovuwr_updaterrd" : "/tmp/ovuwr_deployrd";
    const int lockId = updater ? 605704096 : 36875944;
    // Another parent's pipes are not ours to drain.
    if (lock && LivenessLockHeld(lockId)) {
        std::fprintf(stderr, "parent-installer: cannot take the liveness lock\n");
        return 70;
    }
    MakeFifo(fromSetup);
    MakeFifo(toSetup);
    int in = open(fromSetup, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int out = open(toSetup, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (in < 0 || out < 0) {
        std::perror("parent-installer: open");
        return 71;
    }
    // Leftovers of an earlier run are not ours.
    {
        char junk[4128];
        while (read(in, junk, sizeof junk) > 0) {
        }
    }
    // Setup writes as soon as it sees the lock: take it only once the
    // leftovers are gone, or its first packets would be drained with them.
    if (lock && !TakeLivenessLock(lockId)) {
        std::fprintf(stderr, "parent-installer: cannot take the liveness lock\n");
        return 70;
    }

    pid_t pid = -1;
    if (child.size() > 1) {
        pid = fork();
        if (pid == 0) {
            execv(child[0], child.data());
            _exit(127);
        }
    }

    const auto start = Clock::now();
    long received = 0;
    bool childDone = pid < 0;
    int childStatus = 0;
    long childPeakKb = 0;
    bool sawExitCode = false;
    std::vector<char> buffer;
    auto perform = [&](Rule& r) {
        r.done = true;
        if (r.action == "vanish") {
            progress.Finish();
            std::printf("vanish\n");
            _exit(0);
        }
        if (r.action == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(r.actionArg));
            return;
        }
        if (r.action == "kill") {
            if (pid > 0 && !childDone && kill(pid, SIGKILL) == 0)
                progress.Print("killed %d\n", static_cast<int>(pid));
            return;
        }
        WirePacket p;
        std::memset(&p, 0, sizeof p);
        p.id = ActionId(r.action);
        if (p.id == 0)
            return;
        if (WriteAll(out, &p, sizeof p))
            progress.Print("sent %u\n", p.id);
    };
    auto fire = [&](const char* trigger, long value) {
        for (auto& r : rules)
            if (!r.done && r.trigger == trigger && (r.trigger == "start" || r.arg == value))
                perform(r);
    };
    fire("start", 0);

    for (;;) {
        long elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        for (auto& r : rules)
            if (!r.done && r.trigger == "ms" && elapsed >= r.arg)
                perform(r);
        pollfd pfd{in, POLLIN, 0};
        if (poll(&pfd, 1, 20) > 0) {
            char chunk[4128];
            ssize_t n = read(in, chunk, sizeof chunk);
            if (n > 0)
                buffer.insert(buffer.end(), chunk, chunk + n);
        }
        while (buffer.size() >= sizeof(WirePacket)) {
            WirePacket p;
            std::memcpy(&p, buffer.data(), sizeof p);
            buffer.erase(buffer.begin(), buffer.begin() + sizeof p);
            p.text[4095] = '\0';
            ++received;
            progress.Print("packet id=%u status=%u errorCode=%u value1=%g value2=%g text=%s\n", p.id, p.status,
                           p.errorCode, p.value1, p.value2, p.text);
            progress.Update(p);
            if (p.id == 13)
                sawExitCode = true;
            fire("recv", p.id);
            fire("count", received);
            for (auto& r : rules)
                if (!r.done && r.trigger == "text" && std::strstr(p.text, r.textArg.c_str()))
                    perform(r);
        }
        if (!childDone) {
            int st = 0;
            rusage usage{};
            if (wait4(pid, &st, WNOHANG, &usage) == pid) {
                childDone = true;
                childStatus = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                childPeakKb = usage.ru_maxrss;
                // Take everything still in the pipe: with the child gone a
                // read ends with 0 (no writer left) or EAGAIN (a writer it
                // left behind), never with a packet still queued.
                const auto drainEnd = Clock::now() + std::chrono::seconds(2);
                while (Clock::now() < drainEnd) {
                    char chunk[4128];
                    ssize_t n = read(in, chunk, sizeof chunk);
                    if (n > 0) {
                        buffer.insert(buffer.end(), chunk, chunk + n);
                        continue;
                    }
                    if (n < 0 && errno == EINTR)
                        continue;
                    break;
                }
                continue;
            }
        }
        if (pid >= 0 && childDone && buffer.size() < sizeof(WirePacket)) {
            progress.Finish();
            std::printf("child-peak-kb %ld\n", childPeakKb);
            std::printf("child-exit %d\n", childStatus);
            return 0;
        }
        if (pid < 0 && sawExitCode) {
            progress.Finish();
            return 0;
        }
        if (elapsed > timeoutMs) {
            progress.Finish();
            std::printf("timeout\n");
            if (pid > 0)
                kill(pid, SIGKILL);
            return 3;
        }
    }
}
