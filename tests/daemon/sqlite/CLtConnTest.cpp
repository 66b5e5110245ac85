#include "CLtConn.h"
#include "CLtException.h"
#include "CLtStmt.h"
#include "GLogCapture.h"
#include "LtTrace.h"
#include "SqliteCli.h"
#include "SqliteLockHolder.h"
#include "TestDeadline.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>

#include <memory>
#include <string>

namespace {

bool FileExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST(CLtConnTest, InstanceIsTheLastConnectionAndIsClearedWhenItGoes)
{
    EXPECT_EQ(CLtConn::Instance(), nullptr);
    auto first = std::make_unique<CLtConn>("a.db");
    EXPECT_EQ(CLtConn::Instance(), first.get());
    {
        CLtConn second("b.db");
        EXPECT_EQ(CLtConn::Instance(), &second);
    }
    // The destroyed one is not handed out; the older one is not reinstated.
    EXPECT_EQ(CLtConn::Instance(), nullptr);
    CLtConn third("c.db");
    first.reset();
    EXPECT_EQ(CLtConn::Instance(), &third);
}

TEST(CLtConnTest, OpensOnFirstUseAndReopensAfterClose)
{
    const std::string path = MakeTestDir("conn") + "/mail.db";
    CLtConn conn(path);
    EXPECT_FALSE(FileExists(path));
    {
        CLtStmt create(conn.Handle(), "create table T (V)");
        create.Step();
    }
    EXPECT_TRUE(FileExists(path));

    conn.Close();
    {
        CLtStmt insert(conn.Handle(), "insert into T values (1)");
        insert.Step();
    }
    conn.Open();   // closes and opens the file again
    CLtStmt count(conn.Handle(), "select count(*) from T");
    ASSERT_TRUE(count.Step());
    EXPECT_EQ(count.ColumnInt(0), 1);
}

TEST(CLtConnTest, AFileThatCannotBeOpenedThrowsAndLeavesNoHandle)
{
    CLtConn conn(MakeTestDir("conn-fail") + "/missing/dir/mail.db");
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            conn.Handle();
            FAIL() << "opened a file in a missing directory";
        } catch (const CLtException& e) {
            EXPECT_EQ(e.Code(), SQLITE_CANTOPEN);
            EXPECT_FALSE(e.Message().empty());
        }
    }
}

// Statements are traced as written: a bound password stays out of the log.
TEST(CLtConnTest, TheTraceLogsStatementTextsOnlyWhileSwitchedOn)
{
    CLtConn conn(MakeTestDir("trace") + "/mail.db");
    LtInstallTrace(conn.Handle());
    GLogCapture log;
    {
        CLtStmt quiet(conn.Handle(), "select 1");
        quiet.Step();
    }
    LtSqlTrace = true;
    {
        CLtStmt traced(conn.Handle(), "select ?, ?, ?");
        traced.BindText(1, "s3cret-password");
        traced.BindInt(2, 4242);
        traced.BindBlob(3, 4, "blob");
        traced.Step();
    }
    LtSqlTrace = false;
    EXPECT_EQ(log.At(G_LOG_LEVEL_MESSAGE), std::vector<std::string>{"SQL:select ?, ?, ?"});
}

// The lock holder's own row, written inside its lock.
const char kHolderInsert[] = "insert into T values ('holder');";

class BusyWaitTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(RunSqliteCli(path_, {"create table T (V TEXT)"}).ok); }
    void TearDown() override
    {
        CLtConn::s_BusyWaitMillis = CLtConn::kDefaultBusyWaitMillis;
        CLtConn::s_BusyMaxRounds = CLtConn::kDefaultBusyMaxRounds;
    }

    // The busy handler's round numbers, in the order logged.
    static std::vector<int> Rounds(const GLogCapture& log)
    {
        std::vector<int> rounds;
        const std::string prefix = "Database BUSY, sqliteDefaultBusyCallback ";
        for (const auto& text : log.At(G_LOG_LEVEL_MESSAGE))
            if (text.compare(0, prefix.size(), prefix) == 0)
                rounds.push_back(std::stoi(text.substr(prefix.size())));
        return rounds;
    }

    std::string path_ = MakeTestDir("busy") + "/mail.db";
};

TEST_F(BusyWaitTest, AStatementWaitsForAnotherProcessesLockAndThenSucceeds)
{
    // Rounds of 0.1 s for far longer than the holder needs, however slow
    // the machine; the holder commits by itself after its hold.
    CLtConn::s_BusyWaitMillis = 100;
    CLtConn::s_BusyMaxRounds = kOutcomeDeadlineMs / CLtConn::s_BusyWaitMillis;
    CLtConn conn(path_);
    CLtStmt insert(conn.Handle(), "insert into T values ('daemon')");
    SqliteLockHolder holder(path_, 5, kHolderInsert);
    ASSERT_TRUE(holder.Locked());

    GLogCapture log;
    EXPECT_FALSE(insert.Step());
    EXPECT_TRUE(holder.Release());

    std::vector<int> rounds = Rounds(log);
    ASSERT_FALSE(rounds.empty());
    for (size_t i = 0; i < rounds.size(); ++i)
        EXPECT_EQ(rounds[i], static_cast<int>(i));
    EXPECT_LT(rounds.back(), CLtConn::s_BusyMaxRounds);
    EXPECT_EQ(SqliteQuery(path_, "select V from T order by rowid"), "holder\ndaemon");
}

TEST_F(BusyWaitTest, AStatementGivesUpAfterTheLastRoundWithBusy)
{
    CLtConn::s_BusyWaitMillis = 20;
    CLtConn::s_BusyMaxRounds = 3;
    CLtConn conn(path_);
    CLtStmt insert(conn.Handle(), "insert into T values ('daemon')");
    SqliteLockHolder holder(path_, 0, kHolderInsert);
    ASSERT_TRUE(holder.Locked());

    GLogCapture log;
    try {
        insert.Step();
        FAIL() << "the lock was never free";
    } catch (const CLtException& e) {
        EXPECT_EQ(e.Code(), SQLITE_BUSY);
        EXPECT_STREQ(e.what(), "BUSY");
    }
    EXPECT_TRUE(holder.Release());

    EXPECT_EQ(Rounds(log), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(log.At(G_LOG_LEVEL_WARNING), std::vector<std::string>{"Database BUSY, thrown"});
    EXPECT_EQ(SqliteQuery(path_, "select V from T"), "holder");
}

}  // namespace
