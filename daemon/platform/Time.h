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

    void TimeObserverListChanged(PLATFORMTIME* nextAlarm) override;

    static CTime* m_Instance;

private:
    CTime() {}
    ~CTime() override {}
};

#endif
