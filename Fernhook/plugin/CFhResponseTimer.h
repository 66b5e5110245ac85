#ifndef CORVANE_FERNHOOK_CFHRESPONSETIMER_H
#define CORVANE_FERNHOOK_CFHRESPONSETIMER_H

#include <stdint.h>

// When the sync engine may resend a request after a server error: a bounded
// run of retries, each with its own wait, in whole seconds of the wall clock
// (the platform clock, which tests set by hand). Apart from them, how long
// the sync has waited for any answer, on the monotonic clock.
class CFhResponseTimer {
public:
    static constexpr int32_t kMaxRetries = 3;
    static constexpr int32_t kErrorWaitSeconds = 15;

    // A command sent waits for its answer at most this long of silence
    // while the connection is up, far below the gateway session's expiry:
    // an answer lost with a dropped connection would otherwise hold the
    // sync, and every sync queued behind it, for half an hour.
    static constexpr int32_t kAnswerWaitSeconds = 120;
    // In a build with the test seams, CORVANED_TEST_ANSWER_WAIT_SECONDS (1
    // to kAnswerWaitSeconds), read once, shortens the wait.
    static int32_t AnswerWaitSeconds();

    CFhResponseTimer() : m_Awaiting(false), m_AnswerSince(0) { Clear(); }

    void Clear();
    bool IsArmed() const { return m_Deadline != 0 && m_Retries != 0; }
    // A clock set back before the start also ends the wait, so a wait never
    // outlasts a clock change.
    bool Expired() const;
    // One more retry: the error wait, or 2, 4, 8 seconds; false (and clear)
    // once the retries are used up.
    bool Arm(bool errorWait);

    // The wait for an answer, apart from the retries: it starts when a
    // command goes out and ends when anything arrives for the sync.
    void AwaitAnswer();
    void AnswerArrived() { m_Awaiting = false; }
    // True once the silence has lasted the wait with the connection up; a
    // connection that is down starts it again. Counted on the monotonic
    // clock, so that a wall clock set forward does not end a sync whose
    // answers are still coming, nor one set back stretch the wait.
    bool AnswerOverdue(bool connectionUp);

    int32_t Retries() const { return m_Retries; }
    int32_t Deadline() const { return m_Deadline; }
    int32_t Start() const { return m_Start; }

private:
    int32_t m_Retries;
    int32_t m_Deadline;
    int32_t m_Start;
    bool m_Awaiting;
    // Monotonic seconds.
    int64_t m_AnswerSince;
};

#endif
