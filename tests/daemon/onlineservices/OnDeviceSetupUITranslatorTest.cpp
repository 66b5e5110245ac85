// The setup UI translator between a real setup handler and a recording
// wizard sender, driven by direct Receive and ProcessQueue calls.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "GatewayDouble.h"
#include "OnDeviceSetupUITranslator.h"
#include "StringPtr.h"
#include "TestSettings.h"

namespace {

// Answers "<null>" both for a null pointer and for a string object that holds no text. Building a
// std::string from a null character pointer is undefined, so the check has to come before
// GetPointer is used.
std::string Str(const CMGString<char>* text)
{
    if (text == nullptr || text->IsNull())
        return "<null>";
    return CMGStringPtr<char>(*text).GetPointer();
}

// The wizard as the translator reaches it.
class RecordingSender : public CODSRemoteSender {
public:
    // An incomplete address is refused before m_Target is touched, so the last full address stays
    // in force. The test with partial starts depends on this: its second refusal still reaches
    // ":1.42".
    bool Configure(const CODSValueSet& target) override
    {
        if (!HasTarget(target))
            return false;
        m_Target = target.GetString(ODSKEY_BUSNAME);
        return true;
    }
    // The command is recorded before the outcome is decided, so a send that answers false still
    // shows up in m_Sent. It fails when m_Deliver is off or when no Configure has succeeded yet.
    bool Send(int command, const CODSValueSet& values) override
    {
        m_Sent.emplace_back(command, values);
        m_SentTo.push_back(m_Target);
        return m_Deliver && !m_Target.empty();
    }
    // Goes to the address handed in and leaves m_Target alone, so answering a query from one
    // wizard does not redirect the screens of a running setup.
    bool SendTo(const CODSValueSet& target, int command, const CODSValueSet& values) override
    {
        m_Sent.emplace_back(command, values);
        m_SentTo.push_back(target.GetString(ODSKEY_BUSNAME));
        return m_Deliver;
    }
    // All three parts of the address must be present. Leaving out any one of them makes Configure
    // refuse the set.
    bool HasTarget(const CODSValueSet& values) override
    {
        return values.Contains(ODSKEY_BUSNAME) && values.Contains(ODSKEY_OBJECTPATH) &&
               values.Contains(ODSKEY_INTERFACE);
    }
    // The commands sent, as "command:dump".
    std::vector<int> Commands() const
    {
        std::vector<int> commands;
        for (const auto& sent : m_Sent)
            commands.push_back(sent.first);
        return commands;
    }
    // Needs at least one recorded send, since back() on an empty vector is undefined. The tests
    // therefore assert the list of commands first. The reference is good only until the next send,
    // which may move the vector's elements.
    const CODSValueSet& Last() const { return m_Sent.back().second; }

    std::string m_Target;
    bool m_Deliver = true;
    std::vector<std::pair<int, CODSValueSet>> m_Sent;
    // Runs parallel to m_Sent, with one entry per send at the same index. An entry is empty when
    // nothing had been configured at the time.
    std::vector<std::string> m_SentTo;
};

// Puts a real setup handler behind the translator's start, while queries and hibernation changes
// are only written down.
class FakeOwner : public COnDeviceSetupOwner {
public:
    DSRESULT StartODS(const CUserValidation& validation) override
    {
        ++m_Starts;
        // The handler is reached through one global instance, so an earlier one is let go before
        // the next is created.
        COnDeviceSetupHandlerKTR::Release();
        // One settings object serves for both settings arguments. The translator goes in as well,
        // because the handler shows its screens through it.
        DSRESULT result = COnDeviceSetupHandlerKTR::Create(validation, &m_Settings, &m_Settings, m_Translator);
        // Start is called only when Create answered 0, so the code returned belongs to the first
        // step that failed.
        if (result == 0)
            result = COnDeviceSetupHandlerKTR::GetInstance()->Start();
        return result;
    }
    DSRESULT Query(const CODSValueSet& request, CODSValueSet& reply) override
    {
        m_Queries.push_back(request);
        // Sets the kind to 9 where the tests ask with kind 2, which lets a test see that a kind
        // given by the owner is the one the reply carries.
        if (m_QueryAnswer)
            reply.Add(ODSKEY_QUERYKIND, "9");
        return m_QueryResult;
    }
    void UpdateHibernation(int state) override { m_Hibernation.push_back(state); }

    CTestSettings m_Settings;
    // Filled in by the fixture's SetUp: the translator is constructed from a reference to this
    // owner, so the owner has to exist first.
    COnDeviceSetupUITranslator* m_Translator = nullptr;
    int m_Starts = 0;
    std::vector<CODSValueSet> m_Queries;
    DSRESULT m_QueryResult = 0;
    bool m_QueryAnswer = false;
    std::vector<int> m_Hibernation;
};

// A complete address that HasTarget accepts. Only the bus name varies, which is enough to tell in
// m_SentTo which wizard was reached.
CODSValueSet Wizard(const char* name = ":1.42")
{
    CODSValueSet set;
    set.Add(ODSKEY_BUSNAME, name);
    set.Add(ODSKEY_OBJECTPATH, "/wizard");
    set.Add(ODSKEY_INTERFACE, "com.example.Wizard");
    return set;
}

class TranslatorTest : public testing::Test {
protected:
    void SetUp() override { m_Owner.m_Translator = &m_Translator; }
    // The handler is global and was given pointers to this fixture's settings and translator. It
    // must go before they do, or the next test would start with a handler pointing at destroyed
    // objects.
    void TearDown() override { COnDeviceSetupHandlerKTR::Release(); }

    // Receive only queues the command and answers 1 for accepted. The full pump that follows is
    // what carries it out, so a test can check the effects as soon as this returns.
    void Run(int command, const CODSValueSet& set)
    {
        EXPECT_EQ(m_Translator.Receive(command, set), 1);
        m_Translator.ProcessQueue(1);
    }
    void Start() { Run(ODS_START, Wizard()); }
    CRefPtr<COnDeviceSetupHandlerKTR> Handler() { return COnDeviceSetupHandlerKTR::GetInstance(); }
    // The results of the aborts sent, in order.
    std::vector<int> Aborts()
    {
        // An abort without a result is listed as -1, so it cannot pass for one that carried the
        // code 0.
        std::vector<int> codes;
        for (const auto& sent : m_Sender.m_Sent)
            if (sent.first == ODS_ABORT)
                codes.push_back(sent.second.GetInt(ODSKEY_RESULT, -1));
        return codes;
    }

    // The order of these three matters. The translator is built from references to the sender and
    // the owner, so it is declared last, which also means it is destroyed first.
    RecordingSender m_Sender;
    FakeOwner m_Owner;
    COnDeviceSetupUITranslator m_Translator{m_Owner, m_Sender};
};

TEST_F(TranslatorTest, StartShowsTheFirstScreenWithTheAccountKeys)
{
    Start();
    ASSERT_EQ(m_Sender.Commands(), (std::vector<int>{ODS_SHOW}));
    const CODSValueSet& shown = m_Sender.Last();
    // Here and in the next two checks the default differs from the expected value, so a key that
    // was never sent fails the test as surely as a wrong one.
    EXPECT_EQ(shown.GetInt(ODSKEY_STATE, 0), 1);
    EXPECT_EQ(shown.GetInt(ODSKEY_TYPE, 0), ACCOUNTTYPE_INTERNET);
    EXPECT_EQ(shown.GetInt(ODSKEY_RESPONSECODE, 0), -1);
    EXPECT_FALSE(shown.Contains(ODSKEY_SERVER));
    EXPECT_FALSE(shown.Contains(ODSKEY_EMAILADDRESS));
    EXPECT_EQ(m_Sender.m_SentTo.back(), ":1.42");
}

// The partial address has no interface, so Configure refuses it. Each such start is answered with
// an abort to whatever address was configured before, first none and then ":1.42", and it never
// gets as far as the owner.
TEST_F(TranslatorTest, AStartWithoutTheFullAddressGoesToTheEarlierOne)
{
    CODSValueSet partial;
    partial.Add(ODSKEY_BUSNAME, ":1.99");
    partial.Add(ODSKEY_OBJECTPATH, "/w");
    // No earlier address: the refusal reaches nobody.
    Run(ODS_START, partial);
    EXPECT_EQ(Aborts(), (std::vector<int>{ODS_NOWIZARDADDRESS}));
    EXPECT_EQ(m_Sender.m_SentTo.back(), "");
    EXPECT_FALSE(Handler());
    Start();
    Run(ODS_START, partial);
    EXPECT_EQ(Aborts(), (std::vector<int>{ODS_NOWIZARDADDRESS, ODS_NOWIZARDADDRESS}));
    EXPECT_EQ(m_Sender.m_SentTo.back(), ":1.42");
    // Three starts were received but only the complete one reached StartODS, so the setup already
    // running was not replaced by the refused one.
    EXPECT_EQ(m_Owner.m_Starts, 1);
}

// The answer names screen 2 while the handler is at screen 1. Besides the refusal, the test checks
// that the handler's state and its stored account action are as they were before.
TEST_F(TranslatorTest, ASubmitForAnotherScreenIsRefused)
{
    Start();
    CODSValueSet submit;
    submit.AddInt(ODSKEY_STATE, 2);
    submit.AddInt(ODSKEY_ACTION, ODSACTION_SUBMIT);
    Run(ODS_SUBMIT, submit);
    EXPECT_EQ(Aborts(), (std::vector<int>{ODS_WRONGSTATE}));
    EXPECT_EQ(Handler()->GetStateData().m_State, 1);
    EXPECT_EQ(Handler()->GetStateData().m_Account->action, SETUP_ACTION_INITIAL);
}

// Three commands go in and only two refusals come out: with no setup running there is an abort
// that is taken without an answer. The owner is also told twice of hibernation state 0.
TEST_F(TranslatorTest, WithoutASetupSubmitAndRequestAbortAreRefused)
{
    CODSValueSet submit;
    submit.AddInt(ODSKEY_STATE, 1);
    Run(ODS_SUBMIT, submit);
    CODSValueSet abort;
    abort.AddInt(ODSKEY_RESULT, ODS_ABORT_CANCELREQUEST);
    Run(ODS_ABORT, abort);
    Run(ODS_ABORT, CODSValueSet());
    EXPECT_EQ(Aborts(), (std::vector<int>{ODS_NOSETUP, ODS_NOSETUP}));
    EXPECT_EQ(m_Owner.m_Hibernation, (std::vector<int>{0, 0}));
}

TEST_F(TranslatorTest, TheSSLKeyIsReadOnlyWhenGiven)
{
    // The provisioning simulator refuses the address: the screen stays.
    std::string state = std::string(getenv("CORVANED_ROOT")) + "/translator-state.json";
    // The stream is a temporary, so the file is closed and complete at the end of this statement,
    // before the gateway double is built on it.
    std::ofstream(state) << R"({"scripted": {"ods.provision.ccds.isAddressSupported":
        [{"tag": "CCDS", "attributes": {"ResponseCode": "213"}}]}})";
    GatewayDouble gateway(state);
    OwnerDouble owner;
    owner.m_Record.m_Gateway = &gateway;
    COnlineServicesPlugin plugIn(owner);
    CQXMPlatformProcess::SetWorker(&gateway);
    Start();
    // Submits the first screen again and again. Each answer still names state 1, which works only
    // because the refused address keeps the handler on that screen.
    auto submit = [&](const char* ssl) {
        CODSValueSet set;
        set.AddInt(ODSKEY_STATE, 1);
        set.AddInt(ODSKEY_ACTION, ODSACTION_SUBMIT);
        set.Add(ODSKEY_EMAILADDRESS, "a@example.com");
        if (ssl)
            set.Add(ODSKEY_SSL, ssl);
        Run(ODS_SUBMIT, set);
        return Handler()->GetAccountSettings()->GetSSL();
    };
    // "0" stores 0, a missing key leaves the stored 0 as it is, and "7" is stored as 1, so a
    // nonzero number becomes a plain flag.
    EXPECT_EQ(submit("0"), 0);
    EXPECT_EQ(submit(nullptr), 0);
    EXPECT_EQ(submit("7"), 1);
    EXPECT_EQ(Str(Handler()->GetAccountSettings()->GetEmailAddress()), "a@example.com");
    EXPECT_EQ(gateway.m_Documents.size(), 3u);
    // The gateway and the owner are locals that end before TearDown runs. The handler is released
    // here while they still exist, and the global worker pointer is cleared so that it does not
    // outlive the gateway.
    COnDeviceSetupHandlerKTR::Release();
    CQXMPlatformProcess::SetWorker(nullptr);
}

// The command is turned away by Receive itself, even with a full address, and takes no place in
// the queue.
TEST_F(TranslatorTest, TheWizardCannotShow)
{
    EXPECT_EQ(m_Translator.Receive(ODS_SHOW, Wizard()), 0);
    EXPECT_EQ(m_Translator.GetQueueLength(), 0u);
}

// The same command has two meanings, told apart by its result: with ODS_ABORT_CANCELREQUEST the
// setup lives on, and without a result it ends as aborted.
TEST_F(TranslatorTest, AnAbortOf277CancelsTheRequestAndKeepsTheSetup)
{
    Start();
    CODSValueSet abort;
    abort.AddInt(ODSKEY_RESULT, ODS_ABORT_CANCELREQUEST);
    Run(ODS_ABORT, abort);
    EXPECT_FALSE(Handler()->IsDone());
    Run(ODS_ABORT, CODSValueSet());
    EXPECT_TRUE(Handler()->IsDone());
    EXPECT_EQ(Handler()->GetDoneCode(), ODSDONE_ABORTED);
    // An aborted setup tells the wizard nothing more.
    EXPECT_TRUE(Aborts().empty());
}

// Order shows in the code sent back. Had the submit run before the start, there would have been no
// handler to take it and the answer would have been ODS_NOSETUP instead of ODS_USERCANCEL.
TEST_F(TranslatorTest, CommandsQueuedInOneTurnRunInArrivalOrder)
{
    CODSValueSet submit;
    submit.AddInt(ODSKEY_STATE, 1);
    submit.AddInt(ODSKEY_ACTION, 2);
    EXPECT_EQ(m_Translator.Receive(ODS_START, Wizard()), 1);
    EXPECT_EQ(m_Translator.Receive(ODS_SUBMIT, submit), 1);
    EXPECT_EQ(m_Translator.GetQueueLength(), 2u);
    m_Translator.ProcessQueue(1);
    EXPECT_EQ(m_Translator.GetQueueLength(), 0u);
    // The start ran first; the answer (a cancel) then reached its screen.
    EXPECT_EQ(Aborts(), (std::vector<int>{ODS_USERCANCEL}));
    EXPECT_EQ(Handler()->GetDoneCode(), ODSDONE_CANCELLED);
}

// ProcessQueue(0) neither removes the abort from the queue nor ends the setup. The command stays
// for the next ProcessQueue(1), which carries it out.
TEST_F(TranslatorTest, APumpInsideAWaitOnlyCancelsForQueuedAborts)
{
    Start();
    EXPECT_EQ(m_Translator.Receive(ODS_ABORT, CODSValueSet()), 1);
    m_Translator.ProcessQueue(0);
    EXPECT_EQ(m_Translator.GetQueueLength(), 1u);
    EXPECT_FALSE(Handler()->IsDone());
    m_Translator.ProcessQueue(1);
    EXPECT_TRUE(Handler()->IsDone());
}

struct QueryCase {
    const char* name;
    DSRESULT result;
    bool ownerAnswers;
    // Null means that the request carries no tag at all. The reply must then still hold the key,
    // with the empty text given in replyTag.
    const char* tag;
    int kind;
    bool hasResult;
    std::string replyTag;
};

// Found by gtest through its name, so a failing case is printed by its name and not as raw bytes.
void PrintTo(const QueryCase& c, std::ostream* os)
{
    *os << c.name;
}

class TranslatorQueryTest : public TranslatorTest, public testing::WithParamInterface<QueryCase> {};

TEST_P(TranslatorQueryTest, RepliesCarryKindResultFlagAndTag)
{
    const QueryCase& c = GetParam();
    m_Owner.m_QueryResult = c.result;
    m_Owner.m_QueryAnswer = c.ownerAnswers;
    // No setup is started here. The query brings its own address, and the reply has to go to that
    // one.
    CODSValueSet query = Wizard(":1.77");
    query.AddInt(ODSKEY_QUERYKIND, 2);
    if (c.tag)
        query.Add(ODSKEY_QUERYTAG, c.tag);
    Run(ODS_QUERY, query);
    ASSERT_EQ(m_Sender.Commands(), (std::vector<int>{ODS_QUERY}));
    const CODSValueSet& reply = m_Sender.Last();
    EXPECT_EQ(reply.GetInt(ODSKEY_QUERYKIND, -1), c.kind);
    // The result key appears only when the owner's code is not 0. "Failed" returns 6941 and finds
    // 6941 in the reply, while a query that went well has no result key.
    EXPECT_EQ(reply.Contains(ODSKEY_RESULT), c.hasResult);
    if (c.hasResult) {
        EXPECT_EQ(reply.GetInt(ODSKEY_RESULT, 0), c.result);
    }
    EXPECT_EQ(reply.GetInt(ODSKEY_QUERYREPLY, 0), 1);
    ASSERT_TRUE(reply.Contains(ODSKEY_QUERYTAG));
    EXPECT_EQ(reply.GetString(ODSKEY_QUERYTAG), c.replyTag);
    EXPECT_EQ(m_Sender.m_SentTo.back(), ":1.77");
}

INSTANTIATE_TEST_SUITE_P(
    Replies, TranslatorQueryTest,
    testing::Values(QueryCase{"Answered", 0, false, "t-1", 2, false, "t-1"},
                    QueryCase{"Failed", 6941, false, "t-2", 2, true, "t-2"},
                    QueryCase{"WithoutTag", 0, false, nullptr, 2, false, ""},
                    QueryCase{"OwnerSetsTheKind", 0, true, "x", 9, false, "x"}),
    [](const testing::TestParamInfo<QueryCase>& info) { return std::string(info.param.name); });

// With no address there is nowhere to send a reply, so the query is dropped before the owner is
// asked and not merely left unanswered.
TEST_F(TranslatorTest, AQueryWithoutAnAddressIsDropped)
{
    CODSValueSet query;
    query.AddInt(ODSKEY_QUERYKIND, 1);
    Run(ODS_QUERY, query);
    EXPECT_TRUE(m_Sender.m_Sent.empty());
    EXPECT_TRUE(m_Owner.m_Queries.empty());
}

// A setup that ended with 0 sends nothing, while another code goes out as the result of an abort.
// The final count of 1 is that abort, so ShowError added nothing.
TEST_F(TranslatorTest, SetupDoneAndShowError)
{
    m_Translator.SetupDone(0);
    EXPECT_TRUE(m_Sender.m_Sent.empty());
    m_Translator.SetupDone(3840);
    EXPECT_EQ(Aborts(), (std::vector<int>{3840}));
    // No setup: no error show.
    m_Translator.ShowError(6915);
    EXPECT_EQ(m_Sender.m_Sent.size(), 1u);
}

TEST_F(TranslatorTest, DoneOutsideTheLastScreensCancels)
{
    Start();
    Run(ODS_DONE, CODSValueSet());
    EXPECT_EQ(Handler()->GetDoneCode(), ODSDONE_CANCELLED);
    EXPECT_EQ(Aborts(), (std::vector<int>{ODS_USERCANCEL}));
}

// The sender records the show but answers false. The start still leaves a handler behind, already
// done and holding ODS_SENDFAILED, and the assertion keeps the later lines from following a null
// pointer.
TEST_F(TranslatorTest, AShowTheWizardDoesNotTakeEndsTheSetup)
{
    m_Sender.m_Deliver = false;
    Start();
    ASSERT_TRUE(Handler());
    EXPECT_TRUE(Handler()->IsDone());
    EXPECT_EQ(Handler()->GetErrorCode(), ODS_SENDFAILED);
}

TEST_F(TranslatorTest, ConversionOutsideTheScreensFails)
{
    COnDeviceSetupStateData none;
    CODSValueSet set;
    EXPECT_EQ(m_Translator.ConvertFromResponseType(0, set, none), ODS_BADSTATE);
    EXPECT_EQ(m_Translator.ConvertFromResponseType(13, set, none), ODS_BADSTATE);
    // State 4 is a valid screen, but its record m_CreateService is still null, hence a different
    // code from the one for states 0 and 13.
    EXPECT_EQ(m_Translator.ConvertFromResponseType(4, set, none), ODS_MISSINGRECORD);
    CSetupCreateServiceAnswer create;
    create.termsFlag = 1;
    none.m_CreateService = &create;
    EXPECT_EQ(m_Translator.ConvertFromResponseType(4, set, none), 0);
    EXPECT_EQ(set.GetInt(ODSKEY_TERMSFLAG, -1), 1);
    none.m_CreateService = nullptr;
    CTermsMap terms;
    // Three ids are set but only the first and the third get a text. The converted set then counts
    // two terms, so an id without a text is left out.
    CMGString<char> ids("a,b,c");
    terms.SetFromValue(&ids);
    const CMGString<char>* id = nullptr;
    const CMGString<char>* text = nullptr;
    // GetAt hands back the map's own id through the pointer, and SetText is then called with that
    // same id.
    terms.GetAt(0, id, text);
    CMGString<char> first("First");
    terms.SetText(id, &first);
    terms.GetAt(2, id, text);
    CMGString<char> third("Third");
    terms.SetText(id, &third);
    CSetupTermsAnswer termsAnswer;
    termsAnswer.terms = &terms;
    none.m_Terms = &termsAnswer;
    CODSValueSet shown;
    EXPECT_EQ(m_Translator.ConvertFromResponseType(5, shown, none), 0);
    EXPECT_EQ(shown.Count(ODSKEY_TERMS), 2);
    EXPECT_EQ(shown.GetString(ODSKEY_TERMS), "First");
}

// A check of the online-services layer that outside timing can reach is
// logged and answered with its code; it never ends the daemon.
TEST(OnlineServicesChecks, AFailedCheckIsAnsweredNotFatal)
{
    OwnerDouble owner;
    COnlineServicesPlugin plugIn(owner);
    plugIn.SetMGPlugInCoupler(nullptr);
    // The application object below is built while no plug-in is registered. Reaching SUCCEED is
    // the whole check, since a fatal check would have ended the process before it.
    COnlineServicesPlugin::m_This = nullptr;
    COnlineServicesMGApp orphan;
    SUCCEED();
}

}  // namespace
