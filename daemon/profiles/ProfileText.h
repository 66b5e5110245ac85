#ifndef CORVANE_PROFILES_PROFILETEXT_H
#define CORVANE_PROFILES_PROFILETEXT_H

#include <stdint.h>

#include <string>
#include <vector>

// Readers of the texts a profile carries. Every one of them stays inside the
// text it is given and answers false instead of guessing at a value.
namespace ProfileText {

bool IsSpace(char c);
// Without the white space at both ends.
std::string Trim(const std::string& text);

// A signed decimal after optional white space; reading stops at the first
// character that is no digit, and a text without digits reads 0. False when
// the number lies outside the signed 32-bit range.
bool ReadInt(const std::string& text, int32_t& value);

// The '0' and '1' characters as binary digits, the first one most
// significant; other characters are skipped. False beyond 32 digits.
bool ReadBits(const std::string& text, uint32_t& value);

// Minutes of "hours,minutes" at position: one or two digits each. False when
// the text ends early, a digit is missing or a separator is not a ','.
bool ReadTime(const std::string& text, size_t position, int32_t& minutes);

// Pairs of lower-case hexadecimal digits, white space between them dropped.
// False, with nothing decoded, for an odd count or any other character.
bool DecodeHex(const std::string& text, std::vector<unsigned char>& bytes);

// The text with the value of every PASSCODE attribute replaced by "***".
std::string MaskPasscode(const std::string& text);

}  // namespace ProfileText

#endif
