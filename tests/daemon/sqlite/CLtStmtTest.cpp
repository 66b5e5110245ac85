#include "CLtConn.h"
#include "CLtException.h"
#include "CLtStmt.h"
#include "SqliteCli.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace {

class CLtStmtTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RunSqliteCli(path_, {"create table T (I INTEGER, S TEXT, B BLOB, R REAL, N)"}).ok);
    }

    std::string path_ = MakeTestDir("stmt") + "/t.db";
    // Opens its file on first use, after the set-up above.
    CLtConn conn_{path_};
};

TEST_F(CLtStmtTest, BindsStepsAndWritesWhatAnotherReaderSees)
{
    const unsigned char blob[] = {0x00, 0x27, 0xFF};
    CLtStmt insert(conn_.Handle(), "insert into T (I, S, B, R, N) values (?, ?, ?, ?, ?)");
    insert.BindInt(1, -42);
    EXPECT_EQ(insert.BindText(2, "it's"), SQLITE_OK);
    insert.BindBlob(3, sizeof blob, blob);
    // An INSERT is done at its first step; it never yields a row.
    EXPECT_FALSE(insert.Step());
    EXPECT_EQ(insert.LastInsertRowId(), 1);

    EXPECT_EQ(SqliteQuery(path_, "select I, S, hex(B), typeof(R), typeof(N) from T"),
              "-42|it's|0027FF|null|null");
}

TEST_F(CLtStmtTest, RendersEveryColumnTypeAsText)
{
    ASSERT_TRUE(RunSqliteCli(path_, {"insert into T values (7, 'x', x'01', 1.5, NULL)"}).ok);
    CLtStmt select(conn_.Handle(), "select I, S, B, R, N from T");
    ASSERT_TRUE(select.Step());
    ASSERT_EQ(select.ColumnCount(), 5);
    EXPECT_STREQ(select.ColumnName(3), "R");

    struct { int column; int type; const char* text; } cases[] = {
        {0, SQLITE_INTEGER, "7"},
        {1, SQLITE_TEXT, "x"},
        {2, SQLITE_BLOB, "<SQLITE_BLOB>"},
        {3, SQLITE_FLOAT, "Unknown col type 2"},
        {4, SQLITE_NULL, "<NULL>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(select.ColumnType(c.column), c.type) << c.column;
        EXPECT_EQ(select.ColumnAsText(c.column), c.text) << c.column;
    }
    EXPECT_EQ(select.ColumnInt(0), 7);
    EXPECT_EQ(select.ColumnString(1), "x");
    EXPECT_EQ(select.ColumnBytes(2), 1);
    EXPECT_EQ(*static_cast<const unsigned char*>(select.ColumnBlob(2)), 0x01);
    EXPECT_EQ(select.ColumnText(4), nullptr);
    try {
        select.ColumnString(4);
        FAIL() << "a NULL text must not read as a string";
    } catch (const CLtException& e) {
        EXPECT_EQ(e.Code(), -1);
    }
    EXPECT_FALSE(select.Step());
}

TEST_F(CLtStmtTest, EveryFailureIsAnExceptionWithSqlitesCodeAndText)
{
    ASSERT_TRUE(RunSqliteCli(path_, {"create table U (K INTEGER PRIMARY KEY, V TEXT NOT NULL)"}).ok);

    struct Case {
        const char* what;
        int code;
        const char* textPart;
        void (*run)(sqlite3*);
    };
    const Case cases[] = {
        {"no connection", 100, "Can't create statement without database",
         [](sqlite3*) { CLtStmt s(nullptr, "select 1"); }},
        {"bad SQL", SQLITE_ERROR, "syntax error",
         [](sqlite3* db) { CLtStmt s(db, "selec 1"); }},
        {"unknown table", SQLITE_ERROR, "no such table",
         [](sqlite3* db) { CLtStmt s(db, "select * from Nowhere"); }},
        {"parameter out of range", SQLITE_RANGE, "out of range",
         [](sqlite3* db) { CLtStmt s(db, "select ?"); s.BindInt(2, 1); }},
        {"constraint", SQLITE_CONSTRAINT, "NOT NULL",
         [](sqlite3* db) { CLtStmt s(db, "insert into U (K, V) values (1, NULL)"); s.Step(); }},
        {"failed text bind shows at step", SQLITE_CONSTRAINT, "NOT NULL",
         [](sqlite3* db) {
             CLtStmt s(db, "insert into U (K, V) values (2, ?)");
             EXPECT_EQ(s.BindText(5, "lost"), SQLITE_RANGE);
             s.Step();
         }},
    };
    for (const auto& c : cases) {
        try {
            c.run(conn_.Handle());
            ADD_FAILURE() << c.what << ": nothing thrown";
        } catch (const CLtException& e) {
            EXPECT_EQ(e.Code(), c.code) << c.what;
            EXPECT_NE(std::string(e.what()).find(c.textPart), std::string::npos)
                << c.what << ": " << e.what();
        }
    }
    EXPECT_EQ(SqliteQuery(path_, "select count(*) from U"), "0");
}

}  // namespace
