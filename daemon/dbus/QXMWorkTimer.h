#ifndef CORVANE_DBUS_QXMWORKTIMER_H
#define CORVANE_DBUS_QXMWORKTIMER_H

// The framework's pending-work timer, as the D-Bus service sees it: after
// each handled message the framework is woken so queued work runs on the
// next loop turn. The framework object implements it.
class CQXMWorkTimer {
public:
    virtual ~CQXMWorkTimer() = default;
    // Adds the timer unless it already exists.
    virtual void AddPendingWorkTimer(unsigned int intervalMs) = 0;
};

#endif
