#include "Time.h"

CTime* CTime::m_Instance = nullptr;

namespace {

int64_t WallLeadNow()
{
    PLATFORMTIME wall;
    CPlatformClock::GetTimeOfDay(wall);
    return CPlatformClock::ToSeconds(wall) * 1000000 + wall.m_Microseconds -
           CPlatformClock::MonotonicMicroseconds();
}

}  // namespace

CTime::CTime() : m_WallLead(WallLeadNow()) {}

DSRESULT CTime::CreateInstance()
{
    if (m_Instance == nullptr)
        m_Instance = new CTime();
    return 0;
}

void CTime::DestroyInstance()
{
    CTime* instance = m_Instance;
    m_Instance = nullptr;
    delete instance;
}

void CTime::GetTimeAfter(PLATFORMTIME& out, unsigned long n)
{
    FollowWallClock();
    GetTimeOfDay(out);
    int64_t seconds = n > UINT32_MAX ? static_cast<int64_t>(UINT32_MAX) : static_cast<int64_t>(n);
    out.m_Seconds = FromSeconds(ToSeconds(out) + seconds);
}

void CTime::AddAlarm(CObserver* observer, unsigned long n, int id)
{
    PLATFORMTIME alarm;
    GetTimeAfter(alarm, n);
    AddAlarmTimeObserver(observer, alarm, static_cast<int8_t>(id));
}

void CTime::SetAlarm(CObserver* observer, unsigned long n, int id)
{
    PLATFORMTIME alarm;
    GetTimeAfter(alarm, n);
    ChangeTimeObserver(observer, alarm, static_cast<int8_t>(id));
}

int CTime::SetAlarmIfEarlier(CObserver* observer, unsigned long n, int id)
{
    PLATFORMTIME existing;
    if (GetObserverAlarmTime(observer, existing, static_cast<int8_t>(id))) {
        PLATFORMTIME alarm;
        GetTimeAfter(alarm, n);
        int order = Compare(alarm, existing);
        if (order >= 0)
            return order;
    }
    SetAlarm(observer, n, id);
    return -1;
}

void CTime::CheckAlarms()
{
    FollowWallClock();
    PLATFORMTIME now;
    GetTimeOfDay(now);
    NotifyDueTimeObservers(now);
}

void CTime::Reschedule()
{
    RescheduleAllTimeObservers(0);
}

bool CTime::FollowWallClock()
{
    int64_t step = WallLeadNow() - m_WallLead;
    if (step > -kWallStepMicroseconds && step < kWallStepMicroseconds)
        return false;
    long seconds = static_cast<long>((step + (step > 0 ? 500000 : -500000)) / 1000000);
    // Known before the alarms move: moving them re-arms the timeout, which
    // looks again.
    m_WallLead += static_cast<int64_t>(seconds) * 1000000;
    RescheduleAllTimeObservers(seconds);
    return true;
}

void CTime::TimeObserverListChanged(PLATFORMTIME* nextAlarm)
{
    // Without an alarm an armed timeout stays; it finds nothing due.
    if (!nextAlarm)
        return;
    // Moved, the alarms have armed the timeout for their new times, and the
    // time handed in is gone.
    if (FollowWallClock())
        return;
    ArmTimer(*nextAlarm);
}
