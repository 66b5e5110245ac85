// Both parsers read what the network delivers: malformed, truncated and
// hostile documents must end in a result code, never in a crash, an
// overrun, an endless loop, a leak or an allocation the input does not back.
// Under the sanitizers every case here also checks memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../io/SourceStream.h"
#include "BinaryXMLParser.h"
#include "BinaryXMLWriter.h"
#include "BufferedInputStream.h"
#include "DataInputStream.h"
#include "MarkedInputStream.h"
#include "MixedReads.h"
#include "RecordingHandler.h"
#include "XMLParser.h"
#include "XMLWriter.h"

namespace {

// Hexadecimal digits, spaces between tokens ignored.
std::string Bytes(std::string hex)
{
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(strtol(hex.substr(i, 2).c_str(), nullptr, 16));
    return bytes;
}

std::string Repeat(const std::string& text, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += text;
    return out;
}

// n attributes of distinct names, each with a leading space.
std::string ManyAttributes(int n)
{
    std::string text;
    for (int i = 0; i < n; ++i)
        text += " a" + std::to_string(i) + "='v'";
    return text;
}

struct BadDocument {
    const char* name;
    std::string bytes;
    DSRESULT expected;
};

// Parses over a byte-array stream and over a plain source made markable;
// both must give the same answer.
DSRESULT ParseText(const std::string& document, DSRESULT* overSource)
{
    TestDTDs dtds;
    CRecordingHandler arrayHandler(&dtds.main, &dtds.other);
    CByteArray array = ArrayOf(document);
    CByteArrayInputStream arrayIn(&array);
    DSRESULT result = CXMLParser(&arrayIn, &arrayHandler).ParseAll();

    CRecordingHandler sourceHandler(&dtds.main, &dtds.other);
    CSourceStream source(document);
    CMarkedInputStream marked(&source);
    *overSource = CXMLParser(&marked, &sourceHandler).ParseAll();
    return result;
}

DSRESULT ParseBinary(const std::string& document, DSRESULT* overSource)
{
    TestDTDs dtds;
    CRecordingHandler arrayHandler(&dtds.main, &dtds.other);
    CByteArray array = ArrayOf(document);
    CByteArrayInputStream arrayIn(&array);
    DSRESULT result = CBinaryXMLParser(&arrayIn, &arrayHandler).ParseAll();

    CRecordingHandler sourceHandler(&dtds.main, &dtds.other);
    CSourceStream source(document);
    *overSource = CBinaryXMLParser(&source, &sourceHandler).ParseAll();
    return result;
}

class MalformedTextTest : public testing::TestWithParam<BadDocument> {};

TEST_P(MalformedTextTest, EndsWithItsCode)
{
    DSRESULT overSource = -1;
    EXPECT_EQ(ParseText(GetParam().bytes, &overSource), GetParam().expected);
    EXPECT_EQ(overSource, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, MalformedTextTest,
    testing::Values(BadDocument{"UnterminatedTag", "<root", STREAM_EOF},
                    BadDocument{"TextRunsToTheEnd", "<root>text", STREAM_EOF},
                    BadDocument{"OnlyText", "hello", STREAM_EOF}, BadDocument{"LoneOpening", "<root>x<", STREAM_EOF},
                    BadDocument{"WrongEnd", "<root></item>", XML_TAGBLOCKFORMAT},
                    BadDocument{"UnknownEnd", "<root></nope>", XML_DTDERROR},
                    BadDocument{"EndWithoutStart", "</root>", SYSTEM_STACKEMPTY},
                    BadDocument{"ExtraEnd", "<root></root></root>", SYSTEM_STACKEMPTY},
                    BadDocument{"ContentOutsideElements", "text<root/>", XML_TAGBLOCKFORMAT},
                    BadDocument{"UnknownNamespace", "<root xmlns='urn:nope'/>", XML_NULLDTD},
                    BadDocument{"NegativeSize", "<root xmlsize='-1'>x</root>", XML_TAGBLOCKFORMAT},
                    BadDocument{"SizeBeyond32Bits", "<root xmlsize='4294967296'>x</root>", XML_TAGBLOCKFORMAT},
                    BadDocument{"SizeOfManyDigits", "<root xmlsize='000000000001'>x</root>", XML_TAGBLOCKFORMAT},
                    BadDocument{"SizeBeyondTheInput", "<root xmlsize='2147483647'>abc</root>", XML_TAGBLOCKFORMAT},
                    BadDocument{"SizeNotANumber", "<root xmlsize='12a'>x</root>", XML_TAGBLOCKFORMAT},
                    BadDocument{"SizeWithoutContent", "<root xmlsize='3'>", XML_TAGBLOCKFORMAT},
                    BadDocument{"UnknownStart", "<nope></nope>", XML_DTDERROR},
                    BadDocument{"UnknownEmpty", "<nope/>", XML_BADCODEPAGE},
                    BadDocument{"NulInName", std::string("<ro\0ot/>", 8), XML_BADCODEPAGE},
                    BadDocument{"Unclosed", "<root><item>x</item>", XML_TAGBLOCKFORMAT},
                    BadDocument{"TooDeep", Repeat("<item>", 300), XML_TAGBLOCKFORMAT},
                    BadDocument{"TooManyAttributes", "<root" + ManyAttributes(257) + "/>", XML_TAGBLOCKFORMAT},
                    BadDocument{"TooManyInAnEndTag", "<root></root" + ManyAttributes(257) + ">", XML_TAGBLOCKFORMAT},
                    BadDocument{"UnquotedChain", "<root " + Repeat("a=", 100) + std::string(1 << 16, 'x') + "/>",
                                XML_TAGBLOCKFORMAT},
                    BadDocument{"CDATAUnterminated", "<root><![CDATA[x", STREAM_EOF},
                    BadDocument{"CDATAWithoutClose", "<root><![CDATA[x]]", STREAM_EOF},
                    BadDocument{"CommentUnterminated", "<root><!-- x", STREAM_EOF},
                    BadDocument{"HeaderUnterminated", "<?xml version='1.0'", STREAM_EOF},
                    // Oddities that still make a document.
                    BadDocument{"UnterminatedQuote", "<root a='x/>", 0},
                    BadDocument{"AsDeepAsAllowed", Repeat("<item>", 256) + Repeat("</item>", 256), 0},
                    BadDocument{"AsManyAttributesAsAllowed", "<root" + ManyAttributes(256) + "/>", 0},
                    BadDocument{"Empty", "", 0}, BadDocument{"OnlyWhiteSpace", " \r\n\t\x1c", 0}),
    [](const testing::TestParamInfo<BadDocument>& info) { return info.param.name; });

TEST(MalformedTextHandlerTest, NoDTDToLookNamesUpIn)
{
    CRecordingHandler none(nullptr);
    CByteArray array = ArrayOf("<root/>");
    CByteArrayInputStream in(&array);
    EXPECT_EQ(CXMLParser(&in, &none).ParseAll(), XML_NULLDTD);
    CByteArray end = ArrayOf("</root>");
    CByteArrayInputStream endIn(&end);
    EXPECT_EQ(CXMLParser(&endIn, &none).ParseAll(), XML_NULLDTD);
}

TEST(MalformedTextHandlerTest, StreamWithoutMarks)
{
    TestDTDs dtds;
    CRecordingHandler handler(&dtds.main);
    CSourceStream plain("<root/>");
    EXPECT_NE(CXMLParser(&plain, &handler).ParseAll(), 0);
    EXPECT_TRUE(handler.m_Lines.empty());
}

class MalformedBinaryTest : public testing::TestWithParam<BadDocument> {};

TEST_P(MalformedBinaryTest, EndsWithItsCode)
{
    DSRESULT overSource = -1;
    EXPECT_EQ(ParseBinary(GetParam().bytes, &overSource), GetParam().expected);
    EXPECT_EQ(overSource, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, MalformedBinaryTest,
    testing::Values(BadDocument{"SwitchPageTruncated", Bytes("00"), STREAM_EOF},
                    BadDocument{"UnknownPage", Bytes("000945"), XML_NULLDTD},
                    BadDocument{"EndWithoutStart", Bytes("01"), SYSTEM_STACKEMPTY},
                    BadDocument{"ExtraEnd", Bytes("450101"), SYSTEM_STACKEMPTY},
                    BadDocument{"OpaqueOutsideElements", Bytes("c30161"), XML_TAGBLOCKFORMAT},
                    BadDocument{"InlineOutsideElements", Bytes("036100"), XML_TAGBLOCKFORMAT},
                    BadDocument{"InlineUnterminated", Bytes("45036162"), STREAM_EOF},
                    BadDocument{"OpaqueLengthMissing", Bytes("45c3"), STREAM_EOF},
                    BadDocument{"OpaqueLengthTruncated", Bytes("45c381"), STREAM_EOF},
                    BadDocument{"OpaqueLengthOfSixBytes", Bytes("45c3808080808001"), STREAM_ERROR},
                    BadDocument{"OpaqueLengthBeyond32Bits", Bytes("45c39080808000"), STREAM_ERROR},
                    BadDocument{"OpaqueOfFourGigabytes", Bytes("45c38fffffff7f61"), STREAM_ERROR},
                    BadDocument{"OpaqueOfTwoGigabytes", Bytes("45c387ffffff7f61"), STREAM_ERROR},
                    BadDocument{"OpaqueShort", Bytes("45c305616201"), STREAM_ERROR},
                    BadDocument{"Unclosed", Bytes("454601"), XML_TAGBLOCKFORMAT},
                    BadDocument{"TooDeep", Bytes(Repeat("45", 300)), XML_TAGBLOCKFORMAT},
                    // The global tokens this form leaves out (ENTITY, LITERAL,
                    // STR_T, EXT) read as tags.
                    BadDocument{"GlobalTokensAsTags", Bytes("450204c083010101"), SYSTEM_STACKEMPTY},
                    BadDocument{"GlobalTokensBalanced", Bytes("450204c0830101"), 0},
                    BadDocument{"AsDeepAsAllowed", Bytes(Repeat("45", 256) + Repeat("01", 256)), 0},
                    BadDocument{"Empty", "", 0}),
    [](const testing::TestParamInfo<BadDocument>& info) { return info.param.name; });

TEST(MalformedBinaryHeaderTest, HeaderCutShort)
{
    // Read only by a parser whose handler names no DTD.
    class CNoDefault : public CRecordingHandler {
    public:
        explicit CNoDefault(CDTDImplementor* dtd) : CRecordingHandler(nullptr) { m_DTDs.Add(dtd); }
        CDTDImplementor* CurrentDTD() override { return nullptr; }
    };
    TestDTDs dtds;
    struct Case {
        std::string bytes;
        DSRESULT expected;
    } cases[] = {{Bytes("020000"), 0},
                 {Bytes("0200006a10") + "-//TEST", STREAM_EOF},
                 {Bytes("0200006aff"), STREAM_EOF},
                 {Bytes("0200006a00 0001 4501"), 0}};
    for (const Case& c : cases) {
        CNoDefault handler(&dtds.main);
        CByteArray array = ArrayOf(c.bytes);
        CByteArrayInputStream in(&array);
        EXPECT_EQ(CBinaryXMLParser(&in, &handler).ParseAll(), c.expected);
        CByteArrayInputStream probeIn(&array);
        bool result = false;
        EXPECT_EQ(CBinaryXMLParser::ProbeRoot(&probeIn, &dtds.main, 5, &result), c.expected);
    }
}

TEST(MultiByteIntegerTest, FiveBytesAtMost)
{
    struct Case {
        std::string bytes;
        DSRESULT expected;
        uint32_t value;
    } cases[] = {{Bytes("00"), 0, 0},
                 {Bytes("7f"), 0, 127},
                 {Bytes("8100"), 0, 128},
                 {Bytes("819c20"), 0, 20000},
                 {Bytes("8fffffff7f"), 0, UINT32_MAX},
                 {Bytes("9080808000"), STREAM_ERROR, 0},
                 {Bytes("808080808000"), STREAM_ERROR, 0},
                 {Bytes("ff"), STREAM_EOF, 0},
                 {"", STREAM_EOF, 0}};
    for (const Case& c : cases) {
        CByteArray array = ArrayOf(c.bytes);
        CByteArrayInputStream in(&array);
        uint32_t value = 0;
        EXPECT_EQ(CBinaryXMLParser::ReadMultiByteInteger(&in, &value), c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(value, c.value);
        }
    }
}

// A deterministic mutation run: valid documents are damaged a few thousand
// times (bytes flipped, inserted, dropped, repeated, cut, or replaced by
// tokens the parsers treat specially) and parsed. The sanitizers catch any
// fault; the step count shows that every token consumes input.
class MutationSmokeTest : public testing::Test {
protected:
    std::string Mutate(std::string document, const std::vector<std::string>& dictionary)
    {
        int mutations = 1 + static_cast<int>(m_Random() % 6);
        for (int i = 0; i < mutations; ++i) {
            size_t at = document.empty() ? 0 : m_Random() % (document.size() + 1);
            switch (m_Random() % 6) {
                case 0:
                    if (at < document.size())
                        document[at] = static_cast<char>(document[at] ^ (1 << (m_Random() % 8)));
                    break;
                case 1:
                    document.insert(at, 1, static_cast<char>(m_Random() & 0xFF));
                    break;
                case 2:
                    document.erase(at, m_Random() % 8);
                    break;
                case 3:
                    if (at < document.size())
                        document.insert(at, document.substr(at, 1 + m_Random() % 16));
                    break;
                case 4:
                    document.resize(at);
                    break;
                default:
                    document.insert(at, dictionary[m_Random() % dictionary.size()]);
                    break;
            }
        }
        return document;
    }

    std::mt19937 m_Random{4};
    TestDTDs m_DTDs;
};

std::vector<std::string> TextSeeds(TestDTDs& dtds)
{
    CXMLWriter writer(&dtds.main, 64, 0, nullptr);
    CAttributeValues attributes;
    attributes.SetAt(10, new CMGString<char>("a<b&\"c'"));
    writer.WriteStartElementWithAttributes(&dtds.main, 5, &attributes);
    writer.WriteCStringElement(&dtds.main, 6, "sized <content>");
    writer.WriteIntElement(&dtds.other, 5, -7);
    writer.WriteStartElement(&dtds.main, 7);
    writer.WriteCDATA("1<2", 3);
    writer.WriteEndElement(&dtds.main, 7);
    writer.WriteEmptyElement(&dtds.main, 9);
    writer.WriteEndElement(&dtds.main, 5);
    std::unique_ptr<CByteArray> written(writer.GetOutputStream()->GetBytes());
    return {StringOf(*written), "<?xml version='1.0'?>\n<root x=1 y='2'>\n <item>t</item>\n</root>\n",
            "<root><list xmlsize='5'>12345</list><!-- c --></root>"};
}

TEST_F(MutationSmokeTest, TextParser)
{
    const std::vector<std::string> seeds = TextSeeds(m_DTDs);
    const std::vector<std::string> dictionary = {"<",
                                                 ">",
                                                 "</",
                                                 "/>",
                                                 "<![CDATA[",
                                                 "]]>",
                                                 "'",
                                                 "\"",
                                                 "=",
                                                 "&amp;",
                                                 "xmlns='urn:other'",
                                                 "xmlns='x'",
                                                 "xmlsize='2'",
                                                 "xmlsize='99999999'",
                                                 "<?",
                                                 "<item>",
                                                 "</item>",
                                                 "<root>"};
    for (int run = 0; run < 3000; ++run) {
        std::string document = Mutate(seeds[run % seeds.size()], dictionary);
        CRecordingHandler handler(&m_DTDs.main, &m_DTDs.other);
        CByteArray array = ArrayOf(document);
        CByteArrayInputStream arrayIn(&array);
        // Every third document comes through a plain stream made markable.
        CSourceStream source(document);
        CBufferedInputStream buffered(8, &source);
        CMarkedInputStream marked(&buffered);
        CXMLParser parser(run % 3 == 0 ? static_cast<CInputStream*>(&marked) : &arrayIn, &handler);
        if (run % 2 == 0) {
            parser.ParseAll();
            continue;
        }
        // One token a call: a document of n bytes cannot take more than
        // n + 1 calls.
        size_t steps = 0;
        while (!parser.IsFinished() && parser.Parse(0) == 0)
            ASSERT_LE(++steps, document.size() + 1) << document;
    }
}

TEST_F(MutationSmokeTest, BinaryParser)
{
    std::vector<std::string> seeds;
    for (bool header : {false, true}) {
        CBinaryXMLWriter writer(&m_DTDs.main, header, 64, 0, nullptr);
        CByteArray blob = ArrayOf(std::string(200, 'b'));
        writer.WriteStartElement(&m_DTDs.main, 5);
        writer.WriteCStringElement(&m_DTDs.main, 6, "text");
        writer.WriteIntElement(&m_DTDs.other, 5, -7);
        writer.WriteByteArrayElement(&m_DTDs.main, 12, &blob, true);
        writer.WriteEmptyElement(&m_DTDs.main, 9);
        writer.WriteEndElement(&m_DTDs.main, 5);
        std::unique_ptr<CByteArray> written(writer.GetOutputStream()->GetBytes());
        seeds.push_back(StringOf(*written));
    }
    seeds.push_back(Bytes("45 03616200 46 c300 01 01"));
    const std::vector<std::string> dictionary = {
        Bytes("00"), Bytes("0001"),         Bytes("0002"),         Bytes("01"),   Bytes("03"),
        Bytes("c3"), Bytes("c38fffffff7f"), Bytes("c3ffffffffff"), Bytes("c381"), Bytes("41"),
        Bytes("c1"), Bytes("45"),           Bytes("0200006a")};
    for (int run = 0; run < 3000; ++run) {
        std::string document = Mutate(seeds[run % seeds.size()], dictionary);
        CRecordingHandler handler(&m_DTDs.main, &m_DTDs.other);
        CByteArray array = ArrayOf(document);
        CByteArrayInputStream in(&array);
        std::unique_ptr<CBinaryXMLParser> parser(run % 3 == 0 ? CBinaryXMLParser::Create(&in, &handler, &m_DTDs.main, 5)
                                                              : new CBinaryXMLParser(&in, &handler));
        if (!parser)
            continue;
        size_t steps = 0;
        while (!parser->IsFinished() && parser->Parse(0) == 0)
            ASSERT_LE(++steps, document.size() + 1);
    }
}

TEST_F(MutationSmokeTest, DataInputStream)
{
    const std::string seed = Bytes("0003616263 00000004deadbeef 7fffffff fffe 01 00000000");
    const std::vector<std::string> dictionary = {Bytes("ffffffff"), Bytes("7fffffff"), Bytes("80000000"), Bytes("ffff"),
                                                 Bytes("0000")};
    for (int run = 0; run < 3000; ++run) {
        std::string bytes = Mutate(seed, dictionary);
        CSourceStream source(bytes);
        CDataInputStream in(&source);
        DSRESULT result = 0;
        for (int step = 0; result == 0 && !in.IsAtEnd(); ++step) {
            ASSERT_LE(step, static_cast<int>(bytes.size()));
            result = ReadOneOfEachKind(in, static_cast<unsigned>(run + step));
        }
    }
}

}  // namespace
