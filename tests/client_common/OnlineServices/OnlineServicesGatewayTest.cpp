// The online-services exchange and plug-in over the whole gateway, against
// the gateway simulator's provisioning service on 127.0.0.1: requests in
// sessions of 5141 and 6165 inside an online-services global session, the
// ways a reply may come or fail to, a session the gateway starts, and a
// cancel in the middle of a wait.
#include <gtest/gtest.h>

#include <string>

#include "IPPipeRestrictedSettings.h"
#include "OnlineServicesResults.h"
#include "RealGatewayFixture.h"
#include "StringPtr.h"

namespace {

const char kState[] = R"({
  "users": {"svc": "secret"},
  "accounts": [{"Key": "k7", "EmailAddress": "one@example.com", "Type": "IMAP", "Server": "imap.example.com"},
               {"Key": "k8", "EmailAddress": "two@example.com", "Type": "POP3"}],
  "settings": {"City": "Oulu", "Lang": "FI", "CanChangePwd": "true"}
})";

std::string Str(const CMGString<char>* text)
{
    if (text == nullptr || text->IsNull())
        return "<null>";
    return CMGStringPtr<char>(*text).GetPointer();
}

class OnlineServicesGatewayTest : public RealGatewayFixture {
protected:
    void SetUp() override
    {
        RealGatewayFixture::SetUp();
        m_Validation.SetUserName("svc");
        m_Validation.SetPassword("secret");
    }
};

TEST_F(OnlineServicesGatewayTest, AccountsComeOnTheNormalServiceAndTheNextRequestReusesItsSession)
{
    Start(kState);
    SetUserCredentials("svc", "secret");
    CEmailAccountList accounts;
    ASSERT_EQ(Client().GetEmailAccounts(OSROUTE_GATEWAY, accounts), 0) << SimLog() << DeviceLog();
    ASSERT_EQ(accounts.GetCount(), 2u);
    CEmailAccount* first = nullptr;
    accounts.GetAt(0, first);
    EXPECT_EQ(Str(first->GetKey()), "k7");
    EXPECT_EQ(Str(first->GetServer()), "imap.example.com");
    CAccountSettings settings;
    ASSERT_EQ(Client().GetAccountSettings(OSROUTE_GATEWAY, settings), 0) << SimLog() << DeviceLog();
    EXPECT_EQ(Str(settings.GetCity()), "Oulu");
    const std::string log = SimLog();
    EXPECT_EQ(Occurrences(log, "\"service\": 5141"), 3) << log;
    EXPECT_EQ(Occurrences(log, "\"by\": \"device\""), 1) << "one session carried both requests\n" << log;
    EXPECT_NE(log.find("\"streams_in\": 2"), std::string::npos) << log;
    EXPECT_EQ(m_Owner.m_Records.size(), 1u);
}


// The credentials of the request go to the connection before it signs on:
// the pipe asks for them and the gateway receives them.
TEST_F(OnlineServicesGatewayTest, SavingAnAccountHandsTheCredentialsToTheConnectionFirst)
{
    Start(kState);
    CEmailAccount account;
    account.SetEmailAddress("new@example.com");
    account.SetEmailPwd("mailpw");
    ASSERT_EQ(Client().SaveEmailAccount(OSROUTE_GATEWAY_CREDENTIALS, account), 0) << SimLog() << DeviceLog();
    EXPECT_EQ(Str(account.GetKey()), "k1");
    EXPECT_EQ(account.GetStatus(), 1);
    EXPECT_EQ(m_Owner.m_CredentialsTaken, 1);
    const std::string log = SimLog();
    EXPECT_NE(log.find("\"svc\""), std::string::npos) << "the user's name in the sign-on\n" << log;
    EXPECT_NE(log.find("AddEmailAcct"), std::string::npos) << log;
    // The next request goes in the same session of the same connection.
    CEmailAccountList accounts;
    ASSERT_EQ(Client().GetEmailAccounts(OSROUTE_GATEWAY_CREDENTIALS, accounts), 0) << SimLog() << DeviceLog();
    EXPECT_EQ(accounts.GetCount(), 3u);
    EXPECT_EQ(m_Owner.m_Connections, 1);
    EXPECT_EQ(Occurrences(SimLog(), "\"by\": \"device\""), 1) << SimLog() << DeviceLog();
}

// The restricted route signs on with the restricted account and asks
// service 6165; a gateway that refuses that account is an authentication
// refusal, and nothing is sent.
struct RestrictedCase {
    const char* name;
    const char* authType;
    DSRESULT result;
    int requests;
};

class RestrictedRouteTest : public OnlineServicesGatewayTest, public testing::WithParamInterface<RestrictedCase> {};

TEST_P(RestrictedRouteTest, TheRestrictedServiceOrItsRefusal)
{
    const RestrictedCase& c = GetParam();
    Start(kState, {""}, {c.authType});
    CAccountSettings settings;
    EXPECT_EQ(Client().GetServiceCodes(OSROUTE_RESTRICTED, settings), c.result) << SimLog() << DeviceLog();
    const std::string log = SimLog();
    EXPECT_EQ(Occurrences(log, "\"reply\": \""), c.requests) << log;
    EXPECT_EQ(log.find("\"service\": 6165") != std::string::npos, c.requests > 0) << log;
    EXPECT_EQ(log.find("\"service\": 5141"), std::string::npos) << log;
    EXPECT_NE(log.find("\"render\": \"AUTH("), std::string::npos) << "the gateway answered the sign-on\n" << log;
}

INSTANTIATE_TEST_SUITE_P(Answers, RestrictedRouteTest,
                         testing::Values(RestrictedCase{"Accepted", "0", 0, 1},
                                         RestrictedCase{"Refused", "6", ONDEVICESETUP_AUTHREFUSED, 0}),
                         [](const testing::TestParamInfo<RestrictedCase>& info) { return std::string(info.param.name); });

// From the normal route to the restricted one: the normal context closes
// with code 1, and the restricted request goes on a restricted connection.
TEST_F(OnlineServicesGatewayTest, AModeChangeClosesTheNormalContextFirst)
{
    Start(kState);
    SetUserCredentials("svc", "secret");
    CAccountSettings settings;
    ASSERT_EQ(Client().GetAccountSettings(OSROUTE_GATEWAY, settings), 0) << SimLog() << DeviceLog();
    ASSERT_EQ(Client().GetServiceCodes(OSROUTE_RESTRICTED, settings), 0) << SimLog() << DeviceLog();
    EXPECT_EQ(m_Owner.m_EndCodes, std::vector<DSRESULT>{1});
    EXPECT_EQ(m_Owner.m_Requests, (std::vector<int>{1, 2}));
    const std::string log = SimLog();
    EXPECT_EQ(Occurrences(log, "\"index\": "), 2) << log;
    const size_t second = log.find("\"index\": 1");
    EXPECT_NE(log.find("\"service\": 6165", second), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("\"text\": \"") + CIPPipeRestrictedSettings::kUserName + "\"", second),
              std::string::npos)
        << log;
    EXPECT_EQ(Client().GetExchange().GetLastGatewayRoute(), OSROUTE_RESTRICTED);
}

// What the request gives for each way the provisioning service answers.
struct ReplyCase {
    const char* name;
    const char* reply;
    DSRESULT result;
    uint32_t accounts;
    bool silent;  // nothing comes: the wait runs out on the test clock
};

class ReplyTest : public OnlineServicesGatewayTest, public testing::WithParamInterface<ReplyCase> {};

// Moves the test clock on with every turn of the pump.
class ClockWorker : public CProcessWorker {
public:
    void DoWork(int32_t) override { CPlatformClock::AdvanceTestTime(250); }
};

TEST_P(ReplyTest, TheReplyOrItsAbsence)
{
    const ReplyCase& c = GetParam();
    Start(kState, {std::string(R"("replies": {"5141": [")") + c.reply + R"(", "normal"]})"});
    SetUserCredentials("svc", "secret");
    // A reply that comes is waited for however slow the machine; only the
    // silent cases run their wait out, on the test clock.
    COnlineServicesContext::m_ReplySeconds = c.silent ? 3 : kOutcomeDeadlineMs / 1000;
    ClockWorker clock;
    if (c.silent) {
        CPlatformClock::SetTestTime(PLATFORMTIME{1700000000u, 0});
        CQXMPlatformProcess::SetWorker(&clock);
    }
    CEmailAccountList accounts;
    EXPECT_EQ(Client().GetEmailAccounts(OSROUTE_GATEWAY, accounts), c.result) << SimLog() << DeviceLog();
    EXPECT_EQ(accounts.GetCount(), c.accounts);
    CQXMPlatformProcess::SetWorker(nullptr);
    EXPECT_NE(SimLog().find(std::string("\"reply\": \"") + c.reply + "\""), std::string::npos) << SimLog() << DeviceLog();
    EXPECT_EQ(m_PlugIn->GetContextCount(), 1u);
    // Whatever became of it, the next request is answered.
    CEmailAccountList again;
    EXPECT_EQ(Client().GetEmailAccounts(OSROUTE_GATEWAY, again), 0) << SimLog() << DeviceLog();
    EXPECT_EQ(again.GetCount(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyTest,
    testing::Values(ReplyCase{"OneBytePieces", "bytes", 0, 2, false},
                    ReplyCase{"Oversize", "oversize", ONDEVICESETUP_NOREPLY, 0, false},
                    ReplyCase{"EndedWithoutData", "end", ONDEVICESETUP_NOREPLY, 0, false},
                    ReplyCase{"NoAnswer", "none", ONDEVICESETUP_NOREPLY, 0, true},
                    ReplyCase{"InASessionOfTheGateway", "gateway_session", GLOBALSESSION_NOTACCEPTED, 0, true}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// A session the gateway starts on a setup service is refused: the gateway
// is told to clear it, and the connection carries on.
TEST_F(OnlineServicesGatewayTest, ASessionTheGatewayStartsIsClearedOnTheGateway)
{
    Start(kState, {R"("replies": {"5141": ["gateway_session"]})"});
    SetUserCredentials("svc", "secret");
    CPlatformClock::SetTestTime(PLATFORMTIME{1700000000u, 0});
    ClockWorker clock;
    CQXMPlatformProcess::SetWorker(&clock);
    CEmailAccountList accounts;
    EXPECT_EQ(Client().GetEmailAccounts(OSROUTE_GATEWAY, accounts), GLOBALSESSION_NOTACCEPTED) << SimLog();
    CQXMPlatformProcess::SetWorker(nullptr);
    auto gatewaySessionState = [&] {
        const std::string log = SimLog();
        size_t at = log.find("\"by\": \"gateway\"");
        at = at == std::string::npos ? at : log.find("\"state\": \"", at);
        return at == std::string::npos ? std::string() : log.substr(at + 10, log.find('"', at + 10) - at - 10);
    };
    EXPECT_TRUE(LoopUntil([&] { return gatewaySessionState() == "ended by the device"; }))
        << gatewaySessionState() << "\n" << SimLog() << DeviceLog();
    EXPECT_EQ(m_PlugIn->GetContextCount(), 1u);
    EXPECT_TRUE(m_Owner.m_Connected);
}

// A cancel wakes the waiting request at once and closes the pipes; the
// next request connects again.
TEST_F(OnlineServicesGatewayTest, CancelWakesTheRequestAndTheNextConnects)
{
    Start(kState, {R"("replies": {"5141": ["none"]})", ""});
    SetUserCredentials("svc", "secret");
    // The test clock stands still: only the cancel can end the wait.
    COnlineServicesContext::m_ReplySeconds = 20;
    CPlatformClock::SetTestTime(PLATFORMTIME{1700000000u, 0});
    struct CancelWorker : CProcessWorker {
        std::function<void()> m_Check;
        void DoWork(int32_t) override { m_Check(); }
    } worker;
    bool cancelled = false;
    worker.m_Check = [&] {
        if (!cancelled && SimLog().find("\"reply\": \"none\"") != std::string::npos) {
            cancelled = true;
            Client().Cancel();
        }
    };
    CQXMPlatformProcess::SetWorker(&worker);
    CEmailAccountList accounts;
    EXPECT_EQ(Client().GetEmailAccounts(OSROUTE_GATEWAY, accounts), ONDEVICESETUP_NOREPLY) << SimLog() << DeviceLog();
    CQXMPlatformProcess::SetWorker(nullptr);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(CTransport::GetPipeCount(), 0u);
    EXPECT_TRUE(LoopUntil([&] { return !m_Owner.m_Connected; }));
    ASSERT_EQ(Client().GetEmailAccounts(OSROUTE_GATEWAY, accounts), 0) << SimLog() << DeviceLog();
    EXPECT_EQ(accounts.GetCount(), 2u);
    EXPECT_EQ(m_Owner.m_Connections, 2);
}

}  // namespace
