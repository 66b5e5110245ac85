#ifndef CORVANE_IO_DATAINPUTSTREAM_H
#define CORVANE_IO_DATAINPUTSTREAM_H

#include <stdint.h>

#include "FilterInputStream.h"

// Reads what CDataOutputStream writes: big-endian integers and
// length-prefixed strings and byte arrays. A value that the stream ends in
// the middle of gives STREAM_EOF; the bytes read stay consumed.
//
// Lengths come from the data, so they never size an allocation by
// themselves: a byte-array length that is negative or beyond the caller's
// maximum gives STREAM_ERROR, and so does one beyond what a stream that
// knows its exact remainder still holds; over any other stream the array
// grows with the bytes that arrive.
class CDataInputStream : public CFilterInputStream {
public:
    explicit CDataInputStream(CInputStream* in) : CFilterInputStream(in) {}
    CDataInputStream(CInputStream* in, bool takeOwnership) : CFilterInputStream(in, takeOwnership) {}

    using CFilterInputStream::ReadByte;
    DSRESULT ReadByte(char* value);
    DSRESULT ReadByte(unsigned char* value);
    // Any non-zero byte is true.
    DSRESULT ReadBool(bool* value);
    DSRESULT ReadShort(short* value);
    DSRESULT ReadShort(long* value);
    DSRESULT ReadUnsignedShort(long* value);
    DSRESULT ReadUnsignedShort(unsigned short* value);
    // Signed 32 bits (sign-extended into a wider long).
    DSRESULT ReadInt(long* value);
    DSRESULT ReadInt(uint32_t* value);

    // A 16-bit length and that many bytes as a new[] NUL-terminated array,
    // which the caller frees with delete[]; null for length 0.
    DSRESULT ReadString(char** text, long* length);
    // Deletes *string, then reads as above into a new string; length 0 gives
    // null, or an empty string when emptyForZero is true.
    DSRESULT ReadString(CMGString<char>** string, bool emptyForZero = false);
    // Deletes *array, then a 32-bit length and that many bytes as a new
    // array; length 0 gives null. Fewer bytes than announced give STREAM_EOF,
    // memory that is not there SYSTEM_MEMORYLOW.
    DSRESULT ReadByteArray(CByteArray** array, long maxLength = INT32_MAX);
    // Fills the whole array, or len bytes of it from offset, reading until
    // they are there; STREAM_EOF when the stream ends first.
    DSRESULT ReadFully(CByteArray* array);
    DSRESULT ReadFully(CByteArray* array, long offset, long len);

private:
    DSRESULT ReadBigEndian(int size, uint32_t* value);
};

#endif
