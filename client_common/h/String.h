#ifndef CORVANE_H_STRING_H
#define CORVANE_H_STRING_H

#include <stdint.h>

#include "Object.h"
#include "RefPtr.h"
#include "Results.h"

template <class T>
class CMGString;
template <class T>
class CMGStringPtr;
template <class T>
class CStringBuffer;
class CByteArray;

// Copy-on-write text. The characters and a terminating NUL live in a counted
// CMGHandle<char> that copies share; a write first gives a shared handle a
// private copy. Without a handle the string is the null string: distinct
// from an empty text, but empty in every length and emptiness test.
// Reading goes through CMGStringPtr<char>; building through CStringBuffer<char>.
template <>
class CMGString<char> {
public:
    CMGString() {}
    CMGString(const char* text);
    // Null text or length 0 (or below) gives the null string.
    CMGString(const char* text, int length);
    CMGString(const CMGString& other) : m_Handle(other.m_Handle) {}
    ~CMGString() {}

    CMGString& operator=(const CMGString& other);
    CMGString& operator=(const char* text);

    // At most length characters, stopping early at a NUL in the source.
    void Set(const char* text, int length);
    void Assign(CStringBuffer<char>& buffer);

    bool IsNull() const { return !m_Handle; }
    int GetLength() const;
    bool IsEmpty() const;
    char GetAt(int position) const;
    char* GetCopy(char** out) const;
    static void String_Copy(char** dest, const char* src);

    bool Equals(const CMGString& other) const;
    bool Equals(const char* text) const;
    bool EqualsText(const char* text) const;
    static bool IsEqual(const CMGString& a, const CMGString& b);
    // The key test of lookups: both strings hold text, compared with case.
    static bool Equals(const CMGString* a, const CMGString* b);
    // Both absent: equal; one absent: different; else Equals.
    static bool EqualsOptional(const CMGString* a, const CMGString* b);
    // Three-way orders; an absent string or the null string sorts first.
    static int Compare(const CMGString* a, const CMGString* b);
    static int CompareNoCase(const CMGString* a, const CMGString* b);

    int Find(const char* text) const;
    int IndexOfChar(char c) const;
    long ToLong() const;
    uint32_t HexToInt() const;

    void Trim();
    // [start, end) and [start, length) as a new string; 4 when out of range.
    DSRESULT Mid(int start, int end, CMGString*& out) const;
    DSRESULT Mid(int start, CMGString*& out) const;
    void ReplaceAt(int pos, int len, const char* replaceWith);

    // A new string with the value's digits in the base (0-9, then A-Z).
    static CMGString* FromNumber(CMGString*& out, uint32_t value, int base);
    // A new string of the array's bytes up to the first NUL; the null string
    // for a null or empty array.
    static CMGString* FromByteArray(const CByteArray* array);
    // A new array with a copy of the text (no NUL); empty for the null string.
    CByteArray* ToByteArray() const;

private:
    friend class CMGStringPtr<char>;
    friend class CStringBuffer<char>;
    friend class CByteArray;

    const char* Text() const { return m_Handle ? m_Handle->GetPointer() : nullptr; }
    char* WritableText();

    CRefPtr<CMGHandle<char>> m_Handle;
};

#endif
