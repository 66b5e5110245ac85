// Server description and retry order of a pipe, read from settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConnectionSettings.h"
#include "HeaderText.h"
#include "LoopbackPeer.h"
#include "PlatformClock.h"

namespace {

void SetString(CTestSettings& settings, SettingID id, const char* text)
{
    CMGString<char> value(text);
    settings.SetSetting(id, &value);
}

struct ServerCase {
    const char* name;
    const char* url;
    const char* proxy;       // proxy URL setting, null for none
    uint32_t proxyEnabled;   // 0x21000014
    uint32_t privateTest;    // 0x21000013
    const char* protocol;
    uint32_t port;
    const char* connectHost;
    const char* requestURI;  // of the page "p"
    const char* hostHeader;
    bool http;
    bool https;
};

class ServerTest : public testing::TestWithParam<ServerCase> {};

TEST_P(ServerTest, DescribesTheConnection)
{
    const ServerCase& c = GetParam();
    LoopbackSettings s(c.url);
    if (c.proxy)
        SetString(s.m_Server, 0x2200000d, c.proxy);
    s.m_Server.SetSetting(0x21000014, c.proxyEnabled);
    s.m_Server.SetSetting(0x21000013, c.privateTest);
    ASSERT_EQ(s.Initialize(), 0);
    CConnectionSettings& cs = s.m_Settings;
    cs.BeginConnect();

    EXPECT_EQ(Text(cs.GetProtocol()), c.protocol);
    uint32_t port = 0;
    ASSERT_EQ(cs.GetPort(port), 0);
    EXPECT_EQ(port, c.port);
    CMGString<char> host, uri, header;
    ASSERT_EQ(cs.GetConnectHost(host), 0);
    EXPECT_EQ(Text(host), c.connectHost);
    ASSERT_EQ(cs.BuildRequestURI(uri, CMGString<char>("p")), 0);
    EXPECT_EQ(Text(uri), c.requestURI);
    ASSERT_EQ(cs.GetHostHeader(header), 0);
    EXPECT_EQ(Text(header), c.hostHeader);
    bool http = !c.http, https = !c.https;
    ASSERT_EQ(cs.IsHTTP(http), 0);
    ASSERT_EQ(cs.IsHTTPS(https), 0);
    EXPECT_EQ(http, c.http);
    EXPECT_EQ(https, c.https);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerTest,
    testing::Values(
        ServerCase{"TcpWithPort", "tcp://gw:4000", nullptr, 1, 0, "tcp", 4000, "gw", "/p", "gw", false, false},
        ServerCase{"HostOnly", "gw", nullptr, 1, 0, "tcp", 3102, "gw", "/p", "gw", false, false},
        ServerCase{"Https", "https://gw/Pipe", nullptr, 1, 0, "https", 443, "gw", "/p", "gw", false, true},
        ServerCase{"HttpsPortNoProxyHeader", "https://gw:8443", nullptr, 1, 0, "https", 8443, "gw", "/p",
                   "gw", false, true},
        ServerCase{"HttpProxy", "http://gw", "http://P:8080", 1, 0, "http", 8080, "P", "http://gw/p", "gw",
                   true, false},
        ServerCase{"HttpProxyServerPort", "http://gw:81", "http://P:8080", 1, 0, "http", 8080, "P",
                   "http://gw:81/p", "gw:81", true, false},
        ServerCase{"ProxyWithoutScheme", "http://gw", "P:3128", 1, 0, "http", 3128, "P", "http://gw/p", "gw",
                   true, false},
        ServerCase{"HostWithProxyIsHttp", "gw:4000", "http://P", 1, 0, "http", 80, "P", "http://gw:4000/p",
                   "gw:4000", true, false},
        ServerCase{"HttpsProxy", "https://gw", "https://P:8443", 1, 0, "https", 8443, "P", "https://gw/p",
                   "gw", false, true},
        ServerCase{"ProxyDisabled", "http://gw", "http://P:8080", 0, 0, "http", 80, "gw", "/p", "gw", true,
                   false},
        ServerCase{"TcpIgnoresProxy", "tcp://gw:4000", "http://P:8080", 1, 0, "tcp", 4000, "gw", "/p", "gw",
                   false, false},
        ServerCase{"PrivateServerNeedsNoProxy", "http://192.168.1.5", "http://P:8080", 1, 1, "http", 80,
                   "192.168.1.5", "/p", "192.168.1.5", true, false},
        ServerCase{"Private10", "http://10.1.2.3", "http://P:8080", 1, 1, "http", 80, "10.1.2.3", "/p",
                   "10.1.2.3", true, false},
        ServerCase{"PublicServerUsesProxy", "http://8.8.8.8", "http://P:8080", 1, 1, "http", 8080, "P",
                   "http://8.8.8.8/p", "8.8.8.8", true, false}),
    [](const testing::TestParamInfo<ServerCase>& info) { return info.param.name; });

struct BadURLCase {
    const char* url;
    DSRESULT result;
};

class BadURLTest : public testing::TestWithParam<BadURLCase> {};

TEST_P(BadURLTest, IsRefused)
{
    LoopbackSettings s(GetParam().url);
    EXPECT_EQ(s.Initialize(), GetParam().result);
    uint32_t port = 0;
    EXPECT_EQ(s.m_Settings.GetPort(port), SYSTEM_NULLPOINTER);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadURLTest,
                         testing::Values(BadURLCase{"", SYSTEM_NULLPOINTER},
                                         BadURLCase{"http:///x", SYSTEM_NULLPOINTER},
                                         BadURLCase{"http://:80/x", SYSTEM_NULLPOINTER},
                                         BadURLCase{"http://gw:99999999999999/x", SERVER_HTTPERROR},
                                         BadURLCase{"http://gw:65536", SERVER_HTTPERROR},
                                         BadURLCase{"tcp://gw:0", SERVER_HTTPERROR},
                                         BadURLCase{"tcp://gw:-1", SERVER_HTTPERROR},
                                         BadURLCase{"tcp://gw:12ab", SERVER_HTTPERROR},
                                         // Never taken for plain TCP: a typo, or a
                                         // scheme that asks for TLS.
                                         BadURLCase{"ftp://gw:21", SERVER_HTTPERROR},
                                         BadURLCase{"htps://gw", SERVER_HTTPERROR},
                                         BadURLCase{"ssl://gw:443", SERVER_HTTPERROR}));

// The start-up's check of the configured URL names what is wrong.
TEST(ConnectionSettings, ServerURLProblemNamesWhatIsWrong)
{
    const std::string longest = "tcp://" + std::string(253, 'h') + ":1";
    const std::string tooLong = "tcp://" + std::string(254, 'h');
    const std::pair<std::string, std::string> cases[] = {
        {"tcp://gw:4000", ""},
        {"gw", ""},
        {"https://gw/Pipe", ""},
        // Taken as a connect takes it: a scheme in capitals is the same.
        {"HTTPS://gw/Pipe", ""},
        {"http://gw:80/", ""},
        {"", "no server URL"},
        {"ftp://gw", "server URL 'ftp://gw': unknown scheme 'ftp' (tcp://, http:// or https://)"},
        {"ssl://gw", "server URL 'ssl://gw': ssl:// is not supported; https:// connects over TLS"},
        {"https:///x", "server URL 'https:///x' names no host"},
        {"tcp://gw:0", "server URL 'tcp://gw:0': bad port '0' (1 to 65535)"},
        {"http://gw:8o", "server URL 'http://gw:8o': bad port '8o' (1 to 65535)"},
        // Typos that would otherwise reach a host or a port not written.
        {"https:/gw", "server URL 'https:/gw': a scheme ends in '://' (tcp://, http:// or https://)"},
        {"http://gw/x:/y", ""},
        {"tcp://gw:", "server URL 'tcp://gw:': no port after ':' (1 to 65535, or no ':' for the scheme's own)"},
        {"http://gw:/Pipe", "server URL 'http://gw:/Pipe': no port after ':' (1 to 65535, or no ':' for the "
                            "scheme's own)"},
        {"tcp://g w:1", "server URL 'tcp://g w:1': the host holds \\x20, which no host name does"},
        {"tcp://gw,x", "server URL 'tcp://gw,x': the host holds ',', which no host name does"},
        {"tcp://gw-1.example_a.com:1", ""},
        // From a bus caller: a host no resolver takes, a line break that
        // would end an HTTP request line, a long URL shown cut.
        {longest, ""},
        {tooLong, "server URL '" + tooLong.substr(0, 128) + "...': the host has 254 characters; a host name has at most 253"},
        {"http://gw/a\r\nX: y", "server URL 'http://gw/a\\x0d\\x0aX: y': the path holds \\x0d, which a URL writes as %0D"},
        {"http://gw/a b", "server URL 'http://gw/a b': the path holds \\x20, which a URL writes as %20"},
        {"ft\np://gw", "server URL 'ft\\x0ap://gw': unknown scheme 'ft\\x0ap' (tcp://, http:// or https://)"},
        {"tcp://gw:9\t", "server URL 'tcp://gw:9\\x09': bad port '9\\x09' (1 to 65535)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CConnectionSettings::ServerURLProblem(c.first.c_str()), c.second) << c.first;
}

TEST(ConnectionSettings, MissingURLAndProxyPortAreErrors)
{
    uint8_t flag = 0;
    DSRESULT code = 0;
    CConnectionSettings cs(&flag, &code);
    CTestSettings empty;
    EXPECT_EQ(cs.Initialize(&empty, &empty), SYSTEM_NULLPOINTER);

    LoopbackSettings s("http://gw");
    SetString(s.m_Server, 0x2200000d, "http://P:70000");
    EXPECT_EQ(s.Initialize(), SERVER_HTTPERROR);
}

CMGString<char>* DeviceID(CSettingsInterface*)
{
    return new CMGString<char>("MG1234");
}

TEST(ConnectionSettings, DefaultsAndValuesFromSettings)
{
    uint8_t flag = 0;
    DSRESULT code = 0;
    CTestSettings server, system;
    SetString(server, 0x22000001, "https://gw");
    CConnectionSettings cs(&flag, &code);
    ASSERT_EQ(cs.Initialize(&server, &system), 0);
    EXPECT_EQ(cs.GetConnectTimeout(), 30u);
    EXPECT_EQ(cs.GetReadTimeout(), 45u);
    EXPECT_EQ(cs.GetWriteTimeout(), 45u);
    CMGString<char>* agent = nullptr;
    ASSERT_EQ(cs.GetHTTPUserAgent(agent), 0);
    EXPECT_EQ(Text(*agent), "BRIMLOCK");
    delete agent;
    CMGString<char> id, path;
    EXPECT_EQ(cs.GetDeviceID(id), SYSTEM_NULLPOINTER);
    EXPECT_EQ(cs.GetHealthCheckPath(path), SYSTEM_NULLPOINTER);

    // Pages are read only while the URL has no path.
    SetString(server, 0x22000009, "PipeReceive.html");
    SetString(server, 0x2200000a, "PipeTransmit.html");
    SetString(server, 0x2200000b, "POST");
    SetString(server, 0x22000004, "/health");
    SetString(server, 0x42000027, "Agent/2");
    system.SetSetting(0x1000001, 7u);
    system.SetSetting(0x1000002, 8u);
    system.SetSetting(0x1000003, 9u);
    CConnectionSettings::SetDeviceIDSource(&DeviceID);
    CConnectionSettings full(&flag, &code);
    ASSERT_EQ(full.Initialize(&server, &system), 0);
    CConnectionSettings::SetDeviceIDSource(nullptr);
    EXPECT_EQ(full.GetConnectTimeout(), 7u);
    EXPECT_EQ(full.GetReadTimeout(), 8u);
    EXPECT_EQ(full.GetWriteTimeout(), 9u);
    CMGString<char> receive, transmit, method;
    full.GetReceivePage(receive);
    full.GetTransmitPage(transmit);
    full.GetHTTPMethod(method);
    EXPECT_EQ(Text(receive) + " " + Text(transmit) + " " + Text(method),
              "PipeReceive.html PipeTransmit.html POST");
    ASSERT_EQ(full.GetDeviceID(id), 0);
    EXPECT_EQ(Text(id), "MG1234");
    ASSERT_EQ(full.GetHealthCheckPath(path), 0);
    EXPECT_EQ(Text(path), "/health");
    agent = nullptr;
    full.GetHTTPUserAgent(agent);
    EXPECT_EQ(Text(*agent), "Agent/2");
    delete agent;

    SetString(server, 0x22000001, "https://gw/Pipe/x");
    CConnectionSettings withPath(&flag, &code);
    ASSERT_EQ(withPath.Initialize(&server, &system), 0);
    withPath.GetReceivePage(receive);
    EXPECT_EQ(Text(receive), "<null>");
    CMGString<char> uri;
    ASSERT_EQ(withPath.GetRequestURI(uri), 0);
    EXPECT_EQ(Text(uri), "/Pipe/x");
}

TEST(ConnectionSettings, CopyKeepsTheServerAndThePipesStop)
{
    LoopbackSettings s("http://gw:8080/p");
    ASSERT_EQ(s.Initialize(), 0);
    s.m_Settings.AddAddress(0x0100007F);
    s.m_Settings.AddAddress(0x0200007F);
    CConnectionSettings copy(s.m_Settings);
    uint32_t port = 0;
    ASSERT_EQ(copy.GetPort(port), 0);
    EXPECT_EQ(port, 8080u);
    ASSERT_EQ(copy.GetAddresses().GetCount(), 2u);
    uint32_t second = 0;
    copy.GetAddresses().GetAt(1, second);
    EXPECT_EQ(second, 0x0200007Fu);
    DSRESULT code = 0;
    EXPECT_FALSE(copy.GetStopReason(code));
    s.Stop(277);
    EXPECT_TRUE(copy.GetStopReason(code));
    EXPECT_EQ(code, 277);
    copy.BeginConnect();
    EXPECT_FALSE(s.m_Settings.GetStopReason(code));
}

struct OrderCase {
    const char* name;
    const char* url;
    uint32_t securityMode;  // 0x41000019
    uint32_t alternatives;  // 0x2100000c
    std::vector<std::string> order;  // protocol at the start, then after each try
    std::vector<bool> more;          // what each NextRetry answered
};

class RetryOrderTest : public testing::TestWithParam<OrderCase> {};

TEST_P(RetryOrderTest, FallsBackThroughTheProtocols)
{
    const OrderCase& c = GetParam();
    LoopbackSettings s(c.url);
    s.m_Server.SetSetting(0x41000019, c.securityMode);
    s.m_Server.SetSetting(0x2100000c, c.alternatives);
    ASSERT_EQ(s.Initialize(), 0);
    CConnectionSettings& cs = s.m_Settings;
    s.Stop(5);
    cs.BeginConnect();
    DSRESULT code = 0;
    EXPECT_FALSE(cs.GetStopReason(code));
    EXPECT_EQ(code, 0);

    std::vector<std::string> order = {Text(cs.GetProtocol())};
    std::vector<bool> more;
    for (;;) {
        bool again = cs.NextRetry(&s.m_Server, true);
        more.push_back(again);
        order.push_back(Text(cs.GetProtocol()));
        if (!again)
            break;
    }
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(more, c.more);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RetryOrderTest,
    testing::Values(
        OrderCase{"Tcp", "tcp://gw", 1, 1, {"tcp", "http", "https", "tcp"}, {true, true, false}},
        OrderCase{"Http", "http://gw", 1, 1, {"http", "tcp", "https", "http"}, {true, true, false}},
        // Asked for over TLS: never plain HTTP or TCP.
        OrderCase{"Https", "https://gw", 1, 1, {"https", "https"}, {false}},
        OrderCase{"NoAlternatives", "http://gw", 1, 0, {"http", "http"}, {false}},
        OrderCase{"HttpsOnlySecurity", "https://gw", 2, 1, {"https", "https"}, {false}}),
    [](const testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

// Each try of the order goes to the server's port of its protocol: the one
// written for the URL's own, the default for the others. A URL without a
// scheme names the gateway's TCP port, which its TCP try keeps when a proxy
// makes it start from HTTP (before, that try went to port 3102).
struct FallbackPortCase {
    const char* name;
    const char* url;
    const char* proxy;                // null for none
    std::vector<std::string> tries;   // "protocol:server port", in order
};

class FallbackPortTest : public testing::TestWithParam<FallbackPortCase> {};

TEST_P(FallbackPortTest, EachTryGoesToItsProtocolsPort)
{
    const FallbackPortCase& c = GetParam();
    LoopbackSettings s(c.url);
    if (c.proxy)
        SetString(s.m_Server, 0x2200000d, c.proxy);
    ASSERT_EQ(s.Initialize(), 0);
    CConnectionSettings& cs = s.m_Settings;
    cs.BeginConnect();
    std::vector<std::string> tries;
    bool again = true;
    while (again) {
        uint32_t port = 0;
        EXPECT_EQ(cs.GetServerPort(port), 0);
        tries.push_back(Text(cs.GetProtocol()) + ":" + std::to_string(port));
        again = cs.NextRetry(&s.m_Server, true);
    }
    EXPECT_EQ(tries, c.tries);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FallbackPortTest,
    testing::Values(FallbackPortCase{"Tcp", "tcp://gw:4000", nullptr, {"tcp:4000", "http:80", "https:443"}},
                    FallbackPortCase{"Http", "http://gw:8080", nullptr, {"http:8080", "tcp:3102", "https:443"}},
                    FallbackPortCase{"NoScheme", "gw:4000", nullptr, {"tcp:4000", "http:80", "https:443"}},
                    FallbackPortCase{"NoSchemeThroughAProxy", "gw:4000", "http://P:3128",
                                     {"http:4000", "tcp:4000", "https:443"}},
                    FallbackPortCase{"HttpThroughAProxy", "http://gw:8080", "http://P:3128",
                                     {"http:8080", "tcp:3102", "https:443"}}),
    [](const testing::TestParamInfo<FallbackPortCase>& info) { return info.param.name; });

TEST(RetryOrder, TcpIsTriedFirstAfterOneFailureAndAgainADayAfterTheLast)
{
    CPlatformClock::SetTestTime({1500000000u, 0});
    LoopbackSettings s("http://gw");
    ASSERT_EQ(s.Initialize(), 0);
    CConnectionSettings& cs = s.m_Settings;

    cs.BeginConnect();                       // http
    EXPECT_TRUE(cs.NextRetry(&s.m_Server, true));   // -> tcp
    EXPECT_TRUE(cs.NextRetry(&s.m_Server, true));   // tcp failed once -> https
    EXPECT_EQ(cs.GetTCPFailureCount(), 1u);
    EXPECT_FALSE(cs.NextRetry(&s.m_Server, true));  // back to http

    cs.BeginConnect();  // one TCP failure: TCP first
    EXPECT_EQ(Text(cs.GetProtocol()), "tcp");
    EXPECT_EQ(cs.GetOriginalTry(), static_cast<uint32_t>(TRY_TCP));
    EXPECT_TRUE(cs.NextRetry(&s.m_Server, true));   // tcp failed twice -> http
    EXPECT_EQ(cs.GetTCPFailureCount(), 2u);
    cs.ConnectSucceeded();                   // over http: the count stays

    cs.BeginConnect();
    EXPECT_EQ(Text(cs.GetProtocol()), "http");
    // The day is counted as it passes, whatever is done to the wall clock.
    CPlatformClock::StepTestWallClock(-3 * 3600 * 1000);
    CPlatformClock::AdvanceTestTime(86399 * 1000);
    cs.BeginConnect();
    EXPECT_EQ(Text(cs.GetProtocol()), "http");
    CPlatformClock::AdvanceTestTime(1000);
    cs.BeginConnect();
    EXPECT_EQ(Text(cs.GetProtocol()), "tcp");
    cs.ConnectSucceeded();
    EXPECT_EQ(cs.GetTCPFailureCount(), 0u);

    // Without a restart the protocol of the last retry is kept once.
    EXPECT_TRUE(cs.NextRetry(&s.m_Server, false));  // tcp -> http
    cs.BeginConnect();
    EXPECT_EQ(Text(cs.GetProtocol()), "http");
    CPlatformClock::ClearTestTime();
}

TEST(RetryOrder, ProtocolChangesDropAddressesOfTheOtherHost)
{
    LoopbackSettings s("http://gw");
    SetString(s.m_Server, 0x2200000d, "http://P:8080");
    ASSERT_EQ(s.Initialize(), 0);
    CConnectionSettings& cs = s.m_Settings;
    cs.AddAddress(1);
    cs.SetHTTPS();  // both through the proxy
    EXPECT_EQ(cs.GetAddresses().GetCount(), 1u);
    cs.SetTCP();
    EXPECT_EQ(cs.GetAddresses().GetCount(), 0u);
    cs.AddAddress(1);
    cs.SetHTTP();
    EXPECT_EQ(cs.GetAddresses().GetCount(), 0u);

    LoopbackSettings direct("http://gw");
    ASSERT_EQ(direct.Initialize(), 0);
    direct.m_Settings.AddAddress(1);
    direct.m_Settings.SetTCP();
    EXPECT_EQ(direct.m_Settings.GetAddresses().GetCount(), 1u);
}

}  // namespace
