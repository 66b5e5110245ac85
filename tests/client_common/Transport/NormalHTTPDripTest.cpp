// A single-channel connection that comes up in the background, against a
// server the test plays on a loopback socket of its own, letting answers out
// a byte at a time or stalling them. The authentication probe's answer is
// taken as it arrives, the connection announced as up only once the probe is
// over; a stalled probe or response head ends as a read time-out once one
// deadline has passed on the settable clock, and not before.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "ClockedHTTPTest.h"
#include "HTTPConnection.h"
#include "IncrementalReader.h"
#include "LoopbackListener.h"
#include "LoopbackPeer.h"
#include "PlatformClock.h"
#include "PlatformTransport.h"
#include "Time.h"

namespace {

// Turns of the socket poll a step may take; only a hang uses them all.
constexpr int kTurns = 2000;

class NormalHTTPDripTest : public ClockedHTTPTest {
protected:
    void SetUp() override
    {
        ClockedHTTPTest::SetUp();
        struct sockaddr_in address;
        m_Listener = ListenOnLoopback(4, address);
        ASSERT_GE(m_Listener, 0);
        m_Port = ntohs(address.sin_port);
    }
    void TearDown() override
    {
        ClockedHTTPTest::TearDown();
        for (int peer : m_Peers)
            close(peer);
        if (m_Listener >= 0)
            close(m_Listener);
    }

    // Starts a background connect to the test's listener.
    DSRESULT Connect(const std::vector<std::pair<uint32_t, const char*>>& more = {})
    {
        m_Settings.reset(new LoopbackSettings("http://127.0.0.1:" + std::to_string(m_Port) + "/page"));
        CMGString<char> health("sgdiag/healthcheck.html");
        m_Settings->m_Server.SetSetting(0x22000004, &health);
        for (const auto& setting : more) {
            CMGString<char> text(setting.second);
            m_Settings->m_Server.SetSetting(setting.first, &text);
        }
        CConnectionSettings& settings = m_Settings->Ready();
        settings.SetConnectInBackground(true);
        m_Connection = new CPlatformHTTPConnection();
        m_Connection->AddStateObserver(m_Recorder.Get(), -1);
        return m_Connection->Connect(settings);
    }
    // The server side of the next connection the client makes.
    int Accept()
    {
        for (int turns = 0; turns < kTurns; ++turns) {
            CPlatformTransport::Poll();
            struct pollfd ready = {m_Listener, POLLIN, 0};
            if (poll(&ready, 1, 10) == 1) {
                int peer = accept(m_Listener, nullptr, nullptr);
                if (peer >= 0)
                    m_Peers.push_back(peer);
                return peer;
            }
        }
        return -1;
    }
    // The next request head that comes to peer, the loop turning meanwhile.
    std::string Request(int peer)
    {
        std::string text;
        for (int turns = 0; turns < kTurns && text.find("\r\n\r\n") == std::string::npos; ++turns) {
            CPlatformTransport::Poll();
            char byte;
            struct pollfd ready = {peer, POLLIN, 0};
            while (text.find("\r\n\r\n") == std::string::npos && poll(&ready, 1, 10) == 1 &&
                   recv(peer, &byte, 1, 0) == 1)
                text += byte;
        }
        return text;
    }
    // A background connect whose probe the server answers, keeping the
    // connection: the server side of it, -1 when it did not come up.
    int ConnectedPeer()
    {
        if (Connect() != 0)
            return -1;
        int peer = Accept();
        if (peer < 0)
            return -1;
        Request(peer);
        Send(peer, "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n\r\n");
        return m_Recorder->Count(CONNECTION_CONNECTED) == 1 ? peer : -1;
    }
    // Sends bytes and lets the loop take them: the poll returns each time,
    // so the loop around it goes on.
    void Send(int peer, const std::string& bytes)
    {
        if (!bytes.empty()) {
            ASSERT_EQ(send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        }
        for (int i = 0; i < 3; ++i)
            CPlatformTransport::Poll();
    }
    int m_Listener = -1;
    int m_Port = 0;
    std::vector<int> m_Peers;
};

const char kProbeRequest[] = "GET /sgdiag/healthcheck.html HTTP/1.0\r\n";

// Before, the connection was announced as up at once and the first write
// waited for the probe's answer inside the call.
TEST_F(NormalHTTPDripTest, ADrippedProbeAnswerAnnouncesTheConnectionOnceWhole)
{
    ASSERT_EQ(Connect(), 0);
    int peer = Accept();
    ASSERT_GE(peer, 0);
    EXPECT_EQ(Request(peer).compare(0, sizeof kProbeRequest - 1, kProbeRequest), 0);
    const std::string answer = "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 4\r\n\r\nfine";
    for (size_t i = 0; i < answer.size(); ++i) {
        Send(peer, answer.substr(i, 1));
        ASSERT_EQ(m_Recorder->Count(CONNECTION_CONNECTED), i + 1 == answer.size() ? 1 : 0) << "byte " << i;
    }
    EXPECT_EQ(m_Recorder->Count(CONNECTION_ERROR), 0);

    // Probed once: the first request goes out as itself.
    cs().SetRequestTarget(CMGString<char>("page"), "POST");
    ASSERT_EQ(m_Connection->BeginWrite(cs(), 2), 0);
    const unsigned char body[] = {'h', 'i'};
    ASSERT_EQ(m_Connection->Write(cs(), body, 2), 0);
    ASSERT_EQ(m_Connection->EndWrite(cs()), 0);
    EXPECT_EQ(Request(peer).compare(0, 22, "POST /page HTTP/1.0\r\nC"), 0);
}

// A challenge on a connection the server closes: the next round goes over a
// new connection, itself made in the background, with the credentials.
TEST_F(NormalHTTPDripTest, AChallengeOverAClosedConnectionGoesOnOverANewOne)
{
    ASSERT_EQ(Connect({{0x22000011, "alice"}, {0x22400012, "secret"}}), 0);
    int first = Accept();
    ASSERT_GE(first, 0);
    Request(first);
    Send(first, "HTTP/1.0 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\nConnection: close\r\n\r\n");
    int second = Accept();
    ASSERT_GE(second, 0);
    EXPECT_EQ(m_Recorder->Count(CONNECTION_CONNECTED), 0);
    std::string request = Request(second);
    EXPECT_EQ(request.compare(0, sizeof kProbeRequest - 1, kProbeRequest), 0);
    EXPECT_NE(request.find("Authorization: Basic YWxpY2U6c2VjcmV0\r\n"), std::string::npos) << request;
    Send(second, "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(m_Recorder->Count(CONNECTION_CONNECTED), 1);
    EXPECT_EQ(m_Recorder->Count(CONNECTION_ERROR), 0);
}

// A response head that stops coming is ended by its deadline although no
// byte comes to look at it. Before, only a later byte could end it.
TEST_F(NormalHTTPDripTest, AStalledResponseHeadEndsAsAReadTimeOutAtItsDeadline)
{
    int peer = ConnectedPeer();
    ASSERT_GE(peer, 0);
    cs().SetRequestTarget(CMGString<char>("page"), "POST");
    ASSERT_EQ(m_Connection->BeginWrite(cs(), 0), 0);
    ASSERT_EQ(m_Connection->EndWrite(cs()), 0);
    Request(peer);
    Send(peer, "HTTP/1.0 200 OK\r\nContent-Le");
    unsigned char byte = 0;
    uint32_t count = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(m_Connection->ReadAvailable(cs(), &byte, 1, count), 0);
        EXPECT_EQ(count, 0u);
        CPlatformTransport::Poll();
    }
    PassTime(59000);
    EXPECT_FALSE(m_Recorder->HasError(SOCKET_TIMEOUT));
    PassTime((CIncrementalReader::kUnitDeadlineSeconds - 59 + 1) * 1000);
    EXPECT_TRUE(m_Recorder->HasError(SOCKET_TIMEOUT));
}

// A probe answer in a transfer coding whose chunk size lies: the connect
// fails as an HTTP error, never announced. Before, the head was taken as a
// body-less success and the lie stayed on the connection.
TEST_F(NormalHTTPDripTest, AChunkedProbeAnswerFailsTheConnect)
{
    ASSERT_EQ(Connect(), 0);
    int peer = Accept();
    ASSERT_GE(peer, 0);
    Request(peer);
    Send(peer, "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFF\r\nxxxx");
    EXPECT_TRUE(m_Recorder->HasError(SERVER_HTTPERROR));
    EXPECT_EQ(m_Recorder->Count(CONNECTION_CONNECTED), 0);
}

// The server closes a kept connection between requests (its idle time-out
// passed): the close is taken once, the owner hears that the connection is
// down, and the socket poll falls quiet. Before, the socket at its end was
// announced to the owner as data at every pass of the poll, and a read
// between requests was refused, so nothing ever took the close.
TEST_F(NormalHTTPDripTest, AServersCloseBetweenRequestsIsTakenOnce)
{
    int peer = ConnectedPeer();
    ASSERT_GE(peer, 0);
    shutdown(peer, SHUT_WR);
    for (int turns = 0; turns < kTurns && m_Recorder->Count(CONNECTION_DISCONNECTED) == 0; ++turns)
        CPlatformTransport::Poll();
    EXPECT_EQ(m_Recorder->Count(CONNECTION_DISCONNECTED), 1);
    ASSERT_FALSE(m_Recorder->m_Events.empty());
    EXPECT_EQ(m_Recorder->m_Events.back().kind, static_cast<uint32_t>(SOCKET_SERVERCLOSED));
    int announced = 0;
    for (int pass = 0; pass < 5; ++pass)
        announced += CPlatformTransport::Poll() ? 1 : 0;
    EXPECT_EQ(announced, 0);
}

struct AnswerEndCase {
    const char* name;
    std::string answer;
    bool serverCloses;  // right after the answer
    bool newConnection;  // for the request that follows
};

class ProbeAnswerEndTest : public NormalHTTPDripTest, public testing::WithParamInterface<AnswerEndCase> {};

// An answer that does not leave its connection open, by its words or by its
// version, or a server that closes all the same: the first request goes
// over a new connection, made in the background, and the connection is
// announced once that one is up. An answer that keeps the connection is
// followed on it. Before, a bare HTTP/1.0 answer whose close had not come
// yet was followed on its connection, and the request failed when the close
// came; so did one that said keep-alive and closed.
TEST_P(ProbeAnswerEndTest, TheFirstRequestGoesOverAConnectionThatIsOpen)
{
    ASSERT_EQ(Connect(), 0);
    int first = Accept();
    ASSERT_GE(first, 0);
    EXPECT_EQ(Request(first).compare(0, sizeof kProbeRequest - 1, kProbeRequest), 0);
    const std::string& answer = GetParam().answer;
    ASSERT_EQ(send(first, answer.data(), answer.size(), MSG_NOSIGNAL), static_cast<ssize_t>(answer.size()));
    if (GetParam().serverCloses)
        shutdown(first, SHUT_WR);
    Send(first, "");
    int peer = first;
    if (GetParam().newConnection) {
        peer = Accept();
        ASSERT_GE(peer, 0);
    }
    for (int turns = 0; turns < kTurns && m_Recorder->Count(CONNECTION_CONNECTED) == 0; ++turns)
        Send(peer, "");
    ASSERT_EQ(m_Recorder->Count(CONNECTION_CONNECTED), 1);
    cs().SetRequestTarget(CMGString<char>("page"), "POST");
    ASSERT_EQ(m_Connection->BeginWrite(cs(), 2), 0);
    const unsigned char body[] = {'h', 'i'};
    ASSERT_EQ(m_Connection->Write(cs(), body, 2), 0);
    ASSERT_EQ(m_Connection->EndWrite(cs()), 0);
    std::string request = Request(peer);
    EXPECT_EQ(request.compare(0, 22, "POST /page HTTP/1.0\r\nC"), 0) << request;
    EXPECT_EQ(m_Recorder->Count(CONNECTION_ERROR), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ProbeAnswerEndTest,
    testing::Values(
        AnswerEndCase{"SaysCloseAndCloses", "HTTP/1.0 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nOK",
                      true, true},
        AnswerEndCase{"SaysCloseAmongOthers", "HTTP/1.1 200 OK\r\nConnection: Upgrade, Close\r\n\r\n", false, true},
        AnswerEndCase{"OldVersionThenCloses", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nOK", true, true},
        AnswerEndCase{"OldVersionClosesLater", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nOK", false, true},
        AnswerEndCase{"OldVersionSaysKeepAlive",
                      "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nOK", false, false},
        AnswerEndCase{"SaysKeepAliveAndCloses",
                      "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nOK", true, true},
        AnswerEndCase{"NewerVersionKeptOpen", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK", false, false}),
    [](const testing::TestParamInfo<AnswerEndCase>& info) { return std::string(info.param.name); });

struct StallCase {
    const char* name;
    std::string bytes;  // of the answer, before the server falls silent
    int64_t wallStep;   // seconds the wall clock is then set by
    std::string more;   // then sent, the answer still short
};

class ProbeStallTest : public NormalHTTPDripTest, public testing::WithParamInterface<StallCase> {};

// However far the answer got, the connect ends as a read time-out once the
// deadline from the request has passed, not before; it is never announced.
// A wall clock set back or forward meanwhile moves the deadline not.
TEST_P(ProbeStallTest, EndsTheConnectAsAReadTimeOutAtTheDeadline)
{
    ASSERT_EQ(Connect(), 0);
    int peer = Accept();
    ASSERT_GE(peer, 0);
    Request(peer);
    Send(peer, GetParam().bytes);
    CPlatformClock::StepTestWallClock(GetParam().wallStep * 1000);
    Send(peer, GetParam().more);
    EXPECT_FALSE(m_Recorder->HasError(SOCKET_TIMEOUT));
    PassTime(59000);
    CPlatformTransport::Poll();
    EXPECT_FALSE(m_Recorder->HasError(SOCKET_TIMEOUT));
    PassTime((CIncrementalReader::kUnitDeadlineSeconds - 59 + 1) * 1000);
    EXPECT_TRUE(m_Recorder->HasError(SOCKET_TIMEOUT));
    EXPECT_EQ(m_Recorder->Count(CONNECTION_CONNECTED), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, ProbeStallTest,
    testing::Values(StallCase{"Silent", "", 0, ""}, StallCase{"InTheHead", "HTTP/1.0 200 OK\r\nConte", 0, ""},
                    StallCase{"InTheBody", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nab", 0, ""},
                    StallCase{"SilentClockSetBack", "", -3 * 3600, ""},
                    StallCase{"InTheHeadClockSetBack", "HTTP/1.0 200 OK\r\nConte", -3 * 3600, "n"},
                    StallCase{"InTheHeadClockSetForward", "HTTP/1.0 200 OK\r\nConte", 3600, "n"},
                    StallCase{"InTheBodyClockSetBack", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nab",
                              -3 * 3600, "c"},
                    StallCase{"InTheBodyClockSetForward", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nab",
                              3600, "c"}),
    [](const testing::TestParamInfo<StallCase>& info) { return std::string(info.param.name); });

}  // namespace
