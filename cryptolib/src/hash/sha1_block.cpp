// SHA-1 compression function (FIPS 180-4, 6.1.2), with the message schedule
// kept as a rolling window of 16 words.
#include "hash/hash_blocks.h"
#include "hash/wordio.h"

const uint32_t ihusw_SHA1_IV[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

#define SHA1_CH(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_PAR(b, c, d) ((b) ^ (c) ^ (d))
#define SHA1_MAJ(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))

// Word t of the schedule; t is a constant in every use, so the first
// sixteen rounds read the loaded words and the rest expand in place.
#define SHA1_W(t)                                                                                  \
    ((t) < 16 ? w[(t)&15]                                                                          \
              : (w[(t)&15] = ihusw_Rol32(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] \
                                             ^ w[(t)&15],                                          \
                                         1)))

#define SHA1_ROUND(f, k, a, b, c, d, e, t)                                                         \
    do {                                                                                           \
        e += ihusw_Rol32(a, 5) + f(b, c, d) + (k) + SHA1_W(t);                                     \
        b = ihusw_Rol32(b, 30);                                                                    \
    } while (0)

#define SHA1_FIVE(f, k, t)                                                                         \
    SHA1_ROUND(f, k, a, b, c, d, e, (t));                                                          \
    SHA1_ROUND(f, k, e, a, b, c, d, (t) + 1);                                                      \
    SHA1_ROUND(f, k, d, e, a, b, c, (t) + 2);                                                      \
    SHA1_ROUND(f, k, c, d, e, a, b, (t) + 3);                                                      \
    SHA1_ROUND(f, k, b, c, d, e, a, (t) + 4)

void ihusw_SHA1Blocks(const uint8_t* data, size_t blocks, uint32_t state[5])
{
    uint32_t w[16];
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (; blocks != 0; --blocks, data += 64) {
        for (int i = 0; i < 16; ++i)
            w[i] = ihusw_LoadBE32(data + 4 * i);
        SHA1_FIVE(SHA1_CH, 0x5A827999, 0);
        SHA1_FIVE(SHA1_CH, 0x5A827999, 5);
        SHA1_FIVE(SHA1_CH, 0x5A827999, 10);
        SHA1_FIVE(SHA1_CH, 0x5A827999, 15);
        SHA1_FIVE(SHA1_PAR, 0x6ED9EBA1, 20);
        SHA1_FIVE(SHA1_PAR, 0x6ED9EBA1, 25);
        SHA1_FIVE(SHA1_PAR, 0x6ED9EBA1, 30);
        SHA1_FIVE(SHA1_PAR, 0x6ED9EBA1, 35);
        SHA1_FIVE(SHA1_MAJ, 0x8F1BBCDC, 40);
        SHA1_FIVE(SHA1_MAJ, 0x8F1BBCDC, 45);
        SHA1_FIVE(SHA1_MAJ, 0x8F1BBCDC, 50);
        SHA1_FIVE(SHA1_MAJ, 0x8F1BBCDC, 55);
        SHA1_FIVE(SHA1_PAR, 0xCA62C1D6, 60);
        SHA1_FIVE(SHA1_PAR, 0xCA62C1D6, 65);
        SHA1_FIVE(SHA1_PAR, 0xCA62C1D6, 70);
        SHA1_FIVE(SHA1_PAR, 0xCA62C1D6, 75);
        a = state[0] += a;
        b = state[1] += b;
        c = state[2] += c;
        d = state[3] += d;
        e = state[4] += e;
    }
    ihusw_Wipe(w, sizeof w);
}

void iwx_SHA1Block(const uint8_t block[64], uint32_t state[5])
{
    ihusw_SHA1Blocks(block, 1, state);
}
