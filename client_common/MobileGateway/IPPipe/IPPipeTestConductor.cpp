/*
 * Runs the server's test commands as an observer of the pipe and of the clock. Update receives the
 * notices and either starts a test, moves the loop test on by one echo, or ends the running test.
 * The test type is the shared guard: while it is set, a new command is refused. A test ends
 * through Reset, which returns to idle, frees the loop data and removes the time observer.
 */
#include "IPPipeTestConductor.h"

#include <string.h>

#include "IPPipeImplementor.h"
#include "IPPipeTags.h"
#include "Time.h"
#include "TimeObservable.h"

namespace {

// Update compares the whole parameter with these values, so a parameter with two of the bits set
// would match no case.
enum PipeNotice : unsigned long {
    NOTICE_DISCONNECTED = 1,
    NOTICE_RECEIVED = 4,
    NOTICE_AUTHENTICATED = 32,
    NOTICE_VALVE = 1024,
};
constexpr unsigned long kValveClosed = 2;
constexpr uint32_t kStatusCommand = 1;
constexpr uint32_t kLoopCommand = 2;

// Null equals nothing here, not even null, so an echo that arrives while no loop data exists does
// not count as a match.
bool SameBytes(const CByteArray* a, const CByteArray* b)
{
    return a && b && a->IsEqual(*b);
}

}  // namespace

CIPPipeTestConductor::CIPPipeTestConductor(CDiagnosticsInterface* pipe)
    : CObserver("IPPipeTestConductor"), m_Pipe(pipe), m_TestType(TEST_NONE), m_LoopCount(0), m_LoopData(nullptr)
{
}

CIPPipeTestConductor::~CIPPipeTestConductor()
{
    delete m_LoopData;
    if (CTime::GetInstance())
        CTime::GetInstance()->RemoveTimeObserver(this, -1);
}

void CIPPipeTestConductor::Start() { m_Pipe->AddDiagnosticsObserver(this); }

void CIPPipeTestConductor::Stop()
{
    m_Pipe->RemoveDiagnosticsObserver(this);
    Reset();
}

// Can run when idle, since deleting null does nothing. The pointer must be nulled, because the
// destructor and the next Reset delete it again.
void CIPPipeTestConductor::Reset()
{
    m_TestType = TEST_NONE;
    m_LoopCount = 0;
    delete m_LoopData;
    m_LoopData = nullptr;
    if (CTime::GetInstance())
        CTime::GetInstance()->RemoveTimeObserver(this, -1);
}

// Resets before it logs, so a notice raised during the log call finds no test running and cannot
// end the test twice.
void CIPPipeTestConductor::EndTest(const char* text)
{
    Reset();
    m_Pipe->LogDiagnostics(text);
}

void CIPPipeTestConductor::IgnoreCommand()
{
    CMGString<char> text("Ignored cmd - TST in-progress");
    m_Pipe->SendClientLog(&text);
    m_Pipe->LogDiagnostics("Ignored Test Command");
}

void CIPPipeTestConductor::StatusTest()
{
    if (m_TestType != TEST_NONE) {
        IgnoreCommand();
        return;
    }
    m_TestType = TEST_STATUS;
    CMGString<char>* dump = nullptr;
    // The dump is sent only if it could be made. It starts as null, so the delete below is right
    // in either case.
    bool sent = m_Pipe->GetStateDump(dump) == 0 && m_Pipe->SendClientLog(dump) == 0;
    delete dump;
    if (sent)
        Reset();
    else
        EndTest("Status failed");
}

void CIPPipeTestConductor::LoopTest()
{
    if (m_TestType != TEST_NONE) {
        IgnoreCommand();
        return;
    }
    m_TestType = TEST_LOOP;
    m_LoopCount = 0;
    unsigned char bytes[] = {'1', '2', '3'};
    m_LoopData = new CByteArray(bytes, 3, true);
    // Set before the first send, so the one limit of 90 seconds covers all the rounds together.
    if (CTime::GetInstance())
        CTime::GetInstance()->AddAlarm(this, kTestSeconds, kAlarmId);
    PerformLoop();
}

void CIPPipeTestConductor::PerformLoop()
{
    if (m_TestType != TEST_LOOP)
        return;
    // LoopTest's first send brings the count to 1, and the first two echoes bring it to 2 and 3.
    // The third echo finds 3 and sends the client log instead of another loopback.
    if (m_LoopCount >= kLoops) {
        CMGString<char>* log = nullptr;
        bool sent = m_Pipe->GetClientLog(log) == 0 && m_Pipe->SendClientLog(log) == 0;
        delete log;
        if (sent)
            Reset();
        else
            EndTest("PerformLoop failed");
        return;
    }
    if (!m_LoopData || m_Pipe->SendLoopback(m_LoopData) != 0) {
        EndTest("PerformLoop failed");
        return;
    }
    ++m_LoopCount;
}

void CIPPipeTestConductor::Update(CObservable*, unsigned long param, observer_identity type, unsigned long data)
{
    // Ending a test may let the last registration holding the conductor go.
    CRefPtr<CIPPipeTestConductor> self(this);
    if (type == OBSERVER_TIME) {
        const CTimeNotification* notice = reinterpret_cast<const CTimeNotification*>(data);
        // A notice of type 1 leaves the test running; a missing notice counts as expiry.
        if (m_TestType != TEST_NONE && (!notice || notice->m_Type != 1))
            EndTest("Test:TestExpired");
        return;
    }
    if (type != OBSERVER_IPPIPE)
        return;
    switch (param) {
    case NOTICE_RECEIVED: {
        const IPPipeReceivedMessage* msg = reinterpret_cast<const IPPipeReceivedMessage*>(data);
        if (!msg || msg->m_kind != IPPIPETAG_TST)
            return;
        const IPPipeReceivedMessage::TestData& test = msg->m_msgdata.m_Test;
        // A command other than these two is taken as an echo. One that differs from the sent bytes
        // is ignored, and the alarm still bounds the wait for the right one.
        if (test.m_command == kStatusCommand)
            StatusTest();
        else if (test.m_command == kLoopCommand)
            LoopTest();
        else if (SameBytes(test.m_loop, m_LoopData))
            PerformLoop();
        break;
    }
    case NOTICE_VALVE:
        if (data == kValveClosed && m_TestType != TEST_NONE)
            EndTest("Test:IPPipe valve shut");
        break;
    // Ends a test just as a disconnect does, so a loop test does not carry on into a newly
    // authenticated session.
    case NOTICE_AUTHENTICATED:
        if (m_TestType != TEST_NONE)
            EndTest("Test:IPPipe Authenticated");
        break;
    case NOTICE_DISCONNECTED:
        if (m_TestType != TEST_NONE)
            EndTest("Test:IPPipe Disconnected");
        break;
    default:
        break;
    }
}
