// The pipe registry and the pipe: one pipe per destination, its data
// connection and connection opened through the try order, transfers, stop
// reasons and the notifications its observers get.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "LoopbackPeer.h"
#include "PipeTestSupport.h"
#include "PlatformTCPConnection.h"
#include "PlatformTransport.h"
#include "StringPtr.h"
#include "TestResolver.h"

namespace {

constexpr int32_t kEveryState = 0x7FF | PIPE_DIAGNOSTIC;

// A loopback port nobody listens on.
int RefusedPort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(s, reinterpret_cast<struct sockaddr*>(&address), &size);
    close(s);
    return ntohs(address.sin_port);
}

DSRESULT WriteText(const CMGString<char>& destination, const std::string& text)
{
    DSRESULT result = CTransport::BeginWrite(destination, static_cast<uint32_t>(text.size()));
    if (result == 0)
        result = CTransport::Write(destination, reinterpret_cast<const unsigned char*>(text.data()),
                                   static_cast<uint32_t>(text.size()));
    DSRESULT ended = CTransport::EndWrite(destination);
    return result != 0 ? result : ended;
}

class TransportTest : public TransportFixture {};

TEST_F(TransportTest, OnePipePerDestinationAndTheFirstSettingsStay)
{
    CMGString<char> destination = Open("tcp://127.0.0.1:4000");
    CTestSettings otherSystem;
    otherSystem.SetSetting(0x1000001, 9u);
    EXPECT_EQ(CTransport::OpenPipe(&m_Server, &otherSystem), 0);
    EXPECT_EQ(CTransport::GetPipeCount(), 1u);
    EXPECT_EQ(PipeOf(destination)->GetConnectionSettings().GetConnectTimeout(), 5u);

    // Byte-exact: another case is another destination.
    Open("TCP://127.0.0.1:4000");
    EXPECT_EQ(CTransport::GetPipeCount(), 2u);

    EXPECT_EQ(CTransport::ClosePipe(destination, SOCKET_CANCELLED), 0);
    EXPECT_EQ(CTransport::GetPipeCount(), 1u);
    EXPECT_EQ(CTransport::FindPipe(destination), nullptr);
    EXPECT_EQ(CTransport::CloseAllPipes(SOCKET_CANCELLED), 0);
    EXPECT_EQ(CTransport::GetPipeCount(), 0u);
}

TEST_F(TransportTest, AnEmptyOrMissingURLOpensNothing)
{
    EXPECT_EQ(CTransport::OpenPipe(&m_Server, &m_System), TRANSPORT_NODESTINATION);
    CMGString<char> empty("");
    m_Server.SetSetting(0x22000001, &empty);
    EXPECT_EQ(CTransport::OpenPipe(&m_Server, &m_System), TRANSPORT_NODESTINATION);
    EXPECT_EQ(CTransport::GetPipeCount(), 0u);
}

TEST_F(TransportTest, AnUnknownDestinationIsAnsweredByOperation)
{
    CMGString<char> nowhere("tcp://nowhere");
    unsigned char byte = 0;
    int32_t length = 7;
    EXPECT_EQ(CTransport::Read(nowhere, &byte, 1), SOCKET_NOTCONNECTED);
    EXPECT_EQ(CTransport::BeginWrite(nowhere, 1), SOCKET_NOTCONNECTED);
    EXPECT_EQ(CTransport::Write(nowhere, &byte, 1), SOCKET_NOTCONNECTED);
    EXPECT_EQ(CTransport::EndRead(nowhere), SOCKET_NOTCONNECTED);
    EXPECT_EQ(CTransport::Connect(nowhere), SYSTEM_NOTFOUND);
    EXPECT_EQ(CTransport::Disengage(nowhere, 300), SYSTEM_NOTFOUND);
    EXPECT_EQ(CTransport::AddPipeObserver(nowhere, m_Recorder.Get(), 1), SYSTEM_NOTFOUND);
    EXPECT_EQ(CTransport::RemovePipeObserver(nowhere, m_Recorder.Get()), SYSTEM_NOTFOUND);
    EXPECT_EQ(CTransport::Disconnect(nowhere), 0);
    EXPECT_EQ(CTransport::CancelConnection(nowhere), 0);
    EXPECT_EQ(CTransport::ClosePipe(nowhere, 1), 0);
    EXPECT_EQ(CTransport::GetContentLength(nowhere, 0, length), 0);
    EXPECT_EQ(length, 7);
    CTransport::HandleConnectionError(nowhere, SOCKET_SERVERCLOSED);
}

// A pipe that connects in the background and names its server: the lookup
// is a state of the connect, its outcome taken on the loop.
class PipeLookupTest : public TransportFixture {
protected:
    void SetUp() override
    {
        TransportFixture::SetUp();
        CPipe::SetConnectionFactory(&FakeConnection::Make);
    }
    CMGString<char> OpenInBackground(const std::string& host)
    {
        CMGString<char> destination = Open("tcp://" + host + ":4000");
        EXPECT_EQ(CTransport::OpenPipe(&m_Server, &m_System, true), 0);
        EXPECT_EQ(CTransport::AddPipeObserver(destination, m_Recorder.Get(), kEveryState), 0);
        return destination;
    }
    ScopedTestResolver m_Resolver;
};

// Before, the connect call itself waited for the system's resolver.
TEST_F(PipeLookupTest, TheConnectGoesOnOnceTheAddressComes)
{
    CMGString<char> destination = OpenInBackground("answered.test");
    ASSERT_EQ(CTransport::Connect(destination), 0);
    EXPECT_EQ(FakeWire::s_Made, 0);
    ScopedTestResolver::Turn();
    EXPECT_EQ(FakeWire::s_Made, 1);
    EXPECT_EQ(m_Recorder->Count(PIPE_CONNECTED), 1);
    const CVector<uint32_t>& addresses = PipeOf(destination)->GetConnectionSettings().GetAddresses();
    uint32_t address = 0;
    ASSERT_EQ(addresses.GetCount(), 1u);
    addresses.GetAt(0, address);
    EXPECT_EQ(address, 192u | 0u << 8 | 2u << 16 | 7u << 24);
}

// A stop while the resolver does not answer ends the connect at once, as a
// connect under way in the background ends; the pipe can connect again.
TEST_F(PipeLookupTest, ADisconnectAbandonsAnUnansweredLookupAtOnce)
{
    CMGString<char> destination = OpenInBackground("stalled.test");
    ASSERT_EQ(CTransport::Connect(destination), 0);
    ScopedTestResolver::Turn();
    EXPECT_EQ(ScopedTestResolver::HeldLookups(), 1);
    EXPECT_EQ(CTransport::Disconnect(destination), 0);
    EXPECT_EQ(m_Recorder->Count(PIPE_DISCONNECTED), 1);
    ScopedTestResolver::Turn();
    EXPECT_EQ(FakeWire::s_Made, 0);
    EXPECT_EQ(m_Recorder->Count(PIPE_ERROR), 0);
    ASSERT_EQ(CTransport::Connect(destination), 0);
    ScopedTestResolver::Turn();
    EXPECT_EQ(ScopedTestResolver::HeldLookups(), 2);
    EXPECT_EQ(CTransport::ClosePipe(destination, SOCKET_CANCELLED), 0);
}

// A name that does not exist is the pipe's error, and the failure is kept in
// words: the name and the resolver's reason.
TEST_F(PipeLookupTest, AMissingNameIsThePipesErrorNamedInWords)
{
    CMGString<char> destination = OpenInBackground("missing.test");
    ASSERT_EQ(CTransport::Connect(destination), 0);
    ScopedTestResolver::Turn();
    ASSERT_EQ(m_Recorder->Count(PIPE_ERROR), 1);
    EXPECT_EQ(static_cast<DSRESULT>(m_Recorder->Last(PIPE_ERROR)->data), SOCKET_DNSPROBLEM);
    EXPECT_EQ(FakeWire::s_Made, 0);
    EXPECT_EQ(CPlatformTransport::LastFailure(), "lookup of missing.test failed: Name or service not known");
}

// With a proxy and the private-address test, whether the proxy is needed
// comes from the server's address: looked up off the loop as the connect's
// first state, the connect then goes through the proxy for a server that is
// not private, and a disconnect while the resolver does not answer ends it
// at once. Before, the connect call itself waited for the system's
// resolver, holding the loop for its whole time-out.
struct ProxyTestCase {
    const char* name;
    const char* server;
    bool answered;  // the test's resolver answers the server's name
};

class PipeProxyLookupTest : public PipeLookupTest, public testing::WithParamInterface<ProxyTestCase> {};

TEST_P(PipeProxyLookupTest, TheServerIsLookedUpOffTheLoop)
{
    const ProxyTestCase& c = GetParam();
    CMGString<char> proxy("http://answered.test:8080");
    m_Server.SetSetting(0x2200000d, &proxy);
    m_Server.SetSetting(0x21000013, 1u);
    CMGString<char> destination = Open(std::string("http://") + c.server);
    ASSERT_EQ(CTransport::OpenPipe(&m_Server, &m_System, true), 0);
    ASSERT_EQ(CTransport::AddPipeObserver(destination, m_Recorder.Get(), kEveryState), 0);
    ASSERT_EQ(CTransport::Connect(destination), 0);
    ScopedTestResolver::Turn();
    if (!c.answered) {
        EXPECT_EQ(ScopedTestResolver::HeldLookups(), 1);
        EXPECT_EQ(FakeWire::s_Made, 0);
        EXPECT_EQ(CTransport::Disconnect(destination), 0);
        EXPECT_EQ(m_Recorder->Count(PIPE_DISCONNECTED), 1);
        ScopedTestResolver::Turn();
        EXPECT_EQ(FakeWire::s_Made, 0);
        EXPECT_EQ(m_Recorder->Count(PIPE_ERROR), 0);
        return;
    }
    // The server's answer, then the proxy's.
    ScopedTestResolver::Turn();
    EXPECT_EQ(FakeWire::s_Made, 1);
    ASSERT_EQ(m_Recorder->Count(PIPE_CONNECTED), 1);
    EXPECT_EQ(m_Recorder->Last(PIPE_CONNECTED)->data, static_cast<unsigned long>(PIPE_KIND_HTTP));
    uint32_t port = 0;
    ASSERT_EQ(PipeOf(destination)->GetConnectionSettings().GetPort(port), 0);
    EXPECT_EQ(port, 8080u);
}

INSTANTIATE_TEST_SUITE_P(Servers, PipeProxyLookupTest,
                         testing::Values(ProxyTestCase{"Unanswered", "stalled.test", false},
                                         ProxyTestCase{"Public", "answered.test", true}),
                         [](const testing::TestParamInfo<ProxyTestCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(TransportAddresses, PrivateRangesAreKnown)
{
    auto address = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return a | (b << 8) | (c << 16) | (d << 24);
    };
    EXPECT_TRUE(CTransport::IsPrivateAddress(address(10, 1, 2, 3)));
    EXPECT_TRUE(CTransport::IsPrivateAddress(address(172, 16, 0, 1)));
    EXPECT_TRUE(CTransport::IsPrivateAddress(address(172, 31, 255, 255)));
    EXPECT_TRUE(CTransport::IsPrivateAddress(address(192, 168, 0, 1)));
    EXPECT_FALSE(CTransport::IsPrivateAddress(address(172, 15, 0, 1)));
    EXPECT_FALSE(CTransport::IsPrivateAddress(address(172, 32, 0, 1)));
    EXPECT_FALSE(CTransport::IsPrivateAddress(address(192, 169, 0, 1)));
}

TEST(TransportCalls, NoPhoneMeansNoCallToWaitFor)
{
    EXPECT_EQ(CTransport::QueryCallState(), 0);
}

TEST_F(TransportTest, EachStateRefusesWhatItDoesNotTake)
{
    CMGString<char> destination = Open("tcp://127.0.0.1:" + std::to_string(RefusedPort()));
    unsigned char byte = 0;
    EXPECT_EQ(CTransport::BeginWrite(destination, 1), SOCKET_DATACONNECTIONCLOSED);
    EXPECT_EQ(CTransport::Read(destination, &byte, 1), SOCKET_DATACONNECTIONCLOSED);

    // No alternatives: the refused connect leaves the data connection open.
    m_Server.SetSetting(0x2100000c, 0u);
    EXPECT_EQ(CTransport::Connect(destination), SOCKET_CANNOTCONNECT);
    EXPECT_EQ(CTransport::BeginRead(destination), SOCKET_INVALIDSTATE);
    EXPECT_EQ(CTransport::EndWrite(destination), SOCKET_INVALIDSTATE);
    EXPECT_EQ(PipeOf(destination)->GetConnection(), nullptr);
}

TEST_F(TransportTest, WithoutADataLinkNobodyOfferingMeans309)
{
    CPlatformDataConnection::ClearConnections();
    CMGString<char> destination = Open("tcp://127.0.0.1:1");
    EXPECT_EQ(CTransport::Connect(destination), SOCKET_NODATACONNECTION);

    // An offer this platform cannot act on (it brings links up by itself).
    ASSERT_EQ(CTransport::AddPipeObserver(destination, m_Recorder.Get(), PIPE_REQUEST_DATACONNECTION), 0);
    m_Recorder->m_Offer = 1;
    EXPECT_EQ(CTransport::Connect(destination), SOCKET_NODATACONNECTION);
    EXPECT_EQ(m_Recorder->Count(PIPE_REQUEST_DATACONNECTION), 1);

    // Closing the pipe while asked ends the opening with the close's reason.
    m_Recorder->m_OnRequest = [&] { CTransport::ClosePipe(destination, SOCKET_CANCELLED); };
    CRefPtr<CPipe> held = PipeOf(destination);
    EXPECT_EQ(held->Connect(), SOCKET_CANCELLED);
    EXPECT_EQ(CTransport::GetPipeCount(), 0u);
}

class EchoPipeTest : public TransportFixture {
protected:
    void SetUp() override
    {
        TransportFixture::SetUp();
        int port = StartLoopbackPeer(m_Peer, {"echo"});
        ASSERT_NE(port, 0);
        m_Destination = Open(TcpURL(port));
        ASSERT_EQ(CTransport::AddPipeObserver(m_Destination, m_Recorder.Get(), kEveryState), 0);
        ASSERT_EQ(CTransport::Connect(m_Destination), 0);
    }

    PeerProcess m_Peer;
    CMGString<char> m_Destination;
};

TEST_F(EchoPipeTest, CarriesWritesAndReadsAndTellsItsObservers)
{
    EXPECT_EQ(m_Recorder->Count(PIPE_DATACONNECTION_MADE), 1);
    ASSERT_NE(m_Recorder->Last(PIPE_CONNECTED), nullptr);
    EXPECT_EQ(m_Recorder->Last(PIPE_CONNECTED)->data, static_cast<unsigned long>(PIPE_KIND_TCP));

    ASSERT_EQ(WriteText(m_Destination, "ping"), 0);
    std::string back(4, '\0');
    ASSERT_EQ(CTransport::BeginRead(m_Destination), 0);
    ASSERT_EQ(CTransport::Read(m_Destination, reinterpret_cast<unsigned char*>(&back[0]), 4), 0);
    ASSERT_EQ(CTransport::EndRead(m_Destination), 0);
    EXPECT_EQ(back, "ping");
    EXPECT_GE(m_Recorder->Count(PIPE_STATUS), 2);  // bytes written, bytes read

    // Connected already: the connection stays as it is.
    CConnection* connection = PipeOf(m_Destination)->GetConnection();
    EXPECT_EQ(CTransport::Connect(m_Destination), 0);
    EXPECT_EQ(PipeOf(m_Destination)->GetConnection(), connection);
    EXPECT_EQ(m_Recorder->Count(PIPE_CONNECTED), 1);

    // A plain connection gives no content length.
    int32_t length = 7;
    EXPECT_EQ(CTransport::GetContentLength(m_Destination, 0, length), 0);

    // Down to the closed state: the connection goes first.
    EXPECT_EQ(CTransport::Disconnect(m_Destination), 0);
    ASSERT_NE(m_Recorder->Last(PIPE_DISCONNECTED), nullptr);
    EXPECT_EQ(m_Recorder->Last(PIPE_DISCONNECTED)->reason, 0);
    EXPECT_EQ(PipeOf(m_Destination)->GetConnection(), nullptr);
    EXPECT_EQ(WriteText(m_Destination, "x"), SOCKET_DATACONNECTIONCLOSED);
}

TEST_F(EchoPipeTest, AStopReasonEndsTransfersAndTheFirstOneStays)
{
    EXPECT_EQ(CTransport::CancelConnection(m_Destination), 0);
    EXPECT_EQ(CQXMEvent::TakeNeedsProcessing(), 1);
    PipeOf(m_Destination)->SetStopReason(300);
    EXPECT_EQ(CTransport::BeginWrite(m_Destination, 1), SOCKET_CANCELLED);
    // Nothing to write is no transfer.
    EXPECT_EQ(CTransport::Write(m_Destination, nullptr, 0), 0);
    // The next connect clears the stop.
    EXPECT_EQ(CTransport::Connect(m_Destination), 0);
    EXPECT_EQ(WriteText(m_Destination, "x"), 0);
}

TEST_F(EchoPipeTest, DisengageKeepsTheDataConnection)
{
    EXPECT_EQ(CTransport::Disengage(m_Destination, 300), 0);
    EXPECT_EQ(PipeOf(m_Destination)->GetConnection(), nullptr);
    EXPECT_EQ(CTransport::BeginWrite(m_Destination, 1), SOCKET_INVALIDSTATE);
    EXPECT_EQ(CTransport::Connect(m_Destination), 0);
    EXPECT_EQ(m_Recorder->Count(PIPE_CONNECTED), 2);
}

TEST_F(EchoPipeTest, ServerClosedMovesTheTryOrderOtherCodesDoNot)
{
    CConnectionSettings& settings = PipeOf(m_Destination)->GetConnectionSettings();
    CTransport::HandleConnectionError(m_Destination, SOCKET_CANNOTREAD);
    EXPECT_EQ(std::string(CMGStringPtr<char>(settings.GetProtocol()).GetPointer()), "tcp");
    CTransport::HandleConnectionError(m_Destination, SOCKET_SERVERCLOSED);
    EXPECT_EQ(std::string(CMGStringPtr<char>(settings.GetProtocol()).GetPointer()), "http");
}

// The server answered before it closed: the protocol reaches it, and the
// next connect tries it first again, whether the connection is still there
// or already closed when the close is handled. Before, either moved the
// order on to a protocol that had not answered.
TEST_F(EchoPipeTest, ServerClosedAfterAnAnswerKeepsTheTryOrder)
{
    CConnectionSettings& settings = PipeOf(m_Destination)->GetConnectionSettings();
    ASSERT_EQ(WriteText(m_Destination, "ping"), 0);
    std::string back(4, '\0');
    ASSERT_EQ(CTransport::BeginRead(m_Destination), 0);
    ASSERT_EQ(CTransport::Read(m_Destination, reinterpret_cast<unsigned char*>(&back[0]), 4), 0);
    ASSERT_EQ(CTransport::EndRead(m_Destination), 0);
    CTransport::HandleConnectionError(m_Destination, SOCKET_SERVERCLOSED);
    EXPECT_EQ(std::string(CMGStringPtr<char>(settings.GetProtocol()).GetPointer()), "tcp");
    ASSERT_EQ(CTransport::Disengage(m_Destination, 300), 0);
    CTransport::HandleConnectionError(m_Destination, SOCKET_SERVERCLOSED);
    EXPECT_EQ(std::string(CMGStringPtr<char>(settings.GetProtocol()).GetPointer()), "tcp");
}

TEST_F(EchoPipeTest, ALostConnectionIsClosedAndPassedOn)
{
    CRefPtr<CConnection> connection(PipeOf(m_Destination)->GetConnection());
    connection->Disconnect();
    EXPECT_EQ(m_Recorder->Count(PIPE_DISCONNECTED), 1);
    EXPECT_EQ(PipeOf(m_Destination)->GetConnection(), nullptr);
    EXPECT_EQ(CTransport::BeginWrite(m_Destination, 1), SOCKET_INVALIDSTATE);
}

TEST_F(EchoPipeTest, ALostDataLinkClosesEverything)
{
    CPlatformDataConnection::ConnectionClosed("lo");
    EXPECT_EQ(m_Recorder->Count(PIPE_DATACONNECTION_LOST), 1);
    EXPECT_EQ(PipeOf(m_Destination)->GetConnection(), nullptr);
    EXPECT_EQ(CTransport::BeginWrite(m_Destination, 1), SOCKET_DATACONNECTIONCLOSED);
}

// A read begun on a connection the server ended, and read on after the
// pipe connected anew: the new connection's bytes are not that reader's, so
// its read and its end are errors of that connection, and the next round
// carries its exchange. Before, the read ended the process.
TEST_F(EchoPipeTest, AReadOutlivingItsConnectionIsAnErrorAndTheNextRoundCarries)
{
    unsigned char byte = 0;
    EXPECT_EQ(CTransport::Read(m_Destination, &byte, 1), SOCKET_INVALIDSTATE);
    ASSERT_EQ(CTransport::BeginRead(m_Destination), 0);
    CRefPtr<CConnection> ended(PipeOf(m_Destination)->GetConnection());
    ended->Disconnect();
    ASSERT_EQ(m_Recorder->Count(PIPE_DISCONNECTED), 1);
    ASSERT_EQ(CTransport::Connect(m_Destination), 0);
    EXPECT_EQ(CTransport::Read(m_Destination, &byte, 1), SOCKET_INVALIDSTATE);
    EXPECT_EQ(CTransport::EndRead(m_Destination), SOCKET_INVALIDSTATE);
    ASSERT_EQ(WriteText(m_Destination, "ping"), 0);
    std::string back(4, '\0');
    ASSERT_EQ(CTransport::BeginRead(m_Destination), 0);
    ASSERT_EQ(CTransport::Read(m_Destination, reinterpret_cast<unsigned char*>(&back[0]), 4), 0);
    ASSERT_EQ(CTransport::EndRead(m_Destination), 0);
    EXPECT_EQ(back, "ping");
}

TEST_F(TransportTest, ARefusedTCPFallsBackToHTTP)
{
    // Every kind made as plain TCP: what counts here is the try order.
    CPipe::SetConnectionFactory([](PipeConnectionKind) -> CConnection* { return new CPlatformTCPConnection(); });
    PeerProcess peer;
    int port = StartLoopbackPeer(peer, {"echo"});
    ASSERT_NE(port, 0);
    std::string proxy = "http://127.0.0.1:" + std::to_string(port);
    CMGString<char> proxyText(proxy.c_str());
    m_Server.SetSetting(0x2200000d, &proxyText);
    CMGString<char> destination = Open("tcp://127.0.0.1:" + std::to_string(RefusedPort()));
    ASSERT_EQ(CTransport::AddPipeObserver(destination, m_Recorder.Get(), PIPE_CONNECTED), 0);
    ASSERT_EQ(CTransport::Connect(destination), 0);
    ASSERT_NE(m_Recorder->Last(PIPE_CONNECTED), nullptr);
    EXPECT_EQ(m_Recorder->Last(PIPE_CONNECTED)->data, static_cast<unsigned long>(PIPE_KIND_HTTP));
}

TEST_F(TransportTest, OnlyTransportFailuresTryTheAlternatives)
{
    CPipe::SetConnectionFactory(&FakeConnection::Make);
    CMGString<char> destination = Open("tcp://127.0.0.1:4000");
    FakeWire::s_ConnectResult = SOCKET_CANNOTCONNECT;
    EXPECT_EQ(CTransport::Connect(destination), SOCKET_CANNOTCONNECT);
    EXPECT_EQ(FakeWire::s_Made, 3);
    CConnectionSettings& settings = PipeOf(destination)->GetConnectionSettings();
    EXPECT_EQ(std::string(CMGStringPtr<char>(settings.GetProtocol()).GetPointer()), "tcp");

    FakeWire::s_Made = 0;
    FakeWire::s_ConnectResult = STREAM_ERROR;
    EXPECT_EQ(CTransport::Connect(destination), STREAM_ERROR);
    EXPECT_EQ(FakeWire::s_Made, 1);
}

// A connect whose every protocol failed ends with the failure that tells
// most of the server: its front's answer over a refusal, whichever
// protocol came last; of two alike, the try of the URL's own protocol, else
// the later. The last failure's words are that try's, not the last one's.
// Before, they were whatever the last try noted, a fall-back's refusal
// hiding the front's answer; and of two answers the later won, a
// fall-back's over the URL's own.
struct RoundCase {
    const char* name;
    std::vector<DSRESULT> tries;  // HTTP, TCP, HTTPS
    DSRESULT failure;
    const char* words;
};

class ConnectFailureTest : public TransportFixture, public testing::WithParamInterface<RoundCase> {};

TEST_P(ConnectFailureTest, NamesTheMostTellingTry)
{
    const RoundCase& c = GetParam();
    CPipe::SetConnectionFactory(&FakeConnection::Make);
    CMGString<char> destination = Open("http://127.0.0.1");
    FakeWire::s_ConnectResults = c.tries;
    EXPECT_EQ(CTransport::Connect(destination), c.failure);
    EXPECT_EQ(FakeWire::s_Made, 3);
    EXPECT_EQ(CPlatformTransport::LastFailure(), c.words);
    // The next connect's tries start afresh.
    FakeWire::s_ConnectResults = {SOCKET_CANNOTCONNECT, SOCKET_CANNOTCONNECT, SOCKET_CANNOTCONNECT};
    EXPECT_EQ(CTransport::Connect(destination), SOCKET_CANNOTCONNECT);
}

INSTANTIATE_TEST_SUITE_P(
    Rounds, ConnectFailureTest,
    testing::Values(
        RoundCase{"Redirected", {SOCKET_REDIRECTUNHANDLED, SOCKET_CANNOTCONNECT, SOCKET_CANNOTCONNECT},
                  SOCKET_REDIRECTUNHANDLED, "HTTP connection to 127.0.0.1 port 80 failed: SOCKET_REDIRECTUNHANDLED"},
        RoundCase{"Unavailable", {SERVER_HTTPERROR, SOCKET_CANNOTCONNECT, SOCKET_CANNOTCONNECT}, SERVER_HTTPERROR,
                  "HTTP connection to 127.0.0.1 port 80 failed: SERVER_HTTPERROR"},
        RoundCase{"NotFound", {SERVER_BRIMLOCKNOTINSTALLED, SOCKET_CANNOTCONNECT, SOCKET_CANNOTCONNECT},
                  SERVER_BRIMLOCKNOTINSTALLED,
                  "HTTP connection to 127.0.0.1 port 80 failed: SERVER_BRIMLOCKNOTINSTALLED"},
        RoundCase{"ServerError", {SERVER_NOBRIMLOCK, SOCKET_CANNOTCONNECT, SOCKET_CANNOTCONNECT}, SERVER_NOBRIMLOCK,
                  "HTTP connection to 127.0.0.1 port 80 failed: SERVER_NOBRIMLOCK"},
        RoundCase{"ClosedThenRefused", {SOCKET_SERVERCLOSED, SOCKET_CANNOTCONNECT, SOCKET_CANNOTCONNECT},
                  SOCKET_SERVERCLOSED, "HTTP connection to 127.0.0.1 port 80 failed: SOCKET_SERVERCLOSED"},
        RoundCase{"AnsweredLater", {SOCKET_SERVERCLOSED, SOCKET_UNABLETOHANDLEAUTHENTICATION, SOCKET_CANNOTCONNECT},
                  SOCKET_UNABLETOHANDLEAUTHENTICATION,
                  "TCP connection to 127.0.0.1 port 3102 failed: SOCKET_UNABLETOHANDLEAUTHENTICATION"},
        RoundCase{"AllRefused", {SOCKET_CANNOTCONNECT, SOCKET_CANNOTCONNECT, SOCKET_CANNOTCONNECT},
                  SOCKET_CANNOTCONNECT, "HTTP connection to 127.0.0.1 port 80 failed: SOCKET_CANNOTCONNECT"},
        RoundCase{"TwoAnswers", {SERVER_REDIRECT, SERVER_HTTPERROR, SOCKET_CANNOTCONNECT}, SERVER_REDIRECT,
                  "HTTP connection to 127.0.0.1 port 80 failed: SERVER_REDIRECT"},
        RoundCase{"TwoFallBacksAlike", {SOCKET_CANNOTCONNECT, SOCKET_TIMEOUT, SOCKET_TIMEOUT}, SOCKET_TIMEOUT,
                  "HTTPS connection to 127.0.0.1 port 443 failed: SOCKET_TIMEOUT"}),
    [](const testing::TestParamInfo<RoundCase>& info) { return std::string(info.param.name); });

TEST_F(TransportTest, CancellingFromInsideAConnectEndsIt)
{
    PeerProcess peer;
    int port = StartLoopbackPeer(peer, {"backlog"});
    ASSERT_NE(port, 0);
    CMGString<char> destination = Open(TcpURL(port));
    struct Canceller : CProcessWorker {
        CMGString<char> m_Destination;
        void DoWork(int32_t) override { CTransport::CancelConnection(m_Destination); }
    } canceller;
    canceller.m_Destination = destination;
    CQXMPlatformProcess::SetWorker(&canceller);
    EXPECT_EQ(CTransport::Connect(destination), SOCKET_CANCELLED);
    EXPECT_EQ(PipeOf(destination)->GetConnection(), nullptr);
}

}  // namespace
