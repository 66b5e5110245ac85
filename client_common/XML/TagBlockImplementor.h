#ifndef CORVANE_XML_TAGBLOCKIMPLEMENTOR_H
#define CORVANE_XML_TAGBLOCKIMPLEMENTOR_H

#include <stdint.h>

#include "ByteArray.h"
#include "Results.h"
#include "String.h"

class CAttributes;
class CDTDImplementor;
class CInputStream;
class CXMLValue;

// What both document parsers drive: the text parser by element names, the
// binary parser by tag numbers. A non-zero result of any operation stops the
// parser, which returns it.
class CTagBlockImplementor {
public:
    CTagBlockImplementor() {}
    CTagBlockImplementor(const CTagBlockImplementor&) = delete;
    CTagBlockImplementor& operator=(const CTagBlockImplementor&) = delete;
    virtual ~CTagBlockImplementor() {}

    // The attribute lists belong to the caller; a handler may take the
    // pairs out of them.
    virtual DSRESULT EmptyElementByName(CDTDImplementor* dtd, const CMGString<char>& name, CAttributes* attributes) = 0;
    virtual DSRESULT EmptyElement(CDTDImplementor* dtd, int32_t tag, CAttributes* attributes) = 0;
    virtual DSRESULT StartElementByName(CDTDImplementor* dtd, const CMGString<char>& name, CAttributes* attributes) = 0;
    virtual DSRESULT StartElement(CDTDImplementor* dtd, int32_t tag, CAttributes* attributes) = 0;
    // Setting *done ends the parse after the current token.
    virtual DSRESULT EndElementByName(CDTDImplementor* dtd, const CMGString<char>& name, bool* done) = 0;
    virtual DSRESULT EndElement(bool* done) = 0;
    // The handler takes the array or value over, whatever it answers.
    virtual DSRESULT ByteValue(CByteArray* bytes) = 0;
    virtual DSRESULT Value(CXMLValue* value) = 0;
    // Null when the handler knows no such document type.
    virtual CDTDImplementor* SelectDTD(int32_t codePage, const char* publicId) = 0;
    virtual CDTDImplementor* SelectDTDByNamespace(const CMGString<char>& nameSpace) = 0;
    virtual CDTDImplementor* FindDTD(const char* publicId) = 0;
    virtual CDTDImplementor* CurrentDTD() = 0;
    // True when the handler reads opaque data from the stream itself.
    virtual bool WantsOpaqueStream() = 0;
    virtual DSRESULT ReadOpaque(CInputStream* in, long length) = 0;
};

#endif
