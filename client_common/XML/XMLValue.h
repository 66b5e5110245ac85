#ifndef CORVANE_XML_XMLVALUE_H
#define CORVANE_XML_XMLVALUE_H

#include "ByteArray.h"
#include "String.h"

// The content of one element. Content from the text parser is text: its
// bytes end in a NUL byte that belongs to no reading of the value. Content
// from the binary parser (inline strings and opaque data) is raw bytes.
class CXMLValue {
public:
    // Shares the array's bytes. A text value's bytes must end in a NUL byte.
    CXMLValue(const CByteArray& bytes, bool text);
    CXMLValue(const CXMLValue&) = delete;
    CXMLValue& operator=(const CXMLValue&) = delete;
    ~CXMLValue();

    // A text value of length characters (a NUL is appended).
    static CXMLValue* FromText(const char* text, long length);
    // A binary value holding a copy of the bytes.
    static CXMLValue* FromBytes(const unsigned char* bytes, long length);

    bool IsText() const { return m_Text; }
    const CByteArray& GetBytes() const { return m_Bytes; }

    // Text: leading white space, an optional sign and the digits up to the
    // first other character (0 without digits). Binary: the decimal digits
    // up to a NUL byte, after an optional '-' (the binary writer writes
    // negative numbers so); -1 when any other byte comes first.
    long ToInteger() const;
    // A new array over the same bytes (a text value's NUL left out).
    CByteArray* ToByteArray() const;
    // A new string of the value's characters, up to a NUL byte.
    CMGString<char>* GetString() const;

private:
    long ContentLength() const;

    CByteArray m_Bytes;
    bool m_Text;
};

#endif
