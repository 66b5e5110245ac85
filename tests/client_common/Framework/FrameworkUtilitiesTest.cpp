// The runtime's start in order and its stop in reverse, with rollback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Device.h"
#include "FWLogger.h"
#include "FrameworkUtilities.h"
#include "Phone.h"
#include "QXMEvent.h"
#include "TestSettings.h"
#include "ThreadPool.h"
#include "Time.h"
#include "Transport.h"

namespace {

// Runs CFrameworkUtilities::Initialize over a table of start and stop steps and compares the calls
// it makes with an expected trace. Steps append their names to g_Trace, and g_FailAt picks the
// recording step whose start reports an error, so both globals are reset before each parameterised
// case. The logger, time and scheduler steps create and destroy the real singletons, which lets
// the cases check the accessors as well as the trace. A last test runs the built-in table through
// Initialize without arguments, opens a pipe and expects Terminate to take everything down again.
std::vector<std::string> g_Trace;
int g_FailAt = -1;  // index into the test table whose start fails

// The name is recorded before the result is chosen, so a failing start still shows up in the
// trace. The error carries the step number: step 5 fails with 0x1234 + 5 = 0x1239, which tells it
// apart from another step's failure.
template <int N>
DSRESULT StartStep()
{
    g_Trace.push_back("start" + std::to_string(N));
    return N == g_FailAt ? 0x1234 + N : 0;
}

template <int N>
void StopStep()
{
    g_Trace.push_back("stop" + std::to_string(N));
}

// The real steps interleaved with recording ones where the phone, the device
// and the transport will stand.
DSRESULT StartLogger()
{
    g_Trace.push_back("start logger");
    return CFWLogger::CreateLogger();
}
void StopLogger()
{
    g_Trace.push_back("stop logger");
    CFWLogger::DeleteLogger();
}
DSRESULT StartTime()
{
    g_Trace.push_back("start time");
    return CTime::CreateInstance();
}
void StopTime()
{
    g_Trace.push_back("stop time");
    CTime::DestroyInstance();
}
DSRESULT StartScheduler()
{
    g_Trace.push_back("start scheduler");
    return CQXMSingleThreadPool::Create();
}
void StopScheduler()
{
    g_Trace.push_back("stop scheduler");
    CQXMProcess::DeleteThreadPool();
}

// The template argument of a recording step must equal its index here, because g_FailAt is
// compared with N and not with the position in the table. Moving a row means renumbering it and
// the expected traces.
const CRuntimeStep kSteps[] = {
    {"logger", &StartLogger, &StopLogger},  {"time", &StartTime, &StopTime},
    {"phone", &StartStep<2>, &StopStep<2>}, {"device", &StartStep<3>, &StopStep<3>},
    {"scheduler", &StartScheduler, &StopScheduler}, {"transport", &StartStep<5>, &StopStep<5>},
};

struct RollbackCase {
    int failAt;
    // For a failing start this holds the whole run, starts and rollback. For failAt -1 it holds
    // the stops alone, since the test clears the trace after the first start.
    std::vector<std::string> trace;
};

class RuntimeStartTest : public testing::TestWithParam<RollbackCase> {
protected:
    void SetUp() override
    {
        g_Trace.clear();
        g_FailAt = GetParam().failAt;
    }
    // Also runs when an expectation in the body has failed, so singletons left running do not
    // reach the next case. After a passing case it is one more Terminate with nothing to stop.
    void TearDown() override { CFrameworkUtilities::Terminate(); }
};

TEST_P(RuntimeStartTest, StartsInOrderAndRollsBackInReverse)
{
    // The 6 is the number of rows in kSteps and has to change with the table.
    DSRESULT result = CFrameworkUtilities::Initialize(kSteps, 6);
    if (g_FailAt < 0) {
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(CFrameworkUtilities::m_Initialized);
        EXPECT_NE(CFWLogger::GetLogger(), nullptr);
        EXPECT_NE(CTime::GetInstance(), nullptr);
        EXPECT_NE(CQXMProcess::GetThreadPool(), nullptr);
        // A second start creates nothing.
        g_Trace.clear();
        EXPECT_EQ(CFrameworkUtilities::Initialize(kSteps, 6), 0);
        EXPECT_TRUE(g_Trace.empty());
        CFrameworkUtilities::Terminate();
    } else {
        // The failing step's own code must come back unchanged, not a general error or the result
        // of a rollback step.
        EXPECT_EQ(result, 0x1234 + g_FailAt);
    }
    // With failAt 2 the trace has "start2" but no "stop2": a step whose start failed is not
    // stopped, only those before it are.
    EXPECT_EQ(g_Trace, GetParam().trace);
    EXPECT_FALSE(CFrameworkUtilities::m_Initialized);
    EXPECT_EQ(CFWLogger::GetLogger(), nullptr);
    EXPECT_EQ(CTime::GetInstance(), nullptr);
    EXPECT_EQ(CQXMProcess::GetThreadPool(), nullptr);
    g_Trace.clear();
    CFrameworkUtilities::Terminate();  // nothing left to stop
    EXPECT_TRUE(g_Trace.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, RuntimeStartTest,
    testing::Values(
        RollbackCase{-1, {"stop5", "stop scheduler", "stop3", "stop2", "stop time", "stop logger"}},
        RollbackCase{2, {"start logger", "start time", "start2", "stop time", "stop logger"}},
        RollbackCase{3, {"start logger", "start time", "start2", "start3", "stop2", "stop time", "stop logger"}},
        RollbackCase{5,
                     {"start logger", "start time", "start2", "start3", "start scheduler", "start5",
                      "stop scheduler", "stop3", "stop2", "stop time", "stop logger"}}));

TEST(RuntimeSteps, TheDaemonsTableStartsEverySingletonInOrder)
{
    uint32_t count = 0;
    // GetRuntimeSteps returns the table and sets count through its reference parameter.
    const CRuntimeStep* steps = CFrameworkUtilities::GetRuntimeSteps(count);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i)
        names.push_back(steps[i].m_Name);
    EXPECT_EQ(names, std::vector<std::string>({"logger", "time", "phone", "device", "scheduler", "transport"}));

    ASSERT_EQ(CFrameworkUtilities::Initialize(), 0);
    EXPECT_NE(CFWLogger::GetLogger(), nullptr);
    EXPECT_NE(CTime::GetInstance(), nullptr);
    EXPECT_NE(CPhone::GetInstance(), nullptr);
    EXPECT_NE(CDevice::GetInstance(), nullptr);
    EXPECT_NE(CQXMProcess::GetThreadPool(), nullptr);
    // The transport is up: a pipe can be opened, and it goes with the runtime.
    CTestSettings server;
    CMGString<char> url("tcp://127.0.0.1:1");
    server.SetSetting(0x22000001, &url);
    EXPECT_EQ(CTransport::OpenPipe(&server, &server), 0);
    EXPECT_EQ(CTransport::GetPipeCount(), 1u);
    CFrameworkUtilities::Terminate();
    // The test never closes the pipe itself, so the count can fall from 1 to 0 only through
    // Terminate.
    EXPECT_EQ(CTransport::GetPipeCount(), 0u);
    // Closing the pipe asked the loop for a work pass.
    EXPECT_EQ(CQXMEvent::TakeNeedsProcessing(), 1);
    EXPECT_EQ(CFWLogger::GetLogger(), nullptr);
    EXPECT_EQ(CTime::GetInstance(), nullptr);
    EXPECT_EQ(CPhone::GetInstance(), nullptr);
    EXPECT_EQ(CDevice::GetInstance(), nullptr);
    EXPECT_EQ(CQXMProcess::GetThreadPool(), nullptr);
}

}  // namespace
