// Shared pieces of the payload-database tests: a private compat root with an
// open pdb.db, and raw SQLite access for looking at files from outside.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "setup/model/PDB.h"

struct sqlite3;

// A fresh compat root for one test.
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

private:
    sqlite3* db_ = nullptr;
};

// A compat root with pdb.db open through the layer (tests run as root; the
// database folders are only ever created as root).
class PdbTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string TeskFolder() const { return root_->DataFolder() + "/tesk"; }
    std::string PdbFile() const { return TeskFolder() + "/pdb.db"; }
    // Commits what the handle wrote so that a raw connection sees it.
    void Commit();
    // Reopens the handle (commits first).
    void Reopen();
    // A payloads row with the given state, through the layer.
    void AddPayload(const std::string& code, int state = 2);

    std::unique_ptr<TempRoot> root_;
    PDBHandle* h_ = nullptr;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
// Null-terminated array of single texts as strings.
std::vector<std::string> Texts(const char* const* rows);
