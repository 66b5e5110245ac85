// TCP connections against Python servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../Utils/LogCapture.h"
#include "ConnectionRecorder.h"
#include "LoopbackPeer.h"
#include "PlatformClock.h"
#include "PlatformTCPConnection.h"
#include "PlatformTransport.h"
#include "QXMPlatformProcess.h"
#include "TestDeadline.h"

namespace {

// Each test gets a new connection, recorder and peer slot from this fixture. The tests drive the
// connection directly and check three places: the returned code, the events the recorder kept, and
// the transport's table of sockets. The transport, the pump's worker and the test clock are
// process-wide, so TearDown has to put them back for the next test.
class TCPConnectionTest : public testing::Test {
protected:
    void SetUp() override
    {
        CPlatformTransport::Initialize();
        m_Connection = new CPlatformTCPConnection();
        m_Recorder = new ConnectionRecorder();
        // With -1 the recorder gets connect, disconnect and status events alike; the tests count
        // all three kinds.
        m_Connection->AddStateObserver(m_Recorder.Get(), -1);
    }
    void TearDown() override
    {
        // The observer goes first, while the connection still exists, and the transport ends after
        // the connection has been let go.
        m_Connection->RemoveStateObserver(m_Recorder.Get());
        m_Connection.Release();
        CPlatformTransport::Terminate();
        // The worker a test sets is a local of its body and is gone by now, so the pointer must
        // not reach the next test. The same holds for a test time left set, which would leave the
        // next test on a clock that does not run by itself.
        CQXMPlatformProcess::SetWorker(nullptr);
        CPlatformClock::ClearTestTime();
    }

    CRefPtr<CPlatformTCPConnection> m_Connection;
    CRefPtr<ConnectionRecorder> m_Recorder;
    // As a member it outlives both the test body and TearDown, so the peer is not taken away while
    // the connection is being closed.
    PeerProcess m_Peer;
};

TEST_F(TCPConnectionTest, EchoesThroughAWatchedSocketAndReportsTheBytes)
{
    int port = StartLoopbackPeer(m_Peer, {"echo"});
    ASSERT_GT(port, 0);
    LoopbackSettings settings(TcpURL(port));
    CConnectionSettings& cs = settings.Ready();

    ASSERT_EQ(m_Connection->Connect(cs), 0);
    EXPECT_EQ(m_Recorder->Count(CONNECTION_CONNECTED), 1);
    EXPECT_EQ(CPlatformTransport::FindConnection(m_Connection->GetSocket()), m_Connection.Get());
    EXPECT_TRUE(CPlatformTransportObservation::IsWatched(m_Connection->GetSocket()));

    // Six reads of 100 bytes are reported in two batches, each over 255.
    std::string sent(600, 'x');
    // The pattern repeats every 26 bytes, which does not divide 100: the second piece starts at
    // 'a' + 100 % 26, that is 'w', not 'a'. A piece read twice or put in the wrong place therefore
    // shows in the comparison.
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(m_Connection->Write(cs, reinterpret_cast<const unsigned char*>(sent.data()), 600), 0);
    std::string received(600, '\0');
    ASSERT_EQ(m_Connection->BeginRead(cs), 0);
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(m_Connection->Read(cs, reinterpret_cast<unsigned char*>(&received[i * 100]), 100), 0);
    ASSERT_EQ(m_Connection->EndRead(cs), 0);
    EXPECT_EQ(received, sent);

    std::vector<std::pair<uint32_t, uint32_t>> status;
    for (const auto& e : m_Recorder->m_Events)
        if (e.state == CONNECTION_STATUS)
            status.push_back({e.kind, e.value});
    // Order matters as well as the numbers. After two reads the count stands at 200, still
    // unreported; the third makes it 300, which is reported and counted anew, and reads four to
    // six do the same.
    std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {STATUS_BYTES_WRITTEN, 600}, {STATUS_BYTES_READ, 300}, {STATUS_BYTES_READ, 300}};
    EXPECT_EQ(status, expected);

    // The number is kept because Disconnect sets the connection's own to -1, and the last two
    // checks look up the old one.
    int socket = m_Connection->GetSocket();
    EXPECT_EQ(m_Connection->Disconnect(), 0);
    EXPECT_EQ(m_Connection->GetSocket(), -1);
    EXPECT_EQ(m_Recorder->Count(CONNECTION_DISCONNECTED), 1);
    // The kind of a disconnect event carries its reason as a result code; 0 means the close was
    // asked for and was no failure.
    EXPECT_EQ(m_Recorder->m_Events.back().kind, 0u);
    EXPECT_EQ(CPlatformTransport::FindConnection(socket), nullptr);
    EXPECT_FALSE(CPlatformTransportObservation::IsWatched(socket));
}

TEST_F(TCPConnectionTest, GatheredWriteSkipsEmptyArrays)
{
    int port = StartLoopbackPeer(m_Peer, {"echo"});
    ASSERT_GT(port, 0);
    LoopbackSettings settings(TcpURL(port));
    CConnectionSettings& cs = settings.Ready();
    ASSERT_EQ(m_Connection->Connect(cs), 0);

    CByteArrayVector arrays;
    arrays.Append(new CByteArray(reinterpret_cast<unsigned char*>(const_cast<char*>("ab")), 2, true));
    // An array without bytes and a null entry stand between the two real pieces, so the write has
    // to step over both and still go on to "cde".
    arrays.Append(new CByteArray());
    arrays.Append(nullptr);
    arrays.Append(new CByteArray(reinterpret_cast<unsigned char*>(const_cast<char*>("cde")), 3, true));
    ASSERT_EQ(m_Connection->Write(cs, arrays), 0);
    unsigned char back[5];
    ASSERT_EQ(m_Connection->Read(cs, back, 5), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 5), "abcde");
    // The five bytes read back add no status event of their own, so the count is that of the
    // writes alone.
    EXPECT_EQ(m_Recorder->Count(CONNECTION_STATUS), 2);  // one per array written
}

// A bound socket that does not listen: its port refuses connections, and
// nobody else can take the port while it is held.
class ClosedPort {
public:
    // Port 0 in the zeroed address makes the kernel choose a free one, and getsockname reads back
    // which. If either call fails, m_Port stays 0, so a test must check it before use.
    ClosedPort()
    {
        m_Holder = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(m_Holder, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return;
        socklen_t size = sizeof address;
        if (getsockname(m_Holder, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            m_Port = ntohs(address.sin_port);
    }
    // Closing gives the port up, so the object has to live until the connect under test is over.
    // Copies are ruled out because two of them would close the same descriptor twice.
    ~ClosedPort() { close(m_Holder); }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    int m_Holder = -1;
    int m_Port = 0;
};

TEST_F(TCPConnectionTest, ClosedPortIsRefused)
{
    ClosedPort closed;
    ASSERT_NE(closed.m_Port, 0);
    LoopbackSettings settings(TcpURL(closed.m_Port));
    CConnectionSettings& cs = settings.Ready();
    EXPECT_EQ(m_Connection->Connect(cs), SOCKET_CANNOTCONNECT);
    EXPECT_EQ(m_Connection->GetSocket(), -1);
    EXPECT_EQ(m_Recorder->Count(CONNECTION_CONNECTED), 0);
}

// A refused connect, waited for or in the background, says in one log line
// where it went and what the system answered, not only a code.
class RefusedConnectLogTest : public TCPConnectionTest, public testing::WithParamInterface<bool> {
protected:
    // The base comes first, then the level is saved before it is changed, and the logger is made
    // before the capture can observe it. TearDown undoes these in reverse order.
    void SetUp() override
    {
        TCPConnectionTest::SetUp();
        m_SavedLevel = CFWLogger::GetLoggingLevel();
        CFWLogger::SetLoggingLevel(0);
        CFWLogger::CreateLogger();
        m_Log = new CLogCapture();
        CFWLogger::GetLogger()->AddObserver(m_Log.Get());
    }
    void TearDown() override
    {
        CFWLogger::DeleteLogger();
        CFWLogger::SetLoggingLevel(m_SavedLevel);
        TCPConnectionTest::TearDown();
    }

    CRefPtr<CLogCapture> m_Log;
    int32_t m_SavedLevel = 0;
};

TEST_P(RefusedConnectLogTest, NamesTheHostThePortAndTheReason)
{
    ClosedPort closed;
    ASSERT_NE(closed.m_Port, 0);
    LoopbackSettings settings(TcpURL(closed.m_Port));
    CConnectionSettings& cs = settings.Ready();
    cs.SetConnectInBackground(GetParam());

    // A background connect may return 0 with its outcome still open, or fail at once. Both are
    // accepted here: only the open one is waited for below, and a direct failure keeps its
    // returned code.
    DSRESULT result = m_Connection->Connect(cs);
    if (GetParam() && result == 0) {
        // The refusal comes through the socket's watch.
        gint64 end = g_get_monotonic_time() + static_cast<gint64>(kOutcomeDeadlineMs) * 1000;
        // Poll alone is driven here, without a main loop turn. The deadline is in microseconds of
        // the monotonic clock, so a change of the system's time does not shorten or stretch the
        // wait.
        while (m_Recorder->Count(CONNECTION_DISCONNECTED) == 0 && g_get_monotonic_time() < end)
            CPlatformTransport::Poll();
        ASSERT_EQ(m_Recorder->Count(CONNECTION_DISCONNECTED), 1);
        // The event's reason takes the place of the returned code, so both ways go through the
        // same checks from here on.
        result = static_cast<DSRESULT>(m_Recorder->m_Events.back().kind);
    }
    EXPECT_NE(result, 0);

    std::string expected = "connect to 127.0.0.1 port " + std::to_string(closed.m_Port) + " failed: ";
    std::vector<std::string> lines;
    for (const auto& text : m_Log->m_Texts)
        if (text.find(expected) == 0)
            lines.push_back(text);
    // Exactly one line: none would leave the failure unexplained, and two would mean it was logged
    // at more than one place. On a mismatch all captured texts are printed.
    ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(m_Log->m_Texts);
    // The system's text for ECONNREFUSED is "Connection refused"; looking for the one word leaves
    // the rest of the wording free.
    EXPECT_NE(lines[0].find("refused"), std::string::npos) << lines[0];
}

// The name function makes readable suffixes, such as NamesTheHostThePortAndTheReason/Background
// for true, where GoogleTest would otherwise use an index.
INSTANTIATE_TEST_SUITE_P(Ways, RefusedConnectLogTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Background" : "Waited");
                         });

TEST_F(TCPConnectionTest, EmptyAddressListCannotConnect)
{
    // Ready is left out on purpose: after Initialize alone the settings hold no address, so the
    // connect has nothing to try and port 1 is not contacted.
    LoopbackSettings settings("tcp://127.0.0.1:1");
    ASSERT_EQ(settings.Initialize(), 0);
    EXPECT_EQ(m_Connection->Connect(settings.m_Settings), SOCKET_CANNOTCONNECT);
}

// Advances the test clock at every wait step of a connect, and may stop the
// pipe after some steps.
class ClockWorker : public CProcessWorker {
public:
    // Without settings the worker just moves the clock and counts. With them it also stops the
    // pipe, once, because the step count is compared for equality.
    explicit ClockWorker(LoopbackSettings* stopAfter = nullptr, int steps = 0)
        : m_Settings(stopAfter), m_StopAfter(steps)
    {
    }
    void DoWork(int32_t argument) override
    {
        EXPECT_EQ(argument, 0);
        ++m_Steps;
        CPlatformClock::AdvanceTestTime(250);
        if (m_Settings && m_Steps == m_StopAfter)
            m_Settings->Stop(277);
    }
    LoopbackSettings* m_Settings;
    int m_StopAfter;
    int m_Steps = 0;
};

TEST_F(TCPConnectionTest, UnansweredConnectTimesOutOnTheClock)
{
    int port = StartLoopbackPeer(m_Peer, {"backlog"});
    ASSERT_GT(port, 0);
    LoopbackSettings settings(TcpURL(port), 2);
    CConnectionSettings& cs = settings.Ready();
    // The clock starts on a whole second and from here moves only by the worker's steps, so the
    // result does not depend on the machine's speed. After 11 steps 2750 ms have passed, which
    // counts as 2 whole seconds and is not yet past the limit; the 12th makes it 3.
    CPlatformClock::SetTestTime({1000000, 0});
    ClockWorker worker;
    CQXMPlatformProcess::SetWorker(&worker);

    EXPECT_EQ(m_Connection->Connect(cs), SOCKET_TIMEOUT);
    // Past 2 s counted in whole seconds: 3 s of 250 ms steps.
    EXPECT_EQ(worker.m_Steps, 12);
    EXPECT_EQ(m_Connection->GetSocket(), -1);
}

TEST_F(TCPConnectionTest, StopRequestEndsAConnectWithItsCode)
{
    int port = StartLoopbackPeer(m_Peer, {"backlog"});
    ASSERT_GT(port, 0);
    LoopbackSettings settings(TcpURL(port), 30);
    CConnectionSettings& cs = settings.Ready();
    cs.AddAddress(0x0100007F);  // a second address that must not be tried
    CPlatformClock::SetTestTime({1000000, 0});
    // Three steps are 750 ms of test time, far from the 30 s limit, so the connect cannot end by
    // time-out instead.
    ClockWorker worker(&settings, 3);
    CQXMPlatformProcess::SetWorker(&worker);

    EXPECT_EQ(m_Connection->Connect(cs), 277);
    // Going on to the second address would take further wait steps, so a count still at 3 shows
    // that the stop ended the whole connect and not just one attempt.
    EXPECT_EQ(worker.m_Steps, 3);
}

// One row of the table below: how the peer behaves, and the code a one-byte read must then end
// with.
struct ReadFailure {
    const char* mode;
    DSRESULT expected;
    // Whole seconds; a peer that closes must do so well within it, whenever
    // in the second the read starts.
    int readTimeout;
};

class TCPReadFailureTest : public TCPConnectionTest,
                           public testing::WithParamInterface<ReadFailure> {};

TEST_P(TCPReadFailureTest, EndsTheReadWithItsCode)
{
    int port = StartLoopbackPeer(m_Peer, {GetParam().mode});
    ASSERT_GT(port, 0);
    // Read time-out 0: over as the next whole second begins.
    LoopbackSettings settings(TcpURL(port), kPeerWaitSeconds, GetParam().readTimeout);
    CConnectionSettings& cs = settings.Ready();
    ASSERT_EQ(m_Connection->Connect(cs), 0);
    unsigned char byte;
    EXPECT_EQ(m_Connection->Read(cs, &byte, 1), GetParam().expected);
    EXPECT_NE(m_Connection->GetSocket(), -1);  // the pipe decides what to do
}

// Both ways a peer can end the stream give the same code. Only the silent peer has to sit out its
// time-out, so it alone gets 0; the other two get a long one, so that a slow peer is not mistaken
// for a silent one.
INSTANTIATE_TEST_SUITE_P(Peers, TCPReadFailureTest,
                         testing::Values(ReadFailure{"close", SOCKET_SERVERCLOSED, kPeerWaitSeconds},
                                         ReadFailure{"reset", SOCKET_SERVERCLOSED, kPeerWaitSeconds},
                                         ReadFailure{"hold", SOCKET_TIMEOUT, 0}));

TEST_F(TCPConnectionTest, StopRequestEndsARead)
{
    int port = StartLoopbackPeer(m_Peer, {"hold"});
    ASSERT_GT(port, 0);
    LoopbackSettings settings(TcpURL(port));
    CConnectionSettings& cs = settings.Ready();
    ASSERT_EQ(m_Connection->Connect(cs), 0);
    // The stop is set before the read starts. The peer sends nothing, so the read can only end
    // with 277 by noticing the request itself.
    settings.Stop(277);
    unsigned char byte;
    EXPECT_EQ(m_Connection->Read(cs, &byte, 1), 277);
}

TEST_F(TCPConnectionTest, WritingToAClosedPeerFailsWithoutASignal)
{
    int port = StartLoopbackPeer(m_Peer, {"close"});
    ASSERT_GT(port, 0);
    LoopbackSettings settings(TcpURL(port));
    CConnectionSettings& cs = settings.Ready();
    ASSERT_EQ(m_Connection->Connect(cs), 0);
    unsigned char byte;
    // Reading up to the end of the stream makes sure the peer's close has arrived before the first
    // write is tried.
    ASSERT_EQ(m_Connection->Read(cs, &byte, 1), SOCKET_SERVERCLOSED);

    // The first writes may still land in the kernel's buffer; the reset they
    // draw makes a later one fail. SIGPIPE would end the test here.
    std::vector<unsigned char> block(4096, 'x');
    DSRESULT result = 0;
    for (int i = 0; i < 100 && result == 0; ++i) {
        result = m_Connection->Write(cs, block.data(), static_cast<uint32_t>(block.size()));
        // The pause gives the reset time to come back between writes. If all 100 writes succeeded,
        // result would stay 0 and the check below would fail.
        usleep(1000);
    }
    // Which of the two codes comes depends on how the failing write meets the closed connection,
    // so either will do.
    EXPECT_TRUE(result == SOCKET_SERVERCLOSED || result == SOCKET_CANNOTWRITE) << result;
}

// A peer that never reads: writes return at once while their bytes wait,
// up to the bound; one that does not fit beside them is refused whole, a
// gathered one too although its first piece would fit.
TEST_F(TCPConnectionTest, WritesThatWaitAreBoundedAndOneBeyondIsRefusedWhole)
{
    int port = StartLoopbackPeer(m_Peer, {"hold"});
    ASSERT_GT(port, 0);
    LoopbackSettings settings(TcpURL(port));
    CConnectionSettings& cs = settings.Ready();
    ASSERT_EQ(m_Connection->Connect(cs), 0);
    int small = 4096;
    // A small kernel buffer takes few bytes itself, so nearly everything written soon counts as
    // waiting in the connection.
    ASSERT_EQ(setsockopt(m_Connection->GetSocket(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);

    std::vector<unsigned char> block(1024 * 1024, 'x');
    DSRESULT result = 0;
    // At most 40 MiB are offered; the loop ends at the first refusal.
    for (int i = 0; i < 40 && result == 0; ++i)
        result = m_Connection->Write(cs, block.data(), static_cast<uint32_t>(block.size()));
    EXPECT_EQ(result, SOCKET_CANNOTWRITE);
    uint32_t waiting = m_Connection->PendingWriteSize();
    EXPECT_LE(waiting, CPlatformTCPConnection::kMaxPendingWrite);
    // The refused block really did not fit: a refusal that came too early would leave a sum within
    // the bound.
    EXPECT_GT(waiting + block.size(), CPlatformTCPConnection::kMaxPendingWrite);

    // The checks above keep this in range: waiting is not over the bound, so the subtraction does
    // not wrap, and room is less than one block, so block holds enough bytes for it.
    uint32_t room = CPlatformTCPConnection::kMaxPendingWrite - waiting;
    CByteArrayVector arrays;
    arrays.Append(new CByteArray(block.data(), static_cast<long>(room), true));
    // Together the pieces are one byte too many. Had the first been queued before the second was
    // refused, the waiting size would have grown by room.
    arrays.Append(new CByteArray(block.data(), 1, true));
    EXPECT_EQ(m_Connection->Write(cs, arrays), SOCKET_CANNOTWRITE);
    EXPECT_EQ(m_Connection->PendingWriteSize(), waiting);
    arrays.DeleteAll();

    // What fits is still taken, behind what waits.
    ASSERT_EQ(m_Connection->Write(cs, block.data(), room), 0);
    // The bound itself may be reached; only going beyond it is refused.
    EXPECT_EQ(m_Connection->PendingWriteSize(), CPlatformTCPConnection::kMaxPendingWrite);
}

TEST_F(TCPConnectionTest, WithoutASocket)
{
    LoopbackSettings settings("tcp://127.0.0.1:1");
    ASSERT_EQ(settings.Initialize(), 0);
    CConnectionSettings& cs = settings.m_Settings;
    unsigned char byte = 0;
    EXPECT_EQ(m_Connection->Read(cs, &byte, 1), SOCKET_NOSOCKET);
    // A write without a socket still reports a status event, with 0 bytes, while the read before
    // it reports none. That is the single event checked below.
    EXPECT_EQ(m_Connection->Write(cs, &byte, 1), SOCKET_NOSOCKET);
    ASSERT_EQ(m_Recorder->m_Events.size(), 1u);
    EXPECT_EQ(m_Recorder->m_Events[0].state, static_cast<uint32_t>(CONNECTION_STATUS));
    EXPECT_EQ(m_Recorder->m_Events[0].kind, STATUS_BYTES_WRITTEN);
    EXPECT_EQ(m_Recorder->m_Events[0].value, 0u);
    // Disconnecting what was not connected succeeds and announces nothing, so the event count
    // stays at 1.
    EXPECT_EQ(m_Connection->Disconnect(), 0);
    EXPECT_EQ(m_Recorder->m_Events.size(), 1u);
}

TEST_F(TCPConnectionTest, DestructionClosesAnOpenSocket)
{
    int port = StartLoopbackPeer(m_Peer, {"echo"});
    ASSERT_GT(port, 0);
    LoopbackSettings settings(TcpURL(port));
    CConnectionSettings& cs = settings.Ready();
    ASSERT_EQ(m_Connection->Connect(cs), 0);
    int socket = m_Connection->GetSocket();
    // The observer is removed by hand because the connection goes away here, before TearDown could
    // do it.
    m_Connection->RemoveStateObserver(m_Recorder.Get());
    m_Connection.Release();
    // F_GETFD merely asks for the descriptor's flags and fails on a number that is not open, which
    // makes it a probe that changes nothing.
    EXPECT_EQ(fcntl(socket, F_GETFD), -1);
    EXPECT_EQ(CPlatformTransport::FindConnection(socket), nullptr);
    EXPECT_FALSE(CPlatformTransportObservation::IsWatched(socket));
    // TearDown calls through m_Connection, so the pointer must not be left empty.
    m_Connection = new CPlatformTCPConnection();
}

// A bracket out of step (a read begun twice, a write ended that never
// began, as a caller meets them when a server ends the connection under
// it) is that connection's error and changes nothing: the brackets in step
// go on as before. Before, each ended the process.
TEST_F(TCPConnectionTest, BracketsOutOfStepAreRefusedAndChangeNothing)
{
    // No peer and no connect are needed: the brackets are state of the connection object, kept
    // without a socket.
    LoopbackSettings settings("tcp://127.0.0.1:1");
    CConnectionSettings& cs = settings.m_Settings;
    ASSERT_EQ(m_Connection->BeginRead(cs), 0);
    EXPECT_EQ(m_Connection->BeginRead(cs), SOCKET_INVALIDSTATE);
    EXPECT_TRUE(m_Connection->InRead());
    // An open read bracket does not stand in for a write one; the two are tracked apart.
    EXPECT_EQ(m_Connection->EndWrite(cs), SOCKET_INVALIDSTATE);
    EXPECT_EQ(m_Connection->EndRead(cs), 0);
    EXPECT_EQ(m_Connection->EndRead(cs), SOCKET_INVALIDSTATE);
    ASSERT_EQ(m_Connection->BeginWrite(cs, 0), 0);
    EXPECT_EQ(m_Connection->BeginWrite(cs, 0), SOCKET_INVALIDSTATE);
    EXPECT_EQ(m_Connection->EndWrite(cs), 0);
    // One end was enough to close the write bracket although begin was called twice. If the
    // refused begin had been counted, this one would be refused too.
    EXPECT_EQ(m_Connection->BeginWrite(cs, 0), 0);
    EXPECT_EQ(m_Connection->EndWrite(cs), 0);
}

}  // namespace
