#ifndef CORVANE_IPPIPE_IPPIPEWRITER_H
#define CORVANE_IPPIPE_IPPIPEWRITER_H

#include "ByteArray.h"
#include "ByteArrayVector.h"
#include "IPPipeTags.h"
#include "OutputStream.h"
#include "Results.h"
#include "StringBuffer.h"
#include "Vector.h"

// Turns tag lists into frame pieces for one gathered write. Lengths of 65535
// and more take the six-byte form FF FF and four bytes.
class CIPPipeWriter {
public:
    explicit CIPPipeWriter(CIPPipeTags* tags) : m_Tags(tags) {}
    CIPPipeWriter(const CIPPipeWriter&) = delete;
    CIPPipeWriter& operator=(const CIPPipeWriter&) = delete;

    // One length field, in one write call.
    static DSRESULT WriteLength(COutputStream& out, long length);
    // A new array with "<:)>" and the frame length.
    static DSRESULT GetFrameHeader(CByteArray*& header, long frameLength);
    // Appends an item holding the number as decimal text.
    static DSRESULT AddNumberTag(CVector<CIPPipeTag*>& tags, int tag, unsigned long number);
    // A sent item's value as the log shows it.
    static void RenderValue(CStringBuffer<char>* log, int tag, const CByteArray* value);

    // A new array with the name length, the name and the value length; the
    // log gets the name and "[". Nothing is made for an unknown tag.
    DSRESULT GetTagHeader(CByteArray*& header, int tag, int index, long valueLength,
                          CStringBuffer<char>* log) const;
    // The items of the list, each as header and value, in one new array.
    DSRESULT GetTagBlock(CVector<CIPPipeTag*>& tags, CByteArray*& block, CStringBuffer<char>* log) const;
    // The pieces of a frame of the list, inside the outer tag unless it is 0.
    // After a failure the pieces are left for the caller to discard.
    DSRESULT BuildFrame(CByteArrayVector& pieces, int outerTag, CVector<CIPPipeTag*>& tags,
                        CStringBuffer<char>* log) const;

protected:
    CIPPipeTags* m_Tags;  // not owned
};

#endif
