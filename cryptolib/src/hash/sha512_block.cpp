// SHA-512 compression function (FIPS 180-4, 6.4.2), shared by SHA-384.
#include "hash/hash_blocks.h"
#include "hash/wordio.h"

// First 64 bits of the fractional parts of the square roots of the first
// eight primes (SHA-512) and of the ninth to sixteenth primes (SHA-384).
const uint64_t SHA512_IV[8] = {
    0x6A09E667F3BCC908ULL, 0xBB67AE8584CAA73BULL, 0x3C6EF372FE94F82BULL, 0xA54FF53A5F1D36F1ULL,
    0x510E527FADE682D1ULL, 0x9B05688C2B3E6C1FULL, 0x1F83D9ABFB41BD6BULL, 0x5BE0CD19137E2179ULL,
};
const uint64_t SHA384_IV[8] = {
    0xCBBB9D5DC1059ED8ULL, 0x629A292A367CD507ULL, 0x9159015A3070DD17ULL, 0x152FECD8F70E5939ULL,
    0x67332667FFC00B31ULL, 0x8EB44A8768581511ULL, 0xDB0C2E0D64F98FA7ULL, 0x47B5481DBEFA4FA4ULL,
};

// First 64 bits of the fractional parts of the cube roots of the first 80
// primes.
const uint64_t SHA512_K[80] = {
    0x428A2F98D728AE22ULL, 0x7137449123EF65CDULL, 0xB5C0FBCFEC4D3B2FULL, 0xE9B5DBA58189DBBCULL,
    0x3956C25BF348B538ULL, 0x59F111F1B605D019ULL, 0x923F82A4AF194F9BULL, 0xAB1C5ED5DA6D8118ULL,
    0xD807AA98A3030242ULL, 0x12835B0145706FBEULL, 0x243185BE4EE4B28CULL, 0x550C7DC3D5FFB4E2ULL,
    0x72BE5D74F27B896FULL, 0x80DEB1FE3B1696B1ULL, 0x9BDC06A725C71235ULL, 0xC19BF174CF692694ULL,
    0xE49B69C19EF14AD2ULL, 0xEFBE4786384F25E3ULL, 0x0FC19DC68B8CD5B5ULL, 0x240CA1CC77AC9C65ULL,
    0x2DE92C6F592B0275ULL, 0x4A7484AA6EA6E483ULL, 0x5CB0A9DCBD41FBD4ULL, 0x76F988DA831153B5ULL,
    0x983E5152EE66DFABULL, 0xA831C66D2DB43210ULL, 0xB00327C898FB213FULL, 0xBF597FC7BEEF0EE4ULL,
    0xC6E00BF33DA88FC2ULL, 0xD5A79147930AA725ULL, 0x06CA6351E003826FULL, 0x142929670A0E6E70ULL,
    0x27B70A8546D22FFCULL, 0x2E1B21385C26C926ULL, 0x4D2C6DFC5AC42AEDULL, 0x53380D139D95B3DFULL,
    0x650A73548BAF63DEULL, 0x766A0ABB3C77B2A8ULL, 0x81C2C92E47EDAEE6ULL, 0x92722C851482353BULL,
    0xA2BFE8A14CF10364ULL, 0xA81A664BBC423001ULL, 0xC24B8B70D0F89791ULL, 0xC76C51A30654BE30ULL,
    0xD192E819D6EF5218ULL, 0xD69906245565A910ULL, 0xF40E35855771202AULL, 0x106AA07032BBD1B8ULL,
    0x19A4C116B8D2D0C8ULL, 0x1E376C085141AB53ULL, 0x2748774CDF8EEB99ULL, 0x34B0BCB5E19B48A8ULL,
    0x391C0CB3C5C95A63ULL, 0x4ED8AA4AE3418ACBULL, 0x5B9CCA4F7763E373ULL, 0x682E6FF3D6B2B8A3ULL,
    0x748F82EE5DEFB2FCULL, 0x78A5636F43172F60ULL, 0x84C87814A1F0AB72ULL, 0x8CC702081A6439ECULL,
    0x90BEFFFA23631E28ULL, 0xA4506CEBDE82BDE9ULL, 0xBEF9A3F7B2C67915ULL, 0xC67178F2E372532BULL,
    0xCA273ECEEA26619CULL, 0xD186B8C721C0C207ULL, 0xEADA7DD6CDE0EB1EULL, 0xF57D4F7FEE6ED178ULL,
    0x06F067AA72176FBAULL, 0x0A637DC5A2C898A6ULL, 0x113F9804BEF90DAEULL, 0x1B710B35131C471BULL,
    0x28DB77F523047D84ULL, 0x32CAAB7B40C72493ULL, 0x3C9EBE0A15C9BEBCULL, 0x431D67C49C100D4CULL,
    0x4CC5D4BECB3E42B6ULL, 0x597F299CFC657E2AULL, 0x5FCB6FAB3AD6FAECULL, 0x6C44198C4A475817ULL,
};

#define SHA512_S0(x) (ihusw_Ror64(x, 28) ^ ihusw_Ror64(x, 34) ^ ihusw_Ror64(x, 39))
#define SHA512_S1(x) (ihusw_Ror64(x, 14) ^ ihusw_Ror64(x, 18) ^ ihusw_Ror64(x, 41))
#define SHA512_s0(x) (ihusw_Ror64(x, 1) ^ ihusw_Ror64(x, 8) ^ ((x) >> 7))
#define SHA512_s1(x) (ihusw_Ror64(x, 19) ^ ihusw_Ror64(x, 61) ^ ((x) >> 6))
#define SHA512_CH(e, f, g) ((g) ^ ((e) & ((f) ^ (g))))
#define SHA512_MAJ(a, b, c) (((a) & (b)) | ((c) & ((a) | (b))))

// Round t + i, i being the round's place in a pass of sixteen; the register
// names rotate by place while the loop walks the passes.
#define SHA512_ROUND(a, b, c, d, e, f, g, h, i)                                                    \
    do {                                                                                           \
        uint64_t wt;                                                                               \
        if (t < 16) {                                                                              \
            wt = w[i];                                                                             \
        } else {                                                                                   \
            wt = w[i] += SHA512_s1(w[((i) + 14) & 15]) + w[((i) + 9) & 15]                         \
                         + SHA512_s0(w[((i) + 1) & 15]);                                           \
        }                                                                                          \
        uint64_t t1 = h + SHA512_S1(e) + SHA512_CH(e, f, g) + SHA512_K[t + (i)] + wt;              \
        d += t1;                                                                                   \
        h = t1 + SHA512_S0(a) + SHA512_MAJ(a, b, c);                                               \
    } while (0)

void ihusw_SHA512Blocks(const uint8_t* data, size_t blocks, uint64_t state[8])
{
    uint64_t w[16];
    for (; blocks != 0; --blocks, data += 128) {
        uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 16; ++i)
            w[i] = ihusw_LoadBE64(data + 8 * i);
        // Sixteen rounds per pass keep the window index a constant in each
        // round, so the schedule stays in fixed slots.
        for (int t = 0; t < 80; t += 16) {
            SHA512_ROUND(a, b, c, d, e, f, g, h, 0);
            SHA512_ROUND(h, a, b, c, d, e, f, g, 1);
            SHA512_ROUND(g, h, a, b, c, d, e, f, 2);
            SHA512_ROUND(f, g, h, a, b, c, d, e, 3);
            SHA512_ROUND(e, f, g, h, a, b, c, d, 4);
            SHA512_ROUND(d, e, f, g, h, a, b, c, 5);
            SHA512_ROUND(c, d, e, f, g, h, a, b, 6);
            SHA512_ROUND(b, c, d, e, f, g, h, a, 7);
            SHA512_ROUND(a, b, c, d, e, f, g, h, 8);
            SHA512_ROUND(h, a, b, c, d, e, f, g, 9);
            SHA512_ROUND(g, h, a, b, c, d, e, f, 10);
            SHA512_ROUND(f, g, h, a, b, c, d, e, 11);
            SHA512_ROUND(e, f, g, h, a, b, c, d, 12);
            SHA512_ROUND(d, e, f, g, h, a, b, c, 13);
            SHA512_ROUND(c, d, e, f, g, h, a, b, 14);
            SHA512_ROUND(b, c, d, e, f, g, h, a, 15);
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
    ihusw_Wipe(w, sizeof w);
}

void iwx_SHA512Block(const uint8_t block[128], uint64_t state[8])
{
    ihusw_SHA512Blocks(block, 1, state);
}
