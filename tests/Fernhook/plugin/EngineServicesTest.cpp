// The engine's services for the sync service and the mail user interface on
// a seeded mail database: folder queries, the account status, attachment
// downloads within the absolute limit (seen by fakes of the daemon's service
// and of the mail application on a private bus), message files, and
// clearing the mail data.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CFhException.h"
#include "CFhSyncEngine.h"
#include "ChildProcess.h"
#include "CLtException.h"
#include "DbusTestSupport.h"
#include "FolderAdapterFixture.h"
#include "FileText.h"
#include "ImmutableFile.h"
#include "KillPoint.h"
#include "PlatformBus.h"
#include "SqliteLockHolder.h"

namespace {

// Items 12 and 13 in the inbox (12 with a 5000-byte attachment only on the
// server), 20 in the outbox; folder 9 is of the type that never syncs.
const char* const kMailbox = R"({"folders": [[1, "Inbox", 6], [2, "Outbox", 6], [5, "Sent Items", 6],
    [6, "Deleted Items", 6], [9, "Hidden", 255]],
  "items": [{"id": 12, "folder": 1, "mail": {"emlSubject": "Hi"}, "body": "Hello from the device.\n",
             "attachments": [{"id": 40, "num": 1,
                              "hdrs": {"1": "application/pdf", "2": "0", "3": "a.pdf", "4": "5000"}}]},
            {"id": 13, "folder": 1, "body": "second\n"},
            {"id": 20, "folder": 2, "mail": {"emlSubject": "Out"}, "body": "outgoing\n"}],
  "edits": [[1, 2, 20, 0, 0]]})";

class EngineServicesTest : public FolderAdapterFixture {
protected:
    void SetUp() override
    {
        FolderAdapterFixture::SetUp();
        if (HasFatalFailure())
            return;
        Seed(kMailbox);
        engine_.reset(new CFhSyncEngine(handle_.get()));
    }
    void TearDown() override
    {
        engine_.reset();
        FolderAdapterFixture::TearDown();
    }

    // The message of the item as the folder's adapter writes it.
    std::string Expected(int itemId, int folder = 1)
    {
        auto adapter = Adapter(folder);
        std::unique_ptr<Record> record = adapter->GetRecord(std::to_string(itemId));
        if (!record)
            return "<no record>";
        CByteVectorOutputStream out;
        adapter->WriteMessage(out, *record);
        return out.Text();
    }

    std::unique_ptr<CFhSyncEngine> engine_;
};

TEST_F(EngineServicesTest, FolderQueriesAnswerFromTheDatabase)
{
    EXPECT_EQ(engine_->FolderOfMessage(12), 1);
    EXPECT_EQ(engine_->FolderOfMessage(20), 2);
    EXPECT_EQ(engine_->FolderOfMessage(99), 0);
    EXPECT_EQ(engine_->ListFolders(), (std::vector<int>{1, 2, 5, 6}));
    try {
        engine_->GetFolderInfo(1);
        FAIL() << "no session, no folder info";
    } catch (const CFhException& e) {
        EXPECT_EQ(e.Code(), 5);
        EXPECT_EQ(e.Message(), "GetFolderInfo: Folder not found");
    }
}

TEST_F(EngineServicesTest, AccountStatusAddsOnlyWhatHoldsAndKeepsOtherEntries)
{
    std::map<std::string, std::string> status = {{"other", "x"}};
    engine_->AddAccountStatus(status);
    EXPECT_EQ(status, (std::map<std::string, std::string>{{"other", "x"}})) << "before any session start";

    Sql("insert into FOLDERSETTINGS(FOLDER, SKEY, VALUE) values (252, 'ReceivedResponse', '1')");
    engine_->AddAccountStatus(status);
    EXPECT_EQ(status, (std::map<std::string, std::string>{{"account_valid", "1"}, {"other", "x"}}));

    Sql("insert into FOLDERSETTINGS(FOLDER, SKEY, VALUE) values (1, 'HasSynced', '1')");
    status.clear();
    engine_->AddAccountStatus(status);
    EXPECT_EQ(status, (std::map<std::string, std::string>{{"account_valid", "1"}, {"inbox_synced", "1"}}));
}

// The status is answered while another process holds the database: what the
// last read found, the lock named, and no sync charged with the refused read.
TEST_F(EngineServicesTest, AccountStatusUnderAnotherProcessesLockIsTheLastOneReadWithTheLockNamed)
{
    CLtConn::SetLoopRunning(true);
    Sql("insert into FOLDERSETTINGS(FOLDER, SKEY, VALUE) values (252, 'ReceivedResponse', '1')");
    std::map<std::string, std::string> status;
    engine_->AddAccountStatus(status);
    ASSERT_EQ(status, (std::map<std::string, std::string>{{"account_valid", "1"}}));
    {
        SqliteLockHolder holder(db_, 20);
        ASSERT_TRUE(holder.Locked());
        const uint64_t busy = CLtConn::BusyFailures();
        status.clear();
        EXPECT_NO_THROW(engine_->AddAccountStatus(status));
        EXPECT_EQ(status, (std::map<std::string, std::string>{{"account_valid", "1"}, {"database_locked", "1"}}));
        EXPECT_EQ(CLtConn::BusyFailures(), busy);
        EXPECT_TRUE(holder.Release());
    }
    status.clear();
    engine_->AddAccountStatus(status);
    EXPECT_EQ(status, (std::map<std::string, std::string>{{"account_valid", "1"}}));
    CLtConn::SetLoopRunning(false);
}

// The database file made write-protected under the daemon: once a write
// was refused, nothing can be read from it until it is writable again. The
// status is answered all the same, as the last read found it, with the
// failure named; writable again, it is read afresh.
TEST_F(EngineServicesTest, AccountStatusOfAWriteProtectedDatabaseIsTheLastOneReadWithTheFailureNamed)
{
    Sql("insert into FOLDERSETTINGS(FOLDER, SKEY, VALUE) values (252, 'ReceivedResponse', '1')");
    std::map<std::string, std::string> status;
    engine_->AddAccountStatus(status);
    ASSERT_EQ(status, (std::map<std::string, std::string>{{"account_valid", "1"}}));
    ImmutableFile file(db_);
    if (!file.Set())
        GTEST_SKIP() << "the immutable flag needs root and a file system that keeps it";
    EXPECT_THROW(fhms_set_setting(handle_.get(), "HasSynced", "1", 1), CLtException);
    for (int call = 0; call < 2; ++call) {
        status.clear();
        EXPECT_NO_THROW(engine_->AddAccountStatus(status));
        EXPECT_EQ(status, (std::map<std::string, std::string>{{"account_valid", "1"},
                                                              {"sync_error", "database_readonly"}}));
    }
    ASSERT_TRUE(file.Clear());
    Sql("insert into FOLDERSETTINGS(FOLDER, SKEY, VALUE) values (1, 'HasSynced', '1')");
    status.clear();
    engine_->AddAccountStatus(status);
    EXPECT_EQ(status, (std::map<std::string, std::string>{{"account_valid", "1"}, {"inbox_synced", "1"}}));
}

// Message files ------------------------------------------------------------

TEST_F(EngineServicesTest, MessageFileHoldsTheAdaptersMessage)
{
    const std::string path = Home() + "/dump.eml";
    WriteFileText(path, std::string(100000, 'x'));
    ASSERT_TRUE(engine_->WriteMessageFile(12, path));
    EXPECT_EQ(ReadFileText(path), Expected(12)) << "the old, longer content is truncated";
    ASSERT_TRUE(engine_->WriteMessageFile(20, path));
    EXPECT_EQ(ReadFileText(path), Expected(20, 2));
}

struct RefusedFile {
    const char* name;
    int item;
    const char* path;  // under the daemon home unless absolute; "" for the relative one
};

void PrintTo(const RefusedFile& c, std::ostream* os)
{
    *os << c.name;
}

class RefusedFileTest : public EngineServicesTest, public testing::WithParamInterface<RefusedFile> {};

TEST_P(RefusedFileTest, AnswersFalseAndLeavesTheTargetAlone)
{
    const RefusedFile& c = GetParam();
    const std::string kept = Home() + "/kept.txt";
    WriteFileText(kept, "kept");
    ASSERT_EQ(symlink(kept.c_str(), (Home() + "/link.eml").c_str()), 0);
    mkdir((Home() + "/dir.eml").c_str(), 0700);
    const std::string path = c.path[0] == '/' || c.path[0] == '\0' ? c.path : Home() + "/" + c.path;
    EXPECT_FALSE(engine_->WriteMessageFile(c.item, path.empty() ? "dump.eml" : path));
    EXPECT_EQ(ReadFileText(kept), "kept");
    EXPECT_NE(access("dump.eml", F_OK), 0) << "nothing written relative to the working directory";
}

INSTANTIATE_TEST_SUITE_P(
    Targets, RefusedFileTest,
    testing::Values(RefusedFile{"RelativePath", 12, ""},
                    RefusedFile{"FinalSymbolicLink", 12, "link.eml"},
                    RefusedFile{"Directory", 12, "dir.eml"},
                    RefusedFile{"MissingDirectory", 12, "none/dump.eml"},
                    RefusedFile{"UnknownMessage", 99, "kept.txt"},
                    RefusedFile{"ItemWithoutMailRow", 13, "kept.txt"}),
    [](const testing::TestParamInfo<RefusedFile>& info) { return std::string(info.param.name); });

// A file size limit makes the file refuse bytes as a full disk does.
TEST_F(EngineServicesTest, CutMessageFileIsRemoved)
{
    Seed(R"({"items": [{"id": 30, "folder": 1, "mail": {"emlSubject": "Big"}, "body": "b\n",
             "attachments": [{"id": 41, "num": 1, "hdrs": {"1": "text/plain", "2": "100000", "3": "big.txt",
                                                          "4": "100000"}, "data": ")" +
         std::string(100000, 'a') + R"("}]}]})");
    const std::string path = Home() + "/dump.eml";
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = 16384;
    void (*savedHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    GLogCapture log;
    const bool written = engine_->WriteMessageFile(30, path);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, savedHandler);
    EXPECT_FALSE(written);
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "the cut file is gone";
    EXPECT_TRUE(Logged(log, "the output refused the message"));
}

// Attachment downloads -------------------------------------------------------

struct DownloadCase {
    const char* name;
    const char* settings;  // FOLDERSETTINGS rows of folder 1, or ""
    const char* text;
    std::string cv;       // what the daemon's service gets, or "" for nothing
    std::string mailApp;  // what the mail application gets, or ""
};

void PrintTo(const DownloadCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::string kCall = "call DownloadAttachment com.velmar.email.CV /com/velmar/email/CV com.velmar.email.CV ";
const std::string kSignal = "signal AttachmentDownloadedWithID - /com/velmar/email/CV com.velmar.email.CV ";

class DownloadTest : public EngineServicesTest, public testing::WithParamInterface<DownloadCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus_.Start(false));
        EngineServicesTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(StartPeer(cv_, CORVANE_FH_CV_PEER, {}));
        ASSERT_TRUE(mailApp_.Start({CORVANE_PYTHON, CORVANE_PLATFORMSIM_DIR "/mailapp.py"}));
        ASSERT_EQ(mailApp_.ReadyLine(), "mailapp ready");
    }
    void TearDown() override
    {
        EngineServicesTest::TearDown();
        cv_.Stop();
        mailApp_.Stop();
        bus_.Stop();
    }
    // Every line until none comes for a moment.
    static std::string Lines(PeerProcess& peer)
    {
        std::string lines, line;
        while (peer.ReadLine(line, 500))
            lines += line + "\n";
        return lines;
    }

    PlatformBus bus_;
    PeerProcess cv_;
    PeerProcess mailApp_;
};

TEST_P(DownloadTest, AbsoluteLimitDecides)
{
    const DownloadCase& c = GetParam();
    if (*c.settings)
        Sql(std::string("insert into FOLDERSETTINGS(FOLDER, SKEY, VALUE) values ") + c.settings);
    engine_->RequestAttachmentDownload(c.text);
    EXPECT_EQ(Lines(cv_), c.cv);
    EXPECT_EQ(Lines(mailApp_), c.mailApp);
}

const std::string kAllowed = kCall + "ii [12,1] noreply\n";

INSTANTIATE_TEST_SUITE_P(
    Requests, DownloadTest,
    testing::Values(
        DownloadCase{"NoLimitSet", "", "FH:DWNA: 12,1", kAllowed, "call DownloadingAtt i 1 noreply\n"},
        DownloadCase{"OverTheLimit", "(1, 'AbsoluteMaxAttachmentEnabled', '1'), (1, 'AbsoluteMaxAttachment', '4000')",
                     "FH:DWNA: 12,1", kSignal + "iii [12,1,-1]\n", "call DownloadingAtt i 0 noreply\n"},
        DownloadCase{"UnderTheLimit", "(1, 'AbsoluteMaxAttachmentEnabled', '1'), (1, 'AbsoluteMaxAttachment', '6000')",
                     "FH:DWNA: 12,1", kAllowed, "call DownloadingAtt i 1 noreply\n"},
        DownloadCase{"LimitNotEnabled", "(1, 'AbsoluteMaxAttachment', '4000')", "FH:DWNA: 12,1", kAllowed,
                     "call DownloadingAtt i 1 noreply\n"},
        DownloadCase{"NegativeLimit", "(1, 'AbsoluteMaxAttachmentEnabled', '1'), (1, 'AbsoluteMaxAttachment', '-1')",
                     "FH:DWNA: 12,1", kAllowed, "call DownloadingAtt i 1 noreply\n"},
        DownloadCase{"MessageWithoutFolder", "", "FH:DWNA: 77,2",
                     kCall + "ii [77,2] noreply\n", "call DownloadingAtt i 1 noreply\n"},
        DownloadCase{"ThreeFields", "", "FH:DWNA: 12", "", ""},
        DownloadCase{"OverlongWords", "", "FHFHFHFHFHFH:DWNADWNADWNADWNA: 12,1", "", ""},
        DownloadCase{"OverlongSecondWord", "", "FH:DWNADWNADWNADWNA: 12,1", "", ""},
        DownloadCase{"Empty", "", "", "", ""}),
    [](const testing::TestParamInfo<DownloadCase>& info) { return std::string(info.param.name); });

// Clearing the mail data ------------------------------------------------------

// The reset killed at any of its writes: every folder it empties either
// still holds its mail or has lost its anchor, so that its next sync starts
// from nothing and brings the mail back; never an emptied folder whose
// anchor tells the server it holds what it had.
TEST_F(EngineServicesTest, AResetKilledAtAnyWriteLeavesEveryFolderToSyncItsMailBack)
{
    Sql("update FOLDERS set CLIENTANCHOR = 'anchor-' || ID");
    Sql("insert into FOLDERSETTINGS(FOLDER, SKEY, VALUE) values (1, 'HasSynced', '1'), (2, 'HasSynced', '1')");
    const std::string saved = ReadFileText(db_);
    const char* const kLostForGood = "select ID from FOLDERS where ID in (1, 2) and CLIENTANCHOR <> '<NULL>' and "
                                     "ID not in (select FOLDER from SITEMS)";
    const int kMaxSteps = 200;
    int status = -1;
    int killed = 0;
    for (int nth = 1; status != 0 && nth <= kMaxSteps; ++nth) {
        SCOPED_TRACE(nth);
        unlink((db_ + "-journal").c_str());
        WriteFileText(db_, saved);
        status = ExitStatusOf([this, nth] {
            ArmKillPoint(KillCall::Sync, nth);
            engine_->ClearMailData();
        });
        ASSERT_TRUE(status == -1 || status == 0) << status;
        killed += status == -1;
        EXPECT_EQ(Sql(kLostForGood), "");
    }
    EXPECT_EQ(status, 0) << "a run with no kill point left";
    EXPECT_GT(killed, 0);
    EXPECT_EQ(Sql("select count(*) from SITEMS"), "0");
}

class ClearMailDataTest : public DownloadTest {};

TEST_F(ClearMailDataTest, EmptiesTheMailDataAndTwiceIsQuiet)
{
    Sql("insert into FOLDERSETTINGS(FOLDER, SKEY, VALUE) values (253, 'LocationConfigured', '1')");
    Sql("insert into ACCOUNTINFOS (ACCOUNT, PKEY, VALUE) values ('1', 'ID', '1')");
    Sql("update FOLDERS set CLIENTANCHOR = 'a1' where ID = 1");
    engine_->ClearMailData();
    EXPECT_EQ(Lines(cv_),
              "signal ChangeMessageNotification - /com/velmar/email/CV com.velmar.email.CV asas "
              "[[],[\"12\",\"13\"]]\n"
              "signal ChangeMessageNotification - /com/velmar/email/CV com.velmar.email.CV asas "
              "[[],[\"20\"]]\n");
    EXPECT_EQ(Sql("select count(*) from SITEMS"), "0");
    EXPECT_EQ(Sql("select count(*) from MAILFIELDS"), "0");
    for (const char* table : {"ACCOUNTINFOS", "ATTACHMENTHDRS", "ATTACHMENTS", "CHANGECACHE", "EDITLOG",
                              "FOLDERSETTINGS"})
        EXPECT_EQ(Sql(std::string("select count(*) from ") + table), "0") << table;
    EXPECT_EQ(Sql("select CLIENTANCHOR from FOLDERS where ID = 1"), "<NULL>");
    EXPECT_EQ(Sql("select count(*) from FOLDERS"), "5") << "the folders stay";
    EXPECT_NE(access(BodyPath(12).c_str(), F_OK), 0);

    engine_->ClearMailData();
    EXPECT_EQ(Lines(cv_), "") << "nothing left to announce";
}

// The reset of a removed account: the failure its last sync was named by
// goes with it (a sign-on of the account that went, refused as the removal
// took it, is no news of the next account's). Before, it stayed named at rest.
TEST_F(ClearMailDataTest, TheFailureOfTheLastSyncGoesWithTheAccount)
{
    engine_->NoteSyncFailure(FH_SERVERREFUSED);
    std::map<std::string, std::string> before;
    engine_->AddSyncResult(before);
    ASSERT_EQ(before["sync_error"], "server_refused");
    engine_->ClearMailData();
    std::map<std::string, std::string> after;
    engine_->AddSyncResult(after);
    EXPECT_EQ(after.count("sync_error"), 0u) << after["sync_error"];
}

// The reset that hibernation runs keeps the folders, and so what the mail
// application and the user set on them: Sent Items and Deleted Items stay
// active. Only the sync's own record of each folder and the settings of no
// kept folder go, so the next sync is still a first one.
TEST_F(ClearMailDataTest, KeptFoldersKeepTheirSettings)
{
    Sql("insert into FOLDERSETTINGS(FOLDER, SKEY, VALUE) values (5, 'Active', '1'), (6, 'Active', '1'), "
        "(6, 'FilterDays', '30'), (6, 'FilterDaysOverride.Client', '1'), (1, 'HasSynced', '1'), "
        "(5, 'FolderNeedsConfigure', '0'), (5, 'LastError', '3'), (253, 'LocationConfigured', '1'), "
        "(252, 'ReceivedResponse', '1'), (77, 'Active', '1')");
    engine_->ClearMailData();
    EXPECT_EQ(Sql("select FOLDER, SKEY, VALUE from FOLDERSETTINGS order by FOLDER, SKEY"),
              "5|Active|1\n6|Active|1\n6|FilterDays|30\n6|FilterDaysOverride.Client|1");
    EXPECT_TRUE(engine_->IsFolderActive(5));
    EXPECT_TRUE(engine_->IsFolderActive(6));
}

// The user's settings for the whole mail are kept under ids that are no
// folder: the signatures and whether read marks sync stay through the reset,
// while the sync's own global state beside them goes.
TEST_F(ClearMailDataTest, TheUsersSettingsOfNoFolderStay)
{
    Sql("insert into FOLDERSETTINGS(FOLDER, SKEY, VALUE) values (252, 'Signature_work', 'Regards'), "
        "(252, 'UseSignature_work', '1'), (252, 'Signature_home', 'Cheers'), (252, 'UseSignature_home', '0'), "
        "(252, 'SyncReadMarks_2', '0'), (252, 'ReceivedResponse', '1'), (253, 'LocationClientID', 'loc-1'), "
        "(253, 'LocationConfigured', '1'), (253, 'DeleteFolders', '1')");
    engine_->ClearMailData();
    EXPECT_EQ(Sql("select FOLDER, SKEY, VALUE from FOLDERSETTINGS order by FOLDER, SKEY"),
              "252|Signature_home|Cheers\n252|Signature_work|Regards\n252|SyncReadMarks_2|0\n"
              "252|UseSignature_home|0\n252|UseSignature_work|1");
    std::map<std::string, std::string> status;
    engine_->AddAccountStatus(status);
    EXPECT_EQ(status.count("account_valid"), 0u);
}

// A table that cannot be emptied is logged and skipped, and the purge stays
// owed: the next start or session start takes it up.
TEST_F(ClearMailDataTest, TableThatCannotBeEmptiedIsLoggedAndSkipped)
{
    Sql("create trigger keep_edits before delete on EDITLOG begin select raise(abort, 'kept'); end");
    Sql("insert into FOLDERSETTINGS(FOLDER, SKEY, VALUE) values (253, 'LocationConfigured', '1')");
    GLogCapture log;
    engine_->ClearMailData();
    EXPECT_TRUE(Logged(log, "exc while deleting EDITLOG"));
    EXPECT_EQ(Sql("select count(*) from EDITLOG"), "1");
    EXPECT_EQ(Sql("select FOLDER, SKEY, VALUE from FOLDERSETTINGS"), "253|MailPurgeOwed|1")
        << "the table after it is still emptied";
    EXPECT_EQ(Sql("select count(*) from SITEMS"), "0");

    EXPECT_THROW(engine_->SettleMailAccount(), std::exception);
    Sql("drop trigger keep_edits");
    engine_->SettleMailAccount();
    EXPECT_EQ(Sql("select count(*) from EDITLOG"), "0");
    EXPECT_EQ(Sql("select count(*) from FOLDERSETTINGS"), "0");
}

}  // namespace
