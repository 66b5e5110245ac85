#ifndef CORVANE_IO_MARKEDINPUTSTREAM_H
#define CORVANE_IO_MARKEDINPUTSTREAM_H

#include "ByteArrayOutputStream.h"
#include "FilterInputStream.h"

// Nested marks over any stream. While a mark is set every byte read from
// the wrapped stream is recorded, so Reset can deliver it again; bytes
// recorded and not yet delivered again are pending. When the last mark goes
// the pending bytes move to the front of the record and the rest is dropped.
//
// Peek works whatever the wrapped stream supports: the peeked byte is
// recorded and stays pending.
class CMarkedInputStream : public CFilterInputStream {
public:
    explicit CMarkedInputStream(CInputStream* in);
    CMarkedInputStream(CInputStream* in, bool takeOwnership);

    using CFilterInputStream::Read;
    DSRESULT ReadByte(long* byte) override;
    DSRESULT Read(unsigned char* buffer, long len, long* got) override;
    // Counts only the bytes that were there.
    DSRESULT Skip(long n, long* skipped) override;
    DSRESULT Available(long* count, long hint = 0) override;
    DSRESULT Mark() override;
    DSRESULT Reset() override;
    bool IsAtEnd() override;
    DSRESULT Peek(long* byte) override;
    // The bytes delivered since the innermost mark (pending ones excluded).
    DSRESULT GetMarked(void* buffer, long size, long offset) override;
    DSRESULT GetMarkedLength(long* length) override;
    DSRESULT DropMark() override;
    DSRESULT GetPosition(long* position) override;

private:
    long Recorded() const;
    long Pending() const;
    void Compact();

    CByteArrayOutputStream m_Replay;
    long m_Position;
    CMarkStack m_Marks;
};

#endif
