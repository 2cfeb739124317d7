/*
 * Gives database tests a throwaway root on disk, a second SQLite connection to judge files by, and
 * forked children that hold locks or run without root. TempRoot publishes its folder through the
 * ZCOMPAT_ROOT environment variable, so that setting is shared by the whole process and lasts as
 * long as the object. RawDb turns query results into plain strings, and the Expect helpers compare
 * those strings with expected shapes and messages. HoldingChild talks to its child over three
 * pipes: cue starts the work, ready reports its result, and closing release ends the child.
 */
#include "db_test_support.h"

#include "compat/UnprivilegedHelper.h"
#include "setup/model/PCD.h"

#include <grp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempRoot::TempRoot()
{
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char templ[] = "/tmp/db-test-XXXXXX";
    if (mkdtemp(templ) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    root_ = templ;
    // The cache helper runs as user nobody: the folders above the cache must
    // let it through, as a machine's do.
    chmod(root_.c_str(), 0755);
    if (setenv("ZCOMPAT_ROOT", root_.c_str(), 1) != 0)
        throw std::runtime_error("setenv failed");
    std::filesystem::create_directories(root_ + "/Library/Application Support");
}

TempRoot::~TempRoot()
{
    unsetenv("ZCOMPAT_ROOT");
    // With an error code, remove_all reports a failed removal without throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

void TempRootTest::SetUp()
{
    root_ = std::make_unique<TempRoot>();
}

void TempRootTest::TearDown()
{
    PCDCacheEndRun();  // each test is a run of its own
    root_.reset();
}

void StopHelper(compat::HelperProcess& helper)
{
    if (!helper.Running())
        return;
    // Far beyond an orderly end, which takes milliseconds: Stop returns
    // before it only once the helper has ended.
    constexpr int kWaitMs = 20000;
    // Taken before Stop so that the failure message can still name the process after it has ended.
    const pid_t pid = helper.Pid();
    const auto start = std::chrono::steady_clock::now();
    helper.Stop(kWaitMs);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_LT(waited, std::chrono::milliseconds(kWaitMs)) << "the helper " << pid << " did not end: it was killed";
}

void CacheFolderTest::SetUp()
{
    TempRootTest::SetUp();
    if (geteuid() != 0)
        GTEST_SKIP() << "the helper gives up root, which it must have";
    cacheFolder = MakeFolder("cache");
    // Set explicitly because the mode of a newly created folder is cut down by the umask.
    ASSERT_EQ(chmod(cacheFolder.c_str(), 01777), 0);
}

std::string TempRootTest::MakeFolder(const std::string& name) const
{
    std::string path = Root() + "/" + name;
    std::filesystem::create_directories(path);
    return path;
}

RawDb::RawDb(const std::string& path)
{
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open " + path);
    // A statement that meets another connection's lock retries for up to two seconds before it
    // answers busy.
    sqlite3_busy_timeout(db_, 2000);
}

RawDb::~RawDb()
{
    sqlite3_close(db_);
}

void RawDb::Exec(const std::string& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // The text is copied before SQLite's buffer is freed, because the exception outlives that
        // buffer.
        std::string text = error != nullptr ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(sql + ": " + text);
    }
}

std::vector<std::string> RawDb::Rows(const std::string& sql)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
    std::vector<std::string> rows;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        std::string row;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            if (c > 0)
                row += "|";
            // A NULL column comes back as a null pointer, so a row of 1, NULL and 'a' becomes
            // "1|<null>|a".
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
            row += text != nullptr ? text : "<null>";
        }
        rows.push_back(row);
    }
    // Finalized before the result is checked, so that a failed step does not leave the statement
    // open when this throws.
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE)
        throw std::runtime_error(sql + ": step failed");
    return rows;
}

std::string RawDb::Value(const std::string& sql)
{
    auto rows = Rows(sql);
    return rows.empty() ? std::string("<none>") : rows.front();
}

std::vector<std::string> RawDb::Dump()
{
    std::vector<std::string> all;
    for (const auto& table : Rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
        // Sorting makes two dumps comparable whatever order the rows are stored in. The second
        // sort term needs a table of at least two columns, or SQLite refuses the query and Rows
        // throws.
        for (const auto& row : Rows("SELECT * FROM \"" + table + "\" ORDER BY 1, 2"))
            all.push_back(table + ": " + row);
    }
    return all;
}

std::vector<std::string> RawDb::Columns(const std::string& table)
{
    std::vector<std::string> out;
    for (const auto& row :
         Rows("SELECT name, type, \"notnull\", pk, dflt_value FROM pragma_table_info('" + table + "') ORDER BY cid")) {
        std::string text = row;
        // For a column declared key TEXT NOT NULL PRIMARY KEY, Rows gives "key|TEXT|1|1|<null>",
        // which becomes "key TEXT 1 1 <null>".
        std::replace(text.begin(), text.end(), '|', ' ');
        out.push_back(text);
    }
    return out;
}

std::vector<std::string> RawDb::References(const std::string& table)
{
    return Rows(
        "SELECT \"from\" || '>' || \"table\" || '.' || \"to\" || ' ' || on_delete"
        " FROM pragma_foreign_key_list('" +
        table + "') ORDER BY \"from\"");
}

std::string RawDb::Refusal(const std::string& sql)
{
    // The statement really runs: when it is not refused, its changes stay in the database.
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK)
        return "";
    return sqlite3_errmsg(db_);
}

void ExpectTables(RawDb& db, const std::vector<TableShape>& tables)
{
    for (const auto& t : tables) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(db.Columns(t.name), t.columns);
        EXPECT_EQ(db.References(t.name), t.references);
    }
}

void ExpectRefusals(RawDb& db, const std::vector<TriggerRefusal>& refusals)
{
    for (const auto& r : refusals)
        EXPECT_EQ(db.Refusal(r.sql), r.message) << r.sql;
}

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

mode_t ModeOf(const std::string& path)
{
    struct stat st;
    // The failure value has bits outside 07777, so it cannot equal a real result.
    if (lstat(path.c_str(), &st) != 0)
        return static_cast<mode_t>(-1);
    return st.st_mode & 07777;
}

std::vector<std::string> Texts(const char* const* rows)
{
    std::vector<std::string> out;
    if (rows == nullptr)
        return out;
    for (const char* const* p = rows; *p != nullptr; ++p)
        out.emplace_back(*p);
    return out;
}

HoldingChild::HoldingChild(const std::function<bool()>& fn, bool cued)
{
    // Starting at -1 lets the cleanup tell which pipes were opened when a later one fails. The
    // object then has no child, and Ready() stays false.
    int ready[2] = {-1, -1}, release[2] = {-1, -1}, cue[2] = {-1, -1};
    if (pipe(ready) != 0 || pipe(release) != 0 || pipe(cue) != 0) {
        for (int fd : {ready[0], ready[1], release[0], release[1], cue[0], cue[1]})
            if (fd >= 0)
                close(fd);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        close(ready[0]);
        // The child must drop its own copy of this write end, or its last read would never see the
        // pipe close.
        close(release[1]);
        close(cue[1]);
        char c = 0;
        // If the parent closes the cue pipe without writing, read returns 0 and the child leaves
        // without running fn.
        if (cued && read(cue[0], &c, 1) != 1)
            _exit(4);
        c = fn() ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1)
            _exit(2);
        // Hold until the parent releases us or goes away.
        if (read(release[0], &c, 1) < 0)
            _exit(3);
        // _exit skips the exit handlers and stream flushing inherited from the parent's test run.
        _exit(0);
    }
    // With this copy closed, a child that dies before answering ends the parent's read in Cue()
    // instead of leaving it blocked.
    close(ready[1]);
    close(release[0]);
    close(cue[0]);
    release_ = release[1];
    cue_ = cue[1];
    readyFd_ = ready[0];
    if (!cued)
        Cue();
}

bool HoldingChild::Cue()
{
    // The pipes serve one cue; a later call returns the first answer.
    if (cue_ < 0 || readyFd_ < 0)
        return ready_;
    const char go = 'g';
    char c = 0;
    // Blocks until fn has returned in the child. A failed fork, a closed pipe or an 'n' all give
    // false.
    ready_ = pid_ > 0 && write(cue_, &go, 1) == 1 && read(readyFd_, &c, 1) == 1 && c == 'y';
    close(cue_);
    close(readyFd_);
    cue_ = -1;
    readyFd_ = -1;
    return ready_;
}

HoldingChild::~HoldingChild()
{
    Release();
}

void HoldingChild::Release()
{
    // Closing the cue pipe first frees a child that was never cued; waiting before that would
    // block forever.
    for (int* fd : {&cue_, &readyFd_}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
    if (release_ >= 0) {
        // The close itself is the signal: the child's read ends with 0 bytes.
        close(release_);
        release_ = -1;
    }
    if (pid_ > 0) {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

int RunAsNobody(const std::function<int()>& fn)
{
    pid_t pid = fork();
    if (pid == 0) {
        // Groups go first, then gid, then uid, because giving up the uid takes away the right to
        // change the others. Failing to clear the groups matters just for root.
        if (setgroups(0, nullptr) != 0 && getuid() == 0)
            _exit(250);
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(251);
        // An exit status holds eight bits, so 256 would come back as 0 and -1 as 255. Results of
        // 250 and 251 look the same as the setup failures above.
        _exit(fn() & 0xff);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}
