#ifndef CORVANE_UTILS_BYTEARRAY_H
#define CORVANE_UTILS_BYTEARRAY_H

#include <stdint.h>

#include "Object.h"
#include "RefPtr.h"
#include "Results.h"
#include "String.h"

// The daemon's byte string: a view (offset and length) over a counted
// buffer. Copies and views share the buffer; every write first gives a shared
// buffer a private copy, so no other holder sees the change.
//
// Invariant: offset + length never exceeds the buffer, whatever a caller
// passes. An index or range outside the array is answered (0, 255, false or
// SYSTEM_INDEXOUTOFRANGE), never followed. Negative lengths given to the
// constructors and to Trim are programming errors and end the process.
class CByteArray {
public:
    // Empty: no buffer.
    CByteArray();
    CByteArray(const CByteArray& other);
    // len zero-filled bytes (len 0: empty).
    explicit CByteArray(long len);
    // copy true copies len bytes; copy false adopts the caller's new[] buffer,
    // which the array frees later. Null bytes give an empty array.
    CByteArray(unsigned char* bytes, long len, bool copy);
    // The string's whole character buffer (text and NUL) as bytes, or its
    // first len bytes (len -1: all; a len beyond the buffer is cut to it).
    CByteArray(const CMGString<char>* string, long len);
    // A view on the handle's buffer: all of it (len -1) or its first len bytes
    // (cut to the buffer).
    CByteArray(CMGHandle<unsigned char>* handle, long len);
    ~CByteArray();

    CByteArray& operator=(const CByteArray& other);

    // Shares the other's buffer and view.
    void Assign(const CByteArray& other);
    // A view on `length` bytes of source from `start`, sharing its buffer.
    // A range outside source: SYSTEM_INDEXOUTOFRANGE and this array unchanged.
    DSRESULT AssignRange(const CByteArray& source, long start, long length);
    void Clear();
    // Clear, then a private copy of len bytes (nothing for len < 1).
    void ReplaceAndCopyBytes(const unsigned char* bytes, long len);
    // Adopts the caller's new[] buffer of len bytes without copying.
    void ReplaceAndAttachBytes(unsigned char* bytes, long len);

    // Shortens the array to newSize bytes (0 empties it); a newSize beyond the
    // length is refused with SYSTEM_INDEXOUTOFRANGE.
    DSRESULT Trim(long newSize);
    // Gives the array a buffer of its own that holds exactly its bytes.
    void MakePrivate();
    // Resizes to size bytes, zeroing everything when asked (otherwise the
    // added bytes are left as they come); false, with the array unchanged,
    // when no buffer results: no buffer and size < 1, a size outside
    // 0..INT32_MAX, or memory that is not there. Never throws.
    bool SetSize(long size, bool zeroFill);

    long GetLength() const;
    bool IsEmpty() const { return GetLength() == 0; }
    // The first byte, or null without a buffer. Read at most GetLength bytes.
    const unsigned char* GetData() const;
    // As GetData, after MakePrivate. The pointer holds until the array's
    // buffer is next replaced (SetSize, Assign, Clear ...).
    unsigned char* GetWritableData();

    // The byte at index; 0 outside the array.
    unsigned char GetAt(long index) const;
    // Stores value and returns the old byte; 255 and no change outside.
    unsigned char SetAt(long index, unsigned char value);
    // Moves n bytes from source to destination (n cut to both ends of the
    // array) and zeroes the source bytes that the move left behind.
    // A start outside the array or a negative n: SYSTEM_INDEXOUTOFRANGE.
    DSRESULT MoveBytes(long destination, long source, long n);

    // Whether bytes index .. index + len - 1 of the array equal the given
    // bytes; false when the array is shorter or the range is negative.
    bool Equals(const unsigned char* bytes, long index, long len) const;
    bool IsEqual(const CByteArray& other) const;

    // A new[] copy and its size; null and 0 for an empty array. Returns 0.
    DSRESULT CopyOut(unsigned char*& bytes, long& size) const;
    // The bytes as decimal digits up to the end or a NUL byte; -1 for another
    // byte or a value beyond INT32_MAX, 0 for an empty array.
    long ToInteger() const;
    CMGString<char>* ToString() const;

    // byte i ^= key[i mod keyLen]; nothing without a key.
    void XorWithKey(const unsigned char* key, long keyLen);
    // A new array from hexadecimal text, two digits a byte, high digit first;
    // null for null text, a negative or odd length, or a non-hex character.
    static CByteArray* FromHexText(const char* text, long textLen);
    // The value in 7-bit groups, most significant first, every byte but the
    // last with 0x80 set: a new[] buffer of 8 bytes, `used` of them in use.
    static unsigned char* EncodeMultiByteInteger(uint32_t value, long& used);

private:
    CRefPtr<CMGHandle<unsigned char>> m_Handle;
    int32_t m_Offset;
    int32_t m_Length;  // -1: to the end of the buffer
};

#endif
