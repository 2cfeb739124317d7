// Shared pieces of the database tests (SQL layer, media, product-configuration
// and payload databases): a private compat root, raw SQLite access for
// checking files from outside, and helper child processes.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;
namespace compat {
class HelperProcess;
}

// A fresh folder used as the compat root, with its local Application Support
// folder (but not the "Velmo" folder below it), for as long as it lives.
class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;
    const std::string& Path() const { return root_; }
    std::string DataFolder() const { return root_ + "/Library/Application Support/Velmo"; }

private:
    std::string root_;
};

// A compat root for the duration of one test.
class TempRootTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string Root() const { return root_->Path(); }
    std::string DataFolder() const { return root_->DataFolder(); }
    // A new empty folder inside the root.
    std::string MakeFolder(const std::string& name) const;

private:
    std::unique_ptr<TempRoot> root_;
};

// A compat root with a folder for the cache helper's tests: "cache", mode
// 01777 as Setup leaves it. Run as root only: the helper gives up root.
class CacheFolderTest : public TempRootTest {
protected:
    void SetUp() override;

    std::string cacheFolder;
};

// Raw connection for looking at a database from outside the layer.
class RawDb {
public:
    explicit RawDb(const std::string& path);
    ~RawDb();
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;
    void Exec(const std::string& sql);
    // Every row's columns joined with "|" (NULL as "<null>"), rows in order.
    std::vector<std::string> Rows(const std::string& sql);
    std::string Value(const std::string& sql);
    // Every row of every table, for comparing a whole database before and after.
    std::vector<std::string> Dump();
    // "name type notnull pk default" of every column of a table, in order.
    std::vector<std::string> Columns(const std::string& table);
    // "column>table.column on-delete" of every declared reference of a table.
    std::vector<std::string> References(const std::string& table);
    // Runs sql; SQLite's error message, or "" when it succeeded.
    std::string Refusal(const std::string& sql);

private:
    sqlite3* db_ = nullptr;
};

// A table as RawDb::Columns and RawDb::References describe it.
struct TableShape {
    const char* name;
    std::vector<std::string> columns;  // name type notnull pk default
    std::vector<std::string> references;
};
// Every table has exactly its columns and references.
void ExpectTables(RawDb& db, const std::vector<TableShape>& tables);

// A statement that a trigger refuses, and the trigger's abort text.
struct TriggerRefusal {
    const char* sql;
    const char* message;
};
void ExpectRefusals(RawDb& db, const std::vector<TriggerRefusal>& refusals);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
mode_t ModeOf(const std::string& path);  // permission bits incl. sticky, via lstat
// Null-terminated array of single texts as strings.
std::vector<std::string> Texts(const char* const* rows);

// A child process that runs fn in a database connection of its own, then
// signals and waits until Release() (or the destructor).
class HoldingChild {
public:
    // fn runs in the child; true means it holds what it should. A cued
    // child is started at once but runs fn only at Cue(), so that it is
    // forked before the test opens the file it will hold.
    explicit HoldingChild(const std::function<bool()>& fn, bool cued = false);
    ~HoldingChild();
    // Lets a cued child run fn; Ready() once it holds.
    bool Cue();
    bool Ready() const { return ready_; }
    void Release();

private:
    pid_t pid_ = -1;
    int cue_ = -1;
    int readyFd_ = -1;
    int release_ = -1;
    bool ready_ = false;
};

// Ends a helper the test means to end normally as Setup ends its own: hung
// up and waited for, so that its own end runs (in the sanitizer build its
// leak check, whose report ends this process as it would end Setup). One
// still there at the wait's end is killed, and the test fails. Nothing
// when none runs.
void StopHelper(compat::HelperProcess& helper);

// Runs fn in a child process as uid/gid 65534; the child's exit status is fn's
// result (0-255), or -1 when the child did not exit normally.
int RunAsNobody(const std::function<int()>& fn);
