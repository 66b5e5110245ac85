// The frame reader: well-formed frames, and everything a hostile or broken
// gateway may send. A bad frame ends in its code, hands no partial value
// on and reads nothing past the failing field.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "AllocationWatch.h"
#include "ByteArrayOutputStream.h"
#include "FramePipe.h"
#include "IPPipeParser.h"
#include "IPPipeWriter.h"
#include "RecordingImplementor.h"

namespace {

// Four magic bytes, a two-byte length of 0x000A and ten bytes of items: 16 bytes in all.
const char kPing600[] = "3C3A293E000A0003504E470003363030";

struct Outcome {
    DSRESULT result;
    CRecordingImplementor record;
    std::string log;
    size_t consumed;
};

// One Outcome may serve several calls: each call overwrites result, log and consumed, and the
// parser resets the record. failure is the code the pipe gives when its bytes run out, which tells
// an ended stream from a refused frame.
void ParseInto(Outcome& outcome, const std::string& bytes, DSRESULT failure = SOCKET_EOF)
{
    CFramePipe pipe(bytes, failure);
    CIPPipeInputStream in(&pipe);
    CStringBuffer<char> log;
    outcome.result = CIPPipeParser::Parse(in, outcome.record, &log);
    outcome.log = log.GetPointer();
    outcome.consumed = pipe.Consumed();
}

// A frame of the given items (already encoded) behind a length field.
std::string Frame(const std::string& items)
{
    // The length counts the items only: 10 bytes of items make a frame of 4 + 2 + 10 = 16. The
    // items are not checked, so a test can put broken ones behind a correct length.
    CByteArrayOutputStream out;
    CIPPipeWriter::WriteLength(out, static_cast<long>(items.size()));
    std::unique_ptr<CByteArray> length(out.ToByteArray());
    return "<:)>" + BytesOf(length.get()) + items;
}

// Name and value each follow their own length, so Item("PNG", "600") takes 2 + 3 + 2 + 3 = 10
// bytes. A container is the same with encoded items as its value, which is why calls can be
// nested.
std::string Item(const std::string& name, const std::string& value)
{
    CByteArrayOutputStream out;
    CIPPipeWriter::WriteLength(out, static_cast<long>(name.size()));
    out.Write(name.data(), static_cast<long>(name.size()));
    CIPPipeWriter::WriteLength(out, static_cast<long>(value.size()));
    out.Write(value.data(), static_cast<long>(value.size()));
    std::unique_ptr<CByteArray> bytes(out.ToByteArray());
    return BytesOf(bytes.get());
}

// k containers around one value.
std::string Nested(int k)
{
    // Built from the inside out: this item is 8 bytes and each CON around it adds 7, so
    // Nested(100) is 708 bytes.
    std::string items = Item("PNG", "1");
    for (int i = 0; i < k; ++i)
        items = Item("CON", items);
    return items;
}

TEST(ParserTest, PingFrame)
{
    Outcome o;
    ParseInto(o, FromHex(kPing600));
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(o.record.Text(), "PNG=363030");
    EXPECT_EQ(o.record.Resets(), 1);
    EXPECT_EQ(o.log, "PNG[] ");
    EXPECT_EQ(o.consumed, 16u);
}

TEST(ParserTest, ReadsOneFrameAndStopsAtItsEnd)
{
    // The items come to 27 + 8 = 35 bytes, so this frame is 41 long. The 16 bytes of the second
    // frame must stay in the pipe.
    std::string first = Frame(Item("CON", Item("STAT", "0") + Item("SVR", "host")) + Item("PNG", "5"));
    Outcome o;
    ParseInto(o, first + FromHex(kPing600));
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(o.record.Text(), "CON(STAT=30,SVR=686F7374),PNG=35");
    EXPECT_EQ(o.consumed, first.size());
}

TEST(ParserTest, LongLengthFormsReadExactly)
{
    // 0xFFFF in a two-byte length announces a four-byte one, so 65534 is the last size the short
    // form can hold. The enclosing MSG is past that in all three rounds.
    for (size_t size : {65534u, 65535u, 70000u}) {
        std::string value(size, 'v');
        value[size - 1] = 'z';
        Outcome o;
        ParseInto(o, Frame(Item("MSG", Item("DAT", value))));
        ASSERT_EQ(o.result, 0) << size;
        ASSERT_EQ(o.record.Items().size(), 2u);
        EXPECT_EQ(o.record.Items()[1].value, value);
        EXPECT_EQ(o.record.Items()[1].valueLength, static_cast<long>(size));
    }
}

TEST(ParserTest, NestingUpToTheLimit)
{
    Outcome o;
    // The frame itself takes one level, so the limit leaves room for kMaxNestingDepth - 1
    // containers; one more is refused.
    ParseInto(o, Frame(Nested(CIPPipeParser::kMaxNestingDepth - 1)));
    EXPECT_EQ(o.result, 0);
    ParseInto(o, Frame(Nested(CIPPipeParser::kMaxNestingDepth)));
    EXPECT_EQ(o.result, IPPIPE_INCOMPLETEDATA);
    // The frame's own depth is released after the failure.
    ParseInto(o, Frame(Nested(3)));
    EXPECT_EQ(o.result, 0);
}

struct BadFrame {
    const char* label;
    std::string bytes;
    DSRESULT result;
    size_t consumed;    // bytes read when it failed
    const char* log;    // expected in the log, or null
};

class MalformedFrameTest : public ::testing::TestWithParam<BadFrame> {};

TEST_P(MalformedFrameTest, FailsWithItsCodeAtTheFailingField)
{
    const BadFrame& bad = GetParam();
    AllocationWatch watch;
    Outcome o;
    ParseInto(o, bad.bytes);
    EXPECT_EQ(o.result, bad.result);
    EXPECT_EQ(o.consumed, bad.consumed);
    if (bad.log) {
        EXPECT_NE(o.log.find(bad.log), std::string::npos) << o.log;
    }
    for (const auto& item : o.record.Items())
        EXPECT_EQ(item.readLength, item.valueLength);
    // FrameLongerThanArrives declares a value of 0x00FFFFF0 bytes, nearly 16 MiB, and sends one. A
    // parser that reserved the declared size at once would break this bound.
    EXPECT_LT(watch.Largest(), 256u * 1024) << "an allocation the input does not back";
#ifdef CORVANE_ALLOCATION_HOOKS
    // The watch sees the first step of a long value, so it does watch.
    if (bad.result == SOCKET_EOF) {
        EXPECT_GE(watch.Largest(), 64u * 1024);
    }
#endif
}

std::string Magic(const char* hex)
{
    return FromHex(hex);
}

// The consumed column adds up the fields read before the refusal. NameBeyondFrame stops at 4 + 2 +
// 2 = 8: of the frame's 4 bytes the name length takes 2, and a name of 3 cannot fit in the 2 left.
// In LongLengthFieldPastFrame the 0xFFFF marker uses up the frame, so the four bytes behind it are
// not read. OversizeFrame is one above the length FrameLongerThanArrives gets accepted.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedFrameTest,
    ::testing::Values(
        BadFrame{"WrongMagic", Magic("3C3A283E000A0003504E470003363030"), IPPIPE_INVALIDHEADER, 4,
                 "Invalid Header=3C3A283E"},
        BadFrame{"HttpAnswer", "HTTP/1.1 200 OK\r\n", IPPIPE_INVALIDHEADER, 4, "Invalid Header=48545450"},
        BadFrame{"ZeroLength", Magic("3C3A293E0000"), IPPIPE_NODATA, 6, "taglen < 0:00000000"},
        BadFrame{"NegativeLength", Magic("3C3A293EFFFF80000000"), IPPIPE_NODATA, 10, "taglen < 0:80000000"},
        BadFrame{"OversizeFrame", Magic("3C3A293EFFFF01000001"), IPPIPE_INVALIDHEADER, 10, "frame too long:01000001"},
        BadFrame{"NameLengthZero", Magic("3C3A293E0004 0000 0000"), IPPIPE_INCOMPLETEDATA, 8,
                 "bad name length:namelen(0x00000000)available(0x00000002)"},
        BadFrame{"NameBeyondFrame", Magic("3C3A293E0004 0003 504E47 0001 36"), IPPIPE_INCOMPLETEDATA, 8,
                 "bad name length:namelen(0x00000003)available(0x00000002)"},
        BadFrame{"ValueLengthZero", Magic("3C3A293E0007 0003 504E47 0000"), IPPIPE_INCOMPLETEDATA, 13,
                 "read bad value len:valueLen(0x00000000)available(0x00000000)"},
        BadFrame{"ValueBeyondFrame", Magic("3C3A293E000A 0003 504E47 0009 363030"), IPPIPE_INCOMPLETEDATA, 13,
                 "read bad value len:valueLen(0x00000009)available(0x00000003)"},
        BadFrame{"NegativeValueLength", Magic("3C3A293E000E 0003 504E47 FFFFFFFFFFFF 363030"),
                 IPPIPE_INCOMPLETEDATA, 17, "valueLen(0xFFFFFFFF)"},
        BadFrame{"LengthFieldPastFrame", Magic("3C3A293E0001 0003 504E47"), IPPIPE_INCOMPLETEDATA, 6,
                 "available(0x00000001)"},
        BadFrame{"LongLengthFieldPastFrame", Magic("3C3A293E0007 0003 504E47 FFFF0000"), IPPIPE_INCOMPLETEDATA,
                 13, nullptr},
        BadFrame{"FrameLongerThanArrives", Magic("3C3A293EFFFF01000000 0003 444154 FFFF00FFFFF0 41"), SOCKET_EOF,
                 21, nullptr},
        BadFrame{"HundredDeep", Frame(Nested(100)), IPPIPE_INCOMPLETEDATA, Frame(Nested(100)).size(),
                 "nested too deep"}),
    [](const ::testing::TestParamInfo<BadFrame>& info) { return std::string(info.param.label); });

TEST(ParserTest, HundredDeepReadsNoFurtherThanItsFrame)
{
    // In the table this frame is the whole input, so its count cannot show a read past the end.
    // With a second frame behind it, a count of exactly 714 does.
    std::string frame = Frame(Nested(100));
    Outcome o;
    ParseInto(o, frame + FromHex(kPing600));
    EXPECT_EQ(o.result, IPPIPE_INCOMPLETEDATA);
    EXPECT_EQ(o.consumed, frame.size());
}

TEST(ParserTest, TruncationAtEveryOffset)
{
    std::string frame = Frame(Item("CON", Item("STAT", "0") + Item("DEF", Item("CRED2", Item("PART", "u")))) +
                              Item("NFY", std::string(300, 'n')));
    // The last cut is one byte short of the whole frame, so every round must fail; cut 0 is a
    // stream that ends before the magic.
    for (size_t cut = 0; cut < frame.size(); ++cut) {
        Outcome o;
        ParseInto(o, frame.substr(0, cut));
        EXPECT_NE(o.result, 0) << cut;
        EXPECT_LE(o.consumed, cut);
        for (const auto& item : o.record.Items())
            EXPECT_EQ(item.readLength, item.valueLength) << cut;
    }
}

TEST(ParserTest, TruncatedLongValueIsNeverHandedOn)
{
    std::string frame = Frame(Item("HDR", "h") + Item("DAT", std::string(200000, 'd')));
    // Of the 200000 value bytes, 199999, 130000 and 50000 arrive. Both failure codes must come
    // back as the pipe gave them, not replaced by one of the parser's own.
    for (size_t cut : {frame.size() - 1, frame.size() - 70000, frame.size() - 150000}) {
        for (DSRESULT failure : {SOCKET_EOF, 256}) {
            Outcome o;
            ParseInto(o, frame.substr(0, cut), failure);
            EXPECT_EQ(o.result, failure);
            ASSERT_EQ(o.record.Items().size(), 1u) << "only the whole HDR";
            EXPECT_EQ(o.record.Items()[0].name, "HDR");
        }
    }
}

TEST(ParserTest, ContainerValuesReadOverAnArrayStream)
{
    // Inside a container the items must fill the value exactly.
    struct {
        std::string value;
        DSRESULT result;
    } cases[] = {
        {Item("STAT", "0"), 0},
        {Item("STAT", "0") + FromHex("00"), IPPIPE_INCOMPLETEDATA},
        {Item("STAT", "0").substr(0, 6), IPPIPE_INCOMPLETEDATA},
        {FromHex("0003 535441 FFFF00"), IPPIPE_INCOMPLETEDATA},
    };
    // The outer frame is well formed in each case, so a failure comes from inside the container: a
    // byte left over after STAT, a name with no value length, and a long length cut after one of
    // its four bytes.
    for (const auto& c : cases) {
        Outcome o;
        ParseInto(o, Frame(Item("CON", c.value)));
        EXPECT_EQ(o.result, c.result) << ToHex(c.value);
    }
}

}  // namespace
