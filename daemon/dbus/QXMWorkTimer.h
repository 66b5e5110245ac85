#ifndef CORVANE_DBUS_QXMWORKTIMER_H
#define CORVANE_DBUS_QXMWORKTIMER_H

class CSettingsInterface;

// The framework as the D-Bus service sees it: after each handled message the
// framework is woken so queued work runs on the next loop turn, and the
// settings methods read and write its settings objects. The framework object
// implements it.
class CQXMWorkTimer {
public:
    virtual ~CQXMWorkTimer() = default;
    // Adds the timer unless it already exists.
    virtual void AddPendingWorkTimer(unsigned int intervalMs) = 0;
    // Taken at the moment of use; either may be absent.
    virtual CSettingsInterface* GetServerSettings() = 0;
    virtual CSettingsInterface* GetSystemSettings() = 0;
};

#endif
