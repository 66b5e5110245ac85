// Random numbers for the prime searches.
#include "prm/prm.h"
#include "common/ct.h"
#include "rng/rng.h"

namespace {

uint32_t LoadBigEndian(const uint8_t* b)
{
    return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}

}  // namespace

// The bytes land in the words' own memory and are turned into words in
// place, a pair of words from both ends at a time.
CryptoStatus iprmRandomWords(uint32_t words, uint32_t* out, CustomRng rng,
                             CryptoGlobalContext* ctx)
{
    uint8_t* bytes = (uint8_t*)out;
    CryptoStatus status = hu_RngGetBytes(rng, 4 * words, bytes, ctx);
    if (status != WRX57_OK)
        return status;
    for (uint32_t i = 0; i < (words + 1) / 2; ++i) {
        const uint32_t j = words - 1 - i;
        const uint32_t low = LoadBigEndian(bytes + 4 * j);
        const uint32_t high = LoadBigEndian(bytes + 4 * i);
        out[i] = low;
        out[j] = high;
    }
    return WRX57_OK;
}

CryptoStatus iprmRandomOdd(uint32_t bits, uint32_t* out, CustomRng rng, CryptoGlobalContext* ctx)
{
    const uint32_t words = (bits + 31) / 32;
    CryptoStatus status = iprmRandomWords(words, out, rng, ctx);
    if (status != WRX57_OK)
        return status;
    cmn_bitlengthSet(words, bits, out);
    out[0] |= 1;
    // By a mask: the draw may become a secret factor.
    if (words >= 2)
        out[1] -= ct_eq(out[1], 0xFFFFFFFFu);
    return WRX57_OK;
}
