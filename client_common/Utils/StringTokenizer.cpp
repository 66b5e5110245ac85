#include "StringTokenizer.h"

#include "StringPtr.h"

CStringTokenizer::CStringTokenizer(const CMGString<char>& text, const char* delimiters)
    : m_Text(new CMGString<char>(text)), m_Delimiters(new CMGString<char>(delimiters)),
      m_Position(0), m_Length(text.GetLength()), m_DelimiterCount(m_Delimiters->GetLength())
{
}

CStringTokenizer::~CStringTokenizer()
{
    delete m_Text;
    delete m_Delimiters;
}

int CStringTokenizer::NextToken(CMGString<char>*& out)
{
    delete out;
    out = nullptr;
    CMGStringPtr<char> text(*m_Text);
    CMGStringPtr<char> delimiters(*m_Delimiters);
    while (m_Position < m_Length) {
        int index = m_Position;
        for (; index < m_Length; ++index) {
            char c = text.GetAt(index);
            bool isDelimiter = false;
            for (int d = 0; d < m_DelimiterCount && !isDelimiter; ++d)
                isDelimiter = delimiters.GetAt(d) == c;
            if (isDelimiter)
                break;
        }
        if (index > m_Position) {
            DSRESULT result = m_Text->Mid(m_Position, index, out);
            m_Position = index + 1;
            return result == 0 ? 1 : 0;
        }
        ++m_Position;
    }
    return 0;
}
