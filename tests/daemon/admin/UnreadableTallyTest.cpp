#include "UnreadableTally.h"

#include "DbAdminTestSupport.h"
#include "FileText.h"
#include "PlatformClock.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

namespace {

using namespace dbadmintest;

std::string s_Boot = "boot-1";

std::string TestBoot()
{
    return s_Boot;
}

// What comes before a failing start: the time that passes, the wall clock
// set by a user or the network, a boot.
struct Before {
    int64_t passes;
    int64_t wallStep;
    bool boots;
};

struct TallyCase {
    const char* name;
    std::vector<Before> starts;
    int64_t spanMillis;
    bool damage;
};

void PrintTo(const TallyCase& tally, std::ostream* out)
{
    *out << tally.name;
}

class UnreadableTallyTest : public DbAdminTest {
protected:
    void SetUp() override
    {
        DbAdminTest::SetUp();
        MakeMailDatabase();
        CPlatformClock::SetTestTime(PLATFORMTIME{1700000000, 0});
        s_Boot = "boot-1";
        CUnreadableTally::s_BootId = &TestBoot;
    }
    void TearDown() override
    {
        CUnreadableTally::s_BootId = m_KernelBoot;
        DbAdminTest::TearDown();
    }

    CUnreadableTally::Tally Fail(const Before& before, int64_t byte = 4096)
    {
        CPlatformClock::AdvanceTestTime(before.passes);
        CPlatformClock::StepTestWallClock(before.wallStep);
        if (before.boots)
            s_Boot += "+";
        return CUnreadableTally::Note(db_, byte);
    }

    std::string (*m_KernelBoot)() = CUnreadableTally::s_BootId;
};

class UnreadableTallyTimeTest : public UnreadableTallyTest, public testing::WithParamInterface<TallyCase> {};

std::vector<Before> Every(int count, const Before& before)
{
    return std::vector<Before>(static_cast<size_t>(count), before);
}

std::vector<Before> Then(std::vector<Before> first, const std::vector<Before>& more)
{
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

const int64_t kSecond = 1000;
const int64_t kMinute = 60 * kSecond;
const int64_t kHour = 60 * kMinute;

// The time failing starts span, and whether they are taken for damage:
// quick restarts are not; five minutes of restarts are; a pause in which
// nothing tried counts a minute at most; a boot's pause counts what the
// wall clock tells, within ten seconds and a minute, whichever way it
// jumped.
const TallyCase kTallyCases[] = {
    {"ThreeStartsWithinASecond", Every(3, {300, 0, false}), 600, false},
    {"ThreeStartsAFewSecondsApartAfterAResume", Every(3, {3 * kSecond, 0, false}), 6 * kSecond, false},
    {"StartsEverySecondForFiveMinutes", Every(301, {kSecond, 0, false}), 300 * kSecond, true},
    {"StartsAMinuteApartForFiveMinutes", Every(6, {kMinute, 0, false}), 5 * kMinute, true},
    {"AnHourBetweenStartsCountsAMinute", Every(3, {kHour, 0, false}), 2 * kMinute, false},
    {"TheWallClockSetForwardAYearWithinABoot", Every(3, {300, 365 * 24 * kHour, false}), 600, false},
    {"TheWallClockSetBackWithinABoot", Then(Every(5, {kMinute, 0, false}), {{kMinute, -kHour, false}}), 5 * kMinute,
     true},
    {"ABootWithTheWallClockSetForwardAYear",
     Then(Every(2, {300, 0, false}), {{300, 365 * 24 * kHour, true}, {300, 0, false}}), 300 + kMinute + 300, false},
    {"BootsWithTheWallClockSetBack", Every(31, {kSecond, -kHour, true}), 30 * 10 * kSecond, true},
    {"BootsAMinuteApart", Every(6, {kMinute, 0, true}), 5 * kMinute, true},
};

TEST_P(UnreadableTallyTimeTest, CountsTheTimeTheFailuresSpan)
{
    CUnreadableTally::Tally tally;
    for (const Before& before : GetParam().starts)
        tally = Fail(before);
    EXPECT_EQ(tally.starts, static_cast<int>(GetParam().starts.size()));
    EXPECT_EQ(tally.spanMillis, GetParam().spanMillis);
    EXPECT_EQ(CUnreadableTally::TakenForDamage(tally), GetParam().damage);
}

INSTANTIATE_TEST_SUITE_P(Starts, UnreadableTallyTimeTest, testing::ValuesIn(kTallyCases),
                         [](const testing::TestParamInfo<TallyCase>& info) { return std::string(info.param.name); });

// Another place, another file at the path, or a start that read the file
// starts the tally anew; a tally of an earlier release (starts alone) keeps
// its starts and counts time from now on; one that does not parse is none.
TEST_F(UnreadableTallyTest, AnotherPlaceAnotherFileOrAStartThatReadStartsAnew)
{
    for (int start = 0; start < 6; ++start)
        Fail({kMinute, 0, false});
    EXPECT_TRUE(CUnreadableTally::TakenForDamage(Fail({kMinute, 0, false})));
    EXPECT_EQ(Fail({kMinute, 0, false}, 8192).starts, 1) << "another place";

    const std::string kept = db_ + ".kept";
    ASSERT_EQ(rename(db_.c_str(), kept.c_str()), 0);
    MakeMailDatabase();
    EXPECT_EQ(Fail({kMinute, 0, false}, 8192).starts, 1) << "another file";

    CUnreadableTally::Forget(db_);
    EXPECT_FALSE(Exists(db_ + CUnreadableTally::kSuffix));
    EXPECT_EQ(Fail({kMinute, 0, false}).starts, 1);

    struct stat status;
    ASSERT_EQ(stat(db_.c_str(), &status), 0);
    WriteFileText(db_ + CUnreadableTally::kSuffix, std::to_string(status.st_ino) + " 4096 2\n");
    const CUnreadableTally::Tally earlier = Fail({kHour, 0, false});
    EXPECT_EQ(earlier.starts, 3);
    EXPECT_EQ(earlier.spanMillis, 0);
    EXPECT_EQ(Fail({kMinute, 0, false}).spanMillis, kMinute);

    for (const char* spoiled : {"garbage\n", "1 2 3 4 5 6 7\n", "", "99999999999999999999999 4096 2\n"}) {
        WriteFileText(db_ + CUnreadableTally::kSuffix, spoiled);
        EXPECT_EQ(Fail({kMinute, 0, false}).starts, 1) << spoiled;
    }
}

}  // namespace
