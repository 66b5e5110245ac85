#include "QXMEvent.h"

#include "PlatformClock.h"
#include "QXMPlatformProcess.h"

uint8_t CQXMEvent::m_NeedsProcessing = 0;

uint8_t CQXMEvent::TakeNeedsProcessing()
{
    uint8_t needs = m_NeedsProcessing;
    m_NeedsProcessing = 0;
    return needs;
}

uint8_t CQXMEvent::Wait(uint32_t seconds)
{
    if (m_Signalled)
        return m_Signalled;
    time_t start = CPlatformClock::Time();
    // Unsigned: a clock set back ends the wait instead of stretching it.
    while (static_cast<uint64_t>(static_cast<uint32_t>(CPlatformClock::Time() - start)) <
           static_cast<uint64_t>(seconds) + 1) {
        CQXMPlatformProcess::Pump(0, false);
        if (m_Signalled)
            return m_Signalled;
    }
    return m_Signalled;
}

void CQXMEvent::WaitForever()
{
    while (!m_Signalled)
        CQXMPlatformProcess::Pump(0, false);
}
