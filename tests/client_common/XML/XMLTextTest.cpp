// The text dialect: writer output, parser behaviour, round trips, and the
// writer checked against Python's own XML parser.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "../io/SourceStream.h"
#include "BufferedInputStream.h"
#include "FileText.h"
#include "MarkedInputStream.h"
#include "RecordingHandler.h"
#include "XMLParser.h"
#include "XMLWriter.h"

namespace {

using Lines = std::vector<std::string>;

std::string Written(CXMLWriter& writer)
{
    CByteArrayOutputStream* out = writer.GetOutputStream();
    return std::string(reinterpret_cast<const char*>(out->GetData()), static_cast<size_t>(writer.GetByteCount()));
}

// A handler that also notes the names the parser hands it.
class CNamingHandler : public CRecordingHandler {
public:
    using CRecordingHandler::CRecordingHandler;
    DSRESULT StartElementByName(CDTDImplementor* dtd, const CMGString<char>& name, CAttributes* attributes) override
    {
        m_Names.push_back("<" + Text(&name));
        return CRecordingHandler::StartElementByName(dtd, name, attributes);
    }
    DSRESULT EmptyElementByName(CDTDImplementor* dtd, const CMGString<char>& name, CAttributes* attributes) override
    {
        m_Names.push_back("<" + Text(&name) + "/");
        return CRecordingHandler::EmptyElementByName(dtd, name, attributes);
    }
    Lines m_Names;
};

class XMLWriterTest : public testing::Test {
protected:
    TestDTDs m_DTDs;
    CXMLWriter m_Writer{&m_DTDs.main, 64, 0, nullptr};
};

TEST_F(XMLWriterTest, NamespaceOnlyWhereTheDTDChanges)
{
    ASSERT_EQ(m_Writer.WriteStartElement(&m_DTDs.main, 5), 0);
    ASSERT_EQ(m_Writer.WriteStartElement(&m_DTDs.other, 5), 0);
    ASSERT_EQ(m_Writer.WriteEmptyElement(&m_DTDs.other, 6), 0);
    ASSERT_EQ(m_Writer.WriteEndElement(&m_DTDs.other, 5), 0);
    ASSERT_EQ(m_Writer.WriteEmptyElement(&m_DTDs.main, 6), 0);
    ASSERT_EQ(m_Writer.WriteEndElement(&m_DTDs.main, 5), 0);
    // After the end tag of another DTD's element its parent's DTD is current
    // again, so the sibling needs no xmlns.
    EXPECT_EQ(Written(m_Writer), "<root><extra xmlns='urn:other'><note/></extra><item/></root>");
}

TEST_F(XMLWriterTest, SizesAttributesAndContent)
{
    ASSERT_EQ(m_Writer.WriteStartElementWithSize(&m_DTDs.main, 5, 0), 0);
    ASSERT_EQ(m_Writer.WriteStartElementWithSize(&m_DTDs.main, 6, -3), 0);
    ASSERT_EQ(m_Writer.WriteStartElementWithSize(&m_DTDs.main, 7, 12), 0);
    CAttributeValues attributes;
    attributes.SetAt(11, new CMGString<char>("a<b&\"c\""));
    attributes.SetAt(10, new CMGString<char>("plain"));
    ASSERT_EQ(m_Writer.WriteEmptyElementWithAttributes(&m_DTDs.main, 8, &attributes), 0);
    ASSERT_EQ(m_Writer.WriteStartElementWithAttributes(&m_DTDs.main, 9, nullptr), 0);
    ASSERT_EQ(m_Writer.WriteText("a<b", 3), 0);
    ASSERT_EQ(m_Writer.WriteCDATA("]x[", 3), 0);
    ASSERT_EQ(m_Writer.WriteInteger(-42), 0);
    ASSERT_EQ(m_Writer.WriteUnsigned(4000000000UL), 0);
    EXPECT_EQ(Written(m_Writer),
              "<root><item><name xmlsize='12'><value id=\"plain\" kind=\"a&lt;b&amp;&quot;c&quot;\"/>"
              "<list>a<b<![CDATA[]x[]]>-424000000000");
}

TEST_F(XMLWriterTest, WholeElementsRestoreTheDTD)
{
    CMGString<char> text("t x"), null;
    CByteArray bytes = ArrayOf(std::string("b\0y", 3));
    ASSERT_EQ(m_Writer.WriteIntElement(&m_DTDs.other, 5, 7), 0);
    ASSERT_EQ(m_Writer.WriteUnsignedElement(&m_DTDs.main, 6, 8), 0);
    ASSERT_EQ(m_Writer.WriteStringElement(&m_DTDs.main, 7, &text), 0);
    ASSERT_EQ(m_Writer.WriteStringElement(&m_DTDs.main, 7, &null), 0);
    ASSERT_EQ(m_Writer.WriteCStringElement(&m_DTDs.main, 8, "c s"), 0);
    ASSERT_EQ(m_Writer.WriteCStringElement(&m_DTDs.main, 8, nullptr), 0);
    ASSERT_EQ(m_Writer.WriteTextElement(&m_DTDs.main, 9, "tx", 2, false), 0);
    ASSERT_EQ(m_Writer.WriteByteArrayElement(&m_DTDs.main, 12, &bytes, true), 0);
    ASSERT_EQ(m_Writer.WriteByteArrayElement(&m_DTDs.main, 12, nullptr, true), 0);
    CByteArray source = ArrayOf("streamed");
    CByteArrayInputStream in(&source);
    ASSERT_EQ(m_Writer.WriteStreamElement(&m_DTDs.main, 12, &in), 0);
    EXPECT_EQ(m_Writer.GetDTD(), &m_DTDs.main);
    static const char kExpected[] =
        "<extra xmlns='urn:other'>7</extra><item>8</item><name>t x</name>"
        "<value xmlsize='3'>c s</value><list>tx</list>"
        "<blob xmlsize='3'>b\0y</blob><blob xmlsize='8'>streamed</blob>";
    EXPECT_EQ(Written(m_Writer), std::string(kExpected, sizeof kExpected - 1));
}

TEST_F(XMLWriterTest, RefusesNumbersWithoutNames)
{
    EXPECT_EQ(m_Writer.WriteStartElement(&m_DTDs.main, 99), XML_DTDERROR);
    CAttributeValues attributes;
    attributes.SetAt(99, new CMGString<char>("v"));
    EXPECT_EQ(m_Writer.WriteEmptyElementWithAttributes(&m_DTDs.main, 5, &attributes), XML_DTDERROR);
    // A refused element of another DTD leaves the current one alone.
    EXPECT_EQ(m_Writer.WriteEmptyElement(&m_DTDs.other, 99), XML_DTDERROR);
    EXPECT_EQ(m_Writer.GetDTD(), &m_DTDs.main);
    EXPECT_EQ(m_Writer.GetByteCount(), 0);
    EXPECT_EQ(m_Writer.WriteStartElement(nullptr, 5), SYSTEM_NULLPOINTER);
}

TEST_F(XMLWriterTest, OutputStreamFailuresAreReturned)
{
    CByteArrayOutputStream closed;
    closed.Close();
    CXMLWriter writer(&m_DTDs.main, 0, &closed);
    EXPECT_EQ(writer.WriteStartElement(&m_DTDs.main, 5), STREAM_STREAMCLOSED);
    EXPECT_EQ(writer.WriteIntElement(&m_DTDs.main, 5, 1), STREAM_STREAMCLOSED);
    EXPECT_EQ(writer.GetByteCount(), 0);
}

TEST(XMLWriterEscapeTest, EscapesTheFiveCharacters)
{
    CMGString<char> plain("plain"), special("&'\"><&amp;"), null;
    CMGString<char>* out = nullptr;
    EXPECT_FALSE(CXMLWriter::EscapeStringIfNeeded(nullptr, out));
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(CXMLWriter::EscapeStringIfNeeded(&plain, out));
    EXPECT_EQ(CRecordingHandler::Text(out), "plain");
    delete out;
    out = nullptr;
    EXPECT_TRUE(CXMLWriter::EscapeStringIfNeeded(&special, out));
    EXPECT_EQ(CRecordingHandler::Text(out), "&amp;&apos;&quot;&gt;&lt;&amp;amp;");
    delete out;
}

// The parser over a byte-array stream, and over a plain stream (no marks,
// no Peek) made markable, so both kinds of input are covered.
enum class Input { Array, Marked };

class XMLParserTest : public testing::TestWithParam<Input> {
protected:
    DSRESULT Parse(const std::string& document, CRecordingHandler& handler, long count = -1)
    {
        m_Array = ArrayOf(document);
        m_Parser.reset();
        m_Marked.reset();
        m_Buffered.reset();
        if (GetParam() == Input::Array) {
            m_ArrayIn.reset(new CByteArrayInputStream(&m_Array));
            m_Parser.reset(new CXMLParser(m_ArrayIn.get(), &handler));
        } else {
            m_Source.reset(new CSourceStream(document));
            m_Buffered.reset(new CBufferedInputStream(16, m_Source.get()));
            m_Marked.reset(new CMarkedInputStream(m_Buffered.get()));
            m_Parser.reset(new CXMLParser(m_Marked.get(), &handler));
        }
        return m_Parser->Parse(count);
    }

    TestDTDs m_DTDs;
    CNamingHandler m_Handler{&m_DTDs.main, &m_DTDs.other};
    CByteArray m_Array;
    std::unique_ptr<CByteArrayInputStream> m_ArrayIn;
    std::unique_ptr<CSourceStream> m_Source;
    std::unique_ptr<CBufferedInputStream> m_Buffered;
    std::unique_ptr<CMarkedInputStream> m_Marked;
    std::unique_ptr<CXMLParser> m_Parser;
};

TEST_P(XMLParserTest, ElementsContentAndAttributes)
{
    ASSERT_EQ(Parse("<?xml version='1.0'?>\n<root>\n <item x=\"1\">text</item>\t<name/>\r\n"
                    "<value kind='a&amp;lt;b' id=\"&quot;&apos;&gt;&lt;&amp;&zz;\" kind='last'>v</value></root>  \n",
                    m_Handler),
              0);
    EXPECT_EQ(m_Handler.m_Lines,
              (Lines{"7:6 (x=1) =\"text\"", "7:7!", "7:8 (id=\"'><&&zz;,kind=last) =\"v\"", "7:5!"}));
    EXPECT_TRUE(m_Parser->IsFinished());
}

TEST_P(XMLParserTest, ContentIsTakenAsItStands)
{
    ASSERT_EQ(Parse("<root><item xmlsize='3'>x<y</item><name><![CDATA[1<2]]></name><value>&amp;</value>"
                    "<list xmlsize='4'>  ab</list><blob><!-- note --></blob></root>",
                    m_Handler),
              0);
    EXPECT_EQ(m_Handler.m_Lines, (Lines{"7:6 (xmlsize=3) =\"x<y\"", "7:7 =\"1<2\"", "7:8 =\"&amp;\"",
                                        "7:9 (xmlsize=4) =\"  ab\"", "7:12 =\"<!-- note -->\"", "7:5!"}));
}

TEST_P(XMLParserTest, UnquotedValueTakesTheRest)
{
    ASSERT_EQ(Parse("<root x=1 y=2/>", m_Handler), 0);
    EXPECT_EQ(m_Handler.m_Lines, (Lines{"7:5! (1 y=2,x=1 y=2)"}));
}

TEST_P(XMLParserTest, NamespaceSelectsTheDTD)
{
    ASSERT_EQ(Parse("<root><extra xmlns='urn:other'>e</extra><item xmlns=\"urn:test\"/></root>", m_Handler), 0);
    EXPECT_EQ(m_Handler.m_Lines, (Lines{"8:5 (xmlns=urn:other) =\"e\"", "7:6! (xmlns=urn:test)", "7:5!"}));
}

TEST_P(XMLParserTest, EndTagBelongsToTheElementItCloses)
{
    // What the writer makes when an element's last child is of another DTD.
    TestDTDs dtds;
    CXMLWriter writer(&dtds.main, 64, 0, nullptr);
    ASSERT_EQ(writer.WriteStartElement(&dtds.main, 5), 0);
    ASSERT_EQ(writer.WriteStartElement(&dtds.main, 6), 0);
    ASSERT_EQ(writer.WriteIntElement(&dtds.other, 5, 3), 0);
    ASSERT_EQ(writer.WriteEndElement(&dtds.main, 6), 0);
    // Children of an element of another DTD carry no xmlns of their own.
    ASSERT_EQ(writer.WriteStartElement(&dtds.other, 5), 0);
    ASSERT_EQ(writer.WriteEmptyElement(&dtds.other, 6), 0);
    ASSERT_EQ(writer.WriteEndElement(&dtds.other, 5), 0);
    ASSERT_EQ(writer.WriteStartElement(&dtds.other, 6), 0);
    ASSERT_EQ(writer.WriteEndElement(&dtds.other, 6), 0);
    ASSERT_EQ(writer.WriteEmptyElement(&dtds.main, 7), 0);
    ASSERT_EQ(writer.WriteEndElement(&dtds.main, 5), 0);
    EXPECT_EQ(Written(writer),
              "<root><item><extra xmlns='urn:other'>3</extra></item><extra xmlns='urn:other'><note/></extra>"
              "<note xmlns='urn:other'></note><name/></root>");
    ASSERT_EQ(Parse(Written(writer), m_Handler), 0) << Written(writer);
    EXPECT_EQ(m_Handler.m_Lines, (Lines{"8:5 (xmlns=urn:other) =\"3\"", "7:6!", "8:6!", "8:5! (xmlns=urn:other)",
                                        "8:6! (xmlns=urn:other)", "7:7!", "7:5!"}));
}

TEST_P(XMLParserTest, EmptyNameReachesTheHandler)
{
    EXPECT_EQ(Parse("<>", m_Handler), XML_DTDERROR);
    EXPECT_EQ(m_Handler.m_Names, (Lines{"<"}));
}

TEST_P(XMLParserTest, CountsTokensAndStopsWhenDone)
{
    const std::string document = "<root><item>a</item><name/></root><list/>";
    ASSERT_EQ(Parse(document, m_Handler, 0), 0);
    EXPECT_EQ(m_Handler.m_Names, (Lines{"<root"}));
    EXPECT_FALSE(m_Parser->IsFinished());
    ASSERT_EQ(m_Parser->Parse(2), 0);
    EXPECT_EQ(m_Handler.m_Lines, (Lines{"7:6 =\"a\""}));
    ASSERT_EQ(m_Parser->Parse(-1), 0);
    EXPECT_TRUE(m_Parser->IsFinished());
    EXPECT_EQ(m_Handler.m_Lines.size(), 4u);
    EXPECT_EQ(m_Parser->Parse(-1), 0);

    CNamingHandler stopping(&m_DTDs.main);
    stopping.m_DoneAt = 5;
    ASSERT_EQ(Parse(document, stopping), 0);
    EXPECT_EQ(stopping.m_Lines, (Lines{"7:6 =\"a\"", "7:7!", "7:5!"}));
    EXPECT_TRUE(m_Parser->IsFinished());
}

TEST(XMLParserPeekTest, LeavesTheStreamWhereItWas)
{
    for (const auto& c : std::vector<std::pair<std::string, std::string>>{
             {"  <item a='1' b=\"2\">x</item>", "item"}, {"</root>", ""}, {"<name/>", "name"}, {"text<a>", ""}}) {
        CByteArray bytes = ArrayOf(c.first);
        CByteArrayInputStream stream(&bytes);
        CStringBuffer<char> name;
        CAttributes attributes;
        ASSERT_EQ(CXMLParser::Peek(&stream, name, attributes), 0) << c.first;
        EXPECT_EQ(std::string(name.GetPointer()), c.second);
        long position = -1;
        stream.GetPosition(&position);
        EXPECT_EQ(position, 0);
        if (c.second == "item") {
            EXPECT_EQ(attributes.GetCount(), 2u);
        }
    }
    for (const char* bad : {"plain text", "<item", ""}) {
        CByteArray bytes = ArrayOf(bad);
        CByteArrayInputStream stream(&bytes);
        CStringBuffer<char> name;
        CAttributes attributes;
        EXPECT_EQ(CXMLParser::Peek(&stream, name, attributes), STREAM_EOF) << bad;
        long position = -1;
        stream.GetPosition(&position);
        EXPECT_EQ(position, 0);
    }
}

TEST_P(XMLParserTest, RecognisesItsRoot)
{
    struct Case {
        std::string document;
        int32_t tag;
        bool expected;
    };
    for (const Case& c : std::vector<Case>{{"<?xml version=\"1.0\"?>\n<root><item/></root>", 5, true},
                                           {" <root xmlns='urn:test'>", 5, true},
                                           {"<root xmlns='urn:other'>", 5, false},
                                           {"<item/>", 5, false},
                                           {"<item/>", 6, true},
                                           {"<root>", 99, false},
                                           {"<?xml?><!-- c --><root>", 5, false}}) {
        m_Array = ArrayOf(c.document);
        CByteArrayInputStream stream(&m_Array);
        bool result = !c.expected;
        ASSERT_EQ(CXMLParser::IsRoot(&stream, &m_DTDs.main, c.tag, &result), 0) << c.document;
        EXPECT_EQ(result, c.expected) << c.document;
        if (c.expected) {
            // The root itself is still there for the parser.
            CRecordingHandler handler(&m_DTDs.main);
            CXMLParser parser(&stream, &handler);
            EXPECT_NE(parser.Parse(0), SYSTEM_STACKEMPTY);
            EXPECT_EQ(handler.OpenTags() + handler.m_Lines.size(), 1u) << c.document;
        }
    }
    CByteArray header = ArrayOf("<?xml version='1.0'");
    CByteArrayInputStream stream(&header);
    bool result = true;
    EXPECT_EQ(CXMLParser::IsRoot(&stream, &m_DTDs.main, 5, &result), STREAM_EOF);
    EXPECT_FALSE(result);
}

INSTANTIATE_TEST_SUITE_P(Streams, XMLParserTest, testing::Values(Input::Array, Input::Marked),
                         [](const testing::TestParamInfo<Input>& info) {
                             return info.param == Input::Array ? "ByteArray" : "MarkedSource";
                         });

// Writes a document with every character that needs escaping, in attribute
// values (escaped by the writer) and in content (escaped by the caller, or
// in CDATA), and returns it.
std::string WriteEscapingDocument(TestDTDs& dtds, const std::string& special)
{
    CXMLWriter writer(&dtds.main, 64, 0, nullptr);
    CAttributeValues attributes;
    attributes.SetAt(10, new CMGString<char>(special.c_str()));
    attributes.SetAt(11, new CMGString<char>("plain"));
    EXPECT_EQ(writer.WriteStartElementWithAttributes(&dtds.main, 5, &attributes), 0);
    CMGString<char> text(special.c_str());
    CMGString<char>* escaped = nullptr;
    EXPECT_TRUE(CXMLWriter::EscapeStringIfNeeded(&text, escaped));
    EXPECT_EQ(writer.WriteStringElement(&dtds.main, 6, escaped), 0);
    delete escaped;
    EXPECT_EQ(writer.WriteStartElement(&dtds.main, 7), 0);
    EXPECT_EQ(writer.WriteCDATA("1<2 & 3>2", 9), 0);
    EXPECT_EQ(writer.WriteEndElement(&dtds.main, 7), 0);
    EXPECT_EQ(writer.WriteCStringElement(&dtds.main, 8, "hello"), 0);
    EXPECT_EQ(writer.WriteIntElement(&dtds.other, 5, -12), 0);
    EXPECT_EQ(writer.WriteEmptyElement(&dtds.main, 9), 0);
    EXPECT_EQ(writer.WriteEndElement(&dtds.main, 5), 0);
    return Written(writer);
}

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

TEST(XMLTextPeerTest, PythonReadsTheWriterOutput)
{
    TestDTDs dtds;
    const std::string special = "a<b&\"c'd>e&amp;";
    const std::string document = WriteEscapingDocument(dtds, special);
    std::string path = std::string(getenv("CORVANED_ROOT")) + "/escaping.xml";
    WriteFileText(path, document);

    // One line per element: tag, each attribute as name=hex(value), then
    // |hex(text).
    std::string command = std::string(CORVANE_PYTHON) +
                          " -c \"import sys, xml.etree.ElementTree as ET\n"
                          "for e in ET.parse(sys.argv[1]).getroot().iter():\n"
                          "    attrs = ' '.join(k + '=' + v.encode().hex() for k, v in sorted(e.attrib.items()))\n"
                          "    print(e.tag, attrs, '|' + (e.text or '').encode().hex())\" " +
                          path;
    FILE* python = popen(command.c_str(), "r");
    ASSERT_NE(python, nullptr);
    std::vector<std::string> lines;
    char line[1024];
    while (fgets(line, sizeof line, python)) {
        line[strcspn(line, "\n")] = '\0';
        lines.push_back(line);
    }
    ASSERT_EQ(pclose(python), 0) << document;
    EXPECT_EQ(lines, (std::vector<std::string>{"root id=" + Hex(special) + " kind=" + Hex("plain") + " |",
                                               "item  |" + Hex(special), "name  |" + Hex("1<2 & 3>2"),
                                               "value xmlsize=" + Hex("5") + " |" + Hex("hello"),
                                               "{urn:other}extra  |" + Hex("-12"), "list  |"}))
        << document;

    // Our own parser reads the same values back (content stays as written).
    CRecordingHandler handler(&dtds.main, &dtds.other);
    CByteArray bytes = ArrayOf(document);
    CByteArrayInputStream in(&bytes);
    CXMLParser parser(&in, &handler);
    ASSERT_EQ(parser.ParseAll(), 0);
    CMGString<char> text(special.c_str());
    CMGString<char>* escaped = nullptr;
    CXMLWriter::EscapeStringIfNeeded(&text, escaped);
    EXPECT_EQ(handler.m_Lines, (Lines{"7:6 =\"" + CRecordingHandler::Text(escaped) + "\"", "7:7 =\"1<2 & 3>2\"",
                                      "7:8 (xmlsize=5) =\"hello\"", "8:5 (xmlns=urn:other) =\"-12\"", "7:9!",
                                      "7:5! (id=" + special + ",kind=plain)"}));
    delete escaped;
}

TEST(XMLTextRoundTripTest, RawContentSurvivesWhateverItHolds)
{
    TestDTDs dtds;
    const std::vector<std::string> contents = {
        "",     " leading and trailing ", "</item><item>", std::string("nul\0in", 6), "<![CDATA[x]]>",
        "\n\t", std::string(70000, '<')};
    CXMLWriter writer(&dtds.main, 16, 0, nullptr);
    ASSERT_EQ(writer.WriteStartElement(&dtds.main, 5), 0);
    for (const std::string& content : contents) {
        CByteArray bytes = ArrayOf(content);
        ASSERT_EQ(writer.WriteByteArrayElement(&dtds.main, 12, &bytes, true), 0);
    }
    ASSERT_EQ(writer.WriteEndElement(&dtds.main, 5), 0);

    CRecordingHandler handler(&dtds.main);
    std::unique_ptr<CByteArray> document(writer.GetOutputStream()->GetBytes());
    CSourceStream source(StringOf(*document));
    CMarkedInputStream in(&source);
    CXMLParser parser(&in, &handler);
    ASSERT_EQ(parser.ParseAll(), 0);
    ASSERT_EQ(handler.m_Lines.size(), contents.size() + 1);
    for (size_t i = 0; i < contents.size(); ++i) {
        std::string expected = "7:12" + (contents[i].empty() ? std::string("!")
                                                             : " (xmlsize=" + std::to_string(contents[i].size()) +
                                                                   ") =\"" + contents[i] + "\"");
        EXPECT_EQ(handler.m_Lines[i], expected) << i;
    }
}

}  // namespace
