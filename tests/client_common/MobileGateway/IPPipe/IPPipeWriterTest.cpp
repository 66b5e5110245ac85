// The writer's framing: length fields, item headers, blocks, frames and
// their log rendering.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ByteArrayOutputStream.h"
#include "FramePipe.h"
#include "IPPipeWriter.h"

namespace {

// Pins the bytes the writer produces, from a bare length field up to whole frames, and the log
// text made alongside. An item is a name length, a name, a value length and a value; a frame is
// the magic, a body length and the items, optionally wrapped in one outer tag. The fixture's list
// feeds GetTagBlock and BuildFrame, which return bytes through output parameters and text through
// an optional log buffer. Expected bytes are mostly built by hand from hex pieces, so a change in
// layout shows up as a difference in hex.
struct LengthCase {
    long length;
    const char* hex;
};

class WriteLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(WriteLengthTest, TwoOrSixBytes)
{
    CByteArrayOutputStream out;
    ASSERT_EQ(CIPPipeWriter::WriteLength(out, GetParam().length), 0);
    std::unique_ptr<CByteArray> bytes(out.ToByteArray());
    EXPECT_EQ(ToHex(BytesOf(bytes.get())), GetParam().hex);
}

// Lengths up to 65534 take two bytes, high byte first. From 65535 on, FFFF serves as a marker and
// four length bytes follow, so 70000 becomes FFFF 00011170.
INSTANTIATE_TEST_SUITE_P(Table, WriteLengthTest,
                         ::testing::Values(LengthCase{0, "0000"}, LengthCase{3, "0003"},
                                           LengthCase{65534, "FFFE"}, LengthCase{65535, "FFFF0000FFFF"},
                                           LengthCase{70000, "FFFF00011170"},
                                           LengthCase{0x7FFFFFFF, "FFFF7FFFFFFF"}));

class WriterTest : public ::testing::Test {
protected:
    // Declared before the writer, which is built with its address, so the table is constructed
    // first and destroyed last.
    CIPPipeTags tags;
    CIPPipeWriter writer{&tags};
    CIPPipeTagList list;

    void Add(int tag, const std::string& value, int index = 0)
    {
        list.Add(new CIPPipeTag(tag, NewArray(value), index));
    }
};

TEST_F(WriterTest, PingFrameMatchesTheWireExample)
{
    // Outer tag 0 below means no wrapping. The body is 2+3 bytes for the name and 2+3 for the
    // value "600", which gives the length 000A.
    ASSERT_EQ(CIPPipeWriter::AddNumberTag(list, IPPIPETAG_PNG, 600), 0);
    CByteArrayVector pieces;
    CStringBuffer<char> log;
    ASSERT_EQ(writer.BuildFrame(pieces, 0, list, &log), 0);
    EXPECT_EQ(ToHex(BytesOf(pieces)), "3C3A293E000A0003504E470003363030");
    EXPECT_STREQ(log.GetPointer(), "PNG[600] ");
}

TEST_F(WriterTest, OuterTagHoldsTheItemsAndLeadsTheLog)
{
    Add(IPPIPETAG_DID, "dev1");
    ASSERT_EQ(CIPPipeWriter::AddNumberTag(list, IPPIPETAG_PNG, 30), 0);
    // A null value is still written, as an item of length zero, and the log shows it as NULL.
    list.Add(new CIPPipeTag(IPPIPETAG_EID, nullptr));
    Add(IPPIPETAG_CPK, std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9));
    CByteArrayVector pieces;
    CStringBuffer<char> log;
    ASSERT_EQ(writer.BuildFrame(pieces, IPPIPETAG_CON, list, &log), 0);
    std::string items = FromHex("0003 444944 0004") + "dev1" + FromHex("0003 504E47 0002") + "30" +
                        FromHex("0003 454944 0000") + FromHex("0003 43504B 0009 010203040506070809");
    // One cast byte is enough for the low half of each length: the items take 11+9+7+16 = 43
    // bytes, and the outer header adds 7 for a frame length of 50.
    std::string outer = FromHex("0003 434F4E") + FromHex("00") + static_cast<char>(items.size());
    std::string frame = "<:)>" + FromHex("00") + static_cast<char>(outer.size() + items.size()) + outer + items;
    EXPECT_EQ(ToHex(BytesOf(pieces)), ToHex(frame));
    EXPECT_STREQ(log.GetPointer(), "CON[ DID[dev1] PNG[30] EID[NULL] CPK[0102030405060708...] ] ");
}

TEST_F(WriterTest, LongValueTakesTheSixByteLength)
{
    Add(IPPIPETAG_DAT, std::string(70000, 'x'));
    CByteArrayVector pieces;
    ASSERT_EQ(writer.BuildFrame(pieces, IPPIPETAG_MSG, list, nullptr), 0);
    std::string bytes = BytesOf(pieces);
    // Frame: 4 + 6; MSG header: 2 + 3 + 6; DAT header: 2 + 3 + 6; value.
    ASSERT_EQ(bytes.size(), 10u + 11u + 11u + 70000u);
    // Each length counts what follows it: 70000 for the value, 70011 with the DAT header and 70022
    // with the MSG header too. The fields sit at 26, 15 and 4.
    EXPECT_EQ(ToHex(bytes.substr(4, 6)), "FFFF00011186");
    EXPECT_EQ(ToHex(bytes.substr(15, 6)), "FFFF0001117B");
    EXPECT_EQ(ToHex(bytes.substr(26, 6)), "FFFF00011170");
}

TEST_F(WriterTest, BlockOfIndexedCredentials)
{
    CIPPipeTagList parts;
    parts.Add(new CIPPipeTag(IPPIPETAG_PART, NewArray("u"), 1));
    parts.Add(new CIPPipeTag(IPPIPETAG_PART, NewArray("p"), 2));
    CByteArray* block = nullptr;
    ASSERT_EQ(writer.GetTagBlock(parts, block, nullptr), 0);
    // A finished block serves as the value of another tag, which is how items nest. It goes to the
    // tag and is not deleted here, unlike outer, which the test frees.
    list.Add(new CIPPipeTag(IPPIPETAG_CRED, block, 3));
    CByteArray* outer = nullptr;
    ASSERT_EQ(writer.GetTagBlock(list, outer, nullptr), 0);
    std::unique_ptr<CByteArray> holder(outer);
    std::string inner = FromHex("0005") + "PART1" + FromHex("0001") + "u" + FromHex("0005") + "PART2" +
                        FromHex("0001") + "p";
    EXPECT_EQ(BytesOf(outer), FromHex("0005") + "CRED3" + FromHex("00") + static_cast<char>(inner.size()) + inner);
}

TEST_F(WriterTest, EmptyListGivesAnEmptyBlock)
{
    CByteArray* block = nullptr;
    ASSERT_EQ(writer.GetTagBlock(list, block, nullptr), 0);
    // An empty list succeeds with an empty array rather than null, and the caller has to delete
    // it.
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(block->IsEmpty());
    delete block;
}

TEST_F(WriterTest, UnknownTagMakesNothing)
{
    Add(IPPIPETAG_DID, "d");
    // The unknown tag comes second, so the block fails after a good item and must still leave the
    // output null.
    Add(4, "x");
    CByteArray* block = nullptr;
    EXPECT_EQ(writer.GetTagBlock(list, block, nullptr), IPPIPE_UNKNOWNTAG);
    EXPECT_EQ(block, nullptr);
    CByteArray* header = nullptr;
    EXPECT_EQ(writer.GetTagHeader(header, 4, 0, 1, nullptr), IPPIPE_UNKNOWNTAG);
    EXPECT_EQ(header, nullptr);
    CByteArrayVector pieces;
    EXPECT_EQ(writer.BuildFrame(pieces, IPPIPETAG_CON, list, nullptr), IPPIPE_UNKNOWNTAG);
    // With only a known item left in the list, the unknown outer tag 99 is the sole cause of the
    // next failure.
    list.DeleteAll();
    Add(IPPIPETAG_DID, "d");
    CByteArrayVector others;
    EXPECT_EQ(writer.BuildFrame(others, 99, list, nullptr), IPPIPE_UNKNOWNTAG);
}

// EID and the number tags render as they stand, LOG and DAT as hex. Hex stops after eight bytes:
// "12345678" is shown whole, while a ninth byte is replaced by dots.
TEST_F(WriterTest, NumbersRenderAsNumbersAndTextsAsText)
{
    struct {
        int tag;
        const char* value;
        const char* rendered;
    } cases[] = {
        {IPPIPETAG_STRM, "2048", "2048"}, {IPPIPETAG_CMP, "1", "1"},   {IPPIPETAG_DTYP, "3584", "3584"},
        {IPPIPETAG_EID, "abc", "abc"},    {IPPIPETAG_LOG, "ab", "6162"}, {IPPIPETAG_DAT, "12345678", "3132333435363738"},
        {IPPIPETAG_DAT, "123456789", "3132333435363738..."},
    };
    for (const auto& c : cases) {
        CStringBuffer<char> log;
        CByteArray value(reinterpret_cast<unsigned char*>(const_cast<char*>(c.value)), strlen(c.value), true);
        CIPPipeWriter::RenderValue(&log, c.tag, &value);
        EXPECT_STREQ(log.GetPointer(), c.rendered) << c.tag;
    }
}

}  // namespace
