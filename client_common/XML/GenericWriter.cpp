#include "GenericWriter.h"

#include <string.h>

namespace {

const char kFile[] = "XML/GenericWriter";
const long kCopyChunk = 256;

}  // namespace

CGenericWriter::CGenericWriter(CDTDImplementor* dtd, long initialCapacity, uint32_t options,
                               CByteArrayOutputStream* out)
    : m_DTD(dtd), m_Out(out), m_OwnsOut(false), m_Options(options), m_ByteCount(0)
{
    if (m_Out == nullptr) {
        m_Out = new CByteArrayOutputStream(initialCapacity);
        m_OwnsOut = true;
    }
}

CGenericWriter::CGenericWriter(CDTDImplementor* dtd, uint32_t options, CByteArrayOutputStream* out)
    : m_DTD(dtd), m_Out(out), m_OwnsOut(false), m_Options(options), m_ByteCount(0)
{
}

CGenericWriter::~CGenericWriter()
{
    if (m_OwnsOut)
        delete m_Out;
}

DSRESULT CGenericWriter::Emit(const void* data, long length)
{
    if (m_Out == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    if (length == 0)
        return 0;
    DSRESULT result = m_Out->Write(data, length);
    if (result == 0)
        m_ByteCount += length;
    return result;
}

DSRESULT CGenericWriter::Emit(const char* text)
{
    return Emit(text, text ? static_cast<long>(strlen(text)) : 0);
}

DSRESULT CGenericWriter::EmitByte(unsigned char byte)
{
    return Emit(&byte, 1);
}

DSRESULT CGenericWriter::CopyStream(CInputStream* in)
{
    if (in == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    unsigned char chunk[kCopyChunk];
    for (;;) {
        long got = 0;
        DSRESULT result = in->Read(chunk, kCopyChunk, &got);
        if (result != 0)
            return result;
        if (got < 1)
            return 0;
        result = Emit(chunk, got);
        if (result != 0)
            return result;
    }
}

DSRESULT CGenericWriter::WriteStartElementWithAttributes(CDTDImplementor* dtd, int32_t tag,
                                                         const CAttributeValues* attributes)
{
    return WriteElement(dtd, tag, false, false, -1, attributes);
}

DSRESULT CGenericWriter::WriteEmptyElementWithAttributes(CDTDImplementor* dtd, int32_t tag,
                                                         const CAttributeValues* attributes)
{
    return WriteElement(dtd, tag, false, true, -1, attributes);
}

DSRESULT CGenericWriter::WriteText(const CByteArray* text)
{
    if (text == nullptr)
        return 0;
    return WriteText(reinterpret_cast<const char*>(text->GetData()), text->GetLength());
}

DSRESULT CGenericWriter::WriteCDATA(const CByteArray* text)
{
    if (text == nullptr)
        return 0;
    return WriteCDATA(reinterpret_cast<const char*>(text->GetData()), text->GetLength());
}

DSRESULT CGenericWriter::Restore(CDTDImplementor* saved, DSRESULT result)
{
    SetDTD(saved);
    return result;
}

DSRESULT CGenericWriter::WriteIntElement(CDTDImplementor* dtd, int32_t tag, long value)
{
    CDTDImplementor* saved = m_DTD;
    DSRESULT result = WriteStartElement(dtd, tag);
    if (result == 0)
        result = WriteInteger(value);
    if (result == 0)
        result = WriteEndElement(dtd, tag);
    return Restore(saved, result);
}

DSRESULT CGenericWriter::WriteUnsignedElement(CDTDImplementor* dtd, int32_t tag, unsigned long value)
{
    CDTDImplementor* saved = m_DTD;
    DSRESULT result = WriteStartElement(dtd, tag);
    if (result == 0)
        result = WriteUnsigned(value);
    if (result == 0)
        result = WriteEndElement(dtd, tag);
    return Restore(saved, result);
}

DSRESULT CGenericWriter::WriteStringElement(CDTDImplementor* dtd, int32_t tag, const CMGString<char>* value)
{
    if (value == nullptr || value->IsNull())
        return 0;
    CDTDImplementor* saved = m_DTD;
    char* text = nullptr;
    value->GetCopy(&text);
    DSRESULT result = WriteStartElement(dtd, tag);
    if (result == 0)
        result = WriteBytes(reinterpret_cast<const unsigned char*>(text), static_cast<long>(strlen(text)));
    if (result == 0)
        result = WriteEndElement(dtd, tag);
    delete[] text;
    return Restore(saved, result);
}

DSRESULT CGenericWriter::WriteCStringElement(CDTDImplementor* dtd, int32_t tag, const char* value)
{
    if (value == nullptr)
        return 0;
    return WriteTextElement(dtd, tag, value, static_cast<long>(strlen(value)), true);
}

DSRESULT CGenericWriter::WriteTextElement(CDTDImplementor* dtd, int32_t tag, const char* chars, long length,
                                          bool withSize)
{
    if (chars == nullptr)
        return 0;
    CDTDImplementor* saved = m_DTD;
    DSRESULT result = withSize ? WriteStartElementWithSize(dtd, tag, length) : WriteStartElement(dtd, tag);
    if (result == 0)
        result = WriteText(chars, length);
    if (result == 0)
        result = WriteEndElement(dtd, tag);
    return Restore(saved, result);
}

DSRESULT CGenericWriter::WriteByteArrayElement(CDTDImplementor* dtd, int32_t tag, const CByteArray* bytes,
                                               bool withSize)
{
    if (bytes == nullptr)
        return 0;
    CDTDImplementor* saved = m_DTD;
    long length = bytes->GetLength();
    DSRESULT result = withSize ? WriteStartElementWithSize(dtd, tag, length) : WriteStartElement(dtd, tag);
    if (result == 0)
        result = WriteBytes(bytes->GetData(), length);
    if (result == 0)
        result = WriteEndElement(dtd, tag);
    return Restore(saved, result);
}

DSRESULT CGenericWriter::WriteStreamElement(CDTDImplementor* dtd, int32_t tag, CInputStream* in)
{
    if (in == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    CDTDImplementor* saved = m_DTD;
    long available = 0;
    DSRESULT result = in->Available(&available);
    if (result == 0)
        result = WriteStartElementWithSize(dtd, tag, available);
    if (result == 0)
        result = WriteStream(in);
    if (result == 0)
        result = WriteEndElement(dtd, tag);
    return Restore(saved, result);
}
