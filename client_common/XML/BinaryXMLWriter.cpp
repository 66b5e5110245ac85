#include "BinaryXMLWriter.h"

#include <stdio.h>
#include <string.h>

namespace {

const char kFile[] = "XML/BinaryXMLWriter";
const long kCopyChunk = 256;

}  // namespace

CBinaryXMLWriter::CBinaryXMLWriter(CDTDImplementor* dtd, bool header, long initialCapacity, uint32_t options,
                                   CByteArrayOutputStream* out)
    : CGenericWriter(dtd, initialCapacity, options, out)
{
    if (header)
        WriteHeader();
}

CBinaryXMLWriter::CBinaryXMLWriter(CDTDImplementor* dtd, bool header, uint32_t options, CByteArrayOutputStream* out)
    : CGenericWriter(dtd, options, out)
{
    if (header)
        WriteHeader();
}

void CBinaryXMLWriter::WriteHeader()
{
    // Version 1.2, public identifier at string-table offset 0, UTF-8, then
    // the one-byte string-table length and the identifier itself.
    const unsigned char lead[] = {0x02, 0x00, 0x00, 0x6A};
    const char* publicId = m_DTD ? m_DTD->PublicIdText() : nullptr;
    long length = publicId ? static_cast<long>(strlen(publicId)) : 0;
    // The table length is one byte; a longer identifier is cut to it so the
    // document stays readable.
    if (length > 255)
        length = 255;
    unsigned char size = static_cast<unsigned char>(length);
    if (Emit(lead, sizeof lead) == 0 && EmitByte(size) == 0)
        Emit(publicId, length);
}

DSRESULT CBinaryXMLWriter::WriteElement(CDTDImplementor* dtd, int32_t tag, bool isEnd, bool isEmpty, long,
                                        const CAttributeValues*)
{
    if (dtd == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    // Only numbers that read back as the same element fit in a token: six
    // bits, and neither the END token (1 alone or with the content bit) nor
    // SWITCH_PAGE (0) or STR_I (3) as empty elements.
    if (!isEnd && (tag < 0 || tag > kTagMask || tag == kEnd || (isEmpty && (tag == kSwitchPage || tag == kStrI))))
        return DSREPORT(kFile, __LINE__, XML_DTDERROR);
    DSRESULT result = 0;
    if (m_DTD == nullptr || m_DTD->GetDTDId() != dtd->GetDTDId()) {
        m_DTD = dtd;
        unsigned char page[] = {kSwitchPage, static_cast<unsigned char>(dtd->GetCodePage())};
        result = Emit(page, sizeof page);
    }
    if (result != 0)
        return result;
    if (isEnd)
        return EmitByte(kEnd);
    unsigned char token = static_cast<unsigned char>(tag);
    return EmitByte(isEmpty ? token : static_cast<unsigned char>(token | kContent));
}

DSRESULT CBinaryXMLWriter::WriteStartElement(CDTDImplementor* dtd, int32_t tag)
{
    return WriteElement(dtd, tag, false, false, -1, nullptr);
}

DSRESULT CBinaryXMLWriter::WriteStartElementWithSize(CDTDImplementor* dtd, int32_t tag, long)
{
    return WriteElement(dtd, tag, false, false, -1, nullptr);
}

DSRESULT CBinaryXMLWriter::WriteEndElement(CDTDImplementor* dtd, int32_t tag)
{
    return WriteElement(dtd, tag, true, false, -1, nullptr);
}

DSRESULT CBinaryXMLWriter::WriteEmptyElement(CDTDImplementor* dtd, int32_t tag)
{
    return WriteElement(dtd, tag, false, true, -1, nullptr);
}

DSRESULT CBinaryXMLWriter::WriteOpaqueHeader(long length)
{
    if (length < 0)
        return DSREPORT(kFile, __LINE__, SYSTEM_INDEXOUTOFRANGE);
    long used = 0;
    unsigned char* encoded = CByteArray::EncodeMultiByteInteger(static_cast<uint32_t>(length), used);
    DSRESULT result = EmitByte(kOpaque);
    if (result == 0)
        result = Emit(encoded, used);
    delete[] encoded;
    return result;
}

DSRESULT CBinaryXMLWriter::WriteOpaque(const void* bytes, long length)
{
    if (bytes == nullptr && length > 0)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    DSRESULT result = WriteOpaqueHeader(length);
    if (result == 0)
        result = Emit(bytes, length);
    return result;
}

DSRESULT CBinaryXMLWriter::WriteText(const char* chars, long length)
{
    return WriteOpaque(chars, length);
}

DSRESULT CBinaryXMLWriter::WriteBytes(const unsigned char* bytes, long length)
{
    return WriteOpaque(bytes, length);
}

DSRESULT CBinaryXMLWriter::WriteCDATA(const char* chars, long length)
{
    return WriteOpaque(chars, length);
}

DSRESULT CBinaryXMLWriter::WriteCDATABytes(const unsigned char* bytes, long length)
{
    return WriteOpaque(bytes, length);
}

DSRESULT CBinaryXMLWriter::WriteStream(CInputStream* in)
{
    if (in == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    long length = 0;
    DSRESULT result = in->Available(&length);
    if (result == 0)
        result = WriteOpaqueHeader(length);
    // Exactly the announced bytes, so the data always matches its length.
    unsigned char chunk[kCopyChunk];
    for (long left = length; result == 0 && left > 0;) {
        long got = 0;
        result = in->Read(chunk, left < kCopyChunk ? left : kCopyChunk, &got);
        if (result == 0 && got < 1)
            result = DSREPORT(kFile, __LINE__, STREAM_EOF);
        if (result == 0)
            result = Emit(chunk, got);
        left -= got;
    }
    return result;
}

DSRESULT CBinaryXMLWriter::WriteInteger(long value)
{
    char digits[24];
    int length = snprintf(digits, sizeof digits, "%ld", value);
    return WriteOpaque(digits, length);
}

DSRESULT CBinaryXMLWriter::WriteUnsigned(unsigned long value)
{
    char digits[24];
    int length = snprintf(digits, sizeof digits, "%lu", value);
    return WriteOpaque(digits, length);
}
