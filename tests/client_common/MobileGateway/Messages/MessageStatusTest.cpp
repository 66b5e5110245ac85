/*
 * Checks how message statuses are compared, kept on a header and sent again. A table pairs a
 * stored with an incoming status and gives the expected results of Matches and Equals. The list
 * tests then follow a pending status: AttachDue copies it to a header and stamps the pending
 * entry, which stays in the list and falls due again after 15 seconds. A test clock drives the
 * times, including steps of the wall clock that must not disturb the intervals.
 */
#include <gtest/gtest.h>

#include "MessageHeader.h"
#include "MessageTestSupport.h"

namespace {

// This is 2 to the power 31, one more than a signed 32-bit integer can hold.
const char kGID[] = "2147483648";
const char kOtherGID[] = "2147483700";

struct StatusValues {
    int32_t type;
    const char* gid;  // null: none
    SessionID session;
    MGServiceID service;
    SequenceNum sequence;
    int32_t offset;
};

// A null gid has to reach the constructor as a null pointer, not as the address of an empty
// string, because the table tells a status without an id from one that has it.
CMessageStatus Make(const StatusValues& v)
{
    CMGString<char> gid(v.gid);
    return CMessageStatus(v.type, v.gid ? &gid : nullptr, v.session, v.service, v.sequence, v.offset);
}

struct StatusCase {
    const char* name;
    StatusValues stored;
    StatusValues incoming;
    bool matches;
    bool equal;
};

class StatusRuleTest : public testing::TestWithParam<StatusCase> {};

// Equals must give the same answer both ways round. Matches is asked only of the stored status,
// since the rules for the two sides differ.
TEST_P(StatusRuleTest, MatchesAndEquals)
{
    const StatusCase& c = GetParam();
    CMessageStatus stored = Make(c.stored);
    CMessageStatus incoming = Make(c.incoming);
    EXPECT_EQ(stored.Matches(incoming), c.matches);
    EXPECT_EQ(stored.Equals(incoming), c.equal);
    EXPECT_EQ(incoming.Equals(stored), c.equal);
}

// The base that most rows change in one place: type 1, session 5, service 0x0402, sequence 3,
// offset 0.
const StatusValues kAck{1, kGID, 5, 0x0402, 3, 0};

// Incoming types 7, 5 and 9 match nothing, nor does a status without an id. With the same id,
// service 0x0001 on either side matches whatever the session, sequence and offset. A stored type 3
// or 10 needs the same session and service but not the same place: sequence 1, offset 0 matches
// sequence 3, offset 4. Two of type 1 must agree on sequence and offset as well.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusRuleTest,
    testing::Values(
        StatusCase{"SameAck", kAck, kAck, true, true},
        StatusCase{"ServerDataLossMatchesNothing", {4, kGID, 5, 0x0402, 3, 0}, {7, kGID, 5, 0x0402, 3, 0}, false,
                   false},
        StatusCase{"ClearDeviceMatchesNothing", {3, kGID, 5, 0x0402, 3, 0}, {5, kGID, 5, 0x0402, 3, 0}, false,
                   false},
        StatusCase{"StreamAckMatchesNothing", {4, kGID, 5, 0x0402, 3, 0}, {9, kGID, 5, 0x0402, 3, 0}, false, false},
        StatusCase{"StoredWithoutGID", {1, nullptr, 5, 0x0402, 3, 0}, kAck, false, false},
        StatusCase{"IncomingWithoutGID", kAck, {1, nullptr, 5, 0x0402, 3, 0}, false, false},
        StatusCase{"BothWithoutGIDAreEqualButNeverMatch", {1, nullptr, 5, 0x0402, 3, 0},
                   {1, nullptr, 5, 0x0402, 3, 0}, false, true},
        StatusCase{"OtherGID", kAck, {1, kOtherGID, 5, 0x0402, 3, 0}, false, false},
        StatusCase{"IncomingClearGlobalSession", kAck, {4, kGID, 99, 0x0001, 8, 2}, true, false},
        StatusCase{"StoredClearGlobalSession", {4, kGID, 99, 0x0001, 8, 2}, {2, kGID, 5, 0x0402, 3, 0}, true, false},
        StatusCase{"OtherService", kAck, {1, kGID, 5, 0x0403, 3, 0}, false, false},
        StatusCase{"OtherSession", kAck, {1, kGID, 7, 0x0402, 3, 0}, false, false},
        StatusCase{"StoredClearSession", {3, kGID, 5, 0x0402, 1, 0}, {2, kGID, 5, 0x0402, 3, 4}, true, false},
        StatusCase{"StoredSessionExpired", {10, kGID, 5, 0x0402, 1, 0}, {12, kGID, 5, 0x0402, 3, 4}, true, false},
        StatusCase{"ClearSessionOfOtherSession", {3, kGID, 5, 0x0402, 1, 0}, {1, kGID, 7, 0x0402, 3, 0}, false,
                   false},
        StatusCase{"SamePlaceButNotBothAck", kAck, {2, kGID, 5, 0x0402, 3, 0}, false, false},
        StatusCase{"AckOfOtherSequence", kAck, {1, kGID, 5, 0x0402, 4, 0}, false, false},
        StatusCase{"AckOfOtherOffset", kAck, {1, kGID, 5, 0x0402, 3, 100}, false, false}),
    [](const testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

}  // namespace

// The return value tells who owns the status: after true the header has it, after false the caller
// must still delete it.
TEST(MessageHeaderStatusTest, AddStatusNeverDoublesAnEntry)
{
    CMessageHeader header;
    EXPECT_TRUE(header.AddStatus(new CMessageStatus(Make(kAck))));
    CMessageStatus* twin = new CMessageStatus(Make(kAck));
    EXPECT_FALSE(header.AddStatus(twin));
    delete twin;
    EXPECT_TRUE(header.AddStatus(new CMessageStatus(Make({1, kGID, 5, 0x0402, 4, 0}))));
    EXPECT_EQ(header.m_Statuses.GetCount(), 2u);
    EXPECT_TRUE(header.HasMatchingStatus(Make(kAck)));
    EXPECT_FALSE(header.HasMatchingStatus(Make({1, kGID, 5, 0x0402, 9, 0})));
}

TEST(MessageStatusListTest, AttachDueResendsEveryFifteenSeconds)
{
    TestClock clock(2000000);
    const int64_t start = CPlatformClock::MonotonicSeconds();
    CMessageStatusList pending;
    pending.Add(new CMessageStatus(Make(kAck)));
    // An entry that was not sent yet is due at once.
    EXPECT_TRUE(pending.AnyDue());

    CMessageHeader first;
    // An equal entry already on the header is not doubled.
    first.AddStatus(new CMessageStatus(Make(kAck)));
    pending.AttachDue(first);
    EXPECT_EQ(first.m_Statuses.GetCount(), 1u);
    CMessageStatus* stamped = nullptr;
    ASSERT_EQ(pending.GetAt(0, stamped), 0);
    // The pending entry is stamped although the header already had an equal one and took no copy:
    // the status travels with that message either way.
    EXPECT_EQ(stamped->m_LastSendTime, start);

    clock.AdvanceSeconds(14);
    EXPECT_FALSE(pending.AnyDue());
    CMessageHeader early;
    pending.AttachDue(early);
    EXPECT_EQ(early.m_Statuses.GetCount(), 0u);

    // The 15th second itself counts as due; at 14 nothing was attached.
    clock.AdvanceSeconds(1);
    EXPECT_TRUE(pending.AnyDue());
    CMessageHeader later;
    pending.AttachDue(later);
    ASSERT_EQ(later.m_Statuses.GetCount(), 1u);
    EXPECT_EQ(stamped->m_LastSendTime, start + 15);
    CMessageStatus* attached = nullptr;
    ASSERT_EQ(later.m_Statuses.GetAt(0, attached), 0);
    EXPECT_TRUE(attached->Equals(*stamped));
    EXPECT_NE(attached, stamped) << "the header holds a copy";
    EXPECT_EQ(pending.GetCount(), 1u) << "entries stay until removed";
}

// The parameter is the step of the wall clock in seconds, negative for back.
class ResendWallStepTest : public testing::TestWithParam<int64_t> {};

// A message and the statuses it carried go again once their intervals have
// passed, whatever was done to the wall clock meanwhile: set back, it held
// them for as long as it went back; set forward, it sent them at once.
TEST_P(ResendWallStepTest, MessageAndStatusesAreDueAfterTheirIntervals)
{
    TestClock clock(2000000);
    CMessageStatusList pending;
    pending.Add(new CMessageStatus(Make(kAck)));
    CMessageHeader message;
    // Message and status are both marked at the same moment, before the step, so their two
    // intervals run from one starting point.
    message.MarkSent();
    pending.AttachDue(message);
    CPlatformClock::StepTestWallClock(GetParam() * 1000);

    clock.AdvanceSeconds(CMessageStatus::kResendSeconds - 1);
    EXPECT_FALSE(pending.AnyDue());
    clock.AdvanceSeconds(1);
    EXPECT_TRUE(pending.AnyDue());

    // 15 seconds have passed, and 40 - 15 - 1 = 24 more make 39, one short of the message's
    // interval.
    clock.AdvanceSeconds(40 - CMessageStatus::kResendSeconds - 1);
    EXPECT_FALSE(message.IsDue(40));
    // TimeUntilDue lowers the wait it is given when less time is left, so it starts at the full
    // interval.
    long wait = 40;
    message.TimeUntilDue(40, wait);
    EXPECT_EQ(wait, 1);
    clock.AdvanceSeconds(1);
    EXPECT_TRUE(message.IsDue(40));
}

// Three hours back, five minutes back and one hour forward: each step is longer than both
// intervals, so a timer on the wall clock would be seen to fail.
INSTANTIATE_TEST_SUITE_P(WallClockSteps, ResendWallStepTest, testing::Values(-3 * 3600, -300, 3600));

TEST(MessageStatusListTest, RemovalByIndexAndByEquality)
{
    CMessageStatusList list;
    list.Add(new CMessageStatus(Make(kAck)));
    list.Add(new CMessageStatus(Make({2, kGID, 5, 0x0402, 3, 0})));
    // With two entries the valid indexes are 0 and 1, so 2 is the first one refused.
    EXPECT_EQ(list.RemoveAt(2), SYSTEM_INDEXOUTOFRANGE);
    CMessageStatus* out = nullptr;
    EXPECT_EQ(list.GetAt(2, out), SYSTEM_INDEXOUTOFRANGE);
    // Removal compares content, so a newly built status finds the listed one. The second call
    // returns false because the remaining entry has type 2.
    EXPECT_TRUE(list.RemoveEqual(Make(kAck)));
    EXPECT_FALSE(list.RemoveEqual(Make(kAck)));
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.RemoveAt(0), 0);
    EXPECT_EQ(list.GetCount(), 0u);
}
