#include "KeyList.h"

#include "LiteArray.h"

namespace {

// The number a key is the plain decimal text of, or -1: no sign, no
// leading zero, at most INT32_MAX, so that the number gives the text back.
int32_t KeyNumber(const std::string& key)
{
    if (key.empty() || key.size() > 10 || (key[0] == '0' && key.size() > 1))
        return -1;
    int64_t value = 0;
    for (char c : key) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value <= INT32_MAX ? static_cast<int32_t>(value) : -1;
}

}  // namespace

CKeyList::CKeyList(std::initializer_list<std::string> keys)
{
    for (const std::string& key : keys)
        push_back(key);
}

void CKeyList::push_back(const std::string& key)
{
    const int32_t number = KeyNumber(key);
    if (number >= 0) {
        m_Codes.push_back(number);
        return;
    }
    m_Codes.push_back(-1 - static_cast<int32_t>(m_Texts.size()));
    m_Texts.push_back(key);
}

void CKeyList::clear()
{
    // Swapped out rather than cleared: a sync's long list gives its memory
    // back when the sync ends.
    std::vector<int32_t>().swap(m_Codes);
    std::vector<std::string>().swap(m_Texts);
}

void CKeyList::Append(const CKeyList& other)
{
    // Read through indexes: the other list may be this one.
    const size_t count = other.size();
    m_Codes.reserve(m_Codes.size() + count);
    for (size_t i = 0; i < count; ++i) {
        if (other.m_Codes[i] >= 0)
            m_Codes.push_back(other.m_Codes[i]);
        else
            push_back(other[i]);
    }
}

std::string CKeyList::operator[](size_t at) const
{
    const int32_t code = m_Codes[at];
    return code >= 0 ? std::to_string(code) : m_Texts[static_cast<size_t>(-1 - static_cast<int64_t>(code))];
}

std::vector<std::string> CKeyList::Texts() const
{
    std::vector<std::string> texts;
    texts.reserve(m_Codes.size());
    for (size_t i = 0; i < m_Codes.size(); ++i)
        texts.push_back((*this)[i]);
    return texts;
}

bool CKeyList::operator==(const CKeyList& other) const
{
    if (m_Codes.size() != other.m_Codes.size())
        return false;
    for (size_t i = 0; i < m_Codes.size(); ++i) {
        const bool number = m_Codes[i] >= 0;
        if (number != (other.m_Codes[i] >= 0))
            return false;
        if (number ? m_Codes[i] != other.m_Codes[i] : (*this)[i] != other[i])
            return false;
    }
    return true;
}

void CKeyList::Truncate(size_t count)
{
    if (count >= m_Codes.size())
        return;
    m_Codes.resize(count);
    // Texts are added in order: the last text code left says how many stay.
    size_t texts = 0;
    for (size_t i = count; i > 0; --i) {
        if (m_Codes[i - 1] < 0) {
            texts = static_cast<size_t>(-1 - static_cast<int64_t>(m_Codes[i - 1])) + 1;
            break;
        }
    }
    m_Texts.resize(texts);
}

void KeyArray::assign(const std::vector<std::string>& keys)
{
    CKeyList copy;
    for (const std::string& key : keys)
        copy.push_back(key);
    take(copy);
}

int KeyArray::getSize() const
{
    size_t size = 4;
    for (size_t i = 0; i < m_keys.size(); ++i)
        size += StringFormSize(m_keys[i], m_form);
    return CheckedSize(size);
}

void KeyArray::write(CMGOutputStream& out) const
{
    WriteUInt32(out, static_cast<uint32_t>(m_keys.size()));
    for (size_t i = 0; i < m_keys.size(); ++i)
        WriteStringForm(out, m_keys[i], m_form);
}

void KeyArray::read(CMGInputStream& in)
{
    m_keys.clear();
    const int32_t count = ReadLiteCount(in);
    for (int32_t i = 0; i < count; ++i)
        m_keys.push_back(LiteElement<CStringVariant>::Read(in, m_form).getString());
}

std::string KeyArray::toString() const
{
    // Only for logs: the list's own dump, from a passing copy.
    LiteArray<CStringVariant> texts(m_form);
    for (size_t i = 0; i < m_keys.size(); ++i)
        texts.add(CStringVariant(m_keys[i], m_form));
    return texts.toString();
}
