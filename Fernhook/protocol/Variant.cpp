#include "Variant.h"

#include <limits.h>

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
