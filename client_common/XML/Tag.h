#ifndef CORVANE_XML_TAG_H
#define CORVANE_XML_TAG_H

#include <stdint.h>

#include "ByteArray.h"
#include "Map.h"
#include "String.h"
#include "Vector.h"
#include "XMLValue.h"

class CDTDImplementor;

// The attributes of a parsed element: name to value, both owned, ordered by
// name text.
class CAttributes : public CMap<CMGString<char>*, CMGString<char>*> {
public:
    CAttributes() : CMap(10) {}
    // The stored value, or null; the map keeps it.
    const CMGString<char>* Find(const char* name) const;
};

// The attributes of an element to write: attribute number (a name of the
// element's DTD) to value, values owned, written in ascending number.
typedef CMap<int32_t, CMGString<char>*> CAttributeValues;

// A parsed element as a tag-block handler hands it on.
class CTag {
public:
    // The pairs of attributes (when not null) move into a list of the tag's
    // own; the given list is left empty with its owner.
    CTag(CDTDImplementor* dtd, int32_t tag, CAttributes* attributes);
    CTag(const CTag&) = delete;
    CTag& operator=(const CTag&) = delete;
    virtual ~CTag();

    virtual bool IsList() const { return false; }
    virtual bool IsEmpty() const { return false; }
    // A new array the caller owns, or null.
    virtual CByteArray* GetByteArray() const { return nullptr; }
    // -1 without a value.
    virtual long GetInteger() const { return -1; }
    virtual long GetNumber() const { return -1; }
    // A new string the caller owns, or null.
    virtual CMGString<char>* GetString() const;

    CDTDImplementor* GetDTD() const { return m_DTD; }
    int32_t GetTag() const { return m_Tag; }
    // Null when the element came without an attribute list.
    CAttributes* GetAttributes() const { return m_Attributes; }

private:
    CDTDImplementor* m_DTD;
    int32_t m_Tag;
    CAttributes* m_Attributes;
};

// An element without content.
class CEmptyTag : public CTag {
public:
    CEmptyTag(CDTDImplementor* dtd, int32_t tag, CAttributes* attributes) : CTag(dtd, tag, attributes) {}
    bool IsEmpty() const override { return true; }
};

// An element with child tags, which it owns.
class CListTag : public CTag {
public:
    CListTag(CDTDImplementor* dtd, int32_t tag, CAttributes* attributes) : CTag(dtd, tag, attributes) {}
    ~CListTag() override;
    bool IsList() const override { return true; }
    CMGString<char>* GetString() const override { return nullptr; }

    void AddChild(CTag* child) { m_Children.Add(child); }
    uint32_t GetChildCount() const { return m_Children.GetCount(); }
    // Null past the end.
    CTag* GetChildAt(uint32_t index) const;

private:
    CVector<CTag*> m_Children;
};

// An element with content, which it owns.
class CValueTag : public CTag {
public:
    CValueTag(CDTDImplementor* dtd, int32_t tag, CAttributes* attributes, CXMLValue* value)
        : CTag(dtd, tag, attributes), m_Value(value)
    {
    }
    ~CValueTag() override;
    CByteArray* GetByteArray() const override;
    long GetInteger() const override;
    long GetNumber() const override;
    CMGString<char>* GetString() const override;

    const CXMLValue* GetValue() const { return m_Value; }

private:
    CXMLValue* m_Value;
};

#endif
