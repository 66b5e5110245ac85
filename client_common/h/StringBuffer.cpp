#include "StringBuffer.h"

#include <stdio.h>
#include <string.h>

#include "String_qxm.h"

CStringBuffer<char>::CStringBuffer(int capacity) : m_PointerRecord(nullptr), m_Length(0)
{
    // A buffer needs room for its NUL; without it the buffer starts empty.
    if (capacity > 0)
        m_Handle = new CMGHandle<char>(new char[capacity](), static_cast<uint32_t>(capacity));
}

CStringBuffer<char>::~CStringBuffer()
{
    delete m_PointerRecord;
}

void CStringBuffer<char>::MakeWritable()
{
    if (m_Handle && m_Handle->GetReferenceCount() > 1)
        m_Handle = m_Handle->Clone(0);
}

void CStringBuffer<char>::Reserve(int n, int minimum)
{
    bool usable = m_Handle && m_Handle->GetPointer();
    int64_t needed = static_cast<int64_t>(m_Length) + (n > 0 ? n : 0);
    int64_t capacity = GetCapacity();
    if (usable && needed <= capacity)
        return;
    int64_t grown = usable ? 2 * capacity : minimum;
    if (grown < needed)
        grown = needed;
    CORVANE_CHECK(grown <= INT32_MAX);
    uint32_t size = static_cast<uint32_t>(grown);
    if (!usable) {
        m_Handle = new CMGHandle<char>(new char[size](), size);
    } else if (m_Handle->GetReferenceCount() > 1) {
        m_Handle = m_Handle->Clone(0, size);
    } else {
        // Text buffers grow with what this program writes into them. The
        // room beyond the text stays cleared, as in a new buffer: a string
        // sharing the buffer may be read whole.
        uint32_t old = m_Handle->GetSize();
        bool moved = m_Handle->Realloc(size);
        CORVANE_CHECK(moved);
        memset(m_Handle->GetPointer() + old, 0, size - old);
    }
}

void CStringBuffer<char>::Append(const char* text, int length)
{
    if (text == nullptr || length <= 0)
        return;
    int copied = 0;
    while (copied < length && text[copied] != '\0')
        ++copied;
    if (copied == 0)
        return;
    // Growing may move the buffer; a text taken from it is copied first.
    const char* own = m_Handle ? m_Handle->GetPointer() : nullptr;
    if (own && text >= own && text < own + GetCapacity()) {
        CMGString<char> copy(text, copied);
        Append(copy.Text(), copied);
        return;
    }
    Reserve(copied + 1, 32);
    MakeWritable();
    char* end = m_Handle->GetPointer() + m_Length;
    memcpy(end, text, static_cast<size_t>(copied));
    end[copied] = '\0';
    m_Length += copied;
}

void CStringBuffer<char>::Append(const char* text)
{
    if (text)
        Append(text, static_cast<int>(strlen(text)));
}

void CStringBuffer<char>::AppendString(const CMGString<char>& string)
{
    Append(string.Text());
}

void CStringBuffer<char>::AppendString(const CMGString<char>* string)
{
    if (string)
        AppendString(*string);
}

void CStringBuffer<char>::AppendFill(char c, int count)
{
    if (count <= 0)
        return;
    Reserve(count + 1, 32);
    MakeWritable();
    char* end = m_Handle->GetPointer() + m_Length;
    memset(end, c, static_cast<size_t>(count));
    end[count] = '\0';
    m_Length += count;
}

void CStringBuffer<char>::AppendChar(char c)
{
    AppendFill(c, 1);
}

void CStringBuffer<char>::AppendHex(unsigned long value, bool wide)
{
    char digits[2 * sizeof(unsigned long) + 1];
    snprintf(digits, sizeof digits, wide ? "%08lX" : "%1lX", value);
    Append(digits);
}

void CStringBuffer<char>::AppendHex0x(unsigned long value, bool wide)
{
    Append("0x");
    AppendHex(value, wide);
}

void CStringBuffer<char>::AppendHexBytes(const unsigned char* bytes, long count)
{
    static const char kDigits[] = "0123456789ABCDEF";
    if (bytes == nullptr || count <= 0 || count > INT32_MAX / 2 - 1)
        return;
    int digits = static_cast<int>(count) * 2;
    Reserve(digits + 1, 32);
    MakeWritable();
    char* end = m_Handle->GetPointer() + m_Length;
    for (long i = 0; i < count; ++i) {
        *end++ = kDigits[bytes[i] >> 4];
        *end++ = kDigits[bytes[i] & 0x0F];
    }
    *end = '\0';
    m_Length += digits;
}

void CStringBuffer<char>::AppendNumber(uint32_t value)
{
    char digits[INTTOSTRING_BUFFER_SIZE];
    Append(IntegerToString(value, 10, digits));
}

void CStringBuffer<char>::AppendInt(int32_t value)
{
    char digits[INTTOSTRING_BUFFER_SIZE];
    Append(IntToString(value, 10, digits));
}

void CStringBuffer<char>::SetLength(int n)
{
    if (n < 0)
        n = 0;
    if (n <= m_Length) {
        if (!m_Handle)
            return;
        MakeWritable();
        m_Handle->GetPointer()[n] = '\0';
        m_Length = n;
        return;
    }
    Reserve(n + 1, 32);
    MakeWritable();
    // The new characters are cleared rather than left as they were.
    char* text = m_Handle->GetPointer();
    memset(text + m_Length, 0, static_cast<size_t>(n - m_Length) + 1);
    m_Length = n;
}

void CStringBuffer<char>::Clear()
{
    m_Length = 0;
    if (!m_Handle || !m_Handle->GetPointer())
        return;
    MakeWritable();
    m_Handle->GetPointer()[0] = '\0';
}

CMGString<char>* CStringBuffer<char>::GetString() const
{
    CMGString<char>* string = new CMGString<char>();
    string->m_Handle = m_Handle;
    return string;
}

char* CStringBuffer<char>::AcquirePointer()
{
    if (!m_Handle)
        return nullptr;
    MakeWritable();
    if (m_PointerRecord == nullptr)
        m_PointerRecord = new PointerRecord();
    m_PointerRecord->m_Handle = m_Handle.Get();
    m_PointerRecord->m_Characters = m_Handle->GetPointer();
    return m_PointerRecord->m_Characters;
}

void CStringBuffer<char>::ReleasePointer()
{
    delete m_PointerRecord;
    m_PointerRecord = nullptr;
}
