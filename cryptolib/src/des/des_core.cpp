// The DES block function and key schedule. Each round key is two words laid
// out so that the right half rotated by 1 and by 29 bits (to the left) puts
// one six-bit S-box input in the low six bits of every byte; the tags
// 11, 10, 01, 00 ORed into the top two bits of bytes 0 to 3 then make each
// byte an index into its own quarter of the merged S-box and P table, so a
// round is two XORs, two rotations, two masks and eight table loads.
//
// Not constant-time: the table loads are indexed by key-dependent bytes, as
// in every table-driven DES.
#include "des/des.h"

namespace {

inline uint32_t RotateRight(uint32_t x, unsigned n)
{
    return (x >> n) | (x << (32 - n));
}

inline uint32_t RoundFunction(uint32_t right, const uint32_t* roundKey)
{
    const uint32_t even = ((RotateRight(right, 31) ^ roundKey[0]) & 0x3F3F3F3Fu) | 0x004080C0u;
    const uint32_t odd = ((RotateRight(right, 3) ^ roundKey[1]) & 0x3F3F3F3Fu) | 0x004080C0u;
    const uint32_t* high = des_SPTable + 256;
    const uint32_t* low = des_SPTable;
    return high[even & 0xFF] ^ high[(even >> 8) & 0xFF] ^ high[(even >> 16) & 0xFF] ^ high[even >> 24] ^
           low[odd & 0xFF] ^ low[(odd >> 8) & 0xFF] ^ low[(odd >> 16) & 0xFF] ^ low[odd >> 24];
}

// PC-1: the 28 key bits of C, then the 28 of D (1-based, from the top).
const uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                          10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                          63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                          14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

const uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

inline uint32_t Rotate28(uint32_t x, unsigned n)
{
    return ((x << n) | (x >> (28 - n))) & 0x0FFFFFFFu;
}

// Exchanges the bits of `a` selected by mask << shift with the bits of `b`
// selected by mask.
inline void SwapMove(uint32_t* a, uint32_t* b, unsigned shift, uint32_t mask)
{
    const uint32_t t = ((*a >> shift) ^ *b) & mask;
    *b ^= t;
    *a ^= t << shift;
}

}  // namespace

void des_expandKey(const uint8_t key[8], DesSchedule* schedule)
{
    uint64_t k = 0;
    for (int i = 0; i < 8; i++)
        k = (k << 8) | key[i];
    uint32_t c = 0;
    uint32_t d = 0;
    for (int i = 0; i < 28; i++) {
        c = (c << 1) | static_cast<uint32_t>((k >> (64 - kPc1[i])) & 1u);
        d = (d << 1) | static_cast<uint32_t>((k >> (64 - kPc1[28 + i])) & 1u);
    }
    for (int round = 0; round < 16; round++) {
        c = Rotate28(c, kShifts[round]);
        d = Rotate28(d, kShifts[round]);
        uint32_t words[2] = {0, 0};
        for (int i = 0; i < 24; i++) {
            const DesPc2Entry& ce = PC2CTable[i];
            words[ce.word] |= ((c >> (27 - ce.sourceBit)) & 1u) << ce.bit;
            const DesPc2Entry& de = PC2DTable[i];
            words[de.word] |= ((d >> (27 - de.sourceBit)) & 1u) << de.bit;
        }
        schedule->k[2 * round] = words[0];
        schedule->k[2 * round + 1] = words[1];
    }
}

// The initial permutation as five exchanges of bit groups between the halves
// (each its own inverse, so the inverse permutation runs them backwards);
// des_IPTable is the permutation they make, bit by bit.
void des_IP(uint32_t* left, uint32_t* right)
{
    uint32_t l = *left;
    uint32_t r = *right;
    SwapMove(&l, &r, 4, 0x0F0F0F0Fu);
    SwapMove(&l, &r, 16, 0x0000FFFFu);
    SwapMove(&r, &l, 2, 0x33333333u);
    SwapMove(&r, &l, 8, 0x00FF00FFu);
    SwapMove(&l, &r, 1, 0x55555555u);
    *left = l;
    *right = r;
}

void des_IPInverse(uint32_t* left, uint32_t* right)
{
    uint32_t l = *left;
    uint32_t r = *right;
    SwapMove(&l, &r, 1, 0x55555555u);
    SwapMove(&r, &l, 8, 0x00FF00FFu);
    SwapMove(&r, &l, 2, 0x33333333u);
    SwapMove(&l, &r, 16, 0x0000FFFFu);
    SwapMove(&l, &r, 4, 0x0F0F0F0Fu);
    *left = l;
    *right = r;
}

void des_coreEncrypt(uint32_t* left, uint32_t* right, const DesSchedule* schedule)
{
    uint32_t l = *left;
    uint32_t r = *right;
    for (int round = 0; round < 16; round += 2) {
        l ^= RoundFunction(r, schedule->k + 2 * round);
        r ^= RoundFunction(l, schedule->k + 2 * round + 2);
    }
    // The last round does not swap: the halves leave crossed.
    *left = r;
    *right = l;
}

void des_coreDecrypt(uint32_t* left, uint32_t* right, const DesSchedule* schedule)
{
    uint32_t l = *left;
    uint32_t r = *right;
    for (int round = 15; round > 0; round -= 2) {
        l ^= RoundFunction(r, schedule->k + 2 * round);
        r ^= RoundFunction(l, schedule->k + 2 * round - 2);
    }
    *left = r;
    *right = l;
}

void des_blockEncrypt(const DesKeyObject* key, uint32_t block[2])
{
    uint32_t l = block[0];
    uint32_t r = block[1];
    if (key->tag == WRX57_TAG_DES_KEY_3) {
        l ^= key->whitening[0][0];
        r ^= key->whitening[0][1];
    }
    des_IP(&l, &r);
    des_coreEncrypt(&l, &r, &key->schedules[0]);
    if (key->tag == WRX57_TAG_DES_KEY_2) {
        des_coreDecrypt(&l, &r, &key->schedules[1]);
        des_coreEncrypt(&l, &r, &key->schedules[2]);
    }
    des_IPInverse(&l, &r);
    if (key->tag == WRX57_TAG_DES_KEY_3) {
        l ^= key->whitening[1][0];
        r ^= key->whitening[1][1];
    }
    block[0] = l;
    block[1] = r;
}

void des_blockDecrypt(const DesKeyObject* key, uint32_t block[2])
{
    uint32_t l = block[0];
    uint32_t r = block[1];
    if (key->tag == WRX57_TAG_DES_KEY_3) {
        l ^= key->whitening[1][0];
        r ^= key->whitening[1][1];
    }
    des_IP(&l, &r);
    if (key->tag == WRX57_TAG_DES_KEY_2) {
        des_coreDecrypt(&l, &r, &key->schedules[2]);
        des_coreEncrypt(&l, &r, &key->schedules[1]);
    }
    des_coreDecrypt(&l, &r, &key->schedules[0]);
    des_IPInverse(&l, &r);
    if (key->tag == WRX57_TAG_DES_KEY_3) {
        l ^= key->whitening[0][0];
        r ^= key->whitening[0][1];
    }
    block[0] = l;
    block[1] = r;
}
