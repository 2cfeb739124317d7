// traced-cache-helper: Setup's cache helper itself (RunCacheHelper, as
// SetupCacheHelper runs it) with a statement trace on every connection it
// opens, for tests that must see what ran inside it. It is started as the
// helper is (its socket on standard input and output, an empty
// environment), with one argument: the file the trace is appended to,
// opened before the helper gives up root. One line per statement as it
// starts running, its text with line ends folded to spaces (a trigger's
// program shows as "-- TRIGGER name").
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <string>

#include "setup/model/PCDCacheHelper.h"

namespace {

int traceFd = -1;

int WriteStatement(unsigned, void*, void* statement, void* text)
{
    std::string line =
        text != nullptr ? static_cast<const char*>(text) : sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    for (char& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    line += '\n';
    if (write(traceFd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        // a trace cut short shows in the test that reads it
    }
    return 0;
}

int TraceConnection(sqlite3* db, char**, const void*)
{
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, WriteStatement, nullptr);
    return SQLITE_OK;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    traceFd = open(argv[1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (traceFd < 0)
        return 2;
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(TraceConnection));
    return RunCacheHelper(STDIN_FILENO);
}
