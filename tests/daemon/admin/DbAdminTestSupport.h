#ifndef CORVANE_TESTS_DBADMINTESTSUPPORT_H
#define CORVANE_TESTS_DBADMINTESTSUPPORT_H

// The database administration's tests: a fresh daemon home in the test's
// root, the process's connection on the default database, and fast failure
// paths.
#include "CDbAdmin.h"

#include "CLtConn.h"
#include "DevicePath.h"
#include "FileText.h"
#include "LtHomeVfs.h"
#include "PlatformClock.h"
#include "SqliteCli.h"

#include <gtest/gtest.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace dbadmintest {

inline const std::string kHome = "/home/user/.corvaned";

inline bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Bytes that are not a database, the same in every run.
inline std::string NotADatabase()
{
    std::mt19937 random(8);
    std::string bytes(8192, '\0');
    for (char& b : bytes)
        b = static_cast<char>(random());
    bytes.replace(0, 16, "not an sqlitedb");
    return bytes;
}

// A fresh daemon home in the test's root, the process's connection on the
// default database, and fast failure paths.
class DbAdminTest : public testing::Test {
protected:
    void SetUp() override
    {
        RemoveTestTree(DevicePath("/home"));
        CDbAdmin::ForgetRemake();
        CDbAdmin::s_FatalDelaySeconds = 0;
        CLtConn::s_BusyWaitMillis = 1;
        CLtConn::s_BusyMaxRounds = 3;
        conn_ = std::make_unique<CLtConn>(db_);
    }
    void TearDown() override
    {
        LtSetReadFaultTrigger(nullptr);
        CPlatformClock::ClearTestTime();
        CDbAdmin::s_BeforeMailFileRemoved = nullptr;
        CDbAdmin::EndMailFileSweep();
        CDbAdmin::ReleaseMailStore();
        conn_.reset();
        CDbAdmin::s_FatalDelaySeconds = CDbAdmin::kDefaultFatalDelaySeconds;
        CLtConn::s_BusyWaitMillis = CLtConn::kDefaultBusyWaitMillis;
        CLtConn::s_BusyMaxRounds = CLtConn::kDefaultBusyMaxRounds;
    }

    static std::string Home(const std::string& sub = "")
    {
        return DevicePath((kHome + sub).c_str());
    }

    // A mail database made by the sqlite3 tool from the schema, with one
    // folder holding message 1 with attachment 1, and their files.
    void MakeMailDatabase()
    {
        g_mkdir_with_parents(Home("/body").c_str(), 0700);
        g_mkdir_with_parents(Home("/attachments").c_str(), 0700);
        ASSERT_TRUE(RunSqliteCli(db_, {".read " CORVANE_EMAIL2_SQL,
                                       "insert into FOLDERS (NAME, FTYPE) values ('Inbox', 6)",
                                       "insert into SITEMS (FOLDER) values (1)",
                                       "insert into ATTACHMENTS (NUM, OWNER) values (0, 1)"})
                        .ok);
        WriteFileText(Home("/body/1"), "body");
        WriteFileText(Home("/attachments/1"), "attachment");
    }

    // Table names of a database, read by the sqlite3 tool.
    static std::string Tables(const std::string& db)
    {
        return SqliteQuery(db, "select name from sqlite_master where type = 'table' order by name");
    }

    // The tables a database made by the tool from the schema has.
    static std::string SchemaTables()
    {
        std::string reference = MakeTestDir("reference") + "/reference.db";
        unlink(reference.c_str());
        EXPECT_TRUE(RunSqliteCli(reference, {".read " CORVANE_EMAIL2_SQL}).ok);
        return Tables(reference);
    }

    static int Mode(const std::string& path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    }

    // A mail database as a device holds it after a full sync, made by the
    // sqlite3 tool: folders with their anchors and settings, 300 messages in
    // the Inbox with their server keys, the account's settings (the current
    // server and user named, with their rows), and the files of the first
    // messages' bodies and attachments.
    void MakeSyncedDatabase()
    {
        g_mkdir_with_parents(Home("/body").c_str(), 0700);
        g_mkdir_with_parents(Home("/attachments").c_str(), 0700);
        ASSERT_TRUE(RunSqliteCli(db_, {".read " CORVANE_EMAIL2_SQL,
                                       "insert into FOLDERS (ID, NAME, FTYPE, CLIENTANCHOR) values (1, 'Inbox', 6, "
                                       "'a1'), (2, 'Outbox', 6, 'a2'), (5, 'Sent Items', 6, 'a5'), (7, 'Projects', 6, "
                                       "'a7')",
                                       "insert into FOLDERSETTINGS (FOLDER, SKEY, VALUE) values (5, 'Active', '0'), "
                                       "(7, 'Active', '1'), (7, 'FolderNeedsConfigure', '0')",
                                       "with recursive n(i) as (select 1 union all select i + 1 from n where i < 300) "
                                       "insert into SITEMS (FOLDER) select 1 from n",
                                       "insert into MAILFIELDS (ID, FOLDER, emlSource, emlSubject) "
                                       "select ID, 1, ID % 3, printf('%.200c', 'x') from SITEMS",
                                       "insert into SERVERKEYS (SITEM, FOLDER, SKEY) "
                                       "select ID, 1, printf('server-key-%08d-%.60c', ID, 'k') from SITEMS",
                                       "insert into ATTACHMENTS (NUM, OWNER) values (0, 1), (0, 2)",
                                       "insert into QXMSYSTEMSETTINGS (IKEY, VALUE) values "
                                       "(33554446, 'https://gw.example:443'), (33554447, 'alice')",
                                       "insert into QXMSERVERSETTINGS (SERVERID, IKEY, VALUE) values (1, 570425345, "
                                       "'https://gw.example:443')",
                                       "insert into QXMUSERSERVERSETTINGS (SERVERID, USERID, IKEY, VALUE) values "
                                       "(1, 1, 1107296336, 'alice'), (1, 1, 1107296337, x'00ff')"})
                        .ok);
        for (const char* file : {"/body/1", "/body/2", "/body/2r", "/attachments/1", "/attachments/2"})
            WriteFileText(Home(file), "mail");
    }

    // The account's settings as the tool reads them.
    std::string Account() const
    {
        return SqliteQuery(db_, "select IKEY, VALUE from QXMSYSTEMSETTINGS union all "
                                "select IKEY, VALUE from QXMSERVERSETTINGS union all "
                                "select IKEY, hex(VALUE) from QXMUSERSERVERSETTINGS order by 1");
    }

    std::string db_ = CDbAdmin::DefaultDatabase();
    std::unique_ptr<CLtConn> conn_;
};

// The pages of a table's or an index's b-tree that hold its rows, as
// SQLite's dbstat table gives them to the sqlite3 tool, in page order.
inline std::vector<long> LeafPages(const std::string& db, const std::string& name)
{
    std::vector<long> pages;
    std::istringstream rows(SqliteQuery(db, "select pageno from dbstat where name = '" + name +
                                                "' and pagetype = 'leaf' order by pageno"));
    for (long page; rows >> page;)
        pages.push_back(page);
    return pages;
}

// Writes bytes over the file at the offset.
inline void WriteAt(const std::string& path, long offset, const std::string& bytes)
{
    FILE* file = fopen(path.c_str(), "r+b");
    ASSERT_NE(file, nullptr) << path;
    ASSERT_EQ(fseek(file, offset, SEEK_SET), 0);
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    fclose(file);
}

// A leaf page in the middle of a table or an index, spoiled as a failing
// card leaves one: its bytes random, or its count of cells zeroed.
enum class PageSpoil { RandomBytes, NoCells };
inline void SpoilMiddleLeaf(const std::string& db, const std::string& name, PageSpoil how)
{
    const std::vector<long> pages = LeafPages(db, name);
    ASSERT_FALSE(pages.empty()) << name;
    const long page = pages[pages.size() / 2];
    const long size = std::stol(SqliteQuery(db, "pragma page_size"));
    const long start = (page - 1) * size;
    if (how == PageSpoil::RandomBytes) {
        WriteAt(db, start, NotADatabase().substr(0, static_cast<size_t>(size)));
    } else {
        // The page header follows the file header on page 1; its cell count
        // is its bytes 3 and 4.
        WriteAt(db, start + (page == 1 ? 100 : 0) + 3, std::string(2, '\0'));
    }
}

// The middle leaf of a table's or an index's b-tree written back without
// the rows it got last (all of them when it is the b-tree's root): the page
// stays well formed, as a write the card lost leaves it. The cells kept are
// those it got first, which lie at its end, so that the cells dropped fall
// into the free space.
inline void ShortenMiddleLeaf(const std::string& path, const std::string& name, int dropped)
{
    const long size = std::stol(SqliteQuery(path, "pragma page_size"));
    const std::vector<long> pages = LeafPages(path, name);
    ASSERT_FALSE(pages.empty()) << name;
    const long page = pages[pages.size() / 2];
    const long start = (page - 1) * size + (page == 1 ? 100 : 0);
    const std::string bytes = ReadFileText(path);
    auto word = [&](long at) {
        return static_cast<long>(static_cast<unsigned char>(bytes.at(static_cast<size_t>(at)))) << 8 |
               static_cast<unsigned char>(bytes.at(static_cast<size_t>(at + 1)));
    };
    const long cells = word(start + 3);
    const long kept = pages.size() == 1 ? 0 : std::max(1L, cells - dropped);
    long content = size;
    for (long cell = 0; cell < kept; ++cell)
        content = std::min(content, word(start + 8 + 2 * cell));
    WriteAt(path, start + 1,
            std::string{0, 0, static_cast<char>(kept >> 8), static_cast<char>(kept & 0xff),
                        static_cast<char>((content >> 8) & 0xff), static_cast<char>(content & 0xff), 0});
}

}  // namespace dbadmintest

#endif
