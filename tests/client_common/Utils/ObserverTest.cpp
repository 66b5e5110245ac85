#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <functional>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "StateObservable.h"
#include "TimeObservable.h"

namespace {

struct Call {
    CObservable* observable;
    unsigned long param;
    observer_identity type;
    unsigned long data;
    // What a time notification carried; it lives only during the call.
    int32_t timerId;
    uint32_t noticeType;
    uint32_t seconds;
};

class Recorder : public CObserver {
public:
    explicit Recorder(const char* name = "recorder") : CObserver(name) { ++s_Alive; }
    ~Recorder() override { --s_Alive; }
    void Update(CObservable* observable, unsigned long param, observer_identity type,
                unsigned long data) override
    {
        Call call = {observable, param, type, data, 0, 0, 0};
        if (type == OBSERVER_TIME && data != 0) {
            const CTimeNotification* notification = reinterpret_cast<const CTimeNotification*>(data);
            call.timerId = notification->m_Data->m_Data;
            call.noticeType = notification->m_Type;
            call.seconds = reinterpret_cast<const PLATFORMTIME*>(param)->m_Seconds;
        }
        m_Calls.push_back(call);
        if (m_OnUpdate)
            m_OnUpdate(observable, param, data);
    }
    std::vector<Call> m_Calls;
    std::function<void(CObservable*, unsigned long, unsigned long)> m_OnUpdate;
    static int s_Alive;
};
int Recorder::s_Alive = 0;

class ObserverTest : public LoggedTest {
protected:
    void SetUp() override
    {
        LoggedTest::SetUp();
        const char* tz = getenv("TZ");
        m_SavedTz = tz ? tz : "";
        m_HadTz = tz != nullptr;
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    void TearDown() override
    {
        if (m_HadTz)
            setenv("TZ", m_SavedTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        LoggedTest::TearDown();
    }
    std::string m_SavedTz;
    bool m_HadTz = false;
};

std::string Hex(unsigned long value)
{
    char text[32];
    snprintf(text, sizeof text, "0x%08lX", value);
    return text;
}

TEST_F(ObserverTest, EveryRegistrationIsNotified)
{
    CObservable observable(OBSERVER_SETTINGS);
    CRefPtr<Recorder> twice(new Recorder()), once(new Recorder());
    observable.AddObserver(twice.Get());
    observable.AddObserver(once.Get());
    observable.AddObserver(twice.Get());
    observable.NotifyObservers(5, 7);
    ASSERT_EQ(twice->m_Calls.size(), 2u);
    EXPECT_EQ(once->m_Calls.size(), 1u);
    const Call& call = once->m_Calls[0];
    EXPECT_EQ(call.observable, &observable);
    EXPECT_EQ(call.param, 5u);
    EXPECT_EQ(call.type, OBSERVER_SETTINGS);
    EXPECT_EQ(call.data, 7u);

    observable.RemoveObserver(twice.Get());
    EXPECT_FALSE(observable.HasObserver(twice.Get()));
    EXPECT_EQ(observable.RemoveSingleObserver(twice.Get()), -1);
    observable.NotifyObservers(0, 0);
    EXPECT_EQ(twice->m_Calls.size(), 2u);
    EXPECT_EQ(once->m_Calls.size(), 2u);
}

TEST_F(ObserverTest, ObserversMayChangeTheListFromUpdate)
{
    Recorder::s_Alive = 0;
    CObservable observable(OBSERVER_PIPE);
    CRefPtr<Recorder> other(new Recorder("other")), late(new Recorder("late"));
    Recorder* leaving = new Recorder("leaving");  // held by the observable only
    leaving->m_OnUpdate = [&](CObservable*, unsigned long, unsigned long) {
        observable.RemoveObserver(leaving);
        observable.RemoveObserver(other.Get());
        observable.AddObserver(late.Get());
        // Still alive: the pass holds it until it is done.
        EXPECT_EQ(Recorder::s_Alive, 3);
        leaving->m_Calls.clear();
    };
    observable.AddObserver(leaving);
    observable.AddObserver(other.Get());
    observable.NotifyObservers(1, 2);
    EXPECT_EQ(Recorder::s_Alive, 2);  // released after the pass
    EXPECT_EQ(other->m_Calls.size(), 1u);  // removed during the pass, still told in it
    EXPECT_EQ(late->m_Calls.size(), 0u);   // added during the pass, not told in it
    observable.NotifyObservers(1, 2);
    EXPECT_EQ(late->m_Calls.size(), 1u);
    EXPECT_EQ(other->m_Calls.size(), 1u);
}

// An observable that is a counted object, as a connection is.
class CountedObservable : public CStateObservable, public CObserver {
public:
    CountedObservable() : CStateObservable(OBSERVER_CONNECTION) { ++s_Alive; }
    ~CountedObservable() override { --s_Alive; }
    void Update(CObservable*, unsigned long, observer_identity, unsigned long) override {}
    static int s_Alive;
};
int CountedObservable::s_Alive = 0;

// An observer lets go of the observable's last holder in the middle of a
// pass (a connection told of data ends itself and its owner drops it):
// the pass goes on to the next observer with the observable alive, and the
// observable goes once the pass is over. Before, the pass went on over the
// freed observable. One whose life is not counted is never freed by a pass.
TEST_F(ObserverTest, AnObservableLetGoInItsOwnPassLivesUntilThePassEnds)
{
    CountedObservable::s_Alive = 0;
    CRefPtr<CountedObservable> holder(new CountedObservable());
    CountedObservable* observable = holder.Get();
    CRefPtr<Recorder> first(new Recorder("first")), second(new Recorder("second"));
    first->m_OnUpdate = [&](CObservable*, unsigned long, unsigned long) {
        holder.Release();
        EXPECT_EQ(CountedObservable::s_Alive, 1);
    };
    observable->AddStateObserver(first.Get(), -1);
    observable->AddStateObserver(second.Get(), -1);
    observable->NotifyStateObservers(4, 0);
    EXPECT_EQ(second->m_Calls.size(), 1u);
    EXPECT_EQ(CountedObservable::s_Alive, 0);

    CountedObservable unheld;
    unheld.AddObserver(second.Get());
    unheld.NotifyObservers(1, 0);
    unheld.NotifyObserver(second.Get(), 2, 0);
    EXPECT_EQ(second->m_Calls.size(), 3u);
    EXPECT_EQ(CountedObservable::s_Alive, 1);
    unheld.RemoveObserver(second.Get());
}

TEST_F(ObserverTest, NotificationLogNamesTypeObserverAndValues)
{
    CFWLogger::SetLoggingLevel(3);
    CObservable observable(OBSERVER_SETTINGS);
    CObservable unknown(static_cast<observer_identity>(200));
    CRefPtr<Recorder> named(new Recorder("watcher")), unnamed(new Recorder(nullptr));
    observable.AddObserver(named.Get());
    unknown.AddObserver(unnamed.Get());
    observable.NotifyObservers(5, 0xABCDEF);
    unknown.NotifyObservers(0, 0);
    ASSERT_EQ(Texts().size(), 4u);
    std::string tail = " observerable[" + Hex(reinterpret_cast<unsigned long>(&observable)) + "]";
    EXPECT_EQ(Texts()[0], "NotifyObserver:settings is updating watcher. param[0x00000005] "
                          "additionaldata[0x00ABCDEF]" + tail);
    EXPECT_EQ(Texts()[1], "Done NotifyObserver:settings is updating watcher. param[0x00000005] "
                          "additionaldata[0x00ABCDEF]" + tail);
    EXPECT_EQ(Texts()[2].substr(0, 63),
              "NotifyObserver:0x000000C8 is updating unnamed observer. param[0");

    m_Log->m_Texts.clear();
    CFWLogger::SetLoggingLevel(2);
    observable.NotifyObservers(5, 0);
    EXPECT_TRUE(Texts().empty());
}

TEST_F(ObserverTest, StateMasksSelectTheObservers)
{
    struct { StateCompType type; int32_t mask; uint32_t state; bool told; } cases[] = {
        {STATECOMP_LEVEL, 20, 20, true},   {STATECOMP_LEVEL, 20, 19, false},
        {STATECOMP_LEVEL, -20, 19, true},  {STATECOMP_LEVEL, -20, 20, false},
        {STATECOMP_LEVEL, 0, 0, false},    {STATECOMP_LEVEL, 0, 0xFFFFFFFF, false},
        {STATECOMP_LEVEL, 20, 0xFFFFFFFF, false},  // a negative state is below every level
        {STATECOMP_BITMASK, 0x6, 0x4, true}, {STATECOMP_BITMASK, 0x6, 0x1, false},
        {static_cast<StateCompType>(2), -1, 0xFFFFFFFF, false},
    };
    CStateObservable observable(OBSERVER_DEVICE);
    for (const auto& c : cases) {
        CRefPtr<Recorder> recorder(new Recorder());
        observable.AddStateObserver(recorder.Get(), c.mask);
        observable.NotifyStateObservers(c.state, 77, c.type);
        SCOPED_TRACE(testing::Message() << c.type << " mask " << c.mask << " state " << c.state);
        ASSERT_EQ(recorder->m_Calls.size(), c.told ? 1u : 0u);
        if (c.told) {
            EXPECT_EQ(recorder->m_Calls[0].param, c.state);
            EXPECT_EQ(recorder->m_Calls[0].data, 77u);
            EXPECT_EQ(recorder->m_Calls[0].type, OBSERVER_DEVICE);
        }
        observable.RemoveStateObserver(recorder.Get());
        EXPECT_EQ(observable.GetObserverCount(), 0u);
    }
}

class CountingStateObservable : public CStateObservable {
public:
    CountingStateObservable() : CStateObservable(OBSERVER_PHONE) {}
    void ObserverListChanged() override { ++m_Changes; }
    int m_Changes = 0;
};

TEST_F(ObserverTest, StateRegistrationsAndTheirMasks)
{
    CountingStateObservable observable;
    CRefPtr<Recorder> a(new Recorder()), b(new Recorder());
    observable.AddStateObserver(a.Get(), 0x10);
    observable.AddStateObserver(b.Get(), 0x20);
    observable.AddStateObserver(a.Get(), 0x40);
    EXPECT_EQ(observable.GetCombinedStateMask(), 0x70);
    observable.ChangeStateObserver(a.Get(), 0x1);  // the first registration of a
    EXPECT_EQ(observable.GetCombinedStateMask(), 0x61);
    observable.NotifyStateObservers(0x20, 0);
    EXPECT_EQ(a->m_Calls.size(), 0u);
    EXPECT_EQ(b->m_Calls.size(), 1u);
    observable.RemoveStateObserver(a.Get());
    EXPECT_EQ(observable.GetCombinedStateMask(), 0x20);
    observable.ChangeStateObserver(a.Get(), 0x2);  // absent: added
    EXPECT_EQ(observable.GetCombinedStateMask(), 0x22);
    EXPECT_EQ(observable.m_Changes, 6);
}

TEST_F(ObserverTest, LevelTestsAreLoggedAboveLevelZero)
{
    CStateObservable observable(OBSERVER_DEVICE);
    CRefPtr<Recorder> recorder(new Recorder());
    observable.AddStateObserver(recorder.Get(), 20);
    observable.NotifyStateObservers(19, 0, STATECOMP_LEVEL);
    EXPECT_TRUE(Texts().empty());
    CFWLogger::SetLoggingLevel(1);
    observable.NotifyStateObservers(19, 0, STATECOMP_LEVEL);
    observable.AddStateObserver(recorder.Get(), -5);
    observable.NotifyStateObservers(4294967295u, 0, STATECOMP_LEVEL);
    std::vector<std::string> expected = {"Check battery 20,19,0", "Check battery 20,4294967295,0",
                                         "Check battery -5,4294967295,0"};
    EXPECT_EQ(Texts(), expected);
}

PLATFORMTIME At(uint32_t seconds, uint32_t microseconds = 0)
{
    return PLATFORMTIME{seconds, microseconds};
}

// Records each earliest alarm it is handed (-1 for none).
class TestTimeObservable : public CTimeObservable {
public:
    void TimeObserverListChanged(PLATFORMTIME* next) override
    {
        m_Changes.push_back(next ? static_cast<int64_t>(next->m_Seconds) : -1);
    }
    std::vector<int64_t> m_Changes;
};

TEST_F(ObserverTest, EarliestAlarmFollowsTheRegistrations)
{
    TestTimeObservable time;
    CRefPtr<Recorder> a(new Recorder()), b(new Recorder());
    PLATFORMTIME t100 = At(100), t50 = At(50), t70 = At(70);
    time.AddAlarmTimeObserver(a.Get(), t100, 1);
    time.AddAlarmTimeObserver(b.Get(), t50, 2);
    time.AddAlarmTimeObserver(b.Get(), t70, 3);
    EXPECT_EQ(time.m_Changes, (std::vector<int64_t>{100, 50}));

    time.ChangeTimeObserver(b.Get(), t50, 3);  // equal to the earliest: no call
    EXPECT_EQ(time.m_Changes.size(), 2u);
    PLATFORMTIME alarm;
    EXPECT_EQ(time.GetObserverAlarmTime(b.Get(), alarm, -1), 1);
    EXPECT_EQ(alarm.m_Seconds, 50u);
    EXPECT_TRUE(time.HasTimeObserver(b.Get(), 3));
    EXPECT_FALSE(time.HasTimeObserver(a.Get(), 3));

    time.RemoveTimeObserver(b.Get(), -1);
    EXPECT_EQ(time.m_Changes.back(), 100);
    EXPECT_FALSE(time.HasTimeObserver(b.Get(), -1));
    EXPECT_EQ(time.GetObserverAlarmTime(b.Get(), alarm, -1), 0);
    time.RemoveTimeObserver(a.Get(), 9);  // another id: nothing
    EXPECT_EQ(time.m_Changes.size(), 3u);
    time.RemoveTimeObserver(a.Get(), 1);
    EXPECT_EQ(time.m_Changes, (std::vector<int64_t>{100, 50, 100, -1}));
    EXPECT_EQ(time.GetObserverCount(), 0u);
}

TEST_F(ObserverTest, DueAlarmsAreTakenOutAndTold)
{
    TestTimeObservable time;
    CRefPtr<Recorder> due(new Recorder()), later(new Recorder());
    PLATFORMTIME t = At(200, 500), early = At(150), same = At(200, 500), next = At(200, 501);
    time.AddAlarmTimeObserver(due.Get(), same, 4);
    time.AddAlarmTimeObserver(later.Get(), next, 1);
    time.AddAlarmTimeObserver(due.Get(), early, -1);
    // The observer registers again from its Update.
    due->m_OnUpdate = [&](CObservable*, unsigned long, unsigned long data) {
        const CTimeNotification* n = reinterpret_cast<const CTimeNotification*>(data);
        if (n->m_Data->m_Data == 4) {
            PLATFORMTIME again = At(300);
            time.AddAlarmTimeObserver(due.Get(), again, 4);
        }
    };
    time.m_Changes.clear();
    time.NotifyDueTimeObservers(t);

    ASSERT_EQ(due->m_Calls.size(), 2u);
    EXPECT_EQ(later->m_Calls.size(), 0u);
    // In registration order, each with its own record.
    EXPECT_EQ(due->m_Calls[0].timerId, 4);
    EXPECT_EQ(due->m_Calls[1].timerId, -1);
    for (const Call& call : due->m_Calls) {
        EXPECT_EQ(call.type, OBSERVER_TIME);
        EXPECT_EQ(call.noticeType, 0u);
        EXPECT_EQ(call.seconds, 200u);
    }
    EXPECT_TRUE(time.HasTimeObserver(due.Get(), 4));
    EXPECT_FALSE(time.HasTimeObserver(due.Get(), -2));
    EXPECT_EQ(time.GetObserverCount(), 2u);
    EXPECT_EQ(time.m_Changes.back(), 200);
}

TEST_F(ObserverTest, ClockChangeMovesOrReannouncesAlarms)
{
    TestTimeObservable time;
    CRefPtr<Recorder> a(new Recorder()), b(new Recorder());
    PLATFORMTIME t100 = At(100), t200 = At(200);
    time.AddAlarmTimeObserver(a.Get(), t100, 1);
    time.AddAlarmTimeObserver(b.Get(), t200, 2);
    time.RescheduleAllTimeObservers(-30);
    EXPECT_EQ(time.m_Changes.back(), 70);
    PLATFORMTIME alarm;
    time.GetObserverAlarmTime(b.Get(), alarm, 2);
    EXPECT_EQ(alarm.m_Seconds, 170u);
    EXPECT_EQ(Texts().back(), "Rescheduling after change of -30 seconds");

    time.RescheduleAllTimeObservers(0);
    EXPECT_EQ(Texts().back(), "Rescheduling with no delta");
    ASSERT_EQ(a->m_Calls.size(), 1u);
    ASSERT_EQ(b->m_Calls.size(), 1u);
    EXPECT_EQ(a->m_Calls[0].noticeType, 1u);
    EXPECT_EQ(b->m_Calls[0].noticeType, 1u);
    EXPECT_EQ(b->m_Calls[0].timerId, 2);
    EXPECT_GT(b->m_Calls[0].seconds, 1600000000u);  // now
    EXPECT_EQ(time.GetObserverCount(), 0u);
}

TEST_F(ObserverTest, TimeLogTextsShowAlarmsInLocalTime)
{
    CFWLogger::SetLoggingLevel(2);
    TestTimeObservable time;
    CRefPtr<Recorder> recorder(new Recorder("timer"));
    PLATFORMTIME alarm = At(100);
    time.AddAlarmTimeObserver(recorder.Get(), alarm, 3);
    PLATFORMTIME any = At(4102444800u);  // 2100-01-01
    time.AddAlarmTimeObserver(recorder.Get(), any, -1);
    PLATFORMTIME due = At(100);
    time.NotifyDueTimeObservers(due);
    std::vector<std::string> expected = {
        "AddTimeObserver:timer ID[0x00000003] local_time[Thu Jan  1 00:01:40 1970]",
        "AddTimeObserver:timer local_time[Fri Jan  1 00:00:00 2100]",
        "NotifyObserver: Reached timer for timer. ID[00000003] Alarm[Thu Jan  1 00:01:40 1970] "
        "local_time[Thu Jan  1 00:01:40 1970]",
        "Done NotifyObserver: Reached timer for timer. ID[00000003] Alarm[Thu Jan  1 00:01:40 1970] "
        "local_time[Thu Jan  1 00:01:40 1970]",
    };
    EXPECT_EQ(Texts(), expected);

    m_Log->m_Texts.clear();
    time.NotifyObservers(0, 0);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"NotifyObserver:timer local time[NULL]",
                                                 "Done NotifyObserver:timer local time[NULL]"}));
}

}  // namespace
