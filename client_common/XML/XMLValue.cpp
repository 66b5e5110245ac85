#include "XMLValue.h"

#include <stdint.h>
#include <string.h>

CXMLValue::CXMLValue(const CByteArray& bytes, bool text) : m_Bytes(bytes), m_Text(text) {}

CXMLValue::~CXMLValue() {}

CXMLValue* CXMLValue::FromText(const char* text, long length)
{
    if (text == nullptr || length < 0)
        length = 0;
    CByteArray bytes(length + 1);
    if (length > 0)
        memcpy(bytes.GetWritableData(), text, static_cast<size_t>(length));
    return new CXMLValue(bytes, true);
}

CXMLValue* CXMLValue::FromBytes(const unsigned char* bytes, long length)
{
    if (bytes == nullptr || length < 0)
        length = 0;
    CByteArray copy(const_cast<unsigned char*>(bytes), length, true);
    return new CXMLValue(copy, false);
}

long CXMLValue::ContentLength() const
{
    long length = m_Bytes.GetLength();
    if (m_Text && length > 0)
        --length;
    return length;
}

long CXMLValue::ToInteger() const
{
    const unsigned char* bytes = m_Bytes.GetData();
    long length = ContentLength();
    if (!m_Text) {
        if (length > 0 && bytes[0] == '-') {
            // Digits up to a NUL byte, down to the smallest 32-bit value.
            int64_t value = 0;
            long i = 1;
            for (; i < length && bytes[i] != 0; ++i) {
                if (bytes[i] < '0' || bytes[i] > '9')
                    return -1;
                value = value * 10 + (bytes[i] - '0');
                if (value > static_cast<int64_t>(INT32_MAX) + 1)
                    return -1;
            }
            return i == 1 ? -1 : static_cast<long>(-value);
        }
        return m_Bytes.ToInteger();
    }
    // Bounded by the stored length, so text with no NUL in it is never
    // read past its end.
    long i = 0;
    while (i < length && (bytes[i] == ' ' || (bytes[i] >= '\t' && bytes[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < length && (bytes[i] == '+' || bytes[i] == '-'))
        negative = bytes[i++] == '-';
    int64_t value = 0;
    for (; i < length && bytes[i] >= '0' && bytes[i] <= '9'; ++i) {
        value = value * 10 + (bytes[i] - '0');
        // Held to 32 bits, so the device and a 64-bit host read one number.
        if (value > static_cast<int64_t>(INT32_MAX) + 1)
            value = static_cast<int64_t>(INT32_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        value = INT32_MAX;
    return static_cast<long>(value);
}

CByteArray* CXMLValue::ToByteArray() const
{
    CByteArray* array = new CByteArray(m_Bytes);
    long length = ContentLength();
    if (length < array->GetLength())
        array->Trim(length);
    return array;
}

CMGString<char>* CXMLValue::GetString() const
{
    CMGString<char>* string = new CMGString<char>();
    const unsigned char* bytes = m_Bytes.GetData();
    string->Set(bytes ? reinterpret_cast<const char*>(bytes) : "", static_cast<int>(ContentLength()));
    return string;
}
