#ifndef CORVANE_IPPIPE_IPPIPETESTCONDUCTOR_H
#define CORVANE_IPPIPE_IPPIPETESTCONDUCTOR_H

#include <stdint.h>

#include "DiagnosticsInterface.h"

// Answers the server's test commands on the pipe: a status test sends the
// pipe's state in words; a loop test sends "123" three times, each after the
// server echoed the previous one, and then the client log.
class CIPPipeTestConductor : public CObserver {
public:
    enum TestType { TEST_NONE = 0, TEST_STATUS = 1, TEST_LOOP = 2 };
    static const int kAlarmId = 255;
    static const unsigned long kTestSeconds = 90;
    static const int kLoops = 3;

    // The pipe is not owned.
    explicit CIPPipeTestConductor(CDiagnosticsInterface* pipe);
    ~CIPPipeTestConductor() override;

    void Start();
    void Stop();
    void Reset();
    void EndTest(const char* text);
    void PerformLoop();
    void Update(CObservable* observable, unsigned long param, observer_identity type,
                unsigned long additionalData) override;

    int GetTestType() const { return m_TestType; }

private:
    void StatusTest();
    void LoopTest();
    void IgnoreCommand();

    CDiagnosticsInterface* m_Pipe;
    int m_TestType;
    int m_LoopCount;
    CByteArray* m_LoopData;
};

#endif
