// The online-services exchange on both roads: over gateway sessions of the
// two setup services (a gateway double whose sessions the simulator's
// provisioning service answers) and as one HTTPS POST to the simulator
// (test authority), with the failures of each road.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "ByteArrayInputStream.h"
#include "DocumentPeer.h"
#include "GatewayDouble.h"
#include "OnlineServicesExchange.h"
#include "OnlineServicesResults.h"
#include "PeerProcess.h"
#include "PipeTestSupport.h"
#include "StringPtr.h"

namespace {

// A null pointer and a null string both read as "<null>", so a comparison with a missing value
// fails with a readable message. The returned std::string takes its characters before the
// temporary CMGStringPtr goes at the end of the statement.
std::string Str(const CMGString<char>* text)
{
    if (text == nullptr || text->IsNull())
        return "<null>";
    return CMGStringPtr<char>(*text).GetPointer();
}

// A file that cannot be opened gives an empty string and no error. A check that some text is
// absent therefore needs a check beside it that other text is present.
std::string FileText(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

const char kState[] = R"({
  "users": {"svc": "secret"},
  "accounts": [{"Key": "k7", "EmailAddress": "one@example.com", "Type": "IMAP", "Server": "imap.example.com"},
               {"Key": "k8", "EmailAddress": "two@example.com", "Type": "POP3"}],
  "settings": {"City": "Oulu", "Lang": "FI", "CanChangePwd": "true"},
  "response_codes": {"taken@example.com": 212}
})";

// What the reply reader answers for bytes that are no document.
DSRESULT ParserCode()
{
    // The expected code is obtained by running the reader on such bytes, so the tests hold no
    // number of their own for it. The text is a local declared before the array and the stream,
    // and so outlives both.
    std::string text = "this is no document";
    CByteArray bytes(reinterpret_cast<unsigned char*>(&text[0]), static_cast<long>(text.size()), true);
    CByteArrayInputStream in(&bytes);
    COnlineServicesRequestMap none(10);
    return ReadOnlineServicesReply(nullptr, none, &in);
}

// The settings argument is ignored: a new string with the same content comes back on each call.
CMGString<char>* TestDeviceID(CSettingsInterface*)
{
    return new CMGString<char>("device-1");
}

// A scratch folder of the test, with the provisioning state in it.
std::string ScratchWithState(const std::string& state)
{
    // A parameterised test has a slash in its name, which would ask for a nested folder.
    // "TheReplyOrItsAbsence/Whole" becomes "ols-TheReplyOrItsAbsence_Whole". The suite's name is
    // not part of it, so tests of equal name in two suites would share a folder.
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
        if (c == '/')
            c = '_';
    // CORVANED_ROOT must be set and name an existing folder, since mkdir makes just the last level
    // of the path.
    std::string dir = std::string(getenv("CORVANED_ROOT")) + "/ols-" + name;
    // The result is not looked at, so a folder left by an earlier run is used again and its
    // state.json is overwritten. The temporary stream closes at the end of its statement, so the
    // file is complete before the path is returned.
    mkdir(dir.c_str(), 0700);
    std::ofstream(dir + "/state.json") << state;
    return dir;
}

// ---- The gateway road ----

class GatewayRoadTest : public TransportFixture {
protected:
    // The gateway double is made first because the owner's record and the process worker both take
    // its raw pointer. As the worker it gets its turns while a request waits, which is how a reply
    // can arrive inside a blocking call. With the clock on test time, a reply wait is not measured
    // in real seconds.
    void SetUp() override
    {
        TransportFixture::SetUp();
        m_Dir = ScratchWithState(kState);
        m_Gateway.reset(new GatewayDouble(m_Dir + "/state.json"));
        m_Owner.m_Record.m_Gateway = m_Gateway.get();
        m_PlugIn.reset(new COnlineServicesPlugin(m_Owner));
        CQXMPlatformProcess::SetWorker(m_Gateway.get());
        CPlatformClock::SetTestTime(PLATFORMTIME{1300000000, 0});
        m_Validation.SetUserName("svc");
        m_Validation.SetPassword("secret");
    }
    // The client goes first and then the plug-in, the reverse of their making, and the worker is
    // cleared while the gateway double still exists. The worker, the clock and m_ReplySeconds are
    // shared by the whole process, so a value left behind would reach the next test.
    void TearDown() override
    {
        m_Client.reset();
        m_PlugIn.reset();
        CQXMPlatformProcess::SetWorker(nullptr);
        CPlatformClock::ClearTestTime();
        COnlineServicesContext::m_ReplySeconds = COnlineServicesContext::kReplySeconds;
        TransportFixture::TearDown();
    }
    // The client is made on first use, so a test can change the owner or the delivery beforehand.
    // Later calls return the same client, which the tests of session reuse and of Cancel() depend
    // on.
    COnlineServicesClient& Client()
    {
        if (!m_Client)
            m_Client.reset(new COnlineServicesClient(&m_Validation, &m_Server, &m_System));
        return *m_Client;
    }

    std::string m_Dir;
    // Declared before the owner and the plug-in, so it is destroyed after them: m_Owner's record
    // keeps a raw pointer to it.
    std::unique_ptr<GatewayDouble> m_Gateway;
    OwnerDouble m_Owner;
    std::unique_ptr<COnlineServicesPlugin> m_PlugIn;
    CUserValidation m_Validation;
    std::unique_ptr<COnlineServicesClient> m_Client;
};

TEST_F(GatewayRoadTest, AccountsComeOnTheNormalServiceAndTheSessionIsReused)
{
    CEmailAccountList accounts;
    ASSERT_EQ(Client().GetEmailAccounts(OSROUTE_GATEWAY, accounts), 0);
    ASSERT_EQ(accounts.GetCount(), 2u);
    CEmailAccount* first = nullptr;
    accounts.GetAt(0, first);
    EXPECT_EQ(Str(first->GetKey()), "k7");
    EXPECT_EQ(first->GetType(), ACCOUNTTYPE_IMAP);
    CAccountSettings settings;
    ASSERT_EQ(Client().GetAccountSettings(OSROUTE_GATEWAY, settings), 0);
    EXPECT_EQ(Str(settings.GetCity()), "Oulu");
    EXPECT_EQ(settings.GetCanChangePwd(), 1);
    // One global session, one session of service 5141, for both requests.
    EXPECT_EQ(m_Owner.m_GlobalSessions, 1);
    // One entry for two documents shows that the second request opened no new session. The owner
    // was still asked to connect for each request, hence the two entries in m_Connects, where 1 is
    // the normal mode and 2 the restricted one.
    EXPECT_EQ(m_Gateway->m_Services, (std::vector<MGServiceID>{5141}));
    EXPECT_EQ(m_Gateway->m_Documents.size(), 2u);
    EXPECT_EQ(m_Owner.m_Connects, (std::vector<int>{1, 1}));
    EXPECT_TRUE(Client().UsesGateway());
}

// The route with credentials gives the owner the name and password joined as "svc:secret", apart
// from the document, so the gateway sees a single document. The key the service assigns is written
// back into the caller's account.
TEST_F(GatewayRoadTest, SavingANewAccountHandsTheCredentialsOverFirst)
{
    CEmailAccount account;
    account.SetEmailAddress("new@example.com");
    account.SetEmailPwd("mailpw");
    ASSERT_EQ(Client().SaveEmailAccount(OSROUTE_GATEWAY_CREDENTIALS, account), 0);
    EXPECT_EQ(Str(account.GetKey()), "k1");
    EXPECT_EQ(account.GetStatus(), 1);
    EXPECT_EQ(Str(m_Owner.m_Credentials.Get()), "svc:secret");
    ASSERT_EQ(m_Gateway->m_Documents.size(), 1u);
    std::vector<std::string> lines = ReadRequestWithPeer(m_Gateway->m_Documents[0]);
    ASSERT_EQ(lines.size(), 1u);
    // Searching backwards from position 0 can match at the very start or not at all, so this is a
    // prefix test; further fields such as the password may follow.
    EXPECT_EQ(lines[0].rfind("AddEmailAcct\tEmailAccount\tEmailAddress=new@example.com", 0), 0u) << lines[0];
    // A refusal of the service comes back in the account.
    CEmailAccount taken;
    taken.SetEmailAddress("taken@example.com");
    // The result 0 says that the exchange itself worked. The refusal is read from the account:
    // status 2, with the code 212 that kState lists for this address.
    ASSERT_EQ(Client().SaveEmailAccount(OSROUTE_GATEWAY_CREDENTIALS, taken), 0);
    EXPECT_EQ(taken.GetStatus(), 2);
    EXPECT_EQ(taken.GetResponseCode(), 212);
}

TEST_F(GatewayRoadTest, TheRestrictedRouteUsesItsServiceAfterClosingTheNormalOne)
{
    CAccountSettings settings;
    ASSERT_EQ(Client().GetAccountSettings(OSROUTE_GATEWAY, settings), 0);
    ASSERT_EQ(Client().GetServiceCodes(OSROUTE_RESTRICTED, settings), 0);
    // Changing to the restricted route ends the normal global session with code 1 before the
    // second connect. The two services then appear in the order 5141, 6165.
    EXPECT_EQ(m_Owner.m_EndCodes, (std::vector<DSRESULT>{1}));
    EXPECT_EQ(m_Owner.m_Connects, (std::vector<int>{1, 2}));
    EXPECT_EQ(m_Gateway->m_Services, (std::vector<MGServiceID>{5141, 6165}));
    EXPECT_EQ(Client().GetExchange().GetLastGatewayRoute(), OSROUTE_RESTRICTED);
}

// The open result 0x0E02 is turned into ONDEVICESETUP_AUTHREFUSED, while another failure, here
// 0x1B0D, reaches the caller unchanged. The second call uses the same client, so a refused open
// must not stop a later attempt.
TEST_F(GatewayRoadTest, ARefusedRestrictedOpenIsAnAuthenticationRefusal)
{
    m_Owner.m_RestrictedResult = 0x0E02;
    CAccountSettings settings;
    EXPECT_EQ(Client().GetServiceCodes(OSROUTE_RESTRICTED, settings), ONDEVICESETUP_AUTHREFUSED);
    EXPECT_TRUE(m_Gateway->m_Documents.empty());
    m_Owner.m_RestrictedResult = 0x1B0D;
    EXPECT_EQ(Client().GetServiceCodes(OSROUTE_RESTRICTED, settings), 0x1B0D);
}

TEST_F(GatewayRoadTest, AccountsAndSettingsGoInOneDocument)
{
    CEmailAccountList accounts;
    CAccountSettings settings;
    ASSERT_EQ(Client().GetEmailAccountsAndSettings(OSROUTE_GATEWAY, accounts, settings), 0);
    EXPECT_EQ(accounts.GetCount(), 2u);
    EXPECT_EQ(Str(settings.GetLang()), "FI");
    ASSERT_EQ(m_Gateway->m_Documents.size(), 1u);
    // Both operations travel in a single document, in the order accounts, then settings. The peer
    // prints "<empty>" for an operation that carries no element.
    EXPECT_EQ(ReadRequestWithPeer(m_Gateway->m_Documents[0]),
              (std::vector<std::string>{"GetEmailAccts\t<empty>", "GetAcctSettings\t<empty>"}));
}

// The call returns 0 for a right and for a wrong password, because both are answers of the
// service. The verdict is in the record: status 1 with 210, or status 2 with 550. The client holds
// a pointer to m_Validation, so the changed password is used without making a new client.
TEST_F(GatewayRoadTest, VerificationReportsToTheValidationRecord)
{
    ASSERT_EQ(Client().VerifyCredentials(OSROUTE_GATEWAY), 0);
    EXPECT_EQ(m_Validation.GetStatus(), 1);
    EXPECT_EQ(m_Validation.GetResponseCode(), 210);
    m_Validation.SetPassword("wrong");
    ASSERT_EQ(Client().VerifyCredentials(OSROUTE_GATEWAY), 0);
    EXPECT_EQ(m_Validation.GetStatus(), 2);
    EXPECT_EQ(m_Validation.GetResponseCode(), 550);
}

struct DeliveryCase {
    const char* name;
    Delivery delivery;
    // The value -1 is a marker for "whatever ParserCode() gives"; other values are compared as
    // they stand.
    DSRESULT result;
    uint32_t accounts;
};

class GatewayDeliveryTest : public GatewayRoadTest, public testing::WithParamInterface<DeliveryCase> {};

TEST_P(GatewayDeliveryTest, TheReplyOrItsAbsence)
{
    const DeliveryCase& c = GetParam();
    // Shortens the wait to three seconds of the test clock, which the NoAnswer case has to run
    // out. TearDown puts the usual value back.
    COnlineServicesContext::m_ReplySeconds = 3;
    m_Gateway->m_Delivery = c.delivery;
    CEmailAccountList accounts;
    EXPECT_EQ(Client().GetEmailAccounts(OSROUTE_GATEWAY, accounts), c.result == -1 ? ParserCode() : c.result);
    EXPECT_EQ(accounts.GetCount(), c.accounts);
}

// The first three cases differ in when and in what pieces the same reply comes, and must give the
// same two accounts. Oversize, an end without data and silence share one result, while bytes that
// are no document keep the parser's code. The lambda makes the case name the suffix of the test's
// name, and so of its folder.
INSTANTIATE_TEST_SUITE_P(
    Deliveries, GatewayDeliveryTest,
    testing::Values(DeliveryCase{"Whole", Delivery::Whole, 0, 2},
                    DeliveryCase{"BeforeTheWait", Delivery::Immediately, 0, 2},
                    DeliveryCase{"OneBytePieces", Delivery::OneBytePieces, 0, 2},
                    DeliveryCase{"Oversize", Delivery::Oversize, ONDEVICESETUP_NOREPLY, 0},
                    DeliveryCase{"NotADocument", Delivery::NotADocument, -1, 0},
                    DeliveryCase{"EndedWithoutData", Delivery::EndWithoutData, ONDEVICESETUP_NOREPLY, 0},
                    DeliveryCase{"NoAnswer", Delivery::Nothing, ONDEVICESETUP_NOREPLY, 0}),
    [](const testing::TestParamInfo<DeliveryCase>& info) { return std::string(info.param.name); });

TEST_F(GatewayRoadTest, ASessionEndedWithoutDataGivesTheGlobalSessionsError)
{
    m_Gateway->m_Delivery = Delivery::EndWithoutData;
    // An error in the global session's record takes the place of ONDEVICESETUP_NOREPLY, which the
    // same delivery gives in the EndedWithoutData case above.
    m_Owner.m_Record.m_Error = 0x1E05;
    CEmailAccountList accounts;
    EXPECT_EQ(Client().GetEmailAccounts(OSROUTE_GATEWAY, accounts), 0x1E05);
    EXPECT_EQ(m_Gateway->m_Released, 1);
    // The next request starts a session afresh.
    m_Gateway->m_Delivery = Delivery::Whole;
    m_Owner.m_Record.m_Error = 0;
    EXPECT_EQ(Client().GetEmailAccounts(OSROUTE_GATEWAY, accounts), 0);
    // The ended session is not taken up again: the second request adds a session, which makes two.
    EXPECT_EQ(m_Gateway->m_Sessions.size(), 2u);
}

// The gateway fails the global session whose reply the plug-in refused as
// too long; the request still reads it as no reply.
TEST_F(GatewayRoadTest, AnOversizeReplyIsNoReplyWhateverTheGlobalSessionSays)
{
    m_Gateway->m_Delivery = Delivery::Oversize;
    m_Owner.m_Record.m_Error = STREAM_ERROR;
    CEmailAccountList accounts;
    EXPECT_EQ(Client().GetEmailAccounts(OSROUTE_GATEWAY, accounts), ONDEVICESETUP_NOREPLY);
    // The single entry shows that the plug-in's own receive returned STREAM_ERROR, once. The
    // request must not pass that code on, although an error in the record does win when a session
    // ends without data.
    EXPECT_EQ(m_Gateway->m_ReceiveResults, std::vector<DSRESULT>{STREAM_ERROR});
    EXPECT_EQ(accounts.GetCount(), 0u);
}

TEST_F(GatewayRoadTest, AGoneGlobalSessionCannotCarryARequest)
{
    CEmailAccountList accounts;
    ASSERT_EQ(Client().GetEmailAccounts(OSROUTE_GATEWAY, accounts), 0);
    // The first request leaves a working session behind, so the failure of the second comes from
    // the global session going away and not from a failed start.
    m_Owner.m_Record.m_Gone = true;
    EXPECT_EQ(Client().GetEmailAccounts(OSROUTE_GATEWAY, accounts), ONDEVICESETUP_COULDNOTREQUEST);
}

TEST_F(GatewayRoadTest, CancelWakesTheWaitingRequestAndClosesThePipes)
{
    // Gives Cancel() a pipe to close; without it the count of 0 at the end would prove nothing.
    Open("http://127.0.0.1:9/pipe");
    ASSERT_EQ(CTransport::GetPipeCount(), 1u);
    m_Gateway->m_Delivery = Delivery::Nothing;
    int turns = 0;
    // This runs inside the wait of GetEmailAccounts below, so Cancel() is called on the same
    // client while its request is still on the stack. The test for exactly 2 makes it happen once,
    // however many turns follow.
    m_Gateway->m_OnWork = [&] {
        if (++turns == 2)
            Client().Cancel();
    };
    CEmailAccountList accounts;
    EXPECT_EQ(Client().GetEmailAccounts(OSROUTE_GATEWAY, accounts), ONDEVICESETUP_NOREPLY);
    // Woken at once: the clock moved only for the turns before the cancel.
    EXPECT_LT(turns, 5);
    EXPECT_EQ(CTransport::GetPipeCount(), 0u);
}

TEST_F(GatewayRoadTest, ApplicationsGetTheirOwnContextsAndTheLastTakesTheConnection)
{
    std::unique_ptr<COnlineServicesMGApp> first(new COnlineServicesMGApp());
    std::unique_ptr<COnlineServicesMGApp> second(new COnlineServicesMGApp());
    // The IDs are compared with each other, so the test does not depend on where the numbering
    // starts.
    EXPECT_EQ(second->GetID(), first->GetID() + 1);
    EXPECT_EQ(m_PlugIn->GetContextCount(), 2u);
    first.reset();
    // The connection is shared: it stays while one application is left and is given up when the
    // last one goes.
    EXPECT_EQ(m_Owner.m_Disconnects, 0);
    second.reset();
    EXPECT_EQ(m_Owner.m_Disconnects, 1);
    EXPECT_EQ(m_PlugIn->GetContextCount(), 0u);
}

TEST_F(GatewayRoadTest, SessionsTheGatewayStartsOrThatNoContextOwnsAreRefused)
{
    // A session that belongs to no context. Both service plug-ins must refuse it, and the refusal
    // must not create a context as a side effect.
    SessionDouble stranger(*m_Gateway, 99, nullptr);
    EXPECT_EQ(m_PlugIn->GetServicePlugIn(1).StartSession(m_Gateway.get(), &stranger), GLOBALSESSION_NOTACCEPTED);
    EXPECT_EQ(m_PlugIn->GetServicePlugIn(2).StartSession(m_Gateway.get(), &stranger), GLOBALSESSION_NOTACCEPTED);
    EXPECT_EQ(m_PlugIn->GetContextCount(), 0u);
    CByteVectorInputStream data(std::string("<AccountSetup/>"));
    EXPECT_EQ(m_PlugIn->GetServicePlugIn(1).Receive(m_Gateway.get(), &stranger, &data, true), ONDEVICESETUP_NOCONTEXT);
    // Refused data stays unread: the stream still stands at its first byte.
    EXPECT_EQ(data.PeekByte(), '<');
}

// ---- The direct road ----

class DirectRoadTest : public TransportFixture {
protected:
    void SetUp() override
    {
        TransportFixture::SetUp();
        CConnectionSettings::SetDeviceIDSource(&TestDeviceID);
        m_System.SetSetting(0x1000001, 5u);
        m_System.SetSetting(0x1000002, 5u);
        m_System.SetSetting(0x1000003, 5u);
        // The gateway's own address: the direct road must not take its pipe.
        CMGString<char> gateway("https://gateway.invalid/mg");
        // Names under .invalid are reserved never to resolve, so a request that used this address
        // by mistake would fail instead of reaching a server.
        m_Server.SetSetting(0x22000001, &gateway);
    }
    // The client is closed while the simulator still runs. The device ID source is static and is
    // cleared so that it does not reach the next test.
    void TearDown() override
    {
        m_Client.reset();
        m_Sim.Stop();
        CConnectionSettings::SetDeviceIDSource(nullptr);
        TransportFixture::TearDown();
    }

    // Call this before the first request, since it stores the address and the trust anchor the
    // client connects with. It returns void because the ASSERT macros need that, and a failed one
    // leaves this function, not the calling test.
    void StartSimulator(const std::string& state)
    {
        m_Dir = ScratchWithState(state);
        m_Log = m_Dir + "/log.json";
        ASSERT_TRUE(m_Sim.Start({CORVANE_PYTHON, CORVANE_GATEWAYSIM, "provisioning", "https", "--state",
                                 m_Dir + "/state.json", "--ols-path", "svc/ols", "--cert-dir", m_Dir, "--log", m_Log,
                                 "--time-limit", std::to_string(kPeerLifetimeSeconds)}));
        size_t at = m_Sim.ReadyLine().find("\"port\": ");
        ASSERT_NE(at, std::string::npos);
        // The port is known once the simulator has announced it. The searched text is 8 characters
        // long, so the number starts at +8, and atoi stops at the first character that is no
        // digit: "port": 40123, gives 40123.
        int port = atoi(m_Sim.ReadyLine().c_str() + at + 8);
        CMGString<char> address(("127.0.0.1:" + std::to_string(port) + "/svc/ols").c_str());
        m_Server.SetSetting(COnlineServicesServerSettings::kOnlineServicesAddress, &address);
        CMGString<char> anchor((m_Dir + "/ca.der").c_str());
        m_System.SetSetting(0x2000018, &anchor);
    }
    COnlineServicesClient& Client()
    {
        if (!m_Client)
            m_Client.reset(new COnlineServicesClient(&m_Validation, &m_Server, &m_System));
        return *m_Client;
    }

    std::string m_Dir;
    std::string m_Log;
    PeerProcess m_Sim;
    CUserValidation m_Validation;
    std::unique_ptr<COnlineServicesClient> m_Client;
};

TEST_F(DirectRoadTest, TheWholeDocumentGoesInOnePostOverVerifiedTLS)
{
    StartSimulator(kState);
    CEmailAccountList accounts;
    CAccountSettings settings;
    ASSERT_EQ(Client().GetEmailAccountsAndSettings(OSROUTE_DIRECT, accounts, settings), 0);
    EXPECT_EQ(accounts.GetCount(), 2u);
    EXPECT_EQ(Str(settings.GetCity()), "Oulu");
    EXPECT_TRUE(Client().GetExchange().IsDirectConnected());
    EXPECT_FALSE(Client().UsesGateway());
    // The next request goes on the connected pipe.
    CEmailAccount account;
    account.SetEmailAddress("new@example.com");
    account.SetEmailPwd("mailpw");
    ASSERT_EQ(Client().SaveEmailAccount(OSROUTE_DIRECT, account), 0);
    EXPECT_EQ(Str(account.GetKey()), "k1");
    // Two requests and still one pipe: the second POST went over the connection of the first.
    EXPECT_EQ(CTransport::GetPipeCount(), 1u);
    std::string log = FileText(m_Log);
    EXPECT_NE(log.find("\"method\": \"POST\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"target\": \"/svc/ols\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"op\": \"GetEmailAccts\""), std::string::npos) << log;
    EXPECT_LT(log.find("\"op\": \"GetEmailAccts\""), log.find("\"op\": \"GetAcctSettings\""));
    // The masked field proves that the password's element was sent and logged, which gives the
    // next check its meaning: the clear text must be nowhere in the log.
    EXPECT_NE(log.find("\"EmailPwd\": \"****\""), std::string::npos) << log;
    EXPECT_EQ(log.find("mailpw"), std::string::npos) << log;
    EXPECT_EQ(log.find("\"error\""), std::string::npos) << log;
}

TEST_F(DirectRoadTest, AnOversizeReplyIsNoReplyAndTheRoadCloses)
{
    StartSimulator(R"({"accounts": [{"Key": "k1"}], "behaviour": {"post": "oversize"}})");
    CEmailAccountList accounts;
    EXPECT_EQ(Client().GetEmailAccounts(OSROUTE_DIRECT, accounts), ONDEVICESETUP_NOREPLY);
    // An oversize reply also ends the connection, so the next request cannot read the rest of the
    // old reply as its own.
    EXPECT_FALSE(Client().GetExchange().IsDirectConnected());
    EXPECT_EQ(CTransport::GetPipeCount(), 0u);
}

TEST_F(DirectRoadTest, AReplyThatIsNoDocumentGivesTheParsersCode)
{
    StartSimulator(R"({"behaviour": {"post": "not_a_document"}})");
    CEmailAccountList accounts;
    EXPECT_EQ(Client().GetEmailAccounts(OSROUTE_DIRECT, accounts), ParserCode());
}

// No simulator is started, so the address setting stays unset. The request fails with 285 before a
// pipe is opened.
TEST_F(DirectRoadTest, WithoutTheAddressThereIsNoDestination)
{
    CEmailAccountList accounts;
    EXPECT_EQ(Client().GetEmailAccounts(OSROUTE_DIRECT, accounts), 285);
    EXPECT_EQ(CTransport::GetPipeCount(), 0u);
}

TEST_F(DirectRoadTest, ReadingWithoutAConnectionGivesNoConnection)
{
    CRefPtr<COnlineServicesExchange> exchange(new COnlineServicesExchange(&m_Server, &m_System));
    // The entry with operation 0 ends the list. The exchange is fresh and has never connected, so
    // the missing connection is reported before the pairs matter.
    const COnlineServicesPair pairs[] = {{OSOP_GetEmailAccts, nullptr}, {0, nullptr}};
    EXPECT_EQ(exchange->ReadResponse(nullptr, pairs), ONDEVICESETUP_NOCONNECTION);
}

TEST(OnlineServicesServerSettingsTest, TheOverlayActsOnlyWhileActive)
{
    CTestSettings settings;
    CMGString<char> gateway("https://gateway.invalid/mg");
    CMGString<char> put("PUT");
    CMGString<char> address("ols.example.com:8443/x");
    settings.SetSetting(0x22000001, &gateway);
    settings.SetSetting(0x2200000b, &put);
    settings.SetSetting(0x2100000c, 1u);
    settings.SetSetting(0x22200016, &address);
    COnlineServicesServerSettings overlay(&settings);
    // The overlay hands out a string that the caller must delete. Starting from nullptr makes a
    // setting that is not there read as "<null>".
    auto text = [&](SettingID id) {
        CMGString<char>* value = nullptr;
        overlay.GetSetting(id, value);
        std::string result = Str(value);
        delete value;
        return result;
    };
    // 7 is neither of the expected values, so a first read that left the variable untouched would
    // be noticed.
    uint32_t retry = 7;
    EXPECT_EQ(text(0x22000001), "https://gateway.invalid/mg");
    EXPECT_EQ(text(0x2200000b), "PUT");
    overlay.GetSetting(0x2100000c, retry);
    EXPECT_EQ(retry, 1u);
    overlay.SetActive(true);
    // While active, the overlay builds the address from setting 0x22200016, forces POST over the
    // stored PUT, and answers 0 where 1 is stored. The underlying settings are not changed.
    EXPECT_EQ(text(0x22000001), "https://ols.example.com:8443/x");
    EXPECT_EQ(text(0x2200000b), "POST");
    overlay.GetSetting(0x2100000c, retry);
    EXPECT_EQ(retry, 0u);
}

struct DirectRetryCase {
    DSRESULT connect;
    // Number of connections made in total, the first try included: 4 means three repeats.
    int made;
};

class DirectRetryTest : public TransportFixture, public testing::WithParamInterface<DirectRetryCase> {};

TEST_P(DirectRetryTest, FourTriesWhileRetryableAndNoneAfterAnyOtherError)
{
    CPipe::SetConnectionFactory(&FakeConnection::Make);
    CConnectionSettings::SetDeviceIDSource(&TestDeviceID);
    FakeWire::s_ConnectResult = GetParam().connect;
    CMGString<char> address("127.0.0.1:9/ols");
    m_Server.SetSetting(COnlineServicesServerSettings::kOnlineServicesAddress, &address);
    {
        // The inner block destroys the client before the pipes are counted and before the device
        // ID source is cleared.
        CUserValidation validation;
        COnlineServicesClient client(&validation, &m_Server, &m_System);
        CEmailAccountList accounts;
        // The caller gets the connect error itself, also after the last of several tries.
        EXPECT_EQ(client.GetEmailAccounts(OSROUTE_DIRECT, accounts), GetParam().connect);
        EXPECT_FALSE(client.GetExchange().IsDirectConnected());
    }
    EXPECT_EQ(FakeWire::s_Made, GetParam().made);
    EXPECT_EQ(CTransport::GetPipeCount(), 0u);
    CConnectionSettings::SetDeviceIDSource(nullptr);
}

// Of these results 0x141 alone is retried; the other two must end the request at the first
// connection.
INSTANTIATE_TEST_SUITE_P(Results, DirectRetryTest,
                         testing::Values(DirectRetryCase{0x141, 4}, DirectRetryCase{SOCKET_CANNOTCONNECT, 1},
                                         DirectRetryCase{0x1F03, 1}));

}  // namespace

namespace {

class DirectSocketErrorTest : public TransportFixture {};

// A socket failure closes the road; the next cycle connects afresh.
TEST_F(DirectSocketErrorTest, AWriteFailureClosesTheRoad)
{
    CPipe::SetConnectionFactory(&FakeConnection::Make);
    CConnectionSettings::SetDeviceIDSource(&TestDeviceID);
    CMGString<char> address("127.0.0.1:9/ols");
    m_Server.SetSetting(COnlineServicesServerSettings::kOnlineServicesAddress, &address);
    {
        CUserValidation validation;
        COnlineServicesClient client(&validation, &m_Server, &m_System);
        CEmailAccountList accounts;
        FakeWire::s_WriteResult = SOCKET_CANNOTWRITE;
        EXPECT_EQ(client.GetEmailAccounts(OSROUTE_DIRECT, accounts), SOCKET_CANNOTWRITE);
        EXPECT_FALSE(client.GetExchange().IsDirectConnected());
        // A failed write is not repeated on a new connection within the same request, unlike a
        // retryable connect error.
        EXPECT_EQ(FakeWire::s_Made, 1);
        FakeWire::s_WriteResult = 0;
        FakeWire::s_Incoming = "<AccountSetup><Response Op=\"GetEmailAccts\"><EmailAccount Key=\"k\"/></Response>"
                               "</AccountSetup>";
        // The length must be that of the body set just above, so it has to be worked out again
        // whenever s_Incoming changes.
        FakeWire::s_ContentLength = static_cast<int32_t>(FakeWire::s_Incoming.size());
        EXPECT_EQ(client.GetEmailAccounts(OSROUTE_DIRECT, accounts), 0);
        EXPECT_EQ(accounts.GetCount(), 1u);
        // The second connection shows that the failed one was dropped and that the same client
        // recovers without being made anew.
        EXPECT_EQ(FakeWire::s_Made, 2);
    }
    CConnectionSettings::SetDeviceIDSource(nullptr);
}

}  // namespace
