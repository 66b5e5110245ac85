// MD4 compression function (RFC 1320, 3.4), fully unrolled. MD4 starts
// from the same chaining values as MD5.
#include "hash/hash_blocks.h"
#include "hash/wordio.h"

#define MD4_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD4_G(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
#define MD4_H(x, y, z) ((x) ^ (y) ^ (z))

#define MD4_STEP(f, a, b, c, d, k, t, s)                                                           \
    do {                                                                                           \
        a += f(b, c, d) + x[k] + (uint32_t)(t);                                                    \
        a = ihusw_Rol32(a, s);                                                                     \
    } while (0)

void ihusw_MD4Blocks(const uint8_t* data, size_t blocks, uint32_t state[4])
{
    uint32_t x[16];
    for (; blocks != 0; --blocks, data += 64) {
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        for (int i = 0; i < 16; ++i)
            x[i] = ihusw_LoadLE32(data + 4 * i);

        MD4_STEP(MD4_F, a, b, c, d, 0, 0, 3);
        MD4_STEP(MD4_F, d, a, b, c, 1, 0, 7);
        MD4_STEP(MD4_F, c, d, a, b, 2, 0, 11);
        MD4_STEP(MD4_F, b, c, d, a, 3, 0, 19);
        MD4_STEP(MD4_F, a, b, c, d, 4, 0, 3);
        MD4_STEP(MD4_F, d, a, b, c, 5, 0, 7);
        MD4_STEP(MD4_F, c, d, a, b, 6, 0, 11);
        MD4_STEP(MD4_F, b, c, d, a, 7, 0, 19);
        MD4_STEP(MD4_F, a, b, c, d, 8, 0, 3);
        MD4_STEP(MD4_F, d, a, b, c, 9, 0, 7);
        MD4_STEP(MD4_F, c, d, a, b, 10, 0, 11);
        MD4_STEP(MD4_F, b, c, d, a, 11, 0, 19);
        MD4_STEP(MD4_F, a, b, c, d, 12, 0, 3);
        MD4_STEP(MD4_F, d, a, b, c, 13, 0, 7);
        MD4_STEP(MD4_F, c, d, a, b, 14, 0, 11);
        MD4_STEP(MD4_F, b, c, d, a, 15, 0, 19);

        MD4_STEP(MD4_G, a, b, c, d, 0, 0x5A827999, 3);
        MD4_STEP(MD4_G, d, a, b, c, 4, 0x5A827999, 5);
        MD4_STEP(MD4_G, c, d, a, b, 8, 0x5A827999, 9);
        MD4_STEP(MD4_G, b, c, d, a, 12, 0x5A827999, 13);
        MD4_STEP(MD4_G, a, b, c, d, 1, 0x5A827999, 3);
        MD4_STEP(MD4_G, d, a, b, c, 5, 0x5A827999, 5);
        MD4_STEP(MD4_G, c, d, a, b, 9, 0x5A827999, 9);
        MD4_STEP(MD4_G, b, c, d, a, 13, 0x5A827999, 13);
        MD4_STEP(MD4_G, a, b, c, d, 2, 0x5A827999, 3);
        MD4_STEP(MD4_G, d, a, b, c, 6, 0x5A827999, 5);
        MD4_STEP(MD4_G, c, d, a, b, 10, 0x5A827999, 9);
        MD4_STEP(MD4_G, b, c, d, a, 14, 0x5A827999, 13);
        MD4_STEP(MD4_G, a, b, c, d, 3, 0x5A827999, 3);
        MD4_STEP(MD4_G, d, a, b, c, 7, 0x5A827999, 5);
        MD4_STEP(MD4_G, c, d, a, b, 11, 0x5A827999, 9);
        MD4_STEP(MD4_G, b, c, d, a, 15, 0x5A827999, 13);

        MD4_STEP(MD4_H, a, b, c, d, 0, 0x6ED9EBA1, 3);
        MD4_STEP(MD4_H, d, a, b, c, 8, 0x6ED9EBA1, 9);
        MD4_STEP(MD4_H, c, d, a, b, 4, 0x6ED9EBA1, 11);
        MD4_STEP(MD4_H, b, c, d, a, 12, 0x6ED9EBA1, 15);
        MD4_STEP(MD4_H, a, b, c, d, 2, 0x6ED9EBA1, 3);
        MD4_STEP(MD4_H, d, a, b, c, 10, 0x6ED9EBA1, 9);
        MD4_STEP(MD4_H, c, d, a, b, 6, 0x6ED9EBA1, 11);
        MD4_STEP(MD4_H, b, c, d, a, 14, 0x6ED9EBA1, 15);
        MD4_STEP(MD4_H, a, b, c, d, 1, 0x6ED9EBA1, 3);
        MD4_STEP(MD4_H, d, a, b, c, 9, 0x6ED9EBA1, 9);
        MD4_STEP(MD4_H, c, d, a, b, 5, 0x6ED9EBA1, 11);
        MD4_STEP(MD4_H, b, c, d, a, 13, 0x6ED9EBA1, 15);
        MD4_STEP(MD4_H, a, b, c, d, 3, 0x6ED9EBA1, 3);
        MD4_STEP(MD4_H, d, a, b, c, 11, 0x6ED9EBA1, 9);
        MD4_STEP(MD4_H, c, d, a, b, 7, 0x6ED9EBA1, 11);
        MD4_STEP(MD4_H, b, c, d, a, 15, 0x6ED9EBA1, 15);
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
    }
    ihusw_Wipe(x, sizeof x);
}

void iwx_MD4Block(const uint8_t block[64], uint32_t state[4])
{
    ihusw_MD4Blocks(block, 1, state);
}
