// Header blocks come from the gateway: whatever arrives ends in a result
// code, an empty out message and nothing leaked.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "MessageSystem.h"
#include "MessageTestSupport.h"

namespace {

// An element whose content length may need several bytes.
std::string LongElem(int tag, const std::string& text)
{
    // The encoder stores the number of length bytes in used, and the unique_ptr frees the array it
    // returns. A text of up to 127 bytes takes one length byte; 1024 takes two, 88 00.
    long used = 0;
    std::unique_ptr<unsigned char[]> length(
        CByteArray::EncodeMultiByteInteger(static_cast<uint32_t>(text.size()), used));
    CByteArray lengthBytes(length.get(), used, true);
    CByteArray textBytes(reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                         static_cast<long>(text.size()), true);
    char lead[8];
    // Bit 0x40 marks a start byte whose element has content, so tag 13 with the text "4" becomes
    // 4dc3013401.
    snprintf(lead, sizeof lead, "%02xc3", tag | 0x40);
    return lead + ToHex(&lengthBytes) + ToHex(&textBytes) + "01";
}

std::string Block(const std::string& inner)
{
    return "50" + inner + "01";
}

// Runs ParseMSG with a fixed two-byte cargo, takes ownership of the message that comes out, and
// checks on failure that there is none. With kept null the message is freed here.
DSRESULT Parse(const std::string& hex, std::unique_ptr<CMessage>* kept = nullptr)
{
    CByteArray block = FromHex(hex);
    CByteArray cargo = FromHex("00ff");
    CMessage* msg = nullptr;
    DSRESULT result = CMessageSystem::ParseMSG(&block, &cargo, 2, &msg);
    if (result != 0) {
        EXPECT_EQ(msg, nullptr);
    }
    std::unique_ptr<CMessage> owned(msg);
    if (kept)
        *kept = std::move(owned);
    return result;
}

// A truncation may end with any of these, since the code depends on where the cut falls.
const std::set<DSRESULT> kRefusals{MESSAGE_BADFORMAT, MESSAGE_PARSEFAILED, STREAM_ERROR, STREAM_EOF,
                                   XML_TAGBLOCKFORMAT};

// The same bytes that MessageBlockTest.cpp expects from the writer: a default header, the end of a
// global session, and a compact form followed by two statuses.
const char* const kGoldenBlocks[] = {
    "5061c301320178c3022d310101",
    "5061c30132014fc3033132380173c30a3231343734383336343801 78c301340154c301310101",
    "5076c31c312c322c323134373438333634382c342c322c352c332c35332c2d310174c3013001"
    "78c301340175c30434303936015572c30131014cc30135014ac30134014bc30132014dc301320101"
    "5572c3023131014dc301310175c301370173c30a32313437343833393939010154c301310101",
};

std::string Squeezed(const char* hex)
{
    std::string out;
    for (const char* p = hex; *p; ++p)
        if (*p != ' ')
            out += *p;
    return out;
}

}  // namespace

TEST(MalformedBlockTest, GoldenBlocksParseWhole)
{
    // Unless the whole blocks parse, the refusals in the truncation test below would say nothing
    // about the cuts.
    for (const char* golden : kGoldenBlocks)
        EXPECT_EQ(Parse(Squeezed(golden)), 0) << golden;
}

TEST(MalformedBlockTest, EveryTruncationIsRefused)
{
    for (const char* golden : kGoldenBlocks) {
        std::string hex = Squeezed(golden);
        // Two digits are one byte. The loop starts with the empty block and stops one byte short
        // of the whole, where just the root's closing 01 is gone.
        for (size_t cut = 0; cut < hex.size(); cut += 2) {
            DSRESULT result = Parse(hex.substr(0, cut));
            EXPECT_TRUE(kRefusals.count(result)) << "cut at byte " << cut / 2 << " of " << hex << ": " << result;
        }
    }
}

struct BadBlockCase {
    const char* name;
    std::string hex;
    DSRESULT expected;
};

class BadBlockTest : public testing::TestWithParam<BadBlockCase> {};

TEST_P(BadBlockTest, EndsWithItsCode)
{
    EXPECT_EQ(Parse(GetParam().hex), GetParam().expected);
}

// Raw start bytes have 0x40 set: 4d is tag 13, 73 is 51, 7f is 63. The length 87ffffff7f is
// 0x7fffffff, while 8fffffffff7f needs more than 32 bits. Element 12 takes signed and unsigned
// text, so its cases lie just past both ends, at -2147483649 and 4294967296. The explicit lengths
// 11 and 3 keep the text after a NUL, and the split literals stop the digits after \0 from joining
// the octal escape. In UnclosedStatus the single 01 closes the status and leaves the root open.
INSTANTIATE_TEST_SUITE_P(
    Table, BadBlockTest,
    testing::Values(
        BadBlockCase{"Empty", "", MESSAGE_BADFORMAT},
        BadBlockCase{"EndOnly", "01", MESSAGE_BADFORMAT},
        BadBlockCase{"OpaqueWithoutRoot", "c3013101", MESSAGE_BADFORMAT},
        BadBlockCase{"WrongRoot", "51" + LongElem(13, "1") + "01", MESSAGE_BADFORMAT},
        BadBlockCase{"UnknownElementsAreSkipped", Block(LongElem(63, "x") + LongElem(2, "y") + LongElem(13, "4")), 0},
        BadBlockCase{"ContentBeyondTheBytes", "504dc30531", STREAM_ERROR},
        BadBlockCase{"SkippedContentBeyondTheBytes", "507fc30531", STREAM_ERROR},
        BadBlockCase{"HugeLengthOfSkippedElement", "507fc387ffffff7f3101", STREAM_ERROR},
        BadBlockCase{"HugeLengthOfGID", "5073c387ffffff7f3101", MESSAGE_PARSEFAILED},
        BadBlockCase{"LengthBeyond32Bits", "5073c38fffffffff7f3101", STREAM_ERROR},
        BadBlockCase{"SequenceWithLetter", Block(LongElem(13, "12a")), MESSAGE_PARSEFAILED},
        BadBlockCase{"DoubleMinus", Block(LongElem(13, "--1")), MESSAGE_PARSEFAILED},
        BadBlockCase{"PlusSign", Block(LongElem(13, "+5")), MESSAGE_PARSEFAILED},
        BadBlockCase{"MinusAlone", Block(LongElem(7, "-")), MESSAGE_PARSEFAILED},
        BadBlockCase{"BeyondSigned32", Block(LongElem(13, "99999999999")), MESSAGE_PARSEFAILED},
        BadBlockCase{"SequenceAboveSignedRange", Block(LongElem(13, "2147483648")), MESSAGE_PARSEFAILED},
        BadBlockCase{"SessionBeyondUnsigned32", Block(LongElem(12, "4294967296")), MESSAGE_PARSEFAILED},
        BadBlockCase{"SessionBelowSigned32", Block(LongElem(12, "-2147483649")), MESSAGE_PARSEFAILED},
        BadBlockCase{"IntegerTextTooLong", Block(LongElem(13, std::string(40, '0'))), MESSAGE_PARSEFAILED},
        BadBlockCase{"StatusSequenceWithLetter", Block("55" + LongElem(50, "1") + LongElem(13, "12a") + "01"),
                     MESSAGE_PARSEFAILED},
        BadBlockCase{"TenKilobyteGID", Block(LongElem(51, std::string(10240, '7'))), MESSAGE_PARSEFAILED},
        BadBlockCase{"GIDOfSixtyFiveBytes", Block(LongElem(51, std::string(65, '7'))), MESSAGE_PARSEFAILED},
        BadBlockCase{"GIDOfSixtyFourBytes", Block(LongElem(51, std::string(64, '7'))), 0},
        BadBlockCase{"NulInsideGID", Block(LongElem(51, std::string("2147\0" "483648", 11))), MESSAGE_PARSEFAILED},
        BadBlockCase{"NulInsideStatusGID", Block("55" + LongElem(50, "1") + LongElem(51, std::string("1\0" "2", 3)) +
                                                 "01"),
                     MESSAGE_PARSEFAILED},
        BadBlockCase{"ServerStatusStringOfOneKilobyte", Block(LongElem(38, std::string(1024, 's'))), 0},
        BadBlockCase{"ServerStatusStringAboveOneKilobyte", Block(LongElem(38, std::string(1025, 's'))),
                     MESSAGE_PARSEFAILED},
        BadBlockCase{"UnclosedStatus", "50" "55" + LongElem(50, "1") + "01", XML_TAGBLOCKFORMAT},
        BadBlockCase{"AttributeToken", "d001", MESSAGE_BADFORMAT}),
    [](const testing::TestParamInfo<BadBlockCase>& info) { return std::string(info.param.name); });

TEST(MalformedBlockTest, BytesAfterTheRootAreIgnored)
{
    std::unique_ptr<CMessage> msg;
    // The root's closing 01 ends the parse, so ffff is not taken for further tokens.
    ASSERT_EQ(Parse(Block(LongElem(13, "4")) + "ffff", &msg), 0);
    EXPECT_EQ(msg->GetHeader()->m_Sequence, 4);
}

TEST(MalformedBlockTest, IntegersMayEndInNulPadding)
{
    std::unique_ptr<CMessage> msg;
    // The explicit length 3 keeps the NUL in the content; without it the string would stop at
    // "42".
    ASSERT_EQ(Parse(Block(LongElem(13, std::string("42\0", 3))), &msg), 0);
    EXPECT_EQ(msg->GetHeader()->m_Sequence, 42);
}
