#ifndef CORVANE_IO_DATAOUTPUTSTREAM_H
#define CORVANE_IO_DATAOUTPUTSTREAM_H

#include <stdint.h>

#include "FilterOutputStream.h"
#include "InputStream.h"

// Big-endian integers and length-prefixed strings and byte arrays over a
// wrapped stream: the encoding of every persistent record. It counts the
// bytes written through it (GetPosition); a failed write counts nothing.
//
// Its WriteString forms write a 16-bit length first, unlike the plain ones
// of COutputStream.
class CDataOutputStream : public CFilterOutputStream {
public:
    explicit CDataOutputStream(COutputStream* out) : CFilterOutputStream(out), m_Written(0) {}
    CDataOutputStream(COutputStream* out, bool takeOwnership)
        : CFilterOutputStream(out, takeOwnership), m_Written(0)
    {
    }

    using CFilterOutputStream::Write;
    // One byte, as on every other stream.
    DSRESULT Write(unsigned char byte) override;
    // The whole block in one write of the wrapped stream.
    DSRESULT Write(const void* data, long len) override;
    DSRESULT GetPosition(long* position) override;

    // A 16-bit character: as WriteShort.
    virtual DSRESULT WriteChar(long value);
    // The low 16 bits, big-endian.
    virtual DSRESULT WriteShort(long value);
    // The low 32 bits, big-endian.
    virtual DSRESULT WriteInt(long value);

    // The low 8 bits of a signed or unsigned value.
    DSRESULT WriteByte(long value);
    DSRESULT WriteBool(bool value);
    // A 16-bit length, then the bytes. A null or empty text writes only the
    // length 0; a text longer than 65535 bytes cannot be represented and is
    // refused with STREAM_ERROR before anything is written.
    DSRESULT WriteString(const char* text);
    DSRESULT WriteString(const CMGString<char>* string);
    // A 32-bit length (0 for null), then the bytes.
    DSRESULT WriteByteArray(const CByteArray* array);

    // A 32-bit count of what the input announces (Available), then that many
    // bytes in chunks of at most 500; *copied is what was copied. An input
    // that ends early, or announces a negative count, gives
    // MESSAGE_MISMATCHEDFILTER; a read error of the socket family still
    // writes the bytes that came with it. A null input writes nothing.
    DSRESULT CopyFrom(CInputStream* in, long* copied);

    // The number of bytes the writers above produce.
    static long GetStringSize(const char* text);
    static long GetStringSize(const CMGString<char>* string);
    static long GetByteArraySize(const CByteArray* array);
    // The input's Available count + 4 in *size, or Available's error.
    static DSRESULT GetCopySize(CInputStream* in, long* size);

private:
    void Count(long n);

    int32_t m_Written;
};

#endif
