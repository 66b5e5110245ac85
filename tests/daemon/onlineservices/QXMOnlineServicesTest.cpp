// The online-services owner over a framework double whose online-services
// global session is a gateway double answered by the provisioning
// simulator, with a recording wizard sender.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "DocumentPeer.h"
#include "GatewayDouble.h"
#include "QXMOnlineServices.h"
#include "TestSettings.h"

namespace {

// Accepts any address, even none, so a start with an empty set works in these tests. Send and
// SendTo write to the same list, and tests tell the entries apart by their command.
class QuietSender : public CODSRemoteSender {
public:
    bool Configure(const CODSValueSet&) override { return true; }
    bool Send(int command, const CODSValueSet& values) override
    {
        m_Sent.emplace_back(command, values);
        return true;
    }
    bool SendTo(const CODSValueSet&, int command, const CODSValueSet& values) override
    {
        m_Sent.emplace_back(command, values);
        return true;
    }
    bool HasTarget(const CODSValueSet&) override { return true; }
    std::vector<std::pair<int, CODSValueSet>> m_Sent;
};

class FrameworkDouble : public COnlineServicesFramework {
public:
    CSettingsInterface* GetServerSettings() override { return &m_Server; }
    CSettingsInterface* GetSystemSettings() override { return &m_System; }
    DSRESULT RegisterPlugIn(CFWPlugInInterface* plugIn) override
    {
        // Only the service id is kept, in order of arrival, which is what the registration test
        // compares.
        m_Registered.push_back(plugIn->GetServiceID());
        return 0;
    }
    DSRESULT UnregisterPlugIn(CFWPlugInInterface* plugIn) override
    {
        m_Unregistered.push_back(plugIn->GetServiceID());
        return 0;
    }
    DSRESULT PerformSync(uint32_t type, uint32_t) override
    {
        m_Syncs.push_back(type);
        // The session record is handed to the owner from inside this call, so it is already in
        // place when PerformSync returns. With m_GivesSession off the call still answers 0 but no
        // session arrives. Other sync types are merely noted.
        if (type == kOnlineServicesSync && m_GivesSession)
            m_Owner->SetGlobalSessionInfo(&m_Record);
        return 0;
    }
    DSRESULT PlugInEndSync(COnlineServicesSessionRecord*, CMGSessionCoupler*, DSRESULT code) override
    {
        m_EndCodes.push_back(code);
        return 0;
    }
    DSRESULT RequestOLSConnect(int) override { return 0; }
    void RequestOLSDisconnect() override {}
    void UpdateHibernation(int state) override { m_Hibernation.push_back(state); }
    DSRESULT ConnectData(int) override { return 0; }
    void SetStayAlive(int stay) override { m_StayAlive.push_back(stay); }
    bool IsStopping() override { return m_Stopping; }

    CTestSettings m_Server;
    CTestSettings m_System;
    // Set after the owner has been constructed, because the owner itself takes this framework by
    // reference. PerformSync uses it without a check whenever it gives a session.
    CQXMOnlineServices* m_Owner = nullptr;
    RecordDouble m_Record;
    bool m_GivesSession = true;
    bool m_Stopping = false;
    std::vector<MGServiceID> m_Registered, m_Unregistered;
    std::vector<uint32_t> m_Syncs;
    std::vector<DSRESULT> m_EndCodes;
    std::vector<int> m_Hibernation;
    std::vector<int> m_StayAlive;
};

class OwnerTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        // A parameterized test is named like "AccountQueries/Delete". Left as it is, the slash
        // would make the state file point into a directory that does not exist, so it becomes
        // "AccountQueries_Delete".
        for (char& c : name)
            if (c == '/')
                c = '_';
        m_State = std::string(getenv("CORVANED_ROOT")) + "/owner-" + name + ".json";
        // The file is complete when this statement ends, before the gateway double is made from
        // it. It holds one known account, a refusal for one address, and a scripted success for
        // the address check of a setup.
        std::ofstream(m_State) << R"({
          "accounts": [{"Key": "k7", "EmailAddress": "one@example.com"}],
          "response_codes": {"stuck@example.com": 580},
          "scripted": {"ods.provision.ccds.isAddressSupported":
                         [{"tag": "CCDS", "attributes": {"Status": "SUCCESS", "ResponseCode": "210"}}]}})";
        m_Gateway.reset(new GatewayDouble(m_State));
        m_FW.m_Record.m_Gateway = m_Gateway.get();
        // The session record already points at the gateway here, so the owner never sees a
        // framework whose session leads nowhere. The pointer back from the framework can only
        // follow.
        m_Owner.reset(new CQXMOnlineServices(m_FW, m_Sender));
        m_FW.m_Owner = m_Owner.get();
        CQXMPlatformProcess::SetWorker(m_Gateway.get());
        // Time stands still from here on. A reply's time limit runs out only when a test moves the
        // clock itself.
        CPlatformClock::SetTestTime(PLATFORMTIME{1300000000, 0});
    }
    void TearDown() override
    {
        // The owner goes first, while the gateway, the worker pointer and the test clock it has
        // been working with are still in place.
        m_Owner.reset();
        CQXMPlatformProcess::SetWorker(nullptr);
        CPlatformClock::ClearTestTime();
    }
    DSRESULT Query(CODSValueSet values, CODSValueSet& results) { return m_Owner->Query(values, results); }
    // Plays one command of the wizard and then runs the loop until nothing waits. The address goes
    // along only with an answer to the first screen.
    void Wizard(int command, int state, int action)
    {
        CODSValueSet set;
        set.AddInt(ODSKEY_STATE, state);
        set.AddInt(ODSKEY_ACTION, action);
        if (command == ODS_SUBMIT && state == 1)
            set.Add(ODSKEY_EMAILADDRESS, "new@example.com");
        m_Owner->GetUITranslator().Receive(command, set);
        Turns();
    }
    // The loop's turns while a command waits for the gateway double, which
    // answers from the work steps.
    void Turns()
    {
        // The first update starts the command. After that, each pump gives the gateway double a
        // chance to answer, and the update after it lets the waiting command go on.
        m_Owner->UpdateSetup(1);
        // The limit turns a reply that never comes into a failed expectation below instead of a
        // test that hangs.
        for (int turn = 0; turn < 10000 && m_Owner->AreCommandsWaiting(); ++turn) {
            CQXMPlatformProcess::Pump(0, false);
            m_Owner->UpdateSetup(1);
        }
        EXPECT_FALSE(m_Owner->AreCommandsWaiting());
    }

    std::string m_State;
    std::unique_ptr<GatewayDouble> m_Gateway;
    FrameworkDouble m_FW;
    QuietSender m_Sender;
    std::unique_ptr<CQXMOnlineServices> m_Owner;
};

// Unregistering follows the same order as registering, 5141 and then 6165, and not the reverse.
TEST_F(OwnerTest, PlugInsRegisterInServiceOrder)
{
    EXPECT_EQ(m_Owner->RegisterPlugIns(), 0);
    EXPECT_EQ(m_Owner->UnregisterPlugIns(), 0);
    EXPECT_EQ(m_FW.m_Registered, (std::vector<MGServiceID>{5141, 6165}));
    EXPECT_EQ(m_FW.m_Unregistered, (std::vector<MGServiceID>{5141, 6165}));
}

TEST_F(OwnerTest, ASecondStartReplacesTheSetup)
{
    ASSERT_EQ(m_Owner->StartODS(CUserValidation()), 0);
    // Holding this reference keeps the first handler alive, so the second cannot be given the same
    // address and the comparison of the two pointers means something.
    CRefPtr<COnDeviceSetupHandlerKTR> first = m_Owner->GetSetupHandler();
    // The first setup is finished but not yet released when the second start arrives. The new
    // handler must begin at the first screen and carry over nothing of the cancelled state.
    first->Cancel();
    ASSERT_EQ(m_Owner->StartODS(CUserValidation()), 0);
    CRefPtr<COnDeviceSetupHandlerKTR> second = m_Owner->GetSetupHandler();
    EXPECT_NE(first.Get(), second.Get());
    EXPECT_EQ(second->GetStateData().m_State, ODS_ENTER_ACCOUNT);
    EXPECT_FALSE(second->IsDone());
    EXPECT_EQ(COnDeviceSetupHandlerKTR::GetInstance().Get(), second.Get());
}

TEST_F(OwnerTest, AFinishedSetupIsReleasedOnlyByTheFullPump)
{
    ASSERT_EQ(m_Owner->StartODS(CUserValidation()), 0);
    // Ending a setup only marks it as done. The handler stays until a pump with 1, and the pump
    // with 0 in between must leave it alone.
    m_Owner->EndSetup(8200);
    ASSERT_TRUE(m_Owner->GetSetupHandler()->IsDone());
    m_Owner->UpdateSetup(0);
    EXPECT_TRUE(m_Owner->GetSetupHandler());
    m_Owner->UpdateSetup(1);
    EXPECT_FALSE(m_Owner->GetSetupHandler());
    EXPECT_FALSE(COnDeviceSetupHandlerKTR::GetInstance());
    // A setup ended with an error code yields one hibernation update and no sync at all. A
    // completed one does the opposite, as the next test shows.
    EXPECT_EQ(m_FW.m_Hibernation, (std::vector<int>{1}));
    EXPECT_TRUE(m_FW.m_Syncs.empty());
}

TEST_F(OwnerTest, ASetupCompletedThroughTheWizardAsksForTheFirstSync)
{
    unsigned char bytes[] = {1};
    CByteArray credential(bytes, 1, true);
    m_FW.m_Server.SetSetting(COnDeviceSetupHandlerKTR::kPipeCredentialSetting, &credential);
    // An empty set is enough to start because QuietSender accepts every target.
    CODSValueSet start;
    m_Owner->GetUITranslator().Receive(ODS_START, start);
    m_Owner->UpdateSetup(1);
    // The scripted success for the address check leads from screen 1 to screen 6, and the answer
    // to that one leads to screen 11, the last.
    Wizard(ODS_SUBMIT, 1, ODSACTION_SUBMIT);
    ASSERT_EQ(m_Owner->GetSetupHandler()->GetStateData().m_State, ODS_ADD_EMAIL_ACCOUNT);
    Wizard(ODS_SUBMIT, 6, ODSACTION_SUBMIT);
    ASSERT_EQ(m_Owner->GetSetupHandler()->GetStateData().m_State, ODS_COMPLETE);
    Wizard(ODS_DONE, 11, 0);
    // The pumps inside Wizard have already released the finished handler, so only its effects on
    // the framework are left to check.
    EXPECT_FALSE(m_Owner->GetSetupHandler());
    // Only the last entry is compared, because session syncs asked for earlier in the setup are
    // recorded in the same list.
    EXPECT_EQ(m_FW.m_Syncs.back(), COnlineServicesFramework::kFirstMailSync);
    EXPECT_TRUE(m_FW.m_Hibernation.empty());
    // The wizard saw each screen with its state.
    std::vector<int> states;
    // Shows that carry ODSKEY_REQUEST are left out, which leaves one entry for each screen.
    for (const auto& sent : m_Sender.m_Sent)
        if (sent.first == ODS_SHOW && !sent.second.Contains(ODSKEY_REQUEST))
            states.push_back(sent.second.GetInt(ODSKEY_STATE, 0));
    EXPECT_EQ(states, (std::vector<int>{1, 6, 11}));
}

struct OwnerQueryCase {
    const char* name;
    // A negative value means that the kind is not sent at all. That must end the same way as a
    // kind nobody knows, such as 7.
    int kind;
    // Null leaves the key out and "" sends it without text. Both count as no address, as the cases
    // for deleting and editing show between them.
    const char* address;
    DSRESULT result;
};

void PrintTo(const OwnerQueryCase& c, std::ostream* os)
{
    *os << c.name;
}

class OwnerQueryTest : public OwnerTest, public testing::WithParamInterface<OwnerQueryCase> {};

TEST_P(OwnerQueryTest, AccountQueries)
{
    const OwnerQueryCase& c = GetParam();
    CODSValueSet values;
    if (c.kind >= 0)
        values.AddInt(ODSKEY_QUERYKIND, c.kind);
    if (c.address)
        values.Add(ODSKEY_EMAILADDRESS, c.address);
    values.Add(ODSKEY_EMAILPWD, "newpw");
    CODSValueSet results;
    // Asked directly and not through the translator, Query returns with the final outcome, so no
    // turns of the loop are needed here.
    EXPECT_EQ(Query(values, results), c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OwnerQueryTest,
    testing::Values(OwnerQueryCase{"NoKind", -1, "one@example.com", ODS_QUERYUNKNOWN},
                    OwnerQueryCase{"UnknownKind", 7, "one@example.com", ODS_QUERYUNKNOWN},
                    OwnerQueryCase{"DeleteWithoutAddress", 2, nullptr, ODS_QUERYNOADDRESS},
                    OwnerQueryCase{"DeleteUnknown", 2, "two@example.com", ODS_QUERYNOACCOUNT},
                    OwnerQueryCase{"Delete", 2, "one@example.com", 0},
                    OwnerQueryCase{"EditWithoutAddress", 3, "", ODS_QUERYNOADDRESS},
                    OwnerQueryCase{"Edit", 3, "one@example.com", 0}),
    [](const testing::TestParamInfo<OwnerQueryCase>& info) { return std::string(info.param.name); });

// A wizard's query waits for a gateway that never answers. The loop's turn
// that starts it returns at once and the loop keeps its turns; the query
// still ends after the reply's whole time with no reply, or at once when
// the daemon stops, and the wizard gets its answer either way.
struct SilentGatewayCase {
    const char* name;
    bool stop;
};

void PrintTo(const SilentGatewayCase& c, std::ostream* os)
{
    *os << c.name;
}

class OwnerSilentGatewayTest : public OwnerTest, public testing::WithParamInterface<SilentGatewayCase> {};

TEST_P(OwnerSilentGatewayTest, AQueryWaitingForTheGatewayLeavesTheLoopFree)
{
    // From now on requests reach the gateway double but no reply comes back, so the query can end
    // only by time or by the stop.
    m_Gateway->m_Delivery = Delivery::Nothing;
    CODSValueSet values;
    values.AddInt(ODSKEY_QUERYKIND, 2);
    values.Add(ODSKEY_EMAILADDRESS, "one@example.com");
    values.Add(ODSKEY_QUERYTAG, "silent");
    m_Owner->GetUITranslator().Receive(ODS_QUERY, values);
    // Counts the query replies sent so far. Each comparison adds 0 or 1.
    auto answers = [this] {
        int count = 0;
        for (const auto& sent : m_Sender.m_Sent)
            count += sent.first == ODS_QUERY;
        return count;
    };
    m_Owner->UpdateSetup(1);
    // The update has returned although the query is still open, which is the point of the test:
    // the wait does not hold up the loop.
    ASSERT_TRUE(m_Owner->AreCommandsWaiting());
    EXPECT_EQ(answers(), 0);
    // Turns of the loop meanwhile, with no time passing, change nothing.
    for (int turn = 0; turn < 3; ++turn)
        m_Owner->UpdateSetup(1);
    EXPECT_EQ(answers(), 0);
    if (GetParam().stop) {
        // The flag has to be set before the commands are resumed, since the resumed query is to
        // find the daemon stopping. No time passes in this case.
        m_FW.m_Stopping = true;
        m_Owner->ResumeCommands();
    } else {
        // The clock moves in milliseconds. After exactly kReplySeconds the query is still waiting,
        // and one second more ends it, so the limit itself still belongs to the waiting time.
        CPlatformClock::AdvanceTestTime(COnlineServicesContext::kReplySeconds * 1000);
        m_Owner->UpdateSetup(1);
        EXPECT_EQ(answers(), 0);
        CPlatformClock::AdvanceTestTime(1000);
        m_Owner->UpdateSetup(1);
    }
    EXPECT_FALSE(m_Owner->AreCommandsWaiting());
    ASSERT_EQ(answers(), 1);
    const CODSValueSet& reply = m_Sender.m_Sent.back().second;
    // Both endings give the wizard the same code and its own tag back, so it can match the answer
    // to the question without knowing why no reply came.
    EXPECT_EQ(reply.GetInt(ODSKEY_RESULT, 0), ONDEVICESETUP_NOREPLY);
    EXPECT_EQ(reply.GetString(ODSKEY_QUERYTAG), "silent");
}

INSTANTIATE_TEST_SUITE_P(Ends, OwnerSilentGatewayTest,
                         testing::Values(SilentGatewayCase{"TimeRunsOut", false}, SilentGatewayCase{"Stop", true}),
                         [](const testing::TestParamInfo<SilentGatewayCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(OwnerTest, ARefusedDeleteIs6942)
{
    // Written after the gateway double was built, and still in effect for the query below. The
    // account has to be listed here, or the answer would be ODS_QUERYNOACCOUNT and the refusal
    // would never be reached.
    std::ofstream(m_State) << R"({"accounts": [{"Key": "k9", "EmailAddress": "stuck@example.com"}],
                                  "response_codes": {"stuck@example.com": 580}})";
    CODSValueSet values;
    values.AddInt(ODSKEY_QUERYKIND, 2);
    values.Add(ODSKEY_EMAILADDRESS, "stuck@example.com");
    CODSValueSet results;
    EXPECT_EQ(Query(values, results), ODS_QUERYREFUSED);
}

TEST_F(OwnerTest, EditSendsADisplayNameOnlyWhenGiven)
{
    CODSValueSet values;
    values.AddInt(ODSKEY_QUERYKIND, 3);
    values.Add(ODSKEY_EMAILADDRESS, "one@example.com");
    values.Add(ODSKEY_EMAILPWD, "newpw");
    CODSValueSet results;
    ASSERT_EQ(Query(values, results), 0);
    ASSERT_FALSE(m_Gateway->m_Documents.empty());
    // The peer turns the newest document into one line per request. Exactly one is expected, which
    // also makes reading lines[0] sound.
    std::vector<std::string> lines = ReadRequestWithPeer(m_Gateway->m_Documents.back());
    ASSERT_EQ(lines.size(), 1u);
    // The listing carries no display name: none is sent back.
    EXPECT_EQ(lines[0].find("UserDisplayName"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("EmailPwd=newpw"), std::string::npos) << lines[0];
    // Nor when the server lists one: the server keeps its own.
    std::ofstream(m_State) << R"({"accounts": [{"Key": "k7", "EmailAddress": "one@example.com",
                                                 "UserDisplayName": "At the server"}]})";
    ASSERT_EQ(Query(values, results), 0);
    lines = ReadRequestWithPeer(m_Gateway->m_Documents.back());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("UserDisplayName"), std::string::npos) << lines[0];
    // The third edit is the only one whose request names a display name, so it is the only one
    // that may send it on.
    values.Add(ODSKEY_DISPLAYNAME, "Mine");
    ASSERT_EQ(Query(values, results), 0);
    EXPECT_NE(ReadRequestWithPeer(m_Gateway->m_Documents.back())[0].find("UserDisplayName=Mine"), std::string::npos);
}

// The framework answers 0 to the sync and yet gives no session, which has to be reported as a
// failure with the record left null. The second try on the same owner shows that the failure does
// not stand in the way of a later session.
TEST_F(OwnerTest, NoSessionFromTheFrameworkIs6926)
{
    m_FW.m_GivesSession = false;
    COnlineServicesSessionRecord* record = nullptr;
    EXPECT_EQ(m_Owner->StartGlobalSession(record), ONDEVICESETUP_COULDNOTREQUEST);
    EXPECT_EQ(record, nullptr);
    m_FW.m_GivesSession = true;
    EXPECT_EQ(m_Owner->StartGlobalSession(record), 0);
    // The same address as the framework's record: the owner hands on the record it was given and
    // not a copy.
    EXPECT_EQ(record, &m_FW.m_Record);
}

}  // namespace
