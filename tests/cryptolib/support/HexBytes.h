// Byte strings as the tests write them: lowercase hexadecimal, two digits a
// byte.
#ifndef CORVANE_TESTS_CRYPTOLIB_SUPPORT_HEXBYTES_H
#define CORVANE_TESTS_CRYPTOLIB_SUPPORT_HEXBYTES_H

#include <stdint.h>

#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

// A trailing odd digit is passed over.
inline Bytes FromHex(const std::string& hex)
{
    Bytes b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back((uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
    return b;
}

inline std::string Hex(const Bytes& b)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t v : b) {
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

#endif
