/*
 * Opens a database in a temporary root for each test and closes it afterwards; the helpers work on
 * that same handle.
 */
#include "pdb_test_support.h"

#include <unistd.h>

void PdbTest::SetUp()
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the database folders are created as root only";
    root_ = std::make_unique<TempRoot>();
    ASSERT_EQ(PDBOpen(&h_), kSqlOk);
    ASSERT_NE(h_, nullptr);
}

void PdbTest::TearDown()
{
    // The close comes before the root is removed because it commits into it. A skipped SetUp
    // leaves h_ null.
    if (h_ != nullptr)
        PDBClose(h_);
    h_ = nullptr;
    root_.reset();
}

void PdbTest::Commit()
{
    ASSERT_EQ(PDBCommit(h_), kSqlOk);
}

void PdbTest::Reopen()
{
    ASSERT_EQ(PDBClose(h_), kSqlOk);
    h_ = nullptr;
    ASSERT_EQ(PDBOpen(&h_), kSqlOk);
}

void PdbTest::AddPayload(const std::string& code, int state)
{
    ASSERT_EQ(PDBAddPayload(h_, code.c_str(), "Family", ("Product " + code).c_str(), "1.0", "sig", nullptr, nullptr),
              kSqlOk);
    if (state != 0) {
        ASSERT_EQ(PDBUpdateInstallState(h_, code.c_str(), state), kSqlOk);
    }
}
