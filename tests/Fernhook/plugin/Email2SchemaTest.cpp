// The schema file, created and read back by the sqlite3 command-line tool.
#include "SqliteCli.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class Email2SchemaTest : public testing::Test {
protected:
    void SetUp() override
    {
        SqliteCliResult created = RunSqliteCli(db_, {".read " CORVANE_EMAIL2_SQL});
        ASSERT_TRUE(created.ok) << created.errors;
        ASSERT_EQ(created.errors, "");
    }

    std::vector<std::string> Columns(const std::string& table)
    {
        return Lines(SqliteQuery(db_, "select upper(name) from pragma_table_info('" + table + "') order by cid"));
    }

    std::string db_ = MakeTestDir("schema") + "/kplex_mailstore.db";
};

TEST_F(Email2SchemaTest, CreatesASoundDatabase)
{
    EXPECT_EQ(SqliteQuery(db_, "PRAGMA integrity_check"), "ok");
    // The check the daemon makes before it counts the file usable.
    EXPECT_TRUE(RunSqliteCli(db_, {"select id from folders"}).ok);
    EXPECT_EQ(SqliteQuery(db_, "select ID from FOLDERTYPES where NAME = 'Email'"), "6");
}

TEST_F(Email2SchemaTest, HasEveryTableAndColumnTheStatementsUse)
{
    struct Table {
        const char* name;
        std::vector<std::string> columns;
        bool ordered;   // the statements find columns by position
    };
    const Table tables[] = {
        {"FOLDERS", {"ID", "NAME", "PARENT", "FTYPE", "CLIENTANCHOR", "TEMPANCHOR"}, false},
        {"FOLDERTYPES", {"ID", "NAME"}, false},
        {"SITEMS", {"ID", "FOLDER"}, false},
        {"SFIELDTYPES", {"SFTYPE", "TXTNAME", "DATATYPE"}, false},
        {"SFIELDS", {"SITEM", "SFTYPE", "NUM", "CONTENT"}, false},
        {"EDITLOG", {"ID", "ETYPE", "FOLDER", "SITEM", "ARG1", "SYNCHRONIZING"}, false},
        {"ACCOUNTINFOS", {"ACCOUNT", "PKEY", "VALUE"}, false},
        {"ATTACHMENTS", {"ID", "NUM", "OWNER", "CHKSUM"}, false},
        {"ATTACHMENTHDRS", {"HDRTYPE", "ATTACHMENT", "VALUE"}, false},
        {"QXMSYSTEMSETTINGS", {"IKEY", "VALUE"}, true},
        {"QXMSERVERSETTINGS", {"SERVERID", "IKEY", "VALUE"}, true},
        {"QXMUSERSERVERSETTINGS", {"SERVERID", "USERID", "IKEY", "VALUE"}, true},
    };
    for (const auto& t : tables) {
        std::vector<std::string> actual = Columns(t.name);
        std::vector<std::string> expected = t.columns;
        if (!t.ordered) {
            std::sort(actual.begin(), actual.end());
            std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(actual, expected) << t.name;
    }

    // FOLDERSETTINGS: VALUE is read as the fourth column behind one unnamed one.
    std::vector<std::string> settings = Columns("FOLDERSETTINGS");
    ASSERT_EQ(settings.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(settings.begin() + 1, settings.end()),
              (std::vector<std::string>{"FOLDER", "SKEY", "VALUE"}));

    // MAILFIELDS: ID first, then the columns found by name.
    std::vector<std::string> mail = Columns("MAILFIELDS");
    ASSERT_FALSE(mail.empty());
    EXPECT_EQ(mail.front(), "ID");
    std::sort(mail.begin() + 1, mail.end());
    std::vector<std::string> named = {"EMLSOURCE", "EMLFROM", "EMLTO", "EMLCC", "EMLBCC",
                                      "EMLSUBJECT", "EMLDATE", "EMLMAXEMAILBODY", "EMLSERVERSIZE",
                                      "EMLREAD", "EMLREADYSYNCGO", "EMLPRIORITY", "FOLDER",
                                      "CHKSUM", "TIMESTAMP"};
    std::sort(named.begin(), named.end());
    EXPECT_EQ(std::vector<std::string>(mail.begin() + 1, mail.end()), named);

    EXPECT_TRUE(RunSqliteCli(db_, {"select count(*) from CHANGECACHE"}).ok);
}

TEST_F(Email2SchemaTest, NewIdsComeFromRowIdsAndAreNeverHandedOutTwice)
{
    for (const char* table : {"FOLDERS", "SITEMS", "EDITLOG", "ATTACHMENTS"}) {
        EXPECT_EQ(SqliteQuery(db_, std::string("select upper(type), pk from pragma_table_info('") +
                                       table + "') where upper(name) = 'ID'"),
                  "INTEGER|1")
            << table;
    }
    EXPECT_EQ(SqliteQuery(db_, "insert into SITEMS (FOLDER) values (1);"
                               "insert into SITEMS (FOLDER) values (1);"
                               "delete from SITEMS where ID = 2;"
                               "insert into SITEMS (FOLDER) values (1);"
                               "select group_concat(ID) from SITEMS"),
              "1,3");
}

TEST_F(Email2SchemaTest, EveryMailColumnHasAFieldNameAndIntegerColumnsHoldIntegers)
{
    // Every column but the two set when the row is made can be written by name.
    EXPECT_EQ(SqliteQuery(db_, "select name from pragma_table_info('MAILFIELDS') "
                               "where name not in ('ID', 'FOLDER') "
                               "and name not in (select TXTNAME from SFIELDTYPES)"),
              "");
    // Read back by name, so kept in SFIELDS.
    EXPECT_EQ(SqliteQuery(db_, "select count(*) from pragma_table_info('MAILFIELDS') "
                               "where name = 'emlAttachmentsIncluded'"),
              "0");
    EXPECT_EQ(SqliteQuery(db_, "select TXTNAME, DATATYPE from SFIELDTYPES where SFTYPE = 168"), "emlRead|3");

    // Statements that write integers as quoted texts and compare them with
    // numbers still match.
    EXPECT_EQ(SqliteQuery(db_, "insert into MAILFIELDS (ID, FOLDER) values (1, 1);"
                               "update MAILFIELDS set emlRead = '0' where ID = '1';"
                               "insert into FOLDERSETTINGS (FOLDER, SKEY, VALUE) values (252, 'K', 'v');"
                               "insert into EDITLOG (ETYPE, FOLDER, SITEM, ARG1) values (2, 1, 1, 168);"
                               "select sum(emlRead = 0) from MAILFIELDS;"
                               "select VALUE from FOLDERSETTINGS where FOLDER = '252';"
                               "select typeof(ARG1), ARG1, SYNCHRONIZING from EDITLOG"),
              "1\nv\ntext|168|0");
}

}  // namespace
