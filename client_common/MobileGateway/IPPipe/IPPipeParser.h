#ifndef CORVANE_IPPIPE_IPPIPEPARSER_H
#define CORVANE_IPPIPE_IPPIPEPARSER_H

#include "ByteArray.h"
#include "IPPipeImplementor.h"
#include "IPPipeInputStream.h"
#include "InputStream.h"
#include "Results.h"
#include "StringBuffer.h"

// Reads frames: the magic "<:)>", the frame length, then items of a name and
// a value, each behind a length field. Every declared length is checked
// against what remains of the frame before anything is allocated or read,
// and a failed item hands nothing on.
class CIPPipeParser {
public:
    // A frame may be no longer than this; the gateway's longest frames carry
    // one gateway message, far below it.
    static const long kMaxFrameLength = 16L * 1024 * 1024;
    // Item sequences nested in each other, the frame's own included. The
    // gateway's frames nest four or five.
    static const int kMaxNestingDepth = 8;

    // How many bytes the frame that starts with these must have before it
    // can be parsed: size itself once it is whole, or once its magic or its
    // length already shows that it is bad (the parse then tells how).
    static uint32_t WantedFrameSize(const unsigned char* bytes, uint32_t size);
    // Whether these bytes begin with a frame header that gives a usable
    // length, so a frame that fails to parse can be skipped whole.
    static bool HasUsableLength(const unsigned char* bytes, uint32_t size);

    // One length field: two bytes, or FF FF and a signed 32-bit value.
    static DSRESULT ReadLength(CInputStream& in, long& length, CStringBuffer<char>* log);
    static DSRESULT ReadHeader(CInputStream& in, CStringBuffer<char>* log);
    // A name into a new[] NUL-terminated buffer; name must come in null.
    static DSRESULT ReadName(CInputStream& in, unsigned char*& name, CStringBuffer<char>* log);
    // A value: readLength tells how many of the declared valueLength bytes
    // the stream delivered before it ended. After a failure the value is
    // empty.
    static DSRESULT ReadValue(CInputStream& in, CByteArray& value, long& valueLength, long& readLength,
                              CStringBuffer<char>* log);
    // Items until the stream is at its end, each handed to the implementor.
    static DSRESULT ReadTags(CInputStream& in, CIPPipeImplementor& implementor, CStringBuffer<char>* log);
    // One whole frame.
    static DSRESULT Parse(CIPPipeInputStream& in, CIPPipeImplementor& implementor, CStringBuffer<char>* log);

private:
    // A length field that may not extend past limit bytes (limit < 0: any).
    static DSRESULT ReadLengthField(CInputStream& in, long& length, long limit, CStringBuffer<char>* log);
    // A name or value length, bounded by the frame; available is then what
    // remains after the field.
    static DSRESULT ReadItemLength(CInputStream& in, long& length, long& available, CStringBuffer<char>* log);
};

#endif
