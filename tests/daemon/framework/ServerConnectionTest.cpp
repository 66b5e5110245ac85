// Connection requests by type and the wait for the gateway, with the
// gateway's notices scripted into the wait's own work passes and time driven
// by the test clock.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "PlatformClock.h"
#include "QXMEvent.h"
#include "QXMPlatformProcess.h"
#include "ServerConnection.h"

namespace {

class RecordingAdapter : public CServerConnectionAdapter {
public:
    DSRESULT RequestPipeConnect(uint32_t mode) override
    {
        m_Requests.push_back(mode);
        return m_RequestResult;
    }
    DSRESULT ReleasePipeConnect(uint32_t type) override
    {
        m_Releases.push_back(type);
        return 0;
    }
    void ConnectionStateChanged(bool connected) override { m_States.push_back(connected); }

    DSRESULT m_RequestResult = 0;
    std::vector<uint32_t> m_Requests;
    std::vector<uint32_t> m_Releases;
    std::vector<bool> m_States;
};

// Runs the script at every work pass of a wait; each pass is a second of
// test time (the wait's pause after an idle pass adds a little more).
class ScriptedPasses : public CProcessWorker {
public:
    void DoWork(int32_t) override
    {
        ++m_Passes;
        CPlatformClock::AdvanceTestTime(1000);
        if (m_Script)
            m_Script(m_Passes);
    }
    int m_Passes = 0;
    std::function<void(int)> m_Script;
};

class ServerConnectionTest : public testing::Test {
protected:
    void SetUp() override
    {
        CPlatformClock::SetTestTime(PLATFORMTIME{1000000, 0});
        CQXMPlatformProcess::SetWorker(&m_Passes);
    }
    void TearDown() override
    {
        CQXMPlatformProcess::SetWorker(nullptr);
        CPlatformClock::ClearTestTime();
        // A connection or a failure asks for a turn of the pump through a
        // flag of the process; no pump runs here to take it, and the next
        // case's pump would take it for a turn of its own.
        CQXMEvent::TakeNeedsProcessing();
    }

    RecordingAdapter m_Adapter;
    CServerConnection m_Connection{&m_Adapter};
    ScriptedPasses m_Passes;
};

}  // namespace

TEST_F(ServerConnectionTest, RequestsAreCountedByType)
{
    EXPECT_EQ(m_Connection.RequestConnect(7, CServerConnection::kSync), 0);
    EXPECT_EQ(m_Connection.RequestConnect(7, CServerConnection::kSync), 0);
    EXPECT_EQ(m_Adapter.m_Requests, (std::vector<uint32_t>{7, 7}));
    EXPECT_EQ(m_Connection.RequestConnect(7, 3), FRAMEWORK_CONNECTIONREFUSED);
    EXPECT_TRUE(m_Connection.HasRequest(CServerConnection::kSync));
    EXPECT_FALSE(m_Connection.HasRequest(CServerConnection::kPush));

    EXPECT_EQ(m_Connection.ReleaseConnect(CServerConnection::kSync), 0);
    EXPECT_TRUE(m_Connection.HasAnyRequest());
    EXPECT_EQ(m_Connection.ReleaseConnect(CServerConnection::kSync), 0);
    EXPECT_EQ(m_Adapter.m_Releases, (std::vector<uint32_t>{1, 1}));
    EXPECT_EQ(m_Connection.ReleaseConnect(CServerConnection::kSync), FRAMEWORK_NOCONNECTIONREQUEST);
    EXPECT_EQ(m_Connection.ReleaseConnect(9), FRAMEWORK_NOCONNECTIONREQUEST);
    EXPECT_FALSE(m_Connection.HasAnyRequest());
}

TEST_F(ServerConnectionTest, FailedPipeRequestCountsNothing)
{
    m_Adapter.m_RequestResult = FRAMEWORK_NOTREGISTERED;
    EXPECT_EQ(m_Connection.RequestConnect(0, CServerConnection::kPush), FRAMEWORK_NOTREGISTERED);
    EXPECT_FALSE(m_Connection.HasAnyRequest());
}

TEST_F(ServerConnectionTest, OfflineRefusesEveryRequest)
{
    m_Connection.SetEnabled(false);
    EXPECT_EQ(m_Connection.RequestConnect(0, CServerConnection::kSync), FRAMEWORK_CONNECTIONREFUSED);
    EXPECT_EQ(m_Connection.RequestConnect(0, CServerConnection::kOnlineServices), FRAMEWORK_CONNECTIONREFUSED);
    EXPECT_TRUE(m_Adapter.m_Requests.empty());
    EXPECT_EQ(m_Connection.WaitForConnect(300), FRAMEWORK_NOCONNECTIONREQUEST);
    EXPECT_EQ(m_Passes.m_Passes, 0);
}

TEST_F(ServerConnectionTest, ReleaseAllGoesBySyncPushThenOnlineServices)
{
    m_Connection.RequestConnect(0, CServerConnection::kPush);
    m_Connection.RequestConnect(0, CServerConnection::kOnlineServices);
    m_Connection.RequestConnect(0, CServerConnection::kSync);
    m_Connection.RequestConnect(0, CServerConnection::kSync);
    EXPECT_EQ(m_Connection.ReleaseAll(), 0);
    EXPECT_EQ(m_Adapter.m_Releases, (std::vector<uint32_t>{1, 1, 0, 2}));
    EXPECT_FALSE(m_Connection.HasAnyRequest());
}

TEST_F(ServerConnectionTest, ConnectedWaitReturnsAtOnce)
{
    m_Connection.Connected();
    EXPECT_EQ(m_Adapter.m_States, (std::vector<bool>{true}));
    EXPECT_EQ(m_Connection.WaitForConnect(300), 0);
    EXPECT_EQ(m_Passes.m_Passes, 0);
    m_Connection.Disconnected(0x0E02);
    EXPECT_FALSE(m_Connection.IsConnected());
    EXPECT_EQ(m_Connection.GetCloseReason(), 0x0E02);
}

namespace {

struct WaitCase {
    const char* name;
    uint32_t timeout;
    int pass;                      // the pass on which the script acts
    std::function<void(CServerConnection&)> action;
    DSRESULT result;
};

class ServerConnectionWaitTest : public ServerConnectionTest, public testing::WithParamInterface<WaitCase> {};

}  // namespace

TEST_P(ServerConnectionWaitTest, EndsAsTheGatewaySays)
{
    const WaitCase& c = GetParam();
    ASSERT_EQ(m_Connection.RequestConnect(0, CServerConnection::kSync), 0);
    m_Passes.m_Script = [&](int pass) {
        EXPECT_TRUE(m_Connection.IsWaiting());
        if (pass == c.pass)
            c.action(m_Connection);
    };
    EXPECT_EQ(m_Connection.WaitForConnect(c.timeout), c.result);
    EXPECT_FALSE(m_Connection.IsWaiting());
    if (c.result != CServerConnection::kWaitTimedOut) {
        EXPECT_EQ(m_Passes.m_Passes, c.pass);
    }
}

// The same waits inside waiting work: the work hands the thread back at
// once, and the loop's turns (a second of test time each) bring the notices
// and resume it; the wait runs no work passes of its own.
TEST_P(ServerConnectionWaitTest, EndsAsTheGatewaySaysInsideWaitingWork)
{
    const WaitCase& c = GetParam();
    ASSERT_EQ(m_Connection.RequestConnect(0, CServerConnection::kSync), 0);
    DSRESULT result = CServerConnection::kWaitRunning;
    CQXMWaitingWork work;
    ASSERT_TRUE(work.Start([&] { result = m_Connection.WaitForConnect(c.timeout); }));
    int turns = 0;
    while (work.IsWaiting() && turns < 1000) {
        EXPECT_TRUE(m_Connection.IsWaiting());
        ++turns;
        CPlatformClock::AdvanceTestTime(1000);
        if (turns == c.pass)
            c.action(m_Connection);
        work.Resume();
    }
    EXPECT_FALSE(work.IsWaiting());
    EXPECT_EQ(result, c.result);
    EXPECT_FALSE(m_Connection.IsWaiting());
    EXPECT_EQ(m_Passes.m_Passes, 0);
    EXPECT_EQ(turns, c.result != CServerConnection::kWaitTimedOut ? c.pass : static_cast<int>(c.timeout) + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Notices, ServerConnectionWaitTest,
    testing::Values(
        WaitCase{"Connected", 300, 3, [](CServerConnection& s) { s.Connected(); }, 0},
        WaitCase{"ConnectedWithoutLimit", 0, 500, [](CServerConnection& s) { s.Connected(); }, 0},
        WaitCase{"GatewayError", 300, 2, [](CServerConnection& s) { s.Fail(0x0E05); }, 0x0E05},
        // The last request going away ends the wait.
        WaitCase{"LastRequestReleased", 300, 2,
                 [](CServerConnection& s) { s.ReleaseConnect(CServerConnection::kSync); },
                 FRAMEWORK_NOCONNECTIONREQUEST},
        // A zero error fails nothing: the wait runs out after timeout + 1 s.
        WaitCase{"ZeroErrorIgnored", 300, 2, [](CServerConnection& s) { s.Fail(0); },
                 CServerConnection::kWaitTimedOut},
        // Connected in the very pass that crosses the deadline: connected.
        WaitCase{"ConnectedAtTheDeadline", 3, 4, [](CServerConnection& s) { s.Connected(); }, 0}),
    [](const testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

namespace {

class ServerConnectionWallStepTest : public ServerConnectionTest, public testing::WithParamInterface<int64_t> {};

}  // namespace

// The wall clock set back or forward a moment into the wait neither ends it
// nor stretches it: the gateway's notice well within the time-out is still
// taken, in a wait of its own passes and in one inside waiting work.
TEST_P(ServerConnectionWallStepTest, AWallClockStepNeitherEndsTheWaitNorStretchesIt)
{
    ASSERT_EQ(m_Connection.RequestConnect(0, CServerConnection::kSync), 0);
    m_Passes.m_Script = [&](int pass) {
        if (pass == 2)
            CPlatformClock::StepTestWallClock(GetParam() * 1000);
        if (pass == 250)
            m_Connection.Connected();
    };
    EXPECT_EQ(m_Connection.WaitForConnect(300), 0);
    EXPECT_EQ(m_Passes.m_Passes, 250);
}

TEST_P(ServerConnectionWallStepTest, AWallClockStepNeitherEndsTheWaitNorStretchesItInsideWaitingWork)
{
    ASSERT_EQ(m_Connection.RequestConnect(0, CServerConnection::kSync), 0);
    DSRESULT result = CServerConnection::kWaitRunning;
    CQXMWaitingWork work;
    ASSERT_TRUE(work.Start([&] { result = m_Connection.WaitForConnect(3); }));
    int turns = 0;
    while (work.IsWaiting() && turns < 1000) {
        ++turns;
        CPlatformClock::AdvanceTestTime(1000);
        if (turns == 1)
            CPlatformClock::StepTestWallClock(GetParam() * 1000);
        work.Resume();
    }
    EXPECT_EQ(result, CServerConnection::kWaitTimedOut);
    EXPECT_EQ(turns, 4) << "the wait ran for other than its time-out and a second";
}

INSTANTIATE_TEST_SUITE_P(WallClockSteps, ServerConnectionWallStepTest, testing::Values(-3 * 3600, 3600));

// A stop abandons a wait inside waiting work at once, as if its time had
// run out, with no time passing.
TEST_F(ServerConnectionTest, AbandonedWaitEndsAtOnce)
{
    ASSERT_EQ(m_Connection.RequestConnect(0, CServerConnection::kSync), 0);
    DSRESULT result = CServerConnection::kWaitRunning;
    CQXMWaitingWork work;
    ASSERT_TRUE(work.Start([&] { result = m_Connection.WaitForConnect(300); }));
    ASSERT_TRUE(work.IsWaiting());
    const time_t start = CPlatformClock::Time();
    work.Abandon();
    EXPECT_FALSE(work.IsWaiting());
    EXPECT_EQ(result, CServerConnection::kWaitTimedOut);
    EXPECT_FALSE(m_Connection.IsWaiting());
    EXPECT_EQ(CPlatformClock::Time(), start);
}

TEST_F(ServerConnectionTest, SilentGatewayTimesOutAfterTimeoutPlusOneSecond)
{
    ASSERT_EQ(m_Connection.RequestConnect(0, CServerConnection::kSync), 0);
    const time_t start = CPlatformClock::Time();
    EXPECT_EQ(m_Connection.WaitForConnect(300), CServerConnection::kWaitTimedOut);
    EXPECT_EQ(CPlatformClock::Time() - start, 301);
    // A failure after the wait ends no wait, and is the last failure.
    m_Connection.Fail(0x0E05);
    EXPECT_FALSE(m_Connection.IsWaiting());
    EXPECT_EQ(m_Connection.GetLastError(), 0x0E05);
}

namespace {

// Nothing to do and no socket open: the test clock stands still unless the
// wait pauses between passes. A wait that spins keeps passing until the
// gateway's notice, which comes only after very many passes.
class IdlePasses : public CProcessWorker {
public:
    void DoWork(int32_t) override
    {
        if (++m_Passes == kGiveUp && m_Connection)
            m_Connection->Connected();
    }
    static constexpr int kGiveUp = 100000;
    int m_Passes = 0;
    CServerConnection* m_Connection = nullptr;
};

}  // namespace

TEST_F(ServerConnectionTest, WaitWithNothingToDoPausesInsteadOfSpinning)
{
    IdlePasses idle;
    idle.m_Connection = &m_Connection;
    CQXMPlatformProcess::SetWorker(&idle);
    ASSERT_EQ(m_Connection.RequestConnect(0, CServerConnection::kSync), 0);
    const time_t start = CPlatformClock::Time();
    EXPECT_EQ(m_Connection.WaitForConnect(3), CServerConnection::kWaitTimedOut);
    // Paused through the wait's length, not past it, in short pauses.
    EXPECT_EQ(CPlatformClock::Time() - start, 4);
    EXPECT_GE(idle.m_Passes, 4);
    EXPECT_LE(idle.m_Passes, 1000 * 4);
}
