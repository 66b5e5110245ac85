// SHA-256 compression function (FIPS 180-4, 6.2.2), shared by SHA-224.
// The schedule is worked as the rounds go, in a rolling window of 16 words.
#include "hash/hash_blocks.h"
#include "hash/wordio.h"

// First 32 bits of the fractional parts of the square roots of the first
// eight primes (SHA-256) and the second 32 bits of those of the ninth to
// sixteenth primes (SHA-224).
const uint32_t ihusw_SHA256_IV[8] = {
    0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A, 0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19,
};
const uint32_t ihusw_SHA224_IV[8] = {
    0xC1059ED8, 0x367CD507, 0x3070DD17, 0xF70E5939, 0xFFC00B31, 0x68581511, 0x64F98FA7, 0xBEFA4FA4,
};

namespace {

// First 32 bits of the fractional parts of the cube roots of the first 64
// primes.
const uint32_t kSha256K[64] = {
    0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5, 0x3956C25B, 0x59F111F1, 0x923F82A4, 0xAB1C5ED5,
    0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3, 0x72BE5D74, 0x80DEB1FE, 0x9BDC06A7, 0xC19BF174,
    0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC, 0x2DE92C6F, 0x4A7484AA, 0x5CB0A9DC, 0x76F988DA,
    0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7, 0xC6E00BF3, 0xD5A79147, 0x06CA6351, 0x14292967,
    0x27B70A85, 0x2E1B2138, 0x4D2C6DFC, 0x53380D13, 0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85,
    0xA2BFE8A1, 0xA81A664B, 0xC24B8B70, 0xC76C51A3, 0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070,
    0x19A4C116, 0x1E376C08, 0x2748774C, 0x34B0BCB5, 0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3,
    0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208, 0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7, 0xC67178F2,
};

}  // namespace

#define SHA256_S0(x) (ihusw_Ror32(x, 2) ^ ihusw_Ror32(x, 13) ^ ihusw_Ror32(x, 22))
#define SHA256_S1(x) (ihusw_Ror32(x, 6) ^ ihusw_Ror32(x, 11) ^ ihusw_Ror32(x, 25))
#define SHA256_s0(x) (ihusw_Ror32(x, 7) ^ ihusw_Ror32(x, 18) ^ ((x) >> 3))
#define SHA256_s1(x) (ihusw_Ror32(x, 17) ^ ihusw_Ror32(x, 19) ^ ((x) >> 10))
#define SHA256_CH(e, f, g) ((g) ^ ((e) & ((f) ^ (g))))
#define SHA256_MAJ(a, b, c) (((a) & (b)) | ((c) & ((a) | (b))))

#define SHA256_W(t)                                                                                \
    ((t) < 16 ? w[(t)&15]                                                                          \
              : (w[(t)&15] += SHA256_s1(w[((t) + 14) & 15]) + w[((t) + 9) & 15]                    \
                              + SHA256_s0(w[((t) + 1) & 15])))

#define SHA256_ROUND(a, b, c, d, e, f, g, h, t)                                                    \
    do {                                                                                           \
        uint32_t t1 = h + SHA256_S1(e) + SHA256_CH(e, f, g) + kSha256K[t] + SHA256_W(t);           \
        d += t1;                                                                                   \
        h = t1 + SHA256_S0(a) + SHA256_MAJ(a, b, c);                                               \
    } while (0)

#define SHA256_EIGHT(t)                                                                            \
    SHA256_ROUND(a, b, c, d, e, f, g, h, (t));                                                     \
    SHA256_ROUND(h, a, b, c, d, e, f, g, (t) + 1);                                                 \
    SHA256_ROUND(g, h, a, b, c, d, e, f, (t) + 2);                                                 \
    SHA256_ROUND(f, g, h, a, b, c, d, e, (t) + 3);                                                 \
    SHA256_ROUND(e, f, g, h, a, b, c, d, (t) + 4);                                                 \
    SHA256_ROUND(d, e, f, g, h, a, b, c, (t) + 5);                                                 \
    SHA256_ROUND(c, d, e, f, g, h, a, b, (t) + 6);                                                 \
    SHA256_ROUND(b, c, d, e, f, g, h, a, (t) + 7)

void ihusw_SHA256Blocks(const uint8_t* data, size_t blocks, uint32_t state[8])
{
    uint32_t w[16];
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (; blocks != 0; --blocks, data += 64) {
        for (int i = 0; i < 16; ++i)
            w[i] = ihusw_LoadBE32(data + 4 * i);
        SHA256_EIGHT(0);
        SHA256_EIGHT(8);
        SHA256_EIGHT(16);
        SHA256_EIGHT(24);
        SHA256_EIGHT(32);
        SHA256_EIGHT(40);
        SHA256_EIGHT(48);
        SHA256_EIGHT(56);
        a = state[0] += a;
        b = state[1] += b;
        c = state[2] += c;
        d = state[3] += d;
        e = state[4] += e;
        f = state[5] += f;
        g = state[6] += g;
        h = state[7] += h;
    }
    ihusw_Wipe(w, sizeof w);
}

void iwx_SHA256_Block(const uint8_t block[64], uint32_t state[8])
{
    ihusw_SHA256Blocks(block, 1, state);
}
