#include "XMLElement.h"

CXMLElement::CXMLElement(int32_t tag) : m_Tag(tag), m_Value("") {}

CXMLElement::~CXMLElement()
{
    m_Children.DeleteAll();
}

void CXMLElement::AddChild(CXMLElement* child)
{
    if (child)
        m_Children.Add(child);
}

CXMLElement* CXMLElement::GetChildAt(uint32_t index) const
{
    if (index >= m_Children.GetCount())
        return nullptr;
    CXMLElement* child = nullptr;
    m_Children.GetAt(index, child);
    return child;
}

CXMLElement* CXMLElement::FindChild(int32_t tag, uint32_t n) const
{
    for (uint32_t i = 0; i < m_Children.GetCount(); ++i) {
        CXMLElement* child = GetChildAt(i);
        if (child->GetTag() == tag) {
            if (n == 0)
                return child;
            --n;
        }
    }
    return nullptr;
}

uint32_t CXMLElement::CountChildren(int32_t tag) const
{
    uint32_t count = 0;
    for (uint32_t i = 0; i < m_Children.GetCount(); ++i)
        if (GetChildAt(i)->GetTag() == tag)
            ++count;
    return count;
}

void CXMLElement::SetAttributes(const CAttributes* attributes)
{
    if (attributes == nullptr)
        return;
    for (uint32_t i = 0; i < attributes->GetCount(); ++i) {
        CMGString<char>* name = nullptr;
        CMGString<char>* value = nullptr;
        attributes->GetAt(i, name, value);
        if (name == nullptr)
            continue;
        CMGString<char>* copy = value ? new CMGString<char>(*value) : nullptr;
        delete m_Attributes.SetAt(new CMGString<char>(*name), copy);
    }
}

const CMGString<char>* CXMLElement::GetAttribute(const char* name) const
{
    return m_Attributes.Find(name);
}

void CXMLElement::GetAttributeValue(CMGString<char>& out, const char* name) const
{
    const CMGString<char>* value = GetAttribute(name);
    if (value)
        out = *value;
}

void CXMLElement::Serialize(CStringBuffer<char>& out) const
{
    out.AppendChar('<');
    out.AppendInt(m_Tag);
    for (uint32_t i = 0; i < m_Attributes.GetCount(); ++i) {
        CMGString<char>* name = nullptr;
        CMGString<char>* value = nullptr;
        m_Attributes.GetAt(i, name, value);
        if (name == nullptr || value == nullptr)
            continue;
        out.AppendChar(' ');
        out.AppendString(name);
        out.Append("=\"");
        out.AppendString(value);
        out.AppendChar('"');
    }
    out.AppendChar('>');
    for (uint32_t i = 0; i < m_Children.GetCount(); ++i)
        GetChildAt(i)->Serialize(out);
    if (!m_Value.IsEmpty())
        out.AppendString(m_Value);
    out.Append("</");
    out.AppendInt(m_Tag);
    out.AppendChar('>');
}
