#include "String_qxm.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace {

// The helpers take an absent text as an empty one.
const char* OrEmpty(const char* text)
{
    return text ? text : "";
}

char* FormatMagnitude(uint32_t magnitude, bool negative, int base, char* buffer)
{
    if (base < 2 || base > 36)
        return nullptr;
    char digits[INTTOSTRING_BUFFER_SIZE];
    size_t n = 0;
    do {
        unsigned digit = magnitude % static_cast<uint32_t>(base);
        digits[n++] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
        magnitude /= static_cast<uint32_t>(base);
    } while (magnitude != 0);

    size_t length = n + (negative ? 1 : 0);
    if (buffer == nullptr)
        buffer = new char[length + 1];
    size_t position = 0;
    if (negative)
        buffer[position++] = '-';
    while (n > 0)
        buffer[position++] = digits[--n];
    buffer[position] = '\0';
    return buffer;
}

}  // namespace

bool IsSpace(int c)
{
    return (c >= 9 && c <= 13) || (c >= 28 && c <= 32);
}

char* IntToString(int32_t value, int base, char* buffer)
{
    // The magnitude is taken unsigned, so the most negative value has one.
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    return FormatMagnitude(magnitude, value < 0, base, buffer);
}

char* IntegerToString(uint32_t value, int base, char* buffer)
{
    return FormatMagnitude(value, false, base, buffer);
}

char* FormatHex02(char* buffer, size_t size, uint32_t value)
{
    snprintf(buffer, size, "%02X", value);
    return buffer;
}

char* FormatHex04(char* buffer, size_t size, uint32_t value)
{
    snprintf(buffer, size, "%04X", value);
    return buffer;
}

char* FormatHex32(char* buffer, size_t size, uint32_t value, bool wide)
{
    snprintf(buffer, size, wide ? "%08lX" : "%1lX", static_cast<unsigned long>(value));
    return buffer;
}

size_t StringLength(const char* text)
{
    return strlen(OrEmpty(text));
}

char* StringCopy(char* dst, size_t dstSize, const char* src)
{
    return StringCopyN(dst, dstSize, src, StringLength(src));
}

char* StringCopyN(char* dst, size_t dstSize, const char* src, size_t n)
{
    if (dstSize == 0)
        return dst;
    if (n > dstSize - 1)
        n = dstSize - 1;
    strncpy(dst, OrEmpty(src), n);
    dst[n] = '\0';
    return dst;
}

int StringCompare(const char* a, const char* b)
{
    return strcmp(OrEmpty(a), OrEmpty(b));
}

int StringCompareNoCase(const char* a, const char* b)
{
    return strcasecmp(OrEmpty(a), OrEmpty(b));
}

int StringCompareNoCaseN(const char* a, const char* b, size_t n)
{
    return strncasecmp(OrEmpty(a), OrEmpty(b), n);
}

long StringToLong(const char* text)
{
    return strtol(OrEmpty(text), nullptr, 10);
}

const char* StringFindChar(const char* text, int c)
{
    return text ? strchr(text, c) : nullptr;
}

int StringIndexOfChar(const char* text, int c)
{
    const char* found = StringFindChar(text, c);
    return found ? static_cast<int>(found - text) : -1;
}

int StringIndexOf(const char* text, const char* part)
{
    if (text == nullptr || part == nullptr)
        return -1;
    const char* found = strstr(text, part);
    return found ? static_cast<int>(found - text) : -1;
}

int StringLastIndexOfChar(const char* text, int c)
{
    if (text == nullptr || *text == '\0')
        return -1;
    const char* found = strrchr(text, c);
    return found ? static_cast<int>(found - text) : -1;
}

int StringStartsWith(const char* text, const char* prefix)
{
    return strncmp(OrEmpty(text), OrEmpty(prefix), StringLength(prefix));
}

int StringStartsWithNoCase(const char* text, const char* prefix)
{
    return strncasecmp(OrEmpty(text), OrEmpty(prefix), StringLength(prefix));
}

int StringCompareTail(const char* text, const char* suffix)
{
    size_t textLength = StringLength(text), suffixLength = StringLength(suffix);
    if (textLength < suffixLength)
        return -1;
    return strcmp(OrEmpty(text) + textLength - suffixLength, OrEmpty(suffix));
}

void StringToLower(char* text)
{
    for (; text && *text; ++text) {
        if (*text >= 'A' && *text <= 'Z')
            *text = static_cast<char>(*text - 'A' + 'a');
    }
}

CMGString<char>* NewString(const char* text)
{
    return new CMGString<char>(text);
}
