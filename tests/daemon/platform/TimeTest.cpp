/*
 * Exercises the arithmetic, comparison and text forms of wall times, and the alarm service built
 * on them. The plain tests feed fixed times through tables. The service tests create the single
 * CTime instance in SetUp, register recording observers with it, and let either the real GLib main
 * loop or a hand-moved test clock bring the alarms due. An observer copies what each notification
 * says into a list, which the test reads afterwards. The instance is shared by the whole process,
 * so each fixture destroys it again, and a test clock has to be set before the instance is
 * created.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <functional>
#include <string>
#include <vector>

#include "TestDeadline.h"
#include "Time.h"

namespace {

PLATFORMTIME At(uint32_t seconds, uint32_t microseconds = 0)
{
    return PLATFORMTIME{seconds, microseconds};
}

// Collects the GLib messages of the default domain.
class MessageCapture {
public:
    // The handler gets the address of m_Messages, so a capture has to stay where it was built
    // until its destructor removes the handler. Only the message level is collected; warnings go
    // their usual way.
    MessageCapture()
    {
        m_Handler = g_log_set_handler(nullptr, G_LOG_LEVEL_MESSAGE, Collect, &m_Messages);
    }
    ~MessageCapture() { g_log_remove_handler(nullptr, m_Handler); }
    std::vector<std::string> m_Messages;

private:
    static void Collect(const gchar*, GLogLevelFlags, const gchar* message, gpointer messages)
    {
        static_cast<std::vector<std::string>*>(messages)->push_back(message);
    }
    guint m_Handler;
};

// Sets TZ for the life of the object and then puts the old state back, so that later tests in the
// process see the zone they started with.
class TimeZone {
public:
    explicit TimeZone(const char* zone)
    {
        const char* saved = getenv("TZ");
        // Remembered apart from the text, because an unset TZ and an empty one mean different
        // things and must be restored differently.
        m_Had = saved != nullptr;
        // The text is copied before setenv, which may invalidate the pointer that getenv returned.
        m_Saved = saved ? saved : "";
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone()
    {
        if (m_Had)
            setenv("TZ", m_Saved.c_str(), 1);
        else
            unsetenv("TZ");
        // The C library has to read TZ again, or local times would stay in the test's zone.
        tzset();
    }

private:
    bool m_Had;
    std::string m_Saved;
};

TEST(PlatformTimeTest, TimerIntervalCoversTheAlarm)
{
    // The intervals are whole seconds and agree with the Compare result plus one. 110.5 against
    // 100 differs by 10 and gives 11; 100.2 against 100 differs only in microseconds, compares as
    // 1 and gives 2; equal times give 1. Rounding up this way keeps the timer from firing before
    // the alarm is due. An alarm in the past still gets 1, so it fires soon, and is logged.
    struct { PLATFORMTIME alarm; guint interval; bool weird; } cases[] = {
        {At(110, 500000), 11, false},
        {At(100, 200000), 2, false},
        {At(100, 0), 1, false},
        {At(98, 0), 1, true},
        {At(0xFFFFFFFFu, 0), 0x80000000u, false},  // held to the int range, plus one
    };
    PLATFORMTIME now = At(100, 0);
    for (const auto& c : cases) {
        MessageCapture messages;
        EXPECT_EQ(CPlatformTime::TimerInterval(c.alarm, now), c.interval) << c.alarm.m_Seconds;
        if (c.weird) {
            ASSERT_EQ(messages.m_Messages.size(), 1u);
            EXPECT_EQ(messages.m_Messages[0],
                      "TimeObserverListChanged: Weird, scheduled event for the past, diff=-2");
        } else {
            EXPECT_TRUE(messages.m_Messages.empty());
        }
    }
}

TEST(PlatformTimeTest, ArithmeticRunsPast2038)
{
    // Milliseconds count only as whole seconds, cut towards zero: 2500 adds 2, -1500 takes 1 away,
    // and 999 or -999 changes nothing. The microseconds stay as they were. A result below zero is
    // held at 0, as 5 s less 10 s shows, and 0x7FFFFFFF plus one second goes on to 0x80000000
    // instead of turning negative.
    struct { PLATFORMTIME time; int64_t ms; uint32_t seconds; } adds[] = {
        {At(100, 7), 2500, 102}, {At(100, 7), -1500, 99}, {At(100, 7), 999, 100},
        {At(100, 7), -999, 100}, {At(0x7FFFFFFFu), 1000, 0x80000000u},
        {At(0x80000000u), 86400000, 0x80015180u}, {At(5), -10000, 0},
    };
    for (const auto& c : adds) {
        PLATFORMTIME time = c.time;
        CPlatformTime::AddMilliseconds(time, c.ms);
        EXPECT_EQ(time.m_Seconds, c.seconds) << c.ms;
        EXPECT_EQ(time.m_Microseconds, c.time.m_Microseconds);
    }

    // When the seconds differ, the result is their difference, held to INT32_MAX on either side;
    // the microseconds then play no part. When they are equal, only the order of the microseconds
    // counts, as 1, -1 or 0.
    struct { PLATFORMTIME a, b; int order; } compares[] = {
        {At(110), At(100), 10}, {At(100), At(110), -10},
        {At(100, 5), At(100, 9), -1}, {At(100, 9), At(100, 5), 1}, {At(100, 5), At(100, 5), 0},
        {At(0x80000000u), At(0x7FFFFFFFu), 1}, {At(0x7FFFFFFFu), At(0x80000000u), -1},
        {At(0xFFFFFFFFu), At(0), INT32_MAX}, {At(0), At(0xFFFFFFFFu), -INT32_MAX},
    };
    for (const auto& c : compares)
        EXPECT_EQ(CPlatformTime::Compare(c.a, c.b), c.order) << c.a.m_Seconds << " " << c.b.m_Seconds;
}

// The formatted texts are checked against Python's time.asctime.
TEST(PlatformTimeTest, FormatMatchesAsctime)
{
    const uint32_t times[] = {0, 100, 951782400, 2147483647u, 2147483648u, 4102444800u, 4294967295u};
    // All times go to one Python process as arguments, and it prints one line for each in the same
    // order, so the loop below can pair lines with times.
    std::string command = std::string(CORVANE_PYTHON) +
                          " -c \"import sys, time\n"
                          "for t in sys.argv[1:]: print(time.asctime(time.gmtime(int(t))))\"";
    for (uint32_t t : times)
        command += " " + std::to_string(t);
    FILE* python = popen(command.c_str(), "r");
    ASSERT_NE(python, nullptr);
    for (uint32_t t : times) {
        char line[64] = {0};
        ASSERT_NE(fgets(line, sizeof line, python), nullptr);
        std::string expected(line);
        // asctime's text is compared without the line end that print added.
        expected.erase(expected.find_last_not_of('\n') + 1);
        CStringBuffer<char> buffer;
        CPlatformTime::FormatUTC(buffer, At(t));
        EXPECT_EQ(std::string(buffer.GetPointer()), expected) << t;
    }
    // A zero status shows that the interpreter ran to its end without an error.
    EXPECT_EQ(pclose(python), 0);
}

TEST(PlatformTimeTest, LocalTimeMovesByTheZoneOffset)
{
    // POSIX zone strings count westwards, so the minus sign means east.
    TimeZone zone("XYZ-2");  // two hours east of UTC
    // 1700006400 is midnight UTC at the start of 15 November 2023. Half an hour earlier plus the
    // two-hour offset gives 01:30 on the 15th, so the shift also has to carry the date over.
    const uint32_t evening = 1700006400u - 1800u;  // 23:30 UTC
    PLATFORMTIME local;
    CPlatformTime::ToLocalTime(At(evening, 42), local);
    EXPECT_EQ(local.m_Seconds, evening + 7200u);
    EXPECT_EQ(local.m_Microseconds, 42u);
    CStringBuffer<char> text;
    CPlatformTime::FormatUTC(text, local);
    EXPECT_STREQ(text.GetPointer(), "Wed Nov 15 01:30:00 2023");

    // The fraction starts at 7 so that the later check for 0 proves the call wrote it.
    int year, month, day, hour, minute, second, fraction = 7;
    CPlatformTime::GetLocalDate(year, month, day);
    CPlatformTime::GetLocalTimeOfDay(hour, minute, second, fraction);
    EXPECT_GE(year, 2024);
    EXPECT_TRUE(month >= 0 && month <= 11);
    EXPECT_TRUE(day >= 1 && day <= 31);
    EXPECT_TRUE(hour >= 0 && hour <= 23);
    EXPECT_EQ(fraction, 0);
    EXPECT_TRUE(CPlatformTime::IsSameWeekday(CPlatformTime::Time()));
    // The test zone has no daylight saving, so 86400 seconds on is the next weekday.
    EXPECT_FALSE(CPlatformTime::IsSameWeekday(CPlatformTime::Time() + 86400));
    // Adding 7 and taking the remainder gives the value back only when it lies from 0 to 6.
    EXPECT_EQ(CPlatformTime::GetLocalWeekday(),
              (CPlatformTime::GetLocalWeekday() + 7) % 7);
}

// What one Update call said, copied out so that no pointer into the notification is kept. A field
// stays 0 when the argument that carries it was 0.
struct Call {
    observer_identity type;
    int32_t timerId;
    uint32_t noticeType;
    uint32_t toldSeconds;  // the wall time the notice names
};

// Records every notification and can run a callback from inside it, which lets a test change
// alarms while the service is still telling its observers.
class Alarmed : public CObserver {
public:
    Alarmed() : CObserver("alarmed") {}
    void Update(CObservable*, unsigned long param, observer_identity type, unsigned long data) override
    {
        Call call = {type, 0, 0, 0};
        // The observer interface passes plain integers; here param holds the address of the wall
        // time and data that of the notification.
        if (param)
            call.toldSeconds = reinterpret_cast<const PLATFORMTIME*>(param)->m_Seconds;
        if (data) {
            const CTimeNotification* notification = reinterpret_cast<const CTimeNotification*>(data);
            call.timerId = notification->m_Data->m_Data;
            call.noticeType = notification->m_Type;
        }
        // The call is stored before the callback runs, so a callback that looks at the number of
        // calls counts the present one.
        m_Calls.push_back(call);
        if (m_OnUpdate)
            m_OnUpdate();
    }
    std::vector<Call> m_Calls;
    std::function<void()> m_OnUpdate;
};

// Drives the default main context until the condition holds, for at most a
// generous deadline.
bool RunUntil(const std::function<bool()>& done)
{
    bool expired = false;
    // The guard also wakes the loop: the iteration below blocks until some source is ready, and
    // without the guard it could wait for ever for an alarm that does not come.
    guint guard = g_timeout_add(
        kOutcomeDeadlineMs, [](gpointer flag) { *static_cast<bool*>(flag) = true; return gboolean(FALSE); }, &expired);
    while (!done() && !expired)
        g_main_context_iteration(nullptr, TRUE);
    // A guard that fired has removed itself by returning FALSE. One that has not must go now,
    // since it points at a local variable.
    if (!expired)
        g_source_remove(guard);
    // The condition is asked once more, so one that came true in the last iteration counts even if
    // the guard expired too.
    return done();
}

// Runs the service on the real clock, so its tests wait for actual seconds. Creating the instance
// also creates the timer tracker, and destroying it must clear both pointers.
class TimeServiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CTime::CreateInstance(), 0);
        m_Time = CTime::GetInstance();
        ASSERT_NE(m_Time, nullptr);
        ASSERT_NE(CPlatformTime::m_TimerTracker, nullptr);
    }
    void TearDown() override
    {
        CTime::DestroyInstance();
        EXPECT_EQ(CTime::GetInstance(), nullptr);
        EXPECT_EQ(CPlatformTime::m_TimerTracker, nullptr);
    }
    CTime* m_Time = nullptr;
};

TEST_F(TimeServiceTest, AlarmFiresOnTheMainLoop)
{
    CRefPtr<Alarmed> observer(new Alarmed());
    m_Time->SetAlarm(observer.Get(), 1, 3);
    EXPECT_TRUE(m_Time->IsTimerArmed());
    ASSERT_TRUE(RunUntil([&] { return !observer->m_Calls.empty(); }));
    ASSERT_EQ(observer->m_Calls.size(), 1u);
    EXPECT_EQ(observer->m_Calls[0].type, OBSERVER_TIME);
    EXPECT_EQ(observer->m_Calls[0].timerId, 3);
    EXPECT_EQ(observer->m_Calls[0].noticeType, 0u);
    // A fired alarm is used up: its registration is gone and no timer is left running.
    EXPECT_FALSE(m_Time->HasTimeObserver(observer.Get(), -1));
    EXPECT_FALSE(m_Time->IsTimerArmed());
}

TEST_F(TimeServiceTest, AlarmSetAgainFromUpdateStaysArmed)
{
    CRefPtr<Alarmed> observer(new Alarmed());
    observer->m_OnUpdate = [&] {
        // Only the first notification sets a new alarm, so the chain ends after two calls.
        if (observer->m_Calls.size() == 1)
            m_Time->SetAlarm(observer.Get(), 1, 1);
    };
    m_Time->AddAlarm(observer.Get(), 0, 1);
    ASSERT_TRUE(RunUntil([&] { return observer->m_Calls.size() == 1; }));
    // The timeout armed from inside the notification is the one recorded.
    EXPECT_TRUE(m_Time->IsTimerArmed());
    ASSERT_TRUE(RunUntil([&] { return observer->m_Calls.size() == 2; }));
    EXPECT_FALSE(m_Time->IsTimerArmed());
}

// The framework observes the tracker and checks the alarms itself.
class Tracker : public CObserver {
public:
    void Update(CObservable*, unsigned long, observer_identity type, unsigned long) override
    {
        EXPECT_EQ(type, OBSERVER_TIME);
        ++m_Firings;
        CTime::GetInstance()->CheckAlarms();
    }
    int m_Firings = 0;
};

TEST_F(TimeServiceTest, TrackerObserversHearTheTimeout)
{
    CRefPtr<Tracker> tracker(new Tracker());
    CRefPtr<Alarmed> observer(new Alarmed());
    CPlatformTime::AddTimerTrackerObserver(tracker.Get());
    // The capture has to be in place before the alarm is added, because the message is logged
    // while the timer is being set.
    MessageCapture messages;
    PLATFORMTIME past;
    m_Time->GetTimeAfter(past, 0);
    past.m_Seconds -= 5;
    m_Time->AddAlarmTimeObserver(observer.Get(), past, 2);
    ASSERT_EQ(messages.m_Messages.size(), 1u);
    // The number after the minus sign is left open, since the real clock may move into the next
    // second between the two calls.
    EXPECT_NE(messages.m_Messages[0].find("Weird, scheduled event for the past, diff=-"), std::string::npos);
    ASSERT_TRUE(RunUntil([&] { return !observer->m_Calls.empty(); }));
    EXPECT_EQ(tracker->m_Firings, 1);
    EXPECT_EQ(observer->m_Calls[0].timerId, 2);
    CPlatformTime::RemoveTimerTrackerObserver(tracker.Get());
}

TEST_F(TimeServiceTest, SetAlarmIfEarlierKeepsAnEarlierAlarm)
{
    CRefPtr<Alarmed> observer(new Alarmed());
    m_Time->SetAlarm(observer.Get(), 10, 3);
    PLATFORMTIME before, after;
    m_Time->GetObserverAlarmTime(observer.Get(), before, 3);
    // A positive result means the requested time is later than the waiting alarm, which then stays
    // untouched.
    EXPECT_GT(m_Time->SetAlarmIfEarlier(observer.Get(), 20, 3), 0);
    m_Time->GetObserverAlarmTime(observer.Get(), after, 3);
    EXPECT_EQ(CPlatformTime::Compare(before, after), 0);

    // A negative result means the alarm was set, here moved from about 10 s ahead to about 5 s.
    EXPECT_LT(m_Time->SetAlarmIfEarlier(observer.Get(), 5, 3), 0);
    m_Time->GetObserverAlarmTime(observer.Get(), after, 3);
    int moved = CPlatformTime::Compare(before, after);
    // The difference is 5 s, with a second either way for the real clock ticking over between the
    // calls.
    EXPECT_TRUE(moved >= 4 && moved <= 6) << moved;

    EXPECT_LT(m_Time->SetAlarmIfEarlier(observer.Get(), 30, 4), 0);  // none with id 4 yet
    EXPECT_TRUE(m_Time->HasTimeObserver(observer.Get(), 4));
}

TEST_F(TimeServiceTest, RescheduleTellsEveryObserverToRegisterAgain)
{
    CRefPtr<Alarmed> a(new Alarmed()), b(new Alarmed());
    m_Time->SetAlarm(a.Get(), 100, 1);
    m_Time->SetAlarm(b.Get(), 200, 2);
    m_Time->Reschedule();
    ASSERT_EQ(a->m_Calls.size(), 1u);
    ASSERT_EQ(b->m_Calls.size(), 1u);
    // Notice type 1 tells an observer to register again, whereas a due alarm carries 0. Neither
    // alarm was near its time, and the list is empty afterwards.
    EXPECT_EQ(a->m_Calls[0].noticeType, 1u);
    EXPECT_EQ(b->m_Calls[0].timerId, 2);
    EXPECT_EQ(m_Time->GetObserverCount(), 0u);
}

// The wall clock set back or forward while an alarm waits: the alarm is due
// after the span it was set for, as the monotonic clock measures it, and its
// observer is told the wall time of that moment.
class WallClockStepTest : public testing::TestWithParam<int64_t> {
protected:
    static constexpr uint32_t kStart = 1700000000;

    void SetUp() override
    {
        CPlatformClock::SetTestTime(At(kStart));
        ASSERT_EQ(CTime::CreateInstance(), 0);
        m_Time = CTime::GetInstance();
    }
    void TearDown() override
    {
        CTime::DestroyInstance();
        CPlatformClock::ClearTestTime();
    }
    // Moves the test clock and checks the alarms by hand, since no main loop runs in these tests.
    void Advance(int64_t seconds)
    {
        CPlatformClock::AdvanceTestTime(seconds * 1000);
        m_Time->CheckAlarms();
    }
    CTime* m_Time = nullptr;
};

TEST_P(WallClockStepTest, AlarmIsDueAfterItsSpan)
{
    const int64_t step = GetParam();
    CRefPtr<Alarmed> observer(new Alarmed());
    m_Time->SetAlarm(observer.Get(), 60, 4);
    Advance(10);

    // From here on only the wall clock is shifted; the span already waited stays 10 s.
    CPlatformClock::StepTestWallClock(step * 1000);
    // This makes 59 s of the 60. With a step of 2 s the wall clock already reads 61 s past the
    // start, so an alarm kept by wall time would fire here. With a step back it would not fire at
    // the full minute.
    Advance(49);
    EXPECT_TRUE(observer->m_Calls.empty()) << "due early after a step of " << step << " s";

    Advance(1);
    ASSERT_EQ(observer->m_Calls.size(), 1u) << "not due 60 s on after a step of " << step << " s";
    EXPECT_EQ(observer->m_Calls[0].timerId, 4);
    EXPECT_EQ(observer->m_Calls[0].noticeType, 0u);
    // The notice names the stepped clock: a step of 3600 s gives 1700000000 + 60 + 3600 =
    // 1700003660.
    EXPECT_EQ(static_cast<int64_t>(observer->m_Calls[0].toldSeconds), kStart + 60 + step);
    EXPECT_FALSE(m_Time->HasTimeObserver(observer.Get(), -1));

    // An alarm set after the step runs on the stepped clock as any other.
    m_Time->SetAlarm(observer.Get(), 30, 4);
    Advance(29);
    EXPECT_EQ(observer->m_Calls.size(), 1u);
    Advance(1);
    EXPECT_EQ(observer->m_Calls.size(), 2u);
}

// Steps in seconds: back by three hours and by five minutes, forward by an hour and by 2 s, the
// last being shorter than the wait that remains.
INSTANTIATE_TEST_SUITE_P(BackAndForward, WallClockStepTest, testing::Values(-3 * 3600, -300, 3600, 2));

}  // namespace
