#include "CLtConn.h"
#include "CLtException.h"
#include "CLtStmt.h"
#include "CLtTransaction.h"
#include "GLogCapture.h"
#include "SqliteCli.h"
#include "SqliteLockHolder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

class CLtTransactionTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(RunSqliteCli(path_, {"create table T (V INTEGER)"}).ok); }

    void Insert(int value)
    {
        CLtStmt insert(conn_.Handle(), "insert into T values (?)");
        insert.BindInt(1, value);
        insert.Step();
    }
    std::string Rows() { return SqliteQuery(path_, "select group_concat(V) from (select V from T order by rowid)"); }

    // Makes every ROLLBACK of the connection fail with SQLITE_AUTH.
    void RefuseRollback(bool refuse)
    {
        sqlite3_set_authorizer(
            conn_.Handle(),
            refuse ? +[](void*, int action, const char* what, const char*, const char*, const char*) {
                return action == SQLITE_TRANSACTION && std::string(what) == "ROLLBACK" ? SQLITE_DENY
                                                                                       : SQLITE_OK;
            }
                   : nullptr,
            nullptr);
    }

    std::string path_ = MakeTestDir("transaction") + "/t.db";
    CLtConn conn_{path_};
};

TEST_F(CLtTransactionTest, CommitKeepsTheWork)
{
    CLtTransaction transaction(conn_.Handle());
    Insert(1);
    Insert(2);
    EXPECT_EQ(Rows(), "<NULL>");   // another reader sees nothing before the commit
    transaction.Commit();
    EXPECT_EQ(Rows(), "1,2");
}

TEST_F(CLtTransactionTest, AnExceptionBeforeTheCommitUndoesTheWork)
{
    Insert(1);
    try {
        CLtTransaction transaction(conn_.Handle());
        Insert(2);
        CLtStmt bad(conn_.Handle(), "insert into Nowhere values (3)");
        transaction.Commit();
    } catch (const CLtException& e) {
        EXPECT_EQ(e.Code(), SQLITE_ERROR);
    }
    EXPECT_EQ(Rows(), "1");
    EXPECT_TRUE(sqlite3_get_autocommit(conn_.Handle()));
}

TEST_F(CLtTransactionTest, AFailedCommitIsRolledBackByTheGuard)
{
    ASSERT_TRUE(RunSqliteCli(path_, {"create table P (K INTEGER PRIMARY KEY)",
                                     "create table C (R INTEGER REFERENCES P(K) DEFERRABLE INITIALLY DEFERRED)"})
                    .ok);
    CLtStmt(conn_.Handle(), "PRAGMA foreign_keys = ON").Step();
    {
        CLtTransaction transaction(conn_.Handle());
        Insert(1);
        CLtStmt(conn_.Handle(), "insert into C values (99)").Step();   // checked at COMMIT
        try {
            transaction.Commit();
            FAIL() << "the commit broke a foreign key";
        } catch (const CLtException& e) {
            EXPECT_EQ(e.Code(), SQLITE_CONSTRAINT);
        }
        EXPECT_FALSE(sqlite3_get_autocommit(conn_.Handle()));
    }
    EXPECT_TRUE(sqlite3_get_autocommit(conn_.Handle()));
    EXPECT_EQ(Rows(), "<NULL>");
    EXPECT_EQ(SqliteQuery(path_, "select count(*) from C"), "0");
}

// Another process reads across the batch, so its COMMIT is refused: the
// guard rolls the work back as the failure leaves it, before anyone hears
// of it, so the connection holds no lock a third process would wait on and
// nothing answered as not stored is committed later.
TEST_F(CLtTransactionTest, ACommitAReaderRefusesLeavesNoLockAndNoWork)
{
    CLtConn::SetLoopRunning(true);
    Insert(1);
    {
        SqliteLockHolder reader(path_, 0, "", SqliteLockHolder::Hold::Read);
        ASSERT_TRUE(reader.Locked());
        bool refused = false;
        try {
            CLtTransaction transaction(conn_.Handle());
            Insert(2);
            transaction.Commit();
        } catch (const CLtException& e) {
            refused = (e.Code() & 0xff) == SQLITE_BUSY;
        }
        EXPECT_TRUE(refused);
        EXPECT_TRUE(sqlite3_get_autocommit(conn_.Handle()));
        const SqliteCliResult third = RunSqliteCli(path_, {".timeout 0", "select group_concat(V) from T"});
        EXPECT_TRUE(third.ok) << third.errors;
        EXPECT_EQ(third.output, "1\n");
        EXPECT_TRUE(reader.Release());
    }
    Insert(3);
    EXPECT_EQ(Rows(), "1,3");
    CLtConn::SetLoopRunning(false);
}

// The connection closed under an open guard (and opened again, possibly at
// the same address): the work went with the old handle, the lock with it,
// and the guard neither commits nor rolls back anything of the new one.
TEST_F(CLtTransactionTest, AGuardWhoseConnectionClosedCommitsNothing)
{
    std::unique_ptr<CLtTransaction> gone(new CLtTransaction(conn_.Handle()));
    Insert(1);
    conn_.Close();
    EXPECT_TRUE(RunSqliteCli(path_, {".timeout 0", "insert into T values (2)"}).ok);
    CLtTransaction next(conn_.Handle());
    Insert(3);
    try {
        gone->Commit();
        FAIL() << "a transaction of a closed connection committed";
    } catch (const CLtException& e) {
        EXPECT_EQ(e.Code(), SQLITE_ABORT);
    }
    gone.reset();
    EXPECT_FALSE(sqlite3_get_autocommit(conn_.Handle()));
    next.Commit();
    EXPECT_EQ(Rows(), "2,3");
}

TEST_F(CLtTransactionTest, WithoutConnectionOrInsideAnotherTransactionNothingBegins)
{
    try {
        CLtTransaction transaction(nullptr);
        FAIL();
    } catch (const CLtException& e) {
        EXPECT_EQ(e.Code(), 100);
        EXPECT_STREQ(e.what(), "Can't begin transaction without database");
    }

    CLtTransaction outer(conn_.Handle());
    Insert(1);
    try {
        CLtTransaction inner(conn_.Handle());
        FAIL();
    } catch (const CLtException& e) {
        EXPECT_EQ(e.Code(), SQLITE_ERROR);
    }
    // The guard that failed to begin rolled nothing back.
    outer.Commit();
    EXPECT_EQ(Rows(), "1");
}

TEST_F(CLtTransactionTest, AFailedRollbackWhileUnwindingIsLoggedNotFatal)
{
    GLogCapture log;
    try {
        CLtTransaction transaction(conn_.Handle());
        Insert(1);
        RefuseRollback(true);
        throw std::runtime_error("work failed");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "work failed");
    }
    ASSERT_EQ(log.At(G_LOG_LEVEL_WARNING).size(), 1u);
    EXPECT_NE(log.At(G_LOG_LEVEL_WARNING)[0].find("ROLLBACK failed"), std::string::npos);
    RefuseRollback(false);
    CLtStmt(conn_.Handle(), "ROLLBACK").Step();
}

TEST_F(CLtTransactionTest, AFailedRollbackOutsideUnwindingIsThrown)
{
    try {
        CLtTransaction transaction(conn_.Handle());
        Insert(1);
        RefuseRollback(true);
    } catch (const CLtException& e) {
        EXPECT_EQ(e.Code(), SQLITE_AUTH);
    }
    RefuseRollback(false);
    EXPECT_FALSE(sqlite3_get_autocommit(conn_.Handle()));
    CLtStmt(conn_.Handle(), "ROLLBACK").Step();
    EXPECT_EQ(Rows(), "<NULL>");
}

}  // namespace
