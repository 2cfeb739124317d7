#include <gtest/gtest.h>
#include <sqlite3.h>

// The toolchain and the SQLite runtime the whole build relies on.
TEST(Skeleton, SqliteIsThreadSafe)
{
    EXPECT_NE(sqlite3_threadsafe(), 0);
}
