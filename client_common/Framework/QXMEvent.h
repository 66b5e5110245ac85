#ifndef CORVANE_FRAMEWORK_QXMEVENT_H
#define CORVANE_FRAMEWORK_QXMEVENT_H

#include <stdint.h>
#include <time.h>

// A condition that code on the one thread waits for by running work steps
// itself until the condition's owner signals it.
class CQXMEvent {
public:
    CQXMEvent() : m_Signalled(0) {}

    void Signal() { m_Signalled = 1; }
    void Reset() { m_Signalled = 0; }
    uint8_t IsSignalled() const { return m_Signalled; }

    // Runs work steps until signalled, for as long as fewer than seconds + 1
    // whole seconds have passed; the signalled byte (0 when time ran out).
    // A step that found nothing to do is followed by a short pause, so a
    // wait does not spin.
    uint8_t Wait(uint32_t seconds);
    void WaitForever();

    // For a wait that runs work steps itself, after each step: unless the
    // step found something to do, a short pause (on the test clock when one
    // is set), never past limitSeconds from start (0: no limit).
    static void PauseAfterIdlePass(time_t start, uint64_t limitSeconds);

    // Asks the main loop for another work step at once.
    static void SetNeedsProcessing() { m_NeedsProcessing = 1; }
    static uint8_t TakeNeedsProcessing();

    static uint8_t m_NeedsProcessing;

private:
    uint8_t m_Signalled;
};

#endif
