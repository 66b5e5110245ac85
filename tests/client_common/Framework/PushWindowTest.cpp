// The push window: the day and time table (ranges across midnight,
// Sunday's bit), unreadable bounds, and the battery, roaming and
// connection checks with their notices, in a fixed time zone.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <vector>

#include "PlatformClock.h"
#include "PushWindow.h"
#include "TestSettings.h"

namespace {

// Checks when the push window is open, first as a pure table and then through a live CPushWindow.
// The table hands CheckDayTime minutes of the day, a day mask and a weekday, and compares the
// status and the minutes until the next change. The fixture replaces the window's static platform
// hooks with lambdas reading g_Script, fixes the clock and time zone, and records notices in a
// Listener. A settings change makes the window evaluate itself again, whereas a change to g_Script
// takes effect only at the next Evaluate.
struct DayTimeCase {
    bool m_Limited;
    uint32_t m_Start;
    uint32_t m_End;
    uint32_t m_Days;
    uint32_t m_Now;
    // Counts from 0 for Sunday to 6 for Saturday, as tm_wday does.
    int m_Weekday;
    PushWindowStatus m_Status;
    uint32_t m_Minutes;
};

class PushWindowDayTimeTest : public testing::TestWithParam<DayTimeCase> {};

TEST_P(PushWindowDayTimeTest, StatusAndMinutesUntilChange)
{
    const DayTimeCase& c = GetParam();
    CPushWindow::DayTime result =
        CPushWindow::CheckDayTime(c.m_Limited, c.m_Start, c.m_End, c.m_Days, c.m_Now, c.m_Weekday);
    EXPECT_EQ(result.m_Status, c.m_Status);
    EXPECT_EQ(result.m_MinutesUntilChange, c.m_Minutes);
}

// Seven bits, one a day, running down from Sunday at 0x40: the bit is 0x40 >> weekday. Tuesday (2)
// is 0x10 and Saturday (6) is 0x01.
const uint32_t kAllDays = 0x7F;
const uint32_t kUnreadable = 0xFFFFFFFFu;

// The start minute belongs to the window and the end minute does not: at 360 a window of 1320 to
// 360 is closed, with 1320 - 360 = 960 minutes to go. Across midnight the minutes wrap, so at 1380
// it stays open for 1440 - 1380 + 360 = 420. Without a limit the day mask is ignored, even when it
// is 0, and the minutes are 0.
INSTANTIATE_TEST_SUITE_P(
    Windows, PushWindowDayTimeTest,
    testing::Values(
        DayTimeCase{false, 480, 1080, 0, 600, 2, PUSHWINDOW_OPEN, 0},
        // 22:00 to 06:00: open at 23:00, closed at noon, open at 05:00.
        DayTimeCase{true, 1320, 360, kAllDays, 1380, 3, PUSHWINDOW_OPEN, 420},
        DayTimeCase{true, 1320, 360, kAllDays, 720, 3, PUSHWINDOW_WRONGTIME, 600},
        DayTimeCase{true, 1320, 360, kAllDays, 300, 3, PUSHWINDOW_OPEN, 60},
        DayTimeCase{true, 1320, 360, kAllDays, 360, 3, PUSHWINDOW_WRONGTIME, 960},
        // 08:00 to 18:00.
        DayTimeCase{true, 480, 1080, kAllDays, 420, 1, PUSHWINDOW_WRONGTIME, 60},
        DayTimeCase{true, 480, 1080, kAllDays, 600, 1, PUSHWINDOW_OPEN, 480},
        DayTimeCase{true, 480, 1080, kAllDays, 1080, 1, PUSHWINDOW_WRONGTIME, 840},
        // A Tuesday whose bit is clear; Saturday; Sunday's bit is 0x40.
        DayTimeCase{true, 480, 1080, kAllDays & ~0x10u, 600, 2, PUSHWINDOW_WRONGDAY, 1322},
        DayTimeCase{true, 480, 1080, kAllDays & ~0x01u, 600, 6, PUSHWINDOW_WRONGDAY, 1441},
        DayTimeCase{true, 480, 1080, 0x40, 600, 0, PUSHWINDOW_OPEN, 480},
        DayTimeCase{true, 480, 1080, 0x3F, 600, 0, PUSHWINDOW_WRONGDAY, 1322},
        DayTimeCase{true, 480, 480, 0x3F, 600, 0, PUSHWINDOW_WRONGDAY, 842},
        // Equal bounds: open all day.
        DayTimeCase{true, 480, 480, kAllDays, 600, 4, PUSHWINDOW_OPEN, 1320},
        // Unreadable bounds do not close the window.
        DayTimeCase{true, kUnreadable, 1080, kAllDays, 600, 4, PUSHWINDOW_OPEN, 0},
        DayTimeCase{true, 480, kUnreadable, kAllDays, 600, 4, PUSHWINDOW_OPEN, 0}));

// The defaults pass the battery, roaming and connection checks, so a test changes only the value
// it is about.
struct PlatformScript {
    int m_Battery = 100;
    int32_t m_Bearer = 512;
    int m_Registration = 0;
    int m_Connectivity = 1;
};
// Global because the platform lambdas capture nothing and can reach only static data.
PlatformScript g_Script;

class Listener : public CObserver {
public:
    void Update(CObservable*, unsigned long state, observer_identity, unsigned long data) override
    {
        m_States.push_back(static_cast<uint32_t>(state));
        // The data argument is the address of a PushWindowInfo. It is copied here, so the tests
        // can look at it after the notice has returned.
        m_Last = *reinterpret_cast<const PushWindowInfo*>(data);
    }
    std::vector<uint32_t> m_States;
    PushWindowInfo m_Last{};
};

class PushWindowTest : public testing::Test {
protected:
    // With TZ at UTC0 the local time equals UTC, so the fixed clock reads 22:13 on any machine.
    // tzset makes the C library take up the new zone. The clock and the hooks are set before the
    // window is built, so it never sees the real ones.
    void SetUp() override
    {
        setenv("TZ", "UTC0", 1);
        tzset();
        // Tuesday 14 November 2023, 22:13:20 UTC.
        CPlatformClock::SetTestTime(PLATFORMTIME{1700000000, 0});
        g_Script = PlatformScript();
        m_Saved = CPushWindow::s_Platform;
        CPushWindow::s_Platform = {[](int& level) {
                                       level = g_Script.m_Battery;
                                       return true;
                                   },
                                   [] { return g_Script.m_Bearer; }, [] { return g_Script.m_Registration; },
                                   [] { return g_Script.m_Connectivity; }};
        m_Window = new CPushWindow(&m_Settings);
        m_Window->AddObserver(m_Listener.Get());
    }
    void TearDown() override
    {
        m_Window->RemoveObserver(m_Listener.Get());
        m_Window->Detach();
        // s_Platform is static and shared with other tests, so the saved hooks must go back.
        CPushWindow::s_Platform = m_Saved;
        CPlatformClock::ClearTestTime();
    }

    // Declared before m_Window, so the settings are destroyed after the fixture's reference to the
    // window that uses them.
    CTestSettings m_Settings;
    CRefPtr<CPushWindow> m_Window;
    CRefPtr<Listener> m_Listener{new Listener()};
    CPushWindow::Platform m_Saved{};
};

TEST_F(PushWindowTest, OpenWindowThenRefreshWhenNothingChanged)
{
    m_Window->Evaluate();
    m_Window->Evaluate();
    EXPECT_EQ(m_Listener->m_States, (std::vector<uint32_t>{PUSHWINDOW_OPEN, PUSHWINDOW_REFRESH}));
    // The second notice has the state REFRESH, but the info it carries still holds the actual
    // status, OPEN.
    EXPECT_EQ(m_Listener->m_Last.m_Status, static_cast<uint32_t>(PUSHWINDOW_OPEN));
    EXPECT_EQ(m_Listener->m_Last.m_Flags, CPushWindow::kPushEnabled | CPushWindow::kNetworkPushEnabled);
}

TEST_F(PushWindowTest, LimitedWindowFollowsTheLocalClock)
{
    m_Settings.SetSetting(0x4100000E, 1u);
    m_Settings.SetSetting(0x4100000B, 1320u);   // 22:00
    m_Settings.SetSetting(0x4100000C, 360u);    // 06:00
    m_Settings.SetSetting(0x4100000D, 0x7Fu);
    m_Window->Evaluate();
    EXPECT_EQ(m_Window->GetLastStatus(), PUSHWINDOW_OPEN);
    // 22:13 is minute 1333, so 1440 - 1333 = 107 minutes are left to midnight and 360 more to the
    // end: 467.
    EXPECT_EQ(m_Window->GetMinutesUntilWindowChange(), 360u + 1440 - 1333);
    m_Settings.SetSetting(0x4100000B, 1380u);   // 23:00: the settings change re-evaluates
    EXPECT_EQ(m_Window->GetLastStatus(), PUSHWINDOW_WRONGTIME);
    // Tuesday's bit cleared.
    m_Settings.SetSetting(0x4100000D, 0x6Fu);
    // 0x6F is 0x7F without 0x10. The clock is also outside the hours now, so this shows that the
    // wrong day is reported ahead of the wrong time.
    EXPECT_EQ(m_Window->GetLastStatus(), PUSHWINDOW_WRONGDAY);
}

TEST_F(PushWindowTest, BatteryRoamingAndConnection)
{
    m_Settings.SetSetting(0x4100000A, 1u);
    // The level the battery is measured against: 15 is below 20 and closes the window, 100 opens
    // it.
    m_Settings.SetSetting(0x41000009, 20u);
    g_Script.m_Battery = 15;
    m_Window->Evaluate();
    EXPECT_EQ(m_Window->GetLastStatus(), PUSHWINDOW_BATTERYTOOLOW);
    g_Script.m_Battery = 100;   // charging
    m_Window->Evaluate();
    EXPECT_EQ(m_Window->GetLastStatus(), PUSHWINDOW_OPEN);

    // Roaming on a cellular bearer while roaming is refused.
    m_Settings.SetSetting(0x41000022, 1u);
    g_Script.m_Bearer = 1024;
    g_Script.m_Registration = 1;
    m_Window->Evaluate();
    EXPECT_EQ(m_Window->GetLastStatus(), PUSHWINDOW_WANDERING);
    // Only the bearer changes back while the registration still says roaming. The window opens
    // again, so roaming alone does not close it.
    g_Script.m_Bearer = 512;
    m_Window->Evaluate();
    EXPECT_EQ(m_Window->GetLastStatus(), PUSHWINDOW_OPEN);

    // No data connection while a ready sync may not bring one up.
    m_Settings.SetSetting(0x41000010, 0u);
    g_Script.m_Connectivity = 0;
    m_Window->Evaluate();
    EXPECT_EQ(m_Window->GetLastStatus(), PUSHWINDOW_NOCONNECTION);
    // The setting stays 0 here. The connection coming back is enough to open the window.
    g_Script.m_Connectivity = 1;
    m_Window->Evaluate();
    EXPECT_EQ(m_Window->GetLastStatus(), PUSHWINDOW_OPEN);
}

}  // namespace
