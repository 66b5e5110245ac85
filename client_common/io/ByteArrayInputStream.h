#ifndef CORVANE_IO_BYTEARRAYINPUTSTREAM_H
#define CORVANE_IO_BYTEARRAYINPUTSTREAM_H

#include "InputStream.h"

// Reads a byte array, sharing its buffer (nothing is copied). Marks nest.
// After Close the reading operations answer STREAM_STREAMCLOSED.
class CByteArrayInputStream : public CInputStream {
public:
    // The whole array; a null array reads as empty.
    explicit CByteArrayInputStream(const CByteArray* array);
    // length bytes from offset, cut to the array.
    CByteArrayInputStream(const CByteArray* array, long offset, long length);

    DSRESULT ReadByte(long* byte) override;
    // The array becomes a view of the next bytes, without a copy.
    DSRESULT Read(CByteArray* array, long n, long* got) override;
    // *got is 0 at the end of the array.
    DSRESULT Read(unsigned char* buffer, long len, long* got) override;
    DSRESULT Skip(long n, long* skipped) override;
    DSRESULT Available(long* count, long hint = 0) override;
    bool IsAvailableExact() override { return true; }
    DSRESULT Close() override;
    DSRESULT Mark() override;
    DSRESULT Reset() override;
    bool IsAtEnd() override;
    DSRESULT Peek(long* byte) override;
    DSRESULT GetMarked(void* buffer, long size, long offset) override;
    DSRESULT GetMarkedLength(long* length) override;
    DSRESULT DropMark() override;
    DSRESULT GetPosition(long* position) override;

    // Closes the stream and hands out a new array sharing its buffer; the
    // stream is left empty.
    CByteArray* TakeArray();

private:
    DSRESULT Closed(int line) const;

    bool m_Closed;
    CByteArray m_Array;
    long m_Position;
    long m_End;
    CMarkStack m_Marks;
};

#endif
