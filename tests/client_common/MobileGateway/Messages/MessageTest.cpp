/*
 * Checks how a message's header and cargo behave in memory: default values, ownership, ordering,
 * cloning, resend timing, the flags set by the message factory, and the cargo's byte record.
 * Header and cargo are built separately and handed to a CMessage, which takes them over; later
 * checks reach them through GetHeader and GetCargo. The two CMessageSystem factories return their
 * result through an out pointer, which the tests put into a unique_ptr once the return code has
 * been checked. Timing depends on a TestClock, so its steps build on one another and must stay in
 * order.
 */
#include <gtest/gtest.h>

#include <memory>

#include "ByteArrayInputStream.h"
#include "ByteArrayOutputStream.h"
#include "Message.h"
#include "MessageSystem.h"
#include "MessageTestSupport.h"

namespace {

// Null bytes give a cargo that holds no array at all, which Clone must handle differently from
// text. The length comes from strlen, so the closing zero is not part of the cargo: "cargo" counts
// as 5.
std::unique_ptr<CMessage> MessageWith(SequenceNum sequence, const char* bytes)
{
    // Header and cargo need named pointers because the CMessage constructor sets the caller's
    // pointers to null when it takes the objects over.
    CMessageHeader* header = new CMessageHeader();
    header->m_Sequence = sequence;
    CMessageCargo* cargo = new CMessageCargo(
        bytes ? new CByteArray(reinterpret_cast<unsigned char*>(const_cast<char*>(bytes)),
                               static_cast<long>(strlen(bytes)), true)
              : nullptr);
    return std::unique_ptr<CMessage>(new CMessage(header, cargo));
}

}  // namespace

TEST(MessageHeaderTest, FreshHeaderHoldsTheDefaults)
{
    CMessageHeader header;
    // The unsigned defaults print as all ones: 65535 for the 16-bit service and 4294967295 for the
    // 32-bit session, where the signed fields show -1.
    EXPECT_EQ(HeaderJson(header),
              "{\"cargo_offset\": 0, \"compression\": 0, \"encryption\": 0, \"gid\": null, \"reason\": -1, "
              "\"security_sequence\": -1, \"sequence\": -1, \"sequence_flags\": 0, \"server_status\": 0, "
              "\"server_status_string\": null, \"service_id\": 65535, \"session_id\": 4294967295, "
              "\"statuses\": [], \"type\": 0}");
    // HeaderJson leaves out the sizes and the send record, so they need checks of their own.
    EXPECT_EQ(header.m_CargoSize, 0u);
    EXPECT_EQ(header.m_CurrentCargoSize, 0u);
    EXPECT_EQ(header.m_SendCount, 0u);
    EXPECT_EQ(header.m_LastSendTime, 0u);
    EXPECT_TRUE(CMessageHeader::IsServerSessionID(4));
    EXPECT_FALSE(CMessageHeader::IsServerSessionID(5));
}

TEST(MessageTest, ConstructionTakesBothPartsAndCountsTheCargo)
{
    CMessageHeader* header = new CMessageHeader();
    CMessageCargo* cargo = new CMessageCargo(new CByteArray(7L));
    CMessage msg(header, cargo);
    EXPECT_EQ(header, nullptr);
    EXPECT_EQ(cargo, nullptr);
    EXPECT_EQ(msg.GetHeader()->m_CurrentCargoSize, 7u);
    EXPECT_EQ(msg.GetTag(), nullptr);

    // Changing the bytes goes through the cargo, and CargoUpdated then brings the header's count
    // into line: 7 becomes 12, and dropping the bytes gives 0.
    msg.GetCargo()->SetBytes(new CByteArray(12L));
    msg.CargoUpdated();
    EXPECT_EQ(msg.GetHeader()->m_CurrentCargoSize, 12u);
    msg.GetCargo()->DropBytes();
    msg.CargoUpdated();
    EXPECT_EQ(msg.GetHeader()->m_CurrentCargoSize, 0u);
}

TEST(MessageTest, CompareOrdersBySequence)
{
    auto three = MessageWith(3, nullptr);
    auto five = MessageWith(5, nullptr);
    // Same sequence but different cargo: the result 0 shows that the bytes play no part in the
    // order.
    auto alsoThree = MessageWith(3, "x");
    EXPECT_EQ(three->Compare(alsoThree.get()), 0);
    EXPECT_EQ(five->Compare(three.get()), 1);
    EXPECT_EQ(three->Compare(five.get()), -1);
}

TEST(MessageTest, CloneCopiesPlacementAndBytesButNotHistory)
{
    auto original = MessageWith(9, "cargo");
    CMessageHeader& h = *original->GetHeader();
    h.m_CargoOffset = 100;
    // The total of 300 is deliberately unlike the 5 bytes held here. The copy must keep 300 in
    // m_CargoSize while m_CurrentCargoSize counts 5.
    h.m_CargoSize = 300;
    h.m_SequenceFlags = 0x35;
    CMGString<char> gid("2147483650");
    h.SetGID(&gid);
    h.m_Encryption = 1;
    h.m_SessionID = 7;
    h.m_ServiceID = 0x0402;
    h.m_Compression = 2;
    h.m_Reason = REASON_TIMED;
    h.m_SecuritySequence = 44;
    h.m_Type = CMessageHeader::MSGTYPE_SYSTEM;
    h.m_ServerStatus = 3;
    h.AdoptServerStatusString(new CMGString<char>("busy"));
    h.AddStatus(new CMessageStatus(CMessageStatus::ACK, &gid, 7, 0x0402, 8, 0));
    {
        // The clock is needed only while the send is stamped. The stamp and a send count of 1 stay
        // in the original, which gives the zeros expected in the copy their meaning.
        TestClock clock(1000000);
        h.MarkSent();
    }
    int tag = 0;
    original->SetTag(&tag);

    std::unique_ptr<CMessage> copy(original->Clone());
    const CMessageHeader& c = *copy->GetHeader();
    EXPECT_EQ(c.m_Sequence, 9);
    EXPECT_EQ(c.m_CurrentCargoSize, 5u);
    EXPECT_EQ(c.m_CargoOffset, 100u);
    EXPECT_EQ(c.m_CargoSize, 300u);
    EXPECT_EQ(c.m_SequenceFlags, 0x35u);
    ASSERT_NE(c.GetGID(), nullptr);
    EXPECT_TRUE(c.GetGID()->Equals("2147483650"));
    EXPECT_EQ(c.m_Encryption, 1);
    EXPECT_EQ(c.m_SessionID, 7u);
    EXPECT_EQ(c.m_ServiceID, 0x0402);
    EXPECT_EQ(c.m_Compression, 2);
    EXPECT_EQ(c.m_Reason, REASON_TIMED);
    // The tag is compared by address: both messages refer to the same int.
    EXPECT_EQ(copy->GetTag(), &tag);
    // What belongs to one sending stays with the original.
    EXPECT_EQ(c.m_SecuritySequence, -1);
    EXPECT_EQ(c.m_SendCount, 0u);
    EXPECT_EQ(c.m_LastSendTime, 0u);
    EXPECT_EQ(c.m_Type, 0);
    EXPECT_EQ(c.m_ServerStatus, 0);
    EXPECT_EQ(c.GetServerStatusString(), nullptr);
    EXPECT_EQ(c.m_Statuses.GetCount(), 0u);
    // The bytes are the copy's own.
    ASSERT_NE(copy->GetCargo()->GetBytes(), nullptr);
    EXPECT_NE(copy->GetCargo()->GetBytes()->GetData(), original->GetCargo()->GetBytes()->GetData());
    EXPECT_TRUE(copy->GetCargo()->GetBytes()->Equals(reinterpret_cast<const unsigned char*>("cargo"), 0, 5));

    // A cargo without bytes must clone to null as well, not to an array of length zero.
    auto empty = MessageWith(1, nullptr);
    std::unique_ptr<CMessage> emptyCopy(empty->Clone());
    EXPECT_EQ(emptyCopy->GetCargo()->GetBytes(), nullptr);
}

TEST(MessageHeaderTest, DueAfterTheIntervalAndWaitNeverZero)
{
    TestClock clock(1000000);
    // Read after the clock is set, since the send times below are measured against this value.
    const int64_t start = CPlatformClock::MonotonicSeconds();
    CMessageHeader header;
    // TimeUntilDue changes this variable in place, so it is set back to 40 before the later calls.
    long wait = 40;
    EXPECT_TRUE(header.IsDue(40));
    header.TimeUntilDue(40, wait);
    EXPECT_EQ(wait, 40) << "a message never sent leaves the wait alone";

    header.MarkSent();
    EXPECT_EQ(header.m_SendCount, 1u);
    EXPECT_EQ(header.m_LastSendTime, start);
    EXPECT_FALSE(header.IsDue(40));
    // 25 of 40 seconds have passed, which leaves 15.
    clock.AdvanceSeconds(25);
    header.TimeUntilDue(40, wait);
    EXPECT_EQ(wait, 15);
    // 25 + 14 = 39 seconds is still too early; one more second reaches 40, and the interval's end
    // itself counts as due.
    clock.AdvanceSeconds(14);
    EXPECT_FALSE(header.IsDue(40));
    clock.AdvanceSeconds(1);
    EXPECT_TRUE(header.IsDue(40));
    wait = 40;
    header.TimeUntilDue(40, wait);
    EXPECT_EQ(wait, 1) << "due now: a wait of 0 becomes 1";
    // Now 140 seconds after the send and 100 overdue, the wait still comes out as 1 and does not
    // go negative.
    clock.AdvanceSeconds(100);
    wait = 40;
    header.TimeUntilDue(40, wait);
    EXPECT_EQ(wait, 1);

    // Sending again replaces the stamp and raises the count; 25 + 14 + 1 + 100 gives the 140
    // below.
    header.MarkSent();
    EXPECT_EQ(header.m_SendCount, 2u);
    EXPECT_EQ(header.m_LastSendTime, start + 140);
}

// The first field is the input to CreateSystemMessage; the others are what the header must then
// hold.
struct SystemMessageCase {
    uint32_t flags;
    uint32_t sequenceFlags;
    bool hasGID;
    SessionID session;
    MGServiceID service;
};

class SystemMessageTest : public testing::TestWithParam<SystemMessageCase> {};

TEST_P(SystemMessageTest, FlagsChooseWhatTheHeaderCarries)
{
    const SystemMessageCase& c = GetParam();
    CMGString<char> gid("2147483648");
    CMessage* msg = nullptr;
    // GID, session 9 and service 0x0102 are passed in every case, so a header without them shows
    // that the flags held them back. The assertion ends the test on failure, before msg is
    // dereferenced.
    ASSERT_EQ(CMessageSystem::CreateSystemMessage(&msg, c.flags, &gid, REASON_MANUAL, 0x0102, 9), 0);
    std::unique_ptr<CMessage> owned(msg);
    const CMessageHeader& h = *msg->GetHeader();
    EXPECT_EQ(h.m_Type, CMessageHeader::MSGTYPE_SYSTEM);
    EXPECT_EQ(h.m_Reason, REASON_MANUAL);
    EXPECT_EQ(h.m_SequenceFlags, c.sequenceFlags);
    EXPECT_EQ(h.GetGID() != nullptr, c.hasGID);
    EXPECT_EQ(h.m_SessionID, c.session);
    EXPECT_EQ(h.m_ServiceID, c.service);
    EXPECT_EQ(h.m_Sequence, -1);
    EXPECT_EQ(msg->GetCargo()->GetBytes(), nullptr);
}

// Bit 1 adds 0x80 and the GID. Bit 2 adds 0x02, the GID, and the session and service. With both,
// the sequence flags combine to 0x82; with neither, the header keeps its unspecified values.
INSTANTIATE_TEST_SUITE_P(
    Flags, SystemMessageTest,
    testing::Values(SystemMessageCase{0, 0, false, kUnspecifiedSessionID, kNoServiceID},
                    SystemMessageCase{1, 0x80, true, kUnspecifiedSessionID, kNoServiceID},
                    SystemMessageCase{2, 0x02, true, 9, 0x0102},
                    SystemMessageCase{3, 0x82, true, 9, 0x0102}));

// owed holds the markers before the call and left those that must remain after it; flags is the
// expected m_SequenceFlags.
struct ChunkCase {
    const char* name;
    bool first;
    bool last;
    CChunkMarkers owed;
    uint32_t flags;
    CChunkMarkers left;
};

class ChunkFlagsTest : public testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkFlagsTest, MarkersAreSpentOnFirstAndLastChunks)
{
    const ChunkCase& c = GetParam();
    // A working copy, because the call clears the markers it spends and the parameter is const.
    CChunkMarkers markers = c.owed;
    CByteArray* bytes = new CByteArray(10L);
    CMGString<char> gid("2147483648");
    CMessage* msg = nullptr;
    ASSERT_EQ(CMessageSystem::CreateChunkMessage(17, 4, bytes, c.first, c.last, &gid, 3, 0x0402, REASON_SMS,
                                                 markers, &msg),
              0);
    std::unique_ptr<CMessage> owned(msg);
    // The factory takes the array over and nulls the caller's pointer, as the CMessage constructor
    // does with its parts.
    EXPECT_EQ(bytes, nullptr);
    const CMessageHeader& h = *msg->GetHeader();
    EXPECT_EQ(h.m_SequenceFlags, c.flags);
    EXPECT_EQ(markers.m_GlobalSessionBeginOwed, c.left.m_GlobalSessionBeginOwed);
    EXPECT_EQ(markers.m_SessionBeginOwed, c.left.m_SessionBeginOwed);
    EXPECT_EQ(markers.m_GlobalSessionEndDue, c.left.m_GlobalSessionEndDue);
    EXPECT_EQ(markers.m_SessionEndDue, c.left.m_SessionEndDue);
    EXPECT_EQ(h.m_Sequence, 4);
    EXPECT_EQ(h.m_SecuritySequence, 17);
    EXPECT_EQ(h.m_SessionID, 3u);
    EXPECT_EQ(h.m_ServiceID, 0x0402);
    EXPECT_EQ(h.m_Reason, REASON_SMS);
    EXPECT_EQ(h.m_CargoSize, 10u);
    EXPECT_EQ(h.m_CurrentCargoSize, 10u);
    EXPECT_TRUE(h.GetGID()->Equals("2147483648"));
}

const CChunkMarkers kAllOwed{true, true, true, true};
const CChunkMarkers kNoneOwed{false, false, false, false};

// Every row contains 0x30. A first chunk adds 0x04 and a last chunk 0x08; owed markers add 0x41 on
// the first and 0x82 on the last. So a first chunk with all owed gives 0x30 + 0x04 + 0x41 = 0x75,
// and a last one 0x30 + 0x08 + 0x82 = 0xBA. A middle chunk spends nothing, so its markers wait for
// a later chunk. The names become part of the test names, so they must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ChunkFlagsTest,
    testing::Values(ChunkCase{"FirstOfNewSessionInNewGlobalSession", true, false, kAllOwed, 0x75,
                              CChunkMarkers{false, false, true, true}},
                    ChunkCase{"FirstAndLastWithEverythingOwed", true, true, kAllOwed, 0xFF, kNoneOwed},
                    ChunkCase{"Middle", false, false, kAllOwed, 0x30, kAllOwed},
                    ChunkCase{"FirstOfLaterStream", true, false, kNoneOwed, 0x34, kNoneOwed},
                    ChunkCase{"LastOnly", false, true, kAllOwed, 0xBA, CChunkMarkers{true, true, false, false}},
                    ChunkCase{"LastOfOpenSession", false, true, kNoneOwed, 0x38, kNoneOwed}),
    [](const testing::TestParamInfo<ChunkCase>& info) { return std::string(info.param.name); });

TEST(MessageChunkTest, WithoutBytesTheCargoIsEmpty)
{
    CChunkMarkers markers;
    // Null bytes and a null GID are both accepted; the result is a message with a total size of 0.
    CByteArray* bytes = nullptr;
    CMessage* msg = nullptr;
    ASSERT_EQ(CMessageSystem::CreateChunkMessage(-1, 0, bytes, false, false, nullptr, 1, 1, REASON_NONE, markers,
                                                 &msg),
              0);
    std::unique_ptr<CMessage> owned(msg);
    EXPECT_EQ(msg->GetHeader()->m_CargoSize, 0u);
    EXPECT_EQ(msg->GetCargo()->GetBytes(), nullptr);
}

TEST(MessageCargoTest, RecordIsLengthThenBytesAndReadsBack)
{
    CMessageCargo cargo(new CByteArray(reinterpret_cast<unsigned char*>(const_cast<char*>("abc")), 3, true));
    // Four bytes of length plus three of content.
    EXPECT_EQ(cargo.GetWriteSize(), 7);
    CByteArrayOutputStream sink(16L);
    {
        CDataOutputStream out(&sink);
        ASSERT_EQ(cargo.Write(out, nullptr), 0);
    }
    std::unique_ptr<CByteArray> record(sink.ToByteArray());
    // The length is written with its high byte first: 00000003, then 61 62 63 for "abc".
    EXPECT_EQ(ToHex(record.get()), "00000003616263");

    // CreateInstance returns the persistent base type, hence the cast. The unique_ptr keeps
    // ownership, and back is only a view of the same object.
    std::unique_ptr<CPersistentObject> blank(cargo.CreateInstance());
    CMessageCargo* back = static_cast<CMessageCargo*>(blank.get());
    CByteArrayInputStream source(record.get());
    CDataInputStream in(&source);
    ASSERT_EQ(back->Read(6, in), 0);
    ASSERT_NE(back->GetBytes(), nullptr);
    EXPECT_EQ(ToHex(back->GetBytes()), "616263");

    CMessageCargo none;
    // An empty cargo still takes up its length field.
    EXPECT_EQ(none.GetWriteSize(), 4);
    // TakeBytes passes ownership to the caller and leaves the cargo without an array.
    std::unique_ptr<CByteArray> taken(cargo.TakeBytes());
    EXPECT_EQ(cargo.GetBytes(), nullptr);
    EXPECT_EQ(taken->GetLength(), 3);
}
