// The heartbeat on a real main loop with the heartbeat service's stand-in:
// the window it asks for, the time it records, no spinning on a descriptor
// it never reads, and a broken descriptor.
#include <gtest/gtest.h>

#include <glib.h>
#include <poll.h>

#include <functional>

#include "PlatformClock.h"
#include "QXMHeartbeat.h"
#include "TestDeadline.h"
#include "TestSettings.h"
#include "iphb.h"

namespace {

class QXMHeartbeatTest : public testing::Test {
protected:
    void SetUp() override { CPlatformClock::SetTestTime(PLATFORMTIME{1700000000, 0}); }
    void TearDown() override
    {
        CPlatformClock::ClearTestTime();
        iphb_test_set_available(1);
    }

    uint32_t LastHeartbeat()
    {
        uint32_t value = 0;
        m_Settings.GetSetting(QXMHeartbeat::kLastHeartbeat, value);
        return value;
    }

    // Iterates the default context until the condition holds.
    static bool SpinUntil(const std::function<bool()>& done)
    {
        gint64 end = g_get_monotonic_time() + static_cast<gint64>(kOutcomeDeadlineMs) * 1000;
        while (!done() && g_get_monotonic_time() < end) {
            g_main_context_iteration(nullptr, FALSE);
            g_usleep(1000);
        }
        return done();
    }

    static bool Readable(int fd)
    {
        struct pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }

    CTestSettings m_Settings;
};

}  // namespace

TEST_F(QXMHeartbeatTest, WakeUpRecordsTheTimeAndAsksForTheNextWindow)
{
    QXMHeartbeat heartbeat(&m_Settings);
    ASSERT_TRUE(QXMHeartbeat::IsActive());
    EXPECT_EQ(QXMHeartbeat::GetInterval(), 900);
    EXPECT_EQ(LastHeartbeat(), 1700000000u);

    CPlatformClock::AdvanceTestTime(5000);
    ASSERT_EQ(iphb_test_wake(QXMHeartbeat::GetHandle()), 0);
    EXPECT_TRUE(SpinUntil([this] { return LastHeartbeat() == 1700000005u; })) << LastHeartbeat();
    unsigned short earliest = 0, latest = 0;
    iphb_test_last_window(QXMHeartbeat::GetHandle(), &earliest, &latest);
    EXPECT_EQ(earliest, 840);
    EXPECT_EQ(latest, 900);
    // Asking again quieted the descriptor: the watch does not spin.
    EXPECT_FALSE(Readable(iphb_get_fd(QXMHeartbeat::GetHandle())));
    EXPECT_TRUE(QXMHeartbeat::IsActive());
}

struct IntervalCase {
    uint32_t sent;
    unsigned short earliest;
    unsigned short latest;
};

class QXMHeartbeatIntervalTest : public QXMHeartbeatTest, public testing::WithParamInterface<IntervalCase> {};

TEST_P(QXMHeartbeatIntervalTest, WindowIsHeldToSixteenBits)
{
    QXMHeartbeat heartbeat(&m_Settings);
    QXMHeartbeat::SetInterval(GetParam().sent);
    unsigned short earliest = 1, latest = 1;
    iphb_test_last_window(QXMHeartbeat::GetHandle(), &earliest, &latest);
    EXPECT_EQ(earliest, GetParam().earliest);
    EXPECT_EQ(latest, GetParam().latest);
}

INSTANTIATE_TEST_SUITE_P(Sent, QXMHeartbeatIntervalTest,
                         testing::Values(IntervalCase{120, 60, 120}, IntervalCase{0, 840, 900}, IntervalCase{59, 0, 59},
                                         IntervalCase{60, 0, 60}, IntervalCase{61, 1, 61},
                                         IntervalCase{70000, 65475, 65535}));

TEST_F(QXMHeartbeatTest, WithoutTheServiceNothingIsArmed)
{
    iphb_test_set_available(0);
    QXMHeartbeat heartbeat(&m_Settings);
    EXPECT_FALSE(QXMHeartbeat::IsActive());
    EXPECT_FALSE(QXMHeartbeat::Wait(&m_Settings));
    QXMHeartbeat::SetInterval(120);   // nothing to arm, nothing breaks
}

TEST_F(QXMHeartbeatTest, BrokenDescriptorEndsTheHeartbeatInsteadOfSpinning)
{
    QXMHeartbeat heartbeat(&m_Settings);
    ASSERT_TRUE(QXMHeartbeat::IsActive());
    // The descriptor goes away under the watch (poll reports it invalid).
    iphb_test_break(QXMHeartbeat::GetHandle());
    EXPECT_TRUE(SpinUntil([] { return !QXMHeartbeat::IsActive(); }));
    // Nothing left to fire.
    EXPECT_FALSE(g_main_context_pending(nullptr));
}
