// The sqlite3 tool as the tests' database peer, with the database another
// process's for a moment: fixtures written while a daemon starts or syncs.
#include <gtest/gtest.h>

#include "SqliteCli.h"
#include "SqliteLockHolder.h"

// A second process holds the database for a second and commits by itself;
// the tool's write waits for it instead of failing with "database is locked".
TEST(SqliteCli, AWriteWaitsForAnotherProcessesLock)
{
    const std::string db = MakeTestDir("cli") + "/mail.db";
    ASSERT_TRUE(RunSqliteCli(db, {"create table T (V TEXT)"}).ok);
    SqliteLockHolder holder(db, 1, "insert into T values ('holder');");
    ASSERT_TRUE(holder.Locked());
    SqliteCliResult written = RunSqliteCli(db, {"insert into T values ('fixture')"});
    EXPECT_TRUE(written.ok) << written.errors;
    EXPECT_TRUE(holder.Release());
    EXPECT_EQ(SqliteQuery(db, "select V from T order by rowid"), "holder\nfixture");
}
