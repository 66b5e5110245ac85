#ifndef CORVANE_UTILS_STRINGTOKENIZER_H
#define CORVANE_UTILS_STRINGTOKENIZER_H

#include "String.h"

// Splits a text at any of a set of delimiter characters; empty tokens are
// skipped.
class CStringTokenizer {
public:
    // Shares the text; copies the delimiters (null: none).
    CStringTokenizer(const CMGString<char>& text, const char* delimiters);
    CStringTokenizer(const CStringTokenizer&) = delete;
    CStringTokenizer& operator=(const CStringTokenizer&) = delete;
    ~CStringTokenizer();

    bool HasMoreTokens() const { return m_Position < m_Length; }
    // Frees the token in out, then stores the next one: 1, or 0 at the end.
    int NextToken(CMGString<char>*& out);

private:
    CMGString<char>* m_Text;
    CMGString<char>* m_Delimiters;
    int m_Position;
    int m_Length;
    int m_DelimiterCount;
};

#endif
