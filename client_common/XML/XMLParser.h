#ifndef CORVANE_XML_XMLPARSER_H
#define CORVANE_XML_XMLPARSER_H

#include "GenericParser.h"
#include "Stack.h"
#include "StringBuffer.h"
#include "Tag.h"

// Reads the text dialect and hands it to a tag-block handler: start, end and
// empty tags by name, content (text, CDATA sections, raw bytes announced by
// xmlsize) as text values. No entity is replaced in content; attribute
// values have the five standard entities replaced. An element's DTD is the
// one its xmlns names, else its parent's (the handler's current DTD at the
// top); its end tag is looked up in the same DTD.
//
// The stream must support marks (a CMarkedInputStream over anything, or a
// byte-array stream).
class CXMLParser : public CGenericParser {
public:
    static const char* const m_nameSpaceLeadIn;
    static const char* const m_sizeSpaceLeadIn;
    static const char* const m_xmlHeaderLeadIn;
    static const long m_xmlHeaderLeadInSize;

    CXMLParser(CInputStream* in, CTagBlockImplementor* handler);
    CXMLParser(CInputStream* in, CTagBlockImplementor* handler, bool owning);

    DSRESULT Parse(long count) override;
    CGenericWriter* CreateWriter(CDTDImplementor* dtd, long initialCapacity, uint32_t options,
                                 CByteArrayOutputStream* out) override;

    // The next token without consuming it (the stream is always rewound):
    // for a start tag its name and attributes, else an empty name.
    // STREAM_EOF when no complete token follows.
    static DSRESULT Peek(CInputStream* in, CStringBuffer<char>& name, CAttributes& attributes);
    // Passes white space and an "<?xml ...?>" header, then tells whether the
    // first start tag is the DTD's element of that number (and, when it names
    // a namespace, the DTD's). The start tag stays unread.
    static DSRESULT IsRoot(CInputStream* in, CDTDImplementor* dtd, int32_t tag, bool* result);

private:
    DSRESULT HandleToken(const unsigned char* token, long length);
    DSRESULT HandleStartTag(const unsigned char* token, long length);
    DSRESULT ReadRaw(long size, CByteArray& content);

    CDTDImplementor* m_CurrentDTD;
    // The DTD of each open element: an end tag is looked up in the DTD of
    // the element it closes, not in that of the element before it.
    CStack<CDTDImplementor*> m_OpenDTDs;
    CAttributes m_Attributes;
    long m_RawSize;
    bool m_Started;
};

#endif
