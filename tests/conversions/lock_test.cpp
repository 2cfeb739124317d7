#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "setup/platform/NamedLock.h"

extern char** environ;

namespace {

// Armed by a test: the next open of this key that finds no set runs the
// action before the caller sees the failure, so another process can slip in
// between the lock code's open and its creation of the set.
key_t g_windowKey = -1;
std::function<void()> g_windowAction;

}  // namespace

// Stands in front of the C library's semget for the lock code linked into
// this test.
extern "C" int semget(key_t key, int nsems, int flags) noexcept
{
    using Real = int (*)(key_t, int, int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "semget"));
    const int result = real(key, nsems, flags);
    if (result == -1 && errno == ENOENT && (flags & IPC_CREAT) == 0 && key != -1 && key == g_windowKey) {
        g_windowKey = -1;
        g_windowAction();
        errno = ENOENT;
    }
    return result;
}

namespace {

// The key another program computes for a name: ftok("/tmp", CRC-32 of the
// name's bytes), worked out here without the lock code.
key_t KeyOfName(const std::string& name)
{
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(name.data()), static_cast<uInt>(name.size()));
    return ftok("/tmp", static_cast<int>(crc));
}

// ftok keeps only the low 8 bits of the identifier, so distinct names can
// share a semaphore. Test names are picked to avoid each other and the
// identifiers real installers use.
int LowByte(key_t key)
{
    return static_cast<int>((static_cast<unsigned>(key) >> 24) & 0xff);
}

std::set<int>& UsedLowBytes()
{
    static std::set<int> used = [] {
        std::set<int> reserved;
        for (const char* name : {"QARNBootstrapperLock", "QARNSetupLock", "QAR3NSetupLock"})
            reserved.insert(LowByte(KeyOfName(name)));
        // Setup's parent locks, the Bootstrapper's counting locks and its log lock.
        for (int id : {605704096, 36875944, 8744545, 77445459, 2147483547})
            reserved.insert(LowByte(ftok("/tmp", id)));
        return reserved;
    }();
    return used;
}

std::string FreshName(const std::string& stem)
{
    for (int suffix = 0;; ++suffix) {
        const std::string name = stem + "-" + std::to_string(getpid()) + "-" + std::to_string(suffix);
        if (UsedLowBytes().insert(LowByte(KeyOfName(name))).second)
            return name;
    }
}

int FreshNumber()
{
    for (int id = 0x4C0C0000;; ++id) {
        if (UsedLowBytes().insert(LowByte(ftok("/tmp", id))).second)
            return id;
    }
}

int SemaphoreValue(key_t key)
{
    const int id = semget(key, 1, 0);
    if (id == -1)
        return -1;
    return semctl(id, 0, GETVAL);
}

void RemoveSemaphore(key_t key)
{
    const int id = semget(key, 1, 0);
    if (id != -1)
        semctl(id, 0, IPC_RMID);
}

// The lock-holder program, started with pipes on its standard streams.
class Holder {
public:
    explicit Holder(const std::vector<std::string>& arguments)
    {
        int input[2];
        int output[2];
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        std::vector<std::string> all = {LOCK_HOLDER};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : all)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, LOCK_HOLDER, &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        close(output[1]);
        m_stdin = input[1];
        m_stdout = output[0];
    }

    ~Holder()
    {
        Release();
        if (m_stdout != -1)
            close(m_stdout);
    }

    // "held" or "busy", the first line the holder writes.
    std::string Answer()
    {
        std::string line;
        char c;
        while (read(m_stdout, &c, 1) == 1 && c != '\n')
            line.push_back(c);
        return line;
    }

    // Ends input: the holder releases the lock and exits. Returns its status.
    int Release()
    {
        if (m_stdin != -1) {
            close(m_stdin);
            m_stdin = -1;
        }
        return Reap();
    }

    void Kill()
    {
        if (m_pid > 0)
            kill(m_pid, SIGKILL);
        Reap();
    }

private:
    int Reap()
    {
        if (m_pid <= 0)
            return m_status;
        int status = 0;
        if (waitpid(m_pid, &status, 0) == m_pid)
            m_status = status;
        m_pid = -1;
        return m_status;
    }

    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    int m_status = -1;
};

}  // namespace

TEST(NamedLock, KeyIsFtokOfTmpAndCrc32)
{
    const std::string name = FreshName("ConvKey");
    const key_t key = KeyOfName(name);
    RemoveSemaphore(key);

    std::shared_ptr<NamedLock> lock;
    ASSERT_TRUE(NamedLock::TryCreate(name, lock));
    ASSERT_TRUE(lock);
    // The first try created the set, free to everyone, and took it.
    const int id = semget(key, 1, 0);
    ASSERT_NE(id, -1);
    struct semid_ds info {};
    union {
        int val;
        struct semid_ds* buf;
    } argument;
    argument.buf = &info;
    ASSERT_EQ(semctl(id, 0, IPC_STAT, argument), 0);
    EXPECT_EQ(info.sem_perm.mode & 0777, 0666u);
    EXPECT_EQ(info.sem_nsems, 1u);
    EXPECT_EQ(SemaphoreValue(key), 0);

    lock.reset();
    EXPECT_EQ(SemaphoreValue(key), 1);
}

TEST(NamedLock, SeesALockTakenByAnotherProgramsOwnSemop)
{
    const std::string name = FreshName("ConvOutside");
    const key_t key = KeyOfName(name);
    ASSERT_FALSE(NamedLock::IsLockedElsewhere(name));  // creates the set, free

    // What an outside installer does to take it.
    const int id = semget(key, 1, 0666);
    ASSERT_NE(id, -1);
    struct sembuf take = {0, -1, IPC_NOWAIT | SEM_UNDO};
    ASSERT_EQ(semop(id, &take, 1), 0);

    std::shared_ptr<NamedLock> lock;
    EXPECT_FALSE(NamedLock::TryCreate(name, lock));
    EXPECT_FALSE(lock);
    EXPECT_TRUE(NamedLock::IsLockedElsewhere(name));

    struct sembuf give = {0, 1, SEM_UNDO};
    ASSERT_EQ(semop(id, &give, 1), 0);
    EXPECT_TRUE(NamedLock::TryCreate(name, lock));
}

TEST(NamedLock, IsLockedElsewhereLeavesAFreeLockFree)
{
    const std::string name = FreshName("ConvProbe");
    EXPECT_FALSE(NamedLock::IsLockedElsewhere(name));
    EXPECT_EQ(SemaphoreValue(KeyOfName(name)), 1);
    EXPECT_FALSE(NamedLock::IsLockedElsewhere(name));

    std::shared_ptr<NamedLock> held;
    ASSERT_TRUE(NamedLock::TryCreate(name, held));
    // Held by this very process: still reads as held.
    EXPECT_TRUE(NamedLock::IsLockedElsewhere(name));
    std::shared_ptr<NamedLock> second;
    EXPECT_FALSE(NamedLock::TryCreate(name, second));
    held.reset();
    EXPECT_FALSE(NamedLock::IsLockedElsewhere(name));
}

TEST(NamedLock, HeldByAnotherProcessUntilItIsKilled)
{
    const std::string name = FreshName("ConvHolder");
    Holder holder({"named", name});
    ASSERT_EQ(holder.Answer(), "held");

    EXPECT_TRUE(NamedLock::IsLockedElsewhere(name));
    std::shared_ptr<NamedLock> lock;
    EXPECT_FALSE(NamedLock::TryCreate(name, lock));
    Holder second({"named", name});
    EXPECT_EQ(second.Answer(), "busy");

    // The kernel gives the semaphore back when the holder dies.
    holder.Kill();
    EXPECT_EQ(SemaphoreValue(KeyOfName(name)), 1);
    EXPECT_TRUE(NamedLock::TryCreate(name, lock));
}

TEST(NamedLock, ReleasedWhenTheHolderLetsGo)
{
    const std::string name = FreshName("ConvRelease");
    Holder holder({"named", name});
    ASSERT_EQ(holder.Answer(), "held");
    const int status = holder.Release();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(NamedLock::IsLockedElsewhere(name));
}

TEST(NamedLock, NamesDifferingInCaseAreDifferentLocks)
{
    std::string lower;
    std::string upper;
    // Two names that differ only in case and whose keys differ.
    for (int suffix = 0;; ++suffix) {
        lower = "convcase-" + std::to_string(getpid()) + "-" + std::to_string(suffix);
        upper = lower;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const int a = LowByte(KeyOfName(lower));
        const int b = LowByte(KeyOfName(upper));
        if (a != b && !UsedLowBytes().count(a) && !UsedLowBytes().count(b)) {
            UsedLowBytes().insert(a);
            UsedLowBytes().insert(b);
            break;
        }
    }
    std::shared_ptr<NamedLock> first;
    ASSERT_TRUE(NamedLock::TryCreate(lower, first));
    EXPECT_FALSE(NamedLock::IsLockedElsewhere(upper));
    EXPECT_TRUE(NamedLock::IsLockedElsewhere(lower));
}

// Another process creates and takes the lock right after this one found no
// set: creating the set here must not reset theirs to free.
TEST(NamedLock, CreationNeverResetsASetAnotherProcessJustTook)
{
    const std::string name = FreshName("ConvWindow");
    const key_t key = KeyOfName(name);
    RemoveSemaphore(key);

    std::unique_ptr<Holder> other;
    std::string answer;
    g_windowAction = [&] {
        other = std::make_unique<Holder>(std::vector<std::string>{"named", name});
        answer = other->Answer();
    };
    g_windowKey = key;
    std::shared_ptr<NamedLock> lock;
    const bool taken = NamedLock::TryCreate(name, lock);
    g_windowKey = -1;
    ASSERT_TRUE(other) << "the lock code never opened the missing set";
    ASSERT_EQ(answer, "held");

    EXPECT_FALSE(taken);
    EXPECT_FALSE(lock);
    EXPECT_EQ(SemaphoreValue(key), 0);
    EXPECT_TRUE(NamedLock::IsLockedElsewhere(name));
    other.reset();
    EXPECT_EQ(SemaphoreValue(key), 1);
    EXPECT_TRUE(NamedLock::TryCreate(name, lock));
}

// A set still at 0 and never operated on is being made free by its creator:
// a try waits for that, and replaces the set when the creator died first
// instead of reading the lock as held forever.
TEST(NamedLock, WaitsForASetsCreatorAndReplacesWhatADeadOneLeft)
{
    for (const bool creatorFinishes : {true, false}) {
        const std::string name = FreshName("ConvUnready");
        const key_t key = KeyOfName(name);
        RemoveSemaphore(key);
        const int made = semget(key, 1, IPC_CREAT | IPC_EXCL | 0666);
        ASSERT_NE(made, -1);
        ASSERT_EQ(semctl(made, 0, GETVAL), 0);

        std::thread creator([&] {
            if (!creatorFinishes)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            union {
                int val;
                struct semid_ds* buf;
            } argument;
            argument.val = 1;
            semctl(made, 0, SETVAL, argument);
        });
        std::shared_ptr<NamedLock> lock;
        const bool taken = NamedLock::TryCreate(name, lock);
        creator.join();

        EXPECT_TRUE(taken) << creatorFinishes;
        // The set of a live creator is kept; a dead one's is gone.
        EXPECT_EQ(semctl(made, 0, GETVAL) != -1, creatorFinishes);
        EXPECT_EQ(SemaphoreValue(key), 0) << creatorFinishes;
        lock.reset();
        EXPECT_EQ(SemaphoreValue(key), 1) << creatorFinishes;
    }
}

TEST(NamedLock, RacingCreatorsNeverBothHold)
{
    constexpr int kRounds = 50;
    constexpr int kRacers = 16;
    for (int round = 0; round < kRounds; ++round) {
        const std::string name = FreshName("ConvRace");
        const key_t key = KeyOfName(name);
        RemoveSemaphore(key);  // every racer finds no set and tries to create it

        int go[2];
        int results[2];
        int release[2];
        ASSERT_EQ(pipe(go), 0);
        ASSERT_EQ(pipe(results), 0);
        ASSERT_EQ(pipe(release), 0);
        std::vector<pid_t> racers;
        for (int i = 0; i < kRacers; ++i) {
            const pid_t pid = fork();
            ASSERT_NE(pid, -1);
            if (pid == 0) {
                close(go[1]);
                close(results[0]);
                close(release[1]);
                char c;
                while (read(go[0], &c, 1) > 0) {
                }
                std::shared_ptr<NamedLock> lock;
                const char answer = NamedLock::TryCreate(name, lock) ? 'H' : 'B';
                if (write(results[1], &answer, 1) != 1)
                    _exit(2);
                while (read(release[0], &c, 1) > 0) {
                }
                _exit(0);
            }
            racers.push_back(pid);
        }
        close(go[0]);
        close(results[1]);
        close(release[0]);
        close(go[1]);  // start them all at once

        int holders = 0;
        int answers = 0;
        char c;
        while (answers < kRacers && read(results[0], &c, 1) == 1) {
            ++answers;
            holders += c == 'H';
        }
        close(release[1]);
        close(results[0]);
        for (pid_t pid : racers)
            waitpid(pid, nullptr, 0);

        EXPECT_EQ(answers, kRacers) << "round " << round;
        EXPECT_LE(holders, 1) << "round " << round;
        EXPECT_EQ(SemaphoreValue(key), 1) << "round " << round;
        RemoveSemaphore(key);
    }
}

TEST(UnNamedLock, KeyIsFtokOfTmpAndTheNumber)
{
    const int number = FreshNumber();
    const key_t key = ftok("/tmp", number);
    EXPECT_FALSE(UnNamedLock::IsLockedElsewhere(number));
    EXPECT_EQ(SemaphoreValue(key), 1);

    Holder holder({"numbered", std::to_string(number)});
    ASSERT_EQ(holder.Answer(), "held");
    EXPECT_EQ(SemaphoreValue(key), 0);
    EXPECT_TRUE(UnNamedLock::IsLockedElsewhere(number));
    std::shared_ptr<UnNamedLock> lock;
    EXPECT_FALSE(UnNamedLock::TryCreate(number, lock));

    holder.Kill();
    ASSERT_TRUE(UnNamedLock::TryCreate(number, lock));
    EXPECT_EQ(SemaphoreValue(key), 0);
    lock.reset();
    EXPECT_EQ(SemaphoreValue(key), 1);
}
