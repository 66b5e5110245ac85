/*
 * Implements the header shared by all array values, and the string and date arrays built on it;
 * the scalar arrays are templates that get only their names here. A read takes the count from
 * readHeader and then the elements one by one, and an exception on the way leaves an empty array.
 * getSize and write follow the same layout, so a change to one needs the same change in the other.
 */
#include "ArrayVariant.h"

#include <glib.h>

#include "StringUtils.h"

// The header file only declares these specializations; the one definition of each is here, and
// toString prints it.
template <>
const char* const TArrayVariant<short>::name = "ShortArray";
template <>
const char* const TArrayVariant<int>::name = "IntArray";
template <>
const char* const TArrayVariant<double>::name = "DoubleArray";
template <>
const char* const TArrayVariant<bool>::name = "BoolArray";

int CArrayVariant::getHeaderSize() const
{
    // The 2 is a count byte and an element size byte; the 6 is the 255 marker, four bytes of count
    // and the element size byte.
    if (m_elements_count == 0)
        return 1;
    return m_elements_count < 255 ? 2 : 6;
}

void CArrayVariant::readHeader(CMGInputStream& in)
{
    uint32_t count = ReadUInt8(in);
    // 255 is a marker and never a count, so an array of exactly 255 elements already travels in
    // the long form.
    if (count == 255)
        count = ReadUInt32(in);
    if (count > static_cast<uint32_t>(INT32_MAX))
        ThrowMalformed();
    uint8_t elementSize = count != 0 ? ReadUInt8(in) : 0;
    // Both members are set after the last header byte is read, so a read that throws leaves them
    // unchanged. An empty array has no size byte and keeps the element size it had.
    m_elements_count = static_cast<int32_t>(count);
    if (count != 0)
        m_element_size = elementSize;
}

void CArrayVariant::writeHeader(CMGOutputStream& out) const
{
    if (m_elements_count < 255) {
        WriteUInt8(out, static_cast<uint8_t>(m_elements_count));
    } else {
        WriteUInt8(out, 255);
        WriteUInt32(out, static_cast<uint32_t>(m_elements_count));
    }
    // The mask turns the -1 of string arrays into the byte 255.
    if (m_elements_count != 0)
        WriteUInt8(out, static_cast<uint8_t>(getElementSize() & 0xFF));
}

void CArrayVariant::RefuseElementSize(const char* logText)
{
    g_warning("%s", logText);
    ThrowMalformed();
}

CStringArrayVariant::CStringArrayVariant()
    : CArrayVariant(VariantType::StringArray, -1), m_encoding(2)
{
}

CStringArrayVariant::CStringArrayVariant(const std::string& text, const std::string& delimiters)
    : CStringArrayVariant()
{
    for (const std::string& piece : SplitAtDelimiters(text, delimiters))
        add(CStringVariant(piece, 0));
}

void CStringArrayVariant::add(const CStringVariant& element)
{
    // Tested before the push, so a refused element leaves the array as it was and the count always
    // fits its signed 32 bits.
    if (m_elements.size() >= static_cast<size_t>(INT32_MAX))
        ThrowMalformed();
    m_elements.push_back(element);
    m_elements_count = static_cast<int32_t>(m_elements.size());
}

int CStringArrayVariant::getSize() const
{
    // Summed as size_t, so that CheckedSize sees the whole total before it becomes an int.
    size_t size = static_cast<size_t>(getHeaderSize());
    for (const CStringVariant& element : m_elements)
        size += StringFormSize(element.getString(), m_encoding);
    return CheckedSize(size);
}

void CStringArrayVariant::read(CMGInputStream& in)
{
    m_elements.clear();
    try {
        // The element size byte is not checked: the elements carry their own
        // lengths.
        readHeader(in);
        // A header claiming a million elements reserves only 1024 places; the vector grows further
        // as elements are read.
        m_elements.reserve(ArrayReserve(m_elements_count));
        for (int32_t i = 0; i < m_elements_count; ++i) {
            CStringVariant element(std::string(), m_encoding);
            element.read(in);
            m_elements.push_back(element);
        }
    } catch (...) {
        // readHeader may already have set the count, so it is reset along with the elements.
        m_elements.clear();
        m_elements_count = 0;
        m_element_size = -1;
        throw;
    }
}

void CStringArrayVariant::write(CMGOutputStream& out) const
{
    // Sizing checks every element, so an element that cannot be written
    // refuses the array before its header goes out.
    getSize();
    writeHeader(out);
    for (const CStringVariant& element : m_elements)
        WriteStringForm(out, element.getString(), m_encoding);
}

std::string CStringArrayVariant::toString() const
{
    std::string text = "[ StringArray: elements = ";
    // An empty array prints as [ StringArray: elements = null ].
    if (m_elements.empty())
        return text + "null ]";
    text += std::to_string(m_elements.size()) + ",";
    for (size_t i = 0; i < m_elements.size(); ++i)
        text += "\nitem[" + std::to_string(i) + "] = " + m_elements[i].toString();
    return text + "\n/ StringArray ]";
}

CDateArrayVariant::CDateArrayVariant(const std::vector<CDateVariant>& dates) : CDateArrayVariant()
{
    if (dates.size() > static_cast<size_t>(INT32_MAX))
        ThrowMalformed();
    m_elements = dates;
    m_elements_count = static_cast<int32_t>(m_elements.size());
}

CDateArrayVariant& CDateArrayVariant::operator=(const CDateArrayVariant& other)
{
    if (this != &other) {
        // Copy construction brings the flags along, and since the swap comes after it, a failed
        // allocation leaves the target untouched.
        std::vector<CDateVariant> copy(other.m_elements);
        m_elements.swap(copy);
        m_elements_count = other.m_elements_count;
        m_element_size = other.m_element_size;
    }
    return *this;
}

int CDateArrayVariant::getSize() const
{
    // Two dates take 2 bytes of header and 16 of data, 18 in all.
    return CheckedSize(static_cast<size_t>(getHeaderSize()) + 8 * m_elements.size());
}

void CDateArrayVariant::read(CMGInputStream& in)
{
    m_elements.clear();
    try {
        // The size byte lands in m_element_size whatever its value, but writeHeader asks
        // getElementSize, so a date array read here is still written with 8.
        readHeader(in);
        m_elements.reserve(ArrayReserve(m_elements_count));
        for (int32_t i = 0; i < m_elements_count; ++i) {
            CDateVariant date;
            date.read(in);
            m_elements.push_back(date);
        }
    } catch (...) {
        m_elements.clear();
        m_elements_count = 0;
        m_element_size = 8;
        throw;
    }
}

void CDateArrayVariant::write(CMGOutputStream& out) const
{
    writeHeader(out);
    for (const CDateVariant& date : m_elements)
        date.write(out);
}

std::string CDateArrayVariant::toString() const
{
    std::string text = "[ DateArray: elements = ";
    if (m_elements.empty())
        return text + "null ]";
    text += std::to_string(m_elements.size()) + ",";
    for (size_t i = 0; i < m_elements.size(); ++i)
        text += "\nitem[" + std::to_string(i) + "] = " + m_elements[i].toString();
    return text + "\n/ DateArray ]";
}
