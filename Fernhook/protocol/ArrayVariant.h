#ifndef CORVANE_FERNHOOK_ARRAYVARIANT_H
#define CORVANE_FERNHOOK_ARRAYVARIANT_H

// Array values. Every array travels behind one header: the count (one byte
// below 255, else 255 and a u32), then, for a non-empty array, one byte of
// element size.
#include <stdint.h>

#include <string>
#include <vector>

#include "DateVariant.h"
#include "Variant.h"

class CArrayVariant : public CVariant {
public:
    // 1 for an empty array, 2 for up to 254 elements, 6 beyond.
    virtual int getHeaderSize() const;
    // Sets the count and, for a non-empty array, the element size read.
    // A count beyond the signed 32-bit range is refused before anything is
    // kept: no array can hold it.
    virtual void readHeader(CMGInputStream& in);
    // The count and the element size this class writes.
    virtual void writeHeader(CMGOutputStream& out) const;
    virtual int getElementSize() const = 0;
    virtual int getCount() const = 0;

protected:
    CArrayVariant(int type, int elementSize)
        : CVariant(type), m_elements_count(0), m_element_size(elementSize)
    {
    }
    CArrayVariant(const CArrayVariant&) = default;
    CArrayVariant& operator=(const CArrayVariant&) = default;

    // Logs the bad element size and raises the malformed-input exception.
    [[noreturn]] void RefuseElementSize(const char* logText);

    int32_t m_elements_count;
    int32_t m_element_size;
};

// Room reserved up front for elements whose count came from the wire: more
// grows as elements really arrive.
inline size_t ArrayReserve(int32_t count)
{
    return count > 0 ? (count < 1024 ? static_cast<size_t>(count) : 1024) : 0;
}

// How an array holds its elements: booleans one byte each, 0 or 1.
template <typename T>
struct ArrayElement {
    using type = T;
};
template <>
struct ArrayElement<bool> {
    using type = unsigned char;
};

// An array of one scalar type, its elements in the scalar's wire form.
template <typename T>
class TArrayVariant : public CArrayVariant {
public:
    using Element = typename ArrayElement<T>::type;

    static const char* const name;

    TArrayVariant() : CArrayVariant(VariantType::Array | VariantTraits<T>::TYPE, kSize) {}
    TArrayVariant(const T* elements, int count) : TArrayVariant()
    {
        if (elements && count > 0)
            m_elements.assign(elements, elements + count);
        m_elements_count = static_cast<int32_t>(m_elements.size());
    }
    TArrayVariant(const TArrayVariant&) = default;
    TArrayVariant& operator=(const TArrayVariant&) = default;

    const std::vector<Element>& getElements() const { return m_elements; }

    int getSize() const override
    {
        return CheckedSize(static_cast<size_t>(getHeaderSize()) +
                           static_cast<size_t>(kSize) * m_elements.size());
    }
    int getElementSize() const override { return kSize; }
    int getCount() const override { return m_elements_count; }

    void read(CMGInputStream& in) override
    {
        m_elements.clear();
        try {
            readHeader(in);
            if (m_elements_count > 0 && m_element_size != kSize)
                RefuseElementSize("Error.. Invalid Variant");
            m_elements.reserve(ArrayReserve(m_elements_count));
            for (int32_t i = 0; i < m_elements_count; ++i)
                m_elements.push_back(VariantTraits<T>::Read(in));
        } catch (...) {
            // A failed read keeps nothing, so the count never promises
            // elements that are not there.
            m_elements.clear();
            m_elements_count = 0;
            m_element_size = kSize;
            throw;
        }
    }

    void write(CMGOutputStream& out) const override
    {
        writeHeader(out);
        for (const Element& element : m_elements)
            VariantTraits<T>::Write(out, static_cast<T>(element));
    }

    std::string toString() const override
    {
        std::string text = std::string("[ ") + name + ": elements = ";
        if (m_elements.empty())
            return text + "null ]";
        text += std::to_string(m_elements.size()) + ",";
        for (size_t i = 0; i < m_elements.size(); ++i)
            text += "\nitem[" + std::to_string(i) + "] = " +
                    std::to_string(DumpInt(static_cast<T>(m_elements[i])));
        return text + "\n/ " + name + " ]";
    }

private:
    static constexpr int kSize = VariantTraits<T>::SIZE;

    std::vector<Element> m_elements;
};

template <>
const char* const TArrayVariant<short>::name;
template <>
const char* const TArrayVariant<int>::name;
template <>
const char* const TArrayVariant<double>::name;
template <>
const char* const TArrayVariant<bool>::name;

// Dates, each with its own server-offset flag.
class CDateArrayVariant : public CArrayVariant {
public:
    CDateArrayVariant() : CArrayVariant(VariantType::DateArray, 8) {}
    explicit CDateArrayVariant(const std::vector<CDateVariant>& dates);
    CDateArrayVariant(const CDateArrayVariant&) = default;
    // Element by element assignment of dates would keep the target's flags.
    CDateArrayVariant& operator=(const CDateArrayVariant& other);

    const std::vector<CDateVariant>& getElements() const { return m_elements; }

    int getSize() const override;
    int getElementSize() const override { return 8; }
    int getCount() const override { return m_elements_count; }
    // The element size byte is not checked; each date read has the flag set.
    void read(CMGInputStream& in) override;
    void write(CMGOutputStream& out) const override;
    std::string toString() const override;

private:
    std::vector<CDateVariant> m_elements;
};

// Texts, written in the array's form (2 from every constructor; setEncoding
// on the array leaves it).
class CStringArrayVariant : public CArrayVariant {
public:
    CStringArrayVariant();
    // One element (selector 0) per non-empty run between the delimiters.
    CStringArrayVariant(const std::string& text, const std::string& delimiters);
    CStringArrayVariant(const CStringArrayVariant&) = default;
    CStringArrayVariant& operator=(const CStringArrayVariant&) = default;

    const std::vector<CStringVariant>& getElements() const { return m_elements; }
    void add(const CStringVariant& element);

    bool operator==(const CStringArrayVariant& other) const { return m_elements == other.m_elements; }
    bool operator!=(const CStringArrayVariant& other) const { return !(*this == other); }

    // Each element in the form write gives it.
    int getSize() const override;
    int getElementSize() const override { return -1; }
    int getCount() const override { return m_elements_count; }
    void read(CMGInputStream& in) override;
    void write(CMGOutputStream& out) const override;
    std::string toString() const override;

private:
    std::vector<CStringVariant> m_elements;
    int m_encoding;
};

#endif
