#ifndef CORVANE_IO_OUTPUTSTREAM_H
#define CORVANE_IO_OUTPUTSTREAM_H

#include <stdint.h>

#include "ByteArray.h"
#include "ByteArrayVector.h"
#include "Results.h"
#include "String.h"

// Base of every output stream. Streams never throw: each operation answers a
// result code, and what a stream cannot do answers SYSTEM_NOT_IMPLEMENTED.
// The base writes blocks one byte at a time through Write(byte); streams
// that can do better override Write(const void*, long).
class COutputStream {
public:
    COutputStream() : m_Flag(false), m_Count(0) {}
    COutputStream(const COutputStream&) = delete;
    COutputStream& operator=(const COutputStream&) = delete;
    virtual ~COutputStream() {}

    virtual DSRESULT Write(unsigned char byte) = 0;
    virtual DSRESULT Write(const char* data, long len);
    // Null data: SYSTEM_NULLPOINTER; negative len: SYSTEM_INDEXOUTOFRANGE.
    // A failed byte ends the write; the bytes before it stay written.
    virtual DSRESULT Write(const void* data, long len);
    virtual DSRESULT Write(CByteArray* array);
    // The arrays from index first on; the first of them from offset on, the
    // others whole; then Flush. Stops at the first error (no Flush then).
    virtual DSRESULT Write(CByteArrayVector* vector, long first, long offset);
    // len bytes of the array from offset. A null or empty array writes
    // nothing (null with len > 0: SYSTEM_NULLPOINTER); a range outside the
    // array: SYSTEM_INDEXOUTOFRANGE and nothing written.
    virtual DSRESULT Write(CByteArray* array, long offset, long len);
    virtual DSRESULT Flush() { return 0; }
    virtual DSRESULT Close() { return 0; }
    // -1 where the stream keeps no position.
    virtual DSRESULT GetPosition(long* position);
    virtual DSRESULT ResetToMark();
    virtual DSRESULT Mark();
    virtual DSRESULT Reserved();
    virtual DSRESULT Reset();
    virtual DSRESULT SetFlag(bool flag);
    // Counts bytes that a stream consumed on its caller's behalf.
    virtual DSRESULT AddToCount(long n);
    virtual DSRESULT Hook(long) { return 0; }

    bool GetFlag() const { return m_Flag; }
    int32_t GetCount() const { return m_Count; }

    // The characters without terminator.
    DSRESULT WriteString(const CMGString<char>* string);
    DSRESULT WriteString(const char* text);
    // The value as text in base 2-36 (digits 0-9, then A-Z), a '-' before a
    // negative one; *written is the number of characters, 0 on failure.
    // A base outside 2-36: SYSTEM_INDEXOUTOFRANGE.
    DSRESULT WriteNumber(long value, long* written, unsigned long base);

protected:
    bool m_Flag;
    int32_t m_Count;
};

#endif
