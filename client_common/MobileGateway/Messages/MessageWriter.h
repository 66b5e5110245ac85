#ifndef CORVANE_MOBILEGATEWAY_MESSAGES_MESSAGEWRITER_H
#define CORVANE_MOBILEGATEWAY_MESSAGES_MESSAGEWRITER_H

#include "ByteArray.h"
#include "GenericWriter.h"
#include "MessageHeader.h"

// Turns a header into message-block bytes. Every integer goes out as 32-bit
// signed decimal text, whatever the build's word size, so a session id above
// 2^31 - 1 travels as the negative text the device has always sent.
class CMessageWriter {
public:
    // *out must be null; it receives a new array only when the whole block
    // was written.
    static DSRESULT Write(const CMessageHeader& header, CByteArray** out);
    static DSRESULT WriteBlock(CGenericWriter& writer, const CMessageHeader& header);

    // The text of the compact header element, or false when the header
    // lacks one of its fields.
    static bool CompactText(const CMessageHeader& header, CMGString<char>& text);
};

#endif
