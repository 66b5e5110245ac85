#ifndef CORVANE_FRAMEWORK_FRAMEWORKUTILITIES_H
#define CORVANE_FRAMEWORK_FRAMEWORKUTILITIES_H

#include <stdint.h>

#include "Results.h"

// One singleton of the runtime: its start answers 0 or the code that ends
// the runtime's start; its stop undoes the start.
struct CRuntimeStep {
    const char* m_Name;
    DSRESULT (*m_Start)();
    void (*m_Stop)();
};

// Brings the runtime singletons up in their table's order and down in the
// reverse one; a failed start takes down what was already up.
class CFrameworkUtilities {
public:
    static DSRESULT Initialize();
    static void Terminate();

    // The same over another table (tests); it must stay valid until
    // Terminate.
    static DSRESULT Initialize(const CRuntimeStep* steps, uint32_t count);

    static const CRuntimeStep* GetRuntimeSteps(uint32_t& count);

    static uint8_t m_Initialized;

private:
    static void StopFrom(uint32_t count);

    static const CRuntimeStep* m_Steps;
    static uint32_t m_StepCount;
};

#endif
