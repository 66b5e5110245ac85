/*
 * Turns header maps and strings into std::string, so that a test can compare them with one
 * literal. HeaderText writes "<null>" only for a missing value and nothing for one whose text
 * pointer is null, whereas Text writes "<null>" for a null pointer.
 */
#ifndef CORVANE_TESTS_TRANSPORT_HEADERTEXT_H
#define CORVANE_TESTS_TRANSPORT_HEADERTEXT_H

#include <string>

#include "HTTPHelper.h"
#include "StringPtr.h"

// A header map as "name=value;" in map order, "name=<null>" for no value.
inline std::string HeaderText(const CHTTPHeaderMap& map)
{
    std::string text;
    for (uint32_t i = 0; i < map.GetCount(); ++i) {
        CMGString<char>* name = nullptr;
        CMGString<char>* value = nullptr;
        map.GetAt(i, name, value);
        text += CMGStringPtr<char>(*name).GetPointer() ? CMGStringPtr<char>(*name).GetPointer() : "";
        text += "=";
        text += value ? (CMGStringPtr<char>(*value).GetPointer() ? CMGStringPtr<char>(*value).GetPointer() : "")
                      : "<null>";
        text += ";";
    }
    return text;
}

inline std::string Text(const CMGString<char>& string)
{
    const char* p = CMGStringPtr<char>(string).GetPointer();
    return p ? p : "<null>";
}

#endif
