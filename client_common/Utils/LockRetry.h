#ifndef CORVANE_UTILS_LOCKRETRY_H
#define CORVANE_UTILS_LOCKRETRY_H

#include <stdint.h>

#include <algorithm>

// The pace of work that met another process's lock on the mail database and
// is tried again from the loop's turns (a wait is a state with a timer, never
// a sleep): first after the shortest step, each step twice the last up to the
// longest, and no further try once the first is the bound old. The bound is
// the waiting work's own; times are in milliseconds of the monotonic clock.
class CLockRetry {
public:
    static constexpr int kFirstStepMillis = 25;
    static constexpr int kLongestStepMillis = 1000;

    // The first try was made at sinceMillis.
    explicit CLockRetry(int64_t sinceMillis) : m_SinceMillis(sinceMillis) {}

    // Moves on to the next step, whose length StepMillis then tells; false,
    // the step left as it was, once boundMillis have passed since the first
    // try.
    bool Next(int64_t nowMillis, int64_t boundMillis)
    {
        if (nowMillis - m_SinceMillis >= boundMillis)
            return false;
        m_StepMillis = m_StepMillis == 0 ? kFirstStepMillis : std::min(m_StepMillis * 2, kLongestStepMillis);
        return true;
    }

    int StepMillis() const { return m_StepMillis; }
    int64_t SinceMillis() const { return m_SinceMillis; }

private:
    int64_t m_SinceMillis;
    int m_StepMillis = 0;
};

#endif
