#ifndef CORVANE_FRAMEWORK_PUSHWINDOW_H
#define CORVANE_FRAMEWORK_PUSHWINDOW_H

#include <stdint.h>

#include "Observer.h"
#include "RefPtr.h"

class CPlatformDataConnection;
class CSettingsInterface;

enum PushWindowStatus : uint32_t {
    PUSHWINDOW_NONE = 0,
    PUSHWINDOW_OPEN = 1,
    PUSHWINDOW_BATTERYTOOLOW = 2,
    PUSHWINDOW_WRONGDAY = 3,
    PUSHWINDOW_WRONGTIME = 4,
    PUSHWINDOW_REFRESH = 5,
    PUSHWINDOW_NOCONNECTION = 6,
    PUSHWINDOW_WANDERING = 7,
};

// What the window tells its observers with each notice: the status (the
// last real one with a refresh notice) and the enable flags.
struct PushWindowInfo {
    uint32_t m_Status;
    uint32_t m_Flags;
};

// Whether pushes and background syncs may happen now: the days and time
// range the user allows, the battery, the data connection and roaming.
// Observers (the delayed-sync manager, the ready sync) hear the status as
// the notice's state and a PushWindowInfo as its data.
class CPushWindow : public CObserver, public CObservable {
public:
    static constexpr observer_identity kIdentity = static_cast<observer_identity>(128);
    // Enable flags.
    static constexpr uint32_t kReadySyncEnabled = 1;
    static constexpr uint32_t kPushEnabled = 2;
    static constexpr uint32_t kNetworkPushEnabled = 4;
    static constexpr int kAlarmId = 0;

    // What the platform tells about the device; tests replace it.
    struct Platform {
        // 0..100, 100 while charging; false when unknown.
        bool (*m_BatteryLevel)(int& level);
        // The current bearer class, -1 without a known link.
        int32_t (*m_Bearer)();
        // 1 while roaming.
        int (*m_RegistrationStatus)();
        // Non-zero with a data connection.
        int (*m_Connectivity)();
    };
    static Platform s_Platform;

    // Observes the settings and its own data connection.
    explicit CPushWindow(CSettingsInterface* settings);
    ~CPushWindow() override;
    // Stops every observation before the window goes.
    void Detach();

    // Re-reads everything and tells the observers.
    void Evaluate();
    PushWindowStatus GetLastStatus() const { return m_LastStatus; }
    uint32_t GetFlags() const { return m_Flags; }
    uint32_t GetMinutesUntilWindowChange() const { return m_MinutesUntilWindowChange; }

    struct DayTime {
        PushWindowStatus m_Status;
        uint32_t m_MinutesUntilChange;
    };
    // The day and time check alone: now in minutes after midnight, weekday
    // 0 = Sunday, days mask with Sunday 0x40 ... Saturday 0x01.
    static DayTime CheckDayTime(bool limited, uint32_t start, uint32_t end, uint32_t days, uint32_t now,
                                int weekday);

    void Update(CObservable* observable, unsigned long param, observer_identity type,
                unsigned long additionalData) override;
    void LogNotification(const char* text, const char* observerName, unsigned long param,
                         unsigned long additionalData) override;

private:
    uint32_t Setting(uint32_t id, uint32_t fallback) const;
    PushWindowStatus CheckDayTimeWindow();
    PushWindowStatus CheckBattery();
    PushWindowStatus CheckDataConnection();

    CSettingsInterface* m_Settings;
    PushWindowStatus m_LastStatus;
    uint32_t m_Flags;
    uint32_t m_MinutesUntilWindowChange;
    CRefPtr<CPlatformDataConnection> m_DataConnection;
    bool m_Attached;
};

#endif
