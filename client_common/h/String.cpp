#include "String.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "ByteArray.h"
#include "StringBuffer.h"
#include "StringPtr.h"
#include "String_qxm.h"

CMGString<char>::CMGString(const char* text)
{
    if (text)
        Set(text, static_cast<int>(strlen(text)));
}

CMGString<char>::CMGString(const char* text, int length)
{
    if (text && length > 0)
        Set(text, length);
}

CMGString<char>& CMGString<char>::operator=(const CMGString& other)
{
    m_Handle = other.m_Handle;
    return *this;
}

CMGString<char>& CMGString<char>::operator=(const char* text)
{
    // Copied before the old handle goes: the text may be our own.
    CMGString copy(text);
    m_Handle = copy.m_Handle;
    return *this;
}

void CMGString<char>::Set(const char* text, int length)
{
    if (text == nullptr || length < 0) {
        m_Handle.Release();
        return;
    }
    char* buffer = new char[static_cast<size_t>(length) + 1]();
    for (int i = 0; i < length && text[i] != '\0'; ++i)
        buffer[i] = text[i];
    m_Handle = new CMGHandle<char>(buffer, static_cast<uint32_t>(length) + 1);
}

void CMGString<char>::Assign(CStringBuffer<char>& buffer)
{
    m_Handle = buffer.m_Handle;
}

char* CMGString<char>::WritableText()
{
    if (!m_Handle)
        return nullptr;
    if (m_Handle->GetReferenceCount() > 1)
        m_Handle = m_Handle->Clone(0);
    return m_Handle->GetPointer();
}

int CMGString<char>::GetLength() const
{
    const char* text = Text();
    return text ? static_cast<int>(strlen(text)) : 0;
}

bool CMGString<char>::IsEmpty() const
{
    const char* text = Text();
    return text == nullptr || *text == '\0';
}

char CMGString<char>::GetAt(int position) const
{
    if (position < 0 || position >= GetLength())
        return 0;
    return Text()[position];
}

char* CMGString<char>::GetCopy(char** out) const
{
    if (out == nullptr)
        return nullptr;
    String_Copy(out, Text());
    return *out;
}

void CMGString<char>::String_Copy(char** dest, const char* src)
{
    CORVANE_ASSERT(dest, "client_common/h/String_qxm", 146);
    if (src == nullptr) {
        *dest = nullptr;
        return;
    }
    size_t length = strlen(src);
    *dest = new char[length + 1];
    memcpy(*dest, src, length + 1);
}

bool CMGString<char>::Equals(const CMGString& other) const
{
    const char* a = Text();
    const char* b = other.Text();
    if (a == nullptr || b == nullptr)
        return a == b;
    return strcmp(a, b) == 0;
}

bool CMGString<char>::Equals(const char* text) const
{
    const char* own = Text();
    if (own == nullptr || text == nullptr)
        return own == text;
    return strcmp(own, text) == 0;
}

bool CMGString<char>::EqualsText(const char* text) const
{
    const char* own = Text();
    if (own == nullptr || text == nullptr)
        return own == text;
    return strcasecmp(own, text) == 0;
}

bool CMGString<char>::IsEqual(const CMGString& a, const CMGString& b)
{
    return a.EqualsText(b.Text());
}

bool CMGString<char>::Equals(const CMGString* a, const CMGString* b)
{
    if (a == nullptr || b == nullptr || a->IsNull() || b->IsNull())
        return false;
    return strcmp(a->Text(), b->Text()) == 0;
}

bool CMGString<char>::EqualsOptional(const CMGString* a, const CMGString* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return a->Equals(*b);
}

namespace {

template <int (*Order)(const char*, const char*)>
int CompareTexts(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr)
        return (a != nullptr) - (b != nullptr);
    return Order(a, b);
}

}  // namespace

int CMGString<char>::Compare(const CMGString* a, const CMGString* b)
{
    return CompareTexts<strcmp>(a ? a->Text() : nullptr, b ? b->Text() : nullptr);
}

int CMGString<char>::CompareNoCase(const CMGString* a, const CMGString* b)
{
    return CompareTexts<strcasecmp>(a ? a->Text() : nullptr, b ? b->Text() : nullptr);
}

int CMGString<char>::Find(const char* text) const
{
    return StringIndexOf(Text(), text);
}

int CMGString<char>::IndexOfChar(char c) const
{
    return StringIndexOfChar(Text(), c);
}

long CMGString<char>::ToLong() const
{
    // Held to 32 bits, so the value is the same on the device and on a
    // 64-bit host.
    long value = StringToLong(Text());
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return value;
}

uint32_t CMGString<char>::HexToInt() const
{
    const char* text = Text();
    if (text == nullptr)
        return 0;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text += 2;
    uint32_t value = 0;
    for (; *text; ++text) {
        char c = *text;
        uint32_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        value = (value << 4) + digit;
    }
    return value;
}

void CMGString<char>::Trim()
{
    const char* text = Text();
    if (text == nullptr)
        return;
    int length = static_cast<int>(strlen(text));
    int start = 0;
    while (start < length && IsSpace(static_cast<unsigned char>(text[start])))
        ++start;
    int end = length;
    while (end > start && IsSpace(static_cast<unsigned char>(text[end - 1])))
        --end;
    if (start == 0 && end == length)
        return;
    char* writable = WritableText();
    memmove(writable, writable + start, static_cast<size_t>(end - start));
    writable[end - start] = '\0';
}

DSRESULT CMGString<char>::Mid(int start, int end, CMGString*& out) const
{
    if (start < 0)
        return DSREPORT("client_common/h/String", 415, SYSTEM_INDEXOUTOFRANGE);
    if (IsNull()) {
        if (start <= 0 && end <= 0) {
            out = new CMGString();
            return 0;
        }
        return DSREPORT("client_common/h/String", 420, SYSTEM_INDEXOUTOFRANGE);
    }
    CMGStringPtr<char> pointer(*this);
    return pointer.Mid(start, end, out);
}

DSRESULT CMGString<char>::Mid(int start, CMGString*& out) const
{
    if (start < 0)
        return DSREPORT("client_common/h/String", 435, SYSTEM_INDEXOUTOFRANGE);
    if (IsNull()) {
        if (start == 0) {
            out = new CMGString();
            return 0;
        }
        return DSREPORT("client_common/h/String", 440, SYSTEM_INDEXOUTOFRANGE);
    }
    CMGStringPtr<char> pointer(*this);
    return pointer.Mid(start, out);
}

void CMGString<char>::ReplaceAt(int pos, int len, const char* replaceWith)
{
    CORVANE_ASSERT(replaceWith != NULL, "client_common/h/String", 814);
    // A range outside the text is cut to the text.
    int length = GetLength();
    if (pos < 0)
        pos = 0;
    if (pos > length)
        pos = length;
    if (len < 0)
        len = 0;
    if (len > length - pos)
        len = length - pos;
    int r = static_cast<int>(strlen(replaceWith));

    if (r > len) {
        const char* text = Text();
        CStringBuffer<char> buffer(r + length - len + 1);
        buffer.Append(text, pos);
        buffer.Append(replaceWith, r);
        if (text)
            buffer.Append(text + pos + len);
        Assign(buffer);
        return;
    }
    char* writable = WritableText();
    if (writable == nullptr)
        return;
    memmove(writable + pos, replaceWith, static_cast<size_t>(r));
    memmove(writable + pos + r, writable + pos + len, static_cast<size_t>(length - pos - len) + 1);
}

CMGString<char>* CMGString<char>::FromNumber(CMGString*& out, uint32_t value, int base)
{
    char digits[INTTOSTRING_BUFFER_SIZE];
    out = new CMGString(IntegerToString(value, base, digits));
    return out;
}

CMGString<char>* CMGString<char>::FromByteArray(const CByteArray* array)
{
    CMGString* string = new CMGString();
    if (array && !array->IsEmpty())
        string->Set(reinterpret_cast<const char*>(array->GetData()), static_cast<int>(array->GetLength()));
    return string;
}

CByteArray* CMGString<char>::ToByteArray() const
{
    CByteArray* array = new CByteArray();
    if (const char* text = Text())
        array->ReplaceAndCopyBytes(reinterpret_cast<const unsigned char*>(text), static_cast<long>(strlen(text)));
    return array;
}
