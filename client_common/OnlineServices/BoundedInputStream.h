#ifndef CORVANE_ONLINESERVICES_BOUNDEDINPUTSTREAM_H
#define CORVANE_ONLINESERVICES_BOUNDEDINPUTSTREAM_H

#include "FilterInputStream.h"

// Delivers at most a fixed number of bytes of the wrapped stream. When the
// wrapped stream has more than that, the read that would pass the bound
// fails with STREAM_ERROR instead of ending quietly: a reply cut at the
// bound must not read as a shorter, complete one.
class CBoundedInputStream : public CFilterInputStream {
public:
    CBoundedInputStream(CInputStream* in, long limit) : CFilterInputStream(in), m_Left(limit) {}

    using CFilterInputStream::Read;
    DSRESULT ReadByte(long* byte) override;
    DSRESULT Read(unsigned char* buffer, long len, long* got) override;
    DSRESULT Skip(long n, long* skipped) override;
    DSRESULT Available(long* count, long hint = 0) override;
    bool IsAtEnd() override;
    DSRESULT Peek(long* byte) override;
    // Marks would let bytes be delivered twice and miscount the bound.
    DSRESULT Mark() override { return STREAM_MARKNOTSUPPORTED; }
    DSRESULT Reset() override { return STREAM_MARKNOTSUPPORTED; }

    // Whether a read went past the bound. Readers above may take the
    // failure for an end of stream, so a caller asks this after reading.
    bool Overflowed() const { return m_Overflowed; }

private:
    // STREAM_ERROR when the wrapped stream still has a byte past the bound.
    DSRESULT CheckBeyond();

    long m_Left;
    bool m_Overflowed = false;
};

#endif
