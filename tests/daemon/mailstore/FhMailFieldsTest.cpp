#include "ChildProcess.h"
#include "CLtConn.h"
#include "CLtException.h"
#include "CLtTransaction.h"
#include "GLogCapture.h"
#include "KillPoint.h"
#include "MailStoreFixture.h"

#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

class FhMailFieldsTest : public MailStoreFixture {
protected:
    void SetUp() override
    {
        MailStoreFixture::SetUp();
        folder_ = Folder("Inbox", 6);
    }

    // A committed message with the given fields.
    int Message(const std::vector<std::pair<const char*, const char*>>& fields)
    {
        int id = fhms_prepare_insert(store_.get(), folder_);
        for (const auto& f : fields)
            fhms_insert_field(store_.get(), f.first, f.second);
        fhms_commit_insert_msg(store_.get());
        return id;
    }

    std::string Column(int msg, const std::string& column)
    {
        return Sql("select typeof(" + column + ") || ':' || ifnull(" + column + ", '') from MAILFIELDS where ID = " +
                   std::to_string(msg));
    }
    std::string SFields(int msg)
    {
        return Sql("select NUM, SFTYPE, CONTENT from SFIELDS where SITEM = " + std::to_string(msg) +
                   " order by NUM");
    }

    // The names in the body directory.
    static std::vector<std::string> BodyFiles()
    {
        std::vector<std::string> entries;
        DIR* dir = opendir(DevicePath("/home/user/.corvaned/body").c_str());
        if (dir == nullptr)
            return {"<no body directory>"};
        while (struct dirent* e = readdir(dir))
            if (e->d_name[0] != '.')
                entries.push_back(e->d_name);
        closedir(dir);
        return entries;
    }

    // In a process of its own on the database, as a daemon would: arm, then
    // (when asked, after a committed replacement of the body by its own
    // text) the message's subject and body replaced in one transaction that
    // end settles. The child's exit status.
    int ReplaceInAChild(int msg, bool replacedBefore, const std::function<void()>& arm,
                        const std::function<void(CLtTransaction&)>& end)
    {
        const std::string db = db_;
        return ExitStatusOf([&] {
            CLtConn conn(db);
            std::unique_ptr<fhms_ifobj> store(fhms_open_db(db.c_str()));
            // A forked child would name its kept copies as this process
            // names its next ones; a restarted daemon draws other names.
            g_random_set_seed(static_cast<guint32>(getpid()));
            arm();
            if (replacedBefore) {
                CLtTransaction transaction(fhms_db(store.get()));
                fhms_update_msg_field(store.get(), msg, "emlBody", "old text");
                transaction.Commit();
            }
            CLtTransaction transaction(fhms_db(store.get()));
            fhms_update_msg_field(store.get(), msg, "emlSubject", "new");
            fhms_update_msg_field(store.get(), msg, "emlBody", "new text");
            end(transaction);
        });
    }

    // A message's subject and body text, to compare with one version's.
    std::string Shown(int msg) { return Column(msg, "emlSubject") + "|" + ReadFile(fhms_body_path(msg)); }

    // A start's check, a sync that replaces the message's subject and body
    // once more, and a second start: the message shows what the sync wrote,
    // and its body file is the only one left.
    void StartSyncAndStartAgain(int msg)
    {
        fhms_remove_orphan_files(store_.get());
        {
            CLtTransaction transaction(fhms_db(store_.get()));
            fhms_update_msg_field(store_.get(), msg, "emlSubject", "synced");
            fhms_update_msg_field(store_.get(), msg, "emlBody", "synced text");
            transaction.Commit();
        }
        fhms_remove_orphan_files(store_.get());
        EXPECT_EQ(Shown(msg), "text:synced|synced text");
        EXPECT_EQ(BodyFiles(), std::vector<std::string>{std::to_string(msg)});
    }

    int folder_ = 0;
};

TEST_F(FhMailFieldsTest, NewMessageFieldsGoToTheirColumnsRowsAndBodyFile)
{
    const std::string hostile = "it's'); drop table MAILFIELDS; --";
    int msg = fhms_prepare_insert(store_.get(), folder_);
    fhms_insert_field(store_.get(), "emlSubject", "first");
    fhms_insert_field(store_.get(), "emlSubject", hostile.c_str());   // the later value counts
    fhms_insert_field(store_.get(), "emlRead", "  7abc");             // integer field: its number
    fhms_insert_field(store_.get(), "emlServerSize", "none");         // integer field without digits
    fhms_insert_field(store_.get(), "emlSubfolder", "Work");
    fhms_insert_field(store_.get(), "emlAttachmentsIncluded", "1,0");
    fhms_insert_field(store_.get(), "emlNoSuchField", "dropped");
    fhms_insert_field(store_.get(), "emlBody", "Hello\nbody");
    EXPECT_EQ(ReadFile(fhms_body_path(msg)), "Hello\nbody");   // written at once
    EXPECT_EQ(SFields(msg), "");
    EXPECT_EQ(fhms_commit_insert_msg(store_.get()), 0);

    EXPECT_EQ(Column(msg, "emlSubject"), "text:" + hostile);
    EXPECT_EQ(Column(msg, "emlRead"), "integer:7");
    EXPECT_EQ(Column(msg, "emlServerSize"), "integer:0");
    // Fields without a column are numbered from 0 in name order.
    EXPECT_EQ(SFields(msg), "0|266|1,0\n1|254|Work");

    // The pending fields went with the commit.
    EXPECT_EQ(fhms_commit(store_.get()), 0);
    EXPECT_EQ(Sql("select count(*) from SFIELDS"), "2");
}

TEST_F(FhMailFieldsTest, UpdatesFollowTheStoredValuesType)
{
    int msg = Message({{"emlSubject", "old"}, {"emlSubfolder", "Work"}});
    Sql("update MAILFIELDS set emlDate = x'00' where ID = " + std::to_string(msg));
    GLogCapture log;

    struct { const char* name; const char* value; const char* column; const char* stored; } cases[] = {
        {"emlSubject", "new 'quoted'", "emlSubject", "text:new 'quoted'"},
        {"emlRead", "3", "emlRead", "integer:3"},
        {"emlPriority", "2x", "emlPriority", "integer:2"},   // NULL until now: as an integer
        {"emlMaxEmailBody", "-1", "emlMaxEmailBody", "integer:-1"},
        {"emlDate", "2024-01-02 03:04:05", "emlDate", "text:2024-01-02 03:04:05"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fhms_update_msg_field(store_.get(), msg, c.name, c.value), 0);
        EXPECT_EQ(Column(msg, c.column), c.stored) << c.name;
    }
    EXPECT_EQ(log.At(G_LOG_LEVEL_WARNING),
              std::vector<std::string>{"Update msg=" + std::to_string(msg) +
                                       " nonexisting item emlDate = 2024-01-02 03:04:05, updating as text"});

    // Fields kept in SFIELDS: replaced in place, or added after the last number.
    EXPECT_EQ(fhms_update_msg_field(store_.get(), msg, "emlSubfolder", "Home"), 0);
    EXPECT_EQ(fhms_update_msg_field(store_.get(), msg, "emlAccountName", "acct"), 0);
    EXPECT_EQ(SFields(msg), "0|254|Home\n1|1018|acct");
    int bare = Message({});
    EXPECT_EQ(UpdateSField(store_.get(), bare, "emlSubfolder", "first"), 0);
    EXPECT_EQ(SFields(bare), "1|254|first");

    // Unknown names change nothing.
    EXPECT_EQ(fhms_update_msg_field(store_.get(), msg, "emlNoSuchField", "x"), 0);
    EXPECT_EQ(UpdateSField(store_.get(), msg, "emlNoSuchField", "x"), 0);
    EXPECT_EQ(Sql("select count(*) from SFIELDS"), "3");

}

// A field written for an id that has no item would show up on the item that
// gets the id later.
TEST_F(FhMailFieldsTest, FieldsOfAMissingItemAreRefused)
{
    const int next = Message({}) + 1;
    for (const char* name : {"emlBody", "emlRead", "emlSubfolder", "emlNoSuchField"}) {
        EXPECT_EQ(FhFailure([&] { fhms_update_msg_field(store_.get(), next, name, "stray"); }),
                  std::to_string(next) + ",3,fhms_update_msg_field: no such item")
            << name;
    }
    EXPECT_EQ(FhFailure([&] { UpdateSField(store_.get(), next, "emlSubfolder", "stray"); }),
              std::to_string(next) + ",3,UpdateSField: no such item");
    EXPECT_EQ(ReadFile(fhms_body_path(next)), "<missing>");

    int later = Message({});
    ASSERT_EQ(later, next);
    EXPECT_EQ(SFields(later), "");
    EXPECT_EQ(ReadFile(fhms_body_path(later)), "<missing>");
}

TEST_F(FhMailFieldsTest, BodyFilesAreReplacedWholeOrNotAtAll)
{
    int msg = Message({{"emlBody", "old body"}});
    EXPECT_EQ(fhms_update_msg_field(store_.get(), msg, "emlBody", "new body"), 0);
    EXPECT_EQ(ReadFile(fhms_body_path(msg)), "new body");

    // A write that fails half way (here at a file size limit) must leave the
    // old body and no temporary file, and must not pass for success.
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit small = saved;
    small.rlim_cur = 16;
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    std::string failure =
        FhFailure([&] { fhms_update_msg_field(store_.get(), msg, "emlBody", std::string(100, 'x').c_str()); });
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(failure, "0,4,fhms_update_msg_field: body file not written");
    EXPECT_EQ(ReadFile(fhms_body_path(msg)), "new body");

    EXPECT_EQ(BodyFiles(), std::vector<std::string>{std::to_string(msg)});

    // No body directory at all.
    ASSERT_EQ(rename(DevicePath("/home/user/.corvaned/body").c_str(),
                     DevicePath("/home/user/.corvaned/body.away").c_str()),
              0);
    fhms_prepare_insert(store_.get(), folder_);
    EXPECT_EQ(FhFailure([&] { fhms_insert_field(store_.get(), "emlBody", "lost?"); }),
              "0,4,fhms_insert_field: body file not written");
}

// Links planted for the body directory or a body file (the home's parent
// belongs to the device account) are never followed: the files they point
// to outside the home stay as they were, and a body that cannot be written
// in the home fails the call.
TEST_F(FhMailFieldsTest, LinksPlantedForBodiesAreNotFollowed)
{
    const std::string outside = DevicePath("/tmp/outside");
    ASSERT_EQ(g_mkdir_with_parents(outside.c_str(), 0700), 0);
    const int msg = Message({{"emlBody", "mail"}});
    const std::string name = std::to_string(msg);

    // A body file that is a link: replaced by the new body, the file it
    // points to untouched.
    WriteFile(outside + "/victim", "victim");
    ASSERT_EQ(unlink(fhms_body_path(msg).c_str()), 0);
    ASSERT_EQ(symlink((outside + "/victim").c_str(), fhms_body_path(msg).c_str()), 0);
    EXPECT_EQ(fhms_update_msg_field(store_.get(), msg, "emlBody", "new"), 0);
    EXPECT_EQ(ReadFile(outside + "/victim"), "victim");
    EXPECT_EQ(ReadFile(fhms_body_path(msg)), "new");

    // The body directory a link to a directory outside that holds files of
    // a body's name, of a name the sweep of stray files would take, and of a
    // kept body's.
    const std::string body = DevicePath("/home/user/.corvaned/body");
    ASSERT_EQ(rename(body.c_str(), (body + ".away").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), body.c_str()), 0);
    for (const std::string& file : {name, name + "r", std::string("999")})
        WriteFile(outside + "/" + file, "victim");
    GLogCapture log;
    EXPECT_EQ(FhFailure([&] { fhms_update_msg_field(store_.get(), msg, "emlBody", "lost"); }),
              "0,4,fhms_update_msg_field: body file not written");
    EXPECT_FALSE(log.At(G_LOG_LEVEL_WARNING).empty()) << "a refused link is logged";
    {
        CLtTransaction transaction(conn_->Handle());
        EXPECT_NE(FhFailure([&] { fhms_update_msg_field(store_.get(), msg, "emlBody", "lost"); }), "nothing thrown");
    }
    fhms_remove_orphan_files(store_.get());
    fhms_delete_msg(store_.get(), msg, false);
    for (const std::string& file : {name, name + "r", std::string("999")})
        EXPECT_EQ(ReadFile(outside + "/" + file), "victim") << file;
    EXPECT_EQ(ReadFile(outside + "/victim"), "victim");
}

// Tables that lost rows (a damaged page reads as fewer rows) and the sweep
// of files without rows: a body or an attachment goes only when no table
// names its message or attachment, never while one table still does.
TEST_F(FhMailFieldsTest, AFileIsSweptOnlyWhenNoTableNamesIt)
{
    const int inFields = Message({{"emlBody", "fields"}, {"emlSubject", "a"}});
    const int inStoredFields = Message({{"emlBody", "stored"}, {"emlReplyTo", "r@example.com"}});
    const int withAttachment = Message({{"emlBody", "attached"}});
    const int named = std::stoi(Sql("insert into ATTACHMENTS (NUM, OWNER) values (0, " +
                                    std::to_string(withAttachment) + "); select last_insert_rowid()"));
    Sql("insert into ATTACHMENTHDRS (HDRTYPE, ATTACHMENT, VALUE) values (3, " + std::to_string(named) +
        ", 'a.txt')");
    const std::string attachment = fhms_attachment_path(named);
    WriteFile(attachment, "attachment");
    const std::string stray = fhms_body_path(withAttachment + 100);
    WriteFile(stray, "no table names it");
    WriteFile(fhms_attachment_path(named + 100), "no table names it");
    ASSERT_EQ(Sql("select count(*) from SFIELDS where SITEM = " + std::to_string(inStoredFields)), "1");
    Sql("delete from SITEMS; delete from MAILFIELDS where ID <> " + std::to_string(inFields) +
        "; delete from SFIELDS where SITEM <> " + std::to_string(inStoredFields) +
        "; delete from ATTACHMENTS where ID <> " + std::to_string(named));

    fhms_remove_orphan_files(store_.get());

    EXPECT_EQ(ReadFile(fhms_body_path(inFields)), "fields");
    EXPECT_EQ(ReadFile(fhms_body_path(inStoredFields)), "stored");
    EXPECT_EQ(ReadFile(fhms_body_path(withAttachment)), "attached");
    EXPECT_EQ(ReadFile(stray), "<missing>");
    EXPECT_EQ(ReadFile(fhms_attachment_path(named + 100)), "<missing>");

    // The attachment's own row lost, its headers still name it.
    Sql("delete from ATTACHMENTS");
    fhms_remove_orphan_files(store_.get());
    EXPECT_EQ(ReadFile(attachment), "attachment");
    EXPECT_EQ(ReadFile(fhms_body_path(withAttachment)), "<missing>");
}

// A body replaced inside a transaction that rolls back is the old one again,
// like every other field; one that commits is the new one, with no copy of
// the old left behind.
TEST_F(FhMailFieldsTest, BodyReplacedInARolledBackTransactionIsTheOldOne)
{
    const int withBody = Message({{"emlBody", "old body"}, {"emlSubject", "old"}});
    const int withoutBody = Message({{"emlSubject", "none"}});
    {
        CLtTransaction transaction(fhms_db(store_.get()));
        fhms_update_msg_field(store_.get(), withBody, "emlBody", "new body");
        fhms_update_msg_field(store_.get(), withBody, "emlBody", "newer body");
        fhms_update_msg_field(store_.get(), withBody, "emlSubject", "new");
        fhms_update_msg_field(store_.get(), withoutBody, "emlBody", "first body");
        EXPECT_EQ(ReadFile(fhms_body_path(withBody)), "newer body");
    }
    fhms_check(store_.get());
    EXPECT_EQ(Column(withBody, "emlSubject"), "text:old");
    EXPECT_EQ(ReadFile(fhms_body_path(withBody)), "old body");
    EXPECT_EQ(ReadFile(fhms_body_path(withoutBody)), "<missing>");

    {
        CLtTransaction transaction(fhms_db(store_.get()));
        fhms_update_msg_field(store_.get(), withBody, "emlBody", "new body");
        transaction.Commit();
    }
    fhms_check(store_.get());
    EXPECT_EQ(ReadFile(fhms_body_path(withBody)), "new body");
    EXPECT_EQ(BodyFiles(), std::vector<std::string>{std::to_string(withBody)});
}

// A process killed inside a transaction that replaced a message's body and
// subject, before or right after its commit: after the restart's check the
// message shows both old or both new, also when an earlier transaction
// replaced the same body.
struct CrashCase {
    const char* m_Name;
    bool m_Committed;
    bool m_ReplacedBefore;   // an earlier committed transaction replaced it too
};

void PrintTo(const CrashCase& c, std::ostream* out)
{
    *out << c.m_Name;
}

class BodyCrashTest : public FhMailFieldsTest, public testing::WithParamInterface<CrashCase> {};

TEST_P(BodyCrashTest, AMessageShowsItsOldOrItsNewFieldsNeverAMix)
{
    const CrashCase& c = GetParam();
    const int msg = Message({{"emlBody", "old text"}, {"emlSubject", "old"}});
    const int status = ReplaceInAChild(msg, c.m_ReplacedBefore, [] {}, [&c](CLtTransaction& transaction) {
        if (c.m_Committed)
            transaction.Commit();
        kill(getpid(), SIGKILL);
    });
    ASSERT_EQ(status, -1);
    fhms_remove_orphan_files(store_.get());
    const std::string shown = Column(msg, "emlSubject") + "|" + ReadFile(fhms_body_path(msg));
    EXPECT_EQ(shown, c.m_Committed ? "text:new|new text" : "text:old|old text");
    EXPECT_EQ(BodyFiles(), std::vector<std::string>{std::to_string(msg)});
}

INSTANTIATE_TEST_SUITE_P(KillPoints, BodyCrashTest,
                         testing::Values(CrashCase{"BeforeTheCommit", false, false},
                                         CrashCase{"AfterTheCommit", true, false},
                                         CrashCase{"BeforeTheCommitOfASecondReplacement", false, true},
                                         CrashCase{"AfterTheCommitOfASecondReplacement", true, true}),
                         [](const testing::TestParamInfo<CrashCase>& info) { return info.param.m_Name; });

// A process killed at any step of a transaction that replaces a message's
// subject and body (each fchmod, sync and rename, one after the other, up to
// a run that finishes): the start after it shows both old or both new, and
// the message keeps what later syncs write through the starts after them; a
// kept copy that is still the body itself (a kill before the new body's
// rename) must not come back over a later body.
struct KillStepCase {
    const char* m_Name;
    KillCall m_Call;
    bool m_ReplacedBefore;   // an earlier committed transaction replaced it too
};

void PrintTo(const KillStepCase& c, std::ostream* out)
{
    *out << c.m_Name;
}

class BodyKillStepTest : public FhMailFieldsTest, public testing::WithParamInterface<KillStepCase> {};

TEST_P(BodyKillStepTest, EachStepLeavesOneVersionThroughAStartASyncAndASecondStart)
{
    const KillStepCase& c = GetParam();
    const int kMaxSteps = 100;
    int status = -1;
    for (int nth = 1; status != 0 && nth <= kMaxSteps; ++nth) {
        SCOPED_TRACE(std::string(KillCallName(c.m_Call)) + " " + std::to_string(nth));
        const int msg = Message({{"emlBody", "old text"}, {"emlSubject", "old"}});
        status = ReplaceInAChild(
            msg, c.m_ReplacedBefore, [&c, nth] { ArmKillPoint(c.m_Call, nth); },
            [](CLtTransaction& transaction) { transaction.Commit(); });
        ASSERT_TRUE(status == -1 || status == 0) << status;
        fhms_remove_orphan_files(store_.get());
        const std::string shown = Shown(msg);
        EXPECT_TRUE(shown == "text:old|old text" || shown == "text:new|new text") << shown;
        StartSyncAndStartAgain(msg);
        fhms_delete_msg(store_.get(), msg, false);
    }
    EXPECT_EQ(status, 0) << "a run with no kill point left";
}

INSTANTIATE_TEST_SUITE_P(KillPoints, BodyKillStepTest,
                         testing::Values(KillStepCase{"Fchmod", KillCall::Fchmod, false},
                                         KillStepCase{"Sync", KillCall::Sync, false},
                                         KillStepCase{"Rename", KillCall::Rename, false},
                                         KillStepCase{"RenameAfterAnEarlierReplacement", KillCall::Rename, true},
                                         KillStepCase{"SyncAfterAnEarlierReplacement", KillCall::Sync, true}),
                         [](const testing::TestParamInfo<KillStepCase>& info) { return info.param.m_Name; });

// The new body's rename fails inside a transaction that then rolls back:
// the message shows its old subject and text, no kept copy stays, and later
// starts never put the old text back over what a sync wrote since.
TEST_F(FhMailFieldsTest, ABodyReplacementThatFailedLeavesNoCopyBehind)
{
    const int msg = Message({{"emlBody", "old text"}, {"emlSubject", "old"}});
    {
        CLtTransaction transaction(fhms_db(store_.get()));
        fhms_update_msg_field(store_.get(), msg, "emlSubject", "new");
        FailRename();
        EXPECT_EQ(FhFailure([&] { fhms_update_msg_field(store_.get(), msg, "emlBody", "new text"); }),
                  "0,4,fhms_update_msg_field: body file not written");
    }
    EXPECT_EQ(Shown(msg), "text:old|old text");
    EXPECT_EQ(BodyFiles(), std::vector<std::string>{std::to_string(msg)});
    StartSyncAndStartAgain(msg);
}

// The record of a committed transaction's replaced bodies cannot be read at
// the restart's check: its old bodies are left kept, never put back over the
// new ones its rows go with, until the record can be read.
TEST_F(FhMailFieldsTest, AnUnreadableRecordOfKeptBodiesPutsNoOldBodyBack)
{
    const int msg = Message({{"emlBody", "old text"}, {"emlSubject", "old"}});
    const std::string db = db_;
    const int status = ExitStatusOf([&] {
        CLtConn conn(db);
        std::unique_ptr<fhms_ifobj> store(fhms_open_db(db.c_str()));
        CLtTransaction transaction(fhms_db(store.get()));
        fhms_update_msg_field(store.get(), msg, "emlSubject", "new");
        fhms_update_msg_field(store.get(), msg, "emlBody", "new text");
        transaction.Commit();
        kill(getpid(), SIGKILL);
    });
    ASSERT_EQ(status, -1);
    // Reading the record fails at its first row (an integer overflow).
    Sql("alter table KEPTBODIES rename to KEPTBODIES_AWAY; "
        "create view KEPTBODIES as select ID, abs(-9223372036854775807 - 1) as TOKEN from KEPTBODIES_AWAY");
    EXPECT_ANY_THROW(fhms_remove_orphan_files(store_.get()));
    EXPECT_EQ(Column(msg, "emlSubject") + "|" + ReadFile(fhms_body_path(msg)), "text:new|new text");

    Sql("drop view KEPTBODIES; alter table KEPTBODIES_AWAY rename to KEPTBODIES");
    fhms_remove_orphan_files(store_.get());
    EXPECT_EQ(Column(msg, "emlSubject") + "|" + ReadFile(fhms_body_path(msg)), "text:new|new text");
    EXPECT_EQ(BodyFiles(), std::vector<std::string>{std::to_string(msg)});
}

// SQLite hands a rolled-back message's id out again; the new message must
// not show the body written for the old one, also after the start's sweep
// of files without rows, which the rollback comes after.
TEST_F(FhMailFieldsTest, ANewMessageNeverShowsTheBodyOfARolledBackOne)
{
    for (bool swept : {false, true}) {
        if (swept)
            fhms_remove_orphan_files(store_.get());
        int rolledBack = 0;
        {
            CLtTransaction transaction(fhms_db(store_.get()));
            rolledBack = fhms_prepare_insert(store_.get(), folder_);
            fhms_insert_field(store_.get(), "emlBody", "someone else's mail");
            fhms_commit_insert_msg(store_.get());
        }
        WriteFile(fhms_body_path_r(rolledBack), "someone else's mail");
        int msg = Message({{"emlSubject", "mine"}});
        ASSERT_EQ(msg, rolledBack);
        EXPECT_EQ(ReadFile(fhms_body_path(msg)), "<missing>") << swept;
        EXPECT_EQ(ReadFile(fhms_body_path_r(msg)), "<missing>") << swept;
    }
}

// The bodies of a batch's new messages reach the disk together when the
// batch commits, with one sync of their folder's file system, and nothing is
// synced while the batch is written; a message made outside a transaction
// has its body and directory synced at once.
TEST_F(FhMailFieldsTest, NewBodiesOfABatchAreSyncedOnceWithItsCommit)
{
    char real[PATH_MAX];
    ASSERT_NE(realpath(DevicePath("/home/user/.corvaned/body").c_str(), real), nullptr);
    const std::string bodies = real;
    // The syncs of files in the body directory since the mark.
    size_t mark = 0;
    auto bodySyncs = [&] {
        std::vector<std::string> synced;
        for (size_t i = mark; i < SyncedPaths().size(); ++i)
            if (SyncedPaths()[i].compare(0, bodies.size(), bodies) == 0)
                synced.push_back(SyncedPaths()[i]);
        mark = SyncedPaths().size();
        return synced;
    };

    bodySyncs();
    std::vector<int> ids;
    {
        CLtTransaction transaction(fhms_db(store_.get()));
        for (int i = 0; i < 3; ++i) {
            ids.push_back(fhms_prepare_insert(store_.get(), folder_));
            fhms_insert_field(store_.get(), "emlBody", ("body " + std::to_string(i)).c_str());
            fhms_commit_insert_msg(store_.get());
        }
        EXPECT_EQ(bodySyncs(), std::vector<std::string>{});
        transaction.Commit();
    }
    EXPECT_EQ(bodySyncs(), std::vector<std::string>{bodies});
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ReadFile(fhms_body_path(ids[i])), "body " + std::to_string(i));

    Message({{"emlBody", "alone"}});
    const std::vector<std::string> alone = bodySyncs();
    ASSERT_EQ(alone.size(), 2u);
    EXPECT_EQ(alone[1], bodies);
}

// A body that cannot be synced keeps its batch from committing: no row ever
// names a file the disk may not hold.
TEST_F(FhMailFieldsTest, ABodySyncFailureRollsItsBatchBack)
{
    const int kept = Message({{"emlSubject", "kept"}});
    int lost = 0;
    {
        CLtTransaction transaction(fhms_db(store_.get()));
        fhms_update_msg_field(store_.get(), kept, "emlSubject", "changed");
        lost = fhms_prepare_insert(store_.get(), folder_);
        fhms_insert_field(store_.get(), "emlBody", "not on the disk");
        fhms_commit_insert_msg(store_.get());
        FailSync();
        EXPECT_THROW(transaction.Commit(), CLtException);
    }
    FailSync(0);
    fhms_remove_orphan_files(store_.get());
    EXPECT_EQ(Sql("select count(*) from SITEMS where ID = " + std::to_string(lost)), "0");
    EXPECT_EQ(Column(kept, "emlSubject"), "text:kept");
    EXPECT_EQ(ReadFile(fhms_body_path(lost)), "<missing>");
}

TEST_F(FhMailFieldsTest, ReadMessageDataAndLookUpFields)
{
    int msg = Message({{"emlSubject", "Hi"}, {"emlSubfolder", "Work"}, {"emlRead", "1"}});
    int other = Message({{"emlSubject", "Other"}, {"emlAttachmentsIncluded", "1"}});
    bool found = true;

    EXPECT_EQ(fhms_read_msg_data(store_.get(), msg), 0);
    struct { const char* name; const char* value; bool found; } cases[] = {
        {"emlSubject", "Hi", true},
        {"emlRead", "1", true},
        {"FOLDER", "", true},   // filled in below
        {"emlPriority", "-1", false},   // NULL column: absent
        {"emlSubfolder", "Work", true},
        {"emlFrom", "-1", false},   // empty column, nothing in SFIELDS
        {"emlAttachmentsIncluded", "-1", false},
        {"emlNoSuchField", "-1", false},
    };
    const std::string folderText = std::to_string(folder_);
    for (const auto& c : cases) {
        std::string expected = std::string(c.name) == "FOLDER" ? folderText : c.value;
        EXPECT_EQ(fhms_msg_data(store_.get(), c.name, &found), expected) << c.name;
        EXPECT_EQ(found, c.found) << c.name;
    }

    EXPECT_EQ(fhms_read_msg_data(store_.get(), other), 0);
    EXPECT_EQ(fhms_msg_data(store_.get(), "emlAttachmentsIncluded", &found), "1");
    EXPECT_TRUE(found);
    // A field changed after the read answers with its new value.
    EXPECT_EQ(fhms_update_msg_field(store_.get(), other, "emlAttachmentsIncluded", "2"), 0);
    EXPECT_EQ(fhms_update_msg_field(store_.get(), other, "emlSubfolder", "Neu"), 0);
    EXPECT_EQ(fhms_msg_data(store_.get(), "emlAttachmentsIncluded", &found), "2");
    EXPECT_EQ(fhms_msg_data(store_.get(), "emlSubfolder", &found), "Neu");
    EXPECT_TRUE(found);

    // After a miss nothing is loaded: neither columns nor fields of the
    // message read before.
    EXPECT_EQ(fhms_read_msg_data(store_.get(), 4242), 1);
    EXPECT_EQ(fhms_msg_data(store_.get(), "emlSubject", &found), "-1");
    EXPECT_FALSE(found);
    EXPECT_EQ(fhms_msg_data(store_.get(), "emlAttachmentsIncluded", &found), "-1");
    EXPECT_FALSE(found);
}

TEST_F(FhMailFieldsTest, TagsAndHeaderNames)
{
    int tag = -1;
    EXPECT_EQ(fhms_header_to_tag(store_.get(), &tag, "emlRead"), 0);
    EXPECT_EQ(tag, 168);
    EXPECT_EQ(fhms_header_to_tag(store_.get(), &tag, "emlNoSuchField"), 0);
    EXPECT_EQ(tag, 168);

    char name[16];
    int16_t type = -1;
    EXPECT_EQ(fhms_tag_to_header(store_.get(), 254, name, sizeof name, &type), 0);
    EXPECT_STREQ(name, "emlSubfolder");
    EXPECT_EQ(type, 8);
    EXPECT_EQ(fhms_tag_to_header(store_.get(), 5, name, sizeof name, &type), 0);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(type, 0);
    EXPECT_EQ(fhms_tag_to_header(store_.get(), 168, name, sizeof name, nullptr), 0);
    EXPECT_STREQ(name, "emlRead");

    char small[12];   // "emlSubfolder" needs 13
    EXPECT_EQ(FhFailure([&] { fhms_tag_to_header(store_.get(), 254, small, sizeof small, nullptr); }),
              "0,3,fhms_tag_to_header: buffer too small");
}

TEST_F(FhMailFieldsTest, TheEditLogRecordsDeviceChanges)
{
    int msg = Message({});
    int elsewhere = fhms_prepare_insert(store_.get(), Folder("Sent", 6));
    fhms_msg_created(store_.get(), msg, false);
    fhms_msg_created(store_.get(), elsewhere, true);
    fhms_msg_deleted(store_.get(), msg);
    fhms_tag_edited(store_.get(), msg, 155);
    fhms_field_edited(store_.get(), msg, "emlRead");
    fhms_field_edited(store_.get(), msg, "emlNoSuchField");   // records nothing
    fhms_addtoeditlog(store_.get(), 5555, 2, "x'y", false);   // no item row: folder 0

    const std::string f = std::to_string(folder_);
    const std::string m = std::to_string(msg);
    EXPECT_EQ(Sql("select ID, ETYPE, FOLDER, SITEM, ARG1, SYNCHRONIZING from EDITLOG order by ID"),
              "1|5|" + f + "|" + m + "||0\n" +
              "2|5|" + std::to_string(folder_ + 1) + "|" + std::to_string(elsewhere) + "||1\n" +
              "3|1|" + f + "|" + m + "||0\n" +
              "4|2|" + f + "|" + m + "|155|0\n" +
              "5|2|" + f + "|" + m + "|168|0\n" +
              "6|2|0|5555|x'y|0");

    EXPECT_EQ(fhms_delete_task(store_.get(), 3), 0);
    EXPECT_EQ(fhms_delete_task(store_.get(), 99), 0);
    EXPECT_EQ(Sql("select group_concat(ID) from (select ID from EDITLOG order by ID)"), "1,2,4,5,6");
}

TEST_F(FhMailFieldsTest, MissingArgumentsAreRefused)
{
    fhms_ifobj* h = store_.get();
    int tag = 0;
    bool found = true;
    unsigned char bytes[8] = {0};
    struct { std::function<void()> call; const char* failure; } cases[] = {
        {[&] { fhms_header_to_tag(h, &tag, nullptr); }, "0,3,fhms_header_to_tag: missing info"},
        {[&] { fhms_header_to_tag(h, nullptr, "emlRead"); }, "0,3,fhms_header_to_tag: missing info"},
        {[&] { fhms_tag_to_header(h, 168, nullptr, 8, nullptr); }, "0,3,fhms_tag_to_header: missing info"},
        {[&] { fhms_insert_field(h, nullptr, "v"); }, "0,3,fhms_insert_field: missing info"},
        {[&] { fhms_insert_field(h, "emlRead", nullptr); }, "0,3,fhms_insert_field: missing info"},
        {[&] { fhms_update_msg_field(h, 1, nullptr, "v"); }, "0,3,fhms_update_msg_field: missing info"},
        {[&] { fhms_update_msg_field(h, 1, "emlBody", nullptr); }, "0,3,fhms_update_msg_field: missing info"},
        {[&] { UpdateSField(h, 1, "emlSubfolder", nullptr); }, "0,3,UpdateSField: missing info"},
        {[&] { fhms_msg_data(h, nullptr, &found); }, "0,3,fhms_msg_data: missing info"},
        {[&] { fhms_msg_data(h, "emlRead", nullptr); }, "0,3,fhms_msg_data: missing info"},
        {[&] { fhms_addtoeditlog(h, 1, 2, nullptr, false); }, "0,3,fhms_addtoeditlog: missing info"},
        {[&] { fhms_field_edited(h, 1, nullptr); }, "0,3,fhms_header_to_tag: missing info"},
        {[&] { fhms_encode_binary(nullptr, 1, bytes); }, "0,3,fhms_encode_binary: missing info"},
        {[&] { fhms_encode_binary(bytes, 1, nullptr); }, "0,3,fhms_encode_binary: missing info"},
        {[&] { fhms_decode_binary(nullptr, bytes); }, "0,3,fhms_encode_binary: missing info"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FhFailure(c.call), c.failure);
    EXPECT_FALSE(found);   // cleared before the arguments are checked
    EXPECT_EQ(Sql("select (select count(*) from EDITLOG) + (select count(*) from SFIELDS)"), "0");
}

TEST(FhBinaryEscapeTest, EscapesTheFourSpecialBytesAndDecodesBack)
{
    const unsigned char input[] = {0x41, 0x27, 0x00, 0x5E};
    unsigned char encoded[2 * sizeof input + 1];
    ASSERT_EQ(fhms_encode_binary(input, sizeof input, encoded), 7u);
    const unsigned char expected[] = {0x41, 0x01, 0x28, 0x01, 0x01, 0x01, 0x5F, 0x00};
    EXPECT_EQ(std::vector<unsigned char>(encoded, encoded + 8),
              std::vector<unsigned char>(expected, expected + 8));
    unsigned char decoded[sizeof encoded];
    ASSERT_EQ(fhms_decode_binary(encoded, decoded), sizeof input);
    EXPECT_EQ(std::vector<unsigned char>(decoded, decoded + 4), std::vector<unsigned char>(input, input + 4));

    // Every byte value survives the round trip, and the text holds no NUL or quote.
    unsigned char all[256];
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<unsigned char>(i);
    unsigned char text[2 * 256 + 1];
    size_t length = fhms_encode_binary(all, 256, text);
    EXPECT_EQ(length, 256u + 4u);
    for (size_t i = 0; i < length; ++i)
        EXPECT_TRUE(text[i] != 0 && text[i] != '\'') << i;
    unsigned char back[2 * 256 + 1];
    ASSERT_EQ(fhms_decode_binary(text, back), 256u);
    EXPECT_EQ(std::vector<unsigned char>(back, back + 256), std::vector<unsigned char>(all, all + 256));

    // An escape byte cut off at the end stops the decoding there.
    const unsigned char cut[] = {0x41, 0x01, 0x00, 0x42};
    EXPECT_EQ(fhms_decode_binary(cut, back), 1u);
    EXPECT_EQ(back[0], 0x41);
}

}  // namespace
