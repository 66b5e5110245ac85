#ifndef CORVANE_H_STRINGBUFFER_H
#define CORVANE_H_STRINGBUFFER_H

#include <stdint.h>

#include "String.h"

// The growable buffer in which log lines and composed texts are built. The
// text is NUL-terminated after every operation; the capacity is the size of
// the handle, which doubles when it grows. A handle shared with a string
// handed out by GetString is copied before the next write.
template <>
class CStringBuffer<char> {
public:
    CStringBuffer() : m_PointerRecord(nullptr), m_Length(0) {}
    explicit CStringBuffer(int capacity);
    CStringBuffer(const CStringBuffer&) = delete;
    CStringBuffer& operator=(const CStringBuffer&) = delete;
    ~CStringBuffer();

    // Room for the length plus n characters.
    void Reserve(int n, int minimum);

    // At most length characters, stopping at a NUL.
    void Append(const char* text, int length);
    void Append(const char* text);
    void AppendString(const CMGString<char>& string);
    void AppendString(const CMGString<char>* string);
    void AppendFill(char c, int count);
    void AppendChar(char c);
    // Upper-case hexadecimal, eight digits when wide.
    void AppendHex(unsigned long value, bool wide);
    void AppendHex0x(unsigned long value, bool wide);
    // Each byte as two upper-case hexadecimal digits.
    void AppendHexBytes(const unsigned char* bytes, long count);
    void AppendNumber(uint32_t value);
    void AppendInt(int32_t value);

    void SetLength(int n);
    void Clear();
    int GetLength() const { return m_Length; }
    int GetCapacity() const { return m_Handle ? static_cast<int>(m_Handle->GetSize()) : 0; }
    // The text; an empty text while the buffer has no handle.
    const char* GetPointer() const { return m_Handle ? m_Handle->GetPointer() : ""; }

    // A new string sharing the buffer's handle (the null string without one).
    CMGString<char>* GetString() const;

    // Writable characters (the handle is made private first), valid until
    // the next change of the buffer; null without a handle.
    char* AcquirePointer();
    void ReleasePointer();

private:
    friend class CMGString<char>;

    struct PointerRecord {
        CMGHandle<char>* m_Handle;
        char* m_Characters;
    };

    void MakeWritable();

    PointerRecord* m_PointerRecord;
    CRefPtr<CMGHandle<char>> m_Handle;
    int32_t m_Length;
};

#endif
