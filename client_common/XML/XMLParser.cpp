#include "XMLParser.h"

#include <stdint.h>
#include <string.h>

#include "XMLWriter.h"

const char* const CXMLParser::m_nameSpaceLeadIn = "xmlns";
const char* const CXMLParser::m_sizeSpaceLeadIn = "xmlsize";
const char* const CXMLParser::m_xmlHeaderLeadIn = "<?xml";
const long CXMLParser::m_xmlHeaderLeadInSize = 5;

namespace {

const char kFile[] = "XML/XMLParser";
const char kCDATAOpen[] = "<![CDATA[";
const long kCDATAOpenLength = 9;
const long kRawChunk = 4096;
// The dialect needs a handful of attributes per element; the list is
// searched linearly, so a tag with thousands of them would cost the square.
const long kMaxAttributes = 256;
// Unquoted values overlap (each runs to the end of the tag), so a chain of
// them could hold the tag's text hundreds of times over; together they may
// hold it this many times.
const long kMaxAttributeTextCopies = 4;

bool IsSpace(unsigned char c)
{
    return CInputStream::IsWhitespace(c);
}

// Where an element name ends.
bool EndsName(unsigned char c)
{
    return c == '\t' || c == '\n' || c == '\v' || c == '\r' || c == ' ';
}

bool StartsWith(const unsigned char* token, long length, const char* prefix)
{
    long n = static_cast<long>(strlen(prefix));
    return length >= n && memcmp(token, prefix, static_cast<size_t>(n)) == 0;
}

DSRESULT Consume(CInputStream* in, long* byte)
{
    DSRESULT result = in->ReadByte(byte);
    if (result == 0 && *byte < 0)
        return DSREPORT(kFile, 102, STREAM_EOF);
    return result;
}

// Consumes up to and including the first occurrence of the two bytes.
DSRESULT ConsumePast(CInputStream* in, char first, char second)
{
    long previous = -1;
    for (;;) {
        long byte = -1;
        DSRESULT result = Consume(in, &byte);
        if (result != 0)
            return result;
        if (byte == static_cast<unsigned char>(second) && previous == static_cast<unsigned char>(first))
            return 0;
        previous = byte;
    }
}

DSRESULT ConsumePast(CInputStream* in, char last)
{
    for (;;) {
        long byte = -1;
        DSRESULT result = Consume(in, &byte);
        if (result != 0)
            return result;
        if (byte == static_cast<unsigned char>(last))
            return 0;
    }
}

// Consumes one token after the stream was marked at its first byte.
DSRESULT ScanToken(CInputStream* in, long first)
{
    long byte = -1;
    if (first != '<') {
        // Text runs to the next '<'; text that ends the input without one
        // is no complete token.
        for (;;) {
            DSRESULT result = in->Peek(&byte);
            if (result != 0)
                return result;
            if (byte < 0)
                return DSREPORT(kFile, 121, STREAM_EOF);
            if (byte == '<')
                return 0;
            result = in->ReadByte(&byte);
            if (result != 0)
                return result;
        }
    }
    DSRESULT result = in->ReadByte(&byte);
    if (result == 0)
        result = in->Peek(&byte);
    if (result != 0)
        return result;
    if (byte == '!') {
        result = in->ReadByte(&byte);
        bool cdata = false;
        if (result == 0)
            result = in->MatchString(kCDATAOpen + 2, kCDATAOpenLength - 2, &cdata);
        if (result == 0 && cdata)
            result = ConsumePast(in, ']', ']');
        if (result != 0)
            return result;
    }
    return ConsumePast(in, '>');
}

// The next token as bytes (a NUL byte follows them, not counted in
// *length); *found is false at the end of the input.
DSRESULT ReadToken(CInputStream* in, CByteArray** token, long* length, bool* found)
{
    *found = false;
    *token = nullptr;
    long first = -1;
    DSRESULT result = in->Peek(&first);
    if (result != 0 || first < 0)
        return result;
    result = in->Mark();
    if (result != 0)
        return result;
    result = ScanToken(in, first);
    if (result == 0)
        result = in->GetMarkedBytes(token, length);
    in->DropMark();
    if (result == 0)
        *found = true;
    return result;
}

// The five entities replaced in one pass; at each '&' the first entity that
// matches is replaced and the scan goes on after it.
void AppendDecoded(CStringBuffer<char>& out, const unsigned char* text, long length)
{
    static const struct {
        const char* entity;
        char character;
    } kEntities[] = {{"&amp;", '&'}, {"&apos;", '\''}, {"&quot;", '"'}, {"&gt;", '>'}, {"&lt;", '<'}};
    for (long i = 0; i < length; ++i) {
        if (text[i] == '&') {
            bool replaced = false;
            for (const auto& e : kEntities) {
                long n = static_cast<long>(strlen(e.entity));
                if (length - i >= n && memcmp(text + i, e.entity, static_cast<size_t>(n)) == 0) {
                    out.AppendChar(e.character);
                    i += n - 1;
                    replaced = true;
                    break;
                }
            }
            if (replaced)
                continue;
        }
        out.AppendChar(static_cast<char>(text[i]));
    }
}

CMGString<char>* NewString(const unsigned char* text, long length)
{
    CMGString<char>* string = new CMGString<char>();
    string->Set(reinterpret_cast<const char*>(text), static_cast<int>(length));
    return string;
}

DSRESULT ParseAttributes(const unsigned char* text, long length, CAttributes& attributes)
{
    long position = 0;
    long textLeft = kMaxAttributeTextCopies * length;
    for (long count = 0; position < length; ++count) {
        const unsigned char* equals =
            static_cast<const unsigned char*>(memchr(text + position, '=', static_cast<size_t>(length - position)));
        if (equals == nullptr)
            return 0;
        if (count == kMaxAttributes)
            return DSREPORT(kFile, __LINE__, XML_TAGBLOCKFORMAT);
        long at = equals - text;
        CMGString<char>* name = NewString(text + position, at - position);
        CStringBuffer<char> value;
        long next = length;
        if (at + 1 < length && (text[at + 1] == '"' || text[at + 1] == '\'')) {
            const unsigned char* close = static_cast<const unsigned char*>(
                memchr(text + at + 2, text[at + 1], static_cast<size_t>(length - at - 2)));
            // Without its closing quote the value is empty and the attribute
            // text is used up.
            if (close) {
                // Quoted values never overlap, so they stay within the budget.
                textLeft -= close - text - at - 2;
                AppendDecoded(value, text + at + 2, close - text - at - 2);
                next = close - text + 1;
                while (next < length && IsSpace(text[next]))
                    ++next;
            }
        } else {
            // An unquoted value takes the rest of the text, and the search
            // for the next name goes on right after its '='.
            textLeft -= length - at - 1;
            if (textLeft < 0) {
                delete name;
                return DSREPORT(kFile, __LINE__, XML_TAGBLOCKFORMAT);
            }
            AppendDecoded(value, text + at + 1, length - at - 1);
            next = at + 1;
        }
        CMGString<char>* stored = new CMGString<char>();
        stored->Set(value.GetPointer(), value.GetLength());
        delete attributes.SetAt(name, stored);
        position = next;
    }
    return 0;
}

// Splits a tag token into its name and attributes.
DSRESULT SplitTag(const unsigned char* token, long length, bool isEnd, bool isEmpty, CMGString<char>& name,
                  CAttributes& attributes)
{
    if (length < 2 || token[0] != '<' || token[length - 1] != '>')
        return DSREPORT(kFile, 303, XML_ILLEGALTAGSTRUCTURE);
    long start = isEnd ? 2 : 1;
    long end = isEmpty ? length - 2 : length - 1;
    while (start < end && IsSpace(token[start]))
        ++start;
    while (end > start && IsSpace(token[end - 1]))
        --end;
    long nameEnd = start;
    while (nameEnd < end && !EndsName(token[nameEnd]))
        ++nameEnd;
    name.Set(reinterpret_cast<const char*>(token + start), static_cast<int>(nameEnd > start ? nameEnd - start : 0));
    long rest = nameEnd;
    while (rest < end && IsSpace(token[rest]))
        ++rest;
    return rest < end ? ParseAttributes(token + rest, end - rest, attributes) : 0;
}

// An xmlsize value: plain decimal digits within 32 bits, else -1.
long ParseSize(const CMGString<char>& text)
{
    int length = text.GetLength();
    if (length < 1 || length > 10)
        return -1;
    int64_t value = 0;
    for (int i = 0; i < length; ++i) {
        char c = text.GetAt(i);
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value > INT32_MAX ? -1 : static_cast<long>(value);
}

}  // namespace

CXMLParser::CXMLParser(CInputStream* in, CTagBlockImplementor* handler)
    : CGenericParser(in, handler), m_CurrentDTD(nullptr), m_RawSize(-1), m_Started(false)
{
}

CXMLParser::CXMLParser(CInputStream* in, CTagBlockImplementor* handler, bool owning)
    : CGenericParser(in, handler, owning), m_CurrentDTD(nullptr), m_RawSize(-1), m_Started(false)
{
}

CGenericWriter* CXMLParser::CreateWriter(CDTDImplementor* dtd, long initialCapacity, uint32_t options,
                                         CByteArrayOutputStream* out)
{
    return new CXMLWriter(dtd, initialCapacity, options, out);
}

DSRESULT CXMLParser::ReadRaw(long size, CByteArray& content)
{
    // The bytes are gathered as they arrive, so an announced size costs
    // memory only for what the input really holds.
    CByteArrayOutputStream bytes(size < kRawChunk ? size : kRawChunk);
    unsigned char chunk[kRawChunk];
    long left = size;
    while (left > 0) {
        long got = 0;
        DSRESULT result = m_In->Read(chunk, left < kRawChunk ? left : kRawChunk, &got);
        if (result != 0)
            return result;
        if (got < 1)
            break;
        result = bytes.Write(static_cast<const void*>(chunk), got);
        if (result != 0)
            return result;
        left -= got;
    }
    // Fewer bytes than announced: the document was cut short.
    if (left > 0)
        return DSREPORT(kFile, __LINE__, XML_TAGBLOCKFORMAT);
    bytes.Write(static_cast<unsigned char>(0));
    CByteArray* all = bytes.ToByteArray();
    content = *all;
    delete all;
    return 0;
}

DSRESULT CXMLParser::Parse(long count)
{
    if (m_Finished)
        return 0;
    if (m_In == nullptr || m_Handler == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    if (!m_Started) {
        m_Attributes.RemoveAll();
        m_RawSize = -1;
        m_CurrentDTD = m_Handler->CurrentDTD();
        m_Started = true;
    }
    long handled = 0;
    for (;;) {
        if (m_Done)
            break;
        // Raw content is taken exactly as announced, leading white space
        // included.
        if (m_RawSize < 0) {
            DSRESULT result = m_In->SkipWhitespace();
            if (result != 0)
                return result;
        }
        if (m_In->IsAtEnd())
            break;
        if (count != -1 && handled >= count + 1)
            return 0;
        ++handled;
        DSRESULT result = 0;
        if (m_RawSize >= 0) {
            CByteArray content;
            result = ReadRaw(m_RawSize, content);
            m_RawSize = -1;
            if (result == 0)
                result = m_Handler->Value(new CXMLValue(content, true));
        } else {
            CByteArray* token = nullptr;
            long length = 0;
            bool found = false;
            result = ReadToken(m_In, &token, &length, &found);
            if (result == 0 && found)
                result = HandleToken(token->GetData(), length);
            delete token;
        }
        if (result != 0)
            return result;
    }
    bool done = m_Done;
    Finish();
    return done ? 0 : CheckBalanced(kFile, __LINE__);
}

DSRESULT CXMLParser::HandleToken(const unsigned char* token, long length)
{
    if (length >= 2 && token[0] == '<' && token[1] == '/') {
        CMGString<char> name;
        m_Attributes.RemoveAll();
        DSRESULT result = SplitTag(token, length, true, false, name, m_Attributes);
        if (result != 0)
            return result;
        CDTDImplementor* dtd = m_CurrentDTD;
        if (!m_OpenDTDs.IsEmpty())
            m_OpenDTDs.Pop(&dtd);
        if (dtd == nullptr)
            return DSREPORT(kFile, __LINE__, XML_NULLDTD);
        Close();
        return m_Handler->EndElementByName(dtd, name, &m_Done);
    }
    if (length >= 2 && token[0] == '<' && token[1] != '!') {
        if (token[1] == '?')
            return 0;
        return HandleStartTag(token, length);
    }
    // Content: text, a CDATA section, or any other "<!" token.
    long start = 0;
    long end = length;
    if (StartsWith(token, length, kCDATAOpen) && length >= kCDATAOpenLength + 3 &&
        memcmp(token + length - 3, "]]>", 3) == 0) {
        start = kCDATAOpenLength;
        end = length - 3;
    }
    m_RawSize = -1;
    return m_Handler->Value(CXMLValue::FromText(reinterpret_cast<const char*>(token + start), end - start));
}

DSRESULT CXMLParser::HandleStartTag(const unsigned char* token, long length)
{
    bool isEmpty = length >= 2 && token[length - 2] == '/';
    CMGString<char> name;
    m_Attributes.RemoveAll();
    DSRESULT result = SplitTag(token, length, false, isEmpty, name, m_Attributes);
    if (result != 0)
        return result;
    // An element without xmlns is of its parent's DTD, as the writer
    // assumes when it names a DTD only where it changes.
    CDTDImplementor* dtd = nullptr;
    if (m_OpenDTDs.IsEmpty())
        dtd = m_Handler->CurrentDTD();
    else
        m_OpenDTDs.Top(dtd);
    const CMGString<char>* nameSpace = m_Attributes.Find(m_nameSpaceLeadIn);
    if (nameSpace)
        dtd = m_Handler->SelectDTDByNamespace(*nameSpace);
    // Without a DTD no name can be looked up.
    if (dtd == nullptr)
        return DSREPORT(kFile, __LINE__, XML_NULLDTD);
    m_CurrentDTD = dtd;
    if (isEmpty)
        return m_Handler->EmptyElementByName(dtd, name, &m_Attributes);
    const CMGString<char>* size = m_Attributes.Find(m_sizeSpaceLeadIn);
    if (size) {
        m_RawSize = ParseSize(*size);
        if (m_RawSize < 0)
            return DSREPORT(kFile, __LINE__, XML_TAGBLOCKFORMAT);
    }
    result = Open(kFile, __LINE__);
    if (result != 0)
        return result;
    m_OpenDTDs.Push(dtd);
    return m_Handler->StartElementByName(dtd, name, &m_Attributes);
}

DSRESULT CXMLParser::Peek(CInputStream* in, CStringBuffer<char>& name, CAttributes& attributes)
{
    name.Clear();
    attributes.RemoveAll();
    if (in == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    DSRESULT result = in->Mark();
    if (result != 0)
        return result;
    result = in->SkipWhitespace();
    CByteArray* token = nullptr;
    long length = 0;
    bool found = false;
    if (result == 0)
        result = ReadToken(in, &token, &length, &found);
    if (result == 0 && !found)
        result = DSREPORT(kFile, __LINE__, STREAM_EOF);
    if (result == 0) {
        const unsigned char* bytes = token->GetData();
        if (length >= 2 && bytes[0] == '<' && bytes[1] != '/' && bytes[1] != '!' && bytes[1] != '?') {
            CMGString<char> tagName;
            result = SplitTag(bytes, length, false, bytes[length - 2] == '/', tagName, attributes);
            name.AppendString(tagName);
        }
    }
    delete token;
    in->Reset();
    return result;
}

DSRESULT CXMLParser::IsRoot(CInputStream* in, CDTDImplementor* dtd, int32_t tag, bool* result)
{
    if (result)
        *result = false;
    if (in == nullptr || dtd == nullptr || result == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    DSRESULT status = in->SkipWhitespace();
    if (status == 0)
        status = in->Mark();
    bool header = false;
    if (status == 0)
        status = in->MatchString(m_xmlHeaderLeadIn, m_xmlHeaderLeadInSize, &header);
    if (status != 0)
        return status;
    if (header) {
        in->DropMark();
        status = ConsumePast(in, '?', '>');
    } else {
        in->Reset();
    }
    if (status != 0)
        return status;
    CStringBuffer<char> name;
    CAttributes attributes;
    status = Peek(in, name, attributes);
    if (status != 0)
        return status;
    const CMGString<char>* nameSpace = attributes.Find(m_nameSpaceLeadIn);
    if (nameSpace && !dtd->MatchesNamespace(*nameSpace))
        return 0;
    const CMGString<char>* tagName = dtd->GetTagName(tag);
    *result = tagName != nullptr && tagName->Equals(name.GetPointer());
    return 0;
}
