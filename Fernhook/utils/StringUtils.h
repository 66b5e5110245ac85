#ifndef CORVANE_FERNHOOK_STRINGUTILS_H
#define CORVANE_FERNHOOK_STRINGUTILS_H

#include <string>
#include <vector>

// Appends the pieces of the text between occurrences of the delimiter to
// parts, in order. Consecutive delimiters give empty pieces; a delimiter at
// the very end gives no empty last piece; an empty text gives none. With
// maxParts n > 0, after n pieces whatever remains of the text up to a NUL,
// possibly nothing, is appended as one more piece; 0 means no limit.
void SplitString(const std::string& text, std::vector<std::string>& parts, char delimiter,
                 int maxParts);

// The non-empty runs of the text between any of the delimiter characters, in
// order; a text of delimiters only gives none.
std::vector<std::string> SplitAtDelimiters(const std::string& text, const std::string& delimiters);

// As the C library's decimal conversion reads it (leading blanks and a sign,
// up to the first other character; no digits give 0), held to the int range.
int ParseDecimalInt(const std::string& text);
// A whole decimal number: an optional '-' and at least one digit, nothing
// else, within the int range. False (value untouched) for any other text.
bool ParseWholeDecimal(const std::string& text, int& value);

#endif
