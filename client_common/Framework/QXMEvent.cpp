#include "QXMEvent.h"

#include <algorithm>

#include <glib.h>

#include "PlatformClock.h"
#include "QXMPlatformProcess.h"

uint8_t CQXMEvent::m_NeedsProcessing = 0;

namespace {

// A pass that found nothing to do (no worker flagged, no socket to read, or
// none at all) is followed by this pause before the next one: nothing that
// could signal the event changes sooner than a socket or a timer, and a wait
// with no socket open would otherwise turn the processor at full speed for
// its whole length. Short enough that a reply seen by the next pass is not
// kept noticeably.
const uint32_t kIdlePassPauseMillis = 10;

}  // namespace

void CQXMEvent::PauseAfterIdlePass(time_t start, uint64_t limitSeconds)
{
    if (CQXMPlatformProcess::LastPassWorked())
        return;
    uint64_t pause = kIdlePassPauseMillis;
    if (limitSeconds != 0) {
        // Never past the end of the wait.
        uint64_t passed = static_cast<uint32_t>(CPlatformClock::Time() - start);
        if (passed >= limitSeconds)
            return;
        pause = std::min<uint64_t>(pause, (limitSeconds - passed) * 1000);
    }
    // Tests run waits on their own clock: the pause moves it instead of
    // sleeping.
    if (CPlatformClock::HasTestTime())
        CPlatformClock::AdvanceTestTime(static_cast<int64_t>(pause));
    else
        g_usleep(static_cast<gulong>(pause) * 1000);
}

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
    const uint64_t limit = static_cast<uint64_t>(seconds) + 1;
    // Unsigned: a clock set back ends the wait instead of stretching it.
    while (static_cast<uint64_t>(static_cast<uint32_t>(CPlatformClock::Time() - start)) < limit) {
        CQXMPlatformProcess::Pump(0, false);
        if (m_Signalled)
            return m_Signalled;
        PauseAfterIdlePass(start, limit);
    }
    return m_Signalled;
}

void CQXMEvent::WaitForever()
{
    time_t start = CPlatformClock::Time();
    while (!m_Signalled) {
        CQXMPlatformProcess::Pump(0, false);
        if (!m_Signalled)
            PauseAfterIdlePass(start, 0);
    }
}
