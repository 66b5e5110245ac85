#include "Tag.h"

const CMGString<char>* CAttributes::Find(const char* name) const
{
    if (name == nullptr)
        return nullptr;
    CMGString<char> key(name);
    CMGString<char>* value = nullptr;
    if (Lookup(&key, value) != 0)
        return nullptr;
    return value;
}

CTag::CTag(CDTDImplementor* dtd, int32_t tag, CAttributes* attributes) : m_DTD(dtd), m_Tag(tag), m_Attributes(nullptr)
{
    if (attributes == nullptr)
        return;
    m_Attributes = new CAttributes();
    while (attributes->GetCount() > 0) {
        CMGString<char>* name = nullptr;
        CMGString<char>* value = nullptr;
        attributes->RemoveAt(0, name, value);
        delete m_Attributes->SetAt(name, value);
    }
}

CTag::~CTag()
{
    delete m_Attributes;
}

CMGString<char>* CTag::GetString() const
{
    return IsEmpty() ? new CMGString<char>("") : nullptr;
}

CListTag::~CListTag()
{
    m_Children.DeleteAll();
}

CTag* CListTag::GetChildAt(uint32_t index) const
{
    if (index >= m_Children.GetCount())
        return nullptr;
    CTag* child = nullptr;
    m_Children.GetAt(index, child);
    return child;
}

CValueTag::~CValueTag()
{
    delete m_Value;
}

CByteArray* CValueTag::GetByteArray() const
{
    return m_Value ? m_Value->ToByteArray() : nullptr;
}

long CValueTag::GetInteger() const
{
    return m_Value ? m_Value->ToInteger() : -1;
}

long CValueTag::GetNumber() const
{
    return GetInteger();
}

CMGString<char>* CValueTag::GetString() const
{
    return m_Value ? m_Value->GetString() : nullptr;
}
