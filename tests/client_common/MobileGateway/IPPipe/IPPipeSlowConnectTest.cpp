// A gateway that never answers the TCP connect, or takes the connection and
// never speaks TLS: the connect runs in the background while the main loop
// goes on, and one deadline on the process clock ends it as a time-out.
#include <netinet/in.h>
#include <sys/socket.h>

#include "IPPipeFixture.h"
#include "LoopTurns.h"
#include "LoopbackListener.h"
#include "PlatformTransport.h"

namespace {

// Connect time-out of the pipe, in seconds (the fixture's).
constexpr uint32_t kConnectTimeout = 5;

// The work pump's worker. The test's own pump turns pass it 1; a connect
// that waits inside the pump passes 0 from each of its wait steps. Such a
// step moves the frozen clock on a second, so a connect that holds the loop
// ends (and is seen) instead of waiting for ever.
class WaitStepCounter : public CProcessWorker {
public:
    void DoWork(int32_t argument) override
    {
        if (argument != 0)
            return;
        ++m_WaitSteps;
        CPlatformClock::AdvanceTestTime(1000);
    }
    int m_WaitSteps = 0;
};

struct SlowGateway {
    const char* name;
    const char* scheme;
    // The listener's queue is full, so the connect's SYN is never answered;
    // otherwise the connection is taken and nothing is ever sent on it.
    bool unanswered;
};

class IPPipeSlowConnectTest : public LoggedPipeFixture, public testing::WithParamInterface<SlowGateway> {
protected:
    void SetUp() override
    {
        LoggedPipeFixture::SetUp();
        CPlatformTransport::m_PollMilliseconds = 10;
        struct sockaddr_in address;
        m_Listener = ListenOnLoopback(0, address);
        ASSERT_GE(m_Listener, 0);
        m_Port = ntohs(address.sin_port);
        if (GetParam().unanswered) {
            // Connections nobody accepts fill the queue.
            for (int& filler : m_Fillers) {
                filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                ASSERT_GE(filler, 0);
                connect(filler, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
            }
            g_usleep(200000);
        }
    }
    void TearDown() override
    {
        LoggedPipeFixture::TearDown();
        CPlatformTransport::m_PollMilliseconds = 100;
        for (int filler : m_Fillers)
            if (filler >= 0)
                close(filler);
        close(m_Listener);
    }

    // The loop and the pump (its worker told these are the test's own
    // turns), until done or the outcome deadline.
    bool Run(const std::function<bool()>& done) { return LoopUntil(done, kOutcomeDeadlineMs / 1000, 1); }

    bool Failed() const { return m_Log->Contains("IPPipe::Work:Error="); }
    bool TimedOut() const { return m_Log->Contains("IPPipe::Work:Error=0x0000011C"); }

    int m_Listener = -1;
    int m_Fillers[4] = {-1, -1, -1, -1};
    int m_Port = 0;
};

TEST_P(IPPipeSlowConnectTest, TheLoopRunsWhileTheConnectWaitsAndItsDeadlineEndsIt)
{
    const SlowGateway& gateway = GetParam();
    PLATFORMTIME now;
    CPlatformClock::GetTimeOfDay(now);
    CPlatformClock::SetTestTime(now);
    WaitStepCounter worker;
    CQXMPlatformProcess::SetWorker(&worker);
    MakePipe(std::string(gateway.scheme) + "://127.0.0.1:" + std::to_string(m_Port));
    // Only the gateway's own protocol, so its time-out is what ends the attempt.
    m_Settings.SetSetting(0x2100000c, 0u);

    ASSERT_EQ(m_Pipe->Connect(CONNECTMODE_STD), 0);
    LoopTurns turns;
    ASSERT_TRUE(Run([&] { return turns.Count() >= 20 || Failed(); }));
    EXPECT_EQ(worker.m_WaitSteps, 0);
    EXPECT_FALSE(Failed()) << "the connect ended before the loop turned";
    EXPECT_EQ(StateName(), "CIPPipeConnectingState");

    // Short of the deadline nothing ends.
    CPlatformClock::AdvanceTestTime((kConnectTimeout - 1) * 1000);
    CTime::GetInstance()->CheckAlarms();
    int until = turns.Count() + 20;
    ASSERT_TRUE(Run([&] { return turns.Count() >= until; }));
    EXPECT_FALSE(Failed());

    CPlatformClock::AdvanceTestTime(2000);
    CTime::GetInstance()->CheckAlarms();
    ASSERT_TRUE(Run([&] { return Failed(); }));
    EXPECT_TRUE(TimedOut());
    EXPECT_EQ(worker.m_WaitSteps, 0);
    ASSERT_TRUE(Run([&] { return StateName() == "CIPPipeDisconnectedState"; })) << StateName();
    EXPECT_EQ(m_Events->Count(IPPIPE_NOTIFY_SENT), 0);
}

// Asked to stop while the connect waits, the pipe leaves its connecting
// state at once and connects again when asked.
TEST_P(IPPipeSlowConnectTest, ADisconnectEndsAConnectUnderWay)
{
    const SlowGateway& gateway = GetParam();
    PLATFORMTIME now;
    CPlatformClock::GetTimeOfDay(now);
    CPlatformClock::SetTestTime(now);
    MakePipe(std::string(gateway.scheme) + "://127.0.0.1:" + std::to_string(m_Port));
    m_Settings.SetSetting(0x2100000c, 0u);
    for (int attempt = 0; attempt < 2; ++attempt) {
        ASSERT_EQ(m_Pipe->Connect(CONNECTMODE_STD), 0);
        LoopTurns turns;
        ASSERT_TRUE(Run([&] { return turns.Count() >= 10; }));
        ASSERT_EQ(StateName(), "CIPPipeConnectingState");
        EXPECT_EQ(m_Pipe->Disconnect(), 0);
        ASSERT_TRUE(Run([&] { return StateName() == "CIPPipeDisconnectedState"; })) << StateName();
    }
    EXPECT_FALSE(Failed());
}

INSTANTIATE_TEST_SUITE_P(Gateways, IPPipeSlowConnectTest,
                         testing::Values(SlowGateway{"TcpUnanswered", "tcp", true},
                                         SlowGateway{"HttpsUnanswered", "https", true},
                                         SlowGateway{"HttpsNoHandshake", "https", false},
                                         SlowGateway{"HttpUnanswered", "http", true}),
                         [](const testing::TestParamInfo<SlowGateway>& info) { return std::string(info.param.name); });

}  // namespace
