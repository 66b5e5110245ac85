#include "Time.h"

CTime* CTime::m_Instance = nullptr;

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
    PLATFORMTIME now;
    GetTimeOfDay(now);
    NotifyDueTimeObservers(now);
}

void CTime::Reschedule()
{
    RescheduleAllTimeObservers(0);
}

void CTime::TimeObserverListChanged(PLATFORMTIME* nextAlarm)
{
    // Without an alarm an armed timeout stays; it finds nothing due.
    if (nextAlarm)
        ArmTimer(*nextAlarm);
}
