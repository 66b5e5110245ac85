#ifndef CORVANE_FRAMEWORK_QXMEVENT_H
#define CORVANE_FRAMEWORK_QXMEVENT_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>
#include <ucontext.h>

#include <functional>

// A condition that code on the one thread waits for by running work steps
// itself until the condition's owner signals it.
class CQXMEvent {
public:
    CQXMEvent() : m_Signalled(0) {}

    void Signal() { m_Signalled = 1; }
    void Reset() { m_Signalled = 0; }
    uint8_t IsSignalled() const { return m_Signalled; }

    // Waits until signalled, for as long as fewer than seconds + 1 whole
    // seconds have passed on the monotonic clock (a wall clock set meanwhile
    // neither ends nor stretches it); the signalled byte (0 when time ran
    // out). Inside
    // waiting work the loop runs meanwhile; elsewhere the wait runs work
    // steps itself, with a short pause after a step that found nothing to
    // do, so it does not spin.
    uint8_t Wait(uint32_t seconds);
    void WaitForever();

    // For a wait that runs work steps itself, after each step: unless the
    // step found something to do, a short pause (on the test clock when one
    // is set), never past limitSeconds from start (monotonic seconds; 0: no
    // limit).
    static void PauseAfterIdlePass(int64_t start, uint64_t limitSeconds);

    // Asks the main loop for another work step at once.
    static void SetNeedsProcessing() { m_NeedsProcessing = 1; }
    static uint8_t TakeNeedsProcessing();

    static uint8_t m_NeedsProcessing;

private:
    uint8_t m_Signalled;
};

// Work that may have to wait for the gateway (a request and its reply), run
// on a stack of its own so that its waits hand the thread back to the main
// loop instead of holding it: the loop resumes the work from its own turns
// (a timer, a socket watch), and each resumed wait looks at its outcome and
// its time limit again. One piece of work at a time.
class CQXMWaitingWork {
public:
    CQXMWaitingWork() = default;
    // Unfinished work is abandoned first.
    ~CQXMWaitingWork();
    CQXMWaitingWork(const CQXMWaitingWork&) = delete;
    CQXMWaitingWork& operator=(const CQXMWaitingWork&) = delete;

    // Runs the work until it finishes or waits. False, with nothing run,
    // when work is already under way or no stack could be had: the caller
    // runs it in place then.
    bool Start(std::function<void()> work);
    // From the loop: the waiting work looks at its wait again.
    void Resume();
    // Runs the work to its end with every wait in it ending at once, as if
    // its time had run out.
    void Abandon();
    bool IsWaiting() const { return m_Waiting; }

    // The work running now on its own stack, or null.
    static CQXMWaitingWork* Current() { return s_Current; }
    // For a wait inside the work: the thread goes back to the loop until
    // resumed. False when the work is being abandoned: the wait ends now.
    bool Suspend();
    // What one step of a wait that may run inside waiting work did.
    enum YieldOutcome { kOutsideWork, kResumed, kAbandoned };
    // For a wait anywhere: inside waiting work the thread goes back to the
    // loop until the loop resumes the work (kResumed: look at the outcome
    // and the time limit again) or abandons it (kAbandoned: the wait ends
    // now, as if its time had run out). Outside waiting work nothing happens
    // (kOutsideWork): the caller waits its own way.
    static YieldOutcome YieldToLoop();
    // Inside waiting work: hands the thread back to the loop until done()
    // holds, limitSeconds + 1 whole seconds have passed on the monotonic
    // clock, or the work is abandoned; whether done() held. Outside waiting
    // work it only looks at done() once.
    static bool SuspendUntil(const std::function<bool()>& done, uint32_t limitSeconds);

    // Stack of each piece of work; the handler's requests parse XML on it.
    static constexpr size_t kStackBytes = 1024 * 1024;

private:
    static void Entry();
    void SwitchIn();
    bool AllocateStack();

    std::function<void()> m_Work;
    void* m_Stack = nullptr;
    size_t m_StackBytes = 0;
    ucontext_t m_Context;
    ucontext_t m_Caller;
    bool m_Running = false;
    bool m_Waiting = false;
    bool m_Abandoning = false;
    // The loop's stack while the work runs, for the address sanitizer.
    const void* m_CallerBottom = nullptr;
    size_t m_CallerBytes = 0;
    static CQXMWaitingWork* s_Current;
    static CQXMWaitingWork* s_Starting;
};

#endif
