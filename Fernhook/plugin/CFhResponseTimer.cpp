/*
 * Keeps two waits that share no state and fire nothing themselves: Arm sets a retry deadline that
 * Expired tests, and AwaitAnswer starts a silence count that AnswerOverdue tests.
 */
#include "CFhResponseTimer.h"

#include <stdlib.h>

#include "PlatformClock.h"

namespace {

int32_t Now()
{
    return static_cast<int32_t>(CPlatformClock::Time());
}

}  // namespace

// Leaves the answer wait running; only the retry state goes.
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
    // The second retry from 1000 ends at 1000 + (1 << 2) = 1004; an error wait uses up a retry
    // too.
    m_Deadline = m_Start + (errorWait ? kErrorWaitSeconds : (1 << m_Retries));
    return true;
}

int32_t CFhResponseTimer::AnswerWaitSeconds()
{
#ifdef CORVANE_TEST_SEAMS
    static const int32_t seconds = [] {
        const char* text = getenv("CORVANED_TEST_ANSWER_WAIT_SECONDS");
        const long value = text ? strtol(text, nullptr, 10) : 0;
        // Text that is not a number parses as 0 and so falls back to the full wait.
        return value >= 1 && value <= kAnswerWaitSeconds ? static_cast<int32_t>(value) : kAnswerWaitSeconds;
    }();
    return seconds;
#else
    return kAnswerWaitSeconds;
#endif
}

void CFhResponseTimer::AwaitAnswer()
{
    m_Awaiting = true;
    m_AnswerSince = CPlatformClock::MonotonicSeconds();
}

bool CFhResponseTimer::AnswerOverdue(bool connectionUp)
{
    if (!m_Awaiting)
        return false;
    const int64_t now = CPlatformClock::MonotonicSeconds();
    if (!connectionUp) {
        m_AnswerSince = now;
        return false;
    }
    // Nothing is reset here, so later calls stay true until an answer, a new command or a dropped
    // connection.
    return now - m_AnswerSince >= AnswerWaitSeconds();
}
