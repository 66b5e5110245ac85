#ifndef CORVANE_PLATFORM_PLATFORMTIME_H
#define CORVANE_PLATFORM_PLATFORMTIME_H

#include <glib.h>

#include "Observer.h"
#include "PlatformClock.h"

// The platform part of the time service: the clock operations, and the one
// GLib timeout that stands for the earliest alarm. Only one object exists.
class CPlatformTime : public CPlatformClock {
public:
    CPlatformTime();
    CPlatformTime(const CPlatformTime&) = delete;
    CPlatformTime& operator=(const CPlatformTime&) = delete;
    virtual ~CPlatformTime();

    // Observers of the timer tracker hear each firing of the timeout and have
    // the due alarms checked; while nothing observes it, the time service
    // checks them itself, so no alarm is lost.
    static void AddTimerTrackerObserver(CObserver* observer);
    static void RemoveTimerTrackerObserver(CObserver* observer);

    static gboolean DoNotifyTimeObserversCallback(gpointer sourceId);

    // Whole seconds until the timeout for an alarm: diff + 1, or 1 for an
    // alarm in the past (held to what GLib takes).
    static guint TimerInterval(const PLATFORMTIME& alarm, const PLATFORMTIME& now);

    bool IsTimerArmed() const { return m_SourceId != 0; }

    static CObservable* m_TimerTracker;

protected:
    // Arms the timeout for the alarm, replacing one already armed.
    void ArmTimer(const PLATFORMTIME& alarm);

private:
    guint m_SourceId;
};

#endif
