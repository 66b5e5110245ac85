#include "StringPair.h"

CStringPair::CStringPair(const CMGString<char>* first, const CMGString<char>* second, int32_t index)
    : m_Index(index)
{
    if (first)
        m_First = *first;
    if (second)
        m_Second = *second;
}

void ReplaceOwnedString(CMGString<char>*& slot, const CMGString<char>* string)
{
    // The copy is made first: the given string may be the one in the slot.
    CMGString<char>* copy = string ? new CMGString<char>(*string) : nullptr;
    delete slot;
    slot = copy;
}
