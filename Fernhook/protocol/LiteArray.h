#ifndef CORVANE_FERNHOOK_LITEARRAY_H
#define CORVANE_FERNHOOK_LITEARRAY_H

// The counted list of the sync commands: a 32-bit count, then each element
// in its own encoding, no type codes. Records are held by value; filters and
// typed values as owned pointers, copied deeply.
#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ArrayVariant.h"
#include "VariantFactory.h"

// A count of a list or map from the wire. Counts are signed: one with its
// top bit set is malformed rather than empty, since reading on would take
// the following bytes as the next members.
inline int32_t ReadLiteCount(CMGInputStream& in)
{
    uint32_t count = ReadUInt32(in);
    if (count > static_cast<uint32_t>(INT32_MAX))
        ThrowMalformed();
    return static_cast<int32_t>(count);
}

// How a list moves, copies and prints its elements; form is the list's
// element string form. Records: their own operations.
template <typename T>
struct LiteElement {
    static void Write(CMGOutputStream& out, const T& element, int) { element.write(out); }
    static T Read(CMGInputStream& in, int)
    {
        T element;
        element.read(in);
        return element;
    }
    static T Copy(const T& element) { return element; }
    static size_t Size(const T& element, int) { return static_cast<size_t>(element.getSize()); }
    static std::string Text(const T& element) { return element.toString(); }
};

// Texts take the list's form.
template <>
struct LiteElement<CStringVariant> {
    static void Write(CMGOutputStream& out, const CStringVariant& element, int form)
    {
        WriteStringForm(out, element.getString(), form);
    }
    static CStringVariant Read(CMGInputStream& in, int form)
    {
        CStringVariant element(std::string(), form);
        element.read(in);
        return element;
    }
    static CStringVariant Copy(const CStringVariant& element) { return element; }
    static size_t Size(const CStringVariant& element, int form)
    {
        return StringFormSize(element.getString(), form);
    }
    static std::string Text(const CStringVariant& element) { return element.getString(); }
};

// Typed values with their type code: read in the list's form, written in
// the form each holds.
template <>
struct LiteElement<std::unique_ptr<CVariant>> {
    static void Write(CMGOutputStream& out, const std::unique_ptr<CVariant>& element, int)
    {
        WriteVariant(out, *element);
    }
    static std::unique_ptr<CVariant> Read(CMGInputStream& in, int form) { return ReadVariant(in, form); }
    static std::unique_ptr<CVariant> Copy(const std::unique_ptr<CVariant>& element)
    {
        return element->clone();
    }
    static size_t Size(const std::unique_ptr<CVariant>& element, int)
    {
        return 2 + static_cast<size_t>(element->getSize());
    }
    static std::string Text(const std::unique_ptr<CVariant>& element) { return element->toString(); }
};

// Other owned records (filters): made, copied and printed by the record.
template <typename T>
struct LiteElement<std::unique_ptr<T>> {
    static void Write(CMGOutputStream& out, const std::unique_ptr<T>& element, int)
    {
        element->write(out);
    }
    static std::unique_ptr<T> Read(CMGInputStream& in, int)
    {
        std::unique_ptr<T> element(new T());
        element->read(in);
        return element;
    }
    static std::unique_ptr<T> Copy(const std::unique_ptr<T>& element) { return element->clone(); }
    static size_t Size(const std::unique_ptr<T>& element, int) { return static_cast<size_t>(element->getSize()); }
    static std::string Text(const std::unique_ptr<T>& element) { return element->toString(); }
};

template <typename T>
class LiteArray {
public:
    using Element = LiteElement<T>;

    explicit LiteArray(int elementForm = 0) : m_form(elementForm) {}
    LiteArray(const LiteArray& other) : m_form(other.m_form)
    {
        m_elements.reserve(other.m_elements.size());
        for (const T& element : other.m_elements)
            m_elements.push_back(Element::Copy(element));
    }
    LiteArray& operator=(const LiteArray& other)
    {
        if (this != &other) {
            LiteArray copy(other);
            m_elements.swap(copy.m_elements);
            m_form = other.m_form;
        }
        return *this;
    }
    LiteArray(LiteArray&&) = default;
    LiteArray& operator=(LiteArray&&) = default;

    // Copies of the other's elements; this list keeps its own element form,
    // the form its owner's wire layout fixes.
    void assignElements(const LiteArray& other)
    {
        if (this != &other) {
            LiteArray copy(other);
            m_elements.swap(copy.m_elements);
        }
    }

    size_t size() const { return m_elements.size(); }
    bool empty() const { return m_elements.empty(); }
    const T& operator[](size_t i) const { return m_elements[i]; }
    T& operator[](size_t i) { return m_elements[i]; }
    typename std::vector<T>::const_iterator begin() const { return m_elements.begin(); }
    typename std::vector<T>::const_iterator end() const { return m_elements.end(); }
    void add(T element)
    {
        if (m_elements.size() >= static_cast<size_t>(INT32_MAX))
            ThrowMalformed();
        m_elements.push_back(std::move(element));
    }
    void clear() { m_elements.clear(); }
    int getElementForm() const { return m_form; }
    // Bytes that write produces; raises the exception write would, without
    // writing anything.
    int getSize() const
    {
        size_t size = 4;
        for (const T& element : m_elements)
            size += Element::Size(element, m_form);
        return CheckedSize(size);
    }

    void write(CMGOutputStream& out) const
    {
        WriteUInt32(out, static_cast<uint32_t>(m_elements.size()));
        for (const T& element : m_elements)
            Element::Write(out, element, m_form);
    }

    // Replaces the elements. An element cut short is dropped with the
    // exception; the elements read before it stay. Room grows only as
    // elements arrive: records are large, and the count is the sender's word.
    void read(CMGInputStream& in)
    {
        m_elements.clear();
        int32_t count = ReadLiteCount(in);
        for (int32_t i = 0; i < count; ++i)
            m_elements.push_back(Element::Read(in, m_form));
    }

    std::string toString() const
    {
        std::string text = "[ LiteArray: elements = ";
        if (m_elements.empty())
            return text + "null ]";
        text += std::to_string(m_elements.size()) + ",";
        for (size_t i = 0; i < m_elements.size(); ++i)
            text += "\nitem[" + std::to_string(i) + "] = " + Element::Text(m_elements[i]);
        return text + "\n/ LiteArray ]";
    }

private:
    std::vector<T> m_elements;
    int m_form;
};

#endif
