#ifndef CORVANE_FERNHOOK_CFHRESPONSETIMER_H
#define CORVANE_FERNHOOK_CFHRESPONSETIMER_H

#include <stdint.h>

// When the sync engine may resend a request after a server error: a bounded
// run of retries, each with its own wait, in whole seconds of the wall clock
// (the platform clock, which tests set by hand).
class CFhResponseTimer {
public:
    static constexpr int32_t kMaxRetries = 3;
    static constexpr int32_t kErrorWaitSeconds = 15;

    CFhResponseTimer() { Clear(); }

    void Clear();
    bool IsArmed() const { return m_Deadline != 0 && m_Retries != 0; }
    // A clock set back before the start also ends the wait, so a wait never
    // outlasts a clock change.
    bool Expired() const;
    // One more retry: the error wait, or 2, 4, 8 seconds; false (and clear)
    // once the retries are used up.
    bool Arm(bool errorWait);

    int32_t Retries() const { return m_Retries; }
    int32_t Deadline() const { return m_Deadline; }
    int32_t Start() const { return m_Start; }

private:
    int32_t m_Retries;
    int32_t m_Deadline;
    int32_t m_Start;
};

#endif
