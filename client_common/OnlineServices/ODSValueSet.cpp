/*
 * Implements the value set that carries setup data as key and text pairs over a multimap. The Add
 * overloads end in one insert, the readers look a key up and convert its text on demand, and
 * ForEach is the walk on which Print and Dump are built. Since some texts are passwords, the
 * removing paths overwrite the bytes before the strings are released, whatever the key.
 */
#include "ODSValueSet.h"

#include <ctype.h>
#include <limits.h>
#include <string.h>

#include <sstream>

#include "StringPtr.h"
#include "String_qxm.h"

namespace {

// Passwords travel in sets: their bytes are wiped before the memory goes back.
void Wipe(std::string& value)
{
    // A plain memset on memory about to be freed may be optimised away; explicit_bzero may not.
    if (!value.empty())
        explicit_bzero(&value[0], value.size());
}

}  // namespace

CODSValueSet& CODSValueSet::operator=(const CODSValueSet& other)
{
    // Clear wipes and empties this set, so without the test a self-assignment would destroy the
    // values it is about to copy.
    if (this != &other) {
        Clear();
        m_Entries = other.m_Entries;
    }
    return *this;
}

CODSValueSet::~CODSValueSet()
{
    Clear();
}

bool CODSValueSet::IsSecretKey(ODSKeyType key)
{
    return key == ODSKEY_EMAILPWD || key == ODSKEY_QXMPWD;
}

void CODSValueSet::Add(ODSKeyType key, const std::string& value)
{
    // A multimap inserts after the entries of an equal key.
    m_Entries.emplace(key, value);
}

void CODSValueSet::Add(ODSKeyType key, const char* value)
{
    if (value != nullptr)
        Add(key, std::string(value));
}

void CODSValueSet::Add(ODSKeyType key, const CMGString<char>* value)
{
    if (value == nullptr)
        return;
    // A string without a buffer is still added, as an empty text, so Contains answers true for it,
    // unlike for a null pointer.
    CMGStringPtr<char> text(*value);
    Add(key, text.GetPointer() ? std::string(text.GetPointer(), static_cast<size_t>(text.GetLength()))
                               : std::string());
}

void CODSValueSet::AddInt(ODSKeyType key, int value)
{
    char buffer[INTTOSTRING_BUFFER_SIZE];
    if (IntToString(value, 10, buffer) != nullptr)
        Add(key, std::string(buffer));
}

int CODSValueSet::Count(ODSKeyType key) const
{
    return static_cast<int>(m_Entries.count(key));
}

bool CODSValueSet::Contains(ODSKeyType key) const
{
    return m_Entries.find(key) != m_Entries.end();
}

std::string CODSValueSet::GetString(ODSKeyType key) const
{
    auto it = m_Entries.find(key);
    return it == m_Entries.end() ? std::string() : it->second;
}

int CODSValueSet::GetInt(ODSKeyType key, int defaultValue) const
{
    auto it = m_Entries.find(key);
    if (it == m_Entries.end())
        return defaultValue;
    const std::string& text = it->second;
    // Leading spaces and one sign are skipped, and reading stops at the first non-digit: " -42x"
    // gives -42, and "abc" gives 0, not the default.
    size_t i = 0;
    while (i < text.size() && isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Accumulated as a magnitude bounded just past the limit, so no digit
    // count can overflow.
    long long magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > static_cast<long long>(INT_MAX) + 1)
            magnitude = static_cast<long long>(INT_MAX) + 1;
    }
    // The cap of 2147483648 is exactly the magnitude of INT_MIN, so "-9999999999" becomes
    // -2147483648, while "9999999999" is cut to 2147483647 by the test below.
    long long value = negative ? -magnitude : magnitude;
    if (value > INT_MAX)
        return INT_MAX;
    return static_cast<int>(value);
}

bool CODSValueSet::GetBool(ODSKeyType key, bool defaultValue) const
{
    // The default stands in for an absent key only: a present text without a leading number, such
    // as "yes", reads as 0 and so as false.
    return Contains(key) ? GetInt(key, 0) != 0 : defaultValue;
}

void CODSValueSet::Erase(ODSKeyType key)
{
    auto it = m_Entries.find(key);
    if (it == m_Entries.end())
        return;
    Wipe(it->second);
    m_Entries.erase(it);
}

void CODSValueSet::Clear()
{
    for (auto& entry : m_Entries)
        Wipe(entry.second);
    m_Entries.clear();
}

void CODSValueSet::ForEach(ForEachCallback callback, unsigned long context) const
{
    if (callback == nullptr)
        return;
    for (const auto& entry : m_Entries) {
        // The callback sees a copy: a set handed around as const stays as it is.
        std::string value = entry.second;
        int goOn = callback(context, entry.first, value);
        // Wiped before the answer is tested, so the copy is also cleared when the callback stops
        // the walk.
        Wipe(value);
        if (goOn == 0)
            break;
    }
}

int CODSValueSet::PrintCallback(unsigned long context, ODSKeyType key, std::string& value)
{
    std::ostream* stream = reinterpret_cast<std::ostream*>(context);
    if (stream == nullptr)
        return 1;
    *stream << "\tKey: " << key << ", Value: ";
    // The mask has as many stars as the value has bytes, so a dump shows the length of a password
    // but not its text.
    if (IsSecretKey(key))
        *stream << std::string(value.size(), '*');
    else
        *stream << value;
    *stream << "\n";
    return 1;
}

void CODSValueSet::Print(std::ostream* stream) const
{
    ForEach(&CODSValueSet::PrintCallback, reinterpret_cast<unsigned long>(stream));
}

std::string CODSValueSet::Dump() const
{
    std::ostringstream out;
    Print(&out);
    return out.str();
}
