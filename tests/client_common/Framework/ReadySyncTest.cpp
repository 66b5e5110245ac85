// The ready sync under the test clock: due at once after a restart without a
// time, every interval after that (240 minutes for 0) whatever the wall clock
// does meanwhile, and the states that say why no sync is ready.
#include <gtest/gtest.h>

#include <vector>

#include "PlatformClock.h"
#include "PushWindow.h"
#include "ReadySync.h"
#include "TestSettings.h"

namespace {

int g_Connectivity = 1;

class Listener : public CObserver {
public:
    void Update(CObservable*, unsigned long state, observer_identity, unsigned long data) override
    {
        m_States.push_back(static_cast<uint32_t>(state));
        if (state == CReadySync::kSyncReady)
            m_Reasons.push_back(static_cast<uint32_t>(data));
    }
    std::vector<uint32_t> m_States;
    std::vector<uint32_t> m_Reasons;
};

class ReadySyncTest : public testing::Test {
protected:
    void SetUp() override
    {
        CPlatformClock::SetTestTime(PLATFORMTIME{1700000000, 0});
        m_Saved = CPushWindow::s_Platform;
        CPushWindow::s_Platform.m_Connectivity = [] { return g_Connectivity; };
        g_Connectivity = 1;
        m_Ready = new CReadySync(&m_Settings);
        m_Ready->AddObserver(m_Listener.Get());
    }
    void TearDown() override
    {
        m_Ready->RemoveObserver(m_Listener.Get());
        m_Ready->Detach();
        CPushWindow::s_Platform = m_Saved;
        CPlatformClock::ClearTestTime();
    }
    void Window(uint32_t status, uint32_t flags)
    {
        PushWindowInfo info{status, flags};
        m_Ready->Update(nullptr, status, CPushWindow::kIdentity, reinterpret_cast<unsigned long>(&info));
    }
    void Alarm() { m_Ready->Update(nullptr, 0, OBSERVER_TIME, 0); }

    CTestSettings m_Settings;
    CRefPtr<CReadySync> m_Ready;
    CRefPtr<Listener> m_Listener{new Listener()};
    CPushWindow::Platform m_Saved{};
};

TEST_F(ReadySyncTest, DueAtOnceAfterARestartThenEveryInterval)
{
    EXPECT_EQ(m_Ready->GetIntervalMinutes(), 240u);
    m_Ready->Restart(nullptr);
    Window(PUSHWINDOW_OPEN, CPushWindow::kReadySyncEnabled);
    EXPECT_EQ(m_Listener->m_Reasons, (std::vector<uint32_t>{1}));
    EXPECT_EQ(m_Ready->GetNextSyncTime(), 1700000000 + 240 * 60);

    // Not yet.
    CPlatformClock::AdvanceTestTime(60 * 60 * 1000);
    m_Listener->m_States.clear();
    Alarm();
    EXPECT_EQ(m_Listener->m_States, (std::vector<uint32_t>{CReadySync::kNotTime}));
    // The interval has passed.
    CPlatformClock::AdvanceTestTime(180 * 60 * 1000);
    Alarm();
    EXPECT_EQ(m_Listener->m_Reasons, (std::vector<uint32_t>{1, 0}));
}

TEST_F(ReadySyncTest, ClosedWindowAndMissingConnectionAreSaid)
{
    m_Ready->Restart(nullptr);
    Window(PUSHWINDOW_WRONGTIME, CPushWindow::kReadySyncEnabled);
    EXPECT_EQ(m_Listener->m_States.back(), CReadySync::kNotInWindow);
    m_Settings.SetSetting(0x41000010, 0u);
    g_Connectivity = 0;
    Window(PUSHWINDOW_OPEN, CPushWindow::kReadySyncEnabled);
    EXPECT_EQ(m_Listener->m_States.back(), CReadySync::kNoDataConnection);
    EXPECT_TRUE(m_Listener->m_Reasons.empty());
}

TEST_F(ReadySyncTest, IntervalSettingReschedules)
{
    m_Settings.SetSetting(0x41000012, 30u);
    m_Ready->Restart(nullptr);
    Window(PUSHWINDOW_OPEN, CPushWindow::kReadySyncEnabled);
    EXPECT_EQ(m_Ready->GetNextSyncTime(), 1700000000 + 30 * 60);
    m_Settings.SetSetting(0x41000012, 0u);
    EXPECT_EQ(m_Ready->GetIntervalMinutes(), 240u);
    EXPECT_EQ(m_Ready->GetNextSyncTime(), 1700000000 + 240 * 60);
}

// The wall clock set back or forward once the schedule is made: the next sync
// is due an interval on as the monotonic clock measures it, neither held for
// as long as the clock went back nor brought early.
class ReadySyncStepTest : public ReadySyncTest, public testing::WithParamInterface<int64_t> {};

TEST_P(ReadySyncStepTest, DueAnIntervalOnWhateverTheWallClockDid)
{
    const int64_t step = GetParam();
    m_Ready->Restart(nullptr);
    Window(PUSHWINDOW_OPEN, CPushWindow::kReadySyncEnabled);
    ASSERT_EQ(m_Listener->m_Reasons, (std::vector<uint32_t>{1}));

    CPlatformClock::StepTestWallClock(step * 1000);
    EXPECT_EQ(m_Ready->GetNextSyncTime(), 1700000000 + step + 240 * 60);
    CPlatformClock::AdvanceTestTime((240 * 60 - 5) * 1000);
    Alarm();
    EXPECT_EQ(m_Listener->m_Reasons.size(), 1u) << "due early after a step of " << step << " s";
    CPlatformClock::AdvanceTestTime(5 * 1000);
    Alarm();
    EXPECT_EQ(m_Listener->m_Reasons, (std::vector<uint32_t>{1, 0})) << "not due after a step of " << step << " s";
}

INSTANTIATE_TEST_SUITE_P(BackAndForward, ReadySyncStepTest, testing::Values(-3 * 3600, 3600));

}  // namespace
