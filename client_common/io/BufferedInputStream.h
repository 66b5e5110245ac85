#ifndef CORVANE_IO_BUFFEREDINPUTSTREAM_H
#define CORVANE_IO_BUFFEREDINPUTSTREAM_H

#include "FilterInputStream.h"

// Reads ahead from the wrapped stream in blocks of a size fixed at
// construction. Reads of at least a block go straight to the wrapped stream.
// Marks are the wrapped stream's.
class CBufferedInputStream : public CFilterInputStream {
public:
    CBufferedInputStream(long bufferSize, CInputStream* in);
    CBufferedInputStream(long bufferSize, CInputStream* in, bool takeOwnership);

    using CFilterInputStream::Read;
    DSRESULT ReadByte(long* byte) override;
    // A wrapped error of the socket family keeps what was delivered and is
    // returned with *got set.
    DSRESULT Read(unsigned char* buffer, long len, long* got) override;
    DSRESULT Skip(long n, long* skipped) override;
    DSRESULT Available(long* count, long hint = 0) override;
    bool IsAtEnd() override;
    DSRESULT Peek(long* byte) override;
    DSRESULT GetPosition(long* position) override;

private:
    long Buffered() const { return m_Filled - m_ReadPosition; }
    DSRESULT Refill();

    CByteArray m_Buffer;
    long m_ReadPosition;
    long m_Filled;
};

#endif
