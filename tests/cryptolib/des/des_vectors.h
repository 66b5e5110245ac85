// Known-answer vectors of DES shared by the family's tests.
#ifndef CORVANE_TESTS_CRYPTOLIB_DES_DES_VECTORS_H
#define CORVANE_TESTS_CRYPTOLIB_DES_DES_VECTORS_H

#include <cstdint>
#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

inline Bytes FromHex(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string ToHex(const Bytes& b)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t v : b) {
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

struct DesKat {
    std::string key, plaintext, ciphertext;
    std::string source;
};

// Every single-DES known-answer vector of NIST SP 800-17 (variable
// plaintext, read backwards the inverse-permutation test, variable key,
// permutation operation, substitution table) and its sample-round example.
// SP 800-20 gives the same tables for triple DES with one key in all three
// slots.
std::vector<DesKat> NistDesKats();

#endif
