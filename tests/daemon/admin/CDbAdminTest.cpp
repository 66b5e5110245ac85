#include "CDbAdmin.h"
#include "DbAdminTestSupport.h"

#include "ChildProcess.h"
#include "CLtConn.h"
#include "LookAtOnce.h"
#include "CLtStmt.h"
#include "DaemonHome.h"
#include "DevicePath.h"
#include "FhMailStore.h"
#include "FileText.h"
#include "GLogCapture.h"
#include "LtHomeVfs.h"
#include "PlatformClock.h"
#include "SqliteCli.h"
#include "SqliteLockHolder.h"
#include "TestDeadline.h"
#include "UnreadableTally.h"

#include <gtest/gtest.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <ftw.h>
#include <signal.h>
#include <sqlite3.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace dbadmintest;

TEST_F(DbAdminTest, AMissingDatabaseIsCreatedFromTheSchemaInPrivateDirectories)
{
    GLogCapture log;
    CDbAdmin::CheckDatabase(true, nullptr, CORVANE_EMAIL2_SQL);

    EXPECT_EQ(Tables(db_), SchemaTables());
    for (const char* dir : {"", "/body", "/attachments"})
        EXPECT_EQ(Mode(Home(dir)), 0700) << dir;
    EXPECT_NE(CDbAdmin::OpenMailStore(nullptr), nullptr);
    auto messages = log.At(G_LOG_LEVEL_MESSAGE);
    EXPECT_EQ(messages.front(), "Db does not exist");
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "Creating database " + db_ + " from " CORVANE_EMAIL2_SQL),
              messages.end());
}

TEST_F(DbAdminTest, ASoundDatabaseKeepsItsRowsAndFilesAndLosesFilesWithoutRows)
{
    MakeMailDatabase();
    // Left by rows that never committed.
    WriteFileText(Home("/body/2"), "body of no message");
    WriteFileText(Home("/body/2r"), "body of no message");
    WriteFileText(Home("/attachments/5"), "attachment of no message");
    CDbAdmin::CheckDatabase(true, nullptr, CORVANE_EMAIL2_SQL);

    EXPECT_EQ(SqliteQuery(db_, "select NAME from FOLDERS"), "Inbox");
    EXPECT_EQ(ReadFileText(Home("/body/1")), "body");
    EXPECT_EQ(ReadFileText(Home("/attachments/1")), "attachment");
    EXPECT_FALSE(Exists(Home("/body/2")));
    EXPECT_FALSE(Exists(Home("/body/2r")));
    EXPECT_FALSE(Exists(Home("/attachments/5")));
}

// The body and attachment folders of a sound database are made again when
// they went missing, privately, and the mail rows stay.
TEST_F(DbAdminTest, ASoundDatabaseGetsItsMissingMailFoldersBack)
{
    MakeMailDatabase();
    RemoveTestTree(Home("/body"));
    RemoveTestTree(Home("/attachments"));
    CDbAdmin::CheckDatabase(true, nullptr, CORVANE_EMAIL2_SQL);

    EXPECT_EQ(SqliteQuery(db_, "select NAME from FOLDERS"), "Inbox");
    for (const char* dir : {"/body", "/attachments"})
        EXPECT_EQ(Mode(Home(dir)), 0700) << dir;
}

// Another process holds the database while the mail store loads its tag
// tables, and lets go before the check could look again: a passing lock is
// no damage, and the database and its files stay.
TEST_F(DbAdminTest, ADatabaseBusyWhileTheTagTablesLoadSurvives)
{
    MakeMailDatabase();
    const std::string db = db_;
    int status = ExitStatusOf([&] {
        struct Locker {
            std::string path;
            sqlite3* other = nullptr;
            bool locked = false;
        } locker{db};
        // From the trace hook, when the tag-table query starts.
        auto onStatement = [](unsigned, void* context, void*, void* sql) -> int {
            auto* self = static_cast<Locker*>(context);
            const char* text = static_cast<const char*>(sql);
            if (!self->locked && strncmp(text, "select SFTYPE", 13) == 0) {
                sqlite3_open(self->path.c_str(), &self->other);
                self->locked = sqlite3_exec(self->other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == 0;
            }
            return 0;
        };
        // Released when the open has failed.
        auto onLog = [](const gchar*, GLogLevelFlags, const gchar* message, gpointer context) {
            auto* self = static_cast<Locker*>(context);
            if (self->other && strncmp(message, "Db open failed", 14) == 0) {
                sqlite3_exec(self->other, "COMMIT", nullptr, nullptr, nullptr);
                sqlite3_close(self->other);
                self->other = nullptr;
            }
        };
        g_log_set_handler(nullptr, static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK), onLog, &locker);
        sqlite3_trace_v2(CLtConn::Instance()->Handle(), SQLITE_TRACE_STMT, onStatement, &locker);
        CDbAdmin::CheckDatabase(true, nullptr, CORVANE_EMAIL2_SQL);
        _exit(locker.locked ? 0 : 9);
    });
    EXPECT_EQ(status, 255);
    EXPECT_EQ(SqliteQuery(db_, "select NAME from FOLDERS"), "Inbox");
    EXPECT_EQ(ReadFileText(Home("/body/1")), "body");
    EXPECT_EQ(ReadFileText(Home("/attachments/1")), "attachment");
}

// A creation that fails half-way (here a schema whose field types do not go
// in) leaves no half-made database behind, and no temporary.
TEST_F(DbAdminTest, ACreationThatStopsHalfWayLeavesNoDatabase)
{
    std::string script = ReadFileText(CORVANE_EMAIL2_SQL);
    size_t types = script.find("INSERT INTO SFIELDTYPES");
    ASSERT_NE(types, std::string::npos);
    const std::string broken = MakeTestDir("schema") + "/half.sql";
    WriteFileText(broken, script.substr(0, types) + "this stops the script;\n" + script.substr(types));
    EXPECT_EQ(ExitStatusOf([&] { CDbAdmin::CreateDatabase(nullptr, broken.c_str()); }), 254);
    EXPECT_FALSE(Exists(db_));
    GDir* listing = g_dir_open(Home().c_str(), 0, nullptr);
    ASSERT_NE(listing, nullptr);
    while (const char* name = g_dir_read_name(listing))
        EXPECT_TRUE(strcmp(name, "body") == 0 || strcmp(name, "attachments") == 0) << name;
    g_dir_close(listing);

    // The start-up after it creates the database whole.
    CDbAdmin::CheckDatabase(true, nullptr, CORVANE_EMAIL2_SQL);
    EXPECT_EQ(SqliteQuery(db_, "select count(*) from SFIELDTYPES where SFTYPE > 2000"), "7");
}

TEST_F(DbAdminTest, TheHomeAndTheDatabaseArePrivateWhateverTheUmask)
{
    // A home made wider before.
    g_mkdir_with_parents(Home("/body").c_str(), 0755);
    ASSERT_EQ(chmod(Home().c_str(), 0755), 0);
    ASSERT_EQ(chmod(Home("/body").c_str(), 0777), 0);
    mode_t saved = umask(0);
    CDbAdmin::CheckDatabase(true, nullptr, CORVANE_EMAIL2_SQL);
    umask(saved);
    for (const char* dir : {"", "/body", "/attachments"})
        EXPECT_EQ(Mode(Home(dir)), 0700) << dir;
    EXPECT_EQ(Mode(db_), 0600);
}

// Contents SQLite cannot use, or that fail the mail store's check.
struct Damage {
    const char* name;
    std::string contents;   // written over the database file
    const char* sql;        // else run by the sqlite3 tool on a fresh file
    const char* then = nullptr;   // a second command for the tool
};

void PrintTo(const Damage& damage, std::ostream* out)
{
    *out << damage.name;
}

class DamagedDatabaseTest : public DbAdminTest, public testing::WithParamInterface<Damage> {
protected:
    void SetUp() override
    {
        DbAdminTest::SetUp();
        MakeMailDatabase();
        if (GetParam().sql) {
            unlink(db_.c_str());
            std::vector<std::string> commands = {GetParam().sql};
            if (GetParam().then)
                commands.push_back(GetParam().then);
            ASSERT_TRUE(RunSqliteCli(db_, commands).ok);
        } else {
            WriteFileText(db_, GetParam().contents);
        }
        // What lies under the mail directories goes, but nothing a link
        // inside them points to.
        outside_ = MakeTestDir("outside");
        WriteFileText(outside_ + "/keep", "keep");
        g_mkdir_with_parents(Home("/attachments/nested/deeper").c_str(), 0700);
        WriteFileText(Home("/attachments/nested/deeper/2"), "attachment");
        ASSERT_EQ(symlink(outside_.c_str(), Home("/body/link").c_str()), 0);
        // A journal left from the damaged file must not reach the new one.
        WriteFileText(db_ + "-journal", NotADatabase());
    }

    std::string outside_;
};

TEST_P(DamagedDatabaseTest, IsRemovedWithItsFilesAndCreatedAgain)
{
    GLogCapture log;
    CDbAdmin::CheckDatabase(true, nullptr, CORVANE_EMAIL2_SQL);

    EXPECT_EQ(Tables(db_), SchemaTables());
    // Its folders come back (those it still gives, else the default ones),
    // so that the next sync brings the mail.
    EXPECT_EQ(SqliteQuery(db_, "select ID, NAME from FOLDERS order by ID"),
              "1|Inbox\n2|Outbox\n5|Sent Items\n6|Deleted Items");
    EXPECT_FALSE(Exists(db_ + "-journal"));
    // The damaged file is kept aside, and told.
    EXPECT_TRUE(CDbAdmin::MadeAnew());
    EXPECT_EQ(CDbAdmin::DamagedCopy(), db_ + ".damaged");
    if (!GetParam().sql) {
        EXPECT_EQ(ReadFileText(db_ + ".damaged"), GetParam().contents);
    }
    for (const char* dir : {"/body", "/attachments"}) {
        GDir* listing = g_dir_open(Home(dir).c_str(), 0, nullptr);
        ASSERT_NE(listing, nullptr) << dir;
        EXPECT_EQ(g_dir_read_name(listing), nullptr) << dir << " is not empty";
        g_dir_close(listing);
    }
    EXPECT_EQ(ReadFileText(outside_ + "/keep"), "keep");
    auto messages = log.At(G_LOG_LEVEL_MESSAGE);
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Db corruption"), messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "Making the damaged database " + db_ + " anew from " CORVANE_EMAIL2_SQL),
              messages.end());
}

// Without recreation allowed nothing is removed: the next start, which may
// make it anew, finds the file as it was.
TEST_P(DamagedDatabaseTest, WithoutRecreationEndsWith255AndLeavesItForTheNextStart)
{
    const std::string damaged = ReadFileText(db_);
    int status = ExitStatusOf([] { CDbAdmin::VerifyDatabase(false, nullptr, CORVANE_EMAIL2_SQL); });
    EXPECT_EQ(status, 255);
    EXPECT_EQ(ReadFileText(db_), damaged);
    EXPECT_EQ(ReadFileText(Home("/body/1")), "body");

    CDbAdmin::CheckDatabase(true, nullptr, CORVANE_EMAIL2_SQL);
    EXPECT_TRUE(CDbAdmin::MadeAnew());
    EXPECT_EQ(Tables(db_), SchemaTables());
}

INSTANTIATE_TEST_SUITE_P(
    Contents, DamagedDatabaseTest,
    testing::Values(Damage{"RandomBytes", NotADatabase(), nullptr},
                    Damage{"HalfAHeader", "SQLite format 3", nullptr},
                    Damage{"EmptyFile", "", nullptr},
                    Damage{"ForeignTables", "", "create table OTHER (V); insert into OTHER values (1)"},
                    // A creation that stopped between the field-type rows.
                    Damage{"FieldTypesMissing", "", ".read " CORVANE_EMAIL2_SQL,
                           "delete from SFIELDTYPES where SFTYPE > 2000"}),
    [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// A mail database as a device holds it after a full sync, its file damaged
// as a power cut or a failing card leaves it, anywhere in it: the start finds
// it, keeps the damaged file aside (the one kept before stays too), and the
// new database gets back the folders that file still gives, with the default
// ones, each synced as before and none claiming an anchor, and the account's
// settings and ids, so that the mail comes back.
struct Spoiling {
    const char* name;
    void (*spoil)(const std::string& path);
    const char* folders;   // the new database's folders and their activity
    bool readable;         // the account's settings and ids can be read from it
};

void PrintTo(const Spoiling& spoiling, std::ostream* out)
{
    *out << spoiling.name;
}

// A writer killed inside a deletion after SQLite wrote some of its pages to
// the file, its hot journal's header then written over: SQLite cannot read
// it back, and would drop it and leave the file half written.
void SpoilHotJournal(const std::string& path)
{
    const int status = ExitStatusOf([&] {
        sqlite3* db = nullptr;
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
            sqlite3_exec(db, "PRAGMA cache_size = 2; BEGIN; delete from MAILFIELDS where ID % 3 = 0; "
                             "delete from SERVERKEYS where SITEM % 3 = 0",
                         nullptr, nullptr, nullptr) != SQLITE_OK)
            _exit(3);
        kill(getpid(), SIGKILL);
    });
    ASSERT_EQ(status, -1);
    ASSERT_GT(ReadFileText(path + "-journal").size(), 512u);
    WriteAt(path + "-journal", 0, std::string(28, '\xa5'));
}

class SpoiledDatabaseTest : public DbAdminTest, public testing::WithParamInterface<Spoiling> {};

TEST_P(SpoiledDatabaseTest, IsFoundKeptAsideAndMadeAnewWithItsFolders)
{
    MakeSyncedDatabase();
    const std::string account = Account();
    WriteFileText(db_ + ".damaged", "kept from an earlier damage");
    GetParam().spoil(db_);
    const std::string spoiled = ReadFileText(db_);

    GLogCapture log;
    CDbAdmin::CheckDatabase(true, nullptr, CORVANE_EMAIL2_SQL);

    EXPECT_TRUE(CDbAdmin::MadeAnew());
    EXPECT_EQ(ReadFileText(db_ + ".damaged"), spoiled);
    EXPECT_EQ(ReadFileText(db_ + ".damaged.other"), "kept from an earlier damage");
    EXPECT_FALSE(Exists(db_ + "-journal"));
    EXPECT_EQ(SqliteQuery(db_, "pragma integrity_check"), "ok");
    EXPECT_EQ(SqliteQuery(db_, "select count(*) from SITEMS"), "0");
    EXPECT_EQ(SqliteQuery(db_, "select F.ID, F.NAME, ifnull(F.CLIENTANCHOR, '-'), ifnull(S.VALUE, '-') from FOLDERS F "
                               "left join FOLDERSETTINGS S on S.FOLDER = F.ID and S.SKEY = 'Active' order by F.ID"),
              GetParam().folders);
    EXPECT_EQ(SqliteQuery(db_, "select count(*) from FOLDERSETTINGS where SKEY = 'FolderNeedsConfigure'"), "0");
    if (GetParam().readable) {
        EXPECT_EQ(Account(), account);
        // No id the server knows a message by is handed out again.
        EXPECT_EQ(SqliteQuery(db_, "select seq from sqlite_sequence where name = 'SITEMS'"), "300");
    }
    for (const char* dir : {"/body", "/attachments"}) {
        GDir* listing = g_dir_open(Home(dir).c_str(), 0, nullptr);
        ASSERT_NE(listing, nullptr) << dir;
        EXPECT_EQ(g_dir_read_name(listing), nullptr) << dir << " is not empty";
        g_dir_close(listing);
    }
    auto messages = log.At(G_LOG_LEVEL_MESSAGE);
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Db corruption"), messages.end());
}

INSTANTIATE_TEST_SUITE_P(
    Damage, SpoiledDatabaseTest,
    testing::Values(
        // Its header and first pages gone: nothing can be read from it.
        Spoiling{"OverwrittenAtItsStart",
                 [](const std::string& path) {
                     std::string bytes = ReadFileText(path);
                     bytes.replace(0, 4096, NotADatabase().substr(0, 4096));
                     WriteFileText(path, bytes);
                 },
                 "1|Inbox|-|-\n2|Outbox|-|-\n5|Sent Items|-|1\n6|Deleted Items|-|1", false},
        // Its second half gone: the folders, made first, lie in the half
        // left; not all the settings do.
        Spoiling{"CutToHalf",
                 [](const std::string& path) {
                     const std::string bytes = ReadFileText(path);
                     WriteFileText(path, bytes.substr(0, bytes.size() / 2));
                 },
                 "1|Inbox|-|-\n2|Outbox|-|-\n5|Sent Items|-|0\n6|Deleted Items|-|1\n7|Projects|-|1", false},
        // The mail store's field types gone: its folders can still be read,
        // and come back as the mail application made them.
        Spoiling{"FieldTypesLost",
                 [](const std::string& path) {
                     ASSERT_TRUE(RunSqliteCli(path, {"delete from SFIELDTYPES where SFTYPE > 2000"}).ok);
                 },
                 "1|Inbox|-|-\n2|Outbox|-|-\n5|Sent Items|-|0\n6|Deleted Items|-|1\n7|Projects|-|1", true},
        // A page in the middle of a table or an index, which neither the
        // schema nor the folders reach.
        Spoiling{"MailFieldsPage", [](const std::string& path) { SpoilMiddleLeaf(path, "MAILFIELDS", PageSpoil::RandomBytes); },
                 "1|Inbox|-|-\n2|Outbox|-|-\n5|Sent Items|-|0\n6|Deleted Items|-|1\n7|Projects|-|1", true},
        Spoiling{"MailFieldsPageWithoutCells",
                 [](const std::string& path) { SpoilMiddleLeaf(path, "MAILFIELDS", PageSpoil::NoCells); },
                 "1|Inbox|-|-\n2|Outbox|-|-\n5|Sent Items|-|0\n6|Deleted Items|-|1\n7|Projects|-|1", true},
        Spoiling{"ServerKeysPage", [](const std::string& path) { SpoilMiddleLeaf(path, "SERVERKEYS", PageSpoil::RandomBytes); },
                 "1|Inbox|-|-\n2|Outbox|-|-\n5|Sent Items|-|0\n6|Deleted Items|-|1\n7|Projects|-|1", true},
        Spoiling{"SourceIndexPageWithoutCells",
                 [](const std::string& path) { SpoilMiddleLeaf(path, "MAILFIELDS_SOURCE", PageSpoil::NoCells); },
                 "1|Inbox|-|-\n2|Outbox|-|-\n5|Sent Items|-|0\n6|Deleted Items|-|1\n7|Projects|-|1", true},
        // The folders' own page: the folders the mail application makes
        // come back, the user's from the index of their names, with the
        // settings still found for them.
        Spoiling{"FoldersPage", [](const std::string& path) { SpoilMiddleLeaf(path, "FOLDERS", PageSpoil::RandomBytes); },
                 "1|Inbox|-|-\n2|Outbox|-|-\n5|Sent Items|-|0\n6|Deleted Items|-|1\n7|Projects|-|1", true},
        Spoiling{"SpoiledHotJournal", SpoilHotJournal,
                 "1|Inbox|-|-\n2|Outbox|-|-\n5|Sent Items|-|0\n6|Deleted Items|-|1\n7|Projects|-|1", true}),
    [](const testing::TestParamInfo<Spoiling>& info) { return std::string(info.param.name); });

// The reset of an account removed (hibernation's): the mail, the account and
// the sync's record of the folders go; the folders the mail application made
// stay with what was set on them, so that the next account syncs Sent Items
// as the last did.
TEST_F(DbAdminTest, TheResetKeepsTheFoldersAndTheirSettings)
{
    MakeSyncedDatabase();
    ASSERT_TRUE(RunSqliteCli(db_, {"insert into FOLDERSETTINGS (FOLDER, SKEY, VALUE) values (7, 'FilterDays', '30'), "
                                   "(1, 'HasSynced', '1'), (5, 'LastError', '2'), (253, 'LocationConfigured', '1'), "
                                   "(5, 'Empty', NULL)"})
                    .ok);
    CDbAdmin::RecreateDatabase(nullptr, CORVANE_EMAIL2_SQL);

    EXPECT_EQ(Tables(db_), SchemaTables());
    EXPECT_EQ(SqliteQuery(db_, "select ID, NAME, PARENT, FTYPE, ifnull(CLIENTANCHOR, '-') from FOLDERS order by ID"),
              "1|Inbox|0|6|-\n2|Outbox|0|6|-\n5|Sent Items|0|6|-\n7|Projects|0|6|-");
    EXPECT_EQ(SqliteQuery(db_, "select FOLDER, SKEY, VALUE from FOLDERSETTINGS order by FOLDER, SKEY"),
              "5|Active|0\n7|Active|1\n7|FilterDays|30");
    EXPECT_EQ(SqliteQuery(db_, "select count(*) from SITEMS"), "0");
    EXPECT_EQ(Account(), "");
    for (const char* dir : {"/body", "/attachments"}) {
        GDir* listing = g_dir_open(Home(dir).c_str(), 0, nullptr);
        ASSERT_NE(listing, nullptr) << dir;
        EXPECT_EQ(g_dir_read_name(listing), nullptr) << dir << " is not empty";
        g_dir_close(listing);
    }
}

// The removal of what the reset set aside runs out of memory on its
// thread: the process goes on, and what is left waits for the next start.
TEST_F(DbAdminTest, ARemovalBesideTheLoopThatFailsEndsNoProcess)
{
    MakeMailDatabase();
    const std::string db = db_;
    const int kStillSweeping = 9;
    conn_.reset();
    EXPECT_EQ(ExitStatusOf([&db] {
                  CLtConn conn(db);
                  CDbAdmin::s_BeforeMailFileRemoved = [] { throw std::bad_alloc(); };
                  CDbAdmin::RecreateDatabase(nullptr, CORVANE_EMAIL2_SQL);
                  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(kOutcomeDeadlineMs) * 1000;
                  while (CDbAdmin::MailFilesSweeping() && g_get_monotonic_time() < deadline)
                      g_usleep(1000);
                  if (CDbAdmin::MailFilesSweeping())
                      _exit(kStillSweeping);
              }),
              0);
    EXPECT_FALSE(Exists(Home("/body/1")));
    EXPECT_TRUE(Exists(Home("/body")));
    GDir* listing = g_dir_open(Home().c_str(), 0, nullptr);
    ASSERT_NE(listing, nullptr);
    int left = 0;
    while (const char* name = g_dir_read_name(listing))
        left += strncmp(name, "body.aside-", strlen("body.aside-")) == 0;
    g_dir_close(listing);
    EXPECT_EQ(left, 1) << "the files set aside are the next start's";
}

// The user's settings for the whole mail (the signatures, whether read
// marks sync) are kept under an id that is no folder: the reset keeps them
// with the folders', and drops the sync's own state kept beside them.
TEST_F(DbAdminTest, TheResetKeepsTheUsersSettingsOfNoFolder)
{
    MakeSyncedDatabase();
    ASSERT_TRUE(RunSqliteCli(db_, {"insert into FOLDERSETTINGS (FOLDER, SKEY, VALUE) values "
                                   "(252, 'Signature_work', 'Regards'), (252, 'UseSignature_work', '1'), "
                                   "(252, 'Signature_home', 'Cheers'), (252, 'UseSignature_home', '0'), "
                                   "(252, 'ReceivedResponse', '1'), (253, 'LocationClientID', 'loc-1'), "
                                   "(77, 'Active', '1')"})
                    .ok);
    CDbAdmin::RecreateDatabase(nullptr, CORVANE_EMAIL2_SQL);

    EXPECT_EQ(SqliteQuery(db_, "select FOLDER, SKEY, VALUE from FOLDERSETTINGS where FOLDER > 7 order by 1, 2"),
              "252|Signature_home|Cheers\n252|Signature_work|Regards\n252|UseSignature_home|0\n"
              "252|UseSignature_work|1");
}

// Tables of a synced database lose rows and stay well formed (a lost write
// leaves a table's pages as they were before its rows came; the quick check
// passes). What they lost is never taken for removed: an account whose name
// is still set but whose rows are gone, a name gone while the account's
// rows still name it (unless the daemon rests for an account removed), or
// rows a second look with the indexes finds lost, are damage, and the
// database is made anew with a kept copy and the mail written offline
// (with the name taken back from the rows, or without a name that leads
// nowhere, so that the configuration file's account stands in); rows lost
// where nothing shows damage (items whose fields are still there) leave the
// mail and its files as they are.
struct LostRows {
    const char* name;
    void (*lose)(const std::string& path);
    bool damage;
    const char* currentUsers;   // rows of the current user's name after the check
    const char* outbox;         // the Outbox's messages after it
    bool atRest = false;        // the daemon rests for an account removed
};

void PrintTo(const LostRows& lost, std::ostream* out)
{
    *out << lost.name;
}

// Every leaf page of the table written back empty: no free block, no cell,
// the content area starting at the page's end.
void EmptyLeaves(const std::string& path, const std::string& table)
{
    const long size = std::stol(SqliteQuery(path, "pragma page_size"));
    const std::vector<long> pages = LeafPages(path, table);
    ASSERT_FALSE(pages.empty()) << table;
    const std::string header{'\x0d', 0, 0, 0, 0, static_cast<char>((size >> 8) & 0xff), static_cast<char>(size & 0xff), 0};
    for (long page : pages)
        WriteAt(path, (page - 1) * size + (page == 1 ? 100 : 0), header);
    ASSERT_EQ(SqliteQuery(path, "pragma quick_check"), "ok") << table;
}

class LostRowsTest : public DbAdminTest, public testing::WithParamInterface<LostRows> {
protected:
    void TearDown() override
    {
        CDbAdmin::s_RestMarker.clear();
        DbAdminTest::TearDown();
    }
};

TEST_P(LostRowsTest, AreDamageOrLeftAsTheyAreNeverTakenForRemoved)
{
    MakeSyncedDatabase();
    ASSERT_TRUE(RunSqliteCli(db_, {"insert into SITEMS (ID, FOLDER) values (301, 2)",
                                   "insert into MAILFIELDS (ID, FOLDER, emlSubject) values (301, 2, 'Written offline')",
                                   "insert into EDITLOG (ETYPE, FOLDER, SITEM) values (5, 2, 301)"})
                    .ok);
    WriteFileText(Home("/body/301"), "written offline");
    if (GetParam().atRest) {
        CDbAdmin::s_RestMarker = Home("/disabled");
        WriteFileText(CDbAdmin::s_RestMarker, "");
    }
    GetParam().lose(db_);
    const std::string lost = ReadFileText(db_);

    CDbAdmin::CheckDatabase(true, nullptr, CORVANE_EMAIL2_SQL);

    EXPECT_EQ(CDbAdmin::MadeAnew(), GetParam().damage);
    EXPECT_EQ(SqliteQuery(db_, "select count(*) from QXMSYSTEMSETTINGS where IKEY = 33554447"),
              GetParam().currentUsers);
    EXPECT_EQ(SqliteQuery(db_, "select group_concat(ID) from SITEMS where FOLDER = 2"), GetParam().outbox);
    if (GetParam().damage) {
        EXPECT_EQ(ReadFileText(db_ + ".damaged"), lost);
        EXPECT_EQ(SqliteQuery(db_, "select group_concat(ID) from (select ID from FOLDERS order by ID)"), "1,2,5,6,7");
        if (std::string(GetParam().outbox) == "301") {
            EXPECT_EQ(ReadFileText(Home("/body/301")), "written offline");
            EXPECT_EQ(SqliteQuery(db_, "select count(*) from EDITLOG where ETYPE = 5 and SITEM = 301"), "1");
        }
    } else {
        EXPECT_FALSE(Exists(db_ + ".damaged"));
        EXPECT_EQ(SqliteQuery(db_, "select count(*) from MAILFIELDS"), "301");
        for (const char* file : {"/body/1", "/body/2", "/body/2r", "/attachments/1", "/attachments/2"})
            EXPECT_EQ(ReadFileText(Home(file)), "mail") << file;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, LostRowsTest,
    testing::Values(
        LostRows{"UserRowsDeleted",
                 [](const std::string& path) {
                     ASSERT_TRUE(RunSqliteCli(path, {"delete from QXMUSERSERVERSETTINGS"}).ok);
                 },
                 true, "0", "301"},
        LostRows{"UserPageLostWrite", [](const std::string& path) { EmptyLeaves(path, "QXMUSERSERVERSETTINGS"); },
                 true, "0", "301"},
        LostRows{"ServerPageLostWrite", [](const std::string& path) { EmptyLeaves(path, "QXMSERVERSETTINGS"); },
                 true, "0", "301"},
        LostRows{"SystemPageLostWrite", [](const std::string& path) { EmptyLeaves(path, "QXMSYSTEMSETTINGS"); },
                 true, "1", "301"},
        LostRows{"UserNameLostWrite",
                 [](const std::string& path) {
                     ASSERT_TRUE(RunSqliteCli(path, {"delete from QXMSYSTEMSETTINGS where IKEY = 33554447"}).ok);
                 },
                 true, "1", "301"},
        LostRows{"UserNameRemovedWhileResting",
                 [](const std::string& path) {
                     ASSERT_TRUE(RunSqliteCli(path, {"delete from QXMSYSTEMSETTINGS where IKEY = 33554447"}).ok);
                 },
                 false, "0", "301", true},
        LostRows{"ItemPagesLostWrite", [](const std::string& path) { EmptyLeaves(path, "SITEMS"); }, true, "1",
                 "<NULL>"},
        LostRows{"ItemRowsDeleted",
                 [](const std::string& path) {
                     ASSERT_TRUE(RunSqliteCli(path, {"delete from SITEMS where ID <= 50"}).ok);
                 },
                 false, "1", "301"}),
    [](const testing::TestParamInfo<LostRows>& info) { return std::string(info.param.name); });

// Lost writes met while the daemon runs, on a synced database with mail
// written offline, read marks and deletions queued, Sent Items, Deleted
// Items and two folders of the user's synced: each leaves its pages well
// formed (SQLite's quick check passes, the sqlite3 tool says) while an
// index still names rows its table lost, or a table holds rows its index
// lost, so that a statement walking the index fails as damage. The second
// look finds it, and the file is made anew with the kept copy; a look that
// could not tell leaves the file to the next start, whose whole check finds
// it too; and a start finds what the indexes see of rows lost (folders,
// their settings, the edit log, messages' fields) without any look owed.
// Either way the user gets back every folder, active where it synced (its
// mail then comes again), and the offline work.
struct RunningLostWrite {
    const char* name;
    const char* lost;     // the table or index whose middle leaf lost its last cells
    int dropped;          // how many, when it is not the b-tree's only leaf
    const char* notice;   // what the notice must say of the folders, if anything
    // Found by the look at the messages beside the loop, after the start
    // serves (it reads the file's largest table), rather than by the start.
    bool besideTheLoop = false;
};

void PrintTo(const RunningLostWrite& lost, std::ostream* out)
{
    *out << lost.name;
}

class RunningLostWriteTest : public DbAdminTest, public testing::WithParamInterface<RunningLostWrite> {
protected:
    void SetUp() override
    {
        DbAdminTest::SetUp();
        MakeSyncedDatabase();
        ASSERT_TRUE(RunSqliteCli(db_, {"insert into FOLDERS (ID, NAME, FTYPE, CLIENTANCHOR) values "
                                       "(6, 'Deleted Items', 6, 'a6'), (8, 'Receipts', 6, 'a8'), (9, 'Travel', 6, NULL)",
                                       "update FOLDERSETTINGS set VALUE = '1' where FOLDER = 5 and SKEY = 'Active'",
                                       "insert into FOLDERSETTINGS (FOLDER, SKEY, VALUE) values (6, 'Active', '1'), "
                                       "(8, 'Active', '1'), (9, 'Active', '1')",
                                       "insert into SITEMS (ID, FOLDER) values (301, 2), (302, 2), (303, 9)",
                                       "insert into MAILFIELDS (ID, FOLDER, emlSubject, emlTo) values "
                                       "(301, 2, 'Written offline', 'a@example.test'), "
                                       "(302, 2, 'Also offline', 'b@example.test'), (303, 9, 'Tickets', '')",
                                       "insert into EDITLOG (ETYPE, FOLDER, SITEM, ARG1) select 2, 1, ID, "
                                       "printf('168 read mark %.40c', 'r') from SITEMS where ID between 10 and 259",
                                       "insert into EDITLOG (ETYPE, FOLDER, SITEM) select 1, 1, ID from SITEMS "
                                       "where ID between 260 and 262",
                                       "insert into EDITLOG (ETYPE, FOLDER, SITEM) values (5, 2, 301), (5, 2, 302)"})
                        .ok);
        for (const char* file : {"/body/301", "/body/302"})
            WriteFileText(Home(file), "written offline");
        CDbAdmin::CheckDatabase(true, nullptr, CORVANE_EMAIL2_SQL);
        ASSERT_FALSE(Exists(db_ + ".damaged"));
        // The running connection has read the file before the write is lost.
        CLtStmt(conn_->Handle(), "select count(*) from FOLDERS").Step();
    }

    // Loses the write, as another hand would under the open connection:
    // the change counter moves, so the connection reads the pages again.
    void Lose()
    {
        ShortenMiddleLeaf(db_, GetParam().lost, GetParam().dropped);
        WriteAt(db_, 24, "\x7f\x7f\x7f\x7f");
        ASSERT_EQ(SqliteQuery(db_, "pragma quick_check"), "ok");
        ASSERT_NE(SqliteQuery(db_, "pragma integrity_check(1)"), "ok");
        lost_ = ReadFileText(db_);
    }

    // A start of its own, as the next process makes it.
    void Restart()
    {
        CDbAdmin::ReleaseMailStore();
        conn_.reset();
        conn_ = std::make_unique<CLtConn>(db_);
        CDbAdmin::CheckDatabase(true, nullptr, CORVANE_EMAIL2_SQL);
    }

    void ExpectMadeAnewWithTheOfflineMail()
    {
        EXPECT_TRUE(ReadFileText(db_ + ".damaged") == lost_) << "the kept copy is not the damaged file";
        EXPECT_EQ(SqliteQuery(db_, "pragma integrity_check"), "ok");
        EXPECT_EQ(SqliteQuery(db_, "select group_concat(ID) from (select ID from SITEMS where FOLDER = 2 order by ID)"),
                  "301,302");
        for (const char* file : {"/body/301", "/body/302"})
            EXPECT_EQ(ReadFileText(Home(file)), "written offline") << file;
        EXPECT_EQ(SqliteQuery(db_, "select count(*) from EDITLOG where ETYPE = 5"), "2");
        // Every folder, those that sync by their setting active: the next
        // sync brings their mail.
        EXPECT_EQ(SqliteQuery(db_, "select F.ID, F.NAME, ifnull(S.VALUE, '-') from FOLDERS F left join FOLDERSETTINGS "
                                   "S on S.FOLDER = F.ID and S.SKEY = 'Active' order by F.ID"),
                  "1|Inbox|-\n2|Outbox|-\n5|Sent Items|1\n6|Deleted Items|1\n7|Projects|1\n8|Receipts|1\n9|Travel|1");
        EXPECT_NE(CDbAdmin::RemadeNotice().find(GetParam().notice), std::string::npos) << CDbAdmin::RemadeNotice();
    }

    std::string lost_;
};

TEST_P(RunningLostWriteTest, TheSecondLookFindsItAndTheFileIsMadeAnew)
{
    ASSERT_NO_FATAL_FAILURE(Lose());
    std::string why;
    ASSERT_EQ(LookAgainAtOnce(*conn_, why), CLtConn::Verdict::Damaged) << why;
    std::string failure;
    ASSERT_TRUE(CDbAdmin::RemakeDamagedDatabase(nullptr, CORVANE_EMAIL2_SQL, failure)) << failure;
    ExpectMadeAnewWithTheOfflineMail();
}

TEST_P(RunningLostWriteTest, ALookThatCouldNotTellLeavesItToTheNextStartsWholeCheck)
{
    ASSERT_NO_FATAL_FAILURE(Lose());
    CDbAdmin::OweWholeCheck(db_);
    Restart();
    ExpectMadeAnewWithTheOfflineMail();
    EXPECT_FALSE(CDbAdmin::WholeCheckOwed(db_));
}

// Rows a table lost that its index still names, which nothing else shows.
class StartLostWriteTest : public RunningLostWriteTest {};

TEST_P(StartLostWriteTest, TheStartSeesWhatTheIndexesNameWithNoLookOwed)
{
    ASSERT_NO_FATAL_FAILURE(Lose());
    GLogCapture log;
    Restart();
    const char* told = "rows held against their indexes in";
    if (GetParam().besideTheLoop) {
        EXPECT_FALSE(CDbAdmin::MadeAnew()) << "the start read the largest table before it served";
        ASSERT_TRUE(CDbAdmin::CheckMessagesBesideTheLoop());
        std::string why;
        CLtConn::Verdict verdict;
        const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(kOutcomeDeadlineMs) * 1000;
        while ((verdict = CDbAdmin::MessagesCheckedBeside(why)) == CLtConn::Verdict::Pending &&
               g_get_monotonic_time() < deadline)
            g_usleep(1000);
        ASSERT_EQ(verdict, CLtConn::Verdict::Damaged) << why;
        EXPECT_TRUE(CDbAdmin::DamageMarked(db_)) << "a kill before the remake would lose it";
        std::string failure;
        ASSERT_TRUE(CDbAdmin::RemakeDamagedDatabase(nullptr, CORVANE_EMAIL2_SQL, failure, CDbAdmin::kRemadeForLostRows))
            << failure;
        told = "the messages held against their fields in";
    }
    ASSERT_TRUE(CDbAdmin::MadeAnew());
    EXPECT_EQ(CDbAdmin::RemadeWhy(), CDbAdmin::kRemadeForLostRows);
    ExpectMadeAnewWithTheOfflineMail();
    // Its cost is told.
    auto messages = log.At(G_LOG_LEVEL_MESSAGE);
    EXPECT_NE(std::find_if(messages.begin(), messages.end(),
                           [told](const std::string& line) { return line.find(told) != std::string::npos; }),
              messages.end());
}

// The check beside the loop finds rows lost in the file it read, and
// another file takes its place before the verdict is taken (the remake of
// damage met meanwhile): the new file is not marked for a remake.
class BesideCheckOfAReplacedFileTest : public RunningLostWriteTest {};

TEST_P(BesideCheckOfAReplacedFileTest, SaysNothingOfTheNewFile)
{
    ASSERT_NO_FATAL_FAILURE(Lose());
    Restart();
    ASSERT_FALSE(CDbAdmin::MadeAnew());
    ASSERT_TRUE(CDbAdmin::CheckMessagesBesideTheLoop());
    std::string failure;
    ASSERT_TRUE(CDbAdmin::RemakeDamagedDatabase(nullptr, CORVANE_EMAIL2_SQL, failure)) << failure;
    std::string why;
    CLtConn::Verdict verdict;
    const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(kOutcomeDeadlineMs) * 1000;
    while ((verdict = CDbAdmin::MessagesCheckedBeside(why)) == CLtConn::Verdict::Pending &&
           g_get_monotonic_time() < deadline)
        g_usleep(1000);
    EXPECT_NE(verdict, CLtConn::Verdict::Pending);
    EXPECT_NE(verdict, CLtConn::Verdict::Damaged) << why;
    EXPECT_FALSE(CDbAdmin::DamageMarked(db_)) << "the next start would make the sound file anew";
    EXPECT_EQ(SqliteQuery(db_, "pragma integrity_check"), "ok");
}

const RunningLostWrite kTablesShort[] = {
    {"FolderSettingsEmptied", "FOLDERSETTINGS", 0,
     "the folder settings of Sent Items, Deleted Items, Projects, Receipts, Travel were lost: they sync as active "
     "folders"},
    {"EditLogShort", "EDITLOG", 20, ""},
    {"FoldersShort", "FOLDERS", 0, "7 folders whose rows were lost came back from the index of their names"},
    {"MailFieldsLeafShort", "MAILFIELDS", 5, "", true}};

std::string LostWriteName(const testing::TestParamInfo<RunningLostWrite>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(LostWrites, RunningLostWriteTest,
                         testing::Values(kTablesShort[0], kTablesShort[1], kTablesShort[2], kTablesShort[3],
                                         RunningLostWrite{"FolderIndexEntriesMissing", "MAILFIELDS_FOLDER", 8, ""}),
                         LostWriteName);
INSTANTIATE_TEST_SUITE_P(LostWrites, StartLostWriteTest, testing::ValuesIn(kTablesShort), LostWriteName);
INSTANTIATE_TEST_SUITE_P(LostWrites, BesideCheckOfAReplacedFileTest, testing::Values(kTablesShort[3]), LostWriteName);

// A whole check owed by a run whose look could not tell, on a file that is
// sound: the start keeps it and its mail, and owes nothing more.
TEST_F(DbAdminTest, AWholeCheckOwedOnASoundFileKeepsIt)
{
    MakeSyncedDatabase();
    CDbAdmin::OweWholeCheck(db_);
    GLogCapture log;
    CDbAdmin::CheckDatabase(true, nullptr, CORVANE_EMAIL2_SQL);
    EXPECT_FALSE(Exists(db_ + ".damaged"));
    EXPECT_FALSE(CDbAdmin::WholeCheckOwed(db_));
    EXPECT_EQ(SqliteQuery(db_, "select count(*) from MAILFIELDS"), "300");
    auto messages = log.At(G_LOG_LEVEL_MESSAGE);
    EXPECT_NE(std::find_if(messages.begin(), messages.end(),
                           [](const std::string& line) { return line.find("with its indexes") != std::string::npos; }),
              messages.end());
}

// Reads of a sound database that fail or come back short at a start (a
// failing card, a medium that is not ready yet): SQLite then reads zeros
// and takes the file for damaged or for no database at all. The start ends
// as for a file out of reach (255) and leaves it, its journal-free bytes and
// its mail as they were, never made anew from nothing, neither by it nor by
// the next start; so do starts in a row that a supervisor makes at once,
// failing at the same place within a second. The start whose reads pass
// serves the same file, with the mail written offline and the changes not
// yet sent.
struct StartReadFault {
    const char* name;
    const char* trigger;   // the read-fault seam's file text
    int starts;            // failing starts in a row, 0.3 s apart
};

void PrintTo(const StartReadFault& fault, std::ostream* out)
{
    *out << fault.name;
}

class StartReadFaultTest : public DbAdminTest, public testing::WithParamInterface<StartReadFault> {};

TEST_P(StartReadFaultTest, EndsWith255AndLeavesTheSoundFile)
{
    MakeSyncedDatabase();
    ASSERT_TRUE(RunSqliteCli(db_, {"insert into SITEMS (ID, FOLDER) values (301, 2), (302, 2)",
                                   "insert into MAILFIELDS (ID, FOLDER, emlSubject) values (301, 2, 'Written offline'), "
                                   "(302, 2, 'Written offline too')",
                                   "insert into EDITLOG (ETYPE, FOLDER, SITEM) values (5, 2, 301), (5, 2, 302)",
                                   "insert into EDITLOG (ETYPE, FOLDER, SITEM, ARG1) select 2, 1, ID, '168' from SITEMS "
                                   "where ID between 10 and 14",
                                   "insert into EDITLOG (ETYPE, FOLDER, SITEM) values (1, 1, 20), (1, 1, 21)"})
                    .ok);
    const std::string sound = ReadFileText(db_);
    const std::string trigger = MakeTestDir("fault") + "/reads";
    const std::string db = db_;
    conn_.reset();
    CPlatformClock::SetTestTime(PLATFORMTIME{1700000000, 0});
    for (int start = 1; start <= GetParam().starts; ++start) {
        WriteFileText(trigger, GetParam().trigger);
        const int status = ExitStatusOf([&] {
            CLtConn conn(db);
            LtSetReadFaultTrigger(trigger.c_str());
            CDbAdmin::CheckDatabase(true, nullptr, CORVANE_EMAIL2_SQL);
        });
        EXPECT_EQ(status, CDbAdmin::kExitUnusable) << "start " << start;
        EXPECT_TRUE(ReadFileText(db_) == sound) << "the sound file was changed at start " << start;
        CPlatformClock::AdvanceTestTime(300);
    }
    unlink(trigger.c_str());
    // The next start, its reads sound again, keeps it too.
    EXPECT_EQ(ExitStatusOf([&] {
                  CLtConn conn(db);
                  CDbAdmin::CheckDatabase(true, nullptr, CORVANE_EMAIL2_SQL);
              }),
              0);
    EXPECT_FALSE(Exists(db_ + ".damaged"));
    EXPECT_FALSE(Exists(db_ + CUnreadableTally::kSuffix));
    EXPECT_EQ(SqliteQuery(db_, "select count(*) from MAILFIELDS"), "302");
    EXPECT_EQ(SqliteQuery(db_, "select group_concat(ID) from SITEMS where FOLDER = 2"), "301,302");
    EXPECT_EQ(SqliteQuery(db_, "select ETYPE, count(*) from EDITLOG group by ETYPE"), "1|2\n2|5\n5|2");
    for (const char* file : {"/body/1", "/attachments/2"})
        EXPECT_EQ(ReadFileText(Home(file)), "mail") << file;
}

INSTANTIATE_TEST_SUITE_P(Reads, StartReadFaultTest,
                         testing::Values(StartReadFault{"EveryReadShort", "", 1}, StartReadFault{"EveryReadEio", "eio", 1},
                                         StartReadFault{"ThreeReadsShort", "3", 1},
                                         StartReadFault{"EveryReadEioAtThreeStartsWithinASecond", "eio", 3}),
                         [](const testing::TestParamInfo<StartReadFault>& info) { return std::string(info.param.name); });

// One block of the file that never reads (a sector the card lost), under
// the last page of the server keys: the starts that meet it, a minute
// apart, end with 255 and leave the file, as for any read that may pass,
// until the same place failed through five minutes of starts; that start
// takes the damage
// road (the damaged file kept, the mail written offline carried from the
// pages that read, the rest left to the sync) and serves, the status saying
// why; and the start after it finds the new file sound.
TEST_F(DbAdminTest, ABlockThatNeverReadsIsTakenForDamageAfterAFewStartsInARow)
{
    MakeSyncedDatabase();
    ASSERT_TRUE(RunSqliteCli(db_, {"insert into SITEMS (ID, FOLDER) values (301, 2)",
                                   "insert into MAILFIELDS (ID, FOLDER, emlSubject) values (301, 2, 'Written offline')",
                                   "insert into EDITLOG (ETYPE, FOLDER, SITEM) values (5, 2, 301)"})
                    .ok);
    WriteFileText(Home("/body/301"), "written offline");
    const long size = std::stol(SqliteQuery(db_, "pragma page_size"));
    const long block = (LeafPages(db_, "SERVERKEYS").back() - 1) * size;
    // Past what a database made anew from the schema and the unsent mail
    // holds, which must read.
    ASSERT_GT(block, 64 * size);
    const std::string sound = ReadFileText(db_);
    const std::string trigger = MakeTestDir("fault") + "/block";
    WriteFileText(trigger, "eio@" + std::to_string(block));
    conn_.reset();
    const std::string db = db_;
    CPlatformClock::SetTestTime(PLATFORMTIME{1700000000, 0});
    const int failing = static_cast<int>(CUnreadableTally::kDamageSpanMillis / CUnreadableTally::kMaxPauseMillis);
    for (int start = 1; start <= failing; ++start) {
        EXPECT_EQ(ExitStatusOf([&] {
                      CLtConn conn(db);
                      LtSetReadFaultTrigger(trigger.c_str());
                      CDbAdmin::CheckDatabase(true, nullptr, CORVANE_EMAIL2_SQL);
                  }),
                  CDbAdmin::kExitUnusable)
            << start;
        EXPECT_TRUE(ReadFileText(db_) == sound) << "the file was changed at start " << start;
        CPlatformClock::AdvanceTestTime(CUnreadableTally::kMaxPauseMillis);
    }

    conn_ = std::make_unique<CLtConn>(db_);
    LtSetReadFaultTrigger(trigger.c_str());
    CDbAdmin::CheckDatabase(true, nullptr, CORVANE_EMAIL2_SQL);
    ASSERT_TRUE(CDbAdmin::MadeAnew());
    EXPECT_EQ(CDbAdmin::RemadeWhy(), CDbAdmin::kRemadeForUnreadable);
    EXPECT_NE(CDbAdmin::RemadeNotice().find("did not read at the starts of 5 minutes"), std::string::npos)
        << CDbAdmin::RemadeNotice();
    EXPECT_TRUE(ReadFileText(db_ + ".damaged") == sound) << "the kept copy is not the damaged file";
    EXPECT_EQ(SqliteQuery(db_, "select group_concat(ID) from SITEMS where FOLDER = 2"), "301");
    EXPECT_EQ(ReadFileText(Home("/body/301")), "written offline");
    EXPECT_EQ(SqliteQuery(db_, "select group_concat(ID) from (select ID from FOLDERS order by ID)"), "1,2,5,6,7");
    EXPECT_FALSE(Exists(db_ + CUnreadableTally::kSuffix));

    // The block stays unreadable; the new file does not reach it.
    CDbAdmin::ReleaseMailStore();
    conn_.reset();
    conn_ = std::make_unique<CLtConn>(db_);
    CDbAdmin::ForgetRemake();
    CDbAdmin::CheckDatabase(true, nullptr, CORVANE_EMAIL2_SQL);
    LtSetReadFaultTrigger(nullptr);
    EXPECT_FALSE(Exists(db_ + ".damaged.other"));
    EXPECT_EQ(CDbAdmin::RemadeWhy(), CDbAdmin::kRemadeForUnreadable) << "told until the mail is back";
    EXPECT_EQ(SqliteQuery(db_, "select group_concat(ID) from SITEMS where FOLDER = 2"), "301");
}

TEST_F(DbAdminTest, ADatabaseLockedByAnotherProcessSurvivesAndTheCheckEndsWith255)
{
    MakeMailDatabase();
    SqliteLockHolder holder(db_, 0);
    ASSERT_TRUE(holder.Locked());

    int status = ExitStatusOf([] { CDbAdmin::CheckDatabase(true, nullptr, CORVANE_EMAIL2_SQL); });
    EXPECT_EQ(status, 255);
    ASSERT_TRUE(holder.Release());

    EXPECT_EQ(SqliteQuery(db_, "select NAME from FOLDERS"), "Inbox");
    EXPECT_EQ(ReadFileText(Home("/body/1")), "body");
    EXPECT_EQ(ReadFileText(Home("/attachments/1")), "attachment");
}

TEST_F(DbAdminTest, ADatabaseThatCannotBeLookedAtIsNotTakenForMissing)
{
    MakeMailDatabase();
    // A database path through a file: stat fails, but not because nothing is there.
    WriteFileText(Home("/blocker"), "a file");
    const std::string unreachable = Home("/blocker/mail.db");
    int status = ExitStatusOf([&] {
        CLtConn conn(unreachable);
        CDbAdmin::CheckDatabase(true, unreachable.c_str(), CORVANE_EMAIL2_SQL);
    });
    EXPECT_EQ(status, 255);
    EXPECT_EQ(ReadFileText(Home("/body/1")), "body");
    EXPECT_EQ(ReadFileText(Home("/attachments/1")), "attachment");
}

TEST_F(DbAdminTest, ANewDatabaseThatFailsItsCheckEndsWith255)
{
    const std::string schema = MakeTestDir("schema") + "/not-mail.sql";
    WriteFileText(schema, "create table OTHER (V);");
    int status = ExitStatusOf([&] { CDbAdmin::CheckDatabase(true, nullptr, schema.c_str()); });
    EXPECT_EQ(status, 255);
}

TEST_F(DbAdminTest, AnUnreadableSchemaEndsWith254AndLeavesTheDatabase)
{
    MakeMailDatabase();
    const std::string missing = MakeTestDir("schema") + "/missing.sql";
    int status = ExitStatusOf([&] { CDbAdmin::CreateDatabase(nullptr, missing.c_str()); });
    EXPECT_EQ(status, 254);
    EXPECT_EQ(SqliteQuery(db_, "select NAME from FOLDERS"), "Inbox");
}

TEST_F(DbAdminTest, AFailingSchemaScriptEndsWith254)
{
    const std::string schema = MakeTestDir("schema") + "/broken.sql";
    WriteFileText(schema, "create table OK (V); this is not sql;");
    EXPECT_EQ(ExitStatusOf([&] { CDbAdmin::CreateDatabase(nullptr, schema.c_str()); }), 254);
}

TEST_F(DbAdminTest, AHomeThatCannotBeMadeEndsWith254)
{
    // The home's parent is a file, so no directory can be made under it.
    g_mkdir_with_parents(DevicePath("/home").c_str(), 0700);
    WriteFileText(DevicePath("/home/user"), "a file");
    int status = ExitStatusOf([] { CDbAdmin::CreateDirectories(); });
    unlink(DevicePath("/home/user").c_str());
    EXPECT_EQ(status, 254);
}

TEST_F(DbAdminTest, TheSchemaIsFoundInTheSearchListInOrder)
{
    // The source-tree places are relative to the working directory: work
    // where there is none.
    gchar* previous = g_get_current_dir();
    ASSERT_EQ(chdir(MakeTestDir("elsewhere").c_str()), 0);

    const std::string share = DevicePath("/usr/share/corvane/email2.sql");
    const std::string lib = DevicePath("/usr/lib/corvane/email2.sql");
    EXPECT_THROW(CDbAdmin::FindSchemaFile(), std::runtime_error);
    g_mkdir_with_parents(DevicePath("/usr/lib/corvane").c_str(), 0700);
    WriteFileText(lib, ReadFileText(CORVANE_EMAIL2_SQL));
    EXPECT_EQ(CDbAdmin::FindSchemaFile(), lib);
    g_mkdir_with_parents(DevicePath("/usr/share/corvane").c_str(), 0700);
    WriteFileText(share, "");
    EXPECT_EQ(CDbAdmin::FindSchemaFile(), share);
    unlink(share.c_str());

    // With no schema given the database comes from the one found.
    CDbAdmin::CheckDatabase(true, nullptr, nullptr);
    EXPECT_EQ(Tables(db_), SchemaTables());
    unlink(lib.c_str());

    g_mkdir_with_parents("Fernhook/plugin", 0700);
    WriteFileText("Fernhook/plugin/email2.sql", "");
    EXPECT_EQ(CDbAdmin::FindSchemaFile(), "./Fernhook/plugin/email2.sql");
    EXPECT_EQ(chdir(previous), 0);
    g_free(previous);
}

// Links planted for the mail directories or for the home itself (the home's
// parent belongs to the device account) are not followed: making the
// directories private changes no directory elsewhere, and removing the mail
// removes nothing elsewhere.
TEST_F(DbAdminTest, LinksInPlaceOfTheHomeOrItsDirectoriesAreNotFollowed)
{
    MakeMailDatabase();
    const std::string outside = MakeTestDir("outside");
    WriteFileText(outside + "/1", "keep");
    ASSERT_EQ(chmod(outside.c_str(), 0755), 0);
    RemoveTestTree(Home("/attachments"));
    ASSERT_EQ(symlink(outside.c_str(), Home("/attachments").c_str()), 0);
    EXPECT_EQ(ExitStatusOf([] { CDbAdmin::CreateDirectories(); }), CDbAdmin::kExitFatal);
    EXPECT_EQ(Mode(outside), 0755);
    CDbAdmin::RemoveDatabase(nullptr);
    EXPECT_EQ(ReadFileText(outside + "/1"), "keep");
    CDbAdmin::CreateDirectories();
    struct stat status;
    ASSERT_EQ(lstat(Home("/attachments").c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(Mode(Home("/attachments")), 0700);

    // The home moved aside while the daemon holds it, and a link to a tree
    // that looks like a home put in its place.
    MakeMailDatabase();
    const std::string fake = MakeTestDir("fakehome");
    ASSERT_EQ(g_mkdir_with_parents((fake + "/body").c_str(), 0700), 0);
    WriteFileText(fake + "/body/1", "keep");
    WriteFileText(fake + "/kplex_mailstore.db", "keep");
    ASSERT_GE(DaemonHome::Handle(), 0);
    ASSERT_EQ(rename(Home().c_str(), (Home() + ".moved").c_str()), 0);
    ASSERT_EQ(symlink(fake.c_str(), Home().c_str()), 0);
    CDbAdmin::RemoveDatabase(nullptr);
    EXPECT_EQ(ReadFileText(fake + "/body/1"), "keep");
    EXPECT_EQ(ReadFileText(fake + "/kplex_mailstore.db"), "keep");
    EXPECT_FALSE(Exists(Home(".moved/body/1")));
    EXPECT_FALSE(Exists(Home(".moved/kplex_mailstore.db")));
    unlink(Home().c_str());
    RemoveTestTree(Home(".moved"));
}

// The database's connection names its file through the home's handle: with
// the home moved aside and a link in its place, the journal of each write
// and a connection opened again stay in the held home.
TEST_F(DbAdminTest, TheDatabaseAndItsJournalsStayInTheHeldHome)
{
    CDbAdmin::CheckDatabase(true, nullptr, CORVANE_EMAIL2_SQL);
    ASSERT_GE(DaemonHome::Handle(), 0);
    sqlite3* db = conn_->Handle();
    const std::string outside = MakeTestDir("swapped");
    const std::string moved = Home() + ".moved";
    ASSERT_EQ(rename(Home().c_str(), moved.c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), Home().c_str()), 0);
    auto nothingOutside = [&] {
        return !Exists(outside + "/kplex_mailstore.db") && !Exists(outside + "/kplex_mailstore.db-journal");
    };
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(sqlite3_exec(db, "begin; insert into FOLDERS (NAME, FTYPE) values ('Moved', 6)", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
        EXPECT_TRUE(nothingOutside());
        EXPECT_TRUE(Exists(moved + "/kplex_mailstore.db-journal"));
        ASSERT_EQ(sqlite3_exec(db, "commit", nullptr, nullptr, nullptr), SQLITE_OK);
        conn_->Open();
        db = conn_->Handle();
    }
    EXPECT_TRUE(nothingOutside());
    EXPECT_EQ(SqliteQuery(moved + "/kplex_mailstore.db", "select count(*) from FOLDERS where NAME = 'Moved'"), "2");
    conn_->Close();
    unlink(Home().c_str());
    ASSERT_EQ(rename(moved.c_str(), Home().c_str()), 0);
}

// Databases made by daemons before the held server keys, their later
// columns, or the record of kept bodies.
struct OlderSchema {
    const char* name;
    const char* sql;   // run on a database made from the schema
    const char* held = "1|1|k1|none|0";   // its held item after the upgrade
};

void PrintTo(const OlderSchema& older, std::ostream* out)
{
    *out << older.name;
}

class OlderDatabaseTest : public DbAdminTest, public testing::WithParamInterface<OlderSchema> {};

// Brought to the schema's tables and columns at start, keeping its mail and
// what it held.
TEST_P(OlderDatabaseTest, IsUpgradedAtStartAndKeepsItsRows)
{
    MakeMailDatabase();
    ASSERT_TRUE(RunSqliteCli(db_, {GetParam().sql}).ok);
    CDbAdmin::CheckDatabase(true, nullptr, CORVANE_EMAIL2_SQL);

    EXPECT_EQ(Tables(db_), SchemaTables());
    const std::string reference = MakeTestDir("reference") + "/reference.db";
    unlink(reference.c_str());
    ASSERT_TRUE(RunSqliteCli(reference, {".read " CORVANE_EMAIL2_SQL}).ok);
    for (const char* table : {"SERVERKEYS", "KEPTBODIES"}) {
        const std::string columns = std::string("select name, type, \"notnull\", dflt_value, pk from "
                                                "pragma_table_info('") + table + "') order by name";
        EXPECT_EQ(SqliteQuery(db_, columns), SqliteQuery(reference, columns)) << table;
    }
    EXPECT_EQ(SqliteQuery(db_, "select name from sqlite_master where type = 'index' and tbl_name = 'SERVERKEYS'"),
              "SERVERKEYS_FOLDER_KEY");
    EXPECT_EQ(SqliteQuery(db_, "select NAME from FOLDERS"), "Inbox");
    EXPECT_EQ(ReadFileText(Home("/body/1")), "body");
    // An item held before the anchors is held under the anchor of its
    // folder's sync that was cut before its commits, else under its folder's
    // last committed anchor behind the mark of an unknown origin, else as a
    // push's; not answered yet.
    if (SqliteQuery(db_, "select count(*) from SERVERKEYS") != "0") {
        EXPECT_EQ(SqliteQuery(db_, "select SITEM, FOLDER, SKEY, ifnull(ANCHOR, 'none'), ANSWERED from SERVERKEYS"),
                  GetParam().held);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Schemas, OlderDatabaseTest,
    testing::Values(OlderSchema{"WithoutHeldKeysOrKeptBodies", "drop table SERVERKEYS; drop table KEPTBODIES"},
                    OlderSchema{"HeldKeysWithoutAnchors",
                                "drop table SERVERKEYS; drop table KEPTBODIES; "
                                "create table SERVERKEYS (SITEM INTEGER PRIMARY KEY, FOLDER INTEGER NOT NULL, "
                                "SKEY TEXT NOT NULL); insert into SERVERKEYS values (1, 1, 'k1')"},
                    OlderSchema{"HeldKeysWithoutAnchorsOfASyncedFolder",
                                "drop table SERVERKEYS; drop table KEPTBODIES; "
                                "create table SERVERKEYS (SITEM INTEGER PRIMARY KEY, FOLDER INTEGER NOT NULL, "
                                "SKEY TEXT NOT NULL); insert into SERVERKEYS values (1, 1, 'k1'); "
                                "update FOLDERS set CLIENTANCHOR = 'c7', TEMPANCHOR = ''",
                                "1|1|k1|\x01" "c7|0"},
                    OlderSchema{"HeldKeysWithoutAnchorsOfAHalfAppliedFolder",
                                "drop table SERVERKEYS; drop table KEPTBODIES; "
                                "create table SERVERKEYS (SITEM INTEGER PRIMARY KEY, FOLDER INTEGER NOT NULL, "
                                "SKEY TEXT NOT NULL); insert into SERVERKEYS values (1, 1, 'k1'); "
                                "update FOLDERS set CLIENTANCHOR = 'c7', TEMPANCHOR = 'c8'",
                                "1|1|k1|c8|0"},
                    OlderSchema{"HeldKeysWithAnchorsOnly",
                                "drop table SERVERKEYS; "
                                "create table SERVERKEYS (SITEM INTEGER PRIMARY KEY, FOLDER INTEGER NOT NULL, "
                                "SKEY TEXT NOT NULL, ANCHOR TEXT); insert into SERVERKEYS values (1, 1, 'k1', null)"}),
    [](const testing::TestParamInfo<OlderSchema>& info) { return std::string(info.param.name); });

TEST_F(DbAdminTest, RemoveTreeTakesContentsBeforeDirectoriesAndLeavesLinkTargets)
{
    const std::string tree = MakeTestDir("tree");
    const std::string outside = MakeTestDir("target");
    WriteFileText(outside + "/keep", "keep");
    g_mkdir_with_parents((tree + "/a/b/c").c_str(), 0700);
    WriteFileText(tree + "/a/b/c/file", "x");
    WriteFileText(tree + "/a/file", "x");
    ASSERT_EQ(symlink(outside.c_str(), (tree + "/a/b/dirlink").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/keep").c_str(), (tree + "/filelink").c_str()), 0);

    EXPECT_FALSE(CDbAdmin::RemoveTree(tree.c_str()));
    EXPECT_FALSE(Exists(tree));
    EXPECT_EQ(ReadFileText(outside + "/keep"), "keep");
    EXPECT_TRUE(CDbAdmin::RemoveTree(tree.c_str()));   // nothing there any more
}

}  // namespace
