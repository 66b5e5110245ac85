#include "CLtConn.h"
#include "CLtException.h"
#include "CLtStmt.h"
#include "CLtStmtCache.h"
#include "SqliteCli.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The statements the connection holds, of one text or (null) of any.
int Statements(sqlite3* db, const char* sql = nullptr)
{
    int count = 0;
    for (sqlite3_stmt* stmt = sqlite3_next_stmt(db, nullptr); stmt; stmt = sqlite3_next_stmt(db, stmt))
        if (sql == nullptr || strcmp(sqlite3_sql(stmt), sql) == 0)
            ++count;
    return count;
}

// How often the connection's one statement of that text has been run.
int Runs(sqlite3* db, const char* sql)
{
    for (sqlite3_stmt* stmt = sqlite3_next_stmt(db, nullptr); stmt; stmt = sqlite3_next_stmt(db, stmt))
        if (strcmp(sqlite3_sql(stmt), sql) == 0)
            return sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_RUN, 0);
    return -1;
}

// The descriptors of this process open on a file: a connection that is
// closed while a statement remains is kept alive, file and all.
int OpenDescriptors(const std::string& path)
{
    char real[PATH_MAX];
    if (realpath(path.c_str(), real) == nullptr)
        return -1;
    int count = 0;
    DIR* fds = opendir("/proc/self/fd");
    while (struct dirent* entry = fds ? readdir(fds) : nullptr) {
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length > 0 && std::string(target, static_cast<size_t>(length)) == real)
            ++count;
    }
    if (fds)
        closedir(fds);
    return count;
}

// Every row of a statement, columns as text split by '|', rows by ';'.
std::string Rows(CLtStmt& stmt)
{
    std::string rows;
    while (stmt.Step()) {
        if (!rows.empty())
            rows += ';';
        for (int i = 0; i < stmt.ColumnCount(); ++i)
            rows += (i ? "|" : "") + stmt.ColumnAsText(i);
    }
    return rows;
}

class CLtStmtCacheTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RunSqliteCli(path_, {"create table T (V INTEGER)", "insert into T values (1), (2), (3)"}).ok);
    }

    std::string path_ = MakeTestDir("stmt-cache") + "/t.db";
    CLtConn conn_{path_};
};

TEST_F(CLtStmtCacheTest, ATextIsPreparedOnceAndEachUseStartsFromTheTopWithoutBindings)
{
    const char* sql = "select V, ?1 from T order by V";
    {
        CLtStmt first(conn_.Handle(), sql);
        first.BindInt(1, 7);
        ASSERT_TRUE(first.Step());
        EXPECT_EQ(first.ColumnAsText(1), "7");
        // Left after its first row.
    }
    // Given back reset, it holds no read lock that would keep a writer out.
    ASSERT_TRUE(RunSqliteCli(path_, {"insert into T values (4)"}).ok);
    {
        CLtStmt second(conn_.Handle(), sql);
        EXPECT_EQ(Rows(second), "1|<NULL>;2|<NULL>;3|<NULL>;4|<NULL>");
    }
    EXPECT_EQ(Statements(conn_.Handle(), sql), 1);
    EXPECT_EQ(Runs(conn_.Handle(), sql), 2);
}

TEST_F(CLtStmtCacheTest, NestedUsesOfOneTextEachGetTheirOwnStatement)
{
    const char* sql = "select V from T order by V";
    std::string seen;
    {
        CLtStmt outer(conn_.Handle(), sql);
        while (outer.Step()) {
            CLtStmt inner(conn_.Handle(), sql);
            seen += outer.ColumnAsText(0) + ":" + Rows(inner) + " ";
        }
    }
    EXPECT_EQ(seen, "1:1;2;3 2:1;2;3 3:1;2;3 ");
    // One statement is kept; the ones made for the nested uses are gone.
    EXPECT_EQ(Statements(conn_.Handle(), sql), 1);
}

TEST_F(CLtStmtCacheTest, KeepsAtMostItsBoundAndDropsTheLeastRecentlyUsed)
{
    sqlite3* db = conn_.Handle();
    auto text = [](size_t i) { return "select " + std::to_string(i); };
    auto use = [db](const std::string& sql) {
        CLtStmt stmt(db, sql.c_str());
        stmt.Step();
    };
    for (size_t i = 0; i < CLtStmtCache::kMaxStatements; ++i)
        use(text(i));
    use(text(0));
    use(text(CLtStmtCache::kMaxStatements));
    EXPECT_EQ(Statements(db), static_cast<int>(CLtStmtCache::kMaxStatements));
    EXPECT_EQ(Statements(db, text(0).c_str()), 1);
    EXPECT_EQ(Statements(db, text(1).c_str()), 0);

    // More texts in use at once than the bound: the idle ones make room,
    // those past the bound are the holders' own and go with them.
    {
        std::vector<std::unique_ptr<CLtStmt>> held;
        for (size_t i = 0; i < CLtStmtCache::kMaxStatements + 8; ++i)
            held.emplace_back(new CLtStmt(db, ("select 'held', " + std::to_string(i)).c_str()));
        EXPECT_EQ(Statements(db), static_cast<int>(CLtStmtCache::kMaxStatements + 8));
    }
    EXPECT_EQ(Statements(db), static_cast<int>(CLtStmtCache::kMaxStatements));
}

TEST_F(CLtStmtCacheTest, ClosingAndReopeningLetGoOfEveryStatementAndTheFile)
{
    const char* sql = "select count(*) from T";
    auto count = [this, sql]() {
        CLtStmt stmt(conn_.Handle(), sql);
        return stmt.Step() ? stmt.ColumnInt(0) : -1;
    };
    EXPECT_EQ(count(), 3);
    EXPECT_EQ(OpenDescriptors(path_), 1);
    conn_.Open();
    EXPECT_EQ(Statements(conn_.Handle(), sql), 0);
    EXPECT_EQ(count(), 3);
    EXPECT_EQ(OpenDescriptors(path_), 1);
    conn_.Close();
    EXPECT_EQ(OpenDescriptors(path_), 0);

    // A statement still in use when its connection closes is its holder's
    // to finalise; the file goes with it.
    {
        CLtStmt held(conn_.Handle(), sql);
        conn_.Close();
        ASSERT_TRUE(held.Step());
        EXPECT_EQ(held.ColumnInt(0), 3);
    }
    EXPECT_EQ(OpenDescriptors(path_), 0);
    EXPECT_EQ(count(), 3);
}

TEST_F(CLtStmtCacheTest, AConnectionOpenedDirectlyKeepsNoStatements)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    {
        CLtStmt stmt(db, "select V from T");
        EXPECT_TRUE(stmt.Step());
    }
    EXPECT_EQ(Statements(db), 0);
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
}

TEST_F(CLtStmtCacheTest, AKeptStatementFollowsSchemaChangesMadeElsewhere)
{
    const char* sql = "select * from T order by 1";
    struct {
        const char* change;
        const char* rows;
    } cases[] = {
        {"select 1", "1;2;3"},
        {"alter table T add column W default 'w'", "1|w;2|w;3|w"},
        {"drop table T; create table T (X, Y); insert into T values ('x', 'y')", "x|y"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(RunSqliteCli(path_, {c.change}).ok) << c.change;
        CLtStmt stmt(conn_.Handle(), sql);
        EXPECT_EQ(Rows(stmt), c.rows) << c.change;
    }
    ASSERT_TRUE(RunSqliteCli(path_, {"drop table T"}).ok);
    try {
        CLtStmt stmt(conn_.Handle(), sql);
        stmt.Step();
        FAIL() << "read a dropped table";
    } catch (const CLtException& e) {
        EXPECT_EQ(e.Code(), SQLITE_ERROR);
        EXPECT_EQ(e.Message(), "no such table: T");
    }
}

TEST_F(CLtStmtCacheTest, AFailureOfAKeptStatementKeepsItsMessageOnEveryUse)
{
    ASSERT_TRUE(RunSqliteCli(path_, {"create unique index TV on T (V)"}).ok);
    for (int use = 0; use < 2; ++use) {
        try {
            CLtStmt insert(conn_.Handle(), "insert into T values (?1)");
            insert.BindInt(1, 2);
            insert.Step();
            FAIL() << "inserted a duplicate";
        } catch (const CLtException& e) {
            EXPECT_EQ(e.Code(), SQLITE_CONSTRAINT) << use;
            EXPECT_EQ(e.Message(), "UNIQUE constraint failed: T.V") << use;
        }
    }
    EXPECT_EQ(SqliteQuery(path_, "select group_concat(V) from T"), "1,2,3");
}

}  // namespace
