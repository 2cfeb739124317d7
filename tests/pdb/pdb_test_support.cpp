#include "pdb_test_support.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempRoot::TempRoot() {
    char templ[] = "/tmp/pdb-test-XXXXXX";
    if (mkdtemp(templ) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    root_ = templ;
    setenv("ZCOMPAT_ROOT", root_.c_str(), 1);
    std::filesystem::create_directories(root_ + "/Library/Application Support");
}

TempRoot::~TempRoot() {
    unsetenv("ZCOMPAT_ROOT");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

RawDb::RawDb(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open " + path);
    sqlite3_busy_timeout(db_, 2000);
}

RawDb::~RawDb() { sqlite3_close(db_); }

void RawDb::Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string text = error != nullptr ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(sql + ": " + text);
    }
}

std::vector<std::string> RawDb::Rows(const std::string& sql) {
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
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
            row += text != nullptr ? text : "<null>";
        }
        rows.push_back(row);
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE)
        throw std::runtime_error(sql + ": step failed");
    return rows;
}

std::string RawDb::Value(const std::string& sql) {
    auto rows = Rows(sql);
    return rows.empty() ? std::string("<none>") : rows.front();
}

std::vector<std::string> RawDb::Dump() {
    std::vector<std::string> all;
    for (const auto& table : Rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
        for (const auto& row : Rows("SELECT * FROM \"" + table + "\" ORDER BY 1, 2"))
            all.push_back(table + ": " + row);
    }
    return all;
}

void PdbTest::SetUp() {
    if (geteuid() != 0)
        GTEST_SKIP() << "the database folders are created as root only";
    root_ = std::make_unique<TempRoot>();
    ASSERT_EQ(PDBOpen(&h_), kSqlOk);
    ASSERT_NE(h_, nullptr);
}

void PdbTest::TearDown() {
    if (h_ != nullptr)
        PDBClose(h_);
    h_ = nullptr;
    root_.reset();
}

void PdbTest::Commit() { ASSERT_EQ(PDBCommit(h_), kSqlOk); }

void PdbTest::Reopen() {
    ASSERT_EQ(PDBClose(h_), kSqlOk);
    h_ = nullptr;
    ASSERT_EQ(PDBOpen(&h_), kSqlOk);
}

void PdbTest::AddPayload(const std::string& code, int state) {
    ASSERT_EQ(PDBAddPayload(h_, code.c_str(), "Family", ("Product " + code).c_str(), "1.0", "sig", nullptr, nullptr),
              kSqlOk);
    if (state != 0) {
        ASSERT_EQ(PDBUpdateInstallState(h_, code.c_str(), state), kSqlOk);
    }
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::vector<std::string> Texts(const char* const* rows) {
    std::vector<std::string> out;
    if (rows == nullptr)
        return out;
    for (const char* const* p = rows; *p != nullptr; ++p)
        out.emplace_back(*p);
    return out;
}
