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
    time_t GetNextSyncTime() const { return m_NextSync; }
    bool HasAlarm() const { return m_AlarmSet; }

    void Update(CObservable* observable, unsigned long param, observer_identity type,
                unsigned long additionalData) override;
    void LogNotification(const char* text, const char* observerName, unsigned long param,
                         unsigned long additionalData) override;

private:
    uint32_t Setting(uint32_t id, uint32_t fallback) const;
    void ReadInterval();
    void Schedule(time_t base, bool ask);
    void SetAlarmAt(time_t when);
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
    time_t m_BaseTime;
    time_t m_NextSync;
};

#endif
