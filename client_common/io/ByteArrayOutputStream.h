#ifndef CORVANE_IO_BYTEARRAYOUTPUTSTREAM_H
#define CORVANE_IO_BYTEARRAYOUTPUTSTREAM_H

#include <stdint.h>

#include "OutputStream.h"

// Collects bytes in a growing byte array (the capacity doubles, or grows to
// what a write needs) and hands them out. It supports one mark, and opens
// again, empty, after ToByteArray.
class CByteArrayOutputStream : public COutputStream {
public:
    CByteArrayOutputStream();
    explicit CByteArrayOutputStream(long capacity);
    // Takes the array over (and deletes it later); writing appends after its
    // bytes. A null array gives an empty stream of capacity 256.
    explicit CByteArrayOutputStream(CByteArray* array);
    ~CByteArrayOutputStream() override;

    using COutputStream::Write;
    DSRESULT Write(unsigned char byte) override;
    // After Close: STREAM_STREAMCLOSED; a failed write changes nothing.
    DSRESULT Write(const void* data, long len) override;
    DSRESULT Close() override;
    DSRESULT GetPosition(long* position) override;
    DSRESULT ResetToMark() override;
    DSRESULT Mark() override;
    // Back to position 0; the buffer and its bytes stay.
    DSRESULT Reset() override;

    // The written bytes as a new array that takes the buffer over; the stream
    // is then open, empty and without buffer.
    CByteArray* ToByteArray();
    // A new array with a copy of the written bytes.
    CByteArray* GetBytes() const;
    // A new string with a copy of the written bytes.
    CMGString<char>* ToString() const;
    DSRESULT WriteTo(COutputStream* out) const;
    // Moves count written bytes from position from down to position to (cut
    // to what is written), zeroes the bytes it left, and ends the written
    // bytes after the moved ones. Positions past the written bytes:
    // SYSTEM_INDEXOUTOFRANGE.
    DSRESULT Remove(long to, long from, long count);
    // SYSTEM_OUTOFMEMORY when the stream holds no storage.
    DSRESULT CheckAllocated() const;
    long GetCapacity() const { return m_Buffer ? m_Buffer->GetLength() : 0; }
    // The written bytes in place (null without a buffer), valid until the
    // next write.
    const unsigned char* GetData() const { return m_Buffer ? m_Buffer->GetData() : nullptr; }

private:
    bool m_Closed;
    CByteArray* m_Buffer;
    int32_t m_Written;
    int32_t m_Mark;
};

#endif
