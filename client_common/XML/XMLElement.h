#ifndef CORVANE_XML_XMLELEMENT_H
#define CORVANE_XML_XMLELEMENT_H

#include <stdint.h>

#include "String.h"
#include "StringBuffer.h"
#include "Tag.h"
#include "Vector.h"

// A node of a whole document kept in memory: tag number, text, attributes
// and the child elements, which it owns.
class CXMLElement {
public:
    explicit CXMLElement(int32_t tag);
    CXMLElement(const CXMLElement&) = delete;
    CXMLElement& operator=(const CXMLElement&) = delete;
    virtual ~CXMLElement();

    int32_t GetTag() const { return m_Tag; }
    // The element takes the child over.
    void AddChild(CXMLElement* child);
    uint32_t GetChildCount() const { return m_Children.GetCount(); }
    // Null past the end.
    CXMLElement* GetChildAt(uint32_t index) const;
    // The n-th child (from 0) with that tag number, or null.
    CXMLElement* FindChild(int32_t tag, uint32_t n) const;
    CXMLElement* FindFirstChild(int32_t tag) const { return FindChild(tag, 0); }
    uint32_t CountChildren(int32_t tag) const;

    void SetValue(const CMGString<char>& value) { m_Value = value; }
    // The value text, sharing the element's.
    CMGString<char> GetValue() const { return m_Value; }

    // Copies every pair with a name; an existing name takes the new value.
    void SetAttributes(const CAttributes* attributes);
    // The stored value, or null (also for a null name).
    const CMGString<char>* GetAttribute(const char* name) const;
    // The value into out, which stays as it is when the attribute is absent.
    void GetAttributeValue(CMGString<char>& out, const char* name) const;

    // The element with tag numbers for names, nothing escaped:
    // <3 a="b"><4>x</4></3>
    void Serialize(CStringBuffer<char>& out) const;

private:
    int32_t m_Tag;
    CMGString<char> m_Value;
    CAttributes m_Attributes;
    CVector<CXMLElement*> m_Children;
};

#endif
