#ifndef CORVANE_UTILS_TIMEOBSERVABLE_H
#define CORVANE_UTILS_TIMEOBSERVABLE_H

#include <stdint.h>

#include "Observer.h"
#include "PlatformClock.h"

// The additional data of a time notification: the alarm registration and the
// notice type (0 a due alarm; 1 the rescheduling notice after a clock change
// whose shift is not known, when every observer registers again).
struct CTimeNotification {
    CTimeData* m_Data;
    uint32_t m_Type;
};

// An observable whose observers register alarm times, told apart per
// observer by an 8-bit id (-1 in a query: any id). It keeps the single
// earliest alarm and hands it to TimeObserverListChanged whenever it changes.
// A notification's param points to a PLATFORMTIME (the due time, or the
// current time when rescheduling) and its additional data to a
// CTimeNotification.
class CTimeObservable : public CObservable {
public:
    CTimeObservable();
    ~CTimeObservable() override;

    void LogNotification(const char* text, const char* observerName, unsigned long param,
                         unsigned long additionalData) override;
    // The earliest alarm (owned by the observable), or null when none is left.
    virtual void TimeObserverListChanged(PLATFORMTIME* nextAlarm) { (void)nextAlarm; }

    void AddAlarmTimeObserver(CObserver* ob, PLATFORMTIME& alarm, int8_t id);
    void ChangeTimeObserver(CObserver* ob, PLATFORMTIME& alarm, int8_t id);
    void RemoveTimeObserver(CObserver* ob, int8_t id);
    bool HasTimeObserver(const CObserver* ob, int8_t id) const;
    // 1 and the observer's earliest alarm with the id, or 0 when it has none.
    int GetObserverAlarmTime(const CObserver* ob, PLATFORMTIME& out, int8_t id) const;

    // Every alarm at or before the time is taken out and its observer told.
    void NotifyDueTimeObservers(const PLATFORMTIME& time);
    // After a clock change: moves every alarm by the shift, or, without a
    // shift, takes every alarm out and tells its observer to register again.
    void RescheduleAllTimeObservers(long delta);

private:
    struct Taken {
        CRefPtr<CObserver> m_Observer;
        CTimeData* m_Record;
    };

    CTimeData* RecordAt(uint32_t index) const;
    bool Belongs(uint32_t index, const CObserver* ob, int8_t id) const;
    void LogTimeObserver(const char* text, const CObserver* ob, const CTimeData* record);
    // Takes out the registrations due at the time (all of them when null).
    void TakeOut(const PLATFORMTIME* time, CVector<Taken*>& taken);
    void NotifyTaken(CVector<Taken*>& taken, const PLATFORMTIME& time, uint32_t type);
    void UpdateNextAlarm();
    static CTimeData* NewRecord(const PLATFORMTIME& alarm, int8_t id);
    static void DeleteRecord(CTimeData* record);

    CVector<CTimeData*> m_Registrations;
    PLATFORMTIME* m_NextAlarm;
};

#endif
