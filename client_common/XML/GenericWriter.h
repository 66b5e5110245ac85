#ifndef CORVANE_XML_GENERICWRITER_H
#define CORVANE_XML_GENERICWRITER_H

#include <stdint.h>

#include "ByteArray.h"
#include "ByteArrayOutputStream.h"
#include "DTDImplementor.h"
#include "InputStream.h"
#include "Results.h"
#include "String.h"
#include "Tag.h"

// Base of the text and the binary document writers. A document is written
// element by element by tag number; the whole-element writers below work
// for both forms through the virtual operations.
//
// Every write answers a result code: the first failure of the output stream,
// or XML_DTDERROR for a tag or attribute number that the DTD lacks.
class CGenericWriter {
public:
    // With a null stream the writer makes and owns one of that capacity.
    CGenericWriter(CDTDImplementor* dtd, long initialCapacity, uint32_t options, CByteArrayOutputStream* out);
    // The stream stays with the caller.
    CGenericWriter(CDTDImplementor* dtd, uint32_t options, CByteArrayOutputStream* out);
    CGenericWriter(const CGenericWriter&) = delete;
    CGenericWriter& operator=(const CGenericWriter&) = delete;

    virtual void SetDTD(CDTDImplementor* dtd) = 0;
    virtual ~CGenericWriter();
    virtual DSRESULT WriteStartElement(CDTDImplementor* dtd, int32_t tag) = 0;
    // A size above 0 announces that many raw bytes of content.
    virtual DSRESULT WriteStartElementWithSize(CDTDImplementor* dtd, int32_t tag, long size) = 0;
    virtual DSRESULT WriteEndElement(CDTDImplementor* dtd, int32_t tag) = 0;
    virtual DSRESULT WriteEmptyElement(CDTDImplementor* dtd, int32_t tag) = 0;
    virtual DSRESULT WriteText(const char* chars, long length) = 0;
    virtual DSRESULT WriteBytes(const unsigned char* bytes, long length) = 0;
    virtual DSRESULT WriteStream(CInputStream* in) = 0;
    virtual DSRESULT WriteCDATA(const char* chars, long length) = 0;
    virtual DSRESULT WriteCDATABytes(const unsigned char* bytes, long length) = 0;
    virtual DSRESULT WriteInteger(long value) = 0;
    virtual DSRESULT WriteUnsigned(unsigned long value) = 0;

    DSRESULT WriteStartElementWithAttributes(CDTDImplementor* dtd, int32_t tag, const CAttributeValues* attributes);
    DSRESULT WriteEmptyElementWithAttributes(CDTDImplementor* dtd, int32_t tag, const CAttributeValues* attributes);

    // A null array writes nothing.
    DSRESULT WriteText(const CByteArray* text);
    DSRESULT WriteCDATA(const CByteArray* text);

    // Start tag, content and end tag; the current DTD is the same afterwards.
    DSRESULT WriteIntElement(CDTDImplementor* dtd, int32_t tag, long value);
    DSRESULT WriteUnsignedElement(CDTDImplementor* dtd, int32_t tag, unsigned long value);
    // A null string writes nothing.
    DSRESULT WriteStringElement(CDTDImplementor* dtd, int32_t tag, const CMGString<char>* value);
    // The text with its size announced; null writes nothing.
    DSRESULT WriteCStringElement(CDTDImplementor* dtd, int32_t tag, const char* value);
    // Null characters write nothing.
    DSRESULT WriteTextElement(CDTDImplementor* dtd, int32_t tag, const char* chars, long length, bool withSize);
    // A null array writes nothing.
    DSRESULT WriteByteArrayElement(CDTDImplementor* dtd, int32_t tag, const CByteArray* bytes, bool withSize);
    // The size announced is what the stream reports available.
    DSRESULT WriteStreamElement(CDTDImplementor* dtd, int32_t tag, CInputStream* in);

    CByteArrayOutputStream* GetOutputStream() const { return m_Out; }
    CDTDImplementor* GetDTD() const { return m_DTD; }
    uint32_t GetOptions() const { return m_Options; }
    long GetByteCount() const { return m_ByteCount; }

protected:
    // One element tag: start, end (isEnd) or empty (isEmpty), with a raw
    // size (or -1) and attributes (or null).
    virtual DSRESULT WriteElement(CDTDImplementor* dtd, int32_t tag, bool isEnd, bool isEmpty, long rawSize,
                                  const CAttributeValues* attributes) = 0;
    // Writes and counts.
    DSRESULT Emit(const void* data, long length);
    DSRESULT Emit(const char* text);
    DSRESULT EmitByte(unsigned char byte);
    // Copies the stream in chunks of 256 bytes until it ends.
    DSRESULT CopyStream(CInputStream* in);

    CDTDImplementor* m_DTD;

private:
    // Restores the current DTD after a whole element, whatever happened.
    DSRESULT Restore(CDTDImplementor* saved, DSRESULT result);

    CByteArrayOutputStream* m_Out;
    bool m_OwnsOut;
    uint32_t m_Options;
    long m_ByteCount;
};

#endif
