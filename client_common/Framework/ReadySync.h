#ifndef CORVANE_FRAMEWORK_READYSYNC_H
#define CORVANE_FRAMEWORK_READYSYNC_H

#include <stdint.h>
#include <time.h>

#include "Observer.h"

class CSettingsInterface;

// The periodic "ready sync": while the push window is open and ready sync is
// enabled, a sync is announced every interval, provided data can be
// fetched. Observers hear the states below; state 0's data is the reason
// (0 timer, 1 window opened, 2 phone turned on, 3 data connection), the
// scheduling states' data points to the minutes.
class CReadySync : public CObservable, public CObserver {
public:
    static constexpr observer_identity kIdentity = static_cast<observer_identity>(130);
    enum State : uint32_t {
        kSyncReady = 0,
        kScheduling = 1,
        kScheduled = 2,
        kNoDataConnection = 3,
        kNotTime = 4,
        kNotInWindow = 5,
    };
    static constexpr uint32_t kDefaultIntervalMinutes = 240;
    static constexpr int kAlarmId = 0;

    explicit CReadySync(CSettingsInterface* settings);
    ~CReadySync() override;
    void Detach();

    // Schedules from the time (or, without one, so that a sync is due at
    // once) unless an alarm is set already.
    void Restart(const time_t* from);
    // After a sync: pushes leave a running schedule alone.
    void SyncDone(uint32_t syncFlags);
    void Check(bool phoneTurnedOn, uint32_t reason);

    uint32_t GetIntervalMinutes() const { return m_IntervalMinutes; }
    // The next sync's wall time, as the clock reads now.
    time_t GetNextSyncTime() const;
    bool HasAlarm() const { return m_AlarmSet; }

    void Update(CObservable* observable, unsigned long param, observer_identity type,
                unsigned long additionalData) override;
    void LogNotification(const char* text, const char* observerName, unsigned long param,
                         unsigned long additionalData) override;

private:
    uint32_t Setting(uint32_t id, uint32_t fallback) const;
    void ReadInterval();
    void Schedule(time_t base, bool ask);
    void ScheduleFrom(int64_t baseMonotonic, bool ask);
    void SetAlarmAt(int64_t monotonic);
    void RemoveAlarm();
    void ObservePhone(bool observe);

    CSettingsInterface* m_Settings;
    bool m_Enabled;
    bool m_WindowOpen;
    bool m_PushUser;
    bool m_ObservingPhone;
    bool m_AlarmSet;
    bool m_Attached;
    uint32_t m_IntervalMinutes;
    // The schedule's base and its next sync, on the monotonic clock: a wall
    // clock set back or forward moves neither. The base comes in as a wall
    // time (the last sync's, kept across restarts) and is taken over as the
    // clock reads it then.
    int64_t m_BaseMonotonic;
    int64_t m_NextMonotonic;
};

#endif
