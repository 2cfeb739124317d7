// The payload-database tests' fixture: a private compat root with an open
// pdb.db.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "setup/model/PDB.h"
#include "tests/sql/db_test_support.h"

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
