/*
 * Pins the exact bytes that message headers are written as, and what the reader makes of such
 * bytes. Written turns a header into hexadecimal, Read turns hexadecimal into a header, and Elem
 * and Block build the expected or incoming text between them. Writing and reading are not mirror
 * images: the writer may pack the placement fields into element 54, which the reader skips, and
 * the reader leaves the reason in element 56 unread. The last tests take whole messages with cargo
 * through CMessageSystem.
 */
#include <gtest/gtest.h>

#include <memory>

#include "MessageSystem.h"
#include "MessageTestSupport.h"
#include "MessageWriter.h"

namespace {

// One value element in hexadecimal: start, OPAQUE with a one-byte length,
// the text, END.
std::string Elem(int tag, const std::string& text)
{
    CByteArray bytes(reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())), static_cast<long>(text.size()),
                     true);
    char lead[16];
    // The size is written as one plain byte, which holds for texts up to 127 bytes; from 128 on
    // the length needs several bytes. Elem(33, "2") gives 61c3013201.
    snprintf(lead, sizeof lead, "%02xc3%02x", tag | 0x40, static_cast<unsigned>(text.size()));
    return lead + ToHex(&bytes) + "01";
}

std::string Block(const std::string& inner)
{
    return "50" + inner + "01";
}

std::string Written(const CMessageHeader& header)
{
    CByteArray* bytes = nullptr;
    EXPECT_EQ(CMessageWriter::Write(header, &bytes), 0);
    std::unique_ptr<CByteArray> owned(bytes);
    return ToHex(bytes);
}

// A wrong result is recorded without stopping the test, so callers check the returned pointer with
// ASSERT_NE before they use it.
std::unique_ptr<CMessageHeader> Read(const std::string& hex, DSRESULT expected = 0)
{
    CByteArray bytes = FromHex(hex);
    CMessageHeader* header = nullptr;
    EXPECT_EQ(CMessageSystem::ParseHeader(&bytes, &header), expected) << hex;
    return std::unique_ptr<CMessageHeader>(header);
}

void SetGID(CMessageHeader& header, const char* gid)
{
    // This string dies on return, so the helper relies on the header keeping its own copy of the
    // text.
    CMGString<char> text(gid);
    header.SetGID(&text);
}

}  // namespace

TEST(MessageWriterTest, DefaultHeaderWritesFormAndReasonOnly)
{
    CMessageHeader header;
    // Element 33 holds "2" and element 56 holds "-1", the reason of a header that was given none.
    EXPECT_EQ(Written(header), "5061c301320178c3022d310101");
}

TEST(MessageWriterTest, EndOfGlobalSessionBlockIsExact)
{
    CMGString<char> gid("2147483648");
    CMessage* msg = nullptr;
    // With no service and no session given, the block below has no element 10, 11 or 12.
    ASSERT_EQ(CMessageSystem::CreateSystemMessage(&msg, CMessageSystem::SYSTEM_END_GLOBALSESSION, &gid, REASON_TIMED,
                                                  kNoServiceID, kUnspecifiedSessionID),
              0);
    std::unique_ptr<CMessage> owned(msg);
    CByteArray* header = nullptr;
    CByteArray* cargo = nullptr;
    ASSERT_EQ(CMessageSystem::SendMSG(*msg, &header, &cargo), 0);
    std::unique_ptr<CByteArray> ownedHeader(header), ownedCargo(cargo);
    // Line by line: element 33 "2", element 15 with the flags "128", element 51 with the GID,
    // element 56 with the reason "4", and element 20 with the type "1".
    EXPECT_EQ(ToHex(header),
              "50"
              "61c3013201"
              "4fc30331323801"
              "73c30a3231343734383336343801"
              "78c3013401"
              "54c3013101"
              "01");
    EXPECT_EQ(cargo->GetLength(), 0);
}

TEST(MessageWriterTest, CompactFormCarriesThePlacementFields)
{
    CMessageHeader header;
    SetGID(header, "2147483648");
    // 1026 is 0x0402, and the two bytes travel apart as 4 and 2. The flags 0x35 appear in decimal
    // as 53.
    header.m_ServiceID = 1026;
    header.m_SessionID = 5;
    header.m_Sequence = 3;
    header.m_SequenceFlags = 0x35;
    header.m_SecuritySequence = 7;
    // This reason is the one written without an element 56, so element 54 stands alone in the
    // block.
    header.m_Reason = REASON_DIRECTPUSH;
    EXPECT_EQ(Written(header), Block(Elem(54, "1,2,2147483648,4,2,5,3,53,7")));

    // A compression that is set adds a tenth field; the text above ends after nine.
    header.m_Compression = 2;
    CMGString<char> text;
    ASSERT_TRUE(CMessageWriter::CompactText(header, text));
    EXPECT_TRUE(text.Equals("1,2,2147483648,4,2,5,3,53,7,2"));
}

TEST(MessageWriterTest, CompactFormIsFollowedByTheOtherElements)
{
    CMessageHeader header;
    SetGID(header, "2147483648");
    header.m_ServiceID = 1026;
    header.m_SessionID = 5;
    header.m_Sequence = 3;
    header.m_SequenceFlags = 0x35;
    header.m_Encryption = 1;
    header.m_Reason = REASON_TIMED;
    header.m_CargoOffset = 4096;
    header.m_Type = CMessageHeader::MSGTYPE_SYSTEM;
    CMGString<char> same("2147483648");
    CMGString<char> other("2147483999");
    // A status names its GID just where it differs from the header's: the first has no element 51,
    // the second has one. The second also lacks elements 12, 10 and 11, having no session or
    // service, and its offset 7 goes into element 53, which the first, at offset 0, does not have.
    header.AddStatus(new CMessageStatus(CMessageStatus::ACK, &same, 5, 1026, 2, 0));
    header.AddStatus(new CMessageStatus(CMessageStatus::RANGEACK, &other, kUnspecifiedSessionID, kNoServiceID, 1, 7));
    EXPECT_EQ(Written(header),
              Block(Elem(54, "1,2,2147483648,4,2,5,3,53,-1") + Elem(52, "0") + Elem(56, "4") + Elem(53, "4096") +
                    "55" + Elem(50, "1") + Elem(12, "5") + Elem(10, "4") + Elem(11, "2") + Elem(13, "2") + "01" +
                    "55" + Elem(50, "11") + Elem(13, "1") + Elem(53, "7") + Elem(51, "2147483999") + "01" +
                    Elem(20, "1")));
}

TEST(MessageWriterTest, SeparateFormOrder)
{
    // The header first has a GID but no sequence, and later a sequence but no GID. Neither takes
    // the compact form, so each field gets an element of its own.
    CMessageHeader header;
    header.m_SecuritySequence = 12;
    header.m_ServiceID = 0x0102;
    header.m_SessionID = 6;
    header.m_SequenceFlags = 0x08;
    SetGID(header, "2147483650");
    header.m_Compression = 1;
    header.m_Reason = REASON_DIRECTPUSH;
    // Without a sequence the flags go alone.
    EXPECT_EQ(Written(header), Block(Elem(33, "2") + Elem(32, "12") + Elem(10, "1") + Elem(11, "2") +
                                     Elem(12, "6") + Elem(15, "8") + Elem(51, "2147483650") + Elem(7, "1")));
    // Without the GID the header stays in the separate form although it now has a sequence.
    // Sequence 0 counts as set, and flags of 0 are then written too.
    header.AdoptGID(nullptr);
    header.m_SequenceFlags = 0;
    header.m_Sequence = 0;
    EXPECT_EQ(Written(header), Block(Elem(33, "2") + Elem(32, "12") + Elem(10, "1") + Elem(11, "2") +
                                     Elem(12, "6") + Elem(13, "0") + Elem(15, "0") + Elem(7, "1")));
}

TEST(MessageWriterTest, UnsignedFieldsTravelAsSigned32BitText)
{
    CMessageHeader header;
    // As a signed 32-bit number 4294967294 is 4294967294 - 4294967296 = -2. Reading must turn that
    // back into the same unsigned value.
    header.m_SessionID = 0xFFFFFFFEu;
    header.m_SequenceFlags = 0x80000000u;
    header.m_Reason = REASON_DIRECTPUSH;
    EXPECT_EQ(Written(header), Block(Elem(33, "2") + Elem(12, "-2") + Elem(15, "-2147483648")));
    auto back = Read(Written(header));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->m_SessionID, 0xFFFFFFFEu);
    EXPECT_EQ(back->m_SequenceFlags, 0x80000000u);
    // A server may write the unsigned text.
    auto unsignedText = Read(Block(Elem(12, "4294967294")));
    ASSERT_NE(unsignedText, nullptr);
    EXPECT_EQ(unsignedText->m_SessionID, 0xFFFFFFFEu);
}

TEST(MessageReaderTest, EncryptionFollowsElements32And52)
{
    // Element 32 alone implies encryption 1; an element 52 after it with "0" overrides that.
    auto both = Read(Block(Elem(32, "9") + Elem(52, "0")));
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(both->m_SecuritySequence, 9);
    EXPECT_EQ(both->m_Encryption, 0);
    auto alone = Read(Block(Elem(32, "9")));
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(alone->m_Encryption, 1);
}

TEST(MessageReaderTest, HeaderFieldsAreRead)
{
    // Elements 10 and 11 are the high and low byte of the service: 4 and 2 give 0x0402. Elements
    // 8, 14, 24, 25, 33 and 60 have no check below; they show that the parse gets past them.
    auto h = Read(Block(Elem(33, "2") + Elem(7, "2") + Elem(8, "77") + Elem(10, "4") + Elem(11, "2") +
                        Elem(12, "6") + Elem(13, "41") + Elem(14, "1") + Elem(15, "12") + Elem(20, "1") +
                        Elem(24, "1") + Elem(25, "2") + Elem(37, "-5") + Elem(38, "try later") + Elem(53, "300") +
                        Elem(56, "3") + Elem(51, "2147483648") + Elem(60, "whatever")));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->m_Compression, 2);
    EXPECT_EQ(h->m_ServiceID, 0x0402);
    EXPECT_EQ(h->m_SessionID, 6u);
    EXPECT_EQ(h->m_Sequence, 41);
    EXPECT_EQ(h->m_SequenceFlags, 12u);
    EXPECT_EQ(h->m_Type, 1);
    EXPECT_EQ(h->m_ServerStatus, -5);
    ASSERT_NE(h->GetServerStatusString(), nullptr);
    EXPECT_TRUE(h->GetServerStatusString()->Equals("try later"));
    EXPECT_EQ(h->m_CargoOffset, 300u);
    EXPECT_EQ(h->m_Reason, REASON_NONE) << "the reason is not read";
    EXPECT_TRUE(h->GetGID()->Equals("2147483648"));
}

TEST(MessageReaderTest, StatusesInheritTheHeaderAsReadSoFar)
{
    // A status starts from the header fields read before it, and its own elements then replace
    // them. The third one's element 11 changes the low byte alone, so 0x0402 becomes 0x0409. Its
    // sequence stays -1, so the 4 of the status before it does not carry over.
    auto h = Read(Block(Elem(10, "4") + Elem(11, "2") + Elem(12, "5") +
                        "55" + Elem(50, "1") + Elem(13, "3") + "01" +
                        Elem(51, "2147483648") +
                        "55" + Elem(50, "1") + Elem(13, "4") + Elem(12, "7") + "01" +
                        "55" + Elem(50, "2") + Elem(51, "2147483999") + Elem(11, "9") + Elem(53, "8") + "01"));
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->m_Statuses.GetCount(), 3u);
    CMessageStatus* s = nullptr;
    h->m_Statuses.GetAt(0, s);
    EXPECT_EQ(s->GetGID(), nullptr) << "it began before the header's GID";
    EXPECT_EQ(s->m_ServiceID, 0x0402);
    EXPECT_EQ(s->m_SessionID, 5u);
    EXPECT_EQ(s->m_Sequence, 3);
    h->m_Statuses.GetAt(1, s);
    EXPECT_TRUE(s->GetGID()->Equals("2147483648"));
    EXPECT_EQ(s->m_SessionID, 7u);
    h->m_Statuses.GetAt(2, s);
    EXPECT_EQ(s->m_Type, 2);
    EXPECT_TRUE(s->GetGID()->Equals("2147483999"));
    EXPECT_EQ(s->m_ServiceID, 0x0409);
    EXPECT_EQ(s->m_Sequence, -1);
    EXPECT_EQ(s->m_Offset, 8);
    EXPECT_EQ(h->m_SessionID, 5u) << "a status's elements stay in the status";
}

TEST(MessageReaderTest, IdenticalStatusesGiveOneEntry)
{
    std::string status = "55" + Elem(50, "1") + Elem(13, "3") + "01";
    // The GID comes first, so both statuses inherit it and are equal in every field.
    auto h = Read(Block(Elem(51, "2147483648") + status + status));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->m_Statuses.GetCount(), 1u);
}

TEST(MessageReaderTest, CompactElementIsSkipped)
{
    auto h = Read(Block(Elem(54, "1,2,2147483648,4,2,5,3,53,7")));
    ASSERT_NE(h, nullptr);
    // Comparing with a default header shows that no field was taken from element 54.
    EXPECT_EQ(HeaderJson(*h), HeaderJson(CMessageHeader()));
}

TEST(MessageReaderTest, EmptyValuesReadAsZero)
{
    // An empty value is not the same as a missing element: the fields become 0, which for a
    // sequence counts as set.
    auto h = Read(Block(Elem(13, "") + Elem(12, "")));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->m_Sequence, 0);
    EXPECT_EQ(h->m_SessionID, 0u);
}

TEST(MessageSystemTest, ParseMSGTakesTheTotalAndCopiesTheCargo)
{
    CByteArray block = FromHex(Block(Elem(13, "4") + Elem(53, "100")));
    CByteArray cargo = FromHex("0102030405");
    CMessage* msg = nullptr;
    // The block gives the offset 100 and the call gives the total 300, so the five cargo bytes are
    // one piece of a larger cargo.
    ASSERT_EQ(CMessageSystem::ParseMSG(&block, &cargo, 300, &msg), 0);
    std::unique_ptr<CMessage> owned(msg);
    EXPECT_EQ(msg->GetHeader()->m_CargoSize, 300u);
    EXPECT_EQ(msg->GetHeader()->m_CurrentCargoSize, 5u);
    EXPECT_EQ(msg->GetHeader()->m_CargoOffset, 100u);
    EXPECT_EQ(ToHex(msg->GetCargo()->GetBytes()), "0102030405");
    // A separate buffer lets the caller release its cargo while the message lives on.
    EXPECT_NE(msg->GetCargo()->GetBytes()->GetData(), cargo.GetData());

    CMessage* bare = nullptr;
    // A null cargo is accepted: the message still has a cargo object, but one without bytes.
    ASSERT_EQ(CMessageSystem::ParseMSG(&block, nullptr, 0, &bare), 0);
    std::unique_ptr<CMessage> ownedBare(bare);
    EXPECT_EQ(bare->GetCargo()->GetBytes(), nullptr);
    EXPECT_EQ(bare->GetHeader()->m_CurrentCargoSize, 0u);
}

TEST(MessageSystemTest, SendAndParseRoundTrip)
{
    CByteArray* chunk = new CByteArray(reinterpret_cast<unsigned char*>(const_cast<char*>("payload")), 7, true);
    CChunkMarkers markers{true, true, false, false};
    CMGString<char> gid("2147483648");
    CMessage* sent = nullptr;
    ASSERT_EQ(CMessageSystem::CreateChunkMessage(-1, 0, chunk, true, false, &gid, 0xFFFFFFFEu, 0x0102,
                                                 REASON_MANUAL, markers, &sent),
              0);
    std::unique_ptr<CMessage> ownedSent(sent);
    CByteArray* header = nullptr;
    CByteArray* cargo = nullptr;
    ASSERT_EQ(CMessageSystem::SendMSG(*sent, &header, &cargo), 0);
    std::unique_ptr<CByteArray> ownedHeader(header), ownedCargo(cargo);
    // Since cargo points at the bytes held by sent, ownedSent is declared before ownedCargo and so
    // destroyed after it.
    EXPECT_EQ(cargo->GetData(), sent->GetCargo()->GetBytes()->GetData()) << "the cargo bytes are shared";
    // The compact form is skipped on reading, so only the others return.
    CMessage* received = nullptr;
    ASSERT_EQ(CMessageSystem::ParseMSG(header, cargo, 7, &received), 0);
    std::unique_ptr<CMessage> ownedReceived(received);
    EXPECT_EQ(ToHex(received->GetCargo()->GetBytes()), ToHex(cargo));
    EXPECT_EQ(received->GetHeader()->m_SessionID, kUnspecifiedSessionID);
}
