#ifndef CORVANE_XML_GENERICPARSER_H
#define CORVANE_XML_GENERICPARSER_H

#include <stdint.h>

#include "ByteArrayOutputStream.h"
#include "DTDImplementor.h"
#include "InputStream.h"
#include "Results.h"
#include "TagBlockImplementor.h"

class CGenericWriter;

// Base of the text and the binary document parsers: a stream, the handler
// the document is handed to, and whether the parser is finished. A parser
// reads one document, in one or more Parse calls.
//
// Documents come from the network, so the parsers never recurse and keep
// elements open no deeper than kMaxDepth; a document that ends with
// elements still open is refused rather than handed on as complete.
class CGenericParser {
public:
    static const long kMaxDepth = 256;

    // Stream and handler stay with the caller.
    CGenericParser(CInputStream* in, CTagBlockImplementor* handler);
    // With owning true the parser deletes both.
    CGenericParser(CInputStream* in, CTagBlockImplementor* handler, bool owning);
    CGenericParser(const CGenericParser&) = delete;
    CGenericParser& operator=(const CGenericParser&) = delete;

    // Handles count + 1 tokens, or (count -1) everything up to the end of the
    // input or the handler's done flag.
    virtual DSRESULT Parse(long count) = 0;
    virtual ~CGenericParser();
    // A writer of the parser's own form.
    virtual CGenericWriter* CreateWriter(CDTDImplementor* dtd, long initialCapacity, uint32_t options,
                                         CByteArrayOutputStream* out) = 0;

    DSRESULT ParseAll() { return Parse(-1); }
    bool IsFinished() const { return m_Finished; }

protected:
    // Marks the parser finished and deletes an owned stream.
    void Finish();
    // Counts an opened element; XML_TAGBLOCKFORMAT past kMaxDepth.
    DSRESULT Open(const char* file, int line);
    void Close();
    // At the end of the input: XML_TAGBLOCKFORMAT while elements are open.
    DSRESULT CheckBalanced(const char* file, int line);

    CInputStream* m_In;
    CTagBlockImplementor* m_Handler;
    bool m_Finished;
    bool m_Done;

private:
    bool m_OwnsIn;
    bool m_OwnsHandler;
    long m_Depth;
};

#endif
