// Ciphertexts the block ciphers must refuse with 0xF701 (and one whole pad
// block they must take): whole blocks of any length are made by the peer
// without padding, so each case says only what the last decrypted block
// holds.
#ifndef CORVANE_TESTS_MGSECURITY_PADTABLE_H
#define CORVANE_TESTS_MGSECURITY_PADTABLE_H

#include <stdint.h>

#include <string>
#include <vector>

struct PadCase {
    const char* name;
    // The plaintext blocks for a cipher of `block` bytes; empty with a raw
    // ciphertext length instead.
    std::vector<uint8_t> (*plain)(uint32_t block);
    uint32_t rawLength;        // used when plain is null: a ciphertext of this length
    bool accepted;             // then the plaintext less its last byte's count of bytes
};

inline std::vector<uint8_t> EndingIn(uint32_t block, std::vector<uint8_t> tail)
{
    std::vector<uint8_t> b(2 * block, 0x41);
    for (size_t i = 0; i < tail.size(); ++i)
        b[b.size() - tail.size() + i] = tail[i];
    return b;
}

const std::vector<PadCase> pad_table = {
    {"Empty", nullptr, 0, false},
    {"OneByteShortOfABlock", nullptr, 7, false},
    {"OneByteOverABlock", nullptr, 9, false},
    {"PadLengthZero", [](uint32_t block) { return EndingIn(block, {0x00}); }, 0, false},
    {"PadLongerThanABlock",
     [](uint32_t block) { return EndingIn(block, {static_cast<uint8_t>(block + 1)}); }, 0, false},
    {"PadBytesDiffer", [](uint32_t block) { return EndingIn(block, {0x41, 0x03, 0x02, 0x03}); }, 0,
     false},
    {"FullPadBlockWithOneStrayByte",
     [](uint32_t block) {
         std::vector<uint8_t> tail(block, static_cast<uint8_t>(block));
         tail[0] = 0x41;
         return EndingIn(block, tail);
     },
     0, false},
    {"FullPadBlock",
     [](uint32_t block) {
         return EndingIn(block, std::vector<uint8_t>(block, static_cast<uint8_t>(block)));
     },
     0, true},
    {"ThreeBytePad", [](uint32_t block) { return EndingIn(block, {0x03, 0x03, 0x03}); }, 0, true},
};

inline void PrintTo(const PadCase& c, std::ostream* os) { *os << c.name; }

#endif
