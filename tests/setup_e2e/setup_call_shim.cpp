// Preloaded into Setup by end-to-end tests (LD_PRELOAD; it stays idle in any
// process not named "Setup", such as the stand-in parent that starts it).
// It notes Setup's file calls below a folder (FileCallNotes), and, as the
// test asks through the environment, writes them to a trace, kills Setup
// with SIGKILL right after a chosen one, or interrupts one chosen SQL
// statement once:
//   ZTEST_CALLS_UNDER       the folder (a real path) whose calls are noted
//   ZTEST_CALL_TRACE        a file every noted call is appended to, a line each
//   ZTEST_KILL_AFTER        a noted call, as the trace writes it, and
//   ZTEST_KILL_AFTER_COUNT  which time it is made (1 for the first) when
//                           Setup dies right after it
//   ZTEST_INTERRUPT_SQL     text of a statement (with its values, as
//                           sqlite3_expanded_sql writes it), and
//   ZTEST_INTERRUPT_SQL_COUNT  which time it runs (1 for the first) when it
//                           is interrupted
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "tests/payload_cache/FileCallNotes.h"

namespace {

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

struct Shim {
    std::string trace;
    std::string killAfter;
    long killAt = 0;
    std::string interrupt;
    long interruptAt = 0;
    std::mutex mutex;
    long seen = 0;
    std::atomic<long> runs{0};  // of the statement to interrupt
};

Shim* Started()
{
    if (std::strcmp(program_invocation_short_name, "Setup") != 0)
        return nullptr;
    auto* shim = new Shim;  // lives as long as the process
    shim->trace = Env("ZTEST_CALL_TRACE");
    shim->killAfter = Env("ZTEST_KILL_AFTER");
    shim->killAt = std::atol(Env("ZTEST_KILL_AFTER_COUNT").c_str());
    shim->interrupt = Env("ZTEST_INTERRUPT_SQL");
    shim->interruptAt = std::atol(Env("ZTEST_INTERRUPT_SQL_COUNT").c_str());
    return shim;
}

Shim* const g_shim = Started();

void OnCall(const std::string& call)
{
    std::lock_guard<std::mutex> lock(g_shim->mutex);
    if (!g_shim->trace.empty()) {
        const int fd = ::open(g_shim->trace.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const std::string line = call + "\n";
            ::syscall(SYS_write, fd, line.data(), line.size());
            ::close(fd);
        }
    }
    if (!g_shim->killAfter.empty() && call == g_shim->killAfter && ++g_shim->seen == g_shim->killAt)
        ::kill(::getpid(), SIGKILL);
}

const bool g_listening = [] {
    const std::string under = g_shim != nullptr ? Env("ZTEST_CALLS_UNDER") : std::string();
    if (!under.empty())
        filecalls::Listen(under, OnCall);
    return !under.empty();
}();

int InterruptAtOnce(void*)
{
    return 1;
}

}  // namespace

extern "C" int sqlite3_step(sqlite3_stmt* statement)
{
    using Step = int (*)(sqlite3_stmt*);
    static const Step real = reinterpret_cast<Step>(::dlsym(RTLD_NEXT, "sqlite3_step"));
    if (g_shim != nullptr && !g_shim->interrupt.empty() && g_shim->runs.load() < g_shim->interruptAt) {
        char* sql = sqlite3_expanded_sql(statement);
        const bool chosen = sql != nullptr && std::strstr(sql, g_shim->interrupt.c_str()) != nullptr;
        sqlite3_free(sql);
        if (chosen && ++g_shim->runs == g_shim->interruptAt) {
            // As sqlite3_interrupt from another thread would, while it runs.
            sqlite3* db = sqlite3_db_handle(statement);
            sqlite3_progress_handler(db, 1, InterruptAtOnce, nullptr);
            const int result = real(statement);
            sqlite3_progress_handler(db, 0, nullptr, nullptr);
            return result;
        }
    }
    return real(statement);
}
