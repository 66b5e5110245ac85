#ifndef CORVANE_TRANSPORT_UNITDEADLINEALARM_H
#define CORVANE_TRANSPORT_UNITDEADLINEALARM_H

#include <functional>

#include "Observer.h"
#include "RefPtr.h"

// Wakes the owner of a partial unit (a frame, a response head) when its
// deadline may have come, so a unit that stops arriving is ended although no
// byte comes to look at it. An alarm of the process clock (tests move that
// clock by hand); its own observer, so the owner's other alarms stay apart.
class CUnitDeadlineAlarm {
public:
    explicit CUnitDeadlineAlarm(std::function<void()> due);
    // Disarms: the callback never runs after the owner has gone.
    ~CUnitDeadlineAlarm();
    CUnitDeadlineAlarm(const CUnitDeadlineAlarm&) = delete;
    CUnitDeadlineAlarm& operator=(const CUnitDeadlineAlarm&) = delete;

    // Calls the callback seconds from now (again after a clock change),
    // replacing an alarm already set.
    void Arm(unsigned long seconds);
    void Disarm();

private:
    class Observer;
    CRefPtr<Observer> m_Observer;
};

#endif
