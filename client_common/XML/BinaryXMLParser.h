#ifndef CORVANE_XML_BINARYXMLPARSER_H
#define CORVANE_XML_BINARYXMLPARSER_H

#include "GenericParser.h"

// Reads the binary form and hands it to a tag-block handler by tag number.
// The header is optional; a parser whose handler gives it no DTD reads it at
// its first Parse, any other takes the handler's DTD and expects the body.
//
// Every length in the data is checked against what actually arrives before
// memory is committed to it: an OPAQUE length beyond the input or beyond 32
// bits, and a multi-byte integer of more than five bytes, give STREAM_ERROR.
class CBinaryXMLParser : public CGenericParser {
public:
    CBinaryXMLParser(CInputStream* in, CTagBlockImplementor* handler);
    CBinaryXMLParser(CInputStream* in, CTagBlockImplementor* handler, bool owning);
    ~CBinaryXMLParser() override;

    DSRESULT Parse(long count) override;
    // A header-less binary writer.
    CGenericWriter* CreateWriter(CDTDImplementor* dtd, long initialCapacity, uint32_t options,
                                 CByteArrayOutputStream* out) override;

    // A parser over the document when its first element is the DTD's element
    // of that number, else null. The header is consumed either way.
    static CBinaryXMLParser* Create(CInputStream* in, CTagBlockImplementor* handler, CDTDImplementor* dtd,
                                    int32_t expectedTag);
    // The same, with a parser that owns stream and handler; when no parser
    // is made both stay with the caller.
    static CBinaryXMLParser* Create(CInputStream* in, CTagBlockImplementor* handler, CDTDImplementor* dtd,
                                    int32_t expectedTag, bool owning);
    // Reads the header, then tells without consuming whether the first
    // element token (after a SWITCH_PAGE to the DTD's page) is the expected
    // tag. The stream needs marks; it is left at the first body token.
    static DSRESULT ProbeRoot(CInputStream* in, CDTDImplementor* dtd, int32_t expectedTag, bool* result);

    // A multi-byte integer of at most five bytes within 32 bits.
    static DSRESULT ReadMultiByteInteger(CInputStream* in, uint32_t* value);

private:
    static DSRESULT ReadHeader(CInputStream* in, char** publicId);
    static DSRESULT Probe(CInputStream* in, CDTDImplementor* dtd, int32_t expectedTag, bool* result, char** publicId);
    DSRESULT HandleToken(unsigned char token);
    DSRESULT ReadInlineString();
    DSRESULT ReadOpaque();

    char* m_PublicId;
    CDTDImplementor* m_CurrentDTD;
    bool m_HeaderRead;
};

#endif
