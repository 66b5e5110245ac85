// Client deployment: reply trees from the simulator's writer, request
// addresses, and whole questions over HTTPS to the simulator's
// client-deployment service (test authority), over an in-memory connection
// for the connect retries, and with the phone stand-in for the home network.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "ByteArrayInputStream.h"
#include "ClientDeploymentImplementor.h"
#include "ClientDeploymentRequests.h"
#include "DocumentPeer.h"
#include "PeerProcess.h"
#include "Phone.h"
#include "PipeTestSupport.h"
#include "PlatformBus.h"
#include "PlatformDBus.h"
#include "StringPtr.h"
#include "Time.h"

namespace {

// A std::string cannot be built from a null pointer, so a string without a buffer gets a visible
// word instead.
std::string Str(const CMGString<char>& text)
{
    const char* chars = CMGStringPtr<char>(text).GetPointer();
    return chars ? chars : "<null>";
}

// Feeds a document to the reply reader from memory, without a connection. The array wants writable
// bytes, hence the casts. A tree that already holds a reply has to be cleared before it is passed
// in again.
DSRESULT Parse(const std::string& document, CClientDeploymentTree& tree)
{
    CByteArray array(reinterpret_cast<unsigned char*>(const_cast<char*>(document.data())),
                     static_cast<long>(document.size()), true);
    CByteArrayInputStream in(&array);
    return ReadClientDeploymentReply(&in, tree);
}

// ---- Reply trees ----

TEST(ClientDeploymentTreeTest, ProviderReplyReadsThroughItsAccessors)
{
    CClientDeploymentTree tree;
    // Asserted rather than expected, because the lines below follow pointers into the tree that a
    // failed parse would not supply.
    ASSERT_EQ(Parse(ReplyFixture("ccds", "provider"), tree), 0);
    EXPECT_EQ(tree.GetRootStatus(), 1);
    ASSERT_EQ(tree.GetRoot()->GetProviderCount(), 1u);
    CClientDeploymentProvider* provider = tree.GetRoot()->GetProvider(0);
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(Str(provider->GetName()), "Example");
    EXPECT_EQ(Str(provider->GetTitle()), "Example Mail");
    CClientDeploymentProviderAccount* account = provider->GetAccount();
    ASSERT_NE(account, nullptr);
    CMGString<char> text;
    ASSERT_TRUE(account->GetAccountUsername(text));
    EXPECT_EQ(Str(text), "alice");

    // The argument picks the kind of server: 0 for incoming, 1 for outgoing, the same number
    // GetKind answers with below.
    CClientDeploymentEmailProtocol* incoming = provider->GetPreferredServer(0);
    ASSERT_NE(incoming, nullptr);
    int value = -1;
    ASSERT_TRUE(incoming->GetProtocol(value));
    EXPECT_EQ(value, CCDS_PROTOCOL_IMAP);
    ASSERT_TRUE(incoming->GetServer(text));
    EXPECT_EQ(Str(text), "imap.example.com");
    EXPECT_TRUE(incoming->IsSSL());
    ASSERT_TRUE(incoming->GetAuth(value));
    EXPECT_EQ(value, 2);
    // The getters answer whether they have a value and hand it over through the argument. After a
    // false answer the argument means nothing, so it is not compared.
    EXPECT_FALSE(incoming->GetSpa(value));
    ASSERT_TRUE(incoming->GetAccountUsername(text));
    EXPECT_EQ(Str(text), "alice");
    EXPECT_FALSE(incoming->GetPassword(text));

    CClientDeploymentEmailProtocol* outgoing = provider->GetPreferredServer(1);
    ASSERT_NE(outgoing, nullptr);
    EXPECT_EQ(outgoing->GetKind(), 1);
    ASSERT_TRUE(outgoing->GetProtocol(value));
    EXPECT_EQ(value, CCDS_PROTOCOL_SMTP);
}

// The servers are a piece of XML that the test places inside a provider element; the expected text
// is the server attribute of the one chosen.
struct PreferredCase {
    const char* servers;
    const char* expected;
};

class ClientDeploymentPreferredTest : public testing::TestWithParam<PreferredCase> {};

TEST_P(ClientDeploymentPreferredTest, PicksThePreferredElseTheFirst)
{
    CClientDeploymentTree tree;
    ASSERT_EQ(Parse(std::string("<ccds status=\"1\"><provider>") + GetParam().servers + "</provider></ccds>", tree), 0);
    CClientDeploymentEmailProtocol* server = tree.GetRoot()->GetProvider(0)->GetPreferredServer(0);
    ASSERT_NE(server, nullptr);
    CMGString<char> name;
    ASSERT_TRUE(server->GetServer(name));
    EXPECT_EQ(Str(name), GetParam().expected);
}

// In the last case the outgoing server x is preferred but of the wrong kind, and preferred="0" on
// c counts as not preferred. No incoming server is preferred then, so the first one, c, wins; the
// SSL of d gives it no advantage.
INSTANTIATE_TEST_SUITE_P(
    Lists, ClientDeploymentPreferredTest,
    testing::Values(PreferredCase{"<incoming server=\"a\"/><incoming server=\"b\"/>", "a"},
                    PreferredCase{"<incoming server=\"a\"/><incoming server=\"b\" preferred=\"1\"/>", "b"},
                    PreferredCase{"<outgoing server=\"x\" preferred=\"1\"/><incoming server=\"c\" preferred=\"0\"/>"
                                  "<incoming server=\"d\"><security ssl=\"1\"/></incoming>",
                                  "c"}));

struct ProtocolCase {
    const char* text;
    int protocol;
};

class ClientDeploymentProtocolTest : public testing::TestWithParam<ProtocolCase> {};

TEST_P(ClientDeploymentProtocolTest, ComparedWithCase)
{
    CClientDeploymentTree tree;
    ASSERT_EQ(Parse(std::string("<ccds><provider><incoming protocol=\"") + GetParam().text + "\"/></provider></ccds>",
                    tree),
              0);
    // Starts at -1 so that a 0 afterwards was really written. An unknown protocol text still makes
    // GetProtocol answer true, with 0 as the protocol.
    int protocol = -1;
    ASSERT_TRUE(tree.GetRoot()->GetProvider(0)->GetServer(0, 0)->GetProtocol(protocol));
    EXPECT_EQ(protocol, GetParam().protocol);
}

// Only the lower-case texts are known: "pop" gives 2, while "POP" and the empty text give 0.
INSTANTIATE_TEST_SUITE_P(Texts, ClientDeploymentProtocolTest,
                         testing::Values(ProtocolCase{"pop", 2}, ProtocolCase{"imap", 1}, ProtocolCase{"smtp", 64},
                                         ProtocolCase{"POP", 0}, ProtocolCase{"Imap", 0}, ProtocolCase{"", 0}));

TEST(ClientDeploymentTreeTest, StatusOfTheRoot)
{
    CClientDeploymentTree tree;
    // -1 stands for two states: a tree without a root, as here, and a root without a status
    // attribute, as after the parse below.
    EXPECT_EQ(tree.GetRootStatus(), -1);
    ASSERT_EQ(Parse("<ccds/>", tree), 0);
    EXPECT_EQ(tree.GetRootStatus(), -1);
    // Empties the tree before the next reply is read into it. A second root is an error, as the
    // SecondRoot case below shows for one document.
    tree.Clear();
    ASSERT_EQ(Parse(ReplyFixture("ccds", "not_found"), tree), 0);
    EXPECT_EQ(tree.GetRootStatus(), 404);
    EXPECT_FALSE(tree.GetRoot()->IsStatusOK());
}

struct BadTreeCase {
    const char* name;
    const char* document;
    DSRESULT result;
};

class ClientDeploymentBadTreeTest : public testing::TestWithParam<BadTreeCase> {};

// The holder deletes what was built, each element once (ASan).
TEST_P(ClientDeploymentBadTreeTest, FailsAndLeavesNothing)
{
    CClientDeploymentTree tree;
    EXPECT_EQ(Parse(GetParam().document, tree), GetParam().result);
}

// The kinds of damage have different results: tags closed in the wrong order or cut off give
// XML_TAGBLOCKFORMAT, a second root is refused by the reply's own rules, and an unknown element
// gives XML_BADCODEPAGE. The names become part of the test names, so they may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Documents, ClientDeploymentBadTreeTest,
    testing::Values(BadTreeCase{"MismatchedEndTag", "<ccds><provider><account></provider></account></ccds>",
                                XML_TAGBLOCKFORMAT},
                    BadTreeCase{"SecondRoot", "<ccds status=\"1\"></ccds><ccds/>", CCDS_XML_BADFORMAT},
                    BadTreeCase{"UnknownElement", "<ccds><provider><bogus/></provider></ccds>", XML_BADCODEPAGE},
                    BadTreeCase{"CutInsideProvider", "<ccds status=\"1\"><provider><incoming server=\"a\">", XML_TAGBLOCKFORMAT}),
    [](const testing::TestParamInfo<BadTreeCase>& info) { return std::string(info.param.name); });

TEST(ClientDeploymentTreeTest, EveryCutOfEveryFixtureEndsCleanly)
{
    for (const char* name : {"provider", "applications", "not_found"}) {
        std::string document = ReplyFixture("ccds", name);
        // An empty fixture would let the loop below run zero times and the test pass without
        // checking anything.
        ASSERT_FALSE(document.empty());
        // Runs from the empty document up to one byte short of the whole. Since even the last cut
        // must fail, a fixture has to end with the closing bracket of its root, without a line
        // break after it.
        for (size_t cut = 0; cut < document.size(); ++cut) {
            CClientDeploymentTree tree;
            EXPECT_NE(Parse(document.substr(0, cut), tree), 0) << name << " cut at " << cut;
        }
    }
}

// A list tag reaching the handler is answered, not asserted.
TEST(ClientDeploymentTreeTest, AListTagIsRefused)
{
    CClientDeploymentTree tree;
    CClientDeploymentImplementor handler(tree);
    CDTDImplementor* dtd = handler.CurrentDTD();
    // Opens the root first, so that the list tag meets a handler with an element already open.
    ASSERT_EQ(handler.StartElement(dtd, CCDSTAG_ccds, nullptr), 0);
    CStack<CTag*> stack;
    // The new tag is handed over to Process, and the test does not delete it, although the call
    // fails.
    EXPECT_EQ(handler.Process(stack, new CListTag(dtd, CCDSTAG_ccds, nullptr), nullptr), CCDS_XML_BADFORMAT);
}

TEST(ClientDeploymentTreeTest, ALongReplyFails)
{
    std::string document = "<ccds status=\"1\">";
    // The document is well formed, so only its length can make it fail. With 17 bytes of start tag
    // and 23 for each application, the loop stops after 45590 applications at 1048587 bytes, just
    // past the 1048576 of the condition.
    while (document.size() < 1024 * 1024)
        document += "<application code=\"x\"/>";
    document += "</ccds>";
    CClientDeploymentTree tree;
    EXPECT_EQ(Parse(document, tree), STREAM_ERROR);
}

// ---- Request addresses ----

class ClientDeploymentURLTest : public testing::Test {
protected:
    // Builds an address from numbered values. A null base leaves the setting unset, and a null
    // value is stored as null, so both kinds of absence can be tried. The result is compared here
    // and the address is returned even after a failure, which lets a caller check that nothing was
    // half built.
    std::string Build(const char* base, std::initializer_list<std::pair<int32_t, const char*>> values,
                      DSRESULT expected = 0)
    {
        if (base) {
            CMGString<char> text(base);
            m_Settings.SetSetting(CClientDeploymentSettings::kServiceBase, &text);
        }
        CClientDeploymentParameters parameters(10);
        for (const auto& value : values)
            delete parameters.SetAt(value.first, value.second ? new CMGString<char>(value.second) : nullptr);
        // SetAt above returns a string that the caller has to free, which is why its result goes
        // straight to delete; deleting null does nothing.
        CMGString<char> address;
        EXPECT_EQ(m_Requests.BuildURL(parameters, address), expected);
        return Str(address);
    }

    CTestSettings m_Settings;
    CTestSettings m_System;
    // Declared after the two settings objects because it is given their addresses: members are
    // built in this order and destroyed in reverse, so the settings outlive it.
    CClientDeploymentRequests m_Requests{&m_Settings, &m_System};
};

TEST_F(ClientDeploymentURLTest, TheExampleAddress)
{
    // The values are passed as 7 before 6 and still come out as mcc before mnc: the order in the
    // address follows the parameter numbers, not the order of setting.
    EXPECT_EQ(Build("h/svc", {{0, "ccds.application.getSupportedApplications"}, {7, "91"}, {6, "244"}}),
              "https://h/svc/api/v1/rest/?operation=ccds.application.getSupportedApplications&mcc=244&mnc=91");
}

TEST_F(ClientDeploymentURLTest, NoSecondSlashAndEmptyValues)
{
    // The base loses its http scheme for https, keeps its port, and its final slash is not
    // doubled. An empty and a null value both leave the name with nothing after the equals sign; a
    // parameter that was not set is left out.
    EXPECT_EQ(Build("http://h:8443/svc/", {{0, "op"}, {3, ""}, {4, nullptr}}),
              "https://h:8443/svc/api/v1/rest/?operation=op&password=&username=");
    // Without parameters there is no question mark either.
    EXPECT_EQ(Build("h", {}), "https://h/api/v1/rest/");
}

TEST_F(ClientDeploymentURLTest, ValuesAreEncodedButAddressesStayReadable)
{
    EXPECT_EQ(Build("h", {{2, "me.you-x_y~z@example.com"}}), "https://h/api/v1/rest/?address=me.you-x_y~z@example.com");
    // An ampersand or equals sign left as it is would end the value and start another parameter,
    // so both are encoded, while the @ stays readable.
    EXPECT_EQ(Build("h", {{2, "a&test=x@example.com"}}), "https://h/api/v1/rest/?address=a%26test%3Dx@example.com");
    EXPECT_EQ(Build("h", {{4, "a b+c#d%e/f?"}}), "https://h/api/v1/rest/?username=a%20b%2Bc%23d%25e%2Ff%3F");
    // Encoding works byte by byte: the two bytes of this UTF-8 letter become two escapes.
    EXPECT_EQ(Build("h", {{4, "\xC3\xA4"}}), "https://h/api/v1/rest/?username=%C3%A4");
}

TEST_F(ClientDeploymentURLTest, ControlCharactersAreRefused)
{
    // A line break in the request line would let the rest of the value be read as a header of its
    // own. The whole address is refused, so the caller gets an error and an empty text.
    EXPECT_EQ(Build("h", {{4, "a\r\nHost: evil"}}, SERVER_HTTPERROR), "");
    EXPECT_EQ(Build("h", {{4, "tab\there"}}, SERVER_HTTPERROR), "");
}

TEST_F(ClientDeploymentURLTest, WithoutABaseTheAddressIsEmpty)
{
    // BuildURL itself reports success here. The failure comes later, when a request is made with
    // the empty address.
    EXPECT_EQ(Build(nullptr, {{0, "op"}}), "");
}

// ---- Questions over HTTPS ----

CMGString<char>* TestDeviceID(CSettingsInterface*)
{
    // A new string for each call, since the one who asks takes it over.
    return new CMGString<char>("device-1");
}

// Counts the connects a pipe reports.
class ConnectCounter : public CObserver {
public:
    void Update(CObservable*, unsigned long param, observer_identity, unsigned long) override
    {
        // The comparison counts as 1 or 0, so other pipe events leave the number alone.
        m_Connected += param == PIPE_CONNECTED;
    }
    int m_Connected = 0;
};

// Reads the file anew at each call, since the simulator adds to its log while the test runs. A
// file that cannot be opened gives an empty text.
std::string FileText(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs a real HTTPS simulator for each test and points the settings at it. The tests then ask
// through one shared requester and compare the tree they get with what the simulator logged, so
// both directions of the exchange are checked.
class ClientDeploymentServiceTest : public TransportFixture {
protected:
    void SetUp() override
    {
        TransportFixture::SetUp();
        CConnectionSettings::SetDeviceIDSource(&TestDeviceID);
        // This name returns in the user agent that the first test looks for in the log.
        setenv("VUMO_PRODUCT_NAME", "TestPhone", 1);
        // The directory carries the test's name, so the tables, certificates and log of one test
        // do not mix with another's.
        m_Dir = std::string(getenv("CORVANED_ROOT")) + "/ccds-" +
                testing::UnitTest::GetInstance()->current_test_info()->name();
        mkdir(m_Dir.c_str(), 0700);
        m_Log = m_Dir + "/log.json";
        // The tables decide what the tests can expect: network 244-91 has two applications, 244-5
        // only one, and the code "exp" is the difference between them. Providers are looked up by
        // the domain of the mail address.
        std::ofstream(m_Dir + "/tables.json") << R"({
          "providers": {"example.com": [{"tag": "provider", "attributes": {"name": "Example"},
            "children": [{"tag": "incoming", "attributes": {"protocol": "imap", "server": "imap.example.com",
                          "port": "993"}, "children": [{"tag": "security", "attributes": {"ssl": "1"}}]}]}]},
          "applications": {"244-91": [{"tag": "application", "attributes": {"code": "mail"}},
                                      {"tag": "application", "attributes": {"code": "exp"}}],
                           "244-5": [{"tag": "application", "attributes": {"code": "mail"}}]}
        })";
        ASSERT_TRUE(m_Sim.Start({CORVANE_PYTHON, CORVANE_GATEWAYSIM, "provisioning", "https", "--tables",
                                 m_Dir + "/tables.json", "--cert-dir", m_Dir, "--log", m_Log, "--time-limit",
                                 std::to_string(kPeerLifetimeSeconds)}));
        const std::string& ready = m_Sim.ReadyLine();
        // The port is known only once the simulator reports it, so the base address can be set
        // only after the start. The searched text is 8 characters long, hence the step of 8 to the
        // first digit.
        size_t at = ready.find("\"port\": ");
        ASSERT_NE(at, std::string::npos) << ready;
        m_Port = atoi(ready.c_str() + at + 8);
        SetBase("127.0.0.1:" + std::to_string(m_Port) + "/svc");
        CMGString<char> anchor((m_Dir + "/ca.der").c_str());
        m_System.SetSetting(0x2000018, &anchor);
        m_System.SetSetting(0x1000001, 5u);
        m_System.SetSetting(0x1000002, 5u);
        m_System.SetSetting(0x1000003, 5u);
    }
    void TearDown() override
    {
        // The requester goes first, while the simulator, the settings and the transport it works
        // with still exist.
        m_Requests.reset();
        m_Sim.Stop();
        CConnectionSettings::SetDeviceIDSource(nullptr);
        TransportFixture::TearDown();
    }

    void SetBase(const std::string& base)
    {
        CMGString<char> text(base.c_str());
        m_Server.SetSetting(CClientDeploymentSettings::kServiceBase, &text);
    }
    CClientDeploymentRequests& Requests()
    {
        // Made at first use and then kept, so that several questions in one test can share a
        // connection.
        if (!m_Requests)
            m_Requests.reset(new CClientDeploymentRequests(&m_Server, &m_System));
        return *m_Requests;
    }
    // The operation is passed on its own and not as one of the values: Request puts it into the
    // address itself, as the logged target shows. Unlike in Build, the values here must not be
    // null.
    DSRESULT Ask(int32_t operation, std::initializer_list<std::pair<int32_t, const char*>> values,
                 CClientDeploymentTree& tree)
    {
        CClientDeploymentParameters parameters(10);
        for (const auto& value : values)
            delete parameters.SetAt(value.first, new CMGString<char>(value.second));
        return Requests().Request(operation, parameters, tree);
    }

    std::string m_Dir;
    std::string m_Log;
    int m_Port = 0;
    PeerProcess m_Sim;
    std::unique_ptr<CClientDeploymentRequests> m_Requests;
};

TEST_F(ClientDeploymentServiceTest, TheExampleArrivesByteForByteAndTheConnectionIsReused)
{
    CClientDeploymentTree tree;
    ASSERT_EQ(Ask(CCDSOP_GetSupportedApplications, {{CCDSPARAM_mcc, "244"}, {CCDSPARAM_mnc, "91"}}, tree), 0);
    EXPECT_EQ(tree.GetRootStatus(), 1);
    EXPECT_EQ(tree.GetRoot()->GetApplicationCount(), 2u);
    CRefPtr<ConnectCounter> counter(new ConnectCounter());
    // The observer is added after the first question, so it misses that connect and sees only what
    // the second question causes. Zero connects and one pipe then mean that the connection was
    // reused.
    ASSERT_EQ(CTransport::AddPipeObserver(Requests().GetAddress(), counter.Get(), -1), 0);
    ASSERT_EQ(Ask(CCDSOP_GetSupportedApplications, {{CCDSPARAM_mcc, "244"}, {CCDSPARAM_mnc, "91"}}, tree), 0);
    // Still 2 and not 4: a second answer into the same tree replaces the first.
    EXPECT_EQ(tree.GetRoot()->GetApplicationCount(), 2u);
    EXPECT_EQ(counter->m_Connected, 0);
    EXPECT_EQ(CTransport::GetPipeCount(), 1u);
    CTransport::RemovePipeObserver(Requests().GetAddress(), counter.Get());

    std::string log = FileText(m_Log);
    std::string target = "\"target\": \"/svc/api/v1/rest/?operation=ccds.application.getSupportedApplications"
                         "&mcc=244&mnc=91\"";
    size_t first = log.find(target);
    ASSERT_NE(first, std::string::npos) << log;
    // The search goes on one character after the first match, so it succeeds only if the same
    // target was logged twice.
    EXPECT_NE(log.find(target, first + 1), std::string::npos) << log;
    EXPECT_NE(log.find("\"user_agent\": \"SettingWizard TestPhone\""), std::string::npos) << log;
}

TEST_F(ClientDeploymentServiceTest, AnAddressWithQueryCharactersArrivesAsOneValue)
{
    CClientDeploymentTree tree;
    ASSERT_EQ(Ask(CCDSOP_DetermineAccount,
                  {{CCDSPARAM_applicationCode, "email"}, {CCDSPARAM_address, "a&test=x@example.com"},
                   {CCDSPARAM_password, ""}, {CCDSPARAM_test, "none"}},
                  tree),
              0);
    EXPECT_EQ(tree.GetRoot()->GetProviderCount(), 1u);
    std::string log = FileText(m_Log);
    EXPECT_NE(log.find("\"address=a&test=x@example.com\""), std::string::npos) << log;
    EXPECT_EQ(log.find("\"test=x@example.com\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"password=\""), std::string::npos) << log;
    // Another question needs another address, and so another pipe.
    ASSERT_EQ(Ask(CCDSOP_GetSupportedApplications, {{CCDSPARAM_mcc, "244"}, {CCDSPARAM_mnc, "5"}}, tree), 0);
    EXPECT_EQ(tree.GetRoot()->GetApplicationCount(), 1u);
    // The count stays at 1 although the address changed, so the pipe of the earlier question is
    // gone.
    EXPECT_EQ(CTransport::GetPipeCount(), 1u);
}

TEST_F(ClientDeploymentServiceTest, AValueWithALineBreakSendsNothing)
{
    CClientDeploymentTree tree;
    EXPECT_EQ(Ask(CCDSOP_DetermineAccount, {{CCDSPARAM_address, "x@example.com\r\nX-Evil: 1"}}, tree),
              SERVER_HTTPERROR);
    // The value is refused while the address is built, before a pipe exists, so the simulator has
    // nothing to log.
    EXPECT_EQ(CTransport::GetPipeCount(), 0u);
    EXPECT_EQ(FileText(m_Log).find("example"), std::string::npos);
}

TEST_F(ClientDeploymentServiceTest, WithoutABaseAddressTheTransportRefuses)
{
    // Takes back the base that SetUp stored. The cast tells the compiler which overload the null
    // is for.
    m_Server.SetSetting(CClientDeploymentSettings::kServiceBase, static_cast<CMGString<char>*>(nullptr));
    CClientDeploymentTree tree;
    EXPECT_EQ(Ask(CCDSOP_DetermineAccount, {}, tree), TRANSPORT_NODESTINATION);
    EXPECT_FALSE(Requests().IsConnected());
}

TEST_F(ClientDeploymentServiceTest, ExpressIsFoundForTheHomeNetwork)
{
    PlatformBus bus;
    ASSERT_TRUE(bus.Start());
    // This limit is shared by the whole process, so the test puts the default back at its end for
    // the tests that follow.
    CPlatformDBus::m_CallTimeoutMs = kOutcomeDeadlineMs;
    CTime::CreateInstance();
    CPhone::CreateInstance();
    // The phone answers with three bytes whose digits stand low half first. 66, 244 and 25 are
    // 0x42, 0xF4 and 0x19, read as 24, 4 and 91, which gives the mcc=244 and mnc=91 checked in the
    // log below. With 80, or 0x50, as the last byte the network is 05.
    ASSERT_TRUE(bus.SetReply("Phone.Sim.read_hplmn", "{\"signature\": \"ayi\", \"values\": [[66, 244, 25], 0]}"));
    // 7 is neither of the two answers, so the 1 below must have been written by the call.
    uint8_t supported = 7;
    EXPECT_EQ(Requests().IsExpressSupported(supported), 0);
    EXPECT_EQ(supported, 1);
    // Another network offers no express service.
    ASSERT_TRUE(bus.SetReply("Phone.Sim.read_hplmn", "{\"signature\": \"ayi\", \"values\": [[66, 244, 80], 0]}"));
    EXPECT_EQ(Requests().IsExpressSupported(supported), 0);
    EXPECT_EQ(supported, 0);
    // Taken down in the reverse of the order they were set up, with the bus last, so that the
    // phone is gone before its bus.
    CPhone::DestroyInstance();
    CTime::DestroyInstance();
    CPlatformDBus::m_CallTimeoutMs = CPlatformDBus::kDefaultCallTimeoutMs;
    bus.Stop();
    std::string log = FileText(m_Log);
    EXPECT_NE(log.find("&mcc=244&mnc=91\""), std::string::npos) << log;
    EXPECT_NE(log.find("&mcc=244&mnc=05\""), std::string::npos) << log;
}

TEST_F(ClientDeploymentServiceTest, ExpressIsNotSupportedOnAnyError)
{
    m_Server.SetSetting(CClientDeploymentSettings::kServiceBase, static_cast<CMGString<char>*>(nullptr));
    uint8_t supported = 7;
    EXPECT_NE(Requests().IsExpressSupported(supported), 0);
    // The error comes back as the result, and the output is still set to 0, so a caller that looks
    // only at the flag sees no support.
    EXPECT_EQ(supported, 0);
}

// ---- A front that refuses ----

struct RefusingFrontCase {
    const char* mode;  // of the front (tests/support/deployment_front.py)
    DSRESULT result;
    const char* words;
};

// Runs a front whose behaviour is read from a mode file, so a test can make it refuse and then
// answer normally without a restart. The requester is local to the test and therefore gone before
// TearDown stops the front.
class ClientDeploymentRefusingFrontTest : public TransportFixture,
                                          public testing::WithParamInterface<RefusingFrontCase> {
protected:
    void SetUp() override
    {
        TransportFixture::SetUp();
        CConnectionSettings::SetDeviceIDSource(&TestDeviceID);
        m_Dir = std::string(getenv("CORVANED_ROOT")) + "/front";
        mkdir(m_Dir.c_str(), 0700);
        m_Mode = m_Dir + "/mode";
        ASSERT_TRUE(m_Front.Start({CORVANE_PYTHON, CORVANE_DEPLOYMENT_FRONT, "--cert-dir", m_Dir, "--mode-file",
                                   m_Mode, "--time-limit", std::to_string(kPeerLifetimeSeconds)}));
        const std::string& ready = m_Front.ReadyLine();
        // The searched text is 9 characters long, so the port starts 9 further on. The host is
        // kept without the path because the failure text names only host and port.
        size_t at = ready.find("\"https\": ");
        ASSERT_NE(at, std::string::npos) << ready;
        m_Host = "127.0.0.1:" + std::to_string(atoi(ready.c_str() + at + 9));
        CMGString<char> base((m_Host + "/svc").c_str());
        m_Server.SetSetting(CClientDeploymentSettings::kServiceBase, &base);
        CMGString<char> anchor((m_Dir + "/ca.der").c_str());
        m_System.SetSetting(0x2000018, &anchor);
        m_System.SetSetting(0x1000001, 5u);
        m_System.SetSetting(0x1000002, 5u);
        m_System.SetSetting(0x1000003, 5u);
    }
    void TearDown() override
    {
        m_Front.Stop();
        CConnectionSettings::SetDeviceIDSource(nullptr);
        TransportFixture::TearDown();
    }
    // The temporary stream closes at the end of the statement, so the mode is in the file before
    // the next question is sent.
    void SetMode(const char* mode) { std::ofstream(m_Mode) << mode; }

    std::string m_Dir;
    std::string m_Mode;
    std::string m_Host;
    PeerProcess m_Front;
};

// A question the front refuses, before or after the connection's first
// look, fails with the front's answer told in words, and leaves nothing
// that the next question over the same requester would meet: once the front
// answers again, it is answered. Before, the redirect ended the process (a
// write that never began was ended), and a refused answer left the
// connection inside its reply, so the next question failed too.
TEST_P(ClientDeploymentRefusingFrontTest, IsToldInWordsAndTheNextQuestionIsAnswered)
{
    // One requester serves both questions; a new one for the second would hide anything the
    // refused answer left behind.
    CClientDeploymentRequests requests(&m_Server, &m_System);
    CClientDeploymentParameters parameters(10);
    CClientDeploymentTree tree;
    SetMode(GetParam().mode);
    EXPECT_EQ(requests.Request(CCDSOP_GetSupportedApplications, parameters, tree), GetParam().result);
    // Must follow the failed request directly: the HTTP status is not in the argument, so the
    // requester has to remember it from that exchange.
    EXPECT_EQ(requests.DescribeFailure(GetParam().result),
              "the deployment service at " + m_Host + " " + GetParam().words);
    EXPECT_FALSE(requests.IsConnected());
    SetMode("normal");
    ASSERT_EQ(requests.Request(CCDSOP_GetSupportedApplications, parameters, tree), 0);
    EXPECT_EQ(tree.GetRootStatus(), 1);
    EXPECT_EQ(tree.GetRoot()->GetApplicationCount(), 1u);
}

// 403, 404 and 500 share one result, so only the words tell them apart. The reset has no status to
// report, and its words say so instead of naming a number.
INSTANTIATE_TEST_SUITE_P(
    Fronts, ClientDeploymentRefusingFrontTest,
    testing::Values(
        RefusingFrontCase{"302", SOCKET_REDIRECTUNHANDLED, "answered HTTP 302: SOCKET_REDIRECTUNHANDLED (0x156)"},
        RefusingFrontCase{"403", SERVER_HTTPERROR, "answered HTTP 403: SERVER_HTTPERROR (0x1008)"},
        // Not the gateway's codes for its own server's 404 and 500: those
        // would tell the wizard the gateway is missing.
        RefusingFrontCase{"404", SERVER_HTTPERROR, "answered HTTP 404: SERVER_HTTPERROR (0x1008)"},
        RefusingFrontCase{"500", SERVER_HTTPERROR, "answered HTTP 500: SERVER_HTTPERROR (0x1008)"},
        RefusingFrontCase{"reset", TLS_READERROR, "gave no HTTP answer: TLS_READERROR (0x1605)"}),
    [](const testing::TestParamInfo<RefusingFrontCase>& info) { return std::string(info.param.mode); });

// ---- Connect retries, over an in-memory connection ----

struct RetryCase {
    // What the in-memory connection answers to a connect; the other field is how many connections
    // the one request may make in total.
    DSRESULT connect;
    int made;
};

class ClientDeploymentRetryTest : public TransportFixture, public testing::WithParamInterface<RetryCase> {};

TEST_P(ClientDeploymentRetryTest, RetriesOnlyTheRetryableResult)
{
    // With this factory no socket is opened, so the address below needs no server behind it.
    CPipe::SetConnectionFactory(&FakeConnection::Make);
    CConnectionSettings::SetDeviceIDSource(&TestDeviceID);
    FakeWire::s_ConnectResult = GetParam().connect;
    CMGString<char> base("127.0.0.1:9/svc");
    m_Server.SetSetting(CClientDeploymentSettings::kServiceBase, &base);
    {
        // The inner block destroys the requester before the pipes are counted, so the zero below
        // shows that it left none behind.
        CClientDeploymentRequests requests(&m_Server, &m_System);
        CClientDeploymentParameters parameters(10);
        CClientDeploymentTree tree;
        // When the attempts are used up, the result of the connect comes back unchanged.
        EXPECT_EQ(requests.Request(CCDSOP_DetermineAccount, parameters, tree), GetParam().connect);
        EXPECT_FALSE(requests.IsConnected());
    }
    EXPECT_EQ(FakeWire::s_Made, GetParam().made);
    EXPECT_EQ(CTransport::GetPipeCount(), 0u);
    CConnectionSettings::SetDeviceIDSource(nullptr);
}

// 0x141 is tried again until five connections were made, the first and four retries.
// SOCKET_CANNOTCONNECT ends the request after the first.
INSTANTIATE_TEST_SUITE_P(Results, ClientDeploymentRetryTest,
                         testing::Values(RetryCase{0x141, 5}, RetryCase{SOCKET_CANNOTCONNECT, 1}));

}  // namespace
