#include "TimeObservable.h"

#include <stdio.h>

#include "Assert.h"
#include "FWLogger.h"

namespace {

void AppendLocalTime(CStringBuffer<char>& line, const PLATFORMTIME& time)
{
    PLATFORMTIME local;
    CPlatformClock::ToLocalTime(time, local);
    CPlatformClock::FormatUTC(line, local);
}

}  // namespace

CTimeObservable::CTimeObservable() : CObservable(OBSERVER_TIME), m_NextAlarm(nullptr) {}

CTimeObservable::~CTimeObservable()
{
    for (uint32_t i = 0; i < m_Registrations.GetCount(); ++i)
        DeleteRecord(RecordAt(i));
    m_Registrations.RemoveAll();
    m_Observers.RemoveAll();
    delete m_NextAlarm;
}

CTimeData* CTimeObservable::NewRecord(const PLATFORMTIME& alarm, int8_t id)
{
    CTimeData* record = new CTimeData;
    record->m_Time = new PLATFORMTIME(alarm);
    record->m_Data = id;
    return record;
}

void CTimeObservable::DeleteRecord(CTimeData* record)
{
    if (record)
        delete record->m_Time;
    delete record;
}

CTimeData* CTimeObservable::RecordAt(uint32_t index) const
{
    CTimeData* record = nullptr;
    m_Registrations.GetAt(index, record);
    return record;
}

bool CTimeObservable::Belongs(uint32_t index, const CObserver* ob, int8_t id) const
{
    CRefPtr<CObserver> observer;
    if (m_Observers.GetAt(index, observer) != 0 || observer.Get() != ob)
        return false;
    CTimeData* record = RecordAt(index);
    return record && (id == -1 || record->m_Data == id);
}

void CTimeObservable::LogNotification(const char* text, const char* observerName,
                                      unsigned long param, unsigned long additionalData)
{
    if (CFWLogger::m_LoggingLevel <= 0)
        return;
    const char* name = observerName ? observerName : "unnamed observer";
    const CTimeNotification* notification = reinterpret_cast<const CTimeNotification*>(additionalData);
    const PLATFORMTIME* time = reinterpret_cast<const PLATFORMTIME*>(param);

    CStringBuffer<char> line(255);
    line.Append(text);
    if (notification) {
        line.Append(notification->m_Type ? " Need to reschedule timer for " : " Reached timer for ");
        line.Append(name);
        line.Append(".");
        const CTimeData* record = notification->m_Data;
        if (record) {
            if (record->m_Data != -1) {
                line.Append(" ID[");
                line.AppendHex(static_cast<uint32_t>(record->m_Data), true);
                line.Append("]");
            }
            line.Append(" Alarm[");
            AppendLocalTime(line, *record->m_Time);
            line.Append("]");
        }
    } else {
        line.Append(name);
    }
    if (time) {
        line.Append(" local_time[");
        AppendLocalTime(line, *time);
        line.Append("]");
    } else {
        line.Append(" local time[NULL]");
    }
    CFWLogger::Log(line.GetPointer(), 1);
}

void CTimeObservable::LogTimeObserver(const char* text, const CObserver* ob, const CTimeData* record)
{
    if (CFWLogger::m_LoggingLevel < 2)
        return;
    CStringBuffer<char> line(255);
    line.Append(text);
    line.Append(ob->GetLogName());
    if (record->m_Data != -1) {
        line.Append(" ID[");
        line.AppendHex0x(static_cast<uint32_t>(record->m_Data), true);
        line.Append("]");
    }
    line.Append(" local_time[");
    AppendLocalTime(line, *record->m_Time);
    line.Append("]");
    CFWLogger::Log(line.GetPointer(), 2);
}

void CTimeObservable::AddAlarmTimeObserver(CObserver* ob, PLATFORMTIME& alarm, int8_t id)
{
    CORVANE_ASSERT(ob != NULL, "client_common/Utils/Observer", 430);
    CTimeData* record = NewRecord(alarm, id);
    m_Registrations.Add(record);
    AddObserver(ob);
    LogTimeObserver("AddTimeObserver:", ob, record);
    UpdateNextAlarm();
}

void CTimeObservable::ChangeTimeObserver(CObserver* ob, PLATFORMTIME& alarm, int8_t id)
{
    for (uint32_t i = 0; i < m_Registrations.GetCount(); ++i) {
        if (!Belongs(i, ob, id))
            continue;
        CTimeData* record = NewRecord(alarm, id);
        DeleteRecord(m_Registrations.SetAt(record, i));
        LogTimeObserver("ChangeTimeObserver:", ob, record);
        UpdateNextAlarm();
        return;
    }
    AddAlarmTimeObserver(ob, alarm, id);
}

void CTimeObservable::RemoveTimeObserver(CObserver* ob, int8_t id)
{
    bool removed = false;
    uint32_t i = 0;
    while (i < m_Registrations.GetCount()) {
        if (!Belongs(i, ob, id)) {
            ++i;
            continue;
        }
        CTimeData* record = RecordAt(i);
        LogTimeObserver("RemoveTimeObserver:", ob, record);
        m_Registrations.RemoveAt(i);
        DeleteRecord(record);
        m_Observers.RemoveAt(i);
        removed = true;
    }
    if (removed)
        UpdateNextAlarm();
}

bool CTimeObservable::HasTimeObserver(const CObserver* ob, int8_t id) const
{
    if (id == -1)
        return HasObserver(ob);
    for (uint32_t i = 0; i < m_Registrations.GetCount(); ++i) {
        if (Belongs(i, ob, id))
            return true;
    }
    return false;
}

int CTimeObservable::GetObserverAlarmTime(const CObserver* ob, PLATFORMTIME& out, int8_t id) const
{
    const PLATFORMTIME* earliest = nullptr;
    for (uint32_t i = 0; i < m_Registrations.GetCount(); ++i) {
        if (!Belongs(i, ob, id))
            continue;
        const PLATFORMTIME* alarm = RecordAt(i)->m_Time;
        if (earliest == nullptr || CPlatformClock::Compare(*alarm, *earliest) < 0)
            earliest = alarm;
    }
    if (earliest == nullptr)
        return 0;
    out = *earliest;
    return 1;
}

void CTimeObservable::TakeOut(const PLATFORMTIME* time, CVector<Taken*>& taken)
{
    uint32_t i = 0;
    while (i < m_Registrations.GetCount()) {
        CTimeData* record = RecordAt(i);
        if (time && CPlatformClock::Compare(*record->m_Time, *time) > 0) {
            ++i;
            continue;
        }
        Taken* entry = new Taken;
        m_Observers.GetAt(i, entry->m_Observer);
        entry->m_Record = record;
        taken.Add(entry);
        m_Registrations.RemoveAt(i);
        m_Observers.RemoveAt(i);
    }
}

void CTimeObservable::NotifyTaken(CVector<Taken*>& taken, const PLATFORMTIME& time, uint32_t type)
{
    for (uint32_t i = 0; i < taken.GetCount(); ++i) {
        Taken* entry = nullptr;
        taken.GetAt(i, entry);
        CObserver* ob = entry->m_Observer.Get();
        CORVANE_ASSERT(ob != 0, "client_common/Utils/Observer", 639);
        CTimeNotification notification = {entry->m_Record, type};
        NotifyObserver(ob, reinterpret_cast<unsigned long>(&time),
                       reinterpret_cast<unsigned long>(&notification));
    }
    for (uint32_t i = 0; i < taken.GetCount(); ++i) {
        Taken* entry = nullptr;
        taken.GetAt(i, entry);
        DeleteRecord(entry->m_Record);
    }
    taken.DeleteAll();
}

void CTimeObservable::NotifyDueTimeObservers(const PLATFORMTIME& time)
{
    // A copy: the time handed in may be one of the alarms freed below.
    PLATFORMTIME due = time;
    CVector<Taken*> taken;
    TakeOut(&due, taken);
    delete m_NextAlarm;
    m_NextAlarm = nullptr;
    NotifyTaken(taken, due, 0);
    UpdateNextAlarm();
}

void CTimeObservable::RescheduleAllTimeObservers(long delta)
{
    if (delta != 0) {
        if (CFWLogger::m_LoggingLevel >= 0) {
            char line[80];
            snprintf(line, sizeof line, "Rescheduling after change of %ld seconds", delta);
            CFWLogger::Log(line, 0);
        }
        if (m_Registrations.GetCount() == 0)
            return;
        delete m_NextAlarm;
        m_NextAlarm = nullptr;
        for (uint32_t i = 0; i < m_Registrations.GetCount(); ++i)
            CPlatformClock::AddMilliseconds(*RecordAt(i)->m_Time, static_cast<int64_t>(delta) * 1000);
        UpdateNextAlarm();
        return;
    }

    CFWLogger::Log("Rescheduling with no delta", 0);
    CVector<Taken*> taken;
    TakeOut(nullptr, taken);
    delete m_NextAlarm;
    m_NextAlarm = nullptr;
    PLATFORMTIME now;
    CPlatformClock::GetTimeOfDay(now);
    NotifyTaken(taken, now, 1);
    UpdateNextAlarm();
}

void CTimeObservable::UpdateNextAlarm()
{
    uint32_t count = m_Registrations.GetCount();
    if (count == 0) {
        if (m_NextAlarm) {
            delete m_NextAlarm;
            m_NextAlarm = nullptr;
            TimeObserverListChanged(nullptr);
        }
        return;
    }
    const PLATFORMTIME* earliest = RecordAt(0)->m_Time;
    for (uint32_t i = 1; i < count; ++i) {
        const PLATFORMTIME* alarm = RecordAt(i)->m_Time;
        if (CPlatformClock::Compare(*alarm, *earliest) < 0)
            earliest = alarm;
    }
    if (m_NextAlarm && CPlatformClock::Compare(*m_NextAlarm, *earliest) == 0)
        return;
    if (m_NextAlarm == nullptr)
        m_NextAlarm = new PLATFORMTIME;
    *m_NextAlarm = *earliest;
    TimeObserverListChanged(m_NextAlarm);
}
