#ifndef CORVANE_XML_XMLWRITER_H
#define CORVANE_XML_XMLWRITER_H

#include "GenericWriter.h"
#include "Stack.h"

// Writes the text dialect: elements by the names of their DTD, an xmlns
// attribute on an element whose DTD differs from its parent's,
// xmlsize on an element whose content is that many raw bytes. Attribute
// values are escaped; character content is written as it is given.
class CXMLWriter : public CGenericWriter {
public:
    CXMLWriter(CDTDImplementor* dtd, long initialCapacity, uint32_t options, CByteArrayOutputStream* out);
    CXMLWriter(CDTDImplementor* dtd, uint32_t options, CByteArrayOutputStream* out);

    void SetDTD(CDTDImplementor* dtd) override { m_DTD = dtd; }
    DSRESULT WriteStartElement(CDTDImplementor* dtd, int32_t tag) override;
    // A size of 0 or less writes no xmlsize.
    DSRESULT WriteStartElementWithSize(CDTDImplementor* dtd, int32_t tag, long size) override;
    DSRESULT WriteEndElement(CDTDImplementor* dtd, int32_t tag) override;
    DSRESULT WriteEmptyElement(CDTDImplementor* dtd, int32_t tag) override;
    using CGenericWriter::WriteCDATA;
    using CGenericWriter::WriteText;
    DSRESULT WriteText(const char* chars, long length) override;
    DSRESULT WriteBytes(const unsigned char* bytes, long length) override;
    DSRESULT WriteStream(CInputStream* in) override;
    DSRESULT WriteCDATA(const char* chars, long length) override;
    DSRESULT WriteCDATABytes(const unsigned char* bytes, long length) override;
    DSRESULT WriteInteger(long value) override;
    DSRESULT WriteUnsigned(unsigned long value) override;

    // out must be null on entry. A null input gives false. Otherwise out is a
    // new copy with & ' " > < replaced by their entities, which the caller
    // frees, and the answer tells whether anything was replaced.
    static bool EscapeStringIfNeeded(const CMGString<char>* in, CMGString<char>*& out);

protected:
    DSRESULT WriteElement(CDTDImplementor* dtd, int32_t tag, bool isEnd, bool isEmpty, long rawSize,
                          const CAttributeValues* attributes) override;

private:
    // The DTD current before each open element, made current again by its
    // end tag: a document names a DTD once per element scope, as a reader
    // resolves it.
    CStack<CDTDImplementor*> m_ParentDTDs;
    char m_Open;
    char m_Close;
    char m_Slash;
};

#endif
