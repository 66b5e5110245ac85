// The adaptive ping interval: the sequences of answered and timed-out pings,
// the persisted last good interval, server parameters out of range, and the
// day-long lock on raising it under the test clock.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "LogCapture.h"
#include "PingStatus.h"
#include "TestSettings.h"
#include "Time.h"

namespace {

// Drives the ping status through answered and failed pings and compares the resulting intervals,
// in minutes, with tables worked out by hand. The sequence test replays a string of events against
// a settings store and checks the interval after each one, then the last successful value in
// memory and in the store. Separate tests cover the change results and the dump text. The lock
// tests replace the platform clock and call the alarm check themselves, so a day passes without
// waiting.
struct PingCase {
    const char* name;
    long stored;  // 0x41000020 before construction; -1: none
    bool parameters;
    uint32_t defaultPing, decrement, increment, minimum, maximum;
    // S: a ping answered, F: a ping timed out.
    const char* events;
    // The interval after construction (and parameters), then after each event.
    const char* intervals;
    uint32_t lastSuccessful;
};

std::ostream& operator<<(std::ostream& out, const PingCase& c)
{
    return out << c.name;
}

class PingSequenceTest : public LoggedTest, public ::testing::WithParamInterface<PingCase> {};

TEST_P(PingSequenceTest, IntervalsFollowTheEvents)
{
    const PingCase& c = GetParam();
    CTestSettings settings;
    // Stored before the status object is built, since its first interval must already come from
    // the stored value.
    if (c.stored >= 0)
        settings.SetSetting(CPingStatus::kLastSuccessfulSetting, static_cast<uint32_t>(c.stored));
    CRefPtr<CPingStatus> status(new CPingStatus(&settings, true));
    if (c.parameters)
        status->SetParameters(c.defaultPing, c.decrement, c.increment, c.minimum, c.maximum);
    std::ostringstream intervals;
    intervals << status->GetPing();
    for (const char* event = c.events; *event; ++event) {
        if (*event == 'S')
            status->PingSucceeded();
        else
            status->PingFailed();
        intervals << " " << status->GetPing();
    }
    EXPECT_EQ(intervals.str(), c.intervals);
    EXPECT_EQ(status->GetLastSuccessful(), c.lastSuccessful);
    uint32_t persisted = 0;
    // Zero means no ping has succeeded and nothing was stored, so there is no setting to compare.
    if (c.lastSuccessful != 0) {
        ASSERT_EQ(settings.GetSetting(CPingStatus::kLastSuccessfulSetting, persisted), 0);
        EXPECT_EQ(persisted, c.lastSuccessful);
    }
}

// Percentages are cut to whole minutes: 20 percent on 18 adds 3, giving 21, and 25 percent off 15
// takes 3, leaving 12. A success records the interval it was made with before raising it, so 15 is
// last successful when 18 becomes current. A failure above that value returns to it and stops
// raising; a failure at or without it lowers by the decrement, never below 1. The upper end is
// 1440 minutes, one day.
INSTANTIATE_TEST_SUITE_P(
    Table, PingSequenceTest,
    ::testing::Values(
        PingCase{"DefaultWithoutStoredValue", -1, false, 0, 0, 0, 0, 0, "", "15", 0},
        PingCase{"StoredValueComesFirst", 12, false, 0, 0, 0, 0, 0, "", "12", 12},
        PingCase{"RaisedToTheMaximumThenStays", -1, true, 15, 0, 20, 0, 30, "SSSSS", "15 18 21 25 30 30", 30},
        PingCase{"NewMaximumLowersTheCurrent", -1, true, 15, 0, 0, 0, 10, "", "10", 0},
        PingCase{"FailureFallsBackAndLocksRaising", -1, true, 15, 10, 20, 0, 0, "SFSS", "15 18 15 15 15", 15},
        PingCase{"FailureLowersByTheDecrement", -1, true, 20, 25, 0, 0, 0, "FFF", "20 15 12 9", 0},
        PingCase{"FailureAtOneMinuteStays", -1, true, 1, 50, 0, 0, 0, "FF", "1 1 1", 0},
        PingCase{"SuccessBelowTheLastAllowsRaising", 30, true, 15, 50, 10, 0, 0, "FSS", "30 15 16 17", 16},
        PingCase{"MaximumBelowMinimumIsSwapped", -1, true, 15, 0, 100, 30, 10, "SS", "15 30 30", 30},
        PingCase{"ZeroParametersKeepTheDefault", -1, true, 0, 0, 0, 0, 0, "S", "15 16", 15},
        PingCase{"HugeValuesStayWithinADay", -1, true, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, "SS",
                 "1440 1440 1440", 1440},
        PingCase{"PercentagesOfAThousand", -1, true, 15, 1000, 1000, 0, 0, "FSSSS", "15 1 11 121 1331 1440", 1331}),
    [](const ::testing::TestParamInfo<PingCase>& info) { return std::string(info.param.name); });

// The result tells whether the interval moved. Setting parameters keeps 15, the first success
// raises it to 18, the second is held there by the maximum, and the defaults bring back 15
// minutes, or 900 seconds.
TEST(PingStatusTest, ChangesAreReported)
{
    CRefPtr<CPingStatus> status(new CPingStatus(nullptr, true));
    EXPECT_FALSE(status->SetParameters(15, 0, 20, 0, 18));
    EXPECT_TRUE(status->PingSucceeded());
    EXPECT_FALSE(status->PingSucceeded());
    EXPECT_TRUE(status->SetDefaults());
    EXPECT_EQ(status->GetPingSeconds(), 900u);
}

// Without adaptive mode only the current interval is printed. With it, one success at 15 and an
// increment of 20 percent give 18, and the failed bounds stay 0 as no ping has failed.
TEST(PingStatusTest, DumpOfEachMode)
{
    CRefPtr<CPingStatus> plain(new CPingStatus(nullptr, false));
    plain->GetPing();
    CStringBuffer<char> text;
    plain->Dump(text);
    EXPECT_STREQ(text.GetPointer(), "Ping status: Current ping=15");
    CRefPtr<CPingStatus> adaptive(new CPingStatus(nullptr, true));
    adaptive->SetParameters(15, 10, 20, 5, 60);
    adaptive->PingSucceeded();
    text.Clear();
    adaptive->Dump(text);
    EXPECT_STREQ(text.GetPointer(),
                 "Ping status: Current ping=18, Can increment=1, Last successful=15, Min failed=0, Max failed=0, "
                 "Min succeeded=15, Max succeeded=15, Inc=20, Dec=10, Min=5, Max=60");
}

class PingLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PLATFORMTIME start = {1700000000, 0};
        // The test time is set before the time instance is created, so the instance never starts
        // from the real clock.
        CPlatformClock::SetTestTime(start);
        ASSERT_EQ(CTime::CreateInstance(), 0);
    }
    void TearDown() override
    {
        // The status member outlives TearDown, so its observer is removed while the time instance
        // still exists.
        CTime::GetInstance()->RemoveTimeObserver(m_Status.Get(), -1);
        CTime::DestroyInstance();
        CPlatformClock::ClearTestTime();
    }

    CRefPtr<CPingStatus> m_Status{new CPingStatus(nullptr, true)};
};

TEST_F(PingLockTest, RaisingResumesAfterADay)
{
    m_Status->SetParameters(15, 0, 20, 0, 0);
    // The success raises 15 to 18 and the failure at 18 then sets the lock and its alarm.
    m_Status->PingSucceeded();
    m_Status->PingFailed();
    EXPECT_FALSE(m_Status->CanIncrement());
    ASSERT_TRUE(CTime::GetInstance()->HasTimeObserver(m_Status.Get(), -1));
    // Stops one second short of the lock's end. The clock advances in milliseconds, so the later
    // step of 1000 reaches it exactly.
    CPlatformClock::AdvanceTestTime((CPingStatus::kIncrementLockSeconds - 1) * 1000LL);
    CTime::GetInstance()->CheckAlarms();
    EXPECT_FALSE(m_Status->CanIncrement());
    CPlatformClock::AdvanceTestTime(1000);
    CTime::GetInstance()->CheckAlarms();
    EXPECT_TRUE(m_Status->CanIncrement());
    // Returns true because the interval, back at 15 after the failure, can rise again.
    EXPECT_TRUE(m_Status->PingSucceeded());
}

TEST_F(PingLockTest, ClockChangeNoticeChangesNothing)
{
    m_Status->SetCanIncrement(false);
    CTimeData record = {nullptr, -1};
    PLATFORMTIME when = {1700000000, 0};
    record.m_Time = &when;
    // Type 1 stands for a clock change and must leave the lock alone; type 0, set further down, is
    // the alarm that lifts it.
    CTimeNotification notice = {&record, 1};
    m_Status->Update(CTime::GetInstance(), 0, OBSERVER_TIME, reinterpret_cast<unsigned long>(&notice));
    EXPECT_FALSE(m_Status->CanIncrement());
    notice.m_Type = 0;
    m_Status->Update(CTime::GetInstance(), 0, OBSERVER_TIME, reinterpret_cast<unsigned long>(&notice));
    EXPECT_TRUE(m_Status->CanIncrement());
    // Lifting the lock also leaves no observer registered, so no later alarm reaches this object.
    EXPECT_FALSE(CTime::GetInstance()->HasTimeObserver(m_Status.Get(), -1));
}

}  // namespace
