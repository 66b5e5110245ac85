// Socket watches on the GLib main loop and the poll of the work pump, over
// TCP connections to a Python echo server on 127.0.0.1.
#include <gtest/gtest.h>

#include <glib.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "ConnectionRecorder.h"
#include "LoopbackPeer.h"
#include "PlatformTCPConnection.h"
#include "PlatformTransport.h"
#include "QXMPlatformProcess.h"
#include "ThreadPool.h"

namespace {

class TransportRecorder : public CObserver {
public:
    void Update(CObservable*, unsigned long param, observer_identity type, unsigned long data) override
    {
        EXPECT_EQ(type, OBSERVER_PLATFORMTRANSPORT);
        m_Events.push_back({static_cast<uint32_t>(param), static_cast<int>(data)});
    }
    int Count(uint32_t state) const
    {
        int n = 0;
        for (const auto& e : m_Events)
            n += e.first == state;
        return n;
    }
    std::vector<std::pair<uint32_t, int>> m_Events;
};

// A connection over a descriptor the test gives it.
class BareConnection : public CConnection {
public:
    DSRESULT Connect(CConnectionSettings&) override { return 0; }
    DSRESULT Disconnect() override { return 0; }
    DSRESULT Write(CConnectionSettings&, const unsigned char*, uint32_t) override { return 0; }
    DSRESULT Read(CConnectionSettings&, unsigned char*, uint32_t) override { return 0; }
};

class PlatformTransportTest : public testing::Test {
protected:
    void SetUp() override
    {
        CPlatformTransport::Initialize();
        m_Observer = new TransportRecorder();
        CPlatformTransportObservation::AddObserver(m_Observer.Get());
        m_Recorder = new ConnectionRecorder();
        m_Connection = new CPlatformTCPConnection();
        m_Connection->AddStateObserver(m_Recorder.Get(), CONNECTION_DATAAVAILABLE);
        int port = StartLoopbackPeer(m_Peer, {"echo"});
        ASSERT_GT(port, 0);
        m_Settings.reset(new LoopbackSettings(TcpURL(port)));
        ASSERT_EQ(m_Connection->Connect(m_Settings->Ready()), 0);
    }
    void TearDown() override
    {
        m_Connection->Disconnect();
        m_Connection->RemoveStateObserver(m_Recorder.Get());
        m_Connection.Release();
        CPlatformTransport::Terminate();
        // Anything still pending on the loop must not reach a later test.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    // Runs the main loop until the observer has seen n events of a state.
    bool LoopUntil(uint32_t state, int n)
    {
        gint64 end = g_get_monotonic_time() + static_cast<gint64>(kOutcomeDeadlineMs) * 1000;
        while (m_Observer->Count(state) < n && g_get_monotonic_time() < end)
            g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
        return m_Observer->Count(state) >= n;
    }

    void Send(const char* text)
    {
        ASSERT_EQ(m_Connection->Write(m_Settings->m_Settings, reinterpret_cast<const unsigned char*>(text),
                                      static_cast<uint32_t>(strlen(text))),
                  0);
    }

    PeerProcess m_Peer;
    std::unique_ptr<LoopbackSettings> m_Settings;
    CRefPtr<TransportRecorder> m_Observer;
    CRefPtr<ConnectionRecorder> m_Recorder;
    CRefPtr<CPlatformTCPConnection> m_Connection;
};

TEST_F(PlatformTransportTest, WatchFiresThenPollAnnouncesTheReadableSocket)
{
    int socket = m_Connection->GetSocket();
    // The socket was announced as added when the connect registered it; the
    // observer came first.
    ASSERT_EQ(m_Observer->m_Events.size(), 1u);
    EXPECT_EQ(m_Observer->m_Events[0], std::make_pair(uint32_t{TRANSPORT_SOCKET_ADDED}, socket));

    CPlatformTransport::Poll();
    EXPECT_EQ(m_Recorder->Count(CONNECTION_DATAAVAILABLE), 0);

    Send("ping");
    ASSERT_TRUE(LoopUntil(TRANSPORT_READABLE, 1));
    EXPECT_EQ(m_Observer->m_Events.back(), std::make_pair(uint32_t{TRANSPORT_READABLE}, socket));

    // The pump step polls after the scheduler pass.
    CQXMPlatformProcess::Pump(1, false);
    EXPECT_EQ(m_Recorder->Count(CONNECTION_DATAAVAILABLE), 1);
    // The wait steps of a connect skip the poll.
    CQXMPlatformProcess::Pump(0, true);
    EXPECT_EQ(m_Recorder->Count(CONNECTION_DATAAVAILABLE), 1);

    // Inside a read the reader takes the data itself.
    ASSERT_EQ(m_Connection->BeginRead(m_Settings->m_Settings), 0);
    CPlatformTransport::Poll();
    EXPECT_EQ(m_Recorder->Count(CONNECTION_DATAAVAILABLE), 1);
    unsigned char back[4];
    ASSERT_EQ(m_Connection->Read(m_Settings->m_Settings, back, 4), 0);
    ASSERT_EQ(m_Connection->EndRead(m_Settings->m_Settings), 0);
}

// Input left unread while the sockets are held (the pump not running) parks
// its watch once instead of waking the loop on every pass; let go, the
// watch is made again and the input is announced.
TEST_F(PlatformTransportTest, AHeldSocketsUnreadInputTurnsTheLoopOnceNotOnEveryPass)
{
    int socket = m_Connection->GetSocket();
    const size_t before = m_Observer->m_Events.size();
    CPlatformTransportObservation::Hold(true);
    Send("ping");
    const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (!g_main_context_pending(nullptr) && g_get_monotonic_time() < deadline)
        g_usleep(1000);
    ASSERT_TRUE(g_main_context_iteration(nullptr, FALSE));
    EXPECT_FALSE(g_main_context_pending(nullptr)) << "the unread input still wakes the loop";
    EXPECT_EQ(m_Observer->m_Events.size(), before);

    CPlatformTransportObservation::Hold(false);
    ASSERT_TRUE(LoopUntil(TRANSPORT_READABLE, 1));
    EXPECT_EQ(m_Observer->m_Events.back(), std::make_pair(uint32_t{TRANSPORT_READABLE}, socket));
}

TEST_F(PlatformTransportTest, RemovedSocketWakesNoWatch)
{
    int socket = m_Connection->GetSocket();
    Send("ping");
    ASSERT_TRUE(LoopUntil(TRANSPORT_READABLE, 1));
    ASSERT_EQ(m_Connection->Disconnect(), 0);
    EXPECT_EQ(m_Observer->m_Events.back(), std::make_pair(uint32_t{TRANSPORT_SOCKET_REMOVED}, socket));
    // A watch left on the closed descriptor would still be due.
    EXPECT_FALSE(g_main_context_pending(nullptr));

    // A new socket that gets the same number is watched afresh.
    m_Connection = new CPlatformTCPConnection();
    m_Connection->AddStateObserver(m_Recorder.Get(), CONNECTION_DATAAVAILABLE);
    ASSERT_EQ(m_Connection->Connect(m_Settings->m_Settings), 0);
    EXPECT_EQ(m_Connection->GetSocket(), socket);
    int before = m_Observer->Count(TRANSPORT_READABLE);
    Send("pong");
    ASSERT_TRUE(LoopUntil(TRANSPORT_READABLE, before + 1));
    CPlatformTransport::Poll();
    EXPECT_EQ(m_Recorder->Count(CONNECTION_DATAAVAILABLE), 1);
}

TEST_F(PlatformTransportTest, HangUpEndsTheWatch)
{
    // Both directions closed: the peer is gone and our side shuts down.
    m_Peer.Stop();
    shutdown(m_Connection->GetSocket(), SHUT_WR);
    ASSERT_TRUE(LoopUntil(TRANSPORT_SOCKET_ERROR, 1));
    int errors = m_Observer->Count(TRANSPORT_SOCKET_ERROR);
    // A watch left on the hung-up socket would be due at every turn, for
    // ever: once the loop has run what is due, nothing may be.
    for (int turns = 0; turns < 1000 && g_main_context_iteration(nullptr, FALSE); ++turns) {
    }
    EXPECT_FALSE(g_main_context_pending(nullptr));
    EXPECT_EQ(m_Observer->Count(TRANSPORT_SOCKET_ERROR), errors);
    // The poll still tells the connection: the end of the stream is readable.
    CPlatformTransport::Poll();
    EXPECT_EQ(m_Recorder->Count(CONNECTION_DATAAVAILABLE), 1);
}

TEST_F(PlatformTransportTest, PollAnnouncesDescriptorsAbove1023)
{
    struct rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < 1200)
        GTEST_SKIP() << "descriptor limit too low";
    struct rlimit raised = {std::max<rlim_t>(limit.rlim_cur, 1200), limit.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);

    int high = dup2(m_Connection->GetSocket(), 1100);
    ASSERT_EQ(high, 1100);
    CRefPtr<BareConnection> bare(new BareConnection());
    CRefPtr<ConnectionRecorder> recorder(new ConnectionRecorder());
    bare->AddStateObserver(recorder.Get(), CONNECTION_DATAAVAILABLE);
    CPlatformTransport::AddConnection(high, bare.Get());
    Send("ping");
    struct pollfd echoed = {high, POLLIN, 0};
    ASSERT_EQ(poll(&echoed, 1, kOutcomeDeadlineMs), 1);
    CPlatformTransport::Poll();
    EXPECT_EQ(recorder->Count(CONNECTION_DATAAVAILABLE), 1);
    CPlatformTransport::RemoveConnection(high);
    close(high);
    bare->RemoveStateObserver(recorder.Get());
    setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(PlatformTransportNames, ResolveAndPrivateRanges)
{
    uint32_t address = 0;
    ASSERT_TRUE(CPlatformTransport::LookupIPv4("localhost", address));
    EXPECT_EQ(address, 0x0100007Fu);  // 127.0.0.1, first octet low

    LoopbackSettings settings("tcp://no-such-host.invalid:4000");
    ASSERT_EQ(settings.Initialize(), 0);
    settings.m_Settings.AddAddress(1);
    EXPECT_EQ(settings.m_Settings.ResolveAddresses(), 0);  // already resolved
    EXPECT_EQ(CPlatformTransport::ResolveHost("no-such-host.invalid", settings.m_Settings),
              SOCKET_DNSPROBLEM);
    // The failure is kept in words for the status: the name and a reason.
    const std::string named = "lookup of no-such-host.invalid failed: ";
    EXPECT_EQ(CPlatformTransport::LastFailure().compare(0, named.size(), named), 0)
        << CPlatformTransport::LastFailure();
    EXPECT_GT(CPlatformTransport::LastFailure().size(), named.size());
    EXPECT_EQ(settings.m_Settings.GetAddresses().GetCount(), 0u);
    EXPECT_EQ(settings.m_Settings.ResolveAddresses(), SOCKET_DNSPROBLEM);

    struct Case {
        uint32_t a, b, c, d;
        bool isPrivate;
    };
    for (const Case& c : {Case{10, 1, 2, 3, true}, Case{172, 16, 0, 1, true}, Case{172, 31, 255, 1, true},
                          Case{172, 32, 0, 1, false}, Case{172, 15, 0, 1, false},
                          Case{192, 168, 1, 5, true}, Case{192, 169, 1, 5, false},
                          Case{127, 0, 0, 1, false}, Case{11, 0, 0, 1, false}}) {
        uint32_t value = c.a | c.b << 8 | c.c << 16 | c.d << 24;
        EXPECT_EQ(CPlatformTransport::IsPrivateAddress(value), c.isPrivate) << c.a << "." << c.b;
    }
}

}  // namespace
