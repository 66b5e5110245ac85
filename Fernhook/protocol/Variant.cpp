/*
 * Sizes, reads, writes and prints the values whose code is too long for the header, mainly
 * strings. A string's text lives either in m_text or in a file; while a file is set, m_text is
 * only a copy that getString fills. Sizing and writing use the file directly in forms 0 and 1 and
 * otherwise go through the text in memory.
 */
#include "Variant.h"

#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "TextFile.h"

int CheckedSize(size_t size)
{
    if (size > static_cast<size_t>(INT_MAX))
        ThrowMalformed();
    return static_cast<int>(size);
}

const std::string& CStringVariant::getString() const
{
    // The lengths tell whether the file was loaded: setFile empties m_text, so a file with bytes
    // loads once, while an empty file already matches.
    if (m_file && m_text.size() != m_file->Bytes())
        m_text = m_file->Load();
    return m_text;
}

void CStringVariant::setFile(const CRefPtr<CTextFile>& file)
{
    m_text.clear();
    m_file = file;
}

int CStringVariant::getSize() const
{
    uint64_t chars = 0;
    if (m_file && (m_encoding == 0 || m_encoding == 1)) {
        if (!m_file->Chars(chars) || chars > UINT32_MAX || (m_encoding == 1 && chars > 0xFFFE))
            ThrowMalformed();
        // Form 0 needs a 2-byte count up to 0xFFFE characters and 6 bytes beyond, so 70000
        // one-byte characters take 70006 bytes.
        const uint64_t count = m_encoding == 1 ? 4 : chars <= 0xFFFE ? 2 : 6;
        if (m_file->Bytes() > static_cast<uint64_t>(INT_MAX) - count)
            ThrowMalformed();
        return static_cast<int>(m_file->Bytes() + count);
    }
    return CheckedSize(StringFormSize(getString(), m_encoding));
}

void CStringVariant::read(CMGInputStream& in)
{
    if (m_encoding == 0) {
        // Only the count tells how long the text is: a long one goes to its
        // file as it arrives.
        const uint32_t count = ReadCharCount(in);
        if (count > CTextFile::kSpillChars) {
            setFile(CTextFile::Spill(in, count));
            return;
        }
        std::string text;
        ReadUtf8Chars(in, count, text);
        // The old value is replaced only after the whole text was read, so an exception leaves it
        // as it was.
        m_file.Release();
        m_text.swap(text);
        return;
    }
    std::string text;
    ReadStringForm(in, text, m_encoding);
    m_file.Release();
    m_text.swap(text);
}

void CStringVariant::write(CMGOutputStream& out) const
{
    if (m_file && (m_encoding == 0 || m_encoding == 1))
        m_file->Write(out, m_encoding);
    else
        WriteStringForm(out, getString(), m_encoding);
}

std::string CStringVariant::toString() const
{
    if (m_file)
        return m_file->Head(kLogBytes) + "... (" + std::to_string(m_file->Bytes()) + " bytes)";
    if (m_text.size() <= kLogBytes)
        return m_text;
    // Cut where a character starts.
    size_t cut = kLogBytes;
    // If a three-byte character starts at byte 255, byte 256 continues it; the cut moves back to
    // 255 and drops the character whole.
    while (cut > 0 && (static_cast<unsigned char>(m_text[cut]) & 0xC0) == 0x80)
        --cut;
    return m_text.substr(0, cut) + "... (" + std::to_string(m_text.size()) + " bytes)";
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
    // NaN fails both comparisons and would reach the cast, so it has to be caught before them.
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(value);
}
