#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "DbusTestSupport.h"
#include "FhRemoteMethods.h"
#include "GLogCapture.h"
#include "QXMDbus.h"

namespace {

typedef std::vector<std::string> Row;

// The mail plug-in's statement runner, scripted: the rows to return, or a
// failure to throw.
class ScriptedPlugin : public CFhRemoteMethods {
public:
    void GetAccounts(bool, int&, std::vector<std::map<std::string, std::string>>&) override {}
    void SendMail(const std::map<std::string, std::string>&, const std::vector<std::string>&, bool, std::string&,
                  int32_t&) override
    {
    }
    void GetFolderKey(int32_t, std::string&) override {}
    void DownloadBody(int32_t, int32_t, std::string&) override {}
    void DownloadAttachment(int32_t, int32_t, std::string&) override {}
    void DownloadAttachments(int32_t, std::string&) override {}
    void DumpMsg(int32_t, const std::string&) override {}
    void DeleteMsg(int32_t, std::string&) override {}
    std::vector<Row> ExecStatement(const std::string& statement) override
    {
        m_Statements.push_back(statement);
        if (!m_Failure.empty())
            throw std::runtime_error(m_Failure);
        return m_Rows;
    }
    int PollOutbox(int32_t) override { return 0; }
    int UpdateReadMark(int32_t, int32_t, int32_t, std::string&) override { return 0; }
    void GetSignature(const std::string&, int&, int&, std::string&) override {}
    void GetMailboxFolderInfo(int32_t, int32_t, int32_t, std::vector<std::string>&) override {}

    std::vector<Row> m_Rows;
    std::string m_Failure;
    std::vector<std::string> m_Statements;
};

// Rows "r<n>" of one column, numbered from first.
std::vector<Row> Numbered(int count, int first = 0)
{
    std::vector<Row> rows;
    for (int i = 0; i < count; ++i)
        rows.push_back({"r" + std::to_string(first + i)});
    return rows;
}

// One answer as the caller reads it.
struct Page {
    std::string m_Signature;
    std::vector<Row> m_Rows;
    int m_More = -1;
    std::string m_Error;
    size_t m_Bytes = 0;
};

Page Read(DBusMessage* reply)
{
    Page page;
    if (reply == nullptr) {
        page.m_Error = "no reply";
        return page;
    }
    char* marshalled = nullptr;
    int length = 0;
    if (dbus_message_marshal(reply, &marshalled, &length)) {
        page.m_Bytes = static_cast<size_t>(length);
        dbus_free(marshalled);
    }
    if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
        page.m_Error = dbus_message_get_error_name(reply);
        dbus_message_unref(reply);
        return page;
    }
    page.m_Signature = dbus_message_get_signature(reply);
    DBusMessageIter iter;
    if (dbus_message_iter_init(reply, &iter)) {
        do {
            if (dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_ARRAY) {
                Row row;
                DBusMessageIter texts;
                dbus_message_iter_recurse(&iter, &texts);
                while (dbus_message_iter_get_arg_type(&texts) == DBUS_TYPE_STRING) {
                    const char* text = nullptr;
                    dbus_message_iter_get_basic(&texts, &text);
                    row.push_back(text);
                    dbus_message_iter_next(&texts);
                }
                page.m_Rows.push_back(row);
            } else if (dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_INT32) {
                dbus_int32_t more = 0;
                dbus_message_iter_get_basic(&iter, &more);
                page.m_More = more;
            }
        } while (dbus_message_iter_next(&iter));
    }
    dbus_message_unref(reply);
    return page;
}

class ExecStatementTest : public PrivateBusTest {
protected:
    void SetUp() override
    {
        PrivateBusTest::SetUp();
        m_Dbus.reset(new CQXMDbus(nullptr, nullptr, &m_Plugin, nullptr));
        ASSERT_EQ(m_Dbus->InitDbus(), 0);
        m_Caller.reset(new LoopCaller());
    }
    void TearDown() override
    {
        m_Caller.reset();
        m_Dbus.reset();
        PrivateBusTest::TearDown();
    }

    // "ExecStatement" or "ExecSql" with the statement, "GiveMore" without.
    Page Call(const char* member, const char* statement = nullptr)
    {
        DBusMessage* call = dbus_message_new_method_call("com.velmar.email.CV", "/com/velmar/email/CV",
                                                         "com.velmar.email.CV", member);
        if (statement)
            dbus_message_append_args(call, DBUS_TYPE_STRING, &statement, DBUS_TYPE_INVALID);
        DBusPendingCall* pending = m_Caller->Start(call);
        if (pending == nullptr)
            return Page();
        RunLoopUntil([pending] { return dbus_pending_call_get_completed(pending) != 0; });
        DBusMessage* reply = dbus_pending_call_steal_reply(pending);
        dbus_pending_call_unref(pending);
        return Read(reply);
    }
    Page More() { return Call("GiveMore"); }

    std::string Logged() const
    {
        std::string text;
        for (const auto& line : m_Log.Lines())
            text += line.text + "\n";
        return text;
    }

    GLogCapture m_Log;
    ScriptedPlugin m_Plugin;
    std::unique_ptr<CQXMDbus> m_Dbus;
    std::unique_ptr<LoopCaller> m_Caller;
};

struct PagingCase {
    int m_Rows;
    std::vector<std::pair<int, int>> m_Pages;   // rows and more-to-come of each answer
};

void PrintTo(const PagingCase& c, std::ostream* out)
{
    *out << c.m_Rows << " rows";
}

class PagingTest : public ExecStatementTest, public ::testing::WithParamInterface<PagingCase> {};

// Every answer after the first is a "GiveMore"; the last page is followed
// by one more "GiveMore", which finds nothing pending.
TEST_P(PagingTest, PagesOfTwentyInOrder)
{
    m_Plugin.m_Rows = Numbered(GetParam().m_Rows);
    std::vector<std::pair<int, int>> pages;
    std::vector<Row> rows;
    Page page = Call("ExecStatement", "select * from messages");
    for (;;) {
        ASSERT_EQ(page.m_Error, "");
        ASSERT_NE(page.m_More, -1);
        pages.emplace_back(static_cast<int>(page.m_Rows.size()), page.m_More);
        rows.insert(rows.end(), page.m_Rows.begin(), page.m_Rows.end());
        if (page.m_More == 0)
            break;
        page = More();
    }
    Page after = More();
    EXPECT_EQ(after.m_Signature, "i");
    EXPECT_EQ(after.m_More, 0);
    EXPECT_EQ(pages, GetParam().m_Pages);
    EXPECT_EQ(rows, m_Plugin.m_Rows);
    EXPECT_EQ(m_Plugin.m_Statements, std::vector<std::string>{"select * from messages"});
}

INSTANTIATE_TEST_SUITE_P(Results, PagingTest,
                         ::testing::Values(PagingCase{0, {{0, 0}}}, PagingCase{1, {{1, 0}}},
                                           PagingCase{20, {{20, 0}}}, PagingCase{21, {{20, 1}, {1, 0}}},
                                           PagingCase{40, {{20, 1}, {20, 0}}},
                                           PagingCase{45, {{20, 1}, {20, 1}, {5, 0}}}));

TEST_F(ExecStatementTest, ARowIsAnArrayOfItsColumnsInOrder)
{
    m_Plugin.m_Rows = {{"7", "Inbox", ""}, {"8", "Sent", "x"}};
    Page page = Call("ExecStatement", "select ID, NAME, FLAGS from folders");
    EXPECT_EQ(page.m_Signature, "asasi");
    EXPECT_EQ(page.m_Rows, m_Plugin.m_Rows);
    EXPECT_EQ(page.m_More, 0);

    // As GIO's command-line caller reads it.
    PeerProcess gdbus;
    ASSERT_TRUE(gdbus.Start({"/bin/sh", "-c",
                             "echo started; exec gdbus call --address \"$DBUS_SYSTEM_BUS_ADDRESS\" "
                             "--dest com.velmar.email.CV --object-path /com/velmar/email/CV "
                             "--method com.velmar.email.CV.ExecStatement 'select 1' 2>&1"}));
    std::string line;
    for (int i = 0; i < 4000 && line.empty(); ++i) {
        g_main_context_iteration(nullptr, FALSE);
        gdbus.ReadLine(line, 5);
    }
    EXPECT_EQ(line, "(['7', 'Inbox', ''], ['8', 'Sent', 'x'], 0)");
}

TEST_F(ExecStatementTest, ExecSqlAnswersAllRowsAndLeavesThePagedResult)
{
    m_Plugin.m_Rows = Numbered(45);
    Page first = Call("ExecStatement", "select paged");
    ASSERT_EQ(first.m_Rows.size(), 20u);
    m_Plugin.m_Rows = Numbered(30, 100);
    Page all = Call("ExecSql", "select all");
    EXPECT_EQ(all.m_Rows, Numbered(30, 100));
    EXPECT_EQ(all.m_More, 0);
    // The paged result goes on where it stood.
    Page second = More();
    EXPECT_EQ(second.m_Rows, Numbered(20, 20));
    EXPECT_EQ(second.m_More, 1);
}

TEST_F(ExecStatementTest, ANewStatementWhilePendingStartsOver)
{
    m_Plugin.m_Rows = Numbered(45);
    ASSERT_EQ(Call("ExecStatement", "select old").m_More, 1);
    m_Plugin.m_Rows = Numbered(3, 500);
    Page page = Call("ExecStatement", "select new");
    EXPECT_EQ(page.m_Rows, Numbered(3, 500));
    EXPECT_EQ(page.m_More, 0);
    EXPECT_NE(Logged().find("ExecStatement Query while old results pending"), std::string::npos) << Logged();
    EXPECT_EQ(More().m_Rows.size(), 0u);
}

// SQL failures and missing statements keep the form of an empty result.
TEST_F(ExecStatementTest, FailuresAnswerNoRows)
{
    m_Plugin.m_Failure = "no such table: nothing";
    for (const char* member : {"ExecStatement", "ExecSql"}) {
        Page page = Call(member, "select * from nothing");
        EXPECT_EQ(page.m_Signature, "i") << member;
        EXPECT_EQ(page.m_More, 0) << member;
        EXPECT_NE(Logged().find(std::string(member) + " :: exception in ExecStatement: no such table: nothing"),
                  std::string::npos)
            << Logged();
    }
    m_Plugin.m_Failure.clear();
    Page page = Call("ExecStatement");
    EXPECT_EQ(page.m_Signature, "i");
    EXPECT_EQ(page.m_More, 0);
    EXPECT_NE(Logged().find("ExecStatement NULL SQL"), std::string::npos) << Logged();
    EXPECT_EQ(m_Plugin.m_Statements.size(), 2u);
}

TEST_F(ExecStatementTest, InvalidTextArrivesReplaced)
{
    m_Plugin.m_Rows = {{"bad \xFF\xC3(", std::string("nul\0byte", 8)}};
    Page page = Call("ExecStatement", "select");
    ASSERT_EQ(page.m_Rows.size(), 1u);
    EXPECT_EQ(page.m_Rows[0][0], "bad \xEF\xBF\xBD\xEF\xBF\xBD(");
    EXPECT_EQ(page.m_Rows[0][1].find('\0'), std::string::npos);
    EXPECT_EQ(page.m_Rows[0][1].rfind("nul", 0), 0u);
}

// Large rows: a page ends before the reply outgrows the bound, and the
// caller's "GiveMore" loop still gets every row.
TEST_F(ExecStatementTest, LargeRowsEndAPageEarly)
{
    const std::string half(512 * 1024, 'm');
    std::vector<Row> rows;
    for (int i = 0; i < 20; ++i)
        rows.push_back({std::to_string(i), half});
    m_Plugin.m_Rows = rows;
    std::vector<Row> received;
    Page page = Call("ExecStatement", "select large");
    int answers = 1;
    for (;;) {
        ASSERT_EQ(page.m_Error, "");
        EXPECT_LT(page.m_Bytes, kQXMDbusMaxReplyBytes);
        EXPECT_GT(page.m_Rows.size(), 0u);
        received.insert(received.end(), page.m_Rows.begin(), page.m_Rows.end());
        if (page.m_More == 0)
            break;
        page = More();
        ++answers;
    }
    EXPECT_EQ(received, rows);
    EXPECT_GE(answers, 2);

    // All at once they do not fit: refused, the service goes on.
    Page all = Call("ExecSql", "select large");
    EXPECT_EQ(all.m_Error, DBUS_ERROR_LIMITS_EXCEEDED);
    m_Plugin.m_Rows = Numbered(2);
    EXPECT_EQ(Call("ExecSql", "select small").m_Rows, Numbered(2));
}

TEST_F(ExecStatementTest, ARowBeyondAnyReplyIsRefused)
{
    m_Plugin.m_Rows = Numbered(1);
    m_Plugin.m_Rows.push_back({std::string(50 * 1024 * 1024, 'x')});
    m_Plugin.m_Rows.push_back({"after"});
    Page first = Call("ExecStatement", "select huge");
    EXPECT_EQ(first.m_Rows, Numbered(1));
    EXPECT_EQ(first.m_More, 1);
    Page second = More();
    EXPECT_EQ(second.m_Error, DBUS_ERROR_LIMITS_EXCEEDED);
    // The result ended with the refusal.
    Page third = More();
    EXPECT_EQ(third.m_Signature, "i");
    EXPECT_EQ(third.m_More, 0);
    m_Plugin.m_Rows = Numbered(2);
    EXPECT_EQ(Call("ExecStatement", "select small").m_Rows, Numbered(2));
}

}  // namespace
