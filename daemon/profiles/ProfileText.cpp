/*
 * Reads the small text formats found in a profile reply: signed decimals, bit strings, times of
 * day and hexadecimal bytes. The readers keep no state and answer false for text they refuse,
 * leaving the caller's value untouched; DecodeHex instead leaves its output empty. MaskPasscode
 * stands apart and copies a text with its passcode values starred out.
 */
#include "ProfileText.h"

#include <string.h>

namespace ProfileText {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string Trim(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsSpace(text[begin]))
        ++begin;
    while (end > begin && IsSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// Reading stops at the first character that is no digit, so "12abc" gives 12 and an empty text
// gives 0; both answer true. Only overflow is refused.
bool ReadInt(const std::string& text, int32_t& value)
{
    size_t at = 0;
    while (at < text.size() && IsSpace(text[at]))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
        negative = text[at] == '-';
        ++at;
    }
    // The negative range reaches one further: "-2147483648" is accepted, "2147483648" is not.
    // Checking after each digit keeps the 64-bit magnitude itself from overflowing.
    const int64_t limit = negative ? INT64_C(2147483648) : INT64_C(2147483647);
    int64_t magnitude = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        magnitude = magnitude * 10 + (text[at] - '0');
        if (magnitude > limit)
            return false;
    }
    value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return true;
}

// Characters other than 0 and 1 are skipped, so "0,1,1" gives 3. Leading zeros count towards the
// 32 digits.
bool ReadBits(const std::string& text, uint32_t& value)
{
    uint32_t bits = 0;
    int digits = 0;
    for (char c : text) {
        if (c != '0' && c != '1')
            continue;
        if (++digits > 32)
            return false;
        bits = (bits << 1) | static_cast<uint32_t>(c - '0');
    }
    value = bits;
    return true;
}

namespace {

bool IsDigit(const std::string& text, size_t at)
{
    return at < text.size() && text[at] >= '0' && text[at] <= '9';
}

// One or two digits at position; the position moves past them.
bool ReadTwoDigits(const std::string& text, size_t& at, int32_t& number)
{
    if (!IsDigit(text, at))
        return false;
    number = text[at++] - '0';
    if (IsDigit(text, at))
        number = number * 10 + (text[at++] - '0');
    return true;
}

}  // namespace

bool ReadTime(const std::string& text, size_t position, int32_t& minutes)
{
    size_t at = position;
    int32_t hours = 0;
    int32_t mins = 0;
    // Blanks are not skipped, so a space before the hour is refused, as is a position past the
    // end.
    if (!ReadTwoDigits(text, at, hours))
        return false;
    if (at >= text.size() || text[at] != ',')
        return false;
    ++at;
    if (!ReadTwoDigits(text, at, mins))
        return false;
    // A third digit is no part of a time.
    if (at < text.size() && text[at] != ',')
        return false;
    minutes = hours * 60 + mins;
    return true;
}

bool DecodeHex(const std::string& text, std::vector<unsigned char>& bytes)
{
    bytes.clear();
    // Decoded apart from the output, so refused text never leaves a partial result.
    std::vector<unsigned char> decoded;
    decoded.reserve(text.size() / 2);
    // Holds the first digit of a pair, or -1 between pairs. "4a" keeps 4, then stores 4 * 16 + 10
    // = 74. Blanks may split a pair.
    int high = -1;
    for (char c : text) {
        if (IsSpace(c))
            continue;
        int nibble;
        if (c >= '0' && c <= '9')
            nibble = c - '0';
        else if (c >= 'a' && c <= 'f')
            nibble = c - 'a' + 10;
        else
            return false;
        if (high < 0) {
            high = nibble;
        } else {
            decoded.push_back(static_cast<unsigned char>(high << 4 | nibble));
            high = -1;
        }
    }
    if (high >= 0)
        return false;
    bytes.swap(decoded);
    return true;
}

std::string MaskPasscode(const std::string& text)
{
    static const char kName[] = "PASSCODE";
    const size_t nameLength = strlen(kName);
    std::string masked;
    masked.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        // Matches inside longer names too, so the value of an attribute merely ending in PASSCODE
        // is masked as well.
        size_t found = text.find(kName, at);
        if (found == std::string::npos)
            break;
        size_t cursor = found + nameLength;
        while (cursor < text.size() && IsSpace(text[cursor]))
            ++cursor;
        // Not an assignment: the text passed so far is copied unchanged and the search goes on
        // behind it.
        if (cursor >= text.size() || text[cursor] != '=') {
            masked.append(text, at, cursor - at);
            at = cursor;
            continue;
        }
        ++cursor;
        while (cursor < text.size() && IsSpace(text[cursor]))
            ++cursor;
        if (cursor >= text.size() || (text[cursor] != '"' && text[cursor] != '\'')) {
            masked.append(text, at, cursor - at);
            at = cursor;
            continue;
        }
        const char quote = text[cursor];
        size_t close = text.find(quote, cursor + 1);
        // Copies up to and including the opening quote, so PASSCODE="1234" becomes PASSCODE="***".
        // The fixed three stars hide the length as well.
        masked.append(text, at, cursor + 1 - at);
        masked += "***";
        if (close == std::string::npos)
            return masked;  // an unclosed value hides the rest
        masked += quote;
        at = close + 1;
    }
    masked.append(text, at, std::string::npos);
    return masked;
}

}  // namespace ProfileText
