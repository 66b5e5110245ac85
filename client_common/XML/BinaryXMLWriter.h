#ifndef CORVANE_XML_BINARYXMLWRITER_H
#define CORVANE_XML_BINARYXMLWRITER_H

#include "GenericWriter.h"

// Writes the binary form: a subset of WBXML 1.2 without attributes, string
// table references or entities. Every character string and number travels
// as OPAQUE data; a SWITCH_PAGE token goes before any element token whose
// DTD differs from the last one written.
class CBinaryXMLWriter : public CGenericWriter {
public:
    // The header (version, public identifier, character set) is written at
    // once when header is true.
    CBinaryXMLWriter(CDTDImplementor* dtd, bool header, long initialCapacity, uint32_t options,
                     CByteArrayOutputStream* out);
    CBinaryXMLWriter(CDTDImplementor* dtd, bool header, uint32_t options, CByteArrayOutputStream* out);

    // The current DTD follows the SWITCH_PAGE tokens written, nothing else.
    void SetDTD(CDTDImplementor*) override {}
    DSRESULT WriteStartElement(CDTDImplementor* dtd, int32_t tag) override;
    // The size is not written: OPAQUE data carries its own length.
    DSRESULT WriteStartElementWithSize(CDTDImplementor* dtd, int32_t tag, long size) override;
    DSRESULT WriteEndElement(CDTDImplementor* dtd, int32_t tag) override;
    DSRESULT WriteEmptyElement(CDTDImplementor* dtd, int32_t tag) override;
    using CGenericWriter::WriteCDATA;
    using CGenericWriter::WriteText;
    DSRESULT WriteText(const char* chars, long length) override;
    DSRESULT WriteBytes(const unsigned char* bytes, long length) override;
    // As long as the stream reports available; STREAM_EOF when it then
    // delivers less.
    DSRESULT WriteStream(CInputStream* in) override;
    DSRESULT WriteCDATA(const char* chars, long length) override;
    DSRESULT WriteCDATABytes(const unsigned char* bytes, long length) override;
    DSRESULT WriteInteger(long value) override;
    DSRESULT WriteUnsigned(unsigned long value) override;

    // Token values of the format.
    static const unsigned char kSwitchPage = 0x00;
    static const unsigned char kEnd = 0x01;
    static const unsigned char kStrI = 0x03;
    static const unsigned char kOpaque = 0xC3;
    static const unsigned char kContent = 0x40;
    static const unsigned char kTagMask = 0x3F;

protected:
    // Attributes and sizes have no place in this form and are left out.
    DSRESULT WriteElement(CDTDImplementor* dtd, int32_t tag, bool isEnd, bool isEmpty, long rawSize,
                          const CAttributeValues* attributes) override;

private:
    void WriteHeader();
    DSRESULT WriteOpaqueHeader(long length);
    DSRESULT WriteOpaque(const void* bytes, long length);
};

#endif
