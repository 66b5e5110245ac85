#include "StringPtr.h"

#include <string.h>
#include <strings.h>

CMGStringPtr<char>::CMGStringPtr(const CMGString<char>& string)
    : m_Handle(string.m_Handle.Get()), m_Pointer(string.Text()), m_Length(-1), m_String(&string),
      m_Owner(nullptr)
{
}

CMGStringPtr<char>::CMGStringPtr(CMGString<char>& string)
    : CMGStringPtr(static_cast<const CMGString<char>&>(string))
{
    m_Owner = &string;
}

int CMGStringPtr<char>::GetLength()
{
    if (m_Length < 0)
        m_Length = m_Pointer ? static_cast<int>(strlen(m_Pointer)) : 0;
    return m_Length;
}

char* CMGStringPtr<char>::GetWritablePointer()
{
    CORVANE_CHECK(m_Owner != nullptr);
    char* writable = m_Owner->WritableText();
    m_Handle = m_Owner->m_Handle.Get();
    m_Pointer = writable;
    return writable;
}

char CMGStringPtr<char>::GetAt(int position)
{
    if (position < 0 || position >= GetLength())
        return 0;
    return m_Pointer[position];
}

bool CMGStringPtr<char>::Equals(const CMGString<char>& other)
{
    return m_String->Equals(other);
}

bool CMGStringPtr<char>::Equals(const char* text)
{
    return m_String->Equals(text);
}

DSRESULT CMGStringPtr<char>::Mid(int start, int end, CMGString<char>*& out)
{
    if (start < 0)
        return DSREPORT("client_common/h/StringPtr", 238, SYSTEM_INDEXOUTOFRANGE);
    if (m_Pointer == nullptr)
        return DSREPORT("client_common/h/StringPtr", 243, SYSTEM_INDEXOUTOFRANGE);
    if (end > GetLength())
        return DSREPORT("client_common/h/StringPtr", 251, SYSTEM_INDEXOUTOFRANGE);
    if (end < start)
        return DSREPORT("client_common/h/StringPtr", 255, SYSTEM_INDEXOUTOFRANGE);
    out = new CMGString<char>(m_Pointer + start, end - start);
    return 0;
}

DSRESULT CMGStringPtr<char>::Mid(int start, CMGString<char>*& out)
{
    if (start < 0)
        return DSREPORT("client_common/h/StringPtr", 268, SYSTEM_INDEXOUTOFRANGE);
    if (m_Pointer == nullptr) {
        if (start != 0)
            return DSREPORT("client_common/h/StringPtr", 273, SYSTEM_INDEXOUTOFRANGE);
        out = new CMGString<char>();
        return 0;
    }
    if (start > GetLength())
        return DSREPORT("client_common/h/StringPtr", 281, SYSTEM_INDEXOUTOFRANGE);
    out = new CMGString<char>(m_Pointer + start, GetLength() - start);
    return 0;
}

bool CMGStringPtr<char>::StartsWithNoCase(const char* prefix)
{
    if (m_Pointer == nullptr || prefix == nullptr)
        return m_Pointer == prefix;
    return strncasecmp(m_Pointer, prefix, strlen(prefix)) == 0;
}

bool CMGStringPtr<char>::EndsWith(const char* suffix)
{
    if (m_Pointer == nullptr || suffix == nullptr)
        return false;
    int suffixLength = static_cast<int>(strlen(suffix));
    if (GetLength() < suffixLength)
        return false;
    return strcmp(m_Pointer + GetLength() - suffixLength, suffix) == 0;
}

const char* CMGStringPtr<char>::FindChar(char c)
{
    return m_Pointer ? strchr(m_Pointer, c) : nullptr;
}
