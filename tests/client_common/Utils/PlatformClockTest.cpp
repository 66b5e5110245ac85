#include <gtest/gtest.h>

#include "PlatformClock.h"
#include "PeerProcess.h"

namespace {

class TestClockTest : public testing::Test {
protected:
    void TearDown() override { CPlatformClock::ClearTestTime(); }
};

TEST_F(TestClockTest, AnswersTheSetTimeAndCarriesMicrosecondsOnAdvance)
{
    CPlatformClock::SetTestTime({4000000000u, 999500});
    EXPECT_TRUE(CPlatformClock::HasTestTime());
    EXPECT_EQ(static_cast<int64_t>(CPlatformClock::Time()), 4000000000LL);

    CPlatformClock::AdvanceTestTime(1);
    PLATFORMTIME now;
    CPlatformClock::GetTimeOfDay(now);
    EXPECT_EQ(now.m_Seconds, 4000000001u);
    EXPECT_EQ(now.m_Microseconds, 500u);

    CPlatformClock::AdvanceTestTime(-2);
    CPlatformClock::GetTimeOfDay(now);
    EXPECT_EQ(now.m_Seconds, 4000000000u);
    EXPECT_EQ(now.m_Microseconds, 998500u);

    CPlatformClock::ClearTestTime();
    EXPECT_FALSE(CPlatformClock::HasTestTime());
    EXPECT_GT(static_cast<int64_t>(CPlatformClock::Time()), 1700000000LL);
}

TEST(PeerProcessTest, WaitsForTheReadyLineAndStopsAPeerThatWouldRunOn)
{
    PeerProcess peer;
    ASSERT_TRUE(peer.Start({CORVANE_PYTHON, "-u", "-c",
                            "import time\nprint('ready 4242')\nprint('next')\ntime.sleep(60)"}));
    EXPECT_EQ(peer.ReadyLine(), "ready 4242");
    std::string line;
    EXPECT_TRUE(peer.ReadLine(line, kOutcomeDeadlineMs));
    EXPECT_EQ(line, "next");
    EXPECT_FALSE(peer.ReadLine(line, 50));
    peer.Stop();
    EXPECT_FALSE(peer.Running());
}

TEST(PeerProcessTest, ReportsAPeerThatEndsWithoutItsReadyLine)
{
    PeerProcess peer;
    EXPECT_FALSE(peer.Start({CORVANE_PYTHON, "-c", "import sys; sys.exit(3)"}));
    EXPECT_FALSE(peer.Start({"/nonexistent/peer"}));
    EXPECT_FALSE(peer.Running());
}

}  // namespace
