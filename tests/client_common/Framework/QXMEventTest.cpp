// Event waits pump the work step on the test clock.
#include <gtest/gtest.h>

#include "PlatformClock.h"
#include "QXMEvent.h"
#include "QXMPlatformProcess.h"
#include "ThreadPool.h"

namespace {

// Each work step moves the clock by 100 ms and may signal the event.
class StepWorker : public CProcessWorker {
public:
    void DoWork(int32_t argument) override
    {
        EXPECT_EQ(argument, 0);
        ++m_Steps;
        CPlatformClock::AdvanceTestTime(100);
        if (m_Steps == m_WallStepAt)
            CPlatformClock::StepTestWallClock(m_WallStepMs);
        if (m_Event && m_Steps == m_SignalAt)
            m_Event->Signal();
    }
    int m_Steps = 0;
    int m_SignalAt = 0;
    int m_WallStepAt = 0;
    int64_t m_WallStepMs = 0;
    CQXMEvent* m_Event = nullptr;
};

class QXMEventTest : public testing::Test {
protected:
    void SetUp() override
    {
        CPlatformClock::SetTestTime({2000000000u, 0});
        CQXMPlatformProcess::SetWorker(&m_Worker);
    }
    void TearDown() override
    {
        CQXMPlatformProcess::SetWorker(nullptr);
        CPlatformClock::ClearTestTime();
    }
    StepWorker m_Worker;
    CQXMEvent m_Event;
};

struct WaitCase {
    uint32_t seconds;
    int signalAt;  // 0: never
    uint8_t result;
    int steps;
};

// A scheduler worker that always has work: every pass of these waits
// works, so no pass is followed by the idle pause and the steps alone move
// the clock.
class BusyWorker : public CQXMThreadWorker {
public:
    void DoWork(uint8_t*) override {}
    void Update(CObservable*, unsigned long, observer_identity, unsigned long) override {}
    uint8_t m_Flag = 1;
};

class BusyLoopTest : public QXMEventTest {
protected:
    void SetUp() override
    {
        QXMEventTest::SetUp();
        ASSERT_EQ(CQXMSingleThreadPool::Create(), 0);
        CQXMProcess::GetThreadPool()->QueueWork(m_Busy.Get(), &m_Busy->m_Flag, 1);
    }
    void TearDown() override
    {
        CQXMProcess::DeleteThreadPool();
        QXMEventTest::TearDown();
    }
    CRefPtr<BusyWorker> m_Busy{new BusyWorker()};
};

class EventWaitTest : public BusyLoopTest, public testing::WithParamInterface<WaitCase> {};

TEST_P(EventWaitTest, PumpsForAtMostSecondsPlusOne)
{
    m_Worker.m_Event = &m_Event;
    m_Worker.m_SignalAt = GetParam().signalAt;
    EXPECT_EQ(m_Event.Wait(GetParam().seconds), GetParam().result);
    EXPECT_EQ(m_Worker.m_Steps, GetParam().steps);
}

INSTANTIATE_TEST_SUITE_P(Cases, EventWaitTest,
                         testing::Values(WaitCase{0, 0, 0, 10}, WaitCase{2, 0, 0, 30},
                                         WaitCase{2, 5, 1, 5}, WaitCase{0, 10, 1, 10},
                                         WaitCase{0, 9, 1, 9}));

class EventWaitWallStepTest : public BusyLoopTest, public testing::WithParamInterface<int64_t> {};

// The wall clock set back or forward during the wait neither ends it nor
// stretches it: it runs its seconds as they pass, in steps of its own and
// inside waiting work alike.
TEST_P(EventWaitWallStepTest, RunsItsSecondsWhateverTheWallClockDid)
{
    m_Worker.m_WallStepAt = 5;
    m_Worker.m_WallStepMs = GetParam() * 1000;
    EXPECT_EQ(m_Event.Wait(2), 0);
    EXPECT_EQ(m_Worker.m_Steps, 30);

    m_Event.Reset();
    uint8_t result = 2;
    CQXMWaitingWork work;
    ASSERT_TRUE(work.Start([&] { result = m_Event.Wait(2); }));
    int turns = 0;
    while (work.IsWaiting() && turns < 1000) {
        ++turns;
        CPlatformClock::AdvanceTestTime(100);
        if (turns == 5)
            CPlatformClock::StepTestWallClock(GetParam() * 1000);
        work.Resume();
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(turns, 30);
}

INSTANTIATE_TEST_SUITE_P(WallClockSteps, EventWaitWallStepTest, testing::Values(-3 * 3600, 3600));

// The same waits inside waiting work run no work steps: the work hands the
// thread back at once, and the caller's turns (100 ms of test time each)
// signal the event or let the time run out, or a stop abandons it at once.
struct WorkWaitCase {
    const char* name;
    uint32_t seconds;
    int signalAt;  // the turn that signals; 0: never
    bool abandon;  // abandoned on the first turn
    uint8_t result;
    int turns;
};

void PrintTo(const WorkWaitCase& c, std::ostream* os)
{
    *os << c.name;
}

class EventWaitInWorkTest : public QXMEventTest, public testing::WithParamInterface<WorkWaitCase> {};

TEST_P(EventWaitInWorkTest, HandsTheThreadBackUntilSignalledOrOutOfTime)
{
    const WorkWaitCase& c = GetParam();
    uint8_t result = 2;
    CQXMWaitingWork work;
    ASSERT_TRUE(work.Start([&] { result = m_Event.Wait(c.seconds); }));
    int turns = 0;
    while (work.IsWaiting() && turns < 1000) {
        ++turns;
        if (c.abandon) {
            work.Abandon();
            break;
        }
        CPlatformClock::AdvanceTestTime(100);
        if (turns == c.signalAt)
            m_Event.Signal();
        work.Resume();
    }
    EXPECT_FALSE(work.IsWaiting());
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(turns, c.turns);
    EXPECT_EQ(m_Worker.m_Steps, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, EventWaitInWorkTest,
                         testing::Values(WorkWaitCase{"OutOfTime", 2, 0, false, 0, 30},
                                         WorkWaitCase{"Signalled", 2, 5, false, 1, 5},
                                         WorkWaitCase{"SignalledOnTheLastTurn", 0, 9, false, 1, 9},
                                         WorkWaitCase{"Abandoned", 250, 0, true, 0, 1}),
                         [](const testing::TestParamInfo<WorkWaitCase>& info) { return std::string(info.param.name); });

// Nothing to do and nothing that could signal: the clock stands still
// unless the wait itself pauses between passes. A wait that spins keeps
// pumping until the worker gives up and signals.
class IdleWorker : public CProcessWorker {
public:
    void DoWork(int32_t) override
    {
        if (++m_Steps == kGiveUp && m_Event)
            m_Event->Signal();
    }
    static constexpr int kGiveUp = 100000;
    int m_Steps = 0;
    CQXMEvent* m_Event = nullptr;
};

TEST_F(QXMEventTest, IdlePassesPauseInsteadOfSpinning)
{
    for (uint32_t seconds : {0u, 3u}) {
        SCOPED_TRACE(seconds);
        IdleWorker idle;
        idle.m_Event = &m_Event;
        CQXMPlatformProcess::SetWorker(&idle);
        time_t start = CPlatformClock::Time();
        EXPECT_EQ(m_Event.Wait(seconds), 0);
        // Paused through the wait's length, not past it, in short pauses.
        EXPECT_EQ(CPlatformClock::Time() - start, static_cast<time_t>(seconds) + 1);
        EXPECT_GE(idle.m_Steps, static_cast<int>(seconds) + 1);
        EXPECT_LE(idle.m_Steps, 1000 * (static_cast<int>(seconds) + 1));
        m_Event.Reset();
    }
}

TEST_F(QXMEventTest, WaitForeverPausesBetweenIdlePasses)
{
    struct SignalLater : public CProcessWorker {
        void DoWork(int32_t) override
        {
            ++m_Steps;
            // Signals once the pauses have moved the test clock by 2 s.
            if (CPlatformClock::Time() - m_Start >= 2 || m_Steps == IdleWorker::kGiveUp)
                m_Event->Signal();
        }
        time_t m_Start = CPlatformClock::Time();
        int m_Steps = 0;
        CQXMEvent* m_Event = nullptr;
    } later;
    later.m_Event = &m_Event;
    CQXMPlatformProcess::SetWorker(&later);
    m_Event.WaitForever();
    EXPECT_LT(later.m_Steps, IdleWorker::kGiveUp);
}

TEST_F(QXMEventTest, SignalledEventReturnsAtOnce)
{
    m_Event.Signal();
    EXPECT_EQ(m_Event.Wait(100), 1);
    EXPECT_EQ(m_Worker.m_Steps, 0);
}

class SignallingWorker : public CQXMThreadWorker {
public:
    void DoWork(uint8_t* flag) override
    {
        *flag = 0;
        m_Event->Signal();
    }
    void Update(CObservable*, unsigned long, observer_identity, unsigned long) override {}
    CQXMEvent* m_Event = nullptr;
    uint8_t m_Flag = 0;
};

TEST_F(QXMEventTest, WaitForeverRunsTheSchedulerUntilSignalled)
{
    ASSERT_EQ(CQXMSingleThreadPool::Create(), 0);
    CRefPtr<SignallingWorker> worker(new SignallingWorker());
    worker->m_Event = &m_Event;
    CQXMProcess::GetThreadPool()->QueueWork(worker.Get(), &worker->m_Flag, 1);
    m_Worker.m_Event = nullptr;
    // Nothing signals until the third step sets the worker's flag.
    struct Arm : public CProcessWorker {
        void DoWork(int32_t) override
        {
            if (++m_Steps == 3)
                *m_Flag = 1;
        }
        int m_Steps = 0;
        uint8_t* m_Flag = nullptr;
    } arm;
    arm.m_Flag = &worker->m_Flag;
    CQXMPlatformProcess::SetWorker(&arm);
    m_Event.WaitForever();
    EXPECT_EQ(arm.m_Steps, 4);  // the flag set in step 3 is served in step 4
    CQXMProcess::DeleteThreadPool();
}

TEST(QXMEventNeedsProcessing, IsTakenOnce)
{
    EXPECT_EQ(CQXMEvent::TakeNeedsProcessing(), 0);
    CQXMEvent::SetNeedsProcessing();
    EXPECT_EQ(CQXMEvent::TakeNeedsProcessing(), 1);
    EXPECT_EQ(CQXMEvent::TakeNeedsProcessing(), 0);
}

}  // namespace
