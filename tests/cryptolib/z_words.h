// Word arrays for the integer tests: hex in, hex out, and a test context.
#ifndef CORVANE_TESTS_CRYPTOLIB_Z_WORDS_H
#define CORVANE_TESTS_CRYPTOLIB_Z_WORDS_H

#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <wrx57/wrx57_types.h>

typedef std::vector<uint32_t> Words;

// Parses big-endian hex into len words (0: as many as the digits need).
inline Words HexWords(const std::string& hex, size_t len = 0)
{
    size_t need = (hex.size() + 7) / 8;
    Words w(len ? len : (need ? need : 1), 0);
    for (size_t i = 0; i < hex.size(); ++i) {
        size_t pos = hex.size() - 1 - i;  // nibble index from the least significant end
        char ch = hex[pos];
        uint32_t v = (ch >= '0' && ch <= '9') ? ch - '0' : (ch | 0x20) - 'a' + 10;
        if (v != 0)
            w.at(i / 8) |= v << (4 * (i % 8));
    }
    return w;
}

// Big-endian hex without leading zeros ("0" for zero).
inline std::string WordsHex(const uint32_t* w, size_t len)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = len * 8; i-- > 0;) {
        uint32_t v = (w[i / 8] >> (4 * (i % 8))) & 0xF;
        if (v != 0 || !s.empty())
            s += digits[v];
    }
    return s.empty() ? "0" : s;
}

inline std::string WordsHex(const Words& w)
{
    return WordsHex(w.data(), w.size());
}

#endif
