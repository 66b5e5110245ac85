#ifndef CORVANE_UTILS_STRINGPAIR_H
#define CORVANE_UTILS_STRINGPAIR_H

#include <stdint.h>

#include "String.h"

// The record that credential requests carry: a user name, a password and an
// index.
class CStringPair {
public:
    // Shares the strings that are given; absent ones stay null.
    CStringPair(const CMGString<char>* first, const CMGString<char>* second, int32_t index);
    ~CStringPair() {}

    const CMGString<char>& GetFirst() const { return m_First; }
    const CMGString<char>& GetSecond() const { return m_Second; }
    int32_t GetIndex() const { return m_Index; }
    void SetFirst(const char* text) { m_First = text; }
    void SetSecond(const char* text) { m_Second = text; }

private:
    CMGString<char> m_First;
    CMGString<char> m_Second;
    int32_t m_Index;
};

// Deletes the string in an owned slot and stores a copy of the given one
// (sharing its text), or null.
void ReplaceOwnedString(CMGString<char>*& slot, const CMGString<char>* string);

#endif
