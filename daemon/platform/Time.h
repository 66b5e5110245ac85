#ifndef CORVANE_PLATFORM_TIME_H
#define CORVANE_PLATFORM_TIME_H

#include "PlatformTime.h"
#include "TimeObservable.h"

// The process-wide time service: the clock, and alarms per observer and
// timer id. The earliest alarm is kept armed as one GLib timeout; when it
// fires the due observers are told (through the framework, which observes
// the timer tracker, or directly when nothing observes it).
class CTime : public CTimeObservable, public CPlatformTime {
public:
    static DSRESULT CreateInstance();
    static void DestroyInstance();
    static CTime* GetInstance() { return m_Instance; }

    // Now plus n seconds.
    void GetTimeAfter(PLATFORMTIME& out, unsigned long n);
    void AddAlarm(CObserver* observer, unsigned long n, int id);
    // Moves the observer's alarm with the id to n seconds from now, or adds one.
    void SetAlarm(CObserver* observer, unsigned long n, int id);
    // Keeps an alarm of the observer with the id that is not later than n
    // seconds from now and answers the comparison (>= 0); otherwise sets the
    // alarm and answers -1.
    int SetAlarmIfEarlier(CObserver* observer, unsigned long n, int id);
    void CheckAlarms();
    // Every observer is told to register again.
    void Reschedule();
    // Alarms are wall-clock times to their observers but are due after a
    // span measured on the monotonic clock: when the wall clock has stepped
    // since the last look, every alarm moves with it. Every operation that
    // sets, arms or checks an alarm looks first. True when the alarms moved.
    bool FollowWallClock();

    void TimeObserverListChanged(PLATFORMTIME* nextAlarm) override;

    static CTime* m_Instance;

private:
    // Two readings of the clocks lie microseconds apart; only a step of at
    // least this much moves the alarms.
    static constexpr int64_t kWallStepMicroseconds = 1000000;

    CTime();
    ~CTime() override {}

    // The wall clock's lead over the monotonic one, as the alarms know it.
    int64_t m_WallLead;
};

#endif
