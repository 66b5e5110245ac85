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
        parts.push_back(text.substr(pos, end - pos));
        ++count;
        pos = end + 1;
    }
    if (maxParts > 0 && count == maxParts) {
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
