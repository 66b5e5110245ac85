#ifndef CORVANE_H_STRING_QXM_H
#define CORVANE_H_STRING_QXM_H

#include <stddef.h>
#include <stdint.h>

#include "String.h"

// Plain C-string helpers. Every helper that writes takes the size of its
// target and never writes past it (the text is cut to fit, always
// NUL-terminated).

// Character codes 9-13 and 28-32.
bool IsSpace(int c);

// Room for the longest text of IntToString and IntegerToString: 32 binary
// digits, a sign and the NUL.
constexpr size_t INTTOSTRING_BUFFER_SIZE = 34;

// The value in the base (2 to 36; digits 0-9, then A, B, ...), with a leading
// '-' for negatives, into the buffer (at least INTTOSTRING_BUFFER_SIZE
// characters), or into a new[] buffer of exactly the needed size when the
// buffer is null. Answers the buffer, or null for a base outside 2 to 36.
char* IntToString(int32_t value, int base, char* buffer);
char* IntegerToString(uint32_t value, int base, char* buffer);

char* FormatHex02(char* buffer, size_t size, uint32_t value);
char* FormatHex04(char* buffer, size_t size, uint32_t value);
// "%08lX" when wide, else "%1lX".
char* FormatHex32(char* buffer, size_t size, uint32_t value, bool wide);

size_t StringLength(const char* text);
char* StringCopy(char* dst, size_t dstSize, const char* src);
// n characters of src (fewer when it ends first), then a NUL at dst[n].
char* StringCopyN(char* dst, size_t dstSize, const char* src, size_t n);
int StringCompare(const char* a, const char* b);
int StringCompareNoCase(const char* a, const char* b);
int StringCompareNoCaseN(const char* a, const char* b, size_t n);
long StringToLong(const char* text);
const char* StringFindChar(const char* text, int c);
int StringIndexOfChar(const char* text, int c);
int StringIndexOf(const char* text, const char* part);
int StringLastIndexOfChar(const char* text, int c);
// 0 when the text starts with the prefix.
int StringStartsWith(const char* text, const char* prefix);
int StringStartsWithNoCase(const char* text, const char* prefix);
// strcmp of the text's tail with the suffix; -1 when the text is shorter.
int StringCompareTail(const char* text, const char* suffix);
void StringToLower(char* text);
CMGString<char>* NewString(const char* text);

#endif
