#include "BinaryXMLParser.h"

#include <string.h>

#include "BinaryXMLWriter.h"
#include "XMLValue.h"

namespace {

const char kFile[] = "XML/BinaryXMLParser";
const long kChunk = 4096;
const long kHeaderLength = 5;

}  // namespace

CBinaryXMLParser::CBinaryXMLParser(CInputStream* in, CTagBlockImplementor* handler)
    : CBinaryXMLParser(in, handler, false)
{
}

CBinaryXMLParser::CBinaryXMLParser(CInputStream* in, CTagBlockImplementor* handler, bool owning)
    : CGenericParser(in, handler, owning), m_PublicId(nullptr), m_CurrentDTD(nullptr), m_HeaderRead(false)
{
    m_CurrentDTD = handler ? handler->CurrentDTD() : nullptr;
    if (m_CurrentDTD) {
        m_PublicId = m_CurrentDTD->GetPublicId();
        m_HeaderRead = true;
    }
}

CBinaryXMLParser::~CBinaryXMLParser()
{
    delete[] m_PublicId;
}

CGenericWriter* CBinaryXMLParser::CreateWriter(CDTDImplementor* dtd, long initialCapacity, uint32_t options,
                                               CByteArrayOutputStream* out)
{
    return new CBinaryXMLWriter(dtd, false, initialCapacity, options, out);
}

DSRESULT CBinaryXMLParser::ReadMultiByteInteger(CInputStream* in, uint32_t* value)
{
    uint32_t result = 0;
    for (int i = 0; i < 5; ++i) {
        long byte = -1;
        DSRESULT status = in->ReadByte(&byte);
        if (status != 0)
            return status;
        if (byte < 0)
            return DSREPORT(kFile, __LINE__, STREAM_EOF);
        // The fifth byte may add only the four bits that are left.
        if (i == 4 && (result & 0xFE000000u) != 0)
            return DSREPORT(kFile, __LINE__, STREAM_ERROR);
        result = (result << 7) | static_cast<uint32_t>(byte & 0x7F);
        if ((byte & 0x80) == 0) {
            *value = result;
            return 0;
        }
    }
    return DSREPORT(kFile, __LINE__, STREAM_ERROR);
}

DSRESULT CBinaryXMLParser::ReadHeader(CInputStream* in, char** publicId)
{
    *publicId = nullptr;
    long first = -1;
    DSRESULT result = in->Peek(&first);
    if (result != 0 || first != 0x02)
        return result;
    unsigned char header[kHeaderLength];
    long got = 0;
    result = in->Read(header, kHeaderLength, &got);
    if (result != 0 || got < kHeaderLength)
        return result;
    long length = header[kHeaderLength - 1];
    // An empty identifier names nothing.
    if (length == 0)
        return 0;
    char* text = new char[length + 1];
    got = 0;
    result = in->Read(reinterpret_cast<unsigned char*>(text), length, &got);
    if (result == 0 && got < length)
        result = DSREPORT(kFile, __LINE__, STREAM_EOF);
    if (result != 0) {
        delete[] text;
        return result;
    }
    text[length] = '\0';
    *publicId = text;
    return 0;
}

DSRESULT CBinaryXMLParser::Probe(CInputStream* in, CDTDImplementor* dtd, int32_t expectedTag, bool* result,
                                 char** publicId)
{
    *result = false;
    *publicId = nullptr;
    if (in == nullptr || dtd == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    if (in->IsAtEnd())
        return 0;
    DSRESULT status = ReadHeader(in, publicId);
    if (status != 0)
        return status;
    status = in->Mark();
    if (status != 0)
        return status;
    long token = -1;
    status = in->ReadByte(&token);
    if (status == 0 && token == CBinaryXMLWriter::kSwitchPage) {
        long page = -1;
        status = in->ReadByte(&page);
        if (status == 0 && page != (dtd->GetCodePage() & 0xFF))
            token = -1;
        else if (status == 0)
            status = in->ReadByte(&token);
    }
    in->Reset();
    if (status == 0 && token >= 0)
        *result = (token & ~static_cast<long>(CBinaryXMLWriter::kContent)) == expectedTag;
    return status;
}

DSRESULT CBinaryXMLParser::ProbeRoot(CInputStream* in, CDTDImplementor* dtd, int32_t expectedTag, bool* result)
{
    if (result == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    char* publicId = nullptr;
    DSRESULT status = Probe(in, dtd, expectedTag, result, &publicId);
    delete[] publicId;
    return status;
}

CBinaryXMLParser* CBinaryXMLParser::Create(CInputStream* in, CTagBlockImplementor* handler, CDTDImplementor* dtd,
                                           int32_t expectedTag)
{
    return Create(in, handler, dtd, expectedTag, false);
}

CBinaryXMLParser* CBinaryXMLParser::Create(CInputStream* in, CTagBlockImplementor* handler, CDTDImplementor* dtd,
                                           int32_t expectedTag, bool owning)
{
    bool matches = false;
    char* publicId = nullptr;
    if (Probe(in, dtd, expectedTag, &matches, &publicId) != 0 || !matches) {
        delete[] publicId;
        return nullptr;
    }
    CBinaryXMLParser* parser = new CBinaryXMLParser(in, handler, owning);
    // The header is behind us: the parser must not look for it again.
    if (!parser->m_HeaderRead) {
        parser->m_PublicId = publicId;
        parser->m_HeaderRead = true;
    } else {
        delete[] publicId;
    }
    return parser;
}

DSRESULT CBinaryXMLParser::Parse(long count)
{
    if (m_Finished)
        return 0;
    if (m_In == nullptr || m_Handler == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    if (!m_HeaderRead) {
        m_HeaderRead = true;
        DSRESULT result = ReadHeader(m_In, &m_PublicId);
        if (result != 0)
            return result;
    }
    long handled = 0;
    while (!m_Done && !m_In->IsAtEnd()) {
        if (count != -1 && handled >= count + 1)
            return 0;
        ++handled;
        long token = -1;
        DSRESULT result = m_In->ReadByte(&token);
        if (result == 0 && token < 0)
            break;
        if (result == 0)
            result = HandleToken(static_cast<unsigned char>(token));
        if (result != 0)
            return result;
    }
    bool done = m_Done;
    Finish();
    return done ? 0 : CheckBalanced(kFile, __LINE__);
}

DSRESULT CBinaryXMLParser::HandleToken(unsigned char token)
{
    switch (token) {
        case CBinaryXMLWriter::kSwitchPage: {
            long page = -1;
            DSRESULT result = m_In->ReadByte(&page);
            if (result != 0)
                return result;
            if (page < 0)
                return DSREPORT(kFile, __LINE__, STREAM_EOF);
            m_CurrentDTD = m_Handler->SelectDTD(static_cast<int32_t>(page), m_PublicId);
            if (m_CurrentDTD == nullptr)
                return DSREPORT(kFile, 179, XML_NULLDTD);
            return 0;
        }
        case CBinaryXMLWriter::kStrI:
            return ReadInlineString();
        case CBinaryXMLWriter::kOpaque:
            return ReadOpaque();
        default:
            break;
    }
    int32_t tag = token & CBinaryXMLWriter::kTagMask;
    bool content = (token & CBinaryXMLWriter::kContent) != 0;
    if (token == CBinaryXMLWriter::kEnd || (content && tag == CBinaryXMLWriter::kEnd)) {
        Close();
        return m_Handler->EndElement(&m_Done);
    }
    // An element needs a document type to mean anything.
    if (m_CurrentDTD == nullptr)
        return DSREPORT(kFile, __LINE__, XML_NULLDTD);
    if (!content)
        return m_Handler->EmptyElement(m_CurrentDTD, tag, nullptr);
    DSRESULT result = Open(kFile, __LINE__);
    if (result != 0)
        return result;
    return m_Handler->StartElement(m_CurrentDTD, tag, nullptr);
}

DSRESULT CBinaryXMLParser::ReadInlineString()
{
    CByteArrayOutputStream bytes(32L);
    for (;;) {
        long byte = -1;
        DSRESULT result = m_In->ReadByte(&byte);
        if (result != 0)
            return result;
        if (byte < 0)
            return DSREPORT(kFile, 288, STREAM_EOF);
        if (byte == 0)
            break;
        result = bytes.Write(static_cast<unsigned char>(byte));
        if (result != 0)
            return result;
    }
    long length = 0;
    bytes.GetPosition(&length);
    return m_Handler->Value(CXMLValue::FromBytes(bytes.GetData(), length));
}

DSRESULT CBinaryXMLParser::ReadOpaque()
{
    uint32_t announced = 0;
    DSRESULT result = ReadMultiByteInteger(m_In, &announced);
    if (result != 0)
        return result;
    if (announced > static_cast<uint32_t>(INT32_MAX))
        return DSREPORT(kFile, __LINE__, STREAM_ERROR);
    long length = static_cast<long>(announced);
    if (m_Handler->WantsOpaqueStream())
        return m_Handler->ReadOpaque(m_In, length);
    // Gathered as the bytes arrive, so a length that the input does not
    // back costs no memory for it.
    CByteArrayOutputStream bytes(length < kChunk ? length : kChunk);
    unsigned char chunk[kChunk];
    long left = length;
    while (left > 0) {
        long got = 0;
        result = m_In->Read(chunk, left < kChunk ? left : kChunk, &got);
        if (result != 0)
            return result;
        if (got < 1)
            return DSREPORT(kFile, 217, STREAM_ERROR);
        result = bytes.Write(static_cast<const void*>(chunk), got);
        if (result != 0)
            return result;
        left -= got;
    }
    return m_Handler->Value(CXMLValue::FromBytes(bytes.GetData(), length));
}
