// The binary form: writer bytes against sequences worked out by hand from
// the WBXML 1.2 format and against a Python encoder written from it, the
// parser's reading of every token, and round trips.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../io/SourceStream.h"
#include "BinaryXMLParser.h"
#include "BinaryXMLWriter.h"
#include "FileText.h"
#include "MarkedInputStream.h"
#include "RecordingHandler.h"

namespace {

using Lines = std::vector<std::string>;

std::string Hex(const std::string& bytes)
{
    std::string hex;
    char digits[3];
    for (unsigned char c : bytes) {
        snprintf(digits, sizeof digits, "%02x", c);
        hex += digits;
    }
    return hex;
}

// Hexadecimal digits, spaces between tokens ignored.
std::string Bytes(std::string hex)
{
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(strtol(hex.substr(i, 2).c_str(), nullptr, 16));
    return bytes;
}

std::string Written(const CGenericWriter& writer)
{
    const CByteArrayOutputStream* out = writer.GetOutputStream();
    return std::string(reinterpret_cast<const char*>(out->GetData()), static_cast<size_t>(writer.GetByteCount()));
}

const char kMainId[] = "-//TEST//DTD T 1.0//EN";

class BinaryWriterTest : public testing::Test {
protected:
    TestDTDs m_DTDs;
};

// Worked out by hand: version 0x02 (1.2); public identifier 0 (it is in the
// string table) and its string-table index 0; charset mb_u_int32 106
// (UTF-8); string-table length 22; the table; then the body: root (5) and
// item (6) with content (| 0x40), OPAQUE (0xC3) of 3 bytes, END (0x01),
// empty name (7), END.
TEST_F(BinaryWriterTest, HeaderAndBodyAsTheFormatDefinesThem)
{
    CBinaryXMLWriter writer(&m_DTDs.main, true, 8, 0, nullptr);
    ASSERT_EQ(writer.WriteStartElement(&m_DTDs.main, 5), 0);
    ASSERT_EQ(writer.WriteStartElement(&m_DTDs.main, 6), 0);
    ASSERT_EQ(writer.WriteText("abc", 3), 0);
    ASSERT_EQ(writer.WriteEndElement(&m_DTDs.main, 6), 0);
    ASSERT_EQ(writer.WriteEmptyElement(&m_DTDs.main, 7), 0);
    ASSERT_EQ(writer.WriteEndElement(&m_DTDs.main, 5), 0);
    EXPECT_EQ(Hex(Written(writer)), Hex(Bytes("020000 6a 16") + kMainId + Bytes("45 46 c3 03 616263 01 07 01")));
}

TEST_F(BinaryWriterTest, SwitchPageBeforeAnyTokenOfAnotherDTD)
{
    CByteArrayOutputStream out;
    CBinaryXMLWriter writer(&m_DTDs.main, false, 0, &out);
    ASSERT_EQ(writer.WriteEmptyElement(&m_DTDs.other, 6), 0);
    ASSERT_EQ(writer.WriteStartElement(&m_DTDs.main, 5), 0);
    ASSERT_EQ(writer.WriteIntElement(&m_DTDs.other, 5, 9), 0);
    ASSERT_EQ(writer.WriteEndElement(&m_DTDs.main, 5), 0);
    // SWITCH_PAGE (0x00) and the page go before the END of another DTD too.
    EXPECT_EQ(Hex(Written(writer)), Hex(Bytes("0002 06 0001 45 0002 45 c30139 01 0001 01")));

    CBinaryXMLWriter own(&m_DTDs.main, false, 0, 0, nullptr);
    ASSERT_EQ(own.WriteEmptyElement(&m_DTDs.main, 9), 0);
    EXPECT_EQ(Hex(Written(own)), "09");
}

TEST_F(BinaryWriterTest, OpaqueLengthsAsMultiByteIntegers)
{
    struct Case {
        long length;
        const char* encoded;
    } cases[] = {{0, "00"},     {1, "01"},       {127, "7f"},       {128, "8100"},
                 {300, "822c"}, {16383, "ff7f"}, {16384, "818000"}, {20000, "819c20"}};
    for (const Case& c : cases) {
        CBinaryXMLWriter writer(&m_DTDs.main, false, 0, 0, nullptr);
        std::string data(static_cast<size_t>(c.length), 'x');
        ASSERT_EQ(writer.WriteBytes(reinterpret_cast<const unsigned char*>(data.data()), c.length), 0);
        EXPECT_EQ(Hex(Written(writer)), "c3" + std::string(c.encoded) + Hex(data)) << c.length;
    }
}

TEST_F(BinaryWriterTest, NumbersStreamsAndTextAllTravelAsOpaque)
{
    CBinaryXMLWriter writer(&m_DTDs.main, false, 0, 0, nullptr);
    ASSERT_EQ(writer.WriteInteger(-5), 0);
    ASSERT_EQ(writer.WriteUnsigned(4000000000UL), 0);
    ASSERT_EQ(writer.WriteCDATA("<c>", 3), 0);
    ASSERT_EQ(writer.WriteCDATABytes(reinterpret_cast<const unsigned char*>("d"), 1), 0);
    std::string streamed(600, 's');
    CSourceStream source(streamed);
    ASSERT_EQ(writer.WriteStream(&source), 0);
    // Copied in chunks of 256 bytes.
    EXPECT_EQ(source.m_Reads, (std::vector<long>{256, 256, 88}));
    EXPECT_EQ(Hex(Written(writer)),
              Hex(Bytes("c3022d35 c30a") + "4000000000" + Bytes("c3033c633e c30164 c38458") + streamed));
    // A size announced for text has no place in this form.
    CBinaryXMLWriter sized(&m_DTDs.main, false, 0, 0, nullptr);
    ASSERT_EQ(sized.WriteCStringElement(&m_DTDs.main, 6, "hi"), 0);
    EXPECT_EQ(Hex(Written(sized)), "46c302686901");
}

TEST_F(BinaryWriterTest, RefusesNumbersThatReadBackAsOtherTokens)
{
    CBinaryXMLWriter writer(&m_DTDs.main, false, 0, 0, nullptr);
    EXPECT_EQ(writer.WriteStartElement(&m_DTDs.main, 64), XML_DTDERROR);
    EXPECT_EQ(writer.WriteStartElement(&m_DTDs.main, -1), XML_DTDERROR);
    EXPECT_EQ(writer.WriteStartElement(&m_DTDs.main, 1), XML_DTDERROR);
    EXPECT_EQ(writer.WriteEmptyElement(&m_DTDs.main, 0), XML_DTDERROR);
    EXPECT_EQ(writer.WriteEmptyElement(&m_DTDs.main, 3), XML_DTDERROR);
    EXPECT_EQ(writer.GetByteCount(), 0);
    EXPECT_EQ(writer.WriteStartElement(&m_DTDs.main, 63), 0);
    EXPECT_EQ(writer.WriteStartElement(&m_DTDs.main, 3), 0);
    EXPECT_EQ(Hex(Written(writer)), "7f43");
}

// A handler that knows both test DTDs.
class BinaryParserTest : public testing::Test {
protected:
    DSRESULT Parse(const std::string& document, long count = -1)
    {
        m_Array = ArrayOf(document);
        m_In.reset(new CByteArrayInputStream(&m_Array));
        m_Parser.reset(new CBinaryXMLParser(m_In.get(), &m_Handler));
        return m_Parser->Parse(count);
    }

    TestDTDs m_DTDs;
    CRecordingHandler m_Handler{&m_DTDs.main, &m_DTDs.other};
    CByteArray m_Array;
    std::unique_ptr<CByteArrayInputStream> m_In;
    std::unique_ptr<CBinaryXMLParser> m_Parser;
};

TEST_F(BinaryParserTest, ReadsEveryTokenKind)
{
    ASSERT_EQ(Parse(Bytes("45 46 03616200 01 47 c3022d35 01 0002 06 45 c300 01 0001 88 49 c1 41")), 0);
    EXPECT_EQ(m_Handler.m_Lines, (Lines{"7:6 =\"ab\"", "7:7 =\"-5\"", "8:6!", "8:5 =\"\"", "7:8!", "7:9!", "7:5!"}));
    EXPECT_TRUE(m_Parser->IsFinished());
}

TEST_F(BinaryParserTest, InlineStringThenEnd)
{
    ASSERT_EQ(Parse(Bytes("45 03616200 01")), 0);
    EXPECT_EQ(m_Handler.m_Lines, (Lines{"7:5 =\"ab\""}));
}

TEST_F(BinaryParserTest, CountsEveryToken)
{
    ASSERT_EQ(Parse(Bytes("45 0002 06 0001 01"), 0), 0);
    EXPECT_EQ(m_Handler.OpenTags(), 1u);
    ASSERT_EQ(m_Parser->Parse(1), 0);
    EXPECT_EQ(m_Handler.m_Lines, (Lines{"8:6!"}));
    EXPECT_FALSE(m_Parser->IsFinished());
    ASSERT_EQ(m_Parser->Parse(-1), 0);
    EXPECT_EQ(m_Handler.m_Lines.size(), 2u);
    EXPECT_TRUE(m_Parser->IsFinished());
}

TEST_F(BinaryParserTest, StopsWhenTheHandlerIsDone)
{
    m_Handler.m_DoneAt = 6;
    ASSERT_EQ(Parse(Bytes("45 46 01 47 01")), 0);
    EXPECT_EQ(m_Handler.m_Lines, (Lines{"7:6!"}));
    EXPECT_TRUE(m_Parser->IsFinished());
}

TEST_F(BinaryParserTest, ReadsTheHeaderWhenTheHandlerHasNoDTD)
{
    // Without a DTD of its own the handler learns the public identifier from
    // the header, which selects among DTDs of the same page.
    class CNoDefault : public CRecordingHandler {
    public:
        CNoDefault(CDTDImplementor* a, CDTDImplementor* b) : CRecordingHandler(nullptr)
        {
            m_DTDs.Add(a);
            m_DTDs.Add(b);
        }
        CDTDImplementor* CurrentDTD() override { return nullptr; }
    };
    CDTDImplementor samePage("urn:same", "-//TEST//DTD S 1.0//EN", 1, 9);
    samePage.AddTag("only", 5);
    CNoDefault handler(&samePage, &m_DTDs.main);
    std::string document = Bytes("020000 6a 16") + kMainId + Bytes("0001 45 01");
    CByteArray array = ArrayOf(document);
    CByteArrayInputStream in(&array);
    CBinaryXMLParser parser(&in, &handler);
    ASSERT_EQ(parser.ParseAll(), 0);
    EXPECT_EQ(handler.m_Lines, (Lines{"7:5!"}));

    // An element before any page names no document type.
    CNoDefault lost(&samePage, &m_DTDs.main);
    CByteArray body = ArrayOf(Bytes("4501"));
    CByteArrayInputStream bodyIn(&body);
    CBinaryXMLParser bodyParser(&bodyIn, &lost);
    EXPECT_EQ(bodyParser.ParseAll(), XML_NULLDTD);
}

TEST_F(BinaryParserTest, HandlerMayReadOpaqueItself)
{
    class COpaqueReader : public CRecordingHandler {
    public:
        using CRecordingHandler::CRecordingHandler;
        bool WantsOpaqueStream() override { return true; }
        DSRESULT ReadOpaque(CInputStream* in, long length) override
        {
            m_Lengths.push_back(length);
            return in->Skip(length, nullptr);
        }
        std::vector<long> m_Lengths;
    };
    COpaqueReader handler(&m_DTDs.main);
    CByteArray array = ArrayOf(Bytes("45 c38100") + std::string(128, 'z') + Bytes("01"));
    CByteArrayInputStream in(&array);
    CBinaryXMLParser parser(&in, &handler);
    ASSERT_EQ(parser.ParseAll(), 0);
    EXPECT_EQ(handler.m_Lengths, (std::vector<long>{128}));
    EXPECT_EQ(handler.m_Lines, (Lines{"7:5!"}));
}

TEST_F(BinaryParserTest, CreateProbesTheRoot)
{
    struct Case {
        std::string document;
        bool expected;
        long bodyAt;
    };
    const std::string header = Bytes("020000 6a 16") + kMainId;
    for (const Case& c : std::vector<Case>{{header + Bytes("4501"), true, 27},
                                           {header + Bytes("4601"), false, 27},
                                           {Bytes("0001 4501"), true, 0},
                                           {Bytes("0002 4501"), false, 0},
                                           {Bytes("05"), true, 0},
                                           {"", false, 0}}) {
        CByteArray array = ArrayOf(c.document);
        CByteArrayInputStream in(&array);
        bool result = !c.expected;
        ASSERT_EQ(CBinaryXMLParser::ProbeRoot(&in, &m_DTDs.main, 5, &result), 0) << Hex(c.document);
        EXPECT_EQ(result, c.expected) << Hex(c.document);
        long position = -1;
        in.GetPosition(&position);
        EXPECT_EQ(position, c.bodyAt) << Hex(c.document);

        CByteArrayInputStream again(&array);
        CRecordingHandler handler(&m_DTDs.main);
        std::unique_ptr<CBinaryXMLParser> parser(CBinaryXMLParser::Create(&again, &handler, &m_DTDs.main, 5));
        EXPECT_EQ(parser != nullptr, c.expected);
        again.GetPosition(&position);
        EXPECT_EQ(position, c.bodyAt);
        if (parser) {
            EXPECT_EQ(parser->ParseAll(), 0);
            EXPECT_EQ(handler.m_Lines.size(), 1u);
            std::unique_ptr<CGenericWriter> writer(parser->CreateWriter(&m_DTDs.main, 4, 0, nullptr));
            EXPECT_EQ(writer->WriteEmptyElement(&m_DTDs.main, 5), 0);
            EXPECT_EQ(Hex(Written(*writer)), "05");
        }
    }
    // The owning form deletes stream and handler with the parser.
    CByteArray array = ArrayOf(Bytes("4501"));
    std::unique_ptr<CBinaryXMLParser> owning(CBinaryXMLParser::Create(
        new CByteArrayInputStream(&array), new CRecordingHandler(&m_DTDs.main), &m_DTDs.main, 5, true));
    ASSERT_NE(owning, nullptr);
    EXPECT_EQ(owning->ParseAll(), 0);
}

// One element operation of a test document: S start, E end, M empty, O
// opaque data; dtd 1 is the main DTD, 2 the other.
struct Op {
    char kind;
    int dtd;
    int tag;
    std::string data;
};

struct Document {
    bool header;
    int first;  // the DTD the writer is made with
    std::vector<Op> ops;
};

std::vector<Document> TestDocuments()
{
    std::mt19937 random(20261212);
    auto bytes = [&](size_t n) {
        std::string data(n, '\0');
        for (char& c : data)
            c = static_cast<char>(random() & 0xFF);
        return data;
    };
    std::vector<Document> documents = {
        {true, 1, {{'S', 1, 5, ""}, {'O', 1, 0, "abc"}, {'E', 1, 5, ""}}},
        {false, 1, {{'M', 2, 6, ""}, {'S', 1, 5, ""}, {'M', 1, 63, ""}, {'E', 1, 5, ""}}},
        {true, 2, {{'S', 1, 5, ""}, {'S', 2, 5, ""}, {'O', 2, 0, ""}, {'E', 2, 5, ""}, {'E', 1, 5, ""}}},
    };
    Document sizes{true, 1, {{'S', 1, 5, ""}}};
    for (size_t n : {127u, 128u, 300u, 16383u, 16384u, 20000u, 70000u}) {
        sizes.ops.push_back({'S', 1, 6, ""});
        sizes.ops.push_back({'O', 1, 0, bytes(n)});
        sizes.ops.push_back({'E', 1, 6, ""});
    }
    sizes.ops.push_back({'E', 1, 5, ""});
    documents.push_back(sizes);
    return documents;
}

std::string WriteOurs(TestDTDs& dtds, const Document& d)
{
    auto dtd = [&](int which) { return which == 1 ? &dtds.main : &dtds.other; };
    CBinaryXMLWriter writer(dtd(d.first), d.header, 16, 0, nullptr);
    for (const Op& op : d.ops) {
        DSRESULT result = 0;
        if (op.kind == 'S')
            result = writer.WriteStartElement(dtd(op.dtd), op.tag);
        else if (op.kind == 'E')
            result = writer.WriteEndElement(dtd(op.dtd), op.tag);
        else if (op.kind == 'M')
            result = writer.WriteEmptyElement(dtd(op.dtd), op.tag);
        else
            result = writer.WriteBytes(reinterpret_cast<const unsigned char*>(op.data.data()),
                                       static_cast<long>(op.data.size()));
        EXPECT_EQ(result, 0);
    }
    return Written(writer);
}

TEST(BinaryXMLPeerTest, WriterMatchesAnEncoderWrittenFromTheFormat)
{
    TestDTDs dtds;
    std::vector<Document> documents = TestDocuments();
    std::string description;
    for (const Document& d : documents) {
        const char* publicId = kMainId;
        description += std::string(d.header ? "H " : "N ") + Hex(publicId) + " " + std::to_string(d.first);
        for (const Op& op : d.ops)
            description += std::string(" ") + op.kind + ":" + std::to_string(op.dtd) + ":" + std::to_string(op.tag) +
                           ":" + (op.data.empty() ? "-" : Hex(op.data));
        description += "\n";
    }
    std::string path = std::string(getenv("CORVANED_ROOT")) + "/documents.txt";
    WriteFileText(path, description);

    // Version, public id as string-table index 0, charset 106 (UTF-8) and
    // the table length are mb_u_int32 values; SWITCH_PAGE is 0x00 and a
    // page byte; END 0x01; OPAQUE 0xC3 with an mb_u_int32 length; a tag
    // with content has 0x40 set.
    std::string command = std::string(CORVANE_PYTHON) +
                          " -c \"import sys\n"
                          "def mb(n):\n"
                          "    out = [n & 0x7F]\n"
                          "    n >>= 7\n"
                          "    while n:\n"
                          "        out.insert(0, 0x80 | (n & 0x7F))\n"
                          "        n >>= 7\n"
                          "    return bytes(out)\n"
                          "for line in open(sys.argv[1]):\n"
                          "    fields = line.split()\n"
                          "    public = bytes.fromhex(fields[1])\n"
                          "    page = int(fields[2])\n"
                          "    out = b''\n"
                          "    if fields[0] == 'H':\n"
                          "        out += bytes([0x02]) + mb(0) + mb(0) + mb(106) + mb(len(public)) + public\n"
                          "    for op in fields[3:]:\n"
                          "        kind, dtd, tag, data = op.split(':')\n"
                          "        if kind == 'O':\n"
                          "            data = b'' if data == '-' else bytes.fromhex(data)\n"
                          "            out += bytes([0xC3]) + mb(len(data)) + data\n"
                          "            continue\n"
                          "        if int(dtd) != page:\n"
                          "            page = int(dtd)\n"
                          "            out += bytes([0x00, page])\n"
                          "        out += bytes([0x01 if kind == 'E' else int(tag) | (0x40 if kind == 'S' else 0)])\n"
                          "    print(out.hex())\" " +
                          path;
    FILE* python = popen(command.c_str(), "r");
    ASSERT_NE(python, nullptr);
    std::string output;
    char chunk[4096];
    size_t got = 0;
    while ((got = fread(chunk, 1, sizeof chunk, python)) > 0)
        output.append(chunk, got);
    ASSERT_EQ(pclose(python), 0);

    size_t start = 0;
    for (size_t i = 0; i < documents.size(); ++i) {
        size_t end = output.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        std::string theirs = output.substr(start, end - start);
        start = end + 1;
        EXPECT_EQ(Hex(WriteOurs(dtds, documents[i])), theirs) << i;

        // What the independent encoder made reads back op for op.
        CRecordingHandler handler(&dtds.main, &dtds.other);
        std::string bytes = Bytes(theirs);
        CByteArray array = ArrayOf(bytes);
        CByteArrayInputStream in(&array);
        std::unique_ptr<CBinaryXMLParser> parser(
            documents[i].header ? CBinaryXMLParser::Create(&in, &handler, &dtds.main, documents[i].ops[0].tag)
                                : new CBinaryXMLParser(&in, &handler));
        ASSERT_NE(parser, nullptr) << i;
        ASSERT_EQ(parser->ParseAll(), 0) << i;
        size_t closing = 0;
        for (const Op& op : documents[i].ops)
            closing += op.kind != 'S' && op.kind != 'O';
        EXPECT_EQ(handler.m_Lines.size(), closing) << i;
    }
}

TEST(BinaryXMLRoundTripTest, WholeElementsReadBack)
{
    TestDTDs dtds;
    for (bool header : {false, true}) {
        CBinaryXMLWriter writer(&dtds.main, header, 0, 0, nullptr);
        CMGString<char> text("string");
        CByteArray bytes = ArrayOf(std::string("\0\x01\xC3\xFF", 4));
        CByteArray source = ArrayOf("from a stream");
        CByteArrayInputStream stream(&source);
        ASSERT_EQ(writer.WriteStartElement(&dtds.main, 5), 0);
        ASSERT_EQ(writer.WriteIntElement(&dtds.main, 6, -2147483647L), 0);
        ASSERT_EQ(writer.WriteUnsignedElement(&dtds.other, 6, 4294967295UL), 0);
        ASSERT_EQ(writer.WriteStringElement(&dtds.main, 7, &text), 0);
        ASSERT_EQ(writer.WriteCStringElement(&dtds.main, 8, "c string"), 0);
        ASSERT_EQ(writer.WriteTextElement(&dtds.other, 5, "text", 4, false), 0);
        ASSERT_EQ(writer.WriteByteArrayElement(&dtds.main, 12, &bytes, true), 0);
        ASSERT_EQ(writer.WriteStreamElement(&dtds.main, 12, &stream), 0);
        ASSERT_EQ(writer.WriteEmptyElementWithAttributes(&dtds.other, 6, nullptr), 0);
        ASSERT_EQ(writer.WriteEndElement(&dtds.main, 5), 0);

        CRecordingHandler handler(&dtds.main, &dtds.other);
        CByteArray document = ArrayOf(Written(writer));
        CByteArrayInputStream in(&document);
        std::unique_ptr<CBinaryXMLParser> parser(header ? CBinaryXMLParser::Create(&in, &handler, &dtds.main, 5)
                                                        : new CBinaryXMLParser(&in, &handler));
        ASSERT_NE(parser, nullptr);
        ASSERT_EQ(parser->ParseAll(), 0);
        EXPECT_EQ(handler.m_Lines,
                  (Lines{"7:6 =\"-2147483647\"", "8:6 =\"4294967295\"", "7:7 =\"string\"", "7:8 =\"c string\"",
                         "8:5 =\"text\"", "7:12 =\"" + std::string("\0\x01\xC3\xFF", 4) + "\"",
                         "7:12 =\"from a stream\"", "8:6!", "7:5!"}));
    }
}

TEST(BinaryXMLRoundTripTest, NegativeNumbersReadBack)
{
    TestDTDs dtds;
    CBinaryXMLWriter writer(&dtds.main, false, 0, 0, nullptr);
    ASSERT_EQ(writer.WriteIntElement(&dtds.main, 6, -5), 0);
    class CIntegers : public CRecordingHandler {
    public:
        using CRecordingHandler::CRecordingHandler;
        DSRESULT Process(CStack<CTag*>& stack, CTag* tag, bool* done) override
        {
            m_Values.push_back(tag->GetInteger());
            return CRecordingHandler::Process(stack, tag, done);
        }
        std::vector<long> m_Values;
    } handler(&dtds.main);
    CByteArray document = ArrayOf(Written(writer));
    CByteArrayInputStream in(&document);
    CBinaryXMLParser parser(&in, &handler);
    ASSERT_EQ(parser.ParseAll(), 0);
    EXPECT_EQ(handler.m_Values, (std::vector<long>{-5}));
}

}  // namespace
