/*
 * Stores, replaces and wipes the owned string behind a text field. Both Set forms build the new
 * copy first and then call Release. Release clears the bytes of a secret string before freeing it.
 */
#include "SetupText.h"

#include <string.h>

#include "StringPtr.h"

namespace {

// A string with a handle of its own, so a later wipe reaches no other owner.
CMGString<char>* PrivateCopy(const char* text, int length)
{
    return new CMGString<char>(text != nullptr && length > 0 ? text : "", length > 0 ? length : 0);
}

}  // namespace

CSetupText::CSetupText(const CSetupText& other) : m_Secret(other.m_Secret)
{
    Set(other.m_Text);
}

CSetupText& CSetupText::operator=(const CSetupText& other)
{
    // The secret flag is not assigned; the target keeps its own.
    if (this != &other)
        Set(other.m_Text);
    return *this;
}

void CSetupText::Set(const CMGString<char>* value)
{
    // Setting a field to its own string must not free it.
    if (value == m_Text)
        return;
    CMGString<char>* copy = nullptr;
    if (value != nullptr) {
        CMGStringPtr<char> text(*value);
        copy = PrivateCopy(text.GetPointer(), text.GetLength());
    }
    Release();
    m_Text = copy;
}

void CSetupText::Set(const char* text)
{
    // Copied before Release, because text may point into the string about to be freed.
    CMGString<char>* copy = text ? PrivateCopy(text, static_cast<int>(strlen(text))) : nullptr;
    Release();
    m_Text = copy;
}

void CSetupText::Release()
{
    if (m_Text != nullptr && m_Secret && m_Text->GetLength() > 0) {
        CMGStringPtr<char> text(*m_Text);
        char* bytes = text.GetWritablePointer();
        if (bytes != nullptr)
            explicit_bzero(bytes, static_cast<size_t>(m_Text->GetLength()));
    }
    delete m_Text;
    m_Text = nullptr;
}
