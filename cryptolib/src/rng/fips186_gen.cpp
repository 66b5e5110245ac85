#include "rng/fips186_gen.h"

#include "common/ct.h"
#include "hash/hash_blocks.h"
#include "hash/wordio.h"

namespace {

// a = (a + b) mod 2^160, both big-endian, b right-aligned (bLen <= 20).
void Add160(uint8_t a[IHUSW_RNG_BLOCK], const uint8_t* b, size_t bLen)
{
    unsigned carry = 0;
    for (size_t i = 0; i < IHUSW_RNG_BLOCK; ++i) {
        size_t at = IHUSW_RNG_BLOCK - 1 - i;
        unsigned sum = a[at] + carry + (i < bLen ? b[bLen - 1 - i] : 0);
        a[at] = (uint8_t)sum;
        carry = sum >> 8;
    }
}

// Equality without an early exit: the blocks are generator output. Only
// the verdict shows, as the error that stops the generator.
bool Equal(const uint8_t* a, const uint8_t* b)
{
    uint8_t diff = 0;
    for (size_t i = 0; i < IHUSW_RNG_BLOCK; ++i)
        diff |= (uint8_t)(a[i] ^ b[i]);
    return ct_declassify_word(ct_eq0(diff)) != 0;
}

}  // namespace

void ihusw_RngG(const uint8_t block[64], uint8_t out[IHUSW_RNG_BLOCK])
{
    uint32_t state[5];
    for (int i = 0; i < 5; ++i)
        state[i] = ihusw_SHA1_IV[i];
    iwx_SHA1Block(block, state);
    for (int i = 0; i < 5; ++i)
        ihusw_StoreBE32(out + 4 * i, state[i]);
    ihusw_Wipe(state, sizeof state);
}

bool ihusw_Fips186Generate(uint8_t xkey[IHUSW_RNG_BLOCK], uint8_t* prev, const uint8_t* seed,
                           size_t seedLen, uint8_t* out, size_t count)
{
    static const uint8_t kOne = 1;
    uint8_t block[64];
    uint8_t x[IHUSW_RNG_BLOCK];
    bool ok = true;
    memset(block, 0, sizeof block);
    for (bool first = true; count != 0; first = false) {
        memcpy(block, xkey, IHUSW_RNG_BLOCK);
        if (first && seedLen != 0)
            Add160(block, seed, seedLen);
        ihusw_RngG(block, x);
        if (prev != nullptr) {
            if (Equal(x, prev)) {
                ok = false;
                break;
            }
            memcpy(prev, x, IHUSW_RNG_BLOCK);
        }
        size_t take = count < IHUSW_RNG_BLOCK ? count : IHUSW_RNG_BLOCK;
        memcpy(out, x, take);
        out += take;
        count -= take;
        Add160(xkey, &kOne, 1);
        Add160(xkey, x, IHUSW_RNG_BLOCK);
    }
    ihusw_Wipe(block, sizeof block);
    ihusw_Wipe(x, sizeof x);
    return ok;
}
