// The host lookup against a resolver the test plays (GIO's default resolver
// replaced): an answer or a refusal comes back on the loop, a lookup that is
// never answered ends at its deadline on the settable clock and not before,
// and a lookup cancelled or outlived by its owner never calls back.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ClockedHTTPTest.h"
#include "HostLookup.h"
#include "Results.h"
#include "TestResolver.h"

namespace {

struct Outcome {
    int calls = 0;
    DSRESULT result = 0;
    uint32_t address = 0;
    std::string reason;
};

class HostLookupTest : public ClockedHTTPTest {
protected:
    void SetUp() override
    {
        ClockedHTTPTest::SetUp();
        m_Resolver.reset(new ScopedTestResolver());
    }
    void TearDown() override
    {
        m_Lookup.reset();
        ScopedTestResolver::Turn();
        m_Resolver.reset();
        ClockedHTTPTest::TearDown();
    }
    void Start(const char* host, uint32_t deadline)
    {
        m_Lookup->Start(host, deadline, [this](DSRESULT result, uint32_t address, const std::string& reason) {
            ++m_Outcome.calls;
            m_Outcome.result = result;
            m_Outcome.address = address;
            m_Outcome.reason = reason;
        });
    }
    std::unique_ptr<ScopedTestResolver> m_Resolver;
    std::unique_ptr<CHostLookup> m_Lookup{new CHostLookup()};
    Outcome m_Outcome;
};

TEST_F(HostLookupTest, AnAddressComesBackOnTheLoop)
{
    Start("answered.test", 30);
    EXPECT_EQ(m_Outcome.calls, 0);
    EXPECT_TRUE(m_Lookup->IsRunning());
    ScopedTestResolver::Turn();
    ASSERT_EQ(m_Outcome.calls, 1);
    EXPECT_EQ(m_Outcome.result, 0);
    EXPECT_EQ(m_Outcome.address, 192u | 0u << 8 | 2u << 16 | 7u << 24);
    EXPECT_FALSE(m_Lookup->IsRunning());
}

TEST_F(HostLookupTest, AMissingNameIsADNSProblemWithTheResolversReason)
{
    Start("missing.test", 30);
    ScopedTestResolver::Turn();
    ASSERT_EQ(m_Outcome.calls, 1);
    EXPECT_EQ(m_Outcome.result, SOCKET_DNSPROBLEM);
    EXPECT_EQ(m_Outcome.reason, "Name or service not known");
}

// Before, the loop waited for the resolver's own time-out, whatever it was.
TEST_F(HostLookupTest, AnUnansweredLookupEndsAtItsDeadlineAndNotBefore)
{
    Start("stalled.test", 30);
    ScopedTestResolver::Turn();
    EXPECT_EQ(ScopedTestResolver::HeldLookups(), 1);
    PassTime(29000);
    ScopedTestResolver::Turn();
    EXPECT_EQ(m_Outcome.calls, 0);
    PassTime(2000);
    ScopedTestResolver::Turn();
    ASSERT_EQ(m_Outcome.calls, 1);
    EXPECT_EQ(m_Outcome.result, SOCKET_DNSPROBLEM);
    EXPECT_EQ(m_Outcome.reason, "no answer within 30 s");
    PassTime(60000);
    ScopedTestResolver::Turn();
    EXPECT_EQ(m_Outcome.calls, 1);
}

class HostLookupWallStepTest : public HostLookupTest, public testing::WithParamInterface<int64_t> {};

// The deadline is the span as it passes: a wall clock set back meanwhile
// holds the lookup no longer.
TEST_P(HostLookupWallStepTest, AnUnansweredLookupEndsAfterItsSpan)
{
    Start("stalled.test", 30);
    ScopedTestResolver::Turn();
    PassTime(10000);
    CPlatformClock::StepTestWallClock(GetParam() * 1000);
    PassTime(19000);
    ScopedTestResolver::Turn();
    EXPECT_EQ(m_Outcome.calls, 0);
    PassTime(1000);
    ScopedTestResolver::Turn();
    ASSERT_EQ(m_Outcome.calls, 1);
    EXPECT_EQ(m_Outcome.reason, "no answer within 30 s");
}

INSTANTIATE_TEST_SUITE_P(WallClockSteps, HostLookupWallStepTest, testing::Values(-3 * 3600, -300));

// A stop abandons the lookup at once: nothing calls back, neither the
// resolver's late end nor the deadline, also once the owner is gone.
TEST_F(HostLookupTest, ACancelledOrAbandonedLookupNeverCallsBack)
{
    Start("stalled.test", 30);
    ScopedTestResolver::Turn();
    m_Lookup->Cancel();
    EXPECT_FALSE(m_Lookup->IsRunning());
    Start("stalled.test", 30);
    ScopedTestResolver::Turn();
    m_Lookup.reset();
    ScopedTestResolver::Turn();
    PassTime(60000);
    ScopedTestResolver::Turn();
    EXPECT_EQ(ScopedTestResolver::HeldLookups(), 2);
    EXPECT_EQ(m_Outcome.calls, 0);
}

}  // namespace
