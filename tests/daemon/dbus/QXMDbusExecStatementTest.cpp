/*
 * Runs the D-Bus service object CQXMDbus on a private bus against a scripted plug-in and checks
 * how a statement's rows reach its callers. A test sets the plug-in's rows or failures, then sends
 * a method call and turns the main loop until the answer arrives, which is unpacked into a plain
 * Page for comparison. The plug-in also keeps the counters that its cursors update, so a test can
 * see how far a statement was stepped and whether it is still open. The cases cover paging,
 * errors, separate callers, idle results and size limits, and end with a caller that does not read
 * its replies.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <stdint.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "DbusTestSupport.h"
#include "FhRemoteMethods.h"
#include "GLogCapture.h"
#include "QXMDbus.h"
#include "QXMDbusExecStatementMethod.h"

namespace {

typedef std::vector<std::string> Row;

// A statement's rows as the plug-in steps them, counting the rows stepped
// and the statements open.
class ScriptedCursor : public CFhStatementCursor {
public:
    // Takes its own copy of the rows, so a test may change the plug-in's rows while this statement
    // is still being paged. The two counters are references into the plug-in, which therefore has
    // to outlive the cursor.
    ScriptedCursor(std::vector<Row> rows, size_t failAt, std::string failure, size_t& stepped, int& open)
        : m_Rows(std::move(rows)), m_FailAt(failAt), m_Failure(std::move(failure)), m_Stepped(stepped), m_Open(open)
    {
        ++m_Open;
    }
    ~ScriptedCursor() override { --m_Open; }
    void NewCall() override {}
    bool NextRow(Row& row) override
    {
        // failAt is a zero-based row index: with 30, rows 0 to 29 are returned and the 31st call
        // throws. The check comes before the end check and m_Next is not advanced, so asking again
        // throws again.
        if (m_Next == m_FailAt)
            throw std::runtime_error(m_Failure);
        if (m_Next >= m_Rows.size())
            return false;
        row = m_Rows[m_Next++];
        ++m_Stepped;
        return true;
    }

private:
    std::vector<Row> m_Rows;
    size_t m_Next = 0;
    size_t m_FailAt;
    std::string m_Failure;
    size_t& m_Stepped;
    int& m_Open;
};

// The mail plug-in's statement runner, scripted: the rows to return, a
// refusal when prepared, or a failure at one row.
class ScriptedPlugin : public CFhRemoteMethods {
public:
    void GetAccounts(bool, int&, std::vector<std::map<std::string, std::string>>&) override {}
    std::unique_ptr<CFhOutgoingBody> NewOutgoingBody() override { return nullptr; }
    void SendMail(const std::map<std::string, std::string>&, CFhOutgoingBody*, const std::vector<CFhOutgoingAttachment>&,
                  bool, std::string&, int32_t&) override
    {
    }
    void GetFolderKey(int32_t, std::string&) override {}
    void DownloadBody(int32_t, int32_t, std::string&) override {}
    void DownloadAttachment(int32_t, int32_t, std::string&) override {}
    void DownloadAttachments(int32_t, std::string&) override {}
    void DumpMsg(int32_t, const std::string&) override {}
    void DeleteMsg(int32_t, std::string&) override {}
    std::unique_ptr<CFhStatementCursor> OpenStatement(const std::string& statement) override
    {
        // Recorded before the refusal is considered, so m_Statements also counts statements that
        // were refused.
        m_Statements.push_back(statement);
        if (!m_Refusal.empty())
            throw std::runtime_error(m_Refusal);
        return std::unique_ptr<CFhStatementCursor>(
            new ScriptedCursor(m_Rows, m_FailAt, m_Failure, m_Stepped, m_Open));
    }
    int PollOutbox(int32_t) override { return 0; }
    bool MessageExists(int32_t) override { return false; }
    int UpdateReadMark(int32_t, int32_t, int32_t, std::string&) override { return 0; }
    void GetSignature(const std::string&, int&, int&, std::string&) override {}
    void GetMailboxFolderInfo(int32_t, int32_t, int32_t, std::vector<std::string>&) override {}

    std::vector<Row> m_Rows;
    std::string m_Refusal;
    // No row index reaches this default, so a cursor fails only when a test sets a position.
    size_t m_FailAt = SIZE_MAX;
    std::string m_Failure;
    std::vector<std::string> m_Statements;
    size_t m_Stepped = 0;
    // Cursors alive now: raised by each constructor and lowered by each destructor, so 0 means
    // every statement was closed.
    int m_Open = 0;
};

// Rows "r<n>" of one column, numbered from first.
std::vector<Row> Numbered(int count, int first = 0)
{
    // Numbered(3, 500) gives r500, r501 and r502; distinct starting numbers let a test tell which
    // statement a row came from.
    std::vector<Row> rows;
    for (int i = 0; i < count; ++i)
        rows.push_back({"r" + std::to_string(first + i)});
    return rows;
}

// One answer as the caller reads it.
struct Page {
    std::string m_Signature;
    std::vector<Row> m_Rows;
    // 1 when more rows follow and 0 on the last page; -1 means the answer carried no such number,
    // as with an error.
    int m_More = -1;
    std::string m_Error;
    std::string m_Text;   // an error's message
    // Length of the whole marshalled message, header included, for comparison with the reply
    // bound.
    size_t m_Bytes = 0;
};

// Consumes the reply: each path that gets a message also releases it, so the caller must not touch
// it afterwards. Whatever the Page keeps is copied out first, because the strings libdbus hands
// back point into the message.
Page Read(DBusMessage* reply)
{
    Page page;
    if (reply == nullptr) {
        page.m_Error = "no reply";
        return page;
    }
    // Marshalling makes a separate buffer that has to go back through dbus_free; if it fails,
    // m_Bytes stays 0.
    char* marshalled = nullptr;
    int length = 0;
    if (dbus_message_marshal(reply, &marshalled, &length)) {
        page.m_Bytes = static_cast<size_t>(length);
        dbus_free(marshalled);
    }
    if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
        page.m_Error = dbus_message_get_error_name(reply);
        const char* text = nullptr;
        // An error without a string argument is still reported by its name, with m_Text left
        // empty.
        if (dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID) && text)
            page.m_Text = text;
        dbus_message_unref(reply);
        return page;
    }
    page.m_Signature = dbus_message_get_signature(reply);
    DBusMessageIter iter;
    if (dbus_message_iter_init(reply, &iter)) {
        // Each row is a top-level argument of its own, not an element of one outer array, so the
        // loop walks the arguments and starts a new Row at each array. The integer may stand
        // anywhere among them for this reader.
        do {
            if (dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_ARRAY) {
                Row row;
                DBusMessageIter texts;
                dbus_message_iter_recurse(&iter, &texts);
                // At the end of the array the type becomes DBUS_TYPE_INVALID, which ends the loop;
                // a row without columns becomes an empty Row.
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

// Holds the service, the scripted plug-in and one default caller in the test's own process. They
// share the main loop, so an answer can arrive only while the test turns that loop.
class ExecStatementTest : public PrivateBusTest {
protected:
    void SetUp() override
    {
        // The base class comes first because both InitDbus and LoopCaller need the bus to connect
        // to.
        PrivateBusTest::SetUp();
        m_Dbus.reset(new CQXMDbus(nullptr, nullptr, &m_Plugin, nullptr));
        ASSERT_EQ(m_Dbus->InitDbus(), 0);
        m_Caller.reset(new LoopCaller());
    }
    void TearDown() override
    {
        // The idle time is static and would carry over into later tests if one had shortened it.
        CQXMDbusExecStatementMethodProcessor::s_IdleMillis = CQXMDbusExecStatementMethodProcessor::kDefaultIdleMillis;
        // Undoes SetUp in reverse: the caller and the service go before the bus they are connected
        // to.
        m_Caller.reset();
        m_Dbus.reset();
        PrivateBusTest::TearDown();
    }

    // "ExecStatement" or "ExecSql" with the statement, "GiveMore" without.
    Page Call(const char* member, const char* statement = nullptr) { return CallAs(*m_Caller, member, statement); }
    // Sends one call from the given connection and waits for its answer. Which connection is used
    // matters, as the service keeps pending results for each caller separately.
    Page CallAs(LoopCaller& caller, const char* member, const char* statement = nullptr)
    {
        DBusMessage* call = dbus_message_new_method_call("com.velmar.email.CV", "/com/velmar/email/CV",
                                                         "com.velmar.email.CV", member);
        if (statement)
            dbus_message_append_args(call, DBUS_TYPE_STRING, &statement, DBUS_TYPE_INVALID);
        DBusPendingCall* pending = caller.Start(call);
        // This default Page has an empty m_Error, so only m_More being -1 shows that nothing was
        // answered.
        if (pending == nullptr)
            return Page();
        // A blocking wait would stop the loop that the service needs to handle the call.
        RunLoopUntil([pending] { return dbus_pending_call_get_completed(pending) != 0; });
        DBusMessage* reply = dbus_pending_call_steal_reply(pending);
        dbus_pending_call_unref(pending);
        return Read(reply);
    }
    Page More() { return Call("GiveMore"); }

    // Finds the statement processor among those registered with the service, for looking at its
    // open results; null if none has that type.
    CQXMDbusExecStatementMethodProcessor* Processor()
    {
        for (CQXMDbusActionProcessor* processor : m_Dbus->GetProcessors())
            if (auto* statements = dynamic_cast<CQXMDbusExecStatementMethodProcessor*>(processor))
                return statements;
        return nullptr;
    }

    // Joins the captured lines so that one find covers everything logged so far in the test, not
    // just the last call.
    std::string Logged() const
    {
        std::string text;
        for (const auto& line : m_Log.Lines())
            text += line.text + "\n";
        return text;
    }

    GLogCapture m_Log;
    // Declared before m_Dbus and so destroyed after it: cursors still held by the service write to
    // this object's counters when they close.
    ScriptedPlugin m_Plugin;
    std::unique_ptr<CQXMDbus> m_Dbus;
    std::unique_ptr<LoopCaller> m_Caller;
};

struct PagingCase {
    int m_Rows;
    // For 45 rows this is {20, 1}, {20, 1}, {5, 0}: two full pages with more to come, then the
    // remaining five.
    std::vector<std::pair<int, int>> m_Pages;   // rows and more-to-come of each answer
};

// googletest finds this by argument-dependent lookup, so it must stay in PagingCase's namespace; a
// failing case is then named by its row count instead of a dump of bytes.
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
        // These two assertions also keep the loop finite: an error or a missing answer leaves
        // m_More at -1, which the test for 0 below would not stop on.
        ASSERT_EQ(page.m_Error, "");
        ASSERT_NE(page.m_More, -1);
        pages.emplace_back(static_cast<int>(page.m_Rows.size()), page.m_More);
        rows.insert(rows.end(), page.m_Rows.begin(), page.m_Rows.end());
        if (page.m_More == 0)
            break;
        page = More();
    }
    Page after = More();
    // A lone "i" is an answer with no row arrays at all, only the number.
    EXPECT_EQ(after.m_Signature, "i");
    EXPECT_EQ(after.m_More, 0);
    EXPECT_EQ(pages, GetParam().m_Pages);
    EXPECT_EQ(rows, m_Plugin.m_Rows);
    // One entry shows that "GiveMore" continues the open statement and does not prepare it again.
    EXPECT_EQ(m_Plugin.m_Statements, std::vector<std::string>{"select * from messages"});
}

// The cases sit on the page boundary. With 20 or 40 rows the last page is full and must still say
// 0, so a full page alone cannot be taken as a sign of more; 21 leaves a single row for the second
// page.
INSTANTIATE_TEST_SUITE_P(Results, PagingTest,
                         ::testing::Values(PagingCase{0, {{0, 0}}}, PagingCase{1, {{1, 0}}},
                                           PagingCase{20, {{20, 0}}}, PagingCase{21, {{20, 1}, {1, 0}}},
                                           PagingCase{40, {{20, 1}, {20, 0}}},
                                           PagingCase{45, {{20, 1}, {20, 1}, {5, 0}}}));

TEST_F(ExecStatementTest, ARowIsAnArrayOfItsColumnsInOrder)
{
    m_Plugin.m_Rows = {{"7", "Inbox", ""}, {"8", "Sent", "x"}};
    Page page = Call("ExecStatement", "select ID, NAME, FLAGS from folders");
    // Two rows give "as" twice, followed by the "i" that tells whether more follow.
    EXPECT_EQ(page.m_Signature, "asasi");
    EXPECT_EQ(page.m_Rows, m_Plugin.m_Rows);
    EXPECT_EQ(page.m_More, 0);

    // As GIO's command-line caller reads it.
    PeerProcess gdbus;
    // Standard error is merged into the output, so a complaint from gdbus shows up in the
    // comparison below.
    ASSERT_TRUE(gdbus.Start({"/bin/sh", "-c",
                             "echo started; exec gdbus call --address \"$DBUS_SYSTEM_BUS_ADDRESS\" "
                             "--dest com.velmar.email.CV --object-path /com/velmar/email/CV "
                             "--method com.velmar.email.CV.ExecStatement 'select 1' 2>&1"}));
    std::string line;
    // The child process waits for an answer from this one, so each turn first lets the service
    // work and then looks for output.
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
    // The open cursor has its own copy of the first 45 rows, so this affects only the statement
    // that follows.
    m_Plugin.m_Rows = Numbered(30, 100);
    Page all = Call("ExecSql", "select all");
    EXPECT_EQ(all.m_Rows, Numbered(30, 100));
    EXPECT_EQ(all.m_More, 0);
    // The paged result goes on where it stood.
    Page second = More();
    // The first page ended at r19, so this one runs from r20 to r39 and five rows are left.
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
    // The 25 rows left over from the old statement are gone and the new one ended with its only
    // page.
    EXPECT_EQ(More().m_Rows.size(), 0u);
}

// A refused or failing statement is answered with an error carrying
// SQLite's text, never like an empty result; a missing statement with the
// argument error.
TEST_F(ExecStatementTest, FailuresAnswerAnErrorWithTheirText)
{
    m_Plugin.m_Refusal = "not authorized";
    for (const char* member : {"ExecStatement", "ExecSql"}) {
        Page page = Call(member, "attach database 'x' as x");
        EXPECT_EQ(page.m_Error, CQXMDbusExecStatementMethodProcessor::kSqlError) << member;
        EXPECT_EQ(page.m_Text, "not authorized") << member;
        // The words "exception in ExecStatement" are logged for both members; the prefix tells
        // which one was called.
        EXPECT_NE(Logged().find(std::string(member) + " :: exception in ExecStatement: not authorized"),
                  std::string::npos)
            << Logged();
    }
    m_Plugin.m_Refusal.clear();

    // Failing on the second page: the error ends the result.
    m_Plugin.m_Rows = Numbered(45);
    // The first page steps 21 rows, indices 0 to 20, and does not reach the failure. The second
    // page runs into it at index 30, and its answer is the error alone, without the rows stepped
    // before it.
    m_Plugin.m_FailAt = 30;
    m_Plugin.m_Failure = "interrupted";
    ASSERT_EQ(Call("ExecStatement", "select slowly").m_More, 1);
    Page failed = More();
    EXPECT_EQ(failed.m_Error, CQXMDbusExecStatementMethodProcessor::kSqlError);
    EXPECT_EQ(failed.m_Text, "interrupted");
    Page after = More();
    EXPECT_EQ(after.m_Signature, "i");
    EXPECT_EQ(after.m_More, 0);
    // The same failing row is met within a single call here, because "ExecSql" does not stop after
    // 20 rows.
    EXPECT_EQ(Call("ExecSql", "select slowly").m_Error, CQXMDbusExecStatementMethodProcessor::kSqlError);

    Page missing = Call("ExecStatement");
    EXPECT_EQ(missing.m_Error, DBUS_ERROR_INVALID_ARGS);
    EXPECT_NE(Logged().find("ExecStatement NULL SQL"), std::string::npos) << Logged();
    // Two refused statements and two that failed while stepping; the call without an argument
    // never reached the plug-in.
    EXPECT_EQ(m_Plugin.m_Statements.size(), 4u);
    EXPECT_EQ(m_Plugin.m_Open, 0);
}

// Rows are stepped as pages are asked for, one row ahead to tell whether
// more follow.
TEST_F(ExecStatementTest, RowsAreSteppedAsPagesAreAskedFor)
{
    m_Plugin.m_Rows = Numbered(45);
    ASSERT_EQ(Call("ExecStatement", "select").m_Rows.size(), 20u);
    // Twenty rows for the page and one read ahead.
    EXPECT_EQ(m_Plugin.m_Stepped, 21u);
    ASSERT_EQ(More().m_Rows.size(), 20u);
    // The row read ahead opens the second page, so 20 more steps fill it and look one further: 21
    // + 20 = 41.
    EXPECT_EQ(m_Plugin.m_Stepped, 41u);
    EXPECT_EQ(m_Plugin.m_Open, 1);
    ASSERT_EQ(More().m_More, 0);
    EXPECT_EQ(m_Plugin.m_Stepped, 45u);
    // The statement closed with its last page.
    EXPECT_EQ(m_Plugin.m_Open, 0);
    EXPECT_EQ(Processor()->OpenResults(), 0u);
}

TEST_F(ExecStatementTest, TwoCallersPageTheirOwnResults)
{
    LoopCaller other;
    m_Plugin.m_Rows = Numbered(45);
    Page mine = Call("ExecStatement", "select mine");
    m_Plugin.m_Rows = Numbered(30, 1000);
    Page theirs = CallAs(other, "ExecStatement", "select theirs");
    std::vector<Row> myRows = mine.m_Rows;
    std::vector<Row> theirRows = theirs.m_Rows;
    EXPECT_EQ(Processor()->OpenResults(), 2u);
    // The calls interleave on purpose: the 30-row result ends on the first turn, the 45-row result
    // on the second. A mix-up between callers would show as foreign or missing rows in the two
    // lists.
    while (mine.m_More == 1 || theirs.m_More == 1) {
        if (theirs.m_More == 1) {
            theirs = CallAs(other, "GiveMore");
            theirRows.insert(theirRows.end(), theirs.m_Rows.begin(), theirs.m_Rows.end());
        }
        if (mine.m_More == 1) {
            mine = More();
            myRows.insert(myRows.end(), mine.m_Rows.begin(), mine.m_Rows.end());
        }
        // An error leaves m_More at -1 and would end the loop quietly; joining both texts reports
        // either caller's.
        ASSERT_EQ(mine.m_Error + theirs.m_Error, "");
    }
    EXPECT_EQ(myRows, Numbered(45));
    EXPECT_EQ(theirRows, Numbered(30, 1000));
    EXPECT_EQ(m_Plugin.m_Open, 0);
}

// A caller that leaves the bus, or stops asking, frees its result.
TEST_F(ExecStatementTest, AResultEndsWithItsCallerOrAfterItsIdleTime)
{
    m_Plugin.m_Rows = Numbered(45);
    {
        LoopCaller leaving;
        ASSERT_EQ(CallAs(leaving, "ExecStatement", "select").m_More, 1);
        ASSERT_EQ(Call("ExecStatement", "select").m_More, 1);
        EXPECT_EQ(m_Plugin.m_Open, 2);
    }
    // The service learns of the departure through the bus, so the loop has to run before the
    // cursor is closed.
    EXPECT_TRUE(RunLoopUntil([this] { return m_Plugin.m_Open == 1; }, 60000));
    EXPECT_EQ(Processor()->OpenResults(), 1u);
    // The remaining one is still the right caller's.
    EXPECT_EQ(More().m_Rows, Numbered(20, 20));

    // With one millisecond the result expires almost at once. The statement below replaces this
    // caller's older result, so a single cursor is left to wait for.
    CQXMDbusExecStatementMethodProcessor::s_IdleMillis = 1;
    ASSERT_EQ(Call("ExecStatement", "select").m_More, 1);
    EXPECT_TRUE(RunLoopUntil([this] { return m_Plugin.m_Open == 0; }, 60000));
    EXPECT_EQ(Processor()->OpenResults(), 0u);
    Page gone = More();
    // An expired result is answered like a finished one, not with an error.
    EXPECT_EQ(gone.m_Signature, "i");
    EXPECT_EQ(gone.m_More, 0);
}

TEST_F(ExecStatementTest, OnlyABoundedNumberOfCallersHoldResults)
{
    m_Plugin.m_Rows = Numbered(45);
    std::vector<std::unique_ptr<LoopCaller>> callers;
    // Each caller keeps a result open after its first page, which uses up all the places.
    for (size_t i = 0; i < CQXMDbusExecStatementMethodProcessor::kMaxOpenResults; ++i) {
        callers.emplace_back(new LoopCaller());
        ASSERT_EQ(CallAs(*callers.back(), "ExecStatement", "select").m_More, 1);
    }
    // The fixture's own caller is now one too many, since 45 rows would need a result kept open.
    EXPECT_EQ(Call("ExecStatement", "select").m_Error, DBUS_ERROR_LIMITS_EXCEEDED);
    // A result that fits one page holds nothing and is still answered.
    m_Plugin.m_Rows = Numbered(3);
    EXPECT_EQ(Call("ExecSql", "select").m_Rows, Numbered(3));
    // A caller's new statement replaces its own result.
    EXPECT_EQ(CallAs(*callers[0], "ExecStatement", "select").m_Rows, Numbered(3));
    // The three-row answer to callers[0] closed that caller's result and freed one place, which
    // the next call takes; the open count is then back at the limit.
    m_Plugin.m_Rows = Numbered(45);
    EXPECT_EQ(Call("ExecStatement", "select").m_More, 1);
    EXPECT_EQ(m_Plugin.m_Open, static_cast<int>(CQXMDbusExecStatementMethodProcessor::kMaxOpenResults));
}

TEST_F(ExecStatementTest, InvalidTextArrivesReplaced)
{
    // D-Bus strings must be valid UTF-8 without NUL. 0xFF never occurs in UTF-8, and 0xC3 needs a
    // continuation byte that "(" is not. The explicit length 8 keeps the text behind the NUL in
    // the row.
    m_Plugin.m_Rows = {{"bad \xFF\xC3(", std::string("nul\0byte", 8)}};
    Page page = Call("ExecStatement", "select");
    ASSERT_EQ(page.m_Rows.size(), 1u);
    // Each bad byte becomes its own U+FFFD, encoded as EF BF BD, and the "(" after them survives.
    EXPECT_EQ(page.m_Rows[0][0], "bad \xEF\xBF\xBD\xEF\xBF\xBD(");
    EXPECT_EQ(page.m_Rows[0][1].find('\0'), std::string::npos);
    EXPECT_EQ(page.m_Rows[0][1].rfind("nul", 0), 0u);
}

// Large rows: a page ends before the reply outgrows the bound, and the
// caller's "GiveMore" loop still gets every row.
TEST_F(ExecStatementTest, LargeRowsEndAPageEarly)
{
    // Twenty such rows make about 10 MiB. By count they would fit one page, so only the byte bound
    // can split them.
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
        EXPECT_LT(page.m_Bytes, CQXMDbusExecStatementMethodProcessor::kMaxReplyBytes);
        // An answer with no rows but more to come would keep a "GiveMore" loop turning without
        // progress.
        EXPECT_GT(page.m_Rows.size(), 0u);
        received.insert(received.end(), page.m_Rows.begin(), page.m_Rows.end());
        if (page.m_More == 0)
            break;
        page = More();
        ++answers;
    }
    EXPECT_EQ(received, rows);
    // More than one answer proves that the byte bound, not the row count, ended a page.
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
    // This row must not be delivered: it would appear in the third answer if the result went on
    // past the refused one.
    m_Plugin.m_Rows.push_back({"after"});
    Page first = Call("ExecStatement", "select huge");
    EXPECT_EQ(first.m_Rows, Numbered(1));
    // The small row is delivered first, and the oversized one is refused only when it is next in
    // line.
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

// A reply's signature holds at most 255 letters, two for each row: more
// rows than that are refused rather than written past the signature's end.
TEST_F(ExecStatementTest, ExecSqlCarriesAsManyRowsAsASignatureHolds)
{
    // With the closing "i" the arithmetic is 127 * 2 + 1 = 255, so 127 rows are the most a
    // signature can describe.
    m_Plugin.m_Rows = Numbered(static_cast<int>(CQXMDbusExecStatementMethodProcessor::kMaxReplyRows));
    Page all = Call("ExecSql", "select");
    EXPECT_EQ(all.m_Rows, m_Plugin.m_Rows);
    EXPECT_EQ(all.m_More, 0);
    m_Plugin.m_Rows = Numbered(5000);
    EXPECT_EQ(Call("ExecSql", "select").m_Error, DBUS_ERROR_LIMITS_EXCEEDED);
    // Paging is not affected by the total, as each answer describes only its own 20 rows.
    EXPECT_EQ(Call("ExecStatement", "select").m_Rows, Numbered(20));
}

// A caller that asks for many large pages at once and reads none of them.
// The bus holds what waits for a reader against the daemon's own allowance
// there and stops taking anything from the daemon once that is spent, so
// every other caller would wait for the slow reader. The bus here allows
// 32 MiB, as the device's allows 127 MiB.
class SlowReaderTest : public ExecStatementTest {
protected:
    void SetUp() override
    {
        ExecStatementTest::SetUp();
        // The base SetUp has already connected a service and a caller to a bus without these
        // limits. Both are dropped before the bus is started again with the limits file, and new
        // ones are made afterwards.
        m_Caller.reset();
        m_Dbus.reset();
        std::string limits = std::string(getenv("CORVANED_ROOT")) + "/bus-limits.conf";
        FILE* file = fopen(limits.c_str(), "w");
        ASSERT_NE(file, nullptr);
        fprintf(file, "<busconfig><limit name=\"max_incoming_bytes\">%d</limit>"
                      "<limit name=\"max_outgoing_bytes\">%d</limit></busconfig>\n",
                kBusAllowance, kBusAllowance);
        // Closing writes out the buffered text, which must be on disk before the bus reads the
        // file.
        fclose(file);
        ASSERT_TRUE(m_Bus.Start(false, "", limits));
        m_Dbus.reset(new CQXMDbus(nullptr, nullptr, &m_Plugin, nullptr));
        ASSERT_EQ(m_Dbus->InitDbus(), 0);
        m_Caller.reset(new LoopCaller());
    }
    void TearDown() override
    {
        if (m_Reader) {
            // libdbus requires a private connection to be closed before its last reference is
            // dropped. The pointer stays null in a test that never connected.
            dbus_connection_close(m_Reader);
            dbus_connection_unref(m_Reader);
        }
        ExecStatementTest::TearDown();
    }

    // A connection of its own that nothing reads until the test does.
    bool ConnectReader()
    {
        // A private connection is not shared with others in this process, so nobody else
        // dispatches it and its replies stay unread. Opened this way it has to be registered with
        // the bus by hand.
        m_Reader = dbus_connection_open_private(getenv("DBUS_SYSTEM_BUS_ADDRESS"), nullptr);
        return m_Reader && dbus_bus_register(m_Reader, nullptr);
    }
    // Sends without waiting or tracking the reply; the answers are later popped straight off the
    // connection. The send queue holds its own reference, so the call can be released here.
    void Send(DBusConnection* connection, const char* member, const char* statement = nullptr)
    {
        DBusMessage* call = dbus_message_new_method_call("com.velmar.email.CV", "/com/velmar/email/CV",
                                                         "com.velmar.email.CV", member);
        if (statement)
            dbus_message_append_args(call, DBUS_TYPE_STRING, &statement, DBUS_TYPE_INVALID);
        dbus_connection_send(connection, call, nullptr);
        dbus_message_unref(call);
    }

    static constexpr int kBusAllowance = 32 * 1024 * 1024;
    DBusConnection* m_Reader = nullptr;
};

TEST_F(SlowReaderTest, DoesNotHoldOtherCallersBack)
{
    const int pages = 64;   // twice what the bus allows to wait
    // Each row is its number followed by 1,200,000 letters "p", so the text before the first "p"
    // identifies the page.
    for (int i = 0; i < pages; ++i)
        m_Plugin.m_Rows.push_back({std::to_string(i) + std::string(1200 * 1000, 'p')});
    ASSERT_TRUE(ConnectReader());
    Send(m_Reader, "ExecStatement", "select large");
    // Starts at 1 because the "ExecStatement" call already asks for the first page; 63 more calls
    // cover all 64.
    for (int i = 1; i < pages; ++i)
        Send(m_Reader, "GiveMore");
    // Nothing else drives this connection, so the queued calls are pushed out here.
    dbus_connection_flush(m_Reader);
    // Served once the daemon has taken the reader's calls in.
    ASSERT_TRUE(RunLoopUntil([this] { return m_Plugin.m_Stepped > 0; }));

    DBusMessage* introspect = dbus_message_new_method_call("com.velmar.email.CV", "/com/velmar/email/CV",
                                                           DBUS_INTERFACE_INTROSPECTABLE, "Introspect");
    DBusPendingCall* other = m_Caller->Start(introspect);
    ASSERT_NE(other, nullptr);
    // FAIL returns from the test, so the unfinished call is cancelled and released before it.
    if (!RunLoopUntil([other] { return dbus_pending_call_get_completed(other) != 0; })) {
        dbus_pending_call_cancel(other);
        dbus_pending_call_unref(other);
        FAIL() << "another caller waits for the slow reader";
    }
    EXPECT_EQ(LoopCaller::Finish(other).rfind("reply s <!DOCTYPE", 0), 0u);
    // Answered while most of the reader's pages were not even made.
    EXPECT_LT(m_Plugin.m_Stepped, static_cast<size_t>(pages) / 2);

    // Once it reads, the reader gets every page, once and in order.
    std::vector<std::string> heads;
    // The deadline is in milliseconds and the monotonic clock in microseconds, hence the factor
    // 1000.
    gint64 end = g_get_monotonic_time() + static_cast<gint64>(kOutcomeDeadlineMs) * 1000;
    while (heads.size() < static_cast<size_t>(pages) && g_get_monotonic_time() < end) {
        // Both sides have to move in turn: this lets the service make and send further pages, and
        // the read below makes room for them on the bus.
        g_main_context_iteration(nullptr, FALSE);
        dbus_connection_read_write(m_Reader, 10);
        while (DBusMessage* message = dbus_connection_pop_message(m_Reader)) {
            // Signals the bus sends to a new connection, such as NameAcquired, are not answers and
            // are skipped. They are released here, while Read releases the answers.
            if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_RETURN &&
                dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_ERROR) {
                dbus_message_unref(message);
                continue;
            }
            Page page = Read(message);
            // A good page "17ppp..." is noted as "17". Anything else is noted as its error and row
            // count, so the final comparison shows what came in place of which page.
            heads.push_back(page.m_Error.empty() && page.m_Rows.size() == 1 && !page.m_Rows[0].empty()
                                ? page.m_Rows[0][0].substr(0, page.m_Rows[0][0].find('p'))
                                : page.m_Error + " " + std::to_string(page.m_Rows.size()) + " rows");
        }
    }
    std::vector<std::string> expected;
    for (int i = 0; i < pages; ++i)
        expected.push_back(std::to_string(i));
    // Comparing the whole list catches lost, repeated and reordered pages, and also a reader that
    // ran out of time.
    EXPECT_EQ(heads, expected);
}

}  // namespace
