#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CLtConn.h"
#include "DbusTestSupport.h"
#include "PlatformClock.h"
#include "QXMDbus.h"
#include "QXMRemoteMethods.h"
#include "RequestsFixture.h"
#include "SendChangesRequest2.h"
#include "SqliteLockHolder.h"

namespace {

const char kMailbox[] = R"({
  "folders": [[1, "Inbox", 6], [2, "Outbox", 6], [5, "Sent", 6]],
  "items": [
    {"id": 40, "folder": 1, "mail": {"emlSource": 1, "emlRead": 0, "emlServerSize": 100},
     "fields": {"266": "0^0^0^"}},
    {"id": 41, "folder": 5, "mail": {"emlSource": 2, "emlRead": 0, "emlServerSize": 20}}
  ]
})";

// The framework's side: only the syncs it is asked to queue.
class QueueingFramework : public CQXMRemoteMethods {
public:
    void AddSync(bool immediate, uint32_t syncFlags, const std::string& target) override
    {
        char flags[16];
        snprintf(flags, sizeof flags, "0x%X", syncFlags);
        m_Syncs.push_back(std::string(immediate ? "now " : "later ") + flags + " " + target);
    }
    int VerifyCredentials(const std::string&) override { return 0; }
    std::vector<std::string> Reconfigure(const std::map<std::string, std::string>&) override { return {}; }
    void SettingsChanged() override {}
    void GetStatus(std::map<std::string, std::string>&) override {}
    void Hibernate(int, int) override {}
    void CheckHibernation() override {}
    int ConnectICD(bool, bool* requested) override
    {
        if (requested)
            *requested = true;
        return 1;
    }
    bool IsForceSyncWindowOpen() override { return false; }
    void TimeChanged() override {}
    void Quit() override {}
    int HasOpenGlobalSession() override { return 0; }

    std::vector<std::string> m_Syncs;
};

// The daemon's service on a private bus with the request handlers behind
// it; gdbus calls it from a process of its own while the loop serves.
class RequestsDbusTest : public RequestsFixture {
protected:
    void SetUp() override
    {
        RequestsFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_Bus.Start(false)) << "the private bus did not start";
        Seed(kMailbox);
        SeedAccounts();
        Sql("insert into FOLDERSETTINGS (FOLDER, SKEY, VALUE) values (252, 'SyncReadMarks_2', '0'), "
            "(252, 'UseSignature_work', '0'), (252, 'Signature_work', 'Regards')");
        m_Dbus.reset(new CQXMDbus(nullptr, &m_Framework, requests_.get(), nullptr));
        ASSERT_EQ(m_Dbus->InitDbus(), 0);
    }
    void TearDown() override
    {
        m_Dbus.reset();
        m_Bus.Stop();
        RequestsFixture::TearDown();
    }

    // gdbus's answer on one line, or its error; eachTurn runs at every turn
    // of the loop while the answer is awaited.
    std::string Call(const std::string& method, const std::vector<std::string>& args,
                     const std::function<void()>& eachTurn = nullptr)
    {
        std::string command = "echo started; exec gdbus call --system --timeout " +
                              std::to_string(kOutcomeDeadlineMs / 1000) + " --dest com.velmar.email.CV "
                              "--object-path /com/velmar/email/CV --method com.velmar.email.CV." + method + " --";
        for (const std::string& arg : args)
            command += " '" + arg + "'";
        PeerProcess caller;
        if (!caller.Start({"/bin/sh", "-c", command + " 2>&1"}))
            return "did not start";
        std::string out, line;
        gint64 end = g_get_monotonic_time() + static_cast<gint64>(kOutcomeDeadlineMs) * 1000;
        while (g_get_monotonic_time() < end) {
            g_main_context_iteration(nullptr, FALSE);
            if (eachTurn)
                eachTurn();
            if (caller.ReadLine(line, 5))
                Add(out, line);
            else if (waitpid(caller.Pid(), nullptr, WNOHANG) != 0)
                break;
        }
        while (caller.ReadLine(line, 50))
            Add(out, line);
        return out;
    }
    // The SendMail method is introspected with one field pair; gdbus warns
    // about every further argument.
    static void Add(std::string& out, const std::string& line)
    {
        if (line.rfind("Warning: Introspection data", 0) != 0)
            out += (out.empty() ? "" : " ") + line;
    }

    PlatformBus m_Bus;
    QueueingFramework m_Framework;
    std::unique_ptr<CQXMDbus> m_Dbus;
};

struct BusCase {
    const char* m_Name;
    const char* m_Method;
    std::vector<std::string> m_Args;
    const char* m_Reply;
    const char* m_Sync;      // the sync queued, "" for none
    const char* m_Query;     // what the database holds afterwards
    const char* m_Rows;
};

// The error a request on no message answers, as gdbus words it: its name,
// then the daemon's words, which name the message.
const char kNoMessage[] = "Error: GDBus.Error:org.freedesktop.DBus.Error.InvalidArgs: * no message 99";
// What was written for message 99: edits, items, and fields (-1 for none).
const char kWritten[] = "select (select count(*) from EDITLOG), (select count(*) from SITEMS where ID = 99), "
                        "ifnull((select count(*) from MAILFIELDS where ID = 99 group by ID), -1)";

void PrintTo(const BusCase& c, std::ostream* out)
{
    *out << c.m_Name;
}

class RequestsBusTable : public RequestsDbusTest, public ::testing::WithParamInterface<BusCase> {};

// The answer as expected; a '*' in an expected error stands for the words
// the bus puts before the daemon's.
::testing::AssertionResult Answers(const std::string& answer, const std::string& expected)
{
    const size_t star = expected.find(" * ");
    const bool matches = star == std::string::npos
                             ? answer == expected
                             : answer.compare(0, star + 1, expected, 0, star + 1) == 0 &&
                                   answer.find(expected.substr(star + 2), star) != std::string::npos;
    if (matches)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "answered " << answer << ", expected " << expected;
}

TEST_P(RequestsBusTable, ReplySyncAndDatabase)
{
    const BusCase& c = GetParam();
    EXPECT_TRUE(Answers(Call(c.m_Method, c.m_Args), c.m_Reply));
    std::string syncs;
    for (const std::string& sync : m_Framework.m_Syncs)
        syncs += (syncs.empty() ? "" : "|") + sync;
    EXPECT_EQ(syncs, c.m_Sync);
    EXPECT_EQ(Sql(c.m_Query), c.m_Rows);
}

INSTANTIATE_TEST_SUITE_P(
    Methods, RequestsBusTable,
    ::testing::Values(
        BusCase{"SyncFolder", "SyncFolder", {"5"}, "(0,)", "now 0x4004000 V0/VSS/S", "select count(*) from EDITLOG",
                "0"},
        BusCase{"ReadMarkSynced", "UpdateReadMark", {"1", "40", "1"}, "(0,)", "later 0x4004000 V0/VSM/S",
                "select emlRead, (select group_concat(ETYPE||','||SITEM||','||ARG1) from EDITLOG) from MAILFIELDS "
                "where ID = 40",
                "1|2,40,168"},
        BusCase{"ReadMarkLocal", "UpdateReadMark", {"5", "41", "1"}, "(0,)", "",
                "select emlRead, (select count(*) from EDITLOG) from MAILFIELDS where ID = 41", "2|0"},
        BusCase{"DeleteMsg", "DeleteMsg", {"41"}, "(0,)", "later 0x4004000 V0/VSS/S",
                "select count(*), (select ETYPE from EDITLOG) from SITEMS where ID = 41", "0|1"},
        BusCase{"DownloadBody", "DownloadBody", {"40"}, "(0,)", "now 0x4004000 V0/VSM/S",
                "select emlMaxEmailBody from MAILFIELDS where ID = 40", "-1"},
        BusCase{"DownloadAttachment", "DownloadAttachment", {"40", "2"}, "(0,)", "now 0x4004040 V0/VSM/S",
                "select CONTENT from SFIELDS where SITEM = 40 and SFTYPE = 266", "0^1^0^"},
        BusCase{"DownloadAttachments", "DownloadAttachments", {"40"}, "(0,)", "now 0x4004000 V0/VSM/S",
                "select CONTENT from SFIELDS where SITEM = 40 and SFTYPE = 266", "1^1^1^"},
        // Requests on a message that does not exist: an error, no row
        // written, no sync queued.
        BusCase{"DeleteMsgNoMessage", "DeleteMsg", {"99"}, kNoMessage, "", kWritten, "0|0|-1"},
        BusCase{"ReadMarkNoMessage", "UpdateReadMark", {"1", "99", "1"}, kNoMessage, "", kWritten, "0|0|-1"},
        BusCase{"DownloadBodyNoMessage", "DownloadBody", {"99"}, kNoMessage, "", kWritten, "0|0|-1"},
        BusCase{"DownloadAttachmentNoMessage", "DownloadAttachment", {"99", "1"}, kNoMessage, "", kWritten,
                "0|0|-1"},
        BusCase{"DownloadAttachmentsNoMessage", "DownloadAttachments", {"99"}, kNoMessage, "", kWritten, "0|0|-1"},
        BusCase{"PollOutbox", "PollOutbox", {"40"}, "(1,)", "", "select count(*) from EDITLOG", "0"},
        BusCase{"PollOutboxNone", "PollOutbox", {"99"}, "(0,)", "", "select count(*) from EDITLOG", "0"},
        BusCase{"Signature", "GetSignatureForMailbox", {"work"}, "(0, 1, 'Regards')", "",
                "select count(*) from EDITLOG", "0"},
        BusCase{"SignatureQuoted", "GetSignatureForMailbox", {"x\" or \"1\"=\"1"}, "(1, 0, '')", "",
                "select count(*) from EDITLOG", "0"},
        BusCase{"FolderInfo", "GetMailboxFolderInfo", {"2", "-1", "1"}, "('2,1,0,0,0', '2,5,20,1,1', '2,6,0,0,0')",
                "", "select count(*) from EDITLOG", "0"},
        BusCase{"SendMail",
                "SendMail",
                {"emlFrom", "Alpha <a@example.org>", "emlSubject", "Hi"},
                "(42,)",
                "later 0x4004000 V0/VSOS/S",
                "select FOLDER, emlSource, emlSubject from MAILFIELDS where ID = 42",
                "2|1|Hi"}),
    [](const ::testing::TestParamInfo<BusCase>& info) { return info.param.m_Name; });

// A deletion asked for twice (the application's request repeated): the
// second names a message that is gone, is answered so, and writes no second
// deletion, which would be sent again and carried twice by a remake.
TEST_F(RequestsDbusTest, ASecondDeletionOfAMessageIsAnError)
{
    EXPECT_EQ(Call("DeleteMsg", {"41"}), "(0,)");
    EXPECT_TRUE(Answers(Call("DeleteMsg", {"41"}),
                        "Error: GDBus.Error:org.freedesktop.DBus.Error.InvalidArgs: * no message 41"));
    EXPECT_EQ(Sql("select ETYPE, SITEM from EDITLOG"), "1|41");
    EXPECT_EQ(m_Framework.m_Syncs.size(), 1u);
}

TEST_F(RequestsDbusTest, AccountsAndStatementsOverTheBus)
{
    EXPECT_EQ(Call("GetEmailAccounts", {}),
              "(true, 2, ['Address', 'a@example.org', 'ID', '1', 'Name', 'Alpha'], "
              "['Address', 'b@example.org', 'ID', '2', 'Name', 'Beta'])");
    EXPECT_EQ(Call("ExecSql", {"select ID, emlRead from MAILFIELDS order by ID"}), "(['40', '0'], ['41', '0'], 0)");
    const std::string other = Home() + "/other.db";
    // Refused with SQLite's text, and nothing made.
    // (The caller's shell quotes the argument in single quotes.)
    const std::string refused = Call("ExecSql", {"attach database \"" + other + "\" as other"});
    EXPECT_NE(refused.find("com.velmar.email.CV.Error.SqlFailed: not authorized"), std::string::npos) << refused;
    EXPECT_NE(access(other.c_str(), F_OK), 0);
}

// The bus's calls that change stored data, against another process that
// holds the database past the connection's short wait, and against a full
// disk: each answers success only for a change stored whole, and answers
// Failed having stored nothing.
enum class Obstacle { ReadHeldAcrossTheCall, FullDisk };

struct EditCase {
    const char* m_Name;
    const char* m_Method;
    std::vector<std::string> m_Args;
    const char* m_Reply;
    const char* m_Sync;
    const char* m_Query;    // what the call changes
    const char* m_Before;   // its rows before the call
    const char* m_After;    // and once the change is stored
};

void PrintTo(const EditCase& c, std::ostream* out)
{
    *out << c.m_Name;
}

const EditCase kEdits[] = {
    {"ReadMark", "UpdateReadMark", {"1", "40", "1"}, "(0,)", "later 0x4004000 V0/VSM/S",
     "select emlRead, (select count(*) from EDITLOG where ETYPE = 2 and SITEM = 40 and ARG1 = '168') "
     "from MAILFIELDS where ID = 40",
     "0|0", "1|1"},
    {"Deletion", "DeleteMsg", {"41"}, "(0,)", "later 0x4004000 V0/VSS/S",
     "select (select count(*) from SITEMS where ID = 41), (select count(*) from MAILFIELDS where ID = 41), "
     "(select count(*) from EDITLOG where ETYPE = 1 and SITEM = 41)",
     "1|1|0", "0|0|1"},
    {"Mail", "SendMail", {"emlFrom", "Alpha <a@example.org>", "emlSubject", "Hi", "emlBody", "Hello there"}, "(42,)",
     "later 0x4004000 V0/VSOS/S",
     "select count(*), (select count(*) from EDITLOG where ETYPE = 5) from MAILFIELDS where FOLDER = 2", "0|0",
     "1|1"},
};

class EditUnderObstacleTest : public RequestsDbusTest,
                              public ::testing::WithParamInterface<std::tuple<EditCase, Obstacle>> {
protected:
    void TearDown() override
    {
        CLtConn::SetLoopRunning(false);
        RequestsDbusTest::TearDown();
    }

    // The database may not grow, and the edit log's pages hold no further
    // row: every change of the calls writes an edit row, which fails as on
    // a full disk.
    void FillTheDisk()
    {
        sqlite3* db = fhms_db(handle_.get());
        const std::string cap = "pragma max_page_count = " + Sql("pragma page_count");
        ASSERT_EQ(sqlite3_exec(db, cap.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        // The most of the smallest edit rows that still fit, found by
        // halving: a statement that does not fit stores none of its rows.
        auto fits = [db](int rows) {
            const std::string fill = "insert into EDITLOG (ETYPE, FOLDER, SITEM) with recursive n(i) as "
                                     "(select 1 union all select i + 1 from n where i < " +
                                     std::to_string(rows) + ") select 0, 0, 0 from n";
            return sqlite3_exec(db, fill.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        };
        for (int rows = 1 << 16; rows > 0; rows /= 2)
            while (fits(rows)) {
            }
        ASSERT_EQ(sqlite3_exec(db, "insert into EDITLOG (ETYPE, FOLDER, SITEM) values (0, 0, 0)", nullptr, nullptr,
                               nullptr),
                  SQLITE_FULL);
    }

    // Files left in the body folder: bodies and temporaries alike.
    std::string BodyFiles()
    {
        std::string names;
        GDir* dir = g_dir_open((Home() + "/body").c_str(), 0, nullptr);
        while (const char* name = dir ? g_dir_read_name(dir) : nullptr)
            names += std::string(names.empty() ? "" : " ") + name;
        if (dir)
            g_dir_close(dir);
        return names;
    }

    // What the next sync sends of the inbox's changes.
    std::string InboxChangesSent()
    {
        auto adapter = Adapter(1);
        bool hasChanges = false;
        if (!adapter->PrepareSync(CFhFolderAdapter::kFastSync, false, hasChanges))
            return "not prepared";
        LiteArray<Change> changes;
        bool done = false;
        adapter->CollectChanges(changes, 50000, done);
        SendChangesRequest2 request;
        request.setChanges(changes);
        return List(request);
    }
};

TEST_P(EditUnderObstacleTest, AnswersSuccessOnlyForWhatIsStoredWhole)
{
    const EditCase& c = std::get<0>(GetParam());
    const Obstacle obstacle = std::get<1>(GetParam());
    ASSERT_EQ(Sql(c.m_Query), c.m_Before);
    // The daemon's loop waits for another process's lock only a moment.
    CLtConn::SetLoopRunning(true);
    std::unique_ptr<SqliteLockHolder> holder;
    if (obstacle == Obstacle::ReadHeldAcrossTheCall) {
        // A read longer than that wait, ended by the reader itself.
        holder.reset(new SqliteLockHolder(db_, 1, "", SqliteLockHolder::Hold::Read));
        ASSERT_TRUE(holder->Locked());
    } else {
        FillTheDisk();
        ASSERT_FALSE(HasFatalFailure());
    }
    const std::string answer = Call(c.m_Method, c.m_Args);
    holder.reset();
    std::string syncs;
    for (const std::string& sync : m_Framework.m_Syncs)
        syncs += (syncs.empty() ? "" : "|") + sync;
    if (obstacle == Obstacle::ReadHeldAcrossTheCall) {
        // The lock ends well within the wait for it: the change is stored
        // and answered as stored.
        EXPECT_EQ(answer, c.m_Reply);
        EXPECT_EQ(Sql(c.m_Query), c.m_After);
        EXPECT_EQ(syncs, c.m_Sync);
        if (std::string(c.m_Method) == "UpdateReadMark") {
            const std::string sent = InboxChangesSent();
            EXPECT_NE(sent.find("UPDATE 40 168 int 1"), std::string::npos) << sent;
        }
        if (std::string(c.m_Method) == "SendMail") {
            EXPECT_EQ(ReadFileText(BodyPath(42)), "Hello there");
        }
    } else {
        EXPECT_EQ(answer.rfind("Error: GDBus.Error:org.freedesktop.DBus.Error.Failed:", 0), 0u) << answer;
        EXPECT_EQ(Sql(c.m_Query), c.m_Before);
        EXPECT_EQ(syncs, "");
    }
    // No half-written body stays behind, nor one of a mail not stored.
    if (std::string(c.m_Method) == "SendMail") {
        EXPECT_EQ(BodyFiles(), obstacle == Obstacle::FullDisk ? "" : "42");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Edits, EditUnderObstacleTest,
    ::testing::Combine(::testing::ValuesIn(kEdits),
                       ::testing::Values(Obstacle::ReadHeldAcrossTheCall, Obstacle::FullDisk)),
    [](const ::testing::TestParamInfo<std::tuple<EditCase, Obstacle>>& info) {
        return std::string(std::get<0>(info.param).m_Name) +
               (std::get<1>(info.param) == Obstacle::FullDisk ? "OnAFullDisk" : "UnderARead");
    });

// A lock that outlasts the wait for it: the mark is answered Failed, and
// neither the flag nor its edit row is stored.
TEST_F(RequestsDbusTest, AMarkWhoseLockOutlastsTheWaitFailsWhole)
{
    CLtConn::SetLoopRunning(true);
    CPlatformClock::SetTestTime(PLATFORMTIME{1700000000, 0});
    SqliteLockHolder holder(db_, 0, "", SqliteLockHolder::Hold::Read);
    ASSERT_TRUE(holder.Locked());
    const std::string answer =
        Call("UpdateReadMark", {"1", "40", "1"}, [] { CPlatformClock::AdvanceTestTime(100); });
    EXPECT_TRUE(Answers(answer, "Error: GDBus.Error:org.freedesktop.DBus.Error.Failed: * stayed locked")) << answer;
    EXPECT_TRUE(holder.Release());
    CPlatformClock::ClearTestTime();
    CLtConn::SetLoopRunning(false);
    EXPECT_EQ(Sql("select emlRead, (select count(*) from EDITLOG) from MAILFIELDS where ID = 40"), "0|0");
    EXPECT_TRUE(m_Framework.m_Syncs.empty());
}

// Changes that wait for the lock land in the order they came: a mark and
// its undoing leave the message unread. Other calls are answered while they
// wait.
TEST_F(RequestsDbusTest, ChangesWaitingForALockLandInTheOrderTheyCame)
{
    CLtConn::SetLoopRunning(true);
    SqliteLockHolder holder(db_, 0, "", SqliteLockHolder::Hold::Read);
    ASSERT_TRUE(holder.Locked());
    LoopCaller caller;
    auto mark = [](dbus_int32_t read) {
        DBusMessage* call = dbus_message_new_method_call(CQXMDbus::kServiceName, CQXMDbus::kObjectPath,
                                                         CQXMDbus::kInterface, "UpdateReadMark");
        dbus_int32_t folder = 1, message = 40;
        dbus_message_append_args(call, DBUS_TYPE_INT32, &folder, DBUS_TYPE_INT32, &message, DBUS_TYPE_INT32, &read,
                                 DBUS_TYPE_INVALID);
        return call;
    };
    DBusPendingCall* read = caller.Start(mark(1));
    DBusPendingCall* unread = caller.Start(mark(0));
    ASSERT_TRUE(RunLoopUntil([this] { return m_Dbus->StoreQueue().Waiting() == 2; }));
    EXPECT_EQ(caller.Call(dbus_message_new_method_call(CQXMDbus::kServiceName, CQXMDbus::kObjectPath,
                                                       CQXMDbus::kInterface, "GetStatus")).rfind("reply", 0),
              0u);
    EXPECT_FALSE(dbus_pending_call_get_completed(read));
    EXPECT_TRUE(holder.Release());
    EXPECT_EQ(LoopCaller::Finish(read), "reply i 0");
    EXPECT_EQ(LoopCaller::Finish(unread), "reply i 0");
    CLtConn::SetLoopRunning(false);
    EXPECT_EQ(Sql("select emlRead, (select count(*) from EDITLOG where SITEM = 40) from MAILFIELDS where ID = 40"),
              "0|2");
}

}  // namespace
