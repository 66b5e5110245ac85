// A bus caller's SQL on the daemon's connection: what it may do, what it is
// refused, the bounds of its work, and that the daemon's own statements on
// the same connection never meet the caller's limits.
#include "CLtCallerStatement.h"
#include "CLtConn.h"
#include "CLtException.h"
#include "CLtStmt.h"
#include "CLtTransaction.h"
#include "SqliteCli.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

typedef std::vector<std::string> Row;

constexpr int64_t kHourUs = 3600LL * 1000 * 1000;

class CLtCallerStatementTest : public testing::Test {
protected:
    void SetUp() override
    {
        unlink(path_.c_str());
        ASSERT_TRUE(RunSqliteCli(path_, {".read " CORVANE_EMAIL2_SQL,
                                         "insert into QXMSYSTEMSETTINGS values (16777217, '60')",
                                         "insert into EDITLOG(ETYPE, FOLDER, SITEM, ARG1) values (1, 2, 3, 4)"})
                        .ok);
        // Only the test of the time allowance meets it: the others must not
        // depend on the machine's speed.
        CLtCallerStatement::s_TimeAllowanceUs = kHourUs;
        savedNow_ = CLtCallerStatement::s_Now;
    }
    void TearDown() override
    {
        CLtCallerStatement::s_StepAllowance = CLtCallerStatement::kDefaultStepAllowance;
        CLtCallerStatement::s_TimeAllowanceUs = CLtCallerStatement::kDefaultTimeAllowanceUs;
        CLtCallerStatement::s_TemporaryAllowance = CLtCallerStatement::kDefaultTemporaryAllowance;
        CLtCallerStatement::s_Now = savedNow_;
    }

    // Every row of the caller's statement, or the failure's text.
    std::string Run(const std::string& sql, std::vector<Row>* rows = nullptr)
    {
        try {
            CLtCallerStatement statement(conn_.Handle(), sql);
            Row row;
            while (statement.NextRow(row))
                if (rows)
                    rows->push_back(row);
            return "ok";
        } catch (const CLtException& e) {
            return e.Message();
        }
    }

    std::string dir_ = MakeTestDir("caller");
    std::string path_ = dir_ + "/mail.db";
    CLtConn conn_{path_};
    int64_t (*savedNow_)() = nullptr;
};

struct StatementCase {
    const char* m_Sql;
    const char* m_Answer;   // "ok" or a part of the failure's text
};

void PrintTo(const StatementCase& c, std::ostream* out)
{
    *out << c.m_Sql;
}

class CallerStatementCases : public CLtCallerStatementTest, public testing::WithParamInterface<StatementCase> {};

TEST_P(CallerStatementCases, AnswersAsExpectedAndLeavesTheDatabaseAlone)
{
    const std::string schema = SqliteQuery(path_, "select group_concat(name) from sqlite_master");
    // The texts name the test's own directory as DIR.
    std::string sql = GetParam().m_Sql;
    size_t dir = sql.find("DIR");
    if (dir != std::string::npos)
        sql.replace(dir, 3, dir_);
    const std::string answer = Run(sql);
    if (std::string(GetParam().m_Answer) == "ok")
        EXPECT_EQ(answer, "ok");
    else
        EXPECT_NE(answer.find(GetParam().m_Answer), std::string::npos) << answer;
    // Nothing reached outside the mail tables.
    struct stat st;
    EXPECT_NE(stat((dir_ + "/copy.db").c_str(), &st), 0);
    EXPECT_EQ(SqliteQuery(path_, "select group_concat(name) from sqlite_master"), schema);
    EXPECT_EQ(SqliteQuery(path_, "select count(*) from QXMSYSTEMSETTINGS"), "1");
    // The connection is not left inside a transaction.
    EXPECT_NE(sqlite3_get_autocommit(conn_.Handle()), 0);
}

// SQLite's texts for what the authorizer refused.
const char kRefused[] = "not authorized";
const char kDenied[] = "authorization denied";

INSTANTIATE_TEST_SUITE_P(
    Table, CallerStatementCases,
    testing::Values(
        StatementCase{"select count(*) from FOLDERS", "ok"},
        StatementCase{"select ID, ETYPE from EDITLOG", "ok"},
        StatementCase{"update EDITLOG set ARG1 = 5 where ETYPE = 1", "ok"},
        StatementCase{"insert into EDITLOG(ETYPE, FOLDER, SITEM, ARG1) values (9, 9, 9, 9)", "ok"},
        StatementCase{"with recursive c(x) as (select 1 union all select x + 1 from c where x < 100) "
                      "select sum(x) from c",
                      "ok"},
        StatementCase{"pragma table_info(FOLDERS)", "ok"},
        StatementCase{"pragma user_version", "ok"},
        StatementCase{"VACUUM", kDenied},
        StatementCase{"VACUUM INTO 'DIR/copy.db'", kDenied},
        StatementCase{"ATTACH DATABASE 'DIR/copy.db' AS other", kRefused},
        StatementCase{"DETACH DATABASE main", kRefused},
        StatementCase{"BEGIN", kRefused},
        StatementCase{"COMMIT", kRefused},
        StatementCase{"ROLLBACK", kRefused},
        StatementCase{"SAVEPOINT s", kRefused},
        StatementCase{"RELEASE s", kRefused},
        StatementCase{"PRAGMA writable_schema = 1", kRefused},
        StatementCase{"PRAGMA journal_mode = OFF", kRefused},
        StatementCase{"PRAGMA wal_checkpoint", kRefused},
        StatementCase{"select load_extension('DIR/evil.so')", kRefused},
        StatementCase{"select fts3_tokenizer('simple')", kRefused},
        StatementCase{"create table X (A)", kRefused},
        StatementCase{"create temp table X (A)", kRefused},
        StatementCase{"drop table EDITLOG", kRefused},
        StatementCase{"alter table EDITLOG add column X", kRefused},
        StatementCase{"create index X on EDITLOG(ARG1)", kRefused},
        StatementCase{"ANALYZE", kRefused},
        StatementCase{"REINDEX", kRefused},
        StatementCase{"select * from QXMSYSTEMSETTINGS", "access to QXMSYSTEMSETTINGS.IKEY is prohibited"},
        StatementCase{"select count(*) from qxmuserserversettings", kRefused},
        StatementCase{"delete from QXMSYSTEMSETTINGS", kRefused},
        StatementCase{"delete from sqlite_master", "may not be modified"},
        StatementCase{"update EDITLOG set ARG1 = 1 returning ID",
                      "a statement that changes the database returns no rows here"},
        StatementCase{"select 1; drop table EDITLOG", "one statement at a time"},
        StatementCase{"select 1; -- just a comment", "ok"},
        StatementCase{"  -- nothing", "no statement"},
        StatementCase{"select nonsense from", "incomplete input"},
        StatementCase{"select * from NOSUCHTABLE", "no such table: NOSUCHTABLE"},
        StatementCase{"select randomblob(2000000)", "string or blob too big"},
        StatementCase{"select randomblob(900000), randomblob(900000), randomblob(900000), randomblob(900000), "
                      "randomblob(900000), randomblob(900000)",
                      "out of memory"},
        StatementCase{"with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) from c",
                      "the statement ran past its allowance of work"}));

TEST_F(CLtCallerStatementTest, RowsComeOneAtATimeAsColumnTexts)
{
    std::vector<Row> rows;
    EXPECT_EQ(Run("select ID, ETYPE, NULL, x'00', 1.5 from EDITLOG", &rows), "ok");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (Row{"1", "1", "<NULL>", "<SQLITE_BLOB>", "Unknown col type 2"}));
}

// Each call has its own allowance: a long result read in short calls goes
// on, one call that steps too far ends the statement.
TEST_F(CLtCallerStatementTest, TheAllowanceOfWorkIsPerCall)
{
    CLtCallerStatement::s_StepAllowance = 20000;
    CLtCallerStatement statement(conn_.Handle(),
                                 "with recursive c(x) as (select 1 union all select x + 1 from c where x < 5000) "
                                 "select x from c");
    Row row;
    int rows = 0;
    for (int call = 0; call < 100 && !statement.Done(); ++call) {
        statement.NewCall();
        for (int i = 0; i < 50 && statement.NextRow(row); ++i)
            ++rows;
    }
    EXPECT_EQ(rows, 5000);

    CLtCallerStatement greedy(conn_.Handle(),
                              "with recursive c(x) as (select 1 union all select x + 1 from c where x < 5000) "
                              "select x from c");
    try {
        while (greedy.NextRow(row))
            ++rows;
        ADD_FAILURE() << "not stopped";
    } catch (const CLtException& e) {
        EXPECT_EQ(e.Code(), SQLITE_INTERRUPT);
    }
    EXPECT_TRUE(greedy.Done());
}

// A sort far larger than the page cache spills to temporary files outside
// the daemon home; a caller's statement may write only so much there, and the
// daemon's own statements are not counted.
TEST_F(CLtCallerStatementTest, SpillingPastTheTemporaryAllowanceIsRefused)
{
    CLtCallerStatement::s_TemporaryAllowance = 1024 * 1024;
    const std::string sort = "with recursive c(x) as (select 1 union all select x + 1 from c where x < 400) "
                             "select x, randomblob(20000) from c order by randomblob(8)";
    EXPECT_EQ(Run(sort), "the statement ran past its allowance of temporary storage");
    EXPECT_EQ(Run("with recursive c(x) as (select 1 union all select x + 1 from c where x < 20) "
                  "select x, randomblob(20000) from c order by randomblob(8)"),
              "ok");

    CLtStmt own(conn_.Handle(), (sort + " limit 1").c_str());
    EXPECT_TRUE(own.Step());
}

// Steps that each cost much (values of the largest size made again and
// again) run out of time long before they run out of steps; the clock is the
// test's, one millisecond a look.
int64_t s_TestMicroseconds = 0;

int64_t SteppingClock()
{
    s_TestMicroseconds += 1000;
    return s_TestMicroseconds;
}

TEST_F(CLtCallerStatementTest, ACallEndsWhenItsTimeIsOut)
{
    CLtCallerStatement::s_Now = SteppingClock;
    CLtCallerStatement::s_TimeAllowanceUs = 50 * 1000;
    const std::string slow = "with recursive c(x) as (select 1 union all select x + 1 from c where x < 3000) "
                             "select length(hex(zeroblob(1000))) from c";
    EXPECT_EQ(Run(slow), "the statement ran past its allowance of time");

    // Each call has its own time: read in short calls the result goes on.
    CLtCallerStatement statement(conn_.Handle(), slow);
    Row row;
    int rows = 0;
    for (int call = 0; call < 3000 && !statement.Done(); ++call) {
        statement.NewCall();
        for (int i = 0; i < 5 && statement.NextRow(row); ++i)
            ++rows;
    }
    EXPECT_EQ(rows, 3000);
}

// The daemon's own statements on the connection, prepared and run while a
// caller's statement stands open between calls, meet none of its limits; and
// the daemon's transaction commits around it.
TEST_F(CLtCallerStatementTest, TheDaemonsOwnStatementsAreUnaffected)
{
    ASSERT_TRUE(RunSqliteCli(path_, {"insert into EDITLOG(ETYPE, FOLDER, SITEM, ARG1) values (5, 6, 7, 8)"}).ok);
    CLtCallerStatement::s_StepAllowance = 2000;
    CLtCallerStatement statement(conn_.Handle(), "select ID from EDITLOG order by ID");
    // Stepped once: its read stays open across the daemon's transaction.
    Row row;
    ASSERT_TRUE(statement.NextRow(row));
    EXPECT_EQ(row, Row{"1"});
    {
        CLtTransaction transaction(conn_.Handle());
        CLtStmt settings(conn_.Handle(), "insert into QXMSYSTEMSETTINGS values (16777218, '10')");
        settings.Step();
        CLtStmt temp(conn_.Handle(), "create temp table SCRATCH (A)");
        temp.Step();
        CLtStmt counting(conn_.Handle(),
                         "with recursive c(x) as (select 1 union all select x + 1 from c where x < 100000) "
                         "select count(*) from c");
        ASSERT_TRUE(counting.Step());
        EXPECT_EQ(counting.ColumnInt(0), 100000);
        transaction.Commit();
    }
    CLtStmt blob(conn_.Handle(), "select length(randomblob(3000000))");
    ASSERT_TRUE(blob.Step());
    EXPECT_EQ(blob.ColumnInt(0), 3000000);

    statement.NewCall();
    ASSERT_TRUE(statement.NextRow(row));
    EXPECT_EQ(row, Row{"2"});
    EXPECT_FALSE(statement.NextRow(row));
    EXPECT_EQ(SqliteQuery(path_, "select count(*) from QXMSYSTEMSETTINGS"), "2");
}

// A caller's change inside a transaction the daemon holds open would be
// undone with it when interrupted: refused then; reading goes on.
TEST_F(CLtCallerStatementTest, ChangesWaitForTheDaemonsTransaction)
{
    CLtTransaction transaction(conn_.Handle());
    EXPECT_EQ(Run("update EDITLOG set ARG1 = 7"), "the mail database is in a transaction of the daemon");
    EXPECT_EQ(Run("select * from EDITLOG"), "ok");
    transaction.Commit();
    EXPECT_EQ(Run("update EDITLOG set ARG1 = 7"), "ok");
    EXPECT_EQ(SqliteQuery(path_, "select ARG1 from EDITLOG"), "7");
}

TEST_F(CLtCallerStatementTest, AStatementOfAReopenedConnectionEnds)
{
    CLtCallerStatement statement(conn_.Handle(), "select ID from EDITLOG");
    conn_.Open();
    Row row;
    EXPECT_THROW(statement.NextRow(row), CLtException);
    EXPECT_TRUE(statement.Done());
}

}  // namespace
