/*
 * Keeps an ordered list of terms ids with their texts. SetFromValue fills it, GetAt hands out the
 * id strings, and SetText finds an entry by such a pointer. Copying a map makes new strings, so an
 * id pointer from one map matches nothing in its copy.
 */
#include "TermsMap.h"

#include "StringTokenizer.h"

CTermsMap::CTermsMap(const CTermsMap& other)
{
    *this = other;
}

CTermsMap& CTermsMap::operator=(const CTermsMap& other)
{
    if (this == &other)
        return *this;
    m_Entries.clear();
    for (const auto& entry : other.m_Entries)
        m_Entries.emplace_back(std::make_unique<CSetupText>(*entry.first), std::make_unique<CSetupText>(*entry.second));
    return *this;
}

void CTermsMap::SetFromValue(const CMGString<char>* value)
{
    m_Entries.clear();
    if (value == nullptr)
        return;
    CStringTokenizer tokens(*value, ",");
    CMGString<char>* token = nullptr;
    // NextToken is handed the same pointer in each round, so the token is copied into the entry
    // and deleted once after the loop.
    while (tokens.NextToken(token) != 0) {
        if (token == nullptr || token->IsEmpty())
            continue;
        auto id = std::make_unique<CSetupText>();
        id->Set(token);
        auto text = std::make_unique<CSetupText>();
        text->Set("");
        m_Entries.emplace_back(std::move(id), std::move(text));
    }
    delete token;
}

void CTermsMap::GetAt(uint32_t position, const CMGString<char>*& id, const CMGString<char>*& text) const
{
    id = nullptr;
    text = nullptr;
    if (position >= m_Entries.size())
        return;
    id = m_Entries[position].first->Get();
    text = m_Entries[position].second->Get();
}

bool CTermsMap::SetText(const CMGString<char>* id, const CMGString<char>* text)
{
    if (id == nullptr)
        return false;
    for (auto& entry : m_Entries) {
        if (entry.first->Get() == id) {
            entry.second->Set(text);
            return true;
        }
    }
    return false;
}
