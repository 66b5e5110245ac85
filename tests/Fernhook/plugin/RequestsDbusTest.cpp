#include <gtest/gtest.h>
#include <sys/wait.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "DbusTestSupport.h"
#include "QXMDbus.h"
#include "QXMRemoteMethods.h"
#include "RequestsFixture.h"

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

    // gdbus's answer on one line, or its error.
    std::string Call(const std::string& method, const std::vector<std::string>& args)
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

}  // namespace
