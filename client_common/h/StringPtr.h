#ifndef CORVANE_H_STRINGPTR_H
#define CORVANE_H_STRINGPTR_H

#include "String.h"

// A short-lived reader over one string for one operation. It takes no
// reference and caches the length, so one operation scans the text once.
template <>
class CMGStringPtr<char> {
public:
    explicit CMGStringPtr(const CMGString<char>& string);
    // Over a string that may be written through GetWritablePointer.
    explicit CMGStringPtr(CMGString<char>& string);

    // Null for the null string.
    const char* GetPointer() const { return m_Pointer; }
    int GetLength();
    char* GetWritablePointer();
    char GetAt(int position);
    bool Equals(const CMGString<char>& other);
    bool Equals(const char* text);
    DSRESULT Mid(int start, int end, CMGString<char>*& out);
    DSRESULT Mid(int start, CMGString<char>*& out);
    bool StartsWithNoCase(const char* prefix);
    bool EndsWith(const char* suffix);
    const char* FindChar(char c);

private:
    CMGHandle<char>* m_Handle;
    const char* m_Pointer;
    int m_Length;
    const CMGString<char>* m_String;
    CMGString<char>* m_Owner;
};

#endif
