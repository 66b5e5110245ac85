#include "CFhResponseTimer.h"

#include "PlatformClock.h"

namespace {

int32_t Now()
{
    return static_cast<int32_t>(CPlatformClock::Time());
}

}  // namespace

void CFhResponseTimer::Clear()
{
    m_Retries = 0;
    m_Deadline = 0;
    m_Start = 0;
}

bool CFhResponseTimer::Expired() const
{
    if (!IsArmed())
        return false;
    const int32_t now = Now();
    return now >= m_Deadline || now < m_Start;
}

bool CFhResponseTimer::Arm(bool errorWait)
{
    ++m_Retries;
    if (m_Retries > kMaxRetries) {
        Clear();
        return false;
    }
    m_Start = Now();
    m_Deadline = m_Start + (errorWait ? kErrorWaitSeconds : (1 << m_Retries));
    return true;
}
