#ifndef CORVANE_ONLINESERVICES_SETUPTEXT_H
#define CORVANE_ONLINESERVICES_SETUPTEXT_H

#include "String.h"

// One optional text field of the setup records: an owned string or none.
// Setting stores a private copy; a secret field (a password) wipes its bytes
// before they are freed.
class CSetupText {
public:
    explicit CSetupText(bool secret = false) : m_Secret(secret) {}
    CSetupText(const CSetupText& other);
    CSetupText& operator=(const CSetupText& other);
    ~CSetupText() { Release(); }

    // Null when unset.
    const CMGString<char>* Get() const { return m_Text; }
    // A copy of the string, or none for null.
    void Set(const CMGString<char>* value);
    // A copy of the text, or none for null.
    void Set(const char* text);

private:
    void Release();

    CMGString<char>* m_Text = nullptr;
    bool m_Secret;
};

// The get and set forms of one text field named Name, held in m_Name.
#define CORVANE_SETUP_TEXT_FIELD(Name)                                       \
    const CMGString<char>* Get##Name() const { return m_##Name.Get(); }      \
    void Set##Name(const CMGString<char>* value) { m_##Name.Set(value); }    \
    void Set##Name(const char* text) { m_##Name.Set(text); }

// The get and set of one plain field.
#define CORVANE_SETUP_FIELD(Type, Name)                \
    Type Get##Name() const { return m_##Name; }       \
    void Set##Name(Type value) { m_##Name = value; }

#endif
