// The read-only tables of the DES family. The S-boxes, the P permutation and
// the key-schedule selections are written as the standard prints them; the
// tables the rounds read are derived from them at compile time, so nothing
// hand-merged can drift from the published definition.
#include "des/des.h"

#include <array>

namespace {

// S1 to S8: four rows of sixteen columns each.
constexpr uint8_t kSBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// P: output bit i (1-based, from the top) is input bit kP[i - 1].
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// PC-2: round-key bit j (1-based) is bit kPc2[j - 1] of C || D (1 to 56).
constexpr uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr uint32_t Permute(uint32_t in)
{
    uint32_t out = 0;
    for (int i = 0; i < 32; i++)
        if ((in >> (32 - kP[i])) & 1u)
            out |= 1u << (31 - i);
    return out;
}

// Entry x (six input bits, first bit the most significant) of quarter q of
// half h. The round function puts the inputs of S1, S3, S5, S7 in the bytes
// of its second word and those of S2, S4, S6, S8 in its first, the first of
// each in the top byte (quarter 0).
constexpr std::array<uint32_t, 512> MakeSpTable()
{
    std::array<uint32_t, 512> t{};
    for (int h = 0; h < 2; h++) {
        for (int q = 0; q < 4; q++) {
            const int box = 2 * q + h;  // 0-based S-box number
            for (int x = 0; x < 64; x++) {
                const int row = ((x >> 4) & 2) | (x & 1);
                const int column = (x >> 1) & 15;
                const uint32_t s = kSBoxes[box][row * 16 + column];
                t[h * 256 + q * 64 + x] = Permute(s << (28 - 4 * box));
            }
        }
    }
    return t;
}

constexpr std::array<uint32_t, 512> kSpTable = MakeSpTable();

// Round-key bit j (1-based, 1 to 48) belongs to S-box group g = (j - 1) / 6;
// groups 1, 3, 5, 7 (0-based 0, 2, 4, 6) go to word 1, the others to word 0,
// the first pair of each word in its top byte, the bits in the low six bits
// of the byte, first bit highest.
constexpr DesPc2Entry Pc2Entry(int j, int halfStart)
{
    const int group = (j - 1) / 6;
    const int position = (j - 1) % 6;
    const int byte = 3 - group / 2;
    return DesPc2Entry{static_cast<uint8_t>(kPc2[j - 1] - halfStart), static_cast<uint8_t>((group & 1) ? 0 : 1),
                       static_cast<uint8_t>(byte * 8 + 5 - position), 0};
}

constexpr std::array<DesPc2Entry, 24> MakePc2(int firstBit, int halfStart)
{
    std::array<DesPc2Entry, 24> t{};
    for (int i = 0; i < 24; i++)
        t[i] = Pc2Entry(firstBit + i, halfStart);
    return t;
}

constexpr std::array<DesPc2Entry, 24> kPc2C = MakePc2(1, 1);
constexpr std::array<DesPc2Entry, 24> kPc2D = MakePc2(25, 29);

constexpr std::array<uint8_t, 256> MakeOddParity()
{
    std::array<uint8_t, 256> t{};
    for (int v = 0; v < 256; v++) {
        int ones = 0;
        for (int b = 1; b < 8; b++)
            ones += (v >> b) & 1;
        t[v] = static_cast<uint8_t>((v & 0xFE) | ((ones & 1) ? 0 : 1));
    }
    return t;
}

constexpr std::array<uint8_t, 256> kOddParity = MakeOddParity();

// Each S-box row is a permutation of 0 to 15.
constexpr bool RowsArePermutations()
{
    for (const auto& box : kSBoxes) {
        for (int row = 0; row < 4; row++) {
            unsigned seen = 0;
            for (int c = 0; c < 16; c++)
                seen |= 1u << box[row * 16 + c];
            if (seen != 0xFFFFu)
                return false;
        }
    }
    return true;
}
static_assert(RowsArePermutations(), "an S-box row is mistyped");

}  // namespace

// The arrays the rounds read, spelled out from the compile-time tables.
#define X8(f, b) f(b), f(b + 1), f(b + 2), f(b + 3), f(b + 4), f(b + 5), f(b + 6), f(b + 7)
#define X64(f, b) X8(f, b), X8(f, b + 8), X8(f, b + 16), X8(f, b + 24), X8(f, b + 32), X8(f, b + 40), \
                  X8(f, b + 48), X8(f, b + 56)
#define SP_AT(i) kSpTable[i]
#define PARITY_AT(i) kOddParity[i]
#define PC2C_AT(i) kPc2C[i]
#define PC2D_AT(i) kPc2D[i]

const uint32_t des_SPTable[512] = {X64(SP_AT, 0),   X64(SP_AT, 64),  X64(SP_AT, 128), X64(SP_AT, 192),
                                   X64(SP_AT, 256), X64(SP_AT, 320), X64(SP_AT, 384), X64(SP_AT, 448)};
const uint8_t des_OddParity[256] = {X64(PARITY_AT, 0), X64(PARITY_AT, 64), X64(PARITY_AT, 128),
                                    X64(PARITY_AT, 192)};
const DesPc2Entry PC2CTable[24] = {X8(PC2C_AT, 0), X8(PC2C_AT, 8), X8(PC2C_AT, 16)};
const DesPc2Entry PC2DTable[24] = {X8(PC2D_AT, 0), X8(PC2D_AT, 8), X8(PC2D_AT, 16)};

const uint8_t des_IPTable[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                 62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                 57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                 61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

const uint16_t knownWeakDESQuarterKeys[6] = {0x0000, 0xFEFE, 0x1E1E, 0xE0E0, 0x00FE, 0xFE00};

const uint16_t knownWeakDESFullKeyHalves[12][2] = {
    {0x1EE0, 0x0EF0}, {0xE01E, 0xF00E}, {0x00E0, 0x00F0}, {0xE000, 0xF000},
    {0x1EFE, 0x0EFE}, {0xFE1E, 0xFE0E}, {0x001E, 0x000E}, {0x1E00, 0x0E00},
    {0xE0FE, 0xF0FE}, {0x1E1E, 0x0E0E}, {0xE0E0, 0xF0F0}, {0xFEE0, 0xFEF0},
};
