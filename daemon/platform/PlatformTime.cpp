#include "PlatformTime.h"

#include "Assert.h"
#include "Time.h"

CObservable* CPlatformTime::m_TimerTracker = nullptr;

CPlatformTime::CPlatformTime() : m_SourceId(0)
{
    CORVANE_CHECK(m_TimerTracker == NULL);
    m_TimerTracker = new CObservable(OBSERVER_TIME);
}

CPlatformTime::~CPlatformTime()
{
    if (m_SourceId != 0) {
        g_source_remove(m_SourceId);
        m_SourceId = 0;
    }
    delete m_TimerTracker;
    m_TimerTracker = nullptr;
}

void CPlatformTime::AddTimerTrackerObserver(CObserver* observer)
{
    if (m_TimerTracker)
        m_TimerTracker->AddObserver(observer);
}

void CPlatformTime::RemoveTimerTrackerObserver(CObserver* observer)
{
    if (m_TimerTracker)
        m_TimerTracker->RemoveObserver(observer);
}

guint CPlatformTime::TimerInterval(const PLATFORMTIME& alarm, const PLATFORMTIME& now)
{
    int diff = Compare(alarm, now);
    if (diff < 0) {
        g_message("TimeObserverListChanged: Weird, scheduled event for the past, diff=%d", diff);
        return 1;
    }
    return static_cast<guint>(diff) + 1;
}

void CPlatformTime::ArmTimer(const PLATFORMTIME& alarm)
{
    PLATFORMTIME now;
    GetTimeOfDay(now);
    guint interval = TimerInterval(alarm, now);
    if (m_SourceId != 0) {
        g_source_remove(m_SourceId);
        m_SourceId = 0;
    }
    m_SourceId = g_timeout_add_seconds(interval, DoNotifyTimeObserversCallback, &m_SourceId);
}

gboolean CPlatformTime::DoNotifyTimeObserversCallback(gpointer sourceId)
{
    g_debug("DoNotifyTimeObserversCallback");
    // The source ends with this call. Its id is cleared first, so an alarm
    // armed again from inside the notification keeps the id of its own
    // timeout.
    *static_cast<guint*>(sourceId) = 0;
    if (m_TimerTracker && m_TimerTracker->GetObserverCount() > 0)
        m_TimerTracker->NotifyObservers(0, 0);
    else if (CTime::GetInstance())
        CTime::GetInstance()->CheckAlarms();
    return FALSE;
}
