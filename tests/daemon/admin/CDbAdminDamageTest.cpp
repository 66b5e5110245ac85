// The road of a damaged mail database: made anew whole or not begun at every
// kill, never over a full disk, with the copy that holds the user's mail
// kept, and damage met while the daemon runs taken up by the next start.
#include "CDbAdmin.h"
#include "DbAdminTestSupport.h"

#include "ChildProcess.h"
#include "CLtException.h"
#include "CLtStmt.h"
#include "DbAdminCarry.h"
#include "FhMailStore.h"
#include "GLogCapture.h"
#include "KillPoint.h"
#include "LtHomeVfs.h"
#include "PlatformClock.h"
#include "UnreadableTally.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace dbadmintest;

// The folders and their activity, as the new database must give them back.
const char kFolders[] = "1|Inbox|-\n2|Outbox|-\n5|Sent Items|0\n6|Deleted Items|1\n7|Projects|1";

class DamagedRoadTest : public DbAdminTest {
protected:
    std::string Folders() const
    {
        return SqliteQuery(db_, "select F.ID, F.NAME, ifnull(S.VALUE, '-') from FOLDERS F left join FOLDERSETTINGS S "
                                "on S.FOLDER = F.ID and S.SKEY = 'Active' order by F.ID");
    }
    // The files under the body and attachment directories.
    std::vector<std::string> MailFiles() const
    {
        std::vector<std::string> names;
        for (const char* dir : {"/body", "/attachments"}) {
            GDir* listing = g_dir_open(Home(dir).c_str(), 0, nullptr);
            if (listing == nullptr)
                continue;
            while (const char* name = g_dir_read_name(listing))
                names.push_back(std::string(dir) + "/" + name);
            g_dir_close(listing);
        }
        return names;
    }
    // A start as the daemon makes it, in a child of its own.
    int Start(const std::function<void()>& before = [] {}, const char* schema = CORVANE_EMAIL2_SQL)
    {
        const std::string db = db_;
        return ExitStatusOf([&] {
            CLtConn conn(db);
            before();
            CDbAdmin::CheckDatabase(true, nullptr, schema);
        });
    }
};

// A kill at any step of the remake (the mark, the new file and its
// folders, the kept name, the journals, the rename into place, the
// deletions): the next start finds the damaged database and its folders or
// the new one with them, never neither, and no file of the damaged
// database's mail is left to be taken for a new message's.
class RemakeKillStepTest : public DamagedRoadTest, public testing::WithParamInterface<KillCall> {};

TEST_P(RemakeKillStepTest, TheNextStartHasTheFoldersAndTheAccount)
{
    MakeSyncedDatabase();
    const std::string account = Account();
    // Damage that every start finds, whatever its check reads: the mail
    // store's field types lost.
    ASSERT_TRUE(RunSqliteCli(db_, {"delete from SFIELDTYPES where SFTYPE > 2000"}).ok);
    const std::string spoiled = ReadFileText(db_);
    const std::string saved = MakeTestDir("saved");
    ASSERT_EQ(system(("cp -a '" + Home() + "/.' '" + saved + "/'").c_str()), 0);

    const int kMaxSteps = 200;
    int status = -1;
    int killed = 0;
    for (int nth = 1; status != 0 && nth <= kMaxSteps; ++nth) {
        SCOPED_TRACE(std::string(KillCallName(GetParam())) + " " + std::to_string(nth));
        ASSERT_EQ(system(("rm -rf '" + Home() + "' && cp -a '" + saved + "' '" + Home() + "'").c_str()), 0);
        const KillCall call = GetParam();
        status = Start([call, nth] { ArmKillPoint(call, nth); });
        ASSERT_TRUE(status == -1 || status == 0) << status;
        killed += status == -1;
        EXPECT_EQ(Start(), 0);
        EXPECT_EQ(Folders(), kFolders);
        EXPECT_EQ(Account(), account);
        EXPECT_EQ(SqliteQuery(db_, "select count(*) from SITEMS"), "0");
        EXPECT_EQ(MailFiles(), std::vector<std::string>{});
        EXPECT_EQ(ReadFileText(db_ + ".damaged"), spoiled);
        EXPECT_FALSE(Exists(db_ + ".damaged.other")) << "the damaged file kept twice";
        EXPECT_FALSE(Exists(db_ + CDbAdmin::kDamageMarkSuffix));
    }
    EXPECT_EQ(status, 0) << "a run with no kill point left";
    EXPECT_GT(killed, 0);
    RecordProperty("kills", killed);
}

// The sync that brings the mail back goes with the new database: every
// start after a run killed at any step (past the rename into place too)
// says the database was made anew, which makes it sync every folder, until
// a sync of every folder has gone well.
TEST_P(RemakeKillStepTest, EveryStartOwesTheSyncUntilItWentWell)
{
    MakeSyncedDatabase();
    ASSERT_TRUE(RunSqliteCli(db_, {"delete from SFIELDTYPES where SFTYPE > 2000"}).ok);
    const std::string saved = MakeTestDir("saved");
    ASSERT_EQ(system(("cp -a '" + Home() + "/.' '" + saved + "/'").c_str()), 0);
    const std::string db = db_;
    const int kNotOwed = 9;
    auto startOwes = [&db] {
        return ExitStatusOf([&db] {
            CLtConn conn(db);
            CDbAdmin::CheckDatabase(true, nullptr, CORVANE_EMAIL2_SQL);
            _exit(CDbAdmin::MadeAnew() && CDbAdmin::RemadeNotice().find(db + ".damaged") != std::string::npos
                      ? 0
                      : kNotOwed);
        });
    };

    const int kMaxSteps = 200;
    int status = -1;
    for (int nth = 1; status != 0 && nth <= kMaxSteps; ++nth) {
        SCOPED_TRACE(std::string(KillCallName(GetParam())) + " " + std::to_string(nth));
        ASSERT_EQ(system(("rm -rf '" + Home() + "' && cp -a '" + saved + "' '" + Home() + "'").c_str()), 0);
        const KillCall call = GetParam();
        status = Start([call, nth] { ArmKillPoint(call, nth); });
        EXPECT_EQ(startOwes(), 0);
        EXPECT_EQ(startOwes(), 0) << "the start after the first owes it too";
    }
    EXPECT_EQ(status, 0) << "a run with no kill point left";
    EXPECT_EQ(ExitStatusOf([&db] {
                  CLtConn conn(db);
                  CDbAdmin::RemadeMailSynced();
              }),
              0);
    EXPECT_EQ(startOwes(), kNotOwed);
}

INSTANTIATE_TEST_SUITE_P(KillPoints, RemakeKillStepTest,
                         testing::Values(KillCall::Sync, KillCall::Rename, KillCall::Link, KillCall::Unlink),
                         [](const testing::TestParamInfo<KillCall>& info) { return KillCallName(info.param); });

// A rename of the remake that fails, whichever it is: the body of the mail
// written offline stays where the daemon reads it, both mail directories
// stand, and no file of the damaged database's mail is left.
TEST_F(DamagedRoadTest, ARenameThatFailsLeavesTheMailDirectoriesInPlace)
{
    MakeSyncedDatabase();
    ASSERT_TRUE(RunSqliteCli(db_, {"insert into SITEMS (ID, FOLDER) values (301, 2)",
                                   "insert into MAILFIELDS (ID, FOLDER, emlSubject) values (301, 2, 'Written offline')",
                                   "insert into EDITLOG (ETYPE, FOLDER, SITEM) values (5, 2, 301)",
                                   "delete from QXMUSERSERVERSETTINGS"})
                    .ok);
    WriteFileText(Home("/body/301"), "written offline");
    WriteFileText(Home("/body/1"), "mail");
    WriteFileText(Home("/attachments/1"), "mail");
    const std::string saved = MakeTestDir("saved");
    ASSERT_EQ(system(("rm -rf '" + saved + "' && cp -a '" + Home() + "' '" + saved + "'").c_str()), 0);
    conn_.reset();

    const int kMaxRenames = 50;
    bool failed = true;
    for (int nth = 1; failed && nth <= kMaxRenames; ++nth) {
        SCOPED_TRACE("rename " + std::to_string(nth));
        ASSERT_EQ(system(("rm -rf '" + Home() + "' && cp -a '" + saved + "' '" + Home() + "'").c_str()), 0);
        const int kNoFailure = 9;
        const std::string db = db_;
        const int status = ExitStatusOf([&db, nth] {
            CLtConn conn(db);
            FailRename(nth);
            CDbAdmin::CheckDatabase(true, nullptr, CORVANE_EMAIL2_SQL);
            const bool ahead = RenameFailureAhead();
            CDbAdmin::EndMailFileSweep();
            if (ahead)
                _exit(kNoFailure);
        });
        failed = status != kNoFailure;
        EXPECT_EQ(ReadFileText(Home("/body/301")), "written offline");
        EXPECT_TRUE(Exists(Home("/attachments")));
        if (status == 0 && Exists(db_ + ".damaged")) {
            EXPECT_FALSE(Exists(Home("/body/1")));
            EXPECT_FALSE(Exists(Home("/attachments/1")));
        }
    }
    EXPECT_FALSE(failed) << "a run with no rename failing left";
}

// The folder settings' page spoiled: whether Sent Items, Deleted Items or a
// folder of the user's synced is not known, and each comes back active
// rather than left out of every sync; the notice says so.
TEST_F(DamagedRoadTest, FoldersWhoseSettingsDoNotReadComeBackActive)
{
    MakeSyncedDatabase();
    ASSERT_TRUE(RunSqliteCli(db_, {"insert into FOLDERS (ID, NAME, FTYPE) values (6, 'Deleted Items', 6)",
                                   "update FOLDERSETTINGS set VALUE = '1' where FOLDER = 5",
                                   "insert into FOLDERSETTINGS (FOLDER, SKEY, VALUE) values (6, 'Active', '1')"})
                    .ok);
    SpoilMiddleLeaf(db_, "FOLDERSETTINGS", PageSpoil::RandomBytes);

    CDbAdmin::CheckDatabase(true, nullptr, CORVANE_EMAIL2_SQL);
    ASSERT_TRUE(CDbAdmin::MadeAnew());
    EXPECT_EQ(Folders(), "1|Inbox|-\n2|Outbox|-\n5|Sent Items|1\n6|Deleted Items|1\n7|Projects|1");
    EXPECT_NE(CDbAdmin::RemadeNotice().find("the settings of 3 folders could not be read: Sent Items, Deleted Items, "
                                            "Projects sync as active folders"),
              std::string::npos)
        << CDbAdmin::RemadeNotice();
}

// A device with many folders of the user's: every one comes back, each
// with what was set on it.
TEST_F(DamagedRoadTest, EveryFolderComesBackWithItsSettings)
{
    MakeSyncedDatabase();
    ASSERT_TRUE(RunSqliteCli(db_, {"with recursive n(i) as (select 8 union all select i + 1 from n where i < 1507) "
                                   "insert into FOLDERS (ID, NAME, FTYPE) select i, 'Folder ' || i, 6 from n",
                                   "insert into FOLDERSETTINGS (FOLDER, SKEY, VALUE) select ID, 'Active', '1' from "
                                   "FOLDERS where ID >= 8",
                                   "insert into FOLDERSETTINGS (FOLDER, SKEY, VALUE) select ID, 'FilterDays', ID from "
                                   "FOLDERS where ID >= 7",
                                   "delete from SFIELDTYPES where SFTYPE > 2000"})
                    .ok);
    const std::string settings = "select F.ID, F.NAME, A.VALUE, D.VALUE from FOLDERS F join FOLDERSETTINGS A on "
                                 "A.FOLDER = F.ID and A.SKEY = 'Active' join FOLDERSETTINGS D on D.FOLDER = F.ID and "
                                 "D.SKEY = 'FilterDays' order by F.ID";
    const std::string before = SqliteQuery(db_, settings);

    CDbAdmin::CheckDatabase(true, nullptr, CORVANE_EMAIL2_SQL);
    ASSERT_TRUE(CDbAdmin::MadeAnew());
    EXPECT_EQ(SqliteQuery(db_, "select count(*) from FOLDERS"), "1505");
    EXPECT_EQ(SqliteQuery(db_, settings), before);
    EXPECT_EQ(CDbAdmin::RemadeNotice().find("could not be read"), std::string::npos);
    EXPECT_EQ(CDbAdmin::RemadeNotice().find("only the first"), std::string::npos);
}

// Mail written offline and changes not yet sent: two messages in the
// Outbox (one with an attachment), ten read marks, three deletions (one of
// them in a sync that was cut) and the two messages' creations.
class UnsentTest : public DamagedRoadTest {
protected:
    void SetUp() override
    {
        DamagedRoadTest::SetUp();
        MakeSyncedDatabase();
        ASSERT_TRUE(RunSqliteCli(db_, {"insert into SITEMS (ID, FOLDER) values (301, 2), (302, 2)",
                                       "insert into MAILFIELDS (ID, FOLDER, emlSubject, emlTo) values "
                                       "(301, 2, 'Written offline', 'a@example.test'), "
                                       "(302, 2, 'With a file', 'b@example.test')",
                                       "insert into SFIELDS (SITEM, SFTYPE, NUM, CONTENT) values (302, 1000, 0, 'x')",
                                       "insert into ATTACHMENTS (ID, NUM, OWNER) values (3, 0, 302)",
                                       "insert into ATTACHMENTHDRS (HDRTYPE, ATTACHMENT, VALUE) values "
                                       "(1, 3, 'text/plain'), (3, 3, 'a.txt')",
                                       "insert into EDITLOG (ETYPE, FOLDER, SITEM, ARG1) select 2, 1, ID, '168' "
                                       "from SITEMS where ID between 10 and 19",
                                       "insert into EDITLOG (ETYPE, FOLDER, SITEM, SYNCHRONIZING) select 1, 1, ID, "
                                       "ID = 22 from SITEMS where ID between 20 and 22",
                                       "insert into EDITLOG (ETYPE, FOLDER, SITEM) values (5, 2, 301), (5, 2, 302)",
                                       "delete from SITEMS where ID between 20 and 22",
                                       "delete from MAILFIELDS where ID between 20 and 22"})
                        .ok);
        for (const char* file : {"/body/301", "/body/302", "/body/302r", "/attachments/3"})
            WriteFileText(Home(file), std::string("unsent ") + file);
    }
    std::string Outbox() const
    {
        return SqliteQuery(db_, "select S.ID, M.FOLDER, M.emlSubject, M.emlTo from SITEMS S join MAILFIELDS M on "
                                "M.ID = S.ID where S.FOLDER = 2 union all select SITEM, SFTYPE, NUM, CONTENT from "
                                "SFIELDS where SITEM > 300 union all select ID, NUM, OWNER, CHKSUM from ATTACHMENTS "
                                "where OWNER > 300 union all select HDRTYPE, ATTACHMENT, VALUE, '' from "
                                "ATTACHMENTHDRS where ATTACHMENT = 3");
    }
    std::string Edits() const
    {
        return SqliteQuery(db_, "select ID, ETYPE, FOLDER, SITEM, ARG1 from EDITLOG order by ID");
    }
};

// The Outbox's messages with their files and the edit log reach the new
// database, none of it marked as part of a sync, with the server's keys of
// the deleted messages (so that the server's copies are answered for by the
// deletions rather than stored again) and the edited messages, whose fields
// the edits send; the rest of the mail files go.
TEST_F(UnsentTest, TheOutboxAndTheEditLogAreCarried)
{
    ASSERT_TRUE(RunSqliteCli(db_, {"delete from SFIELDTYPES where SFTYPE > 2000",
                                   "update MAILFIELDS set emlRead = 1 where ID between 10 and 19"})
                    .ok);
    const std::string outbox = Outbox();
    const std::string edits = Edits();
    const std::string keys = SqliteQuery(db_, "select * from SERVERKEYS where SITEM between 10 and 22");
    const std::string edited = SqliteQuery(db_, "select * from MAILFIELDS where ID between 10 and 19");
    ASSERT_EQ(SqliteQuery(db_, "select count(*) from EDITLOG"), "15");

    CDbAdmin::CheckDatabase(true, nullptr, CORVANE_EMAIL2_SQL);
    ASSERT_TRUE(CDbAdmin::MadeAnew());
    EXPECT_EQ(Outbox(), outbox);
    EXPECT_EQ(Edits(), edits);
    EXPECT_EQ(SqliteQuery(db_, "select count(*) from EDITLOG where SYNCHRONIZING <> 0"), "0");
    EXPECT_EQ(SqliteQuery(db_, "select * from SERVERKEYS"), keys);
    EXPECT_EQ(SqliteQuery(db_, "select * from MAILFIELDS where ID between 10 and 19"), edited);
    EXPECT_EQ(SqliteQuery(db_, "select count(*) from SITEMS"), "12");
    std::vector<std::string> files = MailFiles();
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"/attachments/3", "/body/301", "/body/302", "/body/302r"}));
    for (const char* file : {"/body/301", "/body/302", "/body/302r", "/attachments/3"})
        EXPECT_EQ(ReadFileText(Home(file)), std::string("unsent ") + file);
    EXPECT_EQ(CDbAdmin::RemadeNotice().find("could not be"), std::string::npos) << CDbAdmin::RemadeNotice();
}

// The page that holds the Outbox's messages' fields does not read: they are
// not carried half, and the notice says how many were lost.
TEST_F(UnsentTest, UnsentMessagesThatDoNotReadAreCounted)
{
    const std::vector<long> pages = LeafPages(db_, "MAILFIELDS");
    ASSERT_FALSE(pages.empty());
    const long size = std::stol(SqliteQuery(db_, "pragma page_size"));
    WriteAt(db_, (pages.back() - 1) * size, NotADatabase().substr(0, static_cast<size_t>(size)));
    const std::string edits = Edits();

    CDbAdmin::CheckDatabase(true, nullptr, CORVANE_EMAIL2_SQL);
    ASSERT_TRUE(CDbAdmin::MadeAnew());
    EXPECT_EQ(SqliteQuery(db_, "select count(*) from SITEMS where FOLDER = 2"), "0");
    EXPECT_EQ(SqliteQuery(db_, "select count(*) from ATTACHMENTS"), "0");
    EXPECT_EQ(Edits(), edits);
    EXPECT_NE(CDbAdmin::RemadeNotice().find("; 2 unsent messages of the Outbox could not be carried"),
              std::string::npos)
        << CDbAdmin::RemadeNotice();
}

// The page that holds some of the edited messages' fields does not read:
// an edit names the field, not its value, so the edits of those messages
// could never be sent. They are not left to be dropped unsaid at the sync:
// the notice counts them, and every edit carried has its message.
TEST_F(UnsentTest, EditsOfMessagesThatDoNotReadAreCounted)
{
    const std::vector<long> pages = LeafPages(db_, "MAILFIELDS");
    ASSERT_FALSE(pages.empty());
    const long size = std::stol(SqliteQuery(db_, "pragma page_size"));
    WriteAt(db_, (pages.front() - 1) * size, NotADatabase().substr(0, static_cast<size_t>(size)));

    CDbAdmin::CheckDatabase(true, nullptr, CORVANE_EMAIL2_SQL);
    ASSERT_TRUE(CDbAdmin::MadeAnew());
    const std::string carried =
        SqliteQuery(db_, "select count(*) from EDITLOG E join MAILFIELDS M on M.ID = E.SITEM where E.ETYPE = 2");
    const std::string rows = SqliteQuery(db_, "select count(*) from EDITLOG where ETYPE = 2");
    EXPECT_EQ(rows, carried);
    ASSERT_LT(std::stoi(rows), 10);
    EXPECT_NE(CDbAdmin::RemadeNotice().find("; " + std::to_string(10 - std::stoi(rows)) +
                                            " changes made on the device and not yet sent could not be carried"),
              std::string::npos)
        << CDbAdmin::RemadeNotice();
    EXPECT_EQ(SqliteQuery(db_, "select count(*) from EDITLOG where ETYPE <> 2"), "5");
}

// A take-up carries what went before no more, and changes get ids of the
// database they go into. Once the mail came anew the gateway knows its
// messages by their new ids: a change to one of them under its old id would
// go to nothing, so it is counted, not carried; the device's own messages
// go with their changes.
TEST_F(UnsentTest, ATakeUpAfterTheMailCameAnewCarriesTheDevicesOwnWorkAlone)
{
    const std::string fresh = MakeTestDir("fresh") + "/fresh.db";
    for (const bool serverEdits : {false, true}) {
        SCOPED_TRACE(serverEdits ? "before the mail came anew" : "after the mail came anew");
        unlink(fresh.c_str());
        ASSERT_TRUE(RunSqliteCli(fresh, {".read " CORVANE_EMAIL2_SQL,
                                         "insert into EDITLOG (ETYPE, FOLDER, SITEM) values (2, 1, 500)"})
                        .ok);
        CLtRawHandle source;
        CLtRawHandle target;
        ASSERT_EQ(CLtConn::OpenFile(db_, source.Receive(), CLtConn::Access::AsItLies), SQLITE_OK);
        ASSERT_EQ(CLtConn::OpenFile(fresh, target.Receive()), SQLITE_OK);
        dbadmin::TakeUp takeUp;
        takeUp.serverEdits = serverEdits;
        takeUp.items = {301};
        takeUp.edits = {std::stoi(SqliteQuery(db_, "select ID from EDITLOG where SITEM = 301"))};
        const dbadmin::Carried carried = dbadmin::CarryUnsent(source.Get(), target.Get(), &takeUp);
        EXPECT_EQ(carried.outbox, 1u);
        EXPECT_EQ(carried.itemIds.front(), 302);
        EXPECT_EQ(carried.editsStale, serverEdits ? 0u : 13u);
        EXPECT_EQ(carried.editsLost, 0u) << "a change refused under an id the database holds";
        EXPECT_EQ(SqliteQuery(fresh, "select group_concat(ID) from SITEMS where FOLDER = 2"), "302");
        EXPECT_EQ(SqliteQuery(fresh, "select ETYPE, SITEM from EDITLOG where SITEM between 301 and 400"), "5|302")
            << "a change carried again";
        EXPECT_EQ(SqliteQuery(fresh, "select count(*) from EDITLOG where ETYPE in (1, 2) and SITEM < 300"),
                  serverEdits ? "13" : "0");
    }
}

// What the damaged file gives that the new one must not lose or choke on:
// each row of the table a damaged file with unsent work, made anew by a
// start of its own. A row the new database refuses and a row past a bound
// are counted in the notice, never the end of the remake; the user's own
// settings kept under the pseudo-folders go with the folders' while the
// sync's own state does not.
struct RemakeRow {
    const char* name;
    std::vector<std::string> damaged;   // run on the damaged file first
    const char* query;                  // on the new file
    const char* rows;
    const char* notice;                 // what the notice says; "" for nothing left out
};

void PrintTo(const RemakeRow& row, std::ostream* out)
{
    *out << row.name;
}

class RemakeRowTest : public UnsentTest, public testing::WithParamInterface<RemakeRow> {};

TEST_P(RemakeRowTest, TheRemakeCarriesEachRowOnceAndCountsWhatItLeaves)
{
    const RemakeRow& row = GetParam();
    std::vector<std::string> sql = row.damaged;
    sql.push_back("delete from SFIELDTYPES where SFTYPE > 2000");
    ASSERT_TRUE(RunSqliteCli(db_, sql).ok);
    const std::string outbox = Outbox();

    EXPECT_EQ(Start(), 0);
    EXPECT_EQ(SqliteQuery(db_, row.query), row.rows);
    EXPECT_EQ(Outbox(), outbox);
    const std::string mark = ReadFileText(db_ + CDbAdmin::kRemadeMarkSuffix);
    if (*row.notice == '\0')
        EXPECT_EQ(mark.find("could not be"), std::string::npos) << mark;
    else
        EXPECT_NE(mark.find(row.notice), std::string::npos) << mark;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RemakeRowTest,
    testing::Values(
        RemakeRow{"MessageDeletedTwice",
                  {"insert into EDITLOG (ETYPE, FOLDER, SITEM) values (1, 1, 20)"},
                  "select SITEM, count(*) from SERVERKEYS where SITEM between 20 and 22 group by SITEM union all "
                  "select 'deletions', count(*) from EDITLOG where ETYPE = 1",
                  "20|1\n21|1\n22|1\ndeletions|4",
                  ""},
        // A key table from a file that never had the new one's constraints.
        RemakeRow{"RowTheNewFileRefuses",
                  {"create table OLDKEYS as select * from SERVERKEYS", "drop table SERVERKEYS",
                   "create table SERVERKEYS (SITEM INTEGER, FOLDER INTEGER, SKEY TEXT, ANCHOR TEXT, ANSWERED INTEGER)",
                   "insert into SERVERKEYS select * from OLDKEYS", "update SERVERKEYS set SKEY = null where SITEM = 21"},
                  "select SITEM from SERVERKEYS where SITEM between 20 and 22", "20\n22",
                  "; 1 rows the new database refused could not be carried"},
        RemakeRow{"SignatureUnderPseudoFolder",
                  {"insert into FOLDERSETTINGS (FOLDER, SKEY, VALUE) values (252, 'Signature_work', 'Regards'), "
                   "(252, 'UseSignature_work', '1'), (252, 'SyncReadMarks_2', '0'), (252, 'ReceivedResponse', '1'), "
                   "(253, 'LocationClientID', 'loc-1'), (253, 'LocationConfigured', '1'), (77, 'Active', '1')"},
                  "select FOLDER, SKEY, VALUE from FOLDERSETTINGS where FOLDER > 200 or FOLDER = 77 order by 1, 2",
                  "252|Signature_work|Regards\n252|SyncReadMarks_2|0\n252|UseSignature_work|1", ""},
        // Made on the device in another folder than the Outbox and not yet
        // sent: its creation would name nothing without it.
        RemakeRow{"MadeOnTheDeviceOutsideTheOutbox",
                  {"insert into SITEMS (ID, FOLDER) values (310, 4)",
                   "insert into MAILFIELDS (ID, FOLDER, emlSubject) values (310, 4, 'A draft')",
                   "insert into EDITLOG (ETYPE, FOLDER, SITEM, ARG1) values (5, 4, 310, '')"},
                  "select S.FOLDER, M.emlSubject, (select count(*) from EDITLOG where SITEM = 310 and ETYPE = 5) "
                  "from SITEMS S join MAILFIELDS M on M.ID = S.ID where S.ID = 310",
                  "4|A draft|1", ""},
        RemakeRow{"SettingOverTheBound",
                  {"insert into FOLDERSETTINGS (FOLDER, SKEY, VALUE) values (7, 'FilterText', printf('%.4097c', 'x')), "
                   "(7, 'FilterDays', '30')"},
                  "select SKEY, length(VALUE) from FOLDERSETTINGS where FOLDER = 7 and SKEY like 'Filter%'",
                  "FilterDays|2", "; 1 folders and settings longer than the bounds could not be carried"}),
    [](const testing::TestParamInfo<RemakeRow>& info) { return std::string(info.param.name); });

// A disk that takes no more while the new database is made (a full one; a
// limit on the size of files refuses the writes the same way): the start
// ends with its status and says why, and nothing is lost; the start after
// it, with room, makes the database anew with its folders.
TEST_F(DamagedRoadTest, AFullDiskDuringTheRemakeLosesNothing)
{
    MakeSyncedDatabase();
    SpoilMiddleLeaf(db_, "SERVERKEYS", PageSpoil::RandomBytes);
    const std::string spoiled = ReadFileText(db_);
    const std::vector<std::string> files = MailFiles();
    const std::string out = MakeTestDir("full") + "/out";

    const int status = Start([&out] {
        FILE* redirected = freopen(out.c_str(), "w", stderr);
        (void)redirected;
        // Every file may grow to 16 KiB and no further: the new database
        // does not fit, the damage mark does.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {16 * 1024, 16 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(status, CDbAdmin::kExitFatal);
    EXPECT_NE(ReadFileText(out).find("mail database found damaged and not made anew: sqlite error "),
              std::string::npos)
        << ReadFileText(out);
    EXPECT_EQ(ReadFileText(db_), spoiled);
    EXPECT_EQ(MailFiles(), files);
    EXPECT_FALSE(Exists(db_ + ".damaged"));

    EXPECT_EQ(Start(), 0);
    EXPECT_EQ(Folders(), kFolders);
    EXPECT_EQ(ReadFileText(db_ + ".damaged"), spoiled);
}

// A database made anew that fails its own check at once (a schema file
// that loses the mail store's field types, here) is left where it is, with
// the folders and the account it was given: the next start, with a sound
// schema, makes it anew from them. Removed, it would leave that start no
// database, and one made from the schema alone has neither.
TEST_F(DamagedRoadTest, ARemadeDatabaseThatFailsItsCheckKeepsTheFoldersForTheNextStart)
{
    MakeSyncedDatabase();
    const std::string account = Account();
    SpoilMiddleLeaf(db_, "SERVERKEYS", PageSpoil::RandomBytes);
    const std::string spoiled = ReadFileText(db_);
    const std::string schema = MakeTestDir("schema") + "/no-field-types.sql";
    WriteFileText(schema, ReadFileText(CORVANE_EMAIL2_SQL) + "\ndelete from SFIELDTYPES where SFTYPE > 2000;\n");

    EXPECT_EQ(Start([] {}, schema.c_str()), CDbAdmin::kExitUnusable);
    EXPECT_EQ(Start(), 0);
    EXPECT_EQ(Folders(), kFolders);
    EXPECT_EQ(Account(), account);
    EXPECT_EQ(ReadFileText(db_ + ".damaged"), spoiled);
}

// The mark of the sync owed cannot be written (a disk full at that moment;
// here a directory in its place): the new database is not put in place,
// since a kill after it would leave an empty mailbox that no start syncs.
// The damaged file stays with its mark, and the next start makes it anew.
TEST_F(DamagedRoadTest, ARemakeWhoseMarkCannotBeWrittenPutsNoNewDatabaseInPlace)
{
    MakeSyncedDatabase();
    ASSERT_TRUE(RunSqliteCli(db_, {"delete from SFIELDTYPES where SFTYPE > 2000"}).ok);
    const std::string spoiled = ReadFileText(db_);
    const std::string mark = db_ + CDbAdmin::kRemadeMarkSuffix;
    ASSERT_EQ(mkdir(mark.c_str(), 0700), 0);

    EXPECT_EQ(Start(), CDbAdmin::kExitFatal);
    EXPECT_EQ(ReadFileText(db_), spoiled);
    EXPECT_TRUE(Exists(db_ + CDbAdmin::kDamageMarkSuffix));

    ASSERT_EQ(rmdir(mark.c_str()), 0);
    EXPECT_EQ(Start(), 0);
    EXPECT_EQ(Folders(), kFolders);
    EXPECT_EQ(ReadFileText(db_ + ".damaged"), spoiled);
    EXPECT_TRUE(Exists(mark));
}

// A home whose device number differs at the next boot (mounted in another
// order after a power cut): the marks still name their files, in the form
// this release writes and in the one of the release before (the device
// number before the inode), so that the owed sync and the damage are taken
// up; a mark of another file is dropped.
TEST_F(DamagedRoadTest, MarksNameTheirFilesWhateverTheDeviceNumber)
{
    MakeSyncedDatabase();
    ASSERT_TRUE(RunSqliteCli(db_, {"delete from SFIELDTYPES where SFTYPE > 2000"}).ok);
    ASSERT_EQ(Start(), 0);
    const std::string markPath = db_ + CDbAdmin::kRemadeMarkSuffix;
    const std::string mark = ReadFileText(markPath);
    struct stat status;
    ASSERT_EQ(stat(db_.c_str(), &status), 0);
    const std::string inode = std::to_string(static_cast<unsigned long long>(status.st_ino));
    const std::string otherDevice = std::to_string(static_cast<unsigned long long>(status.st_dev) + 7);
    const std::string rest = mark.substr(mark.find('\n'));
    // A start keeps the mark of the sync it owes until that sync went well,
    // and drops one that names another file.
    for (const std::string& first : {inode, otherDevice + " " + inode}) {
        SCOPED_TRACE(first);
        WriteFileText(markPath, first + rest);
        EXPECT_EQ(Start(), 0);
        EXPECT_EQ(ReadFileText(markPath), first + rest);
        WriteFileText(db_ + CDbAdmin::kDamageMarkSuffix, first + "\n");
        EXPECT_TRUE(CDbAdmin::DamageMarked(db_));
        CDbAdmin::UnmarkDamage(db_);
    }
    WriteFileText(markPath, otherDevice + " " + std::to_string(status.st_ino + 1) + rest);
    EXPECT_EQ(Start(), 0);
    EXPECT_FALSE(Exists(markPath));
}

// Damage after damage: the copy that holds the user's mail stays whatever
// comes after it, and no more than two are kept.
TEST_F(DamagedRoadTest, TheCopyThatHoldsTheMailIsKeptThroughLaterDamage)
{
    MakeSyncedDatabase();
    const auto damageAndStart = [this] {
        WriteAt(db_, 0, NotADatabase().substr(0, 100));
        const std::string spoiled = ReadFileText(db_);
        EXPECT_EQ(Start(), 0);
        return spoiled;
    };
    const std::string mail = damageAndStart();
    const std::string second = damageAndStart();
    ASSERT_LT(second.size(), mail.size());
    EXPECT_EQ(ReadFileText(db_ + ".damaged"), mail);
    EXPECT_EQ(ReadFileText(db_ + ".damaged.other"), second);
    const std::string third = damageAndStart();
    EXPECT_EQ(ReadFileText(db_ + ".damaged"), mail);
    EXPECT_EQ(ReadFileText(db_ + ".damaged.other"), third);

    // A later damaged file that holds more takes the first name; the one
    // before it stays under the other.
    ASSERT_TRUE(RunSqliteCli(db_, {"with recursive n(i) as (select 1 union all select i + 1 from n where i < 2000) "
                                   "insert into SFIELDS (SITEM, SFTYPE, NUM, CONTENT) "
                                   "select i, 1, 0, printf('%.200c', 'y') from n"})
                    .ok);
    const std::string larger = damageAndStart();
    ASSERT_GT(larger.size(), mail.size());
    EXPECT_EQ(ReadFileText(db_ + ".damaged"), larger);
    EXPECT_EQ(ReadFileText(db_ + ".damaged.other"), mail);
}

// Damage a statement of the running daemon meets (through an index, as a
// sync's look-ups go), and a kill before the second look answers: the next
// start reads the file whole, every index held against its table, and makes
// it anew only when the damage is in the file. A read that failed while
// the damage was met, or a page put right since, leaves a sound file, kept
// with its mail; a page spoiled or rows a lost write took are made anew.
struct UnconfirmedDamage {
    const char* name;
    // Done to the file under the running connection; null: its reads fail
    // until the damage is met.
    void (*spoil)(const std::string& db);
    bool putRightBeforeTheStart;
    bool madeAnew;
};

void PrintTo(const UnconfirmedDamage& damage, std::ostream* out)
{
    *out << damage.name;
}

void SpoilMailFields(const std::string& db)
{
    SpoilMiddleLeaf(db, "MAILFIELDS", PageSpoil::RandomBytes);
}

void LoseMailFieldsRows(const std::string& db)
{
    ShortenMiddleLeaf(db, "MAILFIELDS", 5);
}

class UnconfirmedDamageTest : public DamagedRoadTest, public testing::WithParamInterface<UnconfirmedDamage> {};

TEST_P(UnconfirmedDamageTest, AKillBeforeTheVerdictLeavesItToTheNextStartsWholeCheck)
{
    const UnconfirmedDamage& damage = GetParam();
    MakeSyncedDatabase();
    const std::string sound = ReadFileText(db_);
    const std::string db = db_;
    const std::string trigger = MakeTestDir("fault") + "/reads";
    const int kNotMet = 3;
    const int status = ExitStatusOf([&] {
        CLtConn conn(db);
        CDbAdmin::CheckDatabase(true, nullptr, CORVANE_EMAIL2_SQL);
        CLtStmt(conn.Handle(), "select count(*) from FOLDERS").Step();
        if (damage.spoil != nullptr) {
            damage.spoil(db);
            // Written by another hand: the connection reads the pages again.
            WriteAt(db, 24, "\x7f\x7f\x7f\x7f");
        } else {
            WriteFileText(trigger, "");
            LtSetReadFaultTrigger(trigger.c_str());
        }
        try {
            CLtStmt(conn.Handle(), "select max(length(emlSubject)) from MAILFIELDS indexed by MAILFIELDS_FOLDER "
                                   "where FOLDER = 1")
                .Step();
        } catch (const CLtException&) {
        }
        unlink(trigger.c_str());
        if (!CLtConn::DamageSeen())
            _exit(kNotMet);
        raise(SIGKILL);
    });
    ASSERT_EQ(status, -1) << "the damage was not met";
    if (damage.putRightBeforeTheStart)
        WriteFileText(db_, sound);
    const std::string met = ReadFileText(db_);

    EXPECT_EQ(Start(), 0);
    if (damage.madeAnew) {
        EXPECT_TRUE(ReadFileText(db_ + ".damaged") == met) << "the kept copy is not the damaged file";
        EXPECT_EQ(Folders(), kFolders);
        EXPECT_EQ(SqliteQuery(db_, "select count(*) from MAILFIELDS"), "0");
    } else {
        EXPECT_FALSE(Exists(db_ + ".damaged")) << "a sound file was made anew";
        EXPECT_EQ(SqliteQuery(db_, "select count(*) from MAILFIELDS"), "300");
        for (const char* file : {"/body/1", "/attachments/2"})
            EXPECT_EQ(ReadFileText(Home(file)), "mail") << file;
    }
    EXPECT_EQ(SqliteQuery(db_, "pragma integrity_check"), "ok");
    EXPECT_FALSE(Exists(db_ + CDbAdmin::kDamageMarkSuffix));
    EXPECT_FALSE(CDbAdmin::WholeCheckOwed(db_)) << "owed to a start after this one";
}

INSTANTIATE_TEST_SUITE_P(
    Met, UnconfirmedDamageTest,
    testing::Values(UnconfirmedDamage{"ReadsFailedWhileMet", nullptr, false, false},
                    UnconfirmedDamage{"PagePutRightSince", &SpoilMailFields, true, false},
                    UnconfirmedDamage{"SpoiledPage", &SpoilMailFields, false, true},
                    UnconfirmedDamage{"RowsALostWriteTook", &LoseMailFieldsRows, false, true}),
    [](const testing::TestParamInfo<UnconfirmedDamage>& info) { return std::string(info.param.name); });

// Damage a second look confirmed (here the one before the reset that empties
// the store) is marked at once: a kill before the remake leaves the file to
// the next start's remake, even where its own check would not see the damage
// (a page put right since); and a mark left over names the file made anew
// before this one.
TEST_F(DamagedRoadTest, DamageALookConfirmedIsMadeAnewByTheNextStart)
{
    MakeSyncedDatabase();
    const std::string sound = ReadFileText(db_);
    const std::string db = db_;
    const int kNotConfirmed = 3;
    const int status = ExitStatusOf([&] {
        CLtConn conn(db);
        CDbAdmin::CheckDatabase(true, nullptr, CORVANE_EMAIL2_SQL);
        CLtStmt(conn.Handle(), "select count(*) from FOLDERS").Step();
        SpoilMailFields(db);
        WriteAt(db, 24, "\x7f\x7f\x7f\x7f");
        std::string why;
        CLtConn::Verdict verdict;
        while ((verdict = CDbAdmin::CheckBeforeReset(why)) == CLtConn::Verdict::Pending)
            g_usleep(1000);
        if (verdict == CLtConn::Verdict::Sound || !CLtConn::DamageSeen())
            _exit(kNotConfirmed);
        raise(SIGKILL);
    });
    ASSERT_EQ(status, -1) << "the damage was not confirmed";

    WriteFileText(db_, sound);
    EXPECT_EQ(Start(), 0);
    EXPECT_EQ(Folders(), kFolders);
    EXPECT_TRUE(ReadFileText(db_ + ".damaged") == sound);
    EXPECT_FALSE(Exists(db_ + CDbAdmin::kDamageMarkSuffix));

    WriteFileText(db_ + CDbAdmin::kDamageMarkSuffix, "1 1\n");
    EXPECT_FALSE(CDbAdmin::DamageMarked(db_));
    EXPECT_FALSE(Exists(db_ + CDbAdmin::kDamageMarkSuffix));
}

// What the user made offline, in a database whose remake could not read
// all of it: the second Outbox message's fields run on into a page whose
// reads fail (a card's bad block past what a new database holds). The
// remake carries what reads (the first message, the changes), keeps the
// damaged file, and leaves the rest to it: the copy is not removed for room
// and the messages' files stay. The next start that reads the copy takes
// the rest up, each message and change once.
class UnsentTakeUpTest : public DamagedRoadTest {
protected:
    void MakeOwed()
    {
        MakeSyncedDatabase();
        ASSERT_TRUE(RunSqliteCli(db_, {"insert into CHANGECACHE (ID, NAME, DATA) values (1, 'before', "
                                       "zeroblob(400000))",
                                       "insert into SITEMS (ID, FOLDER) values (301, 2), (302, 2)",
                                       "insert into MAILFIELDS (ID, FOLDER, emlSubject, emlTo) values (301, 2, "
                                       "'Written offline', printf('%.6000c', 'a')), (302, 2, 'Written offline too', "
                                       "printf('%.6000c', 'b'))",
                                       "insert into EDITLOG (ETYPE, FOLDER, SITEM) values (5, 2, 301), (5, 2, 302)",
                                       "insert into EDITLOG (ETYPE, FOLDER, SITEM, ARG1) select 2, 1, ID, '168' "
                                       "from SITEMS where ID between 10 and 14",
                                       "insert into EDITLOG (ETYPE, FOLDER, SITEM) values (1, 1, 20), (1, 1, 21)",
                                       "delete from MAILFIELDS where ID in (20, 21)",
                                       "delete from SITEMS where ID in (20, 21)"})
                        .ok);
        WriteFileText(Home("/body/301"), "written offline");
        WriteFileText(Home("/body/302"), "written offline too");
        const long size = std::stol(SqliteQuery(db_, "pragma page_size"));
        // The last page of the second message's fields.
        const long page = std::stol(SqliteQuery(db_, "select max(pageno) from dbstat where name = 'MAILFIELDS' and "
                                                     "pagetype = 'overflow'"));
        ASSERT_GT(page, 64) << "a page a new database reaches";
        m_Trigger = MakeTestDir("fault") + "/block";
        WriteFileText(m_Trigger, "eio@" + std::to_string((page - 1) * size + 100));
        CDbAdmin::MarkDamage(db_);
        const std::string trigger = m_Trigger;
        ASSERT_EQ(Start([trigger] { LtSetReadFaultTrigger(trigger.c_str()); }), 0);
        ASSERT_TRUE(Exists(db_ + CDbAdmin::kUnsentOwedSuffix));
    }

    std::string Outbox() const
    {
        return SqliteQuery(db_, "select group_concat(S.ID || ':' || M.emlSubject) from SITEMS S join MAILFIELDS M "
                                "on M.ID = S.ID where S.FOLDER = 2");
    }
    std::string Changes() const
    {
        return SqliteQuery(db_, "select ETYPE, group_concat(SITEM) from (select * from EDITLOG order by SITEM) "
                                "group by ETYPE");
    }

    std::string m_Trigger;
};

const char kAllChanges[] = "1|20,21\n2|10,11,12,13,14\n5|301,302";

TEST_F(UnsentTakeUpTest, TheOutboxThatDidNotReadIsTakenUpOnceTheCopyReads)
{
    MakeOwed();
    EXPECT_EQ(Outbox(), "301:Written offline");
    EXPECT_EQ(Changes(), kAllChanges);
    EXPECT_EQ(ReadFileText(Home("/body/301")), "written offline");
    EXPECT_EQ(CDbAdmin::RemoveKeptCopies(), 0u) << "the copy that holds the Outbox removed for room";
    EXPECT_TRUE(Exists(db_ + ".damaged"));
    // New messages get ids that name none of the files kept.
    EXPECT_GE(std::stoi(SqliteQuery(db_, "select seq from sqlite_sequence where name = 'SITEMS'")), 302);

    unlink(m_Trigger.c_str());
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(Outbox(), "301:Written offline,302:Written offline too");
    EXPECT_EQ(Changes(), kAllChanges);
    EXPECT_EQ(ReadFileText(Home("/body/302")), "written offline too");
    EXPECT_FALSE(Exists(db_ + CDbAdmin::kUnsentOwedSuffix));
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(Outbox(), "301:Written offline,302:Written offline too") << "taken up twice";
    EXPECT_EQ(Changes(), kAllChanges);
    // Taken up, the copy is a copy like any: room for mail comes first.
    EXPECT_GT(CDbAdmin::RemoveKeptCopies(), 0u);
}

// Later damage keeps the copy whose unsent work waits, under whichever
// kept name, and its messages' files: two more remakes, the first of a
// file larger than it (which takes the first kept name), the second of a
// smaller one (which would replace it), and the take-up still finds it.
TEST_F(UnsentTakeUpTest, TheCopyWhoseWorkWaitsOutlivesLaterDamage)
{
    MakeOwed();
    struct stat owed;
    ASSERT_EQ(stat((db_ + ".damaged").c_str(), &owed), 0);
    for (const char* grow : {"insert into CHANGECACHE (ID, NAME, DATA) values (2, 'larger', zeroblob(2000000))",
                             "select 1"}) {
        ASSERT_TRUE(RunSqliteCli(db_, {grow}).ok);
        CDbAdmin::MarkDamage(db_);
        ASSERT_EQ(Start(), 0);
    }
    struct stat other;
    ASSERT_EQ(stat((db_ + ".damaged.other").c_str(), &other), 0);
    EXPECT_EQ(other.st_ino, owed.st_ino);
    EXPECT_EQ(ReadFileText(Home("/body/302")), "written offline too");
    unlink(m_Trigger.c_str());
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(Outbox(), "301:Written offline,302:Written offline too");
    EXPECT_EQ(Changes(), kAllChanges);
}

// A kill at any step of a start that takes the copy up: the next start
// carries each message and change once.
class TakeUpKillStepTest : public UnsentTakeUpTest, public testing::WithParamInterface<KillCall> {};

TEST_P(TakeUpKillStepTest, EachRowIsCarriedOnce)
{
    MakeOwed();
    unlink(m_Trigger.c_str());
    const std::string saved = MakeTestDir("saved");
    ASSERT_EQ(system(("cp -a '" + Home() + "/.' '" + saved + "/'").c_str()), 0);
    const int kMaxSteps = 100;
    int status = -1;
    int killed = 0;
    for (int nth = 1; status != 0 && nth <= kMaxSteps; ++nth) {
        SCOPED_TRACE(std::string(KillCallName(GetParam())) + " " + std::to_string(nth));
        ASSERT_EQ(system(("rm -rf '" + Home() + "' && cp -a '" + saved + "' '" + Home() + "'").c_str()), 0);
        // The mark names the copy by its inode, which a copy of the home
        // does not keep.
        struct stat kept;
        ASSERT_EQ(stat((db_ + ".damaged").c_str(), &kept), 0);
        const std::string mark = ReadFileText(db_ + CDbAdmin::kUnsentOwedSuffix);
        WriteFileText(db_ + CDbAdmin::kUnsentOwedSuffix,
                      std::to_string(kept.st_ino) + mark.substr(mark.find(' ')));
        const KillCall call = GetParam();
        status = Start([call, nth] { ArmKillPoint(call, nth); });
        killed += status == -1;
        EXPECT_EQ(Start(), 0);
        EXPECT_EQ(Outbox(), "301:Written offline,302:Written offline too");
        EXPECT_EQ(Changes(), kAllChanges);
        EXPECT_FALSE(Exists(db_ + CDbAdmin::kUnsentOwedSuffix));
        EXPECT_EQ(ReadFileText(Home("/body/301")), "written offline");
    }
    EXPECT_EQ(status, 0) << "a run with no kill point left";
    EXPECT_GT(killed, 0);
}

INSTANTIATE_TEST_SUITE_P(KillPoints, TakeUpKillStepTest, testing::Values(KillCall::Sync, KillCall::Unlink),
                         [](const testing::TestParamInfo<KillCall>& info) {
                             return std::string(KillCallName(info.param));
                         });

// A copy whose place never reads again: each start carries nothing more
// and keeps it owed, until its failures span minutes of starts; then what
// it held is told lost, and the copy is a copy like any.
TEST_F(UnsentTakeUpTest, ACopyThatNeverReadsAgainIsGivenUpAfterMinutesOfStarts)
{
    MakeOwed();
    CPlatformClock::SetTestTime(PLATFORMTIME{1700000000, 0});
    const std::string trigger = m_Trigger;
    const int failing = static_cast<int>(CUnreadableTally::kDamageSpanMillis / CUnreadableTally::kMaxPauseMillis);
    for (int start = 1; start <= failing; ++start) {
        ASSERT_EQ(Start([trigger] { LtSetReadFaultTrigger(trigger.c_str()); }), 0);
        EXPECT_TRUE(Exists(db_ + CDbAdmin::kUnsentOwedSuffix)) << start;
        CPlatformClock::AdvanceTestTime(CUnreadableTally::kMaxPauseMillis);
    }
    ASSERT_EQ(Start([trigger] { LtSetReadFaultTrigger(trigger.c_str()); }), 0);
    EXPECT_FALSE(Exists(db_ + CDbAdmin::kUnsentOwedSuffix));
    EXPECT_EQ(Outbox(), "301:Written offline");
    EXPECT_GT(CDbAdmin::RemoveKeptCopies(), 0u);
}

// While the daemon runs: the database is made anew under its open
// connection and mail-store handle, which then reach the new file.
TEST_F(DamagedRoadTest, ARemakeWhileRunningLeavesTheConnectionOnTheNewFile)
{
    MakeSyncedDatabase();
    CDbAdmin::CheckDatabase(true, nullptr, CORVANE_EMAIL2_SQL);
    ASSERT_NE(CDbAdmin::OpenMailStore(nullptr), nullptr);
    std::string failure;
    ASSERT_TRUE(CDbAdmin::RemakeDamagedDatabase(nullptr, CORVANE_EMAIL2_SQL, failure)) << failure;
    EXPECT_TRUE(CDbAdmin::MadeAnew());
    fhms_ifobj* store = CDbAdmin::OpenMailStore(nullptr);
    ASSERT_NE(store, nullptr);
    fhms_check(store);
    CLtStmt count(fhms_db(store), "select count(*) from SITEMS");
    ASSERT_TRUE(count.Step());
    EXPECT_EQ(count.ColumnInt(0), 0);
    EXPECT_EQ(Folders(), kFolders);
    EXPECT_EQ(MailFiles(), std::vector<std::string>{});
    EXPECT_EQ(CDbAdmin::RemadeNotice(),
              "Mail database found damaged and made anew, its folders made again: the mail comes again with the "
              "next sync; the damaged file is kept as " +
                  db_ + ".damaged");
}

}  // namespace
