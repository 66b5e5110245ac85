#include "UnitDeadlineAlarm.h"

#include "Time.h"
#include "TimeObservable.h"

class CUnitDeadlineAlarm::Observer : public CObserver {
public:
    explicit Observer(std::function<void()> due) : CObserver("UnitDeadline"), m_Due(std::move(due)) {}

    // Called when the alarm is due, and when the clock changed (every alarm
    // is then registered anew): either way the owner looks at its unit and
    // arms again while it is still partial.
    void Update(CObservable*, unsigned long, observer_identity type, unsigned long) override
    {
        if (type != OBSERVER_TIME || !m_Due)
            return;
        std::function<void()> due = m_Due;
        due();
    }

    std::function<void()> m_Due;
};

CUnitDeadlineAlarm::CUnitDeadlineAlarm(std::function<void()> due) : m_Observer(new Observer(std::move(due))) {}

CUnitDeadlineAlarm::~CUnitDeadlineAlarm()
{
    Disarm();
    m_Observer->m_Due = nullptr;
}

void CUnitDeadlineAlarm::Arm(unsigned long seconds)
{
    if (CTime::GetInstance())
        CTime::GetInstance()->SetAlarm(m_Observer.Get(), seconds, 0);
}

void CUnitDeadlineAlarm::Disarm()
{
    if (CTime::GetInstance())
        CTime::GetInstance()->RemoveTimeObserver(m_Observer.Get(), -1);
}
