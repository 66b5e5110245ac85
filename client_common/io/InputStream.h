#ifndef CORVANE_IO_INPUTSTREAM_H
#define CORVANE_IO_INPUTSTREAM_H

#include <stdint.h>

#include "ByteArray.h"
#include "Results.h"
#include "Stack.h"
#include "String.h"

// The positions saved by Mark on the streams that support marks, innermost
// on top.
class CMarkStack : public CStack<long> {
public:
    // The innermost mark, removed; -1 without marks.
    long PopMark();
    // The innermost mark; -1 without marks.
    long TopMark() const;
};

// Base of every input stream. Streams never throw: each operation answers a
// result code. What a stream cannot do answers SYSTEM_NOT_IMPLEMENTED, or
// STREAM_MARKNOTSUPPORTED for the mark operations.
//
// A read of n bytes gives the count it delivered; at the end of the stream
// that count is -1 (the base byte loop) or 0 (streams over arrays): callers
// treat anything below 1 as the end.
class CInputStream {
public:
    CInputStream() {}
    CInputStream(const CInputStream&) = delete;
    CInputStream& operator=(const CInputStream&) = delete;
    virtual ~CInputStream() {}

    // The next byte as 0-255, or -1 at the end of the stream.
    virtual DSRESULT ReadByte(long* byte) = 0;
    // Sizes the array to n bytes (SYSTEM_MEMORYLOW when it cannot be sized)
    // and reads into it; the array then holds what was read.
    virtual DSRESULT Read(CByteArray* array, long n, long* got);
    // The byte loop over ReadByte. A failure of the stream family after the
    // first byte ends the read with what came; any other failure is returned.
    virtual DSRESULT Read(unsigned char* buffer, long len, long* got);
    // Reads and drops up to n bytes in chunks of at most 2048.
    virtual DSRESULT Skip(long n, long* skipped);
    // The number of bytes the stream can still deliver. The second argument
    // is passed on by filters and used by no stream.
    virtual DSRESULT Available(long* count, long hint = 0);
    // Whether Available counts exactly the bytes the stream still holds (an
    // array, a file) rather than what happens to be at hand (a socket).
    virtual bool IsAvailableExact() { return false; }
    virtual DSRESULT Close() { return 0; }
    virtual DSRESULT Mark();
    // Back to the innermost mark, which is removed.
    virtual DSRESULT Reset();
    // Available succeeds and gives 0.
    virtual bool IsAtEnd();
    // The next byte (or -1) without consuming it.
    virtual DSRESULT Peek(long* byte);
    // Copies the bytes read since the innermost mark to buffer + offset.
    virtual DSRESULT GetMarked(void* buffer, long size, long offset);
    // The number of bytes read since the innermost mark.
    virtual DSRESULT GetMarkedLength(long* length);
    // Removes the innermost mark without moving.
    virtual DSRESULT DropMark();
    virtual DSRESULT GetPosition(long* position);

    // Reads into the array's bytes from offset (cut to the array's end).
    DSRESULT ReadInto(CByteArray* array, long offset, long len, long* got);
    // A new array with everything Available announces; null when nothing is
    // announced. After an error of the socket family the array holds what
    // came and is handed out with the error; after others it is dropped.
    DSRESULT ReadAll(CByteArray** out);
    DSRESULT SkipAvailable();
    // A new string of up to len bytes (empty at the end of the stream). The
    // string grows with what arrives, so a large len costs nothing unless
    // the bytes are there.
    DSRESULT ReadString(long len, CMGString<char>** out);
    // A new string of the bytes read since the innermost mark.
    DSRESULT GetMarkedString(CMGString<char>** out);
    // A new array of the bytes read since the innermost mark followed by one
    // NUL byte that is not counted in *length.
    DSRESULT GetMarkedBytes(CByteArray** out, long* length);
    // Consumes the next bytes while they match text; *matched tells whether
    // all len bytes matched. The matching prefix stays consumed.
    DSRESULT MatchString(const char* text, long len, bool* matched);
    // Consumes tab, line feed, vertical tab, form feed, carriage return, the
    // four separator controls and the space.
    DSRESULT SkipWhitespace();
    static bool IsWhitespace(long byte) { return (byte >= 9 && byte <= 13) || (byte >= 28 && byte <= 32); }

    // STREAM_ERROR when the stream cannot deliver length more bytes (or the
    // length is negative): the check a reader makes before it allocates for
    // a length that came from the data.
    DSRESULT CheckSupply(long length, const char* file, int line);
};

#endif
