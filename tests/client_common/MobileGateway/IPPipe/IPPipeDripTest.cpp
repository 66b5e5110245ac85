// A gateway that drips a frame or stops in the middle of one: the pipe takes
// the bytes as they come and the main loop runs between them; one deadline
// covers the whole frame. A gateway that stops reading: what the socket does
// not take waits while the loop runs, under one deadline of its own. The
// gateway here is a socket the test writes and reads.
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "IPPipeFixture.h"
#include "IncrementalReader.h"
#include "LoopTurns.h"
#include "LoopbackListener.h"
#include "PlatformTCPConnection.h"
#include "PlatformTransport.h"

namespace {

const char kPingFrame[] = "3C3A293E00090003504E4700023330";

class IPPipeDripTest : public LoggedPipeFixture {
protected:
    void SetUp() override
    {
        LoggedPipeFixture::SetUp();
        struct sockaddr_in address;
        m_Listener = ListenOnLoopback(4, address);
        ASSERT_GE(m_Listener, 0);
        m_Port = ntohs(address.sin_port);
        std::vector<std::string> frames = Lines(
            RunSimulator("packets answer", R"({"kind": "CON", "status": "0"})"
                                           "\n"
                                           R"({"kind": "AUTH", "status": "0", "type": "0", "credentials": {"CRED": "T"}})"
                                           "\n"));
        ASSERT_EQ(frames.size(), 2u);
        m_ConAnswer = FromHex(frames[0]);
        m_AuthAnswer = FromHex(frames[1]);
    }
    void TearDown() override
    {
        LoggedPipeFixture::TearDown();
        if (m_Gateway >= 0)
            close(m_Gateway);
        close(m_Listener);
    }

    // The pipe connects and sends its connect packet; the test takes the
    // connection as the gateway.
    void ConnectGateway()
    {
        MakePipe("tcp://127.0.0.1:" + std::to_string(m_Port));
        ASSERT_EQ(m_Pipe->Connect(CONNECTMODE_STD), 0);
        ASSERT_TRUE(LoopUntil([&] { return m_Events->Count(IPPIPE_NOTIFY_SENT) == 1; }));
        struct pollfd ready = {m_Listener, POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 60000), 1);
        m_Gateway = accept(m_Listener, nullptr, nullptr);
        ASSERT_GE(m_Gateway, 0);
    }
    // Connected, then signed on with whole answers.
    void SignOn()
    {
        ConnectGateway();
        Send(m_ConAnswer);
        ASSERT_TRUE(LoopUntil([&] { return StateName() == "CIPPipeDeviceVerifiedState"; }));
        Send(m_AuthAnswer);
        ASSERT_TRUE(LoopUntil([&] { return Authenticated(); }));
    }
    void Send(const std::string& bytes)
    {
        ASSERT_EQ(send(m_Gateway, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // A few turns of the loop and the work pump, so what was sent has been
    // announced and taken.
    void Turns(LoopTurns& turns, int n = 4)
    {
        int until = turns.Count() + n;
        ASSERT_TRUE(LoopUntil([&] { return turns.Count() >= until; }));
    }
    // Whether the device has closed the gateway's connection; what it sent
    // is read and dropped.
    bool GatewayClosed()
    {
        char scrap[4096];
        ssize_t got = recv(m_Gateway, scrap, sizeof scrap, MSG_DONTWAIT);
        return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

    std::string Describe()
    {
        std::string text = " state " + StateName() + " events";
        for (const PipeEvents::Event& e : m_Events->m_Events)
            text += " " + std::to_string(e.mask) + "/" + std::to_string(e.error);
        return text;
    }

    // The settable clock holds still from now until the test moves it.
    static void StopTheClock()
    {
        PLATFORMTIME now;
        CPlatformClock::GetTimeOfDay(now);
        CPlatformClock::SetTestTime(now);
    }

    // The pipe's work ended in a read time-out.
    bool TimedOut() const { return m_Log->Contains("IPPipe::Work:Error=0x0000011C"); }

    int m_Listener = -1;
    int m_Gateway = -1;
    int m_Port = 0;
    std::string m_ConAnswer;
    std::string m_AuthAnswer;
};

// The gateway keeps a small receive buffer and the device's socket a small
// send buffer, so a large message cannot go out until the gateway reads.
class IPPipeStalledGatewayTest : public IPPipeDripTest {
protected:
    static constexpr int kSmallBuffer = 4096;
    static constexpr size_t kMessageSize = 1024 * 1024;

    void SetUp() override
    {
        IPPipeDripTest::SetUp();
        int size = kSmallBuffer;
        ASSERT_EQ(setsockopt(m_Listener, SOL_SOCKET, SO_RCVBUF, &size, sizeof size), 0);
        for (size_t i = 0; i < kMessageSize; ++i)
            m_Data.push_back(static_cast<char>((i * 7919) >> 5 ^ i));
    }
    void TearDown() override
    {
        m_Device.Release();
        IPPipeDripTest::TearDown();
    }

    // The device's end of the gateway's connection, its send buffer made
    // small; found by the address the gateway sees.
    CPlatformTCPConnection* DeviceSide()
    {
        struct sockaddr_in peer, local;
        socklen_t size = sizeof peer;
        if (getpeername(m_Gateway, reinterpret_cast<struct sockaddr*>(&peer), &size) != 0)
            return nullptr;
        for (int fd = 0; fd < 1024; ++fd) {
            size = sizeof local;
            if (fd == m_Gateway || getsockname(fd, reinterpret_cast<struct sockaddr*>(&local), &size) != 0 ||
                size != sizeof local || local.sin_family != AF_INET || local.sin_port != peer.sin_port)
                continue;
            int small = kSmallBuffer;
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
            return dynamic_cast<CPlatformTCPConnection*>(CPlatformTransport::FindConnection(fd));
        }
        return nullptr;
    }

    // Signed on, then the large message written while the gateway reads
    // nothing: the call returns with most of it waiting.
    void SendLargeMessage()
    {
        SignOn();
        m_Device = DeviceSide();
        ASSERT_NE(m_Device.Get(), nullptr);
        CByteArray* header = new CByteArray();
        header->ReplaceAndCopyBytes(reinterpret_cast<const unsigned char*>("H1"), 2);
        CByteArray* data = new CByteArray();
        data->ReplaceAndCopyBytes(reinterpret_cast<const unsigned char*>(m_Data.data()),
                                  static_cast<long>(m_Data.size()));
        EXPECT_EQ(m_Pipe->SendMessage(header, data), 0);
        delete header;
        delete data;
        EXPECT_GT(m_Device->PendingWriteSize(), 0u);
    }

    // Every frame the gateway has received, as the simulator renders it.
    std::vector<std::string> Decoded(const std::string& stream)
    {
        std::string lines;
        size_t at = 0;
        while (at + 6 <= stream.size()) {
            const unsigned char* b = reinterpret_cast<const unsigned char*>(stream.data()) + at;
            size_t head = 6;
            size_t length = static_cast<size_t>(b[4]) << 8 | b[5];
            if (length == 0xFFFF && at + 10 <= stream.size()) {
                head = 10;
                length = static_cast<size_t>(b[6]) << 24 | static_cast<size_t>(b[7]) << 16 |
                         static_cast<size_t>(b[8]) << 8 | b[9];
            }
            if (at + head + length > stream.size())
                break;
            lines += Hex(stream.substr(at, head + length)) + "\n";
            at += head + length;
        }
        EXPECT_EQ(at, stream.size()) << "bytes after the last whole frame";
        return Lines(RunSimulator("frames decode", lines));
    }

    std::string m_Data;
    // Held, so a connection the pipe has let go of is still there to ask.
    CRefPtr<CPlatformTCPConnection> m_Device;
};

// Before, the first byte's read held the loop until the frame was whole or a
// read time-out passed; here nothing else could run.
TEST_F(IPPipeDripTest, AFrameDrippedByteByByteIsTakenOnceWholeWhileTheLoopRuns)
{
    ConnectGateway();
    LoopTurns turns;
    for (size_t i = 0; i < m_ConAnswer.size(); ++i) {
        Send(m_ConAnswer.substr(i, 1));
        int before = turns.Count();
        Turns(turns);
        EXPECT_GT(turns.Count(), before);
        if (i + 1 < m_ConAnswer.size()) {
            ASSERT_EQ(m_Events->Received(IPPIPETAG_CON), 0) << "byte " << i;
        }
    }
    ASSERT_TRUE(LoopUntil([&] { return m_Events->Received(IPPIPETAG_CON) == 1; }));
    EXPECT_EQ(m_Events->Count(IPPIPE_NOTIFY_ERROR), 0);
    ASSERT_TRUE(LoopUntil([&] { return StateName() == "CIPPipeDeviceVerifiedState"; }));
    EXPECT_FALSE(GatewayClosed());
}

// A frame cut in two at every place arrives as the same frame, once.
TEST_F(IPPipeDripTest, AFrameSplitAtEveryByteIsTakenAsTheWholeOne)
{
    SignOn();
    LoopTurns turns;
    const std::string ping = FromHex(kPingFrame);
    for (size_t split = 1; split < ping.size(); ++split) {
        int pings = static_cast<int>(split) - 1;
        Send(ping.substr(0, split));
        Turns(turns);
        ASSERT_EQ(m_Events->Received(IPPIPETAG_PNG), pings) << "split at " << split;
        Send(ping.substr(split));
        ASSERT_TRUE(LoopUntil([&] { return m_Events->Received(IPPIPETAG_PNG) == pings + 1; }))
            << "split at " << split << Describe();
    }
    EXPECT_EQ(m_Events->Count(IPPIPE_NOTIFY_ERROR), 0);
    EXPECT_TRUE(Authenticated());
}

// The deadline runs from the frame's first byte on the settable clock: the
// frame ends as a read time-out once it has passed, not before, and the
// connection goes.
TEST_F(IPPipeDripTest, APartialFrameThenSilenceEndsTheConnectionAtItsDeadline)
{
    StopTheClock();
    SignOn();
    LoopTurns turns;
    Send(FromHex(kPingFrame).substr(0, 7));
    Turns(turns);
    // A byte more a little later does not move the deadline.
    CPlatformClock::AdvanceTestTime(30000);
    Send(FromHex(kPingFrame).substr(7, 1));
    Turns(turns);
    CPlatformClock::AdvanceTestTime(29000);
    CTime::GetInstance()->CheckAlarms();
    Turns(turns, 20);
    EXPECT_FALSE(TimedOut());
    EXPECT_TRUE(Authenticated());
    EXPECT_FALSE(GatewayClosed());

    CPlatformClock::AdvanceTestTime(CIncrementalReader::kUnitDeadlineSeconds * 1000 - 59000 + 1000);
    CTime::GetInstance()->CheckAlarms();
    ASSERT_TRUE(LoopUntil([&] { return TimedOut(); })) << Describe();
    ASSERT_TRUE(LoopUntil([&] { return GatewayClosed(); }));
    EXPECT_FALSE(Authenticated());
    EXPECT_EQ(m_Events->Received(IPPIPETAG_PNG), 0);
}

// Before, the message's write held the loop inside the send until the
// write time-out and then failed; here the loop turns while the gateway
// reads nothing, and once it reads it gets every frame once, in order.
TEST_F(IPPipeStalledGatewayTest, AMessageTheGatewayDoesNotReadWaitsWhileTheLoopRunsThenGoesWhole)
{
    SendLargeMessage();
    LoopTurns turns;
    Turns(turns, 50);
    EXPECT_GT(m_Device->PendingWriteSize(), 0u);
    EXPECT_TRUE(Authenticated());

    std::string stream;
    auto received = [&] {
        char buffer[65536];
        ssize_t got;
        while ((got = recv(m_Gateway, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            stream.append(buffer, static_cast<size_t>(got));
        return m_Device->PendingWriteSize() == 0 && got < 0 && stream.size() > m_Data.size();
    };
    ASSERT_TRUE(LoopUntil(received)) << stream.size() << Describe();
    Turns(turns);
    received();
    std::vector<std::string> frames = Decoded(stream);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].compare(0, 4, "CON("), 0) << frames[0];
    EXPECT_EQ(frames[1].compare(0, 5, "AUTH("), 0) << frames[1];
    EXPECT_EQ(frames[2], "MSG(HDR=" + Hex("H1") + ",DAT=" + Hex(m_Data) + ")");
    EXPECT_TRUE(Authenticated());
    EXPECT_EQ(m_Events->Count(IPPIPE_NOTIFY_ERROR), 0);
}

// One deadline on the settable clock for all that waits: the connection ends
// as a write time-out once it has passed, not before.
TEST_F(IPPipeStalledGatewayTest, AMessageThatNeverGoesEndsTheConnectionAtItsDeadline)
{
    StopTheClock();
    SendLargeMessage();
    LoopTurns turns;
    CPlatformClock::AdvanceTestTime((CPlatformTCPConnection::kPendingWriteDeadlineSeconds - 1) * 1000);
    CTime::GetInstance()->CheckAlarms();
    Turns(turns, 20);
    EXPECT_TRUE(Authenticated());
    EXPECT_GT(m_Device->PendingWriteSize(), 0u);

    CPlatformClock::AdvanceTestTime(2000);
    CTime::GetInstance()->CheckAlarms();
    ASSERT_TRUE(LoopUntil([&] { return !Authenticated(); })) << Describe();
    ASSERT_EQ(m_Events->Count(IPPIPE_NOTIFY_DISCONNECTED), 1) << Describe();
    for (const PipeEvents::Event& e : m_Events->m_Events) {
        if (e.mask == IPPIPE_NOTIFY_DISCONNECTED) {
            EXPECT_EQ(e.data, static_cast<unsigned long>(SOCKET_TIMEOUT));
        }
    }
    ASSERT_TRUE(LoopUntil([&] { return GatewayClosed(); }));
}

}  // namespace
