#include "Variant.h"

#include <limits.h>
#include <math.h>
#include <string.h>

int CheckedSize(size_t size)
{
    if (size > static_cast<size_t>(INT_MAX))
        ThrowMalformed();
    return static_cast<int>(size);
}

int CStringVariant::getSize() const
{
    return CheckedSize(StringFormSize(m_text, m_encoding));
}

void CStringVariant::read(CMGInputStream& in)
{
    std::string text;
    ReadStringForm(in, text, m_encoding);
    m_text.swap(text);
}

void CStringVariant::write(CMGOutputStream& out) const
{
    WriteStringForm(out, m_text, m_encoding);
}

void VariantTraits<double>::Write(CMGOutputStream& out, double value)
{
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    WriteUInt64(out, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32));
}

double VariantTraits<double>::Read(CMGInputStream& in)
{
    uint64_t bits = ReadUInt64(in);
    double value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

int DumpInt(double value)
{
    // The plain conversion is undefined outside the int range.
    if (isnan(value))
        return 0;
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(value);
}
