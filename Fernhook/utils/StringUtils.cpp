/*
 * Splits text and parses decimal integers. SplitString keeps empty parts between delimiters,
 * SplitAtDelimiters drops them. ParseDecimalInt takes a leading number and clamps it to the int
 * range, while ParseWholeDecimal refuses text that is not wholly a number in that range.
 */
#include "StringUtils.h"

#include <limits.h>
#include <stdlib.h>

void SplitString(const std::string& text, std::vector<std::string>& parts, char delimiter,
                 int maxParts)
{
    size_t pos = 0;
    int count = 0;
    while (pos < text.size()) {
        if (maxParts > 0 && count == maxParts)
            break;
        size_t end = text.find(delimiter, pos);
        if (end == std::string::npos)
            end = text.size();
        // Parts are appended to what the vector holds. "a,,b" gives "a", "" and "b"; "a," gives
        // only "a".
        parts.push_back(text.substr(pos, end - pos));
        ++count;
        pos = end + 1;
    }
    if (maxParts > 0 && count == maxParts) {
        // pos can be one past the end, where substr would throw. With maxParts 1, "a,b,c" gives
        // "a" and the rest "b,c".
        std::string rest = pos < text.size() ? text.substr(pos) : std::string();
        parts.push_back(rest.substr(0, rest.find('\0')));
    }
}

std::vector<std::string> SplitAtDelimiters(const std::string& text, const std::string& delimiters)
{
    std::vector<std::string> pieces;
    size_t pos = text.find_first_not_of(delimiters);
    while (pos != std::string::npos) {
        size_t end = text.find_first_of(delimiters, pos);
        pieces.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end == std::string::npos ? end : text.find_first_not_of(delimiters, end);
    }
    return pieces;
}

int ParseDecimalInt(const std::string& text)
{
    long long value = strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

bool ParseWholeDecimal(const std::string& text, int& value)
{
    size_t pos = text.size() > 0 && text[0] == '-' ? 1 : 0;
    if (pos == text.size())
        return false;
    long long result = 0;
    for (size_t i = pos; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        result = result * 10 + (text[i] - '0');
        // Stopping here keeps result from overflowing. The extra 1 lets "-2147483648" through;
        // without the minus the later range check refuses it.
        if (result > static_cast<long long>(INT_MAX) + 1)
            return false;
    }
    if (pos == 1)
        result = -result;
    if (result > INT_MAX || result < INT_MIN)
        return false;
    value = static_cast<int>(result);
    return true;
}
