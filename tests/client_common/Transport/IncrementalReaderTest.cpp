// A partial unit's deadline on the settable clock: the unit fails as a read
// time-out once its span has passed, and not before, whatever the wall
// clock did meanwhile.
#include <gtest/gtest.h>

#include "IncrementalReader.h"
#include "PlatformClock.h"
#include "Results.h"

namespace {

// Hands over the bytes given to it, then nothing.
class Trickle {
public:
    explicit Trickle(uint32_t bytes) : m_Left(bytes) {}
    CIncrementalReader::Source Source()
    {
        return [this](unsigned char* buffer, uint32_t length, uint32_t& count) {
            count = length < m_Left ? length : m_Left;
            for (uint32_t i = 0; i < count; ++i)
                buffer[i] = 'x';
            m_Left -= count;
            return DSRESULT(0);
        };
    }
    uint32_t m_Left;
};

class UnitDeadlineWallStepTest : public testing::TestWithParam<int64_t> {
protected:
    void SetUp() override { CPlatformClock::SetTestTime({1700000000u, 0}); }
    void TearDown() override { CPlatformClock::ClearTestTime(); }
};

TEST_P(UnitDeadlineWallStepTest, AStalledUnitEndsAfterItsSpan)
{
    const uint32_t span = CIncrementalReader::kUnitDeadlineSeconds;
    CIncrementalReader reader;
    Trickle peer(3);
    ASSERT_EQ(reader.Take(peer.Source(), 10), 0);
    ASSERT_EQ(reader.Size(), 3u);

    CPlatformClock::AdvanceTestTime(1000);
    CPlatformClock::StepTestWallClock(GetParam() * 1000);
    CPlatformClock::AdvanceTestTime((span - 2) * 1000);
    EXPECT_EQ(reader.Take(peer.Source(), 10), 0) << "ended early";
    EXPECT_FALSE(reader.IsPastDeadline());
    EXPECT_EQ(reader.SecondsLeft(), 1ul);

    CPlatformClock::AdvanceTestTime(1000);
    EXPECT_TRUE(reader.IsPastDeadline()) << "held past its span";
    EXPECT_EQ(reader.Take(peer.Source(), 10), SOCKET_TIMEOUT);
}

INSTANTIATE_TEST_SUITE_P(WallClockSteps, UnitDeadlineWallStepTest,
                         testing::Values(-3 * 3600, -300, 3600));

}  // namespace
